/*
 * Wraps each compiled-in shell script in a command that stores it in a private file on the server,
 * checks it, runs it and removes it. The text, file name and delimiter of a script are looked up
 * by its RemoteScript value, remote_script_command joins the three through private_script_command,
 * and the four constants at the end keep the finished commands.
 */
#include "core/patching/remote_scripts.h"

// Compiled in from core/patching/scripts/*.sh (see this folder's CMakeLists.txt).
extern const char* const pre_patch_sh;
extern const char* const post_patch_sh;
extern const char* const fl_pre_patch_sh;
extern const char* const fl_post_patch_sh;

QString remote_script_text(RemoteScript script) {
    switch (script) {
    case RemoteScript::PrePatch:
        return QString::fromUtf8(pre_patch_sh);
    case RemoteScript::PostPatch:
        return QString::fromUtf8(post_patch_sh);
    case RemoteScript::FlPrePatch:
        return QString::fromUtf8(fl_pre_patch_sh);
    case RemoteScript::FlPostPatch:
        return QString::fromUtf8(fl_post_patch_sh);
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, which
    // lets a compiler warn when a new one is not handled.
    return QString();
}

QString remote_script_file(RemoteScript script) {
    switch (script) {
    case RemoteScript::PrePatch:
        return QStringLiteral("/tmp/brevik_pre_patching.sh");
    case RemoteScript::PostPatch:
        return QStringLiteral("/tmp/brevik_post_patching.sh");
    case RemoteScript::FlPrePatch:
        return QStringLiteral("/tmp/brevik_fl_pre_patch.sh");
    case RemoteScript::FlPostPatch:
        return QStringLiteral("/tmp/brevik_fl_post_patch.sh");
    }
    return QString();
}

// The delimiter must not stand alone on a line of the script, or the here-document would end
// there.
QString remote_script_delimiter(RemoteScript script) {
    const bool fl = script == RemoteScript::FlPrePatch || script == RemoteScript::FlPostPatch;
    return fl ? QStringLiteral("FLEOF") : QStringLiteral("EOF");
}

QString private_script_command(const QString& file, const QString& delimiter, const QString& body) {
    // The closing delimiter is recognised only on a line of its own, hence the final line break.
    QString text = body;
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    // Counted in UTF-8 bytes after the line break is added, because "wc -c" counts bytes: "echo é"
    // makes 7 characters with its line break but 8 bytes.
    const QString size = QString::number(text.toUtf8().size());
    // Put together piece by piece: the body may hold anything, "%1" included. The exit status of
    // the whole is the script's; the trap removes the file on every way out.
    return QStringLiteral("\nscript_file=$(mktemp ") + file +
           QStringLiteral(".XXXXXXXXXX) || { echo SCRIPT_NON_ECRIT=mktemp; exit 97; }\n"
                          "trap 'rm -f \"$script_file\"' EXIT HUP INT TERM\n"
                          "cat > \"$script_file\" << '") +
           delimiter + QStringLiteral("'\n") + text + delimiter +
           QStringLiteral("\n[ $? -eq 0 ] && [ \"$(wc -c < \"$script_file\")\" -eq ") + size +
           QStringLiteral(" ] || { echo SCRIPT_NON_ECRIT=ecriture; exit 98; }\n"
                          "bash \"$script_file\"\n"
                          "exit $?\n");
}

QString remote_script_command(RemoteScript script) {
    return private_script_command(remote_script_file(script), remote_script_delimiter(script),
                                  remote_script_text(script));
}

// These are built during static initialisation, whose order between source files is not fixed:
// another file's static initialiser should call remote_script_command instead of reading them.
const QString PRE_PATCH_SCRIPT = remote_script_command(RemoteScript::PrePatch);
const QString POST_PATCH_SCRIPT = remote_script_command(RemoteScript::PostPatch);
const QString FL_PRE_PATCH_SCRIPT = remote_script_command(RemoteScript::FlPrePatch);
const QString FL_POST_PATCH_SCRIPT = remote_script_command(RemoteScript::FlPostPatch);
