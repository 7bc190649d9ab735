#pragma once
// The program's one command-line action: `quillon --unlock NAME`, the way back for a locked
// account when no administrator can log in. It needs no privilege beyond the one its caller
// already has: the store file is theirs, and whoever owns it could change it anyway.
#include <QString>
#include <QStringList>

// The user name the command-line unlock is recorded under.
inline const QString SYSTEM_USER = QStringLiteral("système");

struct CommandLine {
    enum class Action {
        none,   // no action asked: the program starts its window
        help,   // --help, -h
        unlock, // --unlock NAME
        wrong,  // --unlock without a name
    };
    Action action = Action::none;
    QString name;
};

// True when the arguments (argv[1..]) ask for a command-line action; the window then never
// opens. Decided on the raw arguments, before any application object exists.
bool wants_command_line_action(int argc, const char* const* argv);

// `args` without the program's name. Arguments that are not ours are left to Qt.
CommandLine parse_command_line(const QStringList& args);

// What `--help` prints.
QString command_line_help();

// The login dialog's line under a lock message, and its longer tooltip.
QString unlock_hint_text();
QString unlock_help_text();

struct CommandResult {
    int exit_code = 0;
    QString text; // for the standard output when exit_code is 0, the error output otherwise
};

// Runs the action on the store at `db_path`, which must exist and belong to the caller: unlocks
// the account that a login with `name` finds and records "UNLOCK_USER" by SYSTEM_USER.
CommandResult run_command_line(const CommandLine& command, const QString& db_path);
