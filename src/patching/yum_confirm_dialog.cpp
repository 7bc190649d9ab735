#include "patching/yum_confirm_dialog.h"

#include "app/placement.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QFont consolas(int size, bool bold) {
    QFont f(QStringLiteral("Consolas"), size);
    f.setBold(bold);
    return f;
}

QLabel* label(const QString& text, const QString& style, const QFont& font) {
    auto* l = new QLabel(text);
    l->setStyleSheet(style);
    l->setFont(font);
    return l;
}

QPushButton* button(const QString& text, const QString& bg, const QFont& font) {
    auto* b = new QPushButton(text);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                    "padding: 6px 14px; }")
                         .arg(bg));
    b->setFont(font);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

YumConfirmDialog::YumConfirmDialog(QWidget* parent, const QString& server, const QString& cmd)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Confirmation commande patch"));
    setModal(true);
    setFixedSize(680, 340);
    setStyleSheet(QStringLiteral("QDialog { background: #1e1e2e; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);

    auto* header = label(QStringLiteral("⚠️  CONFIRMATION COMMANDE PATCH"),
                         QStringLiteral("background: #313244; color: #89b4fa; padding: 8px;"),
                         consolas(12, true));
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 6, 16, 0);
    body->addWidget(label(QStringLiteral("Serveur : %1").arg(server),
                          QStringLiteral("color: #f9e2af;"), consolas(11, false)));
    body->addWidget(label(QStringLiteral("Commande à exécuter :"),
                          QStringLiteral("color: #cdd6f4;"), consolas(10, false)));

    edit_ = new QPlainTextEdit(cmd);
    edit_->setFont(consolas(10, false));
    edit_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #11111b; color: #a6e3a1; }"));
    edit_->setWordWrapMode(QTextOption::WordWrap);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const int margins = 2 * (edit_->frameWidth() + int(edit_->document()->documentMargin()));
    edit_->setFixedHeight(5 * QFontMetrics(edit_->font()).lineSpacing() + margins);
    body->addWidget(edit_);
    layout->addLayout(body);
    layout->addStretch();

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* apply =
        button(QStringLiteral("▶  Appliquer"), QStringLiteral("#40a02b"), consolas(11, true));
    auto* apply_all = button(QStringLiteral("▶▶  Appliquer à TOUS"), QStringLiteral("#1e66f5"),
                             consolas(11, true));
    auto* cancel = button(QStringLiteral("✗  Annuler ce serveur"), QStringLiteral("#d20f39"),
                          consolas(10, false));
    for (auto* b : {apply, apply_all, cancel})
        row->addWidget(b);
    row->addStretch();
    layout->addLayout(row);

    connect(apply, &QPushButton::clicked, this, [this] { choose(QStringLiteral("apply")); });
    connect(apply_all, &QPushButton::clicked, this,
            [this] { choose(QStringLiteral("apply_all")); });
    connect(cancel, &QPushButton::clicked, this, [this] { choose(QStringLiteral("cancel")); });

    center_window(this, 680, 340, parent ? parent->window() : nullptr);
}

void YumConfirmDialog::choose(const QString& outcome) {
    result = outcome;
    final_cmd = edit_->toPlainText().trimmed();
    accept();
}
