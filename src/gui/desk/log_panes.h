#pragma once
// The two log panes of the desk: the patch log (patch tab) and the post log (post-patching tab).
// Every part of the program writes into them from any thread; the lines are shown on the UI
// thread, stamped with the moment they appear.
#include <QString>

class QTextEdit;
class QWidget;

class LogPanes {
public:
    // Creates the panes inside the frames of the tabs that will place them, before those tabs
    // are built (the focus order follows creation).
    void make_panes(QWidget* patch_parent, QWidget* post_parent);

    QTextEdit* patch_log = nullptr;
    QTextEdit* post_log = nullptr;

    void _log(QTextEdit* pane, const QString& msg,
              const QString& tag = QStringLiteral("info")) const;
    void _log_patch(const QString& msg, const QString& tag = QStringLiteral("info")) const;
    void _log_post(const QString& msg, const QString& tag = QStringLiteral("info")) const;
};
