// The patch tab: the options of a run on the left, the live log on the right, the progress
// underneath. The run itself is in patch_run.cpp.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/patching/yum_command.h"
#include "core/session/session.h"
#include "core/workbook/server_filter.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/patching/patch_tab.h"
#include "gui/patching/run_close_guard.h"
#include "gui/scheduling/run_panes.h"
#include "gui/widgets/style.h"

namespace {

// Lays out the patch tab and ties its controls together. build() creates the widgets and connects
// them; picking a preset fills the package entries, and _preview_cmd() turns the entries and boxes
// into the editable command. The close guard and _confirm_when_free() share
// awaiting_confirmation_, so a server waiting for its dialog does not count as work in flight.
// build() has to run first: the preset and preview handlers use the widgets unchecked, and
// _install_close_guard() reads the log pane that build() puts in place.
QLabel* label(const QString& text, const char* fg, int size = 9, bool bold = false) {
    auto* l = make_label(text, fg, size, bold, "transparent");
    l->setWordWrap(true);
    return l;
}

// A one-line entry filling the options column (the column is narrower than the entries'
// nominal widths, which would otherwise be clipped).
QLineEdit* entry(bool masked = false) {
    auto* e = make_entry(9, 1, masked);
    e->setMinimumWidth(0);
    e->setMaximumWidth(QWIDGETSIZE_MAX);
    return e;
}

// The box starts ticked, so both kernel exclusion and dry run are on until the user unticks them.
QCheckBox* check(const QString& text) {
    auto* c = new QCheckBox(text);
    c->setFont(ui_font(9));
    c->setChecked(true);
    return c;
}

} // namespace

// No widget exists yet: the member pointers stay null until build(). Session and desk are held by
// reference, so both must outlive the tab.
PatchTab::PatchTab(Session& session, const Desk& desk, QWidget* parent)
    : QFrame(parent), session_(session), desk_(desk) {
    setObjectName(QStringLiteral("tab_frame"));
}

// Call it once only, as Qt refuses a second layout on the same widget. Widgets made here without a
// parent get one when their layout or scroll area takes them in.
void PatchTab::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns, 1);

    // Left column: the options, scrolling vertically.
    auto* options = new QWidget;
    options->setObjectName(QStringLiteral("patch_options"));
    // The object name in the selector keeps this background on the panel itself; a bare QWidget
    // rule would also reach every child.
    options->setStyleSheet(
        QStringLiteral("QWidget#patch_options { background: %1; }").arg(QLatin1String(BG)));
    auto* col = new QVBoxLayout(options);
    col->setSpacing(4);
    col->addWidget(label(QStringLiteral("OPTIONS PATCH"), ACCENT, 11, true));

    col->addWidget(label(QStringLiteral("Preset packages A PATCHER :"), FG));
    preset_combo = new QComboBox;
    preset_combo->setFont(ui_font(9));
    preset_combo->setEditable(false);
    for (const auto& [preset_label, pkgs] : PRESET_PACKAGES)
        preset_combo->addItem(QString::fromUtf8(preset_label));
    preset_combo->setMinimumContentsLength(30);
    preset_combo->setCurrentIndex(0);
    col->addWidget(preset_combo);

    col->addWidget(label(QStringLiteral("Packages specifiques a PATCHER :"), FG));
    pkg_entry = entry();
    col->addWidget(pkg_entry);
    col->addWidget(label(QStringLiteral("Ex: gnutls libsoup rhc"), MUTED, 8));

    col->addWidget(label(QStringLiteral("Packages specifiques a EXCLURE :"), FG));
    excl_entry = entry();
    col->addWidget(excl_entry);
    col->addWidget(label(QStringLiteral("Ex: kernel* podman* docker*"), MUTED, 8));

    col->addWidget(label(QStringLiteral("Commande finale (editable) :"), FG));
    cmd_preview = entry();
    // setStyleSheet() replaces the whole sheet, so the entry's own style is read back and the
    // colours appended; the later rule wins where both set the same property.
    cmd_preview->setStyleSheet(cmd_preview->styleSheet() +
                               QStringLiteral(" QLineEdit { background: %1; color: %2; }")
                                   .arg(QLatin1String(HEADER_BG), QLatin1String(YELLOW)));
    col->addWidget(cmd_preview);
    auto* gen_btn = make_button(QStringLiteral("Generer la commande"), BTN, FG, 9);
    // A command edited by hand survives until this button or a preset pick rebuilds it; editing
    // the entries or ticking a box does not touch it here.
    col->addWidget(gen_btn);

    auto* help = new QFrame;
    help->setObjectName(QStringLiteral("patch_help"));
    help->setStyleSheet(
        QStringLiteral("QFrame#patch_help { background: %1; }").arg(QLatin1String(HEADER_BG)));
    auto* help_col = new QVBoxLayout(help);
    for (const char* line :
         {"Preset = commande predeterminee", "Personnalise = packages a patcher ET/OU a exclure",
          "La commande finale est toujours editable avant GO"})
        help_col->addWidget(label(QString::fromUtf8(line), MUTED, 8));
    col->addWidget(help);

    kernel_check = check(QStringLiteral("☑  Exclure kernel (recommandé)"));
    col->addWidget(kernel_check);
    dryrun_check = check(QStringLiteral("🔍  Dry Run (simulation)"));
    col->addWidget(dryrun_check);

    col->addWidget(label(QStringLiteral("Mot de passe CyberArk (prod) :"), FG));
    cyb_pwd_entry = entry(true);
    col->addWidget(cyb_pwd_entry);

    go_btn = make_button(QStringLiteral("🚀  GO  PATCH"), LAUNCH_BTN, BUTTON_TEXT, 16, true, 12, 6);
    go_btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    col->addWidget(go_btn);
    stop_btn = make_button(QStringLiteral("⏹  STOP"), MUTED, BUTTON_TEXT, 10, true, 12, 6);
    stop_btn->setEnabled(false);
    col->addWidget(stop_btn);
    // The stretch takes the spare height, keeping the options packed at the top.
    col->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidget(options);
    // The panel follows the viewport's width. With the horizontal bar off and the width fixed at
    // 380, anything wider would be cut off, hence the wrapping labels and the entries without a
    // minimum width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(380);
    scroll->setFrameShape(QFrame::NoFrame);
    columns->addWidget(scroll);

    // Right: the live log.
    auto* right = new QVBoxLayout;
    right->addWidget(label(QStringLiteral("DÉROULÉ EN TEMPS RÉEL"), ACCENT, 11, true));
    // A reference to the desk's own pointer: a pane made here is thereby stored in the desk's
    // logs, and one that already exists is reused instead of replaced.
    QTextEdit*& patch_log = desk_.logs.patch_log;
    if (!patch_log)
        patch_log = make_log_pane();
    // Room for 28 lines in the pane's font; a line spacing of 17 pixels gives a minimum of 476.
    patch_log->setMinimumHeight(patch_log->fontMetrics().lineSpacing() * 28);
    right->addWidget(patch_log, 1);
    right->addWidget(desk_.runs.status_line(patch_log));
    columns->addLayout(right, 1);

    // Underneath, across the tab.
    progress_label = label(QStringLiteral("En attente..."), FG);
    outer->addWidget(progress_label);
    progress_bar = new QProgressBar;
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    outer->addWidget(progress_bar);

    // activated fires on a user's pick only, even of the item already shown, so setCurrentIndex(0)
    // above does not fill the entries, while picking the same preset again restores them.
    connect(preset_combo, &QComboBox::activated, this, [this] { _on_preset(); });
    connect(gen_btn, &QPushButton::clicked, this, [this] { _preview_cmd(); });
    connect(go_btn, &QPushButton::clicked, this, [this] { _go_patch(); });
    connect(stop_btn, &QPushButton::clicked, this, [this] { _stop(); });
    // Notices read the dry-run state from worker threads: keep an atomic copy of the box.
    session_._dryrun_active = dryrun_check->isChecked();
    connect(dryrun_check, &QCheckBox::toggled, this, [this](bool on) {
        session_._dryrun_active = on;
        // The callback is optional, and calling an empty std::function would throw.
        if (dry_run_changed)
            dry_run_changed(on);
    });
}

// Closing the window during a patch run: the servers the patch log is working on, but for those
// waiting for their confirmation, are those in flight; "Oui" stops the run as STOP does;
// quitting at once leaves the run recorded as stopped.
void PatchTab::_install_close_guard() {
    RunPanes& runs = desk_.runs;
    QTextEdit* pane = desk_.logs.patch_log;
    // Evaluated at each call, so it sees the current list. With A, B and C in progress and B
    // awaiting confirmation, it returns A and C.
    const auto in_flight = [this, &runs, pane] {
        QStringList servers = runs.in_progress(pane);
        for (const QString& s : awaiting_confirmation_)
            servers.removeOne(s);
        return servers;
    };
    close_guard_ = new RunCloseGuard(desk_.window,
                                     {.in_flight = in_flight,
                                      .stop = [this] { _stop(); },
                                      .quit_now = [this] { desk_.journal.run_ended(true); }},
                                     this);
    // The same pane that in_flight asks about is watched, so the guard hears of each server's
    // start and end on the patch log alone.
    runs.watch(pane, [guard = close_guard_](const QString&, bool ended) {
        if (ended)
            guard->server_ended();
        else
            guard->server_began();
    });
}

void PatchTab::_confirm_when_free(const QString& server, std::function<void()> ask,
                                  std::function<void()> dropped) {
    // Listed before the question is put, so in_flight already leaves the server out while its
    // dialog is held back.
    awaiting_confirmation_.append(server);
    const auto answer = [this, server, ask = std::move(ask),
                         dropped = std::move(dropped)](bool held) {
        // A dialog held by the quit question opens only if the answer let the run go on.
        if (held && !session_.running)
            dropped();
        else
            ask();
        // Removed only after ask or dropped has returned, so the server stays out of in_flight for
        // as long as ask is running.
        awaiting_confirmation_.removeOne(server);
    };
    // With no guard installed nothing can hold the dialog back: held is false and ask runs at
    // once, whatever the state of the run.
    if (close_guard_)
        close_guard_->after_question(answer);
    else
        answer(false);
}

void PatchTab::_restyle_go_button() {
    // Before build() there is no button to restyle.
    if (!go_btn)
        return;
    const bool is_current_week = session_.is_current_week;
    go_btn->setText(go_button_text(is_current_week));
    go_btn->setFont(ui_font(16, true));
    // Size, weight and padding repeat those given in build(), because the new sheet replaces the
    // old one entirely; only the colour depends on the week.
    go_btn->setStyleSheet(button_style_sheet(is_current_week ? LAUNCH_BTN : SELECTED_ROW,
                                             BUTTON_TEXT, 16, true, 12, 6));
}

void PatchTab::_on_preset() {
    // The lookup gives either the package list of the preset or the PRESET_CUSTOM marker, which
    // must not land in the entry as if it were a package.
    const QString value = preset_packages(preset_combo->currentText());
    if (value == QLatin1String(PRESET_CUSTOM)) {
        pkg_entry->setReadOnly(false);
        excl_entry->setReadOnly(false);
        // Both entries are emptied so that the packages of the previous preset do not slip into a
        // custom command.
        pkg_entry->clear();
        excl_entry->clear();
    } else {
        pkg_entry->setText(value);
        excl_entry->clear();
    }
    // Comes last because the preview reads the entries just changed.
    _preview_cmd();
}

// Overwrites whatever the preview holds, manual edits included, from the preset, the two entries
// and the two boxes as they stand now.
void PatchTab::_preview_cmd() {
    cmd_preview->setText(preview_yum_command(preset_combo->currentText(), pkg_entry->text(),
                                             excl_entry->text(), kernel_check->isChecked(),
                                             dryrun_check->isChecked()));
}
