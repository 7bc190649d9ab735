// The post-patching tab: its header, the buttons of the after-patch operations and the post log
// pane in which all of them report. The operations are in post_check.cpp, post_reboot.cpp,
// post_kernels.cpp and post_undo.cpp; marking and the snapshot runs belong to their subsystems.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <functional>

#include "core/postpatch/post_rules.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/postpatch/post_tab.h"
#include "gui/scheduling/run_panes.h"
#include "gui/snapshots/snapshot_desk.h"
#include "gui/snapshots/snapshot_revert_desk.h"
#include "gui/widgets/style.h"
#include "gui/workbook/mark_patched_ui.h"

namespace {

constexpr char UNDO_BTN[] = "#fe640b";
constexpr char REBOOT_BTN[] = "#8839ef";

// Padded 8 px across, so that the row of five stays within a window 1280 px wide (a 1920 px
// screen at 150 %).
QPushButton* tab_button(const QString& text, const char* bg) {
    return make_button(text, bg, BUTTON_TEXT, 11, true, 8);
}

} // namespace

PostTab::PostTab(const Pieces& pieces, const Desk& desk, MarkPatched& marking,
                 SnapshotDesk& snapshots, QWidget* parent)
    : QFrame(parent), pieces_(pieces), desk_(desk), marking_(marking), snapshots_(snapshots),
      revert_(std::make_unique<SnapshotRevert>(
          SnapshotRevert::Fields{pieces.servers, pieces.current_user, pieces.reboot_wait,
                                 pieces.script_timeout, pieces.snapshot_runs, pieces.deployment},
          desk, snapshots)) {
    setObjectName(QStringLiteral("tab_frame"));
}

PostTab::~PostTab() = default;

// The patch tab's dry-run state, which decides whether this tab's notices are written; the
// shell keeps the line in step with the box.
void PostTab::show_dry_run_mode(bool dryrun) {
    if (!mode_)
        return;
    const bool simulated = desk_.journal.results_simulated();
    mode_->setText(dry_run_mode_text(dryrun, simulated));
    mode_->setStyleSheet(label_style_sheet(dryrun || simulated ? YELLOW : GREEN, 11, true));
}

void PostTab::build() {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);

    auto* header = make_label(QStringLiteral("POST-PATCHING"), ACCENT, 12, true, BTN);
    header->setAlignment(Qt::AlignCenter);
    header->setContentsMargins(0, 6, 0, 6);
    col->addWidget(header);

    struct Button {
        const char* text;
        const char* bg;
        std::function<void()> command;
    };
    const Button first_row[] = {
        {"🔍  Check post-patching", ACTION_BTN, [this] { _post_patch_check(); }},
        {"🗑  Supprimer anciens kernels", HEAVY_BTN, [this] { _remove_old_kernels(); }},
        {"↩  Undo yum", UNDO_BTN, [this] { _undo_yum(); }},
        {"🔄  Reboot serveurs sélectionnés", REBOOT_BTN, [this] { _reboot_servers(); }},
        {"🟩  Marquer patchés dans Excel", CONFIRM_BTN,
         [this] { marking_._ask_mark_patched(); }},
    };
    const Button second_row[] = {
        {"🗑  Supprimer snapshots > 3 jours", HEAVY_BTN,
         [this] { snapshots_._delete_old_snapshots(); }},
        {"⏪  Revenir au snapshot", HEAVY_BTN, [this] { revert_->_revert_to_snapshot(); }},
    };
    auto add_row = [this, col](const auto& buttons) -> QHBoxLayout* {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        for (const Button& b : buttons) {
            QPushButton* btn = tab_button(QString::fromUtf8(b.text), b.bg);
            connect(btn, &QPushButton::clicked, this, b.command);
            row->addWidget(btn);
        }
        col->addLayout(row);
        return row;
    };
    add_row(first_row)->addStretch(1);
    QHBoxLayout* second = add_row(second_row);
    second->addSpacing(16);
    mode_ = make_label(QString(), FG, 11, true);
    mode_->setObjectName(QStringLiteral("post_mode"));
    show_dry_run_mode(pieces_.dry_run.load());
    connect(&desk_.journal, &JournalDesk::post_run_changed, this,
            [this] { show_dry_run_mode(pieces_.dry_run.load()); });
    second->addWidget(mode_);
    second->addStretch(1);
    desk_.journal.add_post_controls(col);

    QTextEdit*& post_log = desk_.logs.post_log;
    if (!post_log)
        post_log = make_log_pane();
    col->addWidget(post_log, 1);
    col->addWidget(desk_.runs.status_line(post_log));
}
