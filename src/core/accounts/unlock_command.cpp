/*
 * Handles the command-line actions in steps: a scan of the raw arguments tells whether there is
 * one, the parser turns the arguments into a CommandLine, and running that gives an exit code and
 * a text. Nothing is printed here. Only the unlock action touches the store, and its refusals, a
 * DatabaseError included, come back as results like the successes do.
 */
#include "core/accounts/unlock_command.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

#include "core/accounts/database.h"
#include "core/accounts/store_file.h"

namespace {

// The store or the account stood in the way; EXIT_USAGE is for arguments that make no runnable
// action, and 0 for success.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

// A name as the terminal may show it: control characters (escape sequences, bells, carriage
// returns) written out as \xHH, as the audit log leaves them out of a refused login's name.
QString shown_name(const QString& name) {
    QString out;
    for (const char32_t c : name.toUcs4()) {
        // Two hexadecimal digits are enough, as this category ends at U+009F: a line feed shows as
        // \x0a, an escape as \x1b.
        if (QChar::category(c) == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

bool is_help(const QString& arg) {
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

CommandResult unlock(const QString& db_path, const QString& name) {
    const QString shown = QDir::toNativeSeparators(db_path);
    // Never create a store here: an unlock has nothing to act on in an empty one.
    if (!QFileInfo(db_path).isFile())
        return {EXIT_REFUSED, QStringLiteral("Aucune base de comptes : %1").arg(shown)};
    // Checked before the Database is constructed, so a store of another account is refused without
    // being opened.
    if (!store_owned_by_caller(db_path))
        return {EXIT_REFUSED, QStringLiteral("Refusé : la base de comptes %1 appartient à un "
                                             "autre compte que celui qui lance la commande.")
                                  .arg(shown)};
    try {
        // No deployment here: an existing store opens without the seed password.
        Database db(db_path, QString());
        // Resolves the typed name as a login would; from here on the stored name is used for the
        // unlock, the log entry and the answer.
        const std::optional<QString> account = db.find_username(name);
        if (!account)
            return {EXIT_REFUSED, QStringLiteral("Compte inconnu : '%1'").arg(shown_name(name))};
        db.unlock_user(*account);
        // Logged after the unlock, so that an unlock that throws leaves no entry claiming it was
        // done.
        db.log_action(SYSTEM_USER, QStringLiteral("UNLOCK_USER"), *account);
        return {0, QStringLiteral("Compte '%1' déverrouillé.").arg(shown_name(*account))};
    } catch (const DatabaseError& e) {
        return {EXIT_REFUSED, e.message()};
    }
}

} // namespace

// Looks for the same words as parse_command_line, and the two lists must stay in step: a word
// known only here would end in the usage error instead of the window.
bool wants_command_line_action(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--unlock") == 0 || std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

// Reads from left to right and the first known option decides: "--help --unlock bob" gives help,
// while "--unlock --help" gives wrong, because "--help" stands where the name should be.
CommandLine parse_command_line(const QStringList& args) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (is_help(args[i]))
            return {CommandLine::Action::help, QString()};
        if (args[i] == QLatin1String("--unlock")) {
            // A missing name and one made only of blanks both end up empty, and so wrong. A name
            // that begins with a dash cannot be given here.
            const QString name = i + 1 < args.size() ? args[i + 1].trimmed() : QString();
            if (name.isEmpty() || name.startsWith(QLatin1Char('-')))
                return {CommandLine::Action::wrong, QString()};
            return {CommandLine::Action::unlock, name};
        }
    }
    return {};
}

QString command_line_help() {
    return QStringLiteral(
        "Utilisation : quillon [--unlock NOM | --help]\n"
        "\n"
        "Sans option, le programme ouvre sa fenêtre de connexion.\n"
        "\n"
        "  --unlock NOM   Déverrouille le compte NOM (et remet à zéro ses échecs) dans la base\n"
        "                 de comptes de l'utilisateur qui lance la commande (.quillon.db de son\n"
        "                 dossier personnel). Réservé au propriétaire de ce fichier, par exemple\n"
        "                 quand le seul administrateur s'est verrouillé. Inscrit au journal\n"
        "                 d'audit : UNLOCK_USER, par « système ».\n"
        "  --help, -h     Affiche cette aide.\n");
}

QString unlock_hint_text() {
    return QStringLiteral("Sans admin : quillon --unlock NOM (voir --help)");
}

QString unlock_help_text() {
    return QStringLiteral("Le propriétaire du fichier .quillon.db (le compte de ce poste qui a "
                          "lancé le programme) peut déverrouiller un compte sans administrateur,\n"
                          "en ligne de commande : quillon --unlock NOM");
}

CommandResult run_command_line(const CommandLine& command, const QString& db_path) {
    switch (command.action) {
    case CommandLine::Action::help:
        return {0, command_line_help()};
    case CommandLine::Action::unlock:
        return unlock(db_path, command.name);
    case CommandLine::Action::wrong:
        return {EXIT_USAGE,
                QStringLiteral("--unlock attend un nom de compte.\n\n") + command_line_help()};
    case CommandLine::Action::none:
        // No action falls through to the usage error below; callers are expected to start the
        // window instead of coming here.
        break;
    }
    return {EXIT_USAGE, command_line_help()};
}
