/*
 * Builds a small fixed-size dialog from top to bottom in one column: coloured strip, title,
 * version, rules, description and close button. Everything is parented to the dialog, which is
 * shown without blocking and frees itself when closed.
 */
#include "app/about_dialog.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/version.h"
#include "gui/widgets/placement.h"
#include "gui/widgets/style.h"

namespace {
QFrame* rule(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #313244;"));
    return line;
}
} // namespace

// Modal for input, but the caller does not wait for it.
void show_about_dialog(QWidget* parent) {
    // The dialog lives on the heap because show() returns at once and a local one would be
    // destroyed with this function. WA_DeleteOnClose then frees it, so no pointer to it should be
    // kept.
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setObjectName(QStringLiteral("about_dialog"));
    dlg->setWindowTitle(QStringLiteral("A propos"));
    dlg->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(BG)));
    dlg->setFixedSize(380, 320);
    dlg->setModal(true);

    auto* col = new QVBoxLayout(dlg);
    // Zero margins let the strip run from edge to edge; the parts below bring their own spacing.
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* strip = new QFrame(dlg);
    strip->setFixedHeight(3);
    strip->setStyleSheet(QStringLiteral("background: #e94560;"));
    col->addWidget(strip);

    col->addSpacing(20);
    auto* title = make_label(QStringLiteral("VARNOR Linux Quillon"), ACCENT, 16, true, BG, dlg);
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    col->addSpacing(4);
    auto* version = make_label(QStringLiteral("Version %1").arg(QLatin1String(VERSION)), FG, 12,
                               false, BG, dlg);
    version->setAlignment(Qt::AlignCenter);
    col->addWidget(version);

    // Each rule gets a layout of its own, since that is what insets it by 30 pixels in a column
    // without margins.
    auto add_rule = [&] {
        auto* box = new QHBoxLayout;
        box->setContentsMargins(30, 12, 30, 12);
        box->addWidget(rule(dlg));
        col->addLayout(box);
    };
    add_rule();
    add_rule();

    auto* about =
        make_label(QStringLiteral("Orchestration du patching Linux\nvia Excel + SSH + vSphere"),
                   MUTED, 9, false, BG, dlg);
    about->setAlignment(Qt::AlignCenter);
    col->addWidget(about);
    // The stretch takes the spare height and keeps the button at the bottom.
    col->addStretch(1);

    auto* close = make_button(QStringLiteral("Fermer"), BTN, FG, 10, false, 20, 4, dlg);
    QObject::connect(close, &QPushButton::clicked, dlg, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addStretch(1);
    col->addLayout(buttons);

    // The size repeats the one given to setFixedSize(), so change both together or the box will be
    // off centre.
    center_window(dlg, 380, 320, parent);
    dlg->show();
}
