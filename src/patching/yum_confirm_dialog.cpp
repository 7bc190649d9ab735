/*
 * Shows the patch command for one server in a modal window where it can be edited, and records
 * what the user decided. All three buttons go through choose(), which stores the outcome and the
 * edited text before closing the dialog. Cancelling also ends in accept(), so the dialog code
 * alone does not tell a refusal from an approval: the caller has to read result. Closing the
 * window with Escape or its close button bypasses choose() and leaves both members as they were.
 */
#include "patching/yum_confirm_dialog.h"

#include "app/placement.h"
#include "app/style.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

YumConfirmDialog::YumConfirmDialog(QWidget* parent, const QString& server, const QString& cmd)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Confirmation commande patch"));
    setModal(true);
    setFixedSize(680, 340);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(BG)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);

    auto* header = make_label(QStringLiteral("⚠️  CONFIRMATION COMMANDE PATCH"), ACCENT, 12,
                              true, "#313244", this);
    header->setContentsMargins(0, 8, 0, 8);
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 6, 16, 0);
    body->addWidget(make_label(QStringLiteral("Serveur : %1").arg(server), YELLOW, 11));
    body->addWidget(make_label(QStringLiteral("Commande à exécuter :"), FG, 10));

    edit_ = new QPlainTextEdit(cmd);
    edit_->setFont(ui_font(10));
    edit_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; }")
                             .arg(QLatin1String(LOG_BG), QLatin1String(GREEN)));
    // Wrapping is for display only: toPlainText() returns a long command without the breaks seen
    // on screen.
    edit_->setWordWrapMode(QTextOption::WordWrap);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The frame and the document margin each count at the top and at the bottom. With a frame of
    // 1, a margin of 4 and lines of 16 px, five lines need 5 * 16 + 10 = 90 px.
    const int margins = 2 * (edit_->frameWidth() + int(edit_->document()->documentMargin()));
    edit_->setFixedHeight(5 * QFontMetrics(edit_->font()).lineSpacing() + margins);
    body->addWidget(edit_);
    layout->addLayout(body);
    layout->addStretch();

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* apply = make_button(QStringLiteral("▶  Appliquer"), CONFIRM_BTN, BUTTON_TEXT, 11, true,
                              14, 6, this);
    auto* apply_all = make_button(QStringLiteral("▶▶  Appliquer à TOUS"), ACTION_BTN, BUTTON_TEXT,
                                  11, true, 14, 6, this);
    auto* cancel = make_button(QStringLiteral("✗  Annuler ce serveur"), LAUNCH_BTN, BUTTON_TEXT, 10,
                               false, 14, 6, this);
    for (auto* b : {apply, apply_all, cancel})
        row->addWidget(b);
    row->addStretch();
    layout->addLayout(row);

    connect(apply, &QPushButton::clicked, this, [this] { choose(QStringLiteral("apply")); });
    connect(apply_all, &QPushButton::clicked, this,
            [this] { choose(QStringLiteral("apply_all")); });
    connect(cancel, &QPushButton::clicked, this, [this] { choose(QStringLiteral("cancel")); });

    // The parent may be null; otherwise the dialog is centred on the parent's top-level window.
    center_window(this, 680, 340, parent ? parent->window() : nullptr);
}

void YumConfirmDialog::choose(const QString& outcome) {
    result = outcome;
    // Must be read before the dialog closes and its caller goes on. Only the ends are trimmed, so
    // line breaks inside the command stay, and a field emptied by the user gives an empty string.
    final_cmd = edit_->toPlainText().trimmed();
    accept();
}
