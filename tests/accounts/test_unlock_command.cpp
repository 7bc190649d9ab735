// `quillon --unlock NAME`: the way back when the only administrator is locked, for the owner of
// the store file and nobody else; and `--help`, which lists it.
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <iostream>

#include "core/accounts/database.h"
#include "core/accounts/store_lock.h"
#include "core/accounts/unlock_command.h"
#include "support/temp_home.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Has to match the seed password of test_deployment(), as it is used to authenticate as admin
// after the unlock.
const QString SEED = QStringLiteral("seed-pass-1");

// Locks the account the way a user would, by using up its attempts with wrong passwords. This goes
// straight to authenticate(), which writes no log rows, so tests can still expect an empty log
// afterwards.
void lock(Database& db, const QString& name) {
    for (int i = 0; i < Database::MAX_ATTEMPTS; ++i)
        db.authenticate(name, "wrong");
}

// Reads the store on each call and compares the name exactly; a name without an account gives a
// default-constructed row.
AccountRow user_row(Database& db, const QString& name) {
    for (const AccountRow& r : db.list_users())
        if (r.value("username").toString() == name)
            return r;
    return {};
}

struct ProgramRun {
    // Stays -1 for a program that crashed or was killed, so it cannot be taken for the 0, 1 or 2
    // of a normal end.
    int exit_code = -1;
    QString out;
    QString err;
};

// The program itself, with HOME at `home`; killed if it has not ended after `ms` (a program
// that ignores the arguments opens its login window and waits).
ProgramRun run_program(const QStringList& args, const QString& home, int ms = 20000) {
    QProcess p;
    // The child keeps the surrounding environment except for two values: HOME leads it to the
    // test's store, and the offscreen platform lets Qt run without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILLON_EXE), args);
    // False for a timeout and also for a program that never started; both end with exit code -1.
    if (!p.waitForFinished(ms)) {
        p.kill();
        // Waits for the killed process to be gone before its QProcess is destroyed.
        p.waitForFinished(5000);
        return {-1, QString(), QStringLiteral("<still running: killed>")};
    }
    // exitCode() has a meaning only after a normal exit, so a crash is mapped to -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(CommandLine, ParsesOnlyItsOwnArguments) {
    using A = CommandLine::Action;
    struct Case {
        QStringList args;
        A action;
        QString name;
    };
    // The parser skips arguments it does not know, and trims the name. After --unlock, an empty
    // name or one that is itself an option is an error, so "--unlock --help" neither unlocks nor
    // shows the help.
    const Case cases[] = {
        {{}, A::none, ""},
        {{"-platform", "offscreen"}, A::none, ""}, // Qt's own
        {{"--help"}, A::help, ""},
        {{"-h"}, A::help, ""},
        {{"--unlock", "admin"}, A::unlock, "admin"},
        {{"-platform", "offscreen", "--unlock", " Jérôme "}, A::unlock, "Jérôme"},
        {{"--unlock"}, A::wrong, ""},
        {{"--unlock", ""}, A::wrong, ""},
        {{"--unlock", "--help"}, A::wrong, ""},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse_command_line(c.args);
        EXPECT_EQ(cl.action, c.action) << c.args.join(' ').toStdString();
        EXPECT_EQ(cl.name, c.name) << c.args.join(' ').toStdString();
    }
    // Unlike the lists above, these hold the program name first, as argv does, and the count of 3
    // includes it.
    const char* raw_unlock[] = {"quillon", "--unlock", "admin"};
    const char* raw_plain[] = {"quillon", "-platform", "offscreen"};
    EXPECT_TRUE(wants_command_line_action(3, raw_unlock));
    EXPECT_FALSE(wants_command_line_action(3, raw_plain));
}

TEST(CommandLine, UnlocksTheAccountALoginFindsAndRecordsIt) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    lock(db, "admin");
    ASSERT_EQ(user_row(db, "admin").value("locked").toLongLong(), 1);

    // Runs on the same file while `db` is still open, and `db` then sees the result. The name is
    // matched without regard to case, and the answer shows the stored spelling.
    const CommandResult r = run_command_line({CommandLine::Action::unlock, "ADMIN"}, db.path());
    EXPECT_EQ(r.exit_code, 0) << r.text.toStdString();
    EXPECT_EQ(r.text, "Compte 'admin' déverrouillé.");
    const AccountRow admin = user_row(db, "admin");
    EXPECT_EQ(admin.value("locked").toLongLong(), 0);
    EXPECT_EQ(admin.value("failed_attempts").toLongLong(), 0);
    EXPECT_EQ(admin.value("must_change_pwd").toLongLong(), 1) << "left as it was";
    // Asks for the newest row only. It is recorded under "système", with the unlocked account in
    // the details.
    const auto logs = db.get_logs(1);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].value("username").toString(), "système");
    EXPECT_EQ(logs[0].value("action").toString(), "UNLOCK_USER");
    EXPECT_EQ(logs[0].value("details").toString(), "admin");
    EXPECT_TRUE(db.authenticate("admin", SEED).row);
}

TEST(CommandLine, RefusalsChangeNothing) {
    TempHome home;
    // Must name the same file as default_db_path() under this home, since the store is created
    // through that function further down.
    const QString path = home.file(".quillon.db");
    // No store: none is created for it.
    CommandResult r = run_command_line({CommandLine::Action::unlock, "admin"}, path);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(r.text.startsWith("Aucune base de comptes")) << r.text.toStdString();
    EXPECT_FALSE(QFile::exists(path));

    {
        Database db(default_db_path(), test_deployment().admin_seed_password);
        // Gives the refusals something to leave alone: admin must still be locked at the end.
        lock(db, "admin");
    }
    r = run_command_line({CommandLine::Action::unlock, "personne"}, path);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.text, "Compte inconnu : 'personne'");

    // Control characters of the name reach the terminal escaped, never as they are: an escape
    // sequence would recolour or rewrite the operator's terminal.
    const struct {
        QString name;
        const char* shown;
    } odd[] = {
        {QStringLiteral("ad\x1b[31mmin\a"), "Compte inconnu : 'ad\\x1b[31mmin\\x07'"},
        {QStringLiteral("a\rb\tc\x7f"), "Compte inconnu : 'a\\x0db\\x09c\\x7f'"},
        {QStringLiteral("x") + QChar(0x9b) + QStringLiteral("2J"), "Compte inconnu : 'x\\x9b2J'"},
        {QStringLiteral("Jérôme"), "Compte inconnu : 'Jérôme'"},
    };
    // Each control character becomes \x and two hex digits, so ESC turns into \x1b and BEL into
    // \x07, while the printable "[31m" stays. 0x9b is a single-character control that terminals
    // can read as ESC followed by "[", so it is escaped too; the accented letters are not.
    for (const auto& o : odd) {
        r = run_command_line({CommandLine::Action::unlock, o.name}, path);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(r.text, QString::fromUtf8(o.shown));
    }

    r = run_command_line({CommandLine::Action::wrong, ""}, path);
    // Wrong usage has an exit code of its own, apart from the 1 that the program returns for an
    // unknown account.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.text.contains("--unlock NOM"));

#ifdef Q_OS_UNIX
    // A store that belongs to another account.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        r = run_command_line({CommandLine::Action::unlock, "admin"}, path);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_TRUE(r.text.startsWith("Refusé")) << r.text.toStdString();
        // Restores the ownership before the store is opened again below.
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
    } else {
        std::cout << "[ note ] not root: the foreign owner case is not run\n";
    }
#endif
    // Opened afresh, so the checks read what is really in the file: the lock is intact and no
    // refusal was logged.
    Database db(default_db_path(), test_deployment().admin_seed_password);
    EXPECT_EQ(user_row(db, "admin").value("locked").toLongLong(), 1);
    EXPECT_TRUE(db.get_logs().isEmpty());
}

// The program as the operator runs it: no window, the answer on the console.
TEST(CommandLine, TheProgramUnlocksAndHelpsWithoutAWindow) {
    TempHome home;
    {
        Database db(default_db_path(), test_deployment().admin_seed_password);
        // The enclosing block closes the database before the program opens the same file.
        lock(db, "admin");
    }
    const ProgramRun help = run_program({"--help"}, home.path());
    EXPECT_EQ(help.exit_code, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.contains("--unlock NOM")) << help.out.toStdString();

    const ProgramRun unlock = run_program({"--unlock", "admin"}, home.path());
    EXPECT_EQ(unlock.exit_code, 0) << unlock.err.toStdString();
    // Success goes to the standard output and refusals to the error output, each ending in one
    // line break.
    EXPECT_EQ(unlock.out, "Compte 'admin' déverrouillé.\n");
    Database db(default_db_path(), test_deployment().admin_seed_password);
    EXPECT_EQ(user_row(db, "admin").value("locked").toLongLong(), 0);
    EXPECT_EQ(db.get_logs(1).value(0).value("username").toString(), "système");

    const ProgramRun unknown = run_program({"--unlock", "personne"}, home.path());
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Compte inconnu : 'personne'\n");

    const ProgramRun escaped = run_program({"--unlock", "ad\x1b[31mmin\a"}, home.path());
    EXPECT_EQ(escaped.exit_code, 1);
    EXPECT_EQ(escaped.err, "Compte inconnu : 'ad\\x1b[31mmin\\x07'\n");
}

// A second program on a store in use says so and stops: both would forward its outbox to the
// team. The command-line unlock still works beside the first, and a program killed without
// removing its lock file leaves the store to the next.
TEST(StoreLockTest, SecondProgramOnAStoreInUseSaysSoAndStops) {
    TempHome home;
    {
        Database db(default_db_path(), test_deployment().admin_seed_password);
        lock(db, "admin");
    }
    const QString store = home.file(QStringLiteral(".quillon.db"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Starts the program without arguments, so it takes the normal way to its login window.
    // waitForStarted() only proves that the process runs, not that it holds the lock yet.
    const auto start = [&](QProcess& p) {
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUILLON_EXE), {});
        return p.waitForStarted(20000);
    };

    QProcess first; // waits at its login window
    ASSERT_TRUE(start(first));
    // Polls for up to 200 × 100 ms = 20 s. waitForFinished() serves as the pause and returns at
    // once if the program has already ended.
    for (int i = 0; i < 200 && !QFile::exists(store + ".lock"); ++i)
        first.waitForFinished(100);
    ASSERT_TRUE(QFile::exists(store + ".lock"));
    {
        // The constructor tries to take the lock, and here it must fail while the first program
        // lives. The refusal names the holder by its process id.
        const StoreLock beside(store);
        EXPECT_FALSE(beside.held());
        EXPECT_TRUE(beside.refusal().startsWith(
            QStringLiteral("Quillon est déjà ouvert sur ce compte (processus %1) : un seul "
                           "programme à la fois peut utiliser ")
                .arg(first.processId())))
            << beside.refusal().toStdString();
    }

    // The second program: its answer on the error output, beside its message box.
    QProcess second;
    ASSERT_TRUE(start(second));
    QString said;
    // The message box keeps the second program running, so waiting for its end would not do. The
    // output may arrive in pieces, hence it is collected until the expected word appears.
    for (int i = 0; i < 200 && !said.contains(QStringLiteral("Fermez")); ++i) {
        second.waitForReadyRead(100);
        said += QString::fromUtf8(second.readAllStandardError());
    }
    EXPECT_TRUE(said.contains(QStringLiteral("Quillon est déjà ouvert sur ce compte (processus %1)")
                                  .arg(first.processId())))
        << said.toStdString();
    second.kill();
    second.waitForFinished(5000);

    // The first program is still running and holding the lock, so this shows that the unlock does
    // not need it.
    const ProgramRun unlock = run_program({"--unlock", "admin"}, home.path());
    EXPECT_EQ(unlock.exit_code, 0) << unlock.err.toStdString();

    // A killed process cannot tidy up after itself, so the next lock has to be won although its
    // former holder never released it.
    first.kill();
    first.waitForFinished(5000);
    const StoreLock after(store);
    EXPECT_TRUE(after.held()) << after.refusal().toStdString();
}
