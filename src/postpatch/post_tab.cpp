// The post-patching tab: its header, the buttons of the after-patch operations and the post log
// pane in which all of them report. The operations are in post_check.cpp, post_reboot.cpp,
// post_kernels.cpp and post_undo.cpp; marking and snapshot deletion belong to their subsystems.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/quillon_v2.h"
#include "app/style.h"
#include "journal/journal_desk.h"
#include "postpatch/post_rules.h"
#include "scheduling/run_panes.h"

namespace {

constexpr char UNDO_BTN[] = "#fe640b";
constexpr char REBOOT_BTN[] = "#8839ef";

// Padded 8 px across, so that the row of five stays within a window 1280 px wide (a 1920 px
// screen at 150 %).
QPushButton* tab_button(const QString& text, const char* bg) {
    return make_button(text, bg, BUTTON_TEXT, 11, true, 8);
}

// The patch tab's dry-run state, which decides whether this tab's notices are written; kept in
// step with the box.
QLabel* mode_line(QCheckBox* dryrun_check, bool dryrun) {
    auto* mode = make_label(QString(), FG, 11, true);
    mode->setObjectName(QStringLiteral("post_mode"));
    const auto show = [mode](bool on) {
        mode->setText(dry_run_mode_text(on));
        mode->setStyleSheet(label_style_sheet(on ? YELLOW : GREEN, 11, true));
    };
    show(dryrun);
    if (dryrun_check)
        QObject::connect(dryrun_check, &QCheckBox::toggled, mode, show);
    return mode;
}

} // namespace

void QuillonV2::_build_tab_post() {
    auto* col = new QVBoxLayout(tab_post);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);

    auto* header = make_label(QStringLiteral("POST-PATCHING"), ACCENT, 12, true, BTN);
    header->setAlignment(Qt::AlignCenter);
    header->setContentsMargins(0, 6, 0, 6);
    col->addWidget(header);

    struct Button {
        const char* text;
        const char* bg;
        void (QuillonV2::*command)();
    };
    const Button first_row[] = {
        {"🔍  Check post-patching", ACTION_BTN, &QuillonV2::_post_patch_check},
        {"🗑  Supprimer anciens kernels", HEAVY_BTN, &QuillonV2::_remove_old_kernels},
        {"↩  Undo yum", UNDO_BTN, &QuillonV2::_undo_yum},
        {"🔄  Reboot serveurs sélectionnés", REBOOT_BTN, &QuillonV2::_reboot_servers},
        {"🟩  Marquer patchés dans Excel", CONFIRM_BTN, &QuillonV2::_ask_mark_patched},
    };
    const Button second_row[] = {
        {"🗑  Supprimer snapshots > 3 jours", HEAVY_BTN, &QuillonV2::_delete_old_snapshots},
    };
    auto add_row = [this, col](const auto& buttons) -> QHBoxLayout* {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        for (const Button& b : buttons) {
            QPushButton* btn = tab_button(QString::fromUtf8(b.text), b.bg);
            const auto command = b.command;
            connect(btn, &QPushButton::clicked, this, [this, command] { (this->*command)(); });
            row->addWidget(btn);
        }
        col->addLayout(row);
        return row;
    };
    add_row(first_row)->addStretch(1);
    QHBoxLayout* second = add_row(second_row);
    second->addSpacing(16);
    second->addWidget(mode_line(dryrun_check, _dryrun_active.load()));
    second->addStretch(1);
    journal->add_post_controls(col);

    if (!post_log)
        post_log = make_log_pane();
    col->addWidget(post_log, 1);
    col->addWidget(runs->status_line(post_log));
}
