#pragma once
// The patch tab: the options of a run on the left, the live log on the right, the progress
// underneath; GO runs the selected servers (patch_run.cpp). UI thread, but for the run's worker.
#include <QFrame>
#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class RunCloseGuard;
class Session;
struct Desk;
struct PatchJob;

class PatchTab : public QFrame {
public:
    PatchTab(Session& session, const Desk& desk, QWidget* parent = nullptr);

    // Creates the tab's widgets; the shell calls it once the tabs are in the window.
    void build();
    // Asks before the window closes during a patch run; GO and the run's end tell it.
    void _install_close_guard();

    // Set by the shell: the end-of-run summary box was closed; the dry-run box changed.
    std::function<void()> run_summarised;
    std::function<void(bool)> dry_run_changed;

    QPushButton* go_btn = nullptr;
    QComboBox* preset_combo = nullptr;
    QLineEdit* pkg_entry = nullptr;
    QLineEdit* excl_entry = nullptr;
    QLineEdit* cmd_preview = nullptr;
    QCheckBox* kernel_check = nullptr;
    QCheckBox* dryrun_check = nullptr;
    QLineEdit* cyb_pwd_entry = nullptr; // vault password field
    QPushButton* stop_btn = nullptr;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;

    void _on_preset();
    void _preview_cmd();
    void _go_patch();
    void _stop();
    // The run over the records of one GO; `job` holds copies of everything it reads.
    void _patch_worker(PatchJob job);
    void _update_progress(int done, int total);
    // The end-of-run box; `stopped` (stopped_text) when STOP ended the run early.
    void _patch_done_summary(const QString& stopped = QString());
    // GO's text and colour follow the week of the sheet on display.
    void _restyle_go_button();
    // The run asks for the confirmation of `server` (UI thread): `ask` opens the dialog, at once
    // or, while the quit question is open, once it is answered; when that answer stopped the
    // run, `dropped` is called instead and the server is left out.
    void _confirm_when_free(const QString& server, std::function<void()> ask,
                            std::function<void()> dropped);

    Session& session() const { return session_; }
    const Desk& desk() const { return desk_; }

private:
    Session& session_;
    const Desk& desk_;
    RunCloseGuard* close_guard_ = nullptr;
    QStringList awaiting_confirmation_; // servers of the run whose dialog is due or open
};
