// The patch tab: the options of a run on the left, the live log on the right, the progress
// underneath. The run itself is in patch_run.cpp.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/quillon_v2.h"
#include "patching/yum_command.h"

namespace {

const char* const TAB_BG = "#1e1e2e";
const char* const FIELD_BG = "#181825";
const char* const FG = "#cdd6f4";
const char* const ACCENT = "#89b4fa";
const char* const YELLOW = "#f9e2af";
const char* const MUTED = "#6c7086";
const char* const LOG_BG = "#11111b";

// Where Consolas is not installed, the Monospace hint steers Qt to another fixed-width family. The
// widths and heights computed from this font in the tab count on that.
QFont consolas(int size, bool bold = false) {
    QFont f(QStringLiteral("Consolas"), size);
    f.setStyleHint(QFont::Monospace);
    f.setBold(bold);
    return f;
}

// The label has no parent: the layout it is added to hands it to the widget it lays out, so each
// caller must add it to a layout. The transparent background lets the colour of the column show
// through.
QLabel* label(const QString& text, const char* fg, int size = 9, bool bold = false) {
    auto* l = new QLabel(text);
    l->setFont(consolas(size, bold));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(fg)));
    return l;
}

// A one-line entry about `chars` characters wide.
QLineEdit* entry(int chars, const char* bg = "#2a2a3e", const char* fg = FG) {
    auto* e = new QLineEdit;
    e->setFont(consolas(9));
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid "
                                    "#45475a; padding: 2px; }")
                         .arg(QLatin1String(bg), QLatin1String(fg)));
    // In a fixed-width font one "0" measures any plain character, so 32 characters at 7 px each
    // give at least 224 px. The font must be set before its metrics are read, and the layout may
    // still widen the field.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars);
    return e;
}

QPushButton* button(const QString& text, const char* bg, const char* fg, const QFont& font) {
    auto* b = new QPushButton(text);
    b->setFont(font);
    b->setCursor(Qt::PointingHandCursor);
    // A disabled button keeps its background and only has its text greyed, through the second rule
    // of the sheet.
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                    "padding: 6px 12px; } QPushButton:disabled { color: #585b70; }")
                         .arg(QLatin1String(bg), QLatin1String(fg)));
    return b;
}

QCheckBox* check(const QString& text) {
    auto* c = new QCheckBox(text);
    c->setFont(consolas(9));
    c->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(FG)));
    // Boxes start ticked, so the kernel exclusion and the dry run are both on until the user
    // clears them.
    c->setChecked(true);
    return c;
}

} // namespace

// Builds the whole tab once, onto a tab_patch that must exist and have no layout yet. The
// post-patching tab reads dryrun_check and _dryrun_active while it is being built, so it has to
// come after this one for its mode line to follow the box.
void QuillonV2::_build_tab_patch() {
    auto* outer = new QVBoxLayout(tab_patch);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* columns = new QHBoxLayout;
    // The stretch of 1 gives the columns all the spare height; the progress label and bar added
    // below them keep their natural height.
    outer->addLayout(columns, 1);

    // Left column: the options, scrolling vertically.
    auto* options = new QWidget;
    // The name lets the style sheet select this one widget. A bare background rule would be
    // inherited by the labels and fields inside it.
    options->setObjectName(QStringLiteral("patch_options"));
    options->setStyleSheet(
        QStringLiteral("QWidget#patch_options { background: %1; }").arg(QLatin1String(TAB_BG)));
    auto* col = new QVBoxLayout(options);
    col->setSpacing(4);
    col->addWidget(label(QStringLiteral("OPTIONS PATCH"), ACCENT, 11, true));

    col->addWidget(label(QStringLiteral("Preset packages A PATCHER :"), FG));
    preset_combo = new QComboBox;
    preset_combo->setFont(consolas(9));
    preset_combo->setEditable(false);
    // The text shown is also the lookup key: _on_preset and _preview_cmd pass currentText() on to
    // find the packages, so an item must keep exactly the label of its PRESET_PACKAGES entry.
    for (const auto& [preset_label, pkgs] : PRESET_PACKAGES)
        preset_combo->addItem(QString::fromUtf8(preset_label));
    preset_combo->setMinimumContentsLength(30);
    preset_combo->setCurrentIndex(0);
    col->addWidget(preset_combo);

    col->addWidget(label(QStringLiteral("Packages specifiques a PATCHER :"), FG));
    pkg_entry = entry(32);
    col->addWidget(pkg_entry);
    col->addWidget(label(QStringLiteral("Ex: gnutls libsoup rhc"), MUTED, 8));

    col->addWidget(label(QStringLiteral("Packages specifiques a EXCLURE :"), FG));
    excl_entry = entry(32);
    col->addWidget(excl_entry);
    col->addWidget(label(QStringLiteral("Ex: kernel* podman* docker*"), MUTED, 8));

    col->addWidget(label(QStringLiteral("Commande finale (editable) :"), FG));
    // The text can be edited by hand, but _preview_cmd replaces it whole, so a manual change lasts
    // only until the next preset choice or press of the generate button.
    cmd_preview = entry(48, FIELD_BG, YELLOW);
    col->addWidget(cmd_preview);
    auto* gen_btn = button(QStringLiteral("Generer la commande"), "#313244", FG, consolas(9));
    col->addWidget(gen_btn);

    auto* help = new QFrame;
    help->setObjectName(QStringLiteral("patch_help"));
    help->setStyleSheet(
        QStringLiteral("QFrame#patch_help { background: %1; }").arg(QLatin1String(FIELD_BG)));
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
    cyb_pwd_entry = entry(28);
    cyb_pwd_entry->setEchoMode(QLineEdit::Password);
    // setStyleSheet replaces the previous sheet, so the colours set by entry() are read back and
    // the new rule is appended to them. 9679 is the Unicode code of the black circle shown for
    // each character typed.
    cyb_pwd_entry->setStyleSheet(
        cyb_pwd_entry->styleSheet() +
        QStringLiteral(" QLineEdit { lineedit-password-character: 9679; }"));
    col->addWidget(cyb_pwd_entry);

    go_btn = button(QStringLiteral("🚀  GO  PATCH"), "#d20f39", "white", consolas(16, true));
    go_btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    col->addWidget(go_btn);
    stop_btn = button(QStringLiteral("⏹  STOP"), MUTED, "white", consolas(10, true));
    // Nothing is running while the tab is being built, so there is nothing to stop yet.
    stop_btn->setEnabled(false);
    col->addWidget(stop_btn);
    // Takes up the height left over, so the options stay packed at the top when the window is
    // tall.
    col->addStretch(1);

    auto* scroll = new QScrollArea;
    // The scroll area takes ownership of the options widget. Qt wants the widget to have its
    // layout before this call, otherwise it may not be shown.
    scroll->setWidget(options);
    // The options follow the width of the viewport instead of keeping their own, which matters
    // because the horizontal scroll bar is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the left side fixed, any extra window width goes to the log, whose layout has the
    // stretch.
    scroll->setFixedWidth(380);
    scroll->setFrameShape(QFrame::NoFrame);
    columns->addWidget(scroll);

    // Right: the live log.
    auto* right = new QVBoxLayout;
    right->addWidget(label(QStringLiteral("DÉROULÉ EN TEMPS RÉEL"), ACCENT, 11, true));
    // A log pane that already exists is reused with the text it holds; the settings below apply to
    // it in both cases.
    if (!patch_log)
        patch_log = new QTextEdit;
    patch_log->setReadOnly(true);
    patch_log->setFont(consolas(9));
    patch_log->setStyleSheet(
        QStringLiteral("QTextEdit { background: %1; color: %2; }").arg(QLatin1String(LOG_BG), FG));
    // Room for at least 28 lines, e.g. 420 px at 15 px a line. It is measured after setFont so
    // that the spacing is that of the log's own font.
    patch_log->setMinimumHeight(patch_log->fontMetrics().lineSpacing() * 28);
    right->addWidget(patch_log, 1);
    columns->addLayout(right, 1);

    // Underneath, across the tab.
    progress_label = label(QStringLiteral("En attente..."), FG);
    outer->addWidget(progress_label);
    progress_bar = new QProgressBar;
    // The value is a percentage; the bar shows no text of its own because progress_label carries
    // the wording.
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    outer->addWidget(progress_bar);

    // activated fires on a choice made by the user, not on setCurrentIndex, so building the tab
    // leaves the command empty. It also fires when the same item is picked again, which resets the
    // package fields once more.
    connect(preset_combo, &QComboBox::activated, this, [this] { _on_preset(); });
    connect(gen_btn, &QPushButton::clicked, this, [this] { _preview_cmd(); });
    connect(go_btn, &QPushButton::clicked, this, [this] { _go_patch(); });
    connect(stop_btn, &QPushButton::clicked, this, [this] { _stop(); });
    // The servers tab is built first; its "Verifier prerequis" button starts the check here.
    if (btn_prereq)
        connect(btn_prereq, &QPushButton::clicked, this, [this] { _check_prerequisites(); });
    // Notices read the dry-run state from worker threads: keep an atomic copy of the box.
    _dryrun_active = dryrun_check->isChecked();
    // toggled reports changes only, which is why the initial state is stored separately just
    // above.
    connect(dryrun_check, &QCheckBox::toggled, this, [this](bool on) { _dryrun_active = on; });
}

// Brings the package fields in line with the chosen preset, then rebuilds the command from them.
void QuillonV2::_on_preset() {
    const QString value = preset_packages(preset_combo->currentText());
    // The custom preset is recognised by its value in the table, not by its label. It empties both
    // fields for the user to fill in, dropping what an earlier preset or the user had put there.
    if (value == QLatin1String(PRESET_CUSTOM)) {
        pkg_entry->setReadOnly(false);
        excl_entry->setReadOnly(false);
        pkg_entry->clear();
        excl_entry->clear();
    } else {
        // A listed preset supplies the packages to patch and no exclusions, so exclusions typed
        // earlier are dropped. The kernel exclusion has its own box and is not affected.
        pkg_entry->setText(value);
        excl_entry->clear();
    }
    // Has to come last: it reads the two fields that were just changed.
    _preview_cmd();
}

// Reads the preset, both package fields and the two boxes as they stand now. Typing in a field
// does not call this, so the command changes only on a preset choice or the generate button.
void QuillonV2::_preview_cmd() {
    cmd_preview->setText(preview_yum_command(preset_combo->currentText(), pkg_entry->text(),
                                             excl_entry->text(), kernel_check->isChecked(),
                                             dryrun_check->isChecked()));
}
