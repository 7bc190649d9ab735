// The known-hosts store's rules: which lines speak of a host, hashed names as OpenSSH writes
// them, patterns, revocations, and recording a new host.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/remote/known_hosts.h"
#include "support/test_files.h"

namespace {

// Runs the known-hosts functions on stores built in memory and on files in temporary folders, and
// compares statuses, key types, matches and file bytes with what is expected. Tests that hand
// bytes to known_host_status only ask a question; those that call check_and_record_host_key give
// it a path, and read the file back where it must have grown or stayed the same. Two tests first
// have ssh-keygen hash a store, so they need that program on the search path. ED and ED2 share a
// type and differ in base64, which makes one a changed key for the other.
const HostKey ED{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIKey1"};
const HostKey ED2{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIKey2"};
const HostKey RSA{"ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABAAABAQKey3"};

// The names go in as given, so a caller can pass a list or a pattern and put a marker in front of
// the result. The closing line end lets results be added together into a longer store.
QByteArray line(const QString& hosts, const HostKey& k) {
    return (hosts + ' ' + k.type + ' ' + k.base64 + '\n').toUtf8();
}

} // namespace

// The port is part of the name only when it is not 22, so one machine reached on two ports has two
// separate entries.
TEST(KnownHosts, NamesWithAndWithoutPort) {
    EXPECT_EQ(known_host_name("srv01", 22), "srv01");
    EXPECT_EQ(known_host_name("srv01", 2222), "[srv01]:2222");
}

TEST(KnownHosts, StatusOfAKeyForAName) {
    using S = HostKeyStatus;
    // Each row offers ED, so only the store and the name decide. A line that applies and holds ED
    // gives Known, lines that apply with other keys only give Refused, and no applying line gives
    // New. In "!srv01,srv*" the second pattern matches srv01, but the negated one takes the whole
    // line out, so ED2 is not held against the host.
    const struct {
        const char* what;
        QByteArray store;
        QString name;
        HostKey key;
        S expected;
    } cases[] = {
        {"empty store", "", "srv01", ED, S::New},
        {"same key", line("srv01", ED), "srv01", ED, S::Known},
        {"name in any case", line("SRV01", ED), "srv01", ED, S::Known},
        {"changed key", line("srv01", ED2), "srv01", ED, S::Refused},
        {"other type on record", line("srv01", RSA), "srv01", ED, S::Refused},
        {"one of two keys", line("srv01", RSA) + line("srv01", ED), "srv01", ED, S::Known},
        {"other host only", line("srv02", ED2), "srv01", ED, S::New},
        {"port is part of the name", line("[srv01]:2222", ED2), "srv01", ED, S::New},
        {"list of names", line("srv02,[srv01]:2222", ED), "[srv01]:2222", ED, S::Known},
        {"pattern", line("*.example.test", ED2), "a.example.test", ED, S::Refused},
        {"one-character pattern", line("srv0?", ED), "srv07", ED, S::Known},
        {"negated name", line("!srv01,srv*", ED2), "srv01", ED, S::New},
        {"revoked key", "@revoked * " + ED.type.toUtf8() + ' ' + ED.base64.toUtf8() + '\n', "srv01",
         ED, S::Refused},
        {"certificate authority unused", "@cert-authority " + line("srv01", ED2), "srv01", ED,
         S::New},
        {"certificate authority by pattern", "@cert-authority " + line("*.example.test", ED2),
         "a.example.test", ED, S::New},
        {"certificate authority is no key of the host", "@cert-authority " + line("srv01", ED),
         "srv01", ED, S::New},
        {"unknown marker", "@unknown " + line("srv01", ED2), "srv01", ED, S::New},
        {"unknown marker is no key of the host", "@unknown " + line("srv01", ED), "srv01", ED,
         S::New},
        {"markers are spelled in lower case", "@CERT-AUTHORITY " + line("srv01", ED2), "srv01", ED,
         S::New},
        {"unknown marker beside the host's line",
         "@later " + line("srv01", ED2) + line("srv01", ED), "srv01", ED, S::Known},
        {"comments, blanks and CR LF",
         "# comment\r\n\r\n   \r\nsrv01 " + ED.type.toUtf8() + ' ' + ED.base64.toUtf8() + "\r\n",
         "srv01", ED, S::Known},
        {"short line", "srv01 ssh-ed25519\n", "srv01", ED, S::New},
    };
    // The loop goes on after a failed row, and the row's label tells which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(known_host_status(c.store, c.name, c.key), c.expected) << c.what;
    // Types come in store order: the first line gives ssh-rsa, the srv02 line is skipped, and
    // srv0* matches srv01 and gives ssh-ed25519.
    EXPECT_EQ(
        known_host_types(line("srv01", RSA) + line("srv02", ED) + line("srv0*", ED2), "srv01"),
        (QStringList{"ssh-rsa", "ssh-ed25519"}));
    // Marked lines add no type: ssh-rsa stands on two of them and still is not listed.
    EXPECT_EQ(known_host_types("@cert-authority " + line("srv01", RSA) + "@unknown " +
                                   line("srv01", RSA) + line("srv01", ED),
                               "srv01"),
              QStringList{"ssh-ed25519"});
}

TEST(KnownHosts, HostPatterns) {
    const struct {
        const char* pattern;
        const char* name;
        bool expected;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"?", "", false},
        {"srv01", "SRV01", true},
        {"SRV0?", "srv07", true},
        {"srv0?", "srv0", false},
        {"*.example.test", "a.example.test", true},
        {"*.example.test", "example.test", false},
        {"a*b", "ab", true},
        {"a*b", "axxb", true},
        {"a*b", "axxbc", false},
        {"a*b*c", "abxbxc", true},
        {"a*b*c", "abxbxcx", false},
        {"*a*b*c*", "xxaybbzcc", true},
        {"**a", "a", true},
        {"*?", "a", true},
        {"*??", "a", false},
        {"?*x", "yyx", true},
        {"*x", "xxy", false},
        {"[srv01]:*", "[srv01]:2222", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_pattern_match(QString::fromUtf8(c.pattern), QString::fromUtf8(c.name)),
                  c.expected)
            << c.pattern << " / " << c.name;
}

// Patterns of many stars, as a store edited by hand or by another tool may hold: each is matched
// in one pass, never by trying every way of sharing the name between the stars.
TEST(KnownHosts, ManyStarsAreMatchedWithoutBacktracking) {
    // 42 bytes: every name, except the ones the second pattern would refuse if it matched.
    const QByteArray store = "*,!************************x ssh-ed25519 A";
    ASSERT_EQ(store.size(), 42);
    // The name ends in 6, so the negated pattern does not match, the lone star makes the line
    // apply, and its key is the one offered.
    EXPECT_EQ(known_host_status(store, "srv0123456", {"ssh-ed25519", "A"}), HostKeyStatus::Known);
    EXPECT_EQ(known_host_status(store, "srv0123456", ED), HostKeyStatus::Refused);
    // Here the name ends in x: the negated pattern takes the line out, so even the key written on
    // it is New.
    EXPECT_EQ(known_host_status(store, "srv012345x", {"ssh-ed25519", "A"}), HostKeyStatus::New);

    const QString stars(30, QLatin1Char('*'));
    const QString name(200, QLatin1Char('a'));
    // The name holds no b, so a matcher that backtracks would try every split among 30 stars
    // before giving up.
    EXPECT_FALSE(host_pattern_match(stars + 'b', name));
    // The pattern asks for 201 letters and the name has 200.
    EXPECT_FALSE(host_pattern_match(stars + name + 'a', name));
    EXPECT_TRUE(host_pattern_match(stars + 'a', name));
    // The 30 stars become 15 times "*a", which needs only 15 of the 200 letters.
    EXPECT_TRUE(host_pattern_match(QString(stars).replace("**", "*a"), name));
}

// OpenSSH compares and hashes host names in lower case; an IPv6 address stays as written.
TEST(KnownHosts, CanonicalNames) {
    EXPECT_EQ(canonical_host_name("SRVPRD01.Corp.Example"), "srvprd01.corp.example");
    EXPECT_EQ(canonical_host_name("[SRV01]:2222"), "[srv01]:2222");
    EXPECT_EQ(canonical_host_name("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(canonical_host_name("FE80::1"), "FE80::1");
    // The address stays as written inside brackets too, while [SRV01]:2222 above is lowered: a
    // colon before the port is what differs.
    EXPECT_EQ(canonical_host_name("[FE80::1]:2222"), "[FE80::1]:2222");
    // Only the ASCII letters are lowered; the accented capital stays.
    EXPECT_EQ(canonical_host_name(QString::fromUtf8("SRV-É")), QString::fromUtf8("srv-É"));
    EXPECT_EQ(known_hosts_line("SRV01", ED), line("srv01", ED));
}

// Names hashed by OpenSSH's own ssh-keygen are recognised, and nothing else is.
TEST(KnownHosts, HashedNamesWrittenByOpenSsh) {
    QTemporaryDir dir;
    const QString path = dir.filePath("known_hosts");
    ASSERT_TRUE(write_file(path, line("srv01", ED) + line("[psmp.example.test]:2222", RSA)));
    QProcess keygen;
    // The -H option rewrites the file in place, replacing each name with a salted hash.
    keygen.start("ssh-keygen", {"-H", "-f", path});
    // Fatal, because without a hashed file the checks below would say nothing about hashes.
    ASSERT_TRUE(keygen.waitForFinished(30000) && keygen.exitCode() == 0)
        << keygen.readAllStandardError().toStdString();
    const QByteArray hashed = read_file(path);
    ASSERT_TRUE(hashed.startsWith("|1|")) << hashed.toStdString();
    // With the plain name gone, a match below can only come from the hash.
    ASSERT_FALSE(hashed.contains("srv01"));

    EXPECT_EQ(known_host_status(hashed, "srv01", ED), HostKeyStatus::Known);
    EXPECT_EQ(known_host_status(hashed, "srv01", ED2), HostKeyStatus::Refused);
    EXPECT_EQ(known_host_status(hashed, "[psmp.example.test]:2222", RSA), HostKeyStatus::Known);
    // The hash covers the whole "[name]:port" text, so the bare name does not match it.
    EXPECT_EQ(known_host_status(hashed, "psmp.example.test", RSA), HostKeyStatus::New);
    EXPECT_EQ(known_host_status(hashed, "srv02", ED), HostKeyStatus::New);
}

// A name typed in capitals is the same host as OpenSSH hashed it: another key is refused, and
// nothing is recorded that would later vouch for that key under any spelling.
TEST(KnownHosts, HashedNamesAreComparedInLowerCase) {
    QTemporaryDir dir;
    const QString path = dir.filePath("known_hosts");
    ASSERT_TRUE(write_file(path, line("srvprd01.corp.example", ED) + line("[srv02]:2222", RSA)));
    QProcess keygen;
    keygen.start("ssh-keygen", {"-H", "-f", path});
    ASSERT_TRUE(keygen.waitForFinished(30000) && keygen.exitCode() == 0)
        << keygen.readAllStandardError().toStdString();
    const QByteArray hashed = read_file(path);
    ASSERT_FALSE(hashed.contains("srvprd01"));

    // A hash cannot be compared without regard to case, so the name has to be lowered before it is
    // hashed.
    EXPECT_EQ(known_host_status(hashed, "SRVPRD01.corp.example", ED), HostKeyStatus::Known);
    EXPECT_EQ(known_host_status(hashed, "[SRV02]:2222", RSA), HostKeyStatus::Known);
    EXPECT_EQ(check_and_record_host_key(path, "SRVPRD01.corp.example", ED2),
              HostKeyStatus::Refused);
    // A refusal leaves the file as it was, byte for byte.
    EXPECT_EQ(read_file(path), hashed);
    EXPECT_EQ(check_and_record_host_key(path, "srvprd01.corp.example", ED2),
              HostKeyStatus::Refused);
    // A new host is recorded in lower case, as OpenSSH records it.
    EXPECT_EQ(check_and_record_host_key(path, "SRV03", ED2), HostKeyStatus::New);
    // The new line is added in plain text and the hashed lines before it are untouched.
    EXPECT_EQ(read_file(path), hashed + line("srv03", ED2));
}

TEST(KnownHosts, ANewHostIsRecordedOnceAtTheEnd) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Ωμέγα/known_hosts");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Ωμέγα")));
    // The folder exists but the file does not: the first call creates it, and the second finds the
    // line the first one wrote.
    EXPECT_EQ(check_and_record_host_key(path, "srv01", ED), HostKeyStatus::New);
    EXPECT_EQ(check_and_record_host_key(path, "srv01", ED), HostKeyStatus::Known);
    EXPECT_EQ(read_file(path), line("srv01", ED));
    // A store whose last line has no line end gets one before the new line.
    ASSERT_TRUE(write_file(path, "srv02 " + ED2.type.toUtf8() + ' ' + ED2.base64.toUtf8()));
    // Without that line end the new name would run into the base64 of srv02 and spoil both
    // entries.
    EXPECT_EQ(check_and_record_host_key(path, "[srv01]:2222", ED), HostKeyStatus::New);
    EXPECT_EQ(read_file(path), line("srv02", ED2) + line("[srv01]:2222", ED));
    EXPECT_EQ(check_and_record_host_key(path, "srv02", ED), HostKeyStatus::Refused);
    EXPECT_EQ(read_file(path), line("srv02", ED2) + line("[srv01]:2222", ED));
}

TEST(KnownHosts, AStoreThatCannotBeReadRefusesEveryKey) {
    QTemporaryDir dir;
    // A folder where the file should be: it exists, and cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("known_hosts")));
    // Starts as true, so the check below proves that the call itself cleared it.
    bool read = true;
    EXPECT_EQ(check_and_record_host_key(dir.filePath("known_hosts"), "srv01", ED, &read),
              HostKeyStatus::Refused);
    EXPECT_FALSE(read);
    // A missing file counts as an empty store, not as a failed read, and the flag goes back to
    // true.
    EXPECT_EQ(check_and_record_host_key(dir.filePath("other"), "srv01", ED, &read),
              HostKeyStatus::New);
    EXPECT_TRUE(read);
}
