// The remote scripts run for real in bash, with stand-ins of the server tools answering
// scenarios. Each run gets its own user and mount namespace with a private /tmp, so the fixed
// /tmp paths of the scripts touch nothing of this machine; the /tmp a run leaves behind is
// copied out for inspection and can be handed to the next run.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/patching/remote_scripts.h"
#include "qt_print.h"
#include "support/temp_home.h"
#include "support/test_files.h"

// Embedded by this test's build from CRLF copies of the four scripts.
extern const char* const crlf_pre_patch_sh;
extern const char* const crlf_post_patch_sh;
extern const char* const crlf_fl_pre_patch_sh;
extern const char* const crlf_fl_post_patch_sh;

namespace {

// What a read of a file that does not exist gives, so that it never equals an empty file.
const QByteArray MISSING = "<missing>";

// Drops only the empty piece that follows a final newline: "a\nb\n" gives two lines and an empty
// text gives none, while "a\n\n" keeps its blank second line. The report tests rely on that to see
// the blank line closing a report.
QStringList lines_of(const QString& text) {
    QStringList l = text.split('\n');
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

// Copies the files of `from` (one level, modes kept) into a new folder `to`.
bool copy_dir(const QString& from, const QString& to) {
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo& fi : QDir(from).entryInfoList(QDir::Files)) {
        const QString target = to + "/" + fi.fileName();
        if (!QFile::copy(fi.filePath(), target) || !QFile::setPermissions(target, fi.permissions()))
            return false;
    }
    return true;
}

// Tries in advance what a run depends on: a user and mount namespace in which a tmpfs can be
// mounted. A machine without unshare, or one that forbids this, gives false here and the tests are
// skipped instead of failing.
bool namespaces_available() {
    QProcess p;
    p.start("unshare",
            {"-rm", "sh", "-c", "mount -t tmpfs tmpfs /mnt && mount -t tmpfs tmpfs /tmp"});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One scenario: the answers of the stand-ins, the /tmp a run starts from and the /tmp it leaves.
class ScriptRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test has to ask again.
        if (!namespaces_available())
            GTEST_SKIP() << "unshare -rm with a tmpfs /tmp is not available here";
        // The runs see a /tmp of their own; the checkout may itself live under /tmp, so
        // everything a run needs (stand-ins included) is gathered in one folder that the runner
        // shows at /mnt before it mounts the private /tmp.
        dir_ = std::make_unique<QTemporaryDir>(test_binary_dir() + "/script-run-XXXXXX");
        ASSERT_TRUE(dir_->isValid());
        for (const char* sub : {"scen", "tmp_in", "tmp_out"})
            ASSERT_TRUE(QDir(dir_->path()).mkpath(sub));
        for (const char* sub : {"standins", "standins_boo"})
            ASSERT_TRUE(
                copy_dir(test_source_dir() + "/tests/patching/" + sub, dir_->filePath(sub)));
        // The host name is part of the data file names, so a fixed one lets the tests spell them
        // out.
        scenario("hostname", "srvtest01\n");
    }

    QString scen(const QString& name) const { return dir_->filePath("scen/" + name); }
    QString tmp_in(const QString& name) const { return dir_->filePath("tmp_in/" + name); }
    QString tmp_out(const QString& name) const { return dir_->filePath("tmp_out/" + name); }
    // ASSERT in a helper returns from the helper only; the calling test goes on after a failed
    // write, already marked as failed.
    void scenario(const QString& name, const QByteArray& text) {
        ASSERT_TRUE(write_file(scen(name), text));
    }
    QStringList log(const QString& name) const {
        return QFile::exists(scen(name))
                   ? lines_of(QString::fromUtf8(read_file(scen(name), MISSING)))
                   : QStringList();
    }
    // Sorted by name, so that it can be compared with a fixed list.
    QStringList tmp_files() const {
        return QDir(dir_->filePath("tmp_out")).entryList(QDir::Files, QDir::Name);
    }

    // The /tmp left by the last run becomes the /tmp of the next one.
    void carry_tmp_over() {
        // The old folder has to go first, because the rename needs its name to be free. An empty
        // tmp_out is then made again for the next run.
        QDir(dir_->filePath("tmp_in")).removeRecursively();
        ASSERT_TRUE(QDir(dir_->filePath("tmp_out"))
                        .rename(dir_->filePath("tmp_out"), dir_->filePath("tmp_in")));
        ASSERT_TRUE(QDir(dir_->path()).mkpath("tmp_out"));
    }

    // Runs the command as the remote account's shell would (bash -c) and returns its output.
    QString run(const QString& command, bool with_boo_manage = false) {
        // Files of an earlier run must not pass for results of this one.
        QDir(dir_->filePath("tmp_out")).removeRecursively();
        QDir(dir_->path()).mkpath("tmp_out");
        QString path = QStringLiteral("/mnt/standins");
        if (with_boo_manage)
            path += QStringLiteral(":/mnt/standins_boo");
        path += ":/usr/local/bin:/usr/bin:/bin";
        // $1 is the command, $2 the folder of the test, $3 the PATH and $4 the size of /tmp. The
        // bind mount has to come first: once the tmpfs covers /tmp, a folder living below it can
        // no longer be reached. Codes 89 to 91 tell a failed preparation from a failure of the
        // command. env -i keeps the caller's environment out, and LC_ALL=C fixes the sort order.
        // The command's exit code is saved before the copy of /tmp, which would otherwise replace
        // it.
        const QString runner = QStringLiteral(
            "mount --bind \"$2\" /mnt || exit 89\n"
            "mount -t tmpfs -o \"size=$4\" tmpfs /tmp || exit 90\n"
            "cp -a /mnt/tmp_in/. /tmp/ || exit 91\n"
            "env -i PATH=\"$3\" SCENARIO=/mnt/scen LC_ALL=C HOME=/mnt/scen bash -c \"$1\"\n"
            "rc=$?\n"
            "cp -a /tmp/. /mnt/tmp_out/\n"
            "exit $rc\n");
        QProcess p;
        // The word "runner" after the script text becomes $0, so the command that follows it is
        // $1.
        p.start("unshare",
                {"-rm", "bash", "-c", runner, "runner", command, dir_->path(), path, tmp_size_});
        EXPECT_TRUE(p.waitForFinished(30000));
        stderr_ = QString::fromUtf8(p.readAllStandardError());
        // Checked for every run, so a test that ignores the output still notices a script that
        // failed.
        EXPECT_EQ(p.exitCode(), expected_rc_) << stderr_.toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString stderr_;
    // Set by a test before run() to make /tmp too small for the script.
    QString tmp_size_ = QStringLiteral("64m"); // of the private /tmp
    int expected_rc_ = 0;                      // of the command run
};

// ---- how the scripts travel -----------------------------------------------------------------

TEST(RemoteScriptCommands, PrivateFileForm) {
    // The command checked here carries the script inside a here-document, writes it to a file made
    // by mktemp, checks its length and only then runs it.
    struct Case {
        // A reference is enough, as the commands are objects that outlive the table.
        const QString& command;
        RemoteScript script;
        QString file;
        QString delimiter;
    };
    for (const Case& c :
         {Case{PRE_PATCH_SCRIPT, RemoteScript::PrePatch, "/tmp/brevik_pre_patching.sh", "EOF"},
          Case{POST_PATCH_SCRIPT, RemoteScript::PostPatch, "/tmp/brevik_post_patching.sh", "EOF"},
          Case{FL_PRE_PATCH_SCRIPT, RemoteScript::FlPrePatch, "/tmp/brevik_fl_pre_patch.sh",
               "FLEOF"},
          Case{FL_POST_PATCH_SCRIPT, RemoteScript::FlPostPatch, "/tmp/brevik_fl_post_patch.sh",
               "FLEOF"}}) {
        const QString body = remote_script_text(c.script);
        // Without a final newline the delimiter would be glued to the last line of the script and
        // would not end the here-document.
        ASSERT_TRUE(body.endsWith('\n'));
        EXPECT_EQ(c.command, private_script_command(c.file, c.delimiter, body));
        // The quotes around the delimiter keep bash from expanding the $ signs and backquotes of
        // the script while it is being written out.
        EXPECT_TRUE(c.command.contains("<< '" + c.delimiter + "'\n" + body + c.delimiter + "\n"));
        // A line equal to the delimiter would end the here-document early.
        EXPECT_FALSE(lines_of(body).contains(c.delimiter));
    }
    // The full text for a small body. "echo a %1" has 9 characters and no newline; one is added,
    // hence the 10 bytes that wc must find. The %1 must come through untouched and not be taken
    // for a placeholder. Exit code 97 means that no file could be made, 98 that it was not written
    // whole, and the trap removes the file however the shell ends.
    EXPECT_EQ(private_script_command("/tmp/x.sh", "EOF", "echo a %1"),
              "\nscript_file=$(mktemp /tmp/x.sh.XXXXXXXXXX) || { echo SCRIPT_NON_ECRIT=mktemp; "
              "exit 97; }\n"
              "trap 'rm -f \"$script_file\"' EXIT HUP INT TERM\n"
              "cat > \"$script_file\" << 'EOF'\necho a %1\nEOF\n"
              "[ $? -eq 0 ] && [ \"$(wc -c < \"$script_file\")\" -eq 10 ] || { echo "
              "SCRIPT_NON_ECRIT=ecriture; exit 98; }\n"
              "bash \"$script_file\"\nexit $?\n");
}

// The source file as it stands, carriage returns aside (a Windows checkout may add them).
QString source_script(const char* name) {
    // A file that cannot be read gives the MISSING text, which cannot be mistaken for an empty
    // script.
    QByteArray bytes = read_file(test_source_dir() + "/src/core/patching/scripts/" + name, MISSING);
    return QString::fromUtf8(bytes.replace("\r", ""));
}

// The source tree is read again at run time, so an embedded copy that is outdated or cut short
// shows up here.
TEST(RemoteScriptCommands, EmbeddedTextIsTheSourceFile) {
    EXPECT_EQ(remote_script_text(RemoteScript::PrePatch), source_script("pre_patch.sh"));
    EXPECT_EQ(remote_script_text(RemoteScript::PostPatch), source_script("post_patch.sh"));
    EXPECT_EQ(remote_script_text(RemoteScript::FlPrePatch), source_script("fl_pre_patch.sh"));
    EXPECT_EQ(remote_script_text(RemoteScript::FlPostPatch), source_script("fl_post_patch.sh"));
}

TEST(RemoteScriptCommands, CrlfCheckoutEmbedsTheSameScripts) {
    const std::pair<const char*, RemoteScript> cases[] = {
        {crlf_pre_patch_sh, RemoteScript::PrePatch},
        {crlf_post_patch_sh, RemoteScript::PostPatch},
        {crlf_fl_pre_patch_sh, RemoteScript::FlPrePatch},
        {crlf_fl_post_patch_sh, RemoteScript::FlPostPatch},
    };
    // Two separate conditions: no carriage return is left, and nothing else was changed while
    // removing them.
    for (const auto& [crlf, script] : cases) {
        const QString embedded = QString::fromUtf8(crlf);
        EXPECT_FALSE(embedded.contains('\r')) << remote_script_file(script).toStdString();
        EXPECT_EQ(embedded, remote_script_text(script)) << remote_script_file(script).toStdString();
    }
}

// bash reads a carriage return as part of the word before it: no command may carry one.
TEST(RemoteScriptCommands, NoCommandHoldsACarriageReturn) {
    // A failure prints only the first 60 characters, enough to recognize the command without
    // dumping a whole script.
    for (const QString* command :
         {&PRE_PATCH_SCRIPT, &POST_PATCH_SCRIPT, &FL_PRE_PATCH_SCRIPT, &FL_POST_PATCH_SCRIPT})
        EXPECT_FALSE(command->contains('\r')) << command->left(60).toStdString();
}

// ---- service-and-port scripts ---------------------------------------------------------------

const QByteArray UNITS_BEFORE =
    "  UNIT                     LOAD   ACTIVE SUB     DESCRIPTION\n"
    "  crond.service            loaded active running Command Scheduler\n"
    "  httpd.service            loaded active running Web server\n"
    "  sshd.service             loaded active running OpenSSH server\n"
    "  user@1000.service        loaded active running User Manager\n"
    "  dbus.socket              loaded active running D-Bus Socket\n"
    "\n"
    "LOAD   = Reflects whether the unit definition was loaded.\n"
    "4 loaded units listed.\n";

// Compared with the units before, httpd is gone and three units are new. Of those three,
// setroubleshootd and user@0 must not be reported as new although they count in the total of 5;
// only chronyd is.
const QByteArray UNITS_AFTER =
    "  UNIT                     LOAD   ACTIVE SUB     DESCRIPTION\n"
    "  crond.service            loaded active running Command Scheduler\n"
    "  sshd.service             loaded active running OpenSSH server\n"
    "  setroubleshootd.service  loaded active running SELinux helper\n"
    "  user@0.service           loaded active running User Manager\n"
    "  chronyd.service          loaded active running NTP client\n"
    "\n"
    "5 loaded units listed.\n";

// Has to stay above the two socket tables: they are built from it at start-up, in the order of
// definition.
const QByteArray SS_HEADER =
    "Netid State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\n";

// Each row tests one rule of the port detail: 22 listens on IPv4 and IPv6 and must appear once,
// httpd has two processes on one socket, 32767 and 32768 lie on either side of the upper limit,
// 111 names no process, and 323 is UDP.
const QByteArray SOCKETS_BEFORE =
    SS_HEADER + "tcp   LISTEN 0      128          0.0.0.0:22         0.0.0.0:*     "
                "users:((\"sshd\",pid=812,fd=3))\n"
                "tcp   LISTEN 0      128             [::]:22            [::]:*     "
                "users:((\"sshd\",pid=812,fd=4))\n"
                "tcp   LISTEN 0      511          0.0.0.0:80         0.0.0.0:*     "
                "users:((\"httpd\",pid=900,fd=4),(\"httpd\",pid=901,fd=4))\n"
                "tcp   LISTEN 0      100        127.0.0.1:32767      0.0.0.0:*     "
                "users:((\"edgeapp\",pid=950,fd=7))\n"
                "tcp   LISTEN 0      100          0.0.0.0:32768      0.0.0.0:*     "
                "users:((\"highapp\",pid=951,fd=7))\n"
                "tcp   LISTEN 0      64           0.0.0.0:111        0.0.0.0:*\n"
                "udp   UNCONN 0      0          127.0.0.1:323        0.0.0.0:*     "
                "users:((\"chronyd\",pid=700,fd=5))\n";

// Four rows of the earlier table are gone, but only port 80 may be reported. The IPv6 socket of 22
// is covered by the IPv4 one, and 32768 and 111 were left out of the detail from the start. Port
// 9090 is the only new one.
const QByteArray SOCKETS_AFTER =
    SS_HEADER + "tcp   LISTEN 0      128          0.0.0.0:22         0.0.0.0:*     "
                "users:((\"sshd\",pid=812,fd=3))\n"
                "tcp   LISTEN 0      100        127.0.0.1:32767      0.0.0.0:*     "
                "users:((\"edgeapp\",pid=950,fd=7))\n"
                "tcp   LISTEN 0      100          0.0.0.0:9090       0.0.0.0:*     "
                "users:((\"cockpit\",pid=990,fd=3))\n"
                "udp   UNCONN 0      0          127.0.0.1:323        0.0.0.0:*     "
                "users:((\"chronyd\",pid=700,fd=5))\n";

// The socket unit and the legend lines do not count as services, which leaves 4. The port total of
// 6 matches the LISTEN rows: the UDP socket on 323 is not in that figure, yet it does appear in
// the detail file.
TEST_F(ScriptRun, PrePatchRecordsServicesAndPorts) {
    scenario("systemctl.out", UNITS_BEFORE);
    scenario("ss.out", SOCKETS_BEFORE);
    const QString out = run(PRE_PATCH_SCRIPT);

    EXPECT_EQ(lines_of(out),
              (QStringList{"Services sauvegardes : 4", "Ports sauvegardes : 6", "PRE_PATCH_OK"}))
        << stderr_.toStdString();
    EXPECT_EQ(log("systemctl.log"),
              QStringList{"list-units --type=service --state=running --no-pager"});
    // The script asks ss twice with the same arguments.
    EXPECT_EQ(log("ss.log"), (QStringList{"-tlnup", "-tlnup"}));

    // user@1000 is recorded here like any other service; leaving out such units is a matter for
    // the comparison after patching.
    EXPECT_EQ(read_file(tmp_out("brevik_services_avant_srvtest01.txt"), MISSING),
              "crond.service\nhttpd.service\nsshd.service\nuser@1000.service\n");
    // The full ss output is kept byte for byte, next to the reduced detail file that is compared
    // later. The detail is sorted as text, which puts 32767 before 80.
    EXPECT_EQ(read_file(tmp_out("brevik_ports_avant_srvtest01.txt"), MISSING), SOCKETS_BEFORE);
    // 32767 kept, 32768 left out, the socket without a process left out, duplicates merged.
    EXPECT_EQ(read_file(tmp_out("brevik_ports_detail_avant_srvtest01.txt"), MISSING),
              "22 sshd\n323 chronyd\n32767 edgeapp\n80 httpd\n");
    // The script ran from a private file, removed afterwards: only the data files stay.
    EXPECT_EQ(tmp_files(), (QStringList{"brevik_ports_avant_srvtest01.txt",
                                        "brevik_ports_detail_avant_srvtest01.txt",
                                        "brevik_services_avant_srvtest01.txt"}));
}

// A /tmp too full to take the whole script: what could be written is not run.
TEST_F(ScriptRun, ScriptNotWrittenWholeIsNotRun) {
    tmp_size_ = "4k"; // one page, taken by the file below
    ASSERT_TRUE(write_file(tmp_in("filler"), "x"));
    // An empty file can still be created on the full tmpfs, so mktemp succeeds and it is the write
    // that fails: 98, not 97.
    expected_rc_ = 98;
    EXPECT_EQ(run(PRE_PATCH_SCRIPT), "SCRIPT_NON_ECRIT=ecriture\n");
    EXPECT_TRUE(log("systemctl.log").isEmpty());
    // The script file written in part is removed as well.
    EXPECT_EQ(tmp_files(), QStringList{"filler"});
}

TEST_F(ScriptRun, PostPatchReportsWhatDisappearedAndAppeared) {
    scenario("systemctl.out", UNITS_BEFORE);
    scenario("ss.out", SOCKETS_BEFORE);
    run(PRE_PATCH_SCRIPT);
    carry_tmp_over();

    scenario("systemctl.out", UNITS_AFTER);
    scenario("ss.out", SOCKETS_AFTER);
    const QStringList out = lines_of(run(POST_PATCH_SCRIPT));

    // The totals come from the complete lists while the names below them are filtered, so the
    // totals alone do not explain the names: 4 to 5 services with one gone would mean two new
    // ones, but one is named. The empty last entry is a blank line.
    const QStringList report{"--- SERVICES ---",
                             "Avant: 4 | Apres: 5",
                             "ALERTE services disparus:",
                             "httpd.service",
                             "WARN nouveaux services:",
                             "chronyd.service",
                             "--- PORTS ---",
                             "Avant: 6 | Apres: 3",
                             "ALERTE ports disparus:",
                             "80 httpd",
                             "WARN nouveaux ports:",
                             "9090 cockpit",
                             ""};
    // The report is followed by two lines, the path and the end marker. This has to stop the test
    // on a mismatch, since the size is used as an index below.
    ASSERT_EQ(out.size(), report.size() + 2) << out.join('\n').toStdString();
    EXPECT_EQ(out.mid(0, report.size()), report);
    const QRegularExpression rapport(
        "^RAPPORT: (/tmp/rapport_patching_srvtest01_\\d{8}_\\d{4}\\.txt)$");
    const auto m = rapport.match(out[report.size()]);
    ASSERT_TRUE(m.hasMatch()) << out[report.size()].toStdString();
    EXPECT_EQ(out.last(), "POST_PATCH_OK");

    // The path is the one inside the private /tmp; only its last part is valid in the folder
    // copied out.
    const QString report_file = QFileInfo(m.captured(1)).fileName();
    // The file holds the report with its closing blank line, but not the two lines printed after
    // it.
    EXPECT_EQ(QString::fromUtf8(read_file(tmp_out(report_file), MISSING)),
              report.join('\n') + "\n");
    // Services stay in the order systemctl gave them, while the port detail is sorted.
    EXPECT_EQ(read_file(tmp_out("brevik_services_apres_srvtest01.txt"), MISSING),
              "crond.service\nsshd.service\nsetroubleshootd.service\nuser@0.service\n"
              "chronyd.service\n");
    EXPECT_EQ(read_file(tmp_out("brevik_ports_apres_srvtest01.txt"), MISSING), SOCKETS_AFTER);
    EXPECT_EQ(read_file(tmp_out("brevik_ports_detail_apres_srvtest01.txt"), MISSING),
              "22 sshd\n323 chronyd\n32767 edgeapp\n9090 cockpit\n");
    // The before files are left as the pre-patch run wrote them.
    EXPECT_EQ(read_file(tmp_out("brevik_services_avant_srvtest01.txt"), MISSING),
              "crond.service\nhttpd.service\nsshd.service\nuser@1000.service\n");
}

// The same answers serve both runs, so each of the four comparisons must print its OK line in
// place of a list. That makes 8 lines, a blank one, the path and the end marker: 11.
TEST_F(ScriptRun, PostPatchWithNothingChanged) {
    scenario("systemctl.out", UNITS_BEFORE);
    scenario("ss.out", SOCKETS_BEFORE);
    run(PRE_PATCH_SCRIPT);
    carry_tmp_over();
    const QStringList out = lines_of(run(POST_PATCH_SCRIPT));
    ASSERT_EQ(out.size(), 11) << out.join('\n').toStdString();
    EXPECT_EQ(out.mid(0, 9),
              (QStringList{"--- SERVICES ---", "Avant: 4 | Apres: 4", "OK - Aucun service disparu",
                           "OK - Aucun nouveau service", "--- PORTS ---", "Avant: 6 | Apres: 6",
                           "OK - Aucun port disparu", "OK - Aucun nouveau port", ""}));
    EXPECT_TRUE(out[9].startsWith("RAPPORT: /tmp/rapport_patching_srvtest01_"));
    EXPECT_EQ(out[10], "POST_PATCH_OK");
}

// With no earlier run there is nothing to compare with, so the services count as new. The script
// must still reach its end marker with exit code 0.
TEST_F(ScriptRun, PostPatchWithoutBeforeFilesStillEnds) {
    scenario("systemctl.out", UNITS_AFTER);
    scenario("ss.out", SOCKETS_AFTER);
    const QStringList out = lines_of(run(POST_PATCH_SCRIPT));
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.last(), "POST_PATCH_OK");
    EXPECT_TRUE(out.contains("WARN nouveaux services:")) << out.join('\n').toStdString();
}

// ---- Viro Rodav container scripts -----------------------------------------------------------

const QByteArray PS_NO_PODS =
    "USER       PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n"
    "root         1  0.0  0.1 171000 13000 ?        Ss   Jan01   0:05 /usr/lib/systemd/systemd\n"
    "bob       4242  0.0  0.0   6400  2200 pts/0    S+   10:00   0:00 grep podman\n";

// The first row that mentions podman belongs to zeta, and the grep row to bob, but the account to
// be found is appflx, the owner of the conmon processes. Its two rows must still give a single
// name.
const QByteArray PS_PODS =
    PS_NO_PODS +
    "zeta      5100  0.0  0.1 800000 40000 ?        Ssl  09:00   0:01 podman system service\n"
    "appflx    5000  0.0  0.0  80000  2000 ?        Ss   09:00   0:00 /usr/bin/conmon "
    "--api-version 1\n"
    "appflx    5001  0.0  0.0  80000  2000 ?        Ss   09:00   0:00 /usr/bin/conmon "
    "--api-version 1\n";

TEST_F(ScriptRun, FlScriptsWithoutPodmanPrintOnlyNoPods) {
    scenario("ps.out", PS_NO_PODS);
    EXPECT_EQ(run(FL_PRE_PATCH_SCRIPT, true), "FL_NO_PODS\n");
    EXPECT_TRUE(tmp_files().isEmpty()) << tmp_files().join(' ').toStdString();
    EXPECT_EQ(run(FL_POST_PATCH_SCRIPT, true), "FL_NO_PODS\n");
    EXPECT_TRUE(log("sudo.log").isEmpty());
    EXPECT_TRUE(log("boo.log").isEmpty());
}

TEST_F(ScriptRun, FlPreSavesRunningContainersAndCountsTheNewestSnapshot) {
    scenario("ps.out", PS_PODS);
    scenario("podman_ps.out", "web\napi\n");
    // A snapshot of an earlier run stays behind; the count is that of this run's.
    ASSERT_TRUE(write_file(tmp_in("fl_pods_avant_srvtest01_20240101_0800.txt"), "a\nb\nc\nd\ne\n"));
    const QString out = run(FL_PRE_PATCH_SCRIPT, true);

    EXPECT_EQ(lines_of(out), (QStringList{"FL_USER=appflx", "FL_PODS_SAVED=2",
                                          "BOO STATUS: all applications listed", "FL_PRE_OK"}))
        << stderr_.toStdString();
    // The new snapshot carries the time of the run in its name, so it is found by its prefix, with
    // the older file left out.
    QStringList snapshots;
    for (const QString& f : tmp_files())
        if (f.startsWith("fl_pods_avant_srvtest01_") &&
            f != "fl_pods_avant_srvtest01_20240101_0800.txt")
            snapshots << f;
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_TRUE(QRegularExpression("^fl_pods_avant_srvtest01_\\d{8}_\\d{4}\\.txt$")
                    .match(snapshots[0])
                    .hasMatch());
    EXPECT_EQ(read_file(tmp_out(snapshots[0]), MISSING), "web\napi\n");

    // podman ran as the application account, with its own runtime directory, running only.
    const QStringList podman = log("podman.log");
    ASSERT_EQ(podman.size(), 1);
    EXPECT_TRUE(QRegularExpression("^/run/user/\\d+\\|ps --format \\{\\{\\.Names\\}\\} "
                                   "--filter status=running$")
                    .match(podman[0])
                    .hasMatch())
        << podman[0].toStdString();
    // What runs through sudo must run as the application account and no other.
    for (const QString& l : log("sudo.log"))
        EXPECT_TRUE(l.startsWith("appflx|")) << l.toStdString();
    EXPECT_EQ(log("boo.log"), QStringList{"-a -c status"});
}

// An empty container list is saved as 0 and is not an error; without the tool the status line is
// simply absent.
TEST_F(ScriptRun, FlPreWithoutBooManageSkipsTheStatus) {
    scenario("ps.out", PS_PODS);
    scenario("podman_ps.out", "");
    EXPECT_EQ(lines_of(run(FL_PRE_PATCH_SCRIPT, false)),
              (QStringList{"FL_USER=appflx", "FL_PODS_SAVED=0", "FL_PRE_OK"}));
}

// One row of the table for the script that runs after patching. The first fields set up the
// server, the expected ones describe the output and the calls made to start containers.
struct PostCase {
    const char* name;
    // The position in this list decides the modification time, and so which file is the newest.
    QList<QPair<QString, QByteArray>> snapshots; // oldest first
    QByteArray running;
    bool boo_manage;
    bool boo_start_fails;
    QStringList expected_out;
    QStringList expected_podman_starts;
    QStringList expected_boo;
};

// Joins the private /tmp of ScriptRun with a table of cases.
class FlPost : public ScriptRun, public ::testing::WithParamInterface<PostCase> {};

TEST_P(FlPost, RestartsMissingContainers) {
    const PostCase& c = GetParam();
    scenario("ps.out", PS_PODS);
    scenario("podman_ps.out", c.running);
    if (c.boo_start_fails)
        scenario("boo_start_fails", "");
    // Snapshots get increasing modification times, newest last.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    // Explicit times one minute apart, because files written in quick succession could share one.
    // The runner copies them with cp -a, which keeps these times in the private /tmp.
    for (int i = 0; i < c.snapshots.size(); ++i) {
        const QString path = tmp_in(c.snapshots[i].first);
        ASSERT_TRUE(write_file(path, c.snapshots[i].second));
        QFile f(path);
        // ReadWrite leaves the content in place, whereas WriteOnly would empty the snapshot just
        // written.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addSecs(60 * i), QFileDevice::FileModificationTime));
    }
    const QString out = run(FL_POST_PATCH_SCRIPT, c.boo_manage);
    EXPECT_EQ(lines_of(out), c.expected_out) << stderr_.toStdString();

    QStringList starts;
    // Listing calls are skipped; of a start call, everything after the first bar is kept, such as
    // "start api".
    for (const QString& l : log("podman.log"))
        if (l.contains("|start "))
            starts << l.section('|', 1);
    EXPECT_EQ(starts, c.expected_podman_starts);
    EXPECT_EQ(log("boo.log"), c.expected_boo);
    // Nothing but the snapshots in /tmp: no name ran as a command, and the script file is gone.
    QStringList expected_files;
    for (const auto& s : c.snapshots)
        expected_files << s.first;
    // tmp_files() comes sorted by name, while the table lists the snapshots by age.
    expected_files.sort();
    EXPECT_EQ(tmp_files(), expected_files);
}

// A start command that reads its standard input must not swallow the names still to come.
TEST_F(ScriptRun, FlPostStartCommandsDoNotReadTheSnapshot) {
    scenario("ps.out", PS_PODS);
    scenario("podman_ps.out", "");
    scenario("boo_reads_stdin", "");
    ASSERT_TRUE(write_file(tmp_in("fl_pods_avant_srvtest01_20240108_0800.txt"), "web\napi\ndb\n"));
    EXPECT_EQ(lines_of(run(FL_POST_PATCH_SCRIPT, true)),
              (QStringList{"FL_USER=appflx", "FL_RESTART=web", "FL_RESTART=api", "FL_RESTART=db",
                           "FL_RESTARTED=3", "BOO STATUS: all applications listed", "FL_POST_OK"}))
        << stderr_.toStdString();
    EXPECT_EQ(log("boo.log"), (QStringList{"-p web -c start", "-p api -c start", "-p db -c start",
                                           "-a -c status"}));
    // Nothing was there to be read by any of the calls.
    EXPECT_EQ(log("boo_stdin.log"), QStringList());
}

// Snapshots of this host and one of another host. The foreign one bears the latest date, so
// choosing by date alone would pick it.
const QString SNAP_OLD = QStringLiteral("fl_pods_avant_srvtest01_20240101_0800.txt");
const QString SNAP_NEW = QStringLiteral("fl_pods_avant_srvtest01_20240108_0800.txt");
const QString SNAP_OTHER_HOST = QStringLiteral("fl_pods_avant_otherhost_20240109_0800.txt");
const QString BOO_STATUS = QStringLiteral("BOO STATUS: all applications listed");

INSTANTIATE_TEST_SUITE_P(
    Table, FlPost,
    ::testing::Values(
        PostCase{"OneMissingStartedWithPodman",
                 {{SNAP_NEW, "web\napi\ndb\n"}},
                 "web\ndb\nextra\n",
                 false,
                 false,
                 {"FL_USER=appflx", "FL_RESTART=api", "api", "FL_RESTARTED=1", "FL_POST_OK"},
                 {"start api"},
                 {}},
        PostCase{"OneMissingStartedWithBooManage",
                 {{SNAP_NEW, "web\napi\n"}},
                 "web\n",
                 true,
                 false,
                 {"FL_USER=appflx", "FL_RESTART=api", "FL_RESTARTED=1", BOO_STATUS, "FL_POST_OK"},
                 {},
                 {"-p api -c start", "-a -c status"}},
        PostCase{"BooManageFailsFallsBackToPodman",
                 {{SNAP_NEW, "web\napi\n"}},
                 "",
                 true,
                 true,
                 {"FL_USER=appflx", "FL_RESTART=web", "web", "FL_RESTART=api", "api",
                  "FL_RESTARTED=2", BOO_STATUS, "FL_POST_OK"},
                 {"start web", "start api"},
                 {"-p web -c start", "-p api -c start", "-a -c status"}},
        PostCase{"AllRunning",
                 {{SNAP_NEW, "web\napi\n"}},
                 "api\nweb\n",
                 true,
                 false,
                 {"FL_USER=appflx", "FL_ALL_OK", BOO_STATUS, "FL_POST_OK"},
                 {},
                 {"-a -c status"}},
        PostCase{"NewestSnapshotWins",
                 {{SNAP_OLD, "legacy\n"}, {SNAP_NEW, "web\n"}, {SNAP_OTHER_HOST, "alien\n"}},
                 "web\n",
                 false,
                 false,
                 {"FL_USER=appflx", "FL_ALL_OK", "FL_POST_OK"},
                 {},
                 {}},
        // An empty name never reaches a start command.
        PostCase{"EmptySnapshotStartsNothing",
                 {{SNAP_NEW, ""}},
                 "web\n",
                 true,
                 false,
                 {"FL_USER=appflx", "FL_ALL_OK", BOO_STATUS, "FL_POST_OK"},
                 {},
                 {"-a -c status"}},
        PostCase{"BlankLinesSkipped",
                 {{SNAP_NEW, "\nweb\n\n"}},
                 "other\n",
                 false,
                 false,
                 {"FL_USER=appflx", "FL_RESTART=web", "web", "FL_RESTARTED=1", "FL_POST_OK"},
                 {"start web"},
                 {}},
        // Names are compared as text, not as patterns, and stay one word in the start command.
        PostCase{"NamesAreLiteral",
                 {{SNAP_NEW, "app.1\nx;touch /tmp/pwned\n"}},
                 "appx1\n",
                 false,
                 false,
                 {"FL_USER=appflx", "FL_RESTART=app.1", "app.1", "FL_RESTART=x;touch /tmp/pwned",
                  "x;touch /tmp/pwned", "FL_RESTARTED=2", "FL_POST_OK"},
                 {"start app.1", "start x;touch /tmp/pwned"},
                 {}},
        PostCase{"NoSnapshotStartsEveryApplication",
                 {{SNAP_OTHER_HOST, "alien\n"}},
                 "web\n",
                 true,
                 false,
                 {"FL_USER=appflx", "FL_NO_SNAPSHOT"},
                 {},
                 {"-a -c start"}},
        PostCase{"NoSnapshotNoBooManageStartsNothing",
                 {},
                 "web\n",
                 false,
                 false,
                 {"FL_USER=appflx", "FL_NO_SNAPSHOT"},
                 {},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
