#include "gui/patching/yum_confirm_dialog.h"

#include "gui/widgets/placement.h"
#include "gui/widgets/style.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "gui/widgets/space_wrap_edit.h"

namespace {

constexpr int WIDTH = 680;
constexpr int BODY_SIDE = 16;
constexpr int MIN_LINES = 5;

QScreen* screen_for(QWidget* parent) {
    if (parent && parent->screen())
        return parent->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

YumConfirmDialog::YumConfirmDialog(QWidget* parent, const QString& server, const QString& cmd,
                                   const QList<PlannedCommand>& later,
                                   const QString& patched_elsewhere)
    : QDialog(parent), later_(later) {
    setWindowTitle(QStringLiteral("Confirmation commande patch"));
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(BG)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);

    auto* header = make_label(QStringLiteral("⚠️  CONFIRMATION COMMANDE PATCH"), ACCENT, 12,
                              true, "#313244", this);
    header->setContentsMargins(0, 8, 0, 8);
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(BODY_SIDE, 6, BODY_SIDE, 0);
    body->addWidget(make_label(QStringLiteral("Serveur : %1").arg(server), YELLOW, 11));
    if (!patched_elsewhere.isEmpty())
        body->addWidget(
            make_label(QStringLiteral("⚠ Déjà patché cette semaine par un autre poste : "
                                      "%1")
                           .arg(patched_elsewhere),
                       RED, 10));
    body->addWidget(make_label(QStringLiteral("Commande à exécuter :"), FG, 10));

    // Lines break at spaces only, so that every option reads whole.
    edit_ = new SpaceWrapEdit(cmd);
    edit_->setFont(ui_font(10));
    edit_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; }")
                             .arg(QLatin1String(LOG_BG), QLatin1String(GREEN)));
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    body->addWidget(edit_);
    layout->addLayout(body);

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

    if (!later_.isEmpty()) {
        note_ = make_label(QString(), YELLOW, 10);
        note_->setObjectName(QStringLiteral("other_command_note"));
        note_->setWordWrap(true);
        note_->setContentsMargins(BODY_SIDE, 4, BODY_SIDE, 0);
        layout->addWidget(note_);
        show_note();
        // The line follows the edits: an edited command is what every later server would run.
        connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
            const QString before = note_->text();
            show_note();
            if (note_->text() != before)
                setFixedHeight(height_for(width()));
        });
    }

    connect(apply, &QPushButton::clicked, this, [this] { choose(QStringLiteral("apply")); });
    connect(apply_all, &QPushButton::clicked, this,
            [this] { choose(QStringLiteral("apply_all")); });
    connect(cancel, &QPushButton::clicked, this, [this] { choose(QStringLiteral("cancel")); });

    fit_to_command(screen_for(parent));
    center_window(this, width(), height(), parent ? parent->window() : nullptr);
}

// The text area shows the whole command (at least five lines, at most what the screen holds)
// and the dialog is as tall as its content.
void YumConfirmDialog::fit_to_command(QScreen* screen) {
    // The text area gives each line the font's spacing rounded up to a whole pixel.
    const int line = int(std::ceil(QFontMetricsF(edit_->font()).lineSpacing()));
    // The frame, the document's margin above and below the lines, and the pixel the area keeps
    // free before it counts the last line as visible.
    const int margins = 2 * (edit_->frameWidth() + int(edit_->document()->documentMargin())) + 1;
    const int others = layout()->sizeHint().height() - edit_->sizeHint().height();
    const int room = screen->availableGeometry().height() * 9 / 10 - others - margins;
    const int max_lines = std::max(MIN_LINES, room / std::max(1, line));
    const int lines =
        std::clamp(edit_->lines_at_width(WIDTH - 2 * BODY_SIDE), MIN_LINES, max_lines);
    edit_->setFixedHeight(lines * line + margins);
    const int width = std::max(WIDTH, layout()->sizeHint().width());
    setFixedSize(width, height_for(width));
}

// The height the content needs at `width` (the line under the buttons wraps).
int YumConfirmDialog::height_for(int width) const {
    QLayout* l = layout();
    return l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->sizeHint().height();
}

void YumConfirmDialog::show_note() {
    const QString text = other_command_note(servers_with_other_command(later_, edit_->text()));
    note_->setText(text);
    note_->setHidden(text.isEmpty());
}

void YumConfirmDialog::choose(const QString& outcome) {
    result = outcome;
    final_cmd = edit_->text().trimmed();
    accept();
}
