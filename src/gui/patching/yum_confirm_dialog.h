#pragma once
// Modal confirmation of the yum command of one server before it runs. The operator applies the
// command (possibly edited), applies it to every later server of the run, or skips the server.
//
// Usage, on the UI thread:
//     YumConfirmDialog dlg(root, server, cmd);
//     dlg.exec();
//     // dlg.result: "apply", "apply_all", "cancel", or absent when the window was closed any
//     // other way (frame, Escape); the run treats absent as "cancel".
//     // dlg.final_cmd: the edited command, trimmed; set with "apply" and "apply_all" only.
#include <QDialog>
#include <QString>
#include <optional>

#include "core/patching/yum_command.h"

class QLabel;
class QScreen;
class SpaceWrapEdit;

class YumConfirmDialog : public QDialog {
    Q_OBJECT
public:
    // `later`: the servers after this one in the run, each with its own command; a line under
    // the buttons names those to which "Appliquer à TOUS" would give another command.
    // `patched_elsewhere`: what the team says of this server this week ("Patché par ..."),
    // shown in red under its name; empty: nothing.
    YumConfirmDialog(QWidget* parent, const QString& server, const QString& cmd,
                     const QList<PlannedCommand>& later = {},
                     const QString& patched_elsewhere = {});

    // Outcome, readable once the dialog has closed. Hides QDialog::result() on purpose.
    std::optional<QString> result;
    std::optional<QString> final_cmd;

    // The command text area, for tests that type into it.
    SpaceWrapEdit* command_edit() const { return edit_; }

private:
    void choose(const QString& outcome);
    void fit_to_command(QScreen* screen);
    int height_for(int width) const;
    // The line under the buttons, from the command as it stands.
    void show_note();

    SpaceWrapEdit* edit_ = nullptr;
    QList<PlannedCommand> later_;
    QLabel* note_ = nullptr; // only when later servers exist
};
