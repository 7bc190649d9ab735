#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "core/accounts/audit_event.h"
#include "core/accounts/database.h"
#include "core/accounts/login_audit.h"
#include "core/journal/run_journal.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace {

const QString SEED = QStringLiteral("seed-pass-1"); // the test deployment's seed

// An account written straight into the file, as an older program that allowed names differing
// only in letter case could have left it.
void insert_raw_user(const QString& path, const QString& name) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &conn), SQLITE_OK);
    sqlite3_busy_timeout(conn, 5000);
    const QByteArray sql = QStringLiteral("INSERT INTO users (username, password_hash, role) "
                                          "VALUES ('%1', '%2', 'operator')")
                               .arg(name, _hash_password("pw-" + name))
                               .toUtf8();
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(conn, sql.constData(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_free(err);
    sqlite3_close(conn);
}

AccountRow user_row(Database& db, const QString& name) {
    for (const AccountRow& r : db.list_users())
        if (r.value("username").toString() == name)
            return r;
    return {};
}

} // namespace

TEST(Database, FirstStartSeedsAdminOnceAndReopenChangesNothing) {
    TempHome home;
    QString first_hash;
    {
        Database db(default_db_path(), SEED);
        EXPECT_EQ(db.path(), home.file(".quillon.db"));
        const auto users = db.list_users();
        ASSERT_EQ(users.size(), 1);
        const AccountRow& admin = users.first();
        EXPECT_EQ(admin.value("username").toString(), "admin");
        EXPECT_EQ(admin.value("role").toString(), "admin");
        EXPECT_EQ(admin.value("must_change_pwd").toLongLong(), 1);
        EXPECT_EQ(admin.value("failed_attempts").toLongLong(), 0);
        EXPECT_EQ(admin.value("locked").toLongLong(), 0);
        EXPECT_TRUE(admin.value("last_login").isNull());
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                        .match(admin.value("created_at").toString())
                        .hasMatch());
        first_hash = admin.value("password_hash").toString();
        EXPECT_TRUE(_verify_password(SEED, first_hash));
    }
    Database again(default_db_path(), SEED);
    const auto users = again.list_users();
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.first().value("password_hash").toString(), first_hash);
}

// One account walked through a sequence of logins; each step gives the message (empty: success)
// and the counters stored afterwards.
TEST(Database, AuthenticationSequences) {
    struct Step {
        const char* user;
        const char* password;
        const char* message;
        int failed_after;
        int locked_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"three wrong lock, then even the right one is refused",
         {{"bob", "x", "Mot de passe incorrect (2 essai(s) restant(s))", 1, 0},
          {"bob", "y", "Mot de passe incorrect (1 essai(s) restant(s))", 2, 0},
          {"bob", "z", "Compte verrouille apres 3 echecs.", 3, 1},
          {"bob", "bob-pass", "Compte verrouille (3 tentatives). Contactez l'admin.", 3, 1}}},
        {"a success resets the count",
         {{"bob", "x", "Mot de passe incorrect (2 essai(s) restant(s))", 1, 0},
          {"bob", "y", "Mot de passe incorrect (1 essai(s) restant(s))", 2, 0},
          {"bob", "bob-pass", "", 0, 0},
          {"bob", "x", "Mot de passe incorrect (2 essai(s) restant(s))", 1, 0}}},
        {"the name is found whatever its letter case",
         {{"BOB", "bob-pass", "", 0, 0},
          {"Bob", "nope", "Mot de passe incorrect (2 essai(s) restant(s))", 1, 0}}},
        {"a password keeps its blanks",
         {{"bob", " bob-pass", "Mot de passe incorrect (2 essai(s) restant(s))", 1, 0}}},
        {"an unknown name changes nothing", {{"bobby", "bob-pass", "Utilisateur inconnu", 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        Database db(default_db_path(), SEED);
        ASSERT_TRUE(db.create_user("bob", "bob-pass"));
        const int logs_before = static_cast<int>(db.get_logs().size());
        for (const Step& s : c.steps) {
            const AuthResult r = db.authenticate(s.user, s.password);
            EXPECT_EQ(r.message, QString::fromUtf8(s.message)) << s.user << "/" << s.password;
            EXPECT_EQ(r.row.has_value(), QString(s.message).isEmpty());
            if (r.row) {
                EXPECT_EQ(r.row->value("username").toString(), "bob");
            }
            const AccountRow bob = user_row(db, "bob");
            EXPECT_EQ(bob.value("failed_attempts").toLongLong(), s.failed_after);
            EXPECT_EQ(bob.value("locked").toLongLong(), s.locked_after);
        }
        // Neither failures nor successes are recorded by the store itself.
        EXPECT_EQ(db.get_logs().size(), logs_before);
    }
}

TEST(Database, SuccessfulLoginReturnsRowAsReadAndStampsLastLogin) {
    TempHome home;
    Database db(default_db_path(), SEED);
    const AuthResult r = db.authenticate("ADMIN", SEED);
    ASSERT_TRUE(r.row);
    EXPECT_TRUE(r.message.isEmpty());
    EXPECT_EQ(r.row->value("username").toString(), "admin");
    EXPECT_TRUE(r.row->value("last_login").isNull()); // as read before the update
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(user_row(db, "admin").value("last_login").toString())
                    .hasMatch());
}

TEST(Database, AccountOperations) {
    TempHome home;
    Database db(default_db_path(), SEED);
    EXPECT_TRUE(db.create_user("carol", "pw1", "viewer"));
    EXPECT_FALSE(db.create_user("carol", "other", "admin")); // duplicate: nothing written
    EXPECT_EQ(user_row(db, "carol").value("role").toString(), "viewer");
    EXPECT_TRUE(_verify_password("pw1", user_row(db, "carol").value("password_hash").toString()));
    EXPECT_EQ(user_row(db, "carol").value("must_change_pwd").toLongLong(), 1);
    // A name that differs only in letter case is the same login, so it is refused.
    EXPECT_FALSE(db.create_user("Carol", "pw2"));
    EXPECT_FALSE(db.create_user("ADMIN", "pw3"));
    EXPECT_EQ(user_row(db, "Carol"), AccountRow{});

    // list_users: byte order, capitals first (look-alikes only exist in older stores).
    insert_raw_user(db.path(), "Admin");
    insert_raw_user(db.path(), "Carol");
    QStringList names;
    for (const AccountRow& r : db.list_users())
        names << r.value("username").toString();
    EXPECT_EQ(names, QStringList({"Admin", "Carol", "admin", "carol"}));

    // delete: never "admin"; "Admin" is just another account.
    db.delete_user("admin");
    db.delete_user("Admin");
    db.delete_user("Carol");
    names.clear();
    for (const AccountRow& r : db.list_users())
        names << r.value("username").toString();
    EXPECT_EQ(names, QStringList({"admin", "carol"}));

    // change_password: must_change cleared, counters untouched.
    db.authenticate("carol", "bad");
    db.change_password("carol", "newpw");
    AccountRow carol = user_row(db, "carol");
    EXPECT_EQ(carol.value("must_change_pwd").toLongLong(), 0);
    EXPECT_EQ(carol.value("failed_attempts").toLongLong(), 1);
    EXPECT_TRUE(_verify_password("newpw", carol.value("password_hash").toString()));

    // unlock keeps must_change_pwd as it was.
    db.authenticate("carol", "bad");
    db.authenticate("carol", "bad");
    ASSERT_EQ(user_row(db, "carol").value("locked").toLongLong(), 1);
    db.unlock_user("carol");
    carol = user_row(db, "carol");
    EXPECT_EQ(carol.value("locked").toLongLong(), 0);
    EXPECT_EQ(carol.value("failed_attempts").toLongLong(), 0);
    EXPECT_EQ(carol.value("must_change_pwd").toLongLong(), 0);

    // reset on a locked account: unlocked, count cleared, change forced, new password works.
    for (int i = 0; i < 3; ++i)
        db.authenticate("carol", "bad");
    ASSERT_EQ(user_row(db, "carol").value("locked").toLongLong(), 1);
    db.reset_password("carol", "fresh");
    carol = user_row(db, "carol");
    EXPECT_EQ(carol.value("locked").toLongLong(), 0);
    EXPECT_EQ(carol.value("failed_attempts").toLongLong(), 0);
    EXPECT_EQ(carol.value("must_change_pwd").toLongLong(), 1);
    const AuthResult r = db.authenticate("carol", "fresh");
    ASSERT_TRUE(r.row);
    EXPECT_EQ(r.row->value("must_change_pwd").toLongLong(), 1);
}

TEST(Database, GetLogsNewestFirstWithinLimit) {
    TempHome home;
    Database db(default_db_path(), SEED);
    for (int i = 0; i < 501; ++i)
        db.log_action("u", "ACT", QString::number(i));
    const auto logs = db.get_logs(500);
    ASSERT_EQ(logs.size(), 500);
    EXPECT_EQ(logs.first().value("details").toString(), "500");
    EXPECT_EQ(logs.last().value("details").toString(), "1"); // the oldest, "0", is left out
    EXPECT_EQ(db.get_logs().size(), 500);                    // default limit
    EXPECT_EQ(db.get_logs(5000).size(), 501);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(logs.first().value("timestamp").toString())
                    .hasMatch());
    db.log_action("", "X"); // empty user and details are allowed
    EXPECT_EQ(db.get_logs(1).first().value("action").toString(), "X");
}

TEST(PasswordHash, StoredFormAndVerification) {
    const QString a = _hash_password("même mot");
    const QString b = _hash_password("même mot");
    EXPECT_NE(a, b); // different salts
    for (const QString& s : {a, b}) {
        EXPECT_EQ(s.size(), 97);
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}\\$[0-9a-f]{64}$").match(s).hasMatch())
            << s.toStdString();
        EXPECT_TRUE(_verify_password("même mot", s));
        EXPECT_FALSE(_verify_password("meme mot", s));
        EXPECT_FALSE(_verify_password("même mot ", s));
    }
    // A given salt gives the same stored form.
    EXPECT_EQ(_hash_password("x", a.left(32)), _hash_password("x", a.left(32)));
    // A stored text without "$" never verifies, whatever it holds.
    EXPECT_FALSE(_verify_password("pw", a.left(32) + a.mid(33)));
    EXPECT_FALSE(_verify_password("", ""));
    EXPECT_FALSE(_verify_password("pw", a.left(33) + "00")); // truncated hash
}

// The stored form checked by another implementation of PBKDF2 (Python's hashlib).
TEST(PasswordHash, MatchesIndependentPbkdf2) {
    const QString password = QStringLiteral("Pâté-été 2026 ✓");
    const QString stored = _hash_password(password);
    const QString script = QStringLiteral(
        "import hashlib, sys\n"
        "pw, stored = sys.stdin.buffer.read().decode('utf-8').split('\\n')\n"
        "salt, digest = stored.split('$')\n"
        "calc = hashlib.pbkdf2_hmac('sha256', pw.encode('utf-8'), salt.encode('ascii'), 310000, "
        "32).hex()\n"
        "print('MATCH' if calc == digest and len(salt) == 32 else 'DIFFER ' + calc)\n");
    QProcess py;
    py.start("python3", {"-c", script});
    ASSERT_TRUE(py.waitForStarted());
    py.write((password + "\n" + stored).toUtf8());
    py.closeWriteChannel();
    ASSERT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(), "MATCH")
        << py.readAllStandardError().toStdString();
}

TEST(Database, TwoConnectionsOnOneFileBothWrite) {
    TempHome home;
    Database first(default_db_path(), SEED);
    Database second(default_db_path(), SEED); // a second program instance on the same file
    EXPECT_EQ(second.list_users().size(), 1);
    constexpr int PER_THREAD = 100;
    std::thread a([&] {
        for (int i = 0; i < PER_THREAD; ++i)
            first.log_action("one", "A", QString::number(i));
    });
    std::thread b([&] {
        for (int i = 0; i < PER_THREAD; ++i)
            second.log_action("two", "B", QString::number(i));
    });
    a.join();
    b.join();
    EXPECT_TRUE(second.create_user("dave", "pw"));
    EXPECT_EQ(user_row(first, "dave").value("role").toString(), "operator");
    const auto logs = first.get_logs(10000);
    EXPECT_EQ(logs.size(), 2 * PER_THREAD);
}

TEST(Database, SharedConnectionFromManyThreadsLosesNothing) {
    TempHome home;
    Database db(default_db_path(), SEED);
    constexpr int THREADS = 8, PER_THREAD = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t)
        workers.emplace_back([&db, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                db.log_action(QString("t%1").arg(t), "ACT", QString("%1-%2").arg(t).arg(i));
        });
    for (auto& w : workers)
        w.join();
    QSet<QString> seen;
    for (const auto& row : db.get_logs(100000))
        seen.insert(row.value("details").toString());
    EXPECT_EQ(seen.size(), THREADS * PER_THREAD);
}

// Files that must never be touched: the error names the file and the bytes stay as they were.
TEST(Database, UnusableStoreIsReportedAndLeftUntouched) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    const std::vector<Case> cases = {
        {"text", QByteArray("this is not a database, just some notes\n").repeated(40)},
        {"binary", QByteArray(4096, '\x5a')},
        {"sqlite-like header", QByteArray("SQLite format 3").append(QByteArray(100, '\0'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const QString path = home.file(".quillon.db");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        try {
            Database db(default_db_path(), SEED);
            ADD_FAILURE() << "opened a file that is not a database";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.kind(), DatabaseError::Kind::Open);
            EXPECT_TRUE(e.message().contains(path)) << e.what();
            EXPECT_TRUE(e.message().startsWith("Impossible d'ouvrir la base de comptes"))
                << e.what();
        }
        EXPECT_EQ(read_file(path), c.content);
        EXPECT_FALSE(QFile::exists(path + "-journal"));
    }
}

TEST(Database, DirectoryInPlaceOfTheStoreIsAnError) {
    TempHome home;
    ASSERT_TRUE(QDir(home.path()).mkdir(".quillon.db"));
    EXPECT_THROW(Database db(default_db_path(), SEED), DatabaseError);
}

TEST(Database, FirstStartWithoutSeedRefusesAndCreatesNothing) {
    TempHome home;
    try {
        Database db(default_db_path(), QString());
        ADD_FAILURE() << "created a store without a seed password";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseError::Kind::NoSeedPassword);
        EXPECT_TRUE(e.message().contains("admin_seed_password")) << e.what();
    }
    EXPECT_FALSE(QFile::exists(home.file(".quillon.db")));

    // A store that exists does not need the seed.
    { Database create(default_db_path(), SEED); }
    Database reopened(default_db_path(), QString());
    EXPECT_EQ(reopened.list_users().size(), 1);
}

// A profile folder named with accents, and with a letter outside the Western code page: the
// store opens at exactly that path, is found again, and no look-alike file appears beside it.
TEST(Database, StoreInAFolderWithAccentsOpensAtThatPath) {
    TempHome home;
    for (const QString& name : {QString::fromUtf8("Jérôme"), QString::fromUtf8("Łukasz Müller")}) {
        const QString folder = home.file(name);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/.quillon.db";
        {
            Database db(path, SEED);
            EXPECT_EQ(db.list_users().size(), 1);
        }
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{".quillon.db"})
            << path.toStdString();
        Database again(path, SEED);
        EXPECT_EQ(again.list_users().size(), 1);
    }
}

TEST(AuditEvent, FieldsInOrderAndMicrosecondStamp) {
    using namespace std::chrono;
    const auto base = system_clock::time_point(seconds(1768474800)); // a whole second
    const AuditEvent e = make_audit_event("APP_START", "admin", "", base + microseconds(42));
    const auto j = e.to_json();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "user", "details", "timestamp"}));
    EXPECT_EQ(j["action"], "APP_START");
    const QString expected_seconds =
        QDateTime::fromSecsSinceEpoch(1768474800).toString("yyyy-MM-ddTHH:mm:ss");
    EXPECT_EQ(e.timestamp, expected_seconds + ".000042");
    EXPECT_EQ(iso_local_timestamp(base), expected_seconds); // no fraction when it is zero
    EXPECT_EQ(iso_local_timestamp(base + microseconds(999999)), expected_seconds + ".999999");
}

TEST(Database, NamesAreUniqueIgnoringCaseButOlderLookAlikesStay) {
    TempHome home;
    Database db(default_db_path(), SEED);
    ASSERT_TRUE(db.create_user("Bob", "pw"));
    struct Case {
        const char* typed;
        bool created;
        const char* found; // find_username's answer afterwards
    };
    const Case cases[] = {
        {"bob", false, "Bob"},     {"BOB", false, "Bob"},    {"admin", false, "admin"},
        {"Admin", false, "admin"}, {"bobby", true, "bobby"}, {"Böb", true, "Böb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(db.create_user(c.typed, "pw"), c.created);
        EXPECT_EQ(db.find_username(c.typed).value_or("-"), c.found);
    }
    EXPECT_FALSE(db.find_username("nobody"));
    EXPECT_EQ(db.list_users().size(), 4); // admin, Bob, Böb, bobby

    // A store written before the rule keeps both look-alikes; the exact name wins at lookup.
    insert_raw_user(db.path(), "bob");
    EXPECT_EQ(db.find_username("bob").value_or("-"), "bob");
    EXPECT_EQ(db.find_username("Bob").value_or("-"), "Bob");
    EXPECT_EQ(db.find_username("BOB").value_or("-"), "Bob"); // the older account
    EXPECT_EQ(db.list_users().size(), 5);
}

// ---- the store's file modes -----------------------------------------------------------------

#ifdef Q_OS_UNIX
namespace {

// Permission bits of a file, -1 when it does not exist.
int mode_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// The usual umask of a desktop session, under which files come out readable by all.
class Umask022 {
public:
    Umask022() : old_(::umask(022)) {}
    ~Umask022() { ::umask(old_); }

private:
    mode_t old_;
};

} // namespace

// Password hashes and the audit log: the store and the files SQLite puts beside it in
// write-ahead mode are the owner's alone from their first byte.
TEST(StoreFile, ANewStoreAndItsLogFilesAreTheOwnersOnly) {
    Umask022 umask;
    TempHome home;
    Database db(default_db_path(), SEED);
    RunJournal journal(db.path()); // switches the file to write-ahead mode
    db.log_action("admin", "APP_START");
    const QString path = home.file(".quillon.db");
    for (const QString& file : {path, path + "-wal", path + "-shm"})
        EXPECT_EQ(mode_of(file), 0600) << file.toStdString();
}

// A store an older program left readable by all, with its log files: tightened at the next
// start, and still usable.
TEST(StoreFile, AnExistingStoreIsTightenedAtStart) {
    Umask022 umask;
    TempHome home;
    const QString path = home.file(".quillon.db");
    { Database create(default_db_path(), SEED); }
    for (const QString& file : {path, path + "-wal", path + "-shm"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    }
    QFile::resize(path + "-wal", 0); // empty log files, as a clean close leaves them
    Database db(default_db_path(), SEED);
    for (const QString& file : {path, path + "-wal", path + "-shm"})
        EXPECT_EQ(mode_of(file), 0600) << file.toStdString();
    EXPECT_EQ(db.list_users().size(), 1);
}
#endif

// ---- refused passwords in the audit log ------------------------------------------------------

TEST(LoginAudit, TheNameAsTypedWithoutControlsAndCut) {
    struct Case {
        QString typed;
        QString recorded;
    };
    const QString e64(64, QChar(0xE9));
    const Case cases[] = {
        {"ADMIN", "ADMIN"},
        {"jean\r\nLOGIN admin", "jeanLOGIN admin"},
        {QString::fromUtf8("a\x1b[31mb\tc\x7f") + QChar(0x85) + "d", "a[31mbcd"},
        {e64 + "xyz", e64},
        // Characters, not UTF-16 units: 63 letters and a key are 64 characters.
        {QString(63, 'a') + QString::fromUtf8("🔑🔑"), QString(63, 'a') + QString::fromUtf8("🔑")},
        // Controls removed first, then the cut: nothing of the name is lost to them.
        {QString(10, '\n') + QString(64, 'b'), QString(64, 'b')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failed_login_name(c.typed), c.recorded) << c.typed.toStdString();
}
