/*
 * Builds the settings form row by row from a copy of the settings and turns it back into settings
 * on save. Each plain text row is registered in `fields` under its settings key, the same map the
 * save later walks, while the check boxes and passwords have members of their own. Saving gathers
 * everything into a SettingsForm, stops if that form is refused, and otherwise fills `result`,
 * writes it out and closes the dialog. While the dialog lives, an application-wide event filter
 * sends wheel turns over it to the form's scroll bar.
 */
#include "gui/settings/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/base/settings_changes.h"
#include "core/notify/splunk_token.h"
#include "core/team/team_link.h"
#include "gui/notify/splunk_token_ui.h"
#include "gui/settings/settings_form.h"
#include "gui/widgets/placement.h"
#include "gui/widgets/style.h"

namespace {

constexpr char TITLE_BAND_BG[] = "#313244";

// A missing parent, or one without a screen, falls back to the primary screen.
QScreen* screen_of(QWidget* parent) {
    if (parent && parent->screen())
        return parent->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

// Rows read their first values from the member `settings`, the copy just made, not from the
// caller's object. The order of the add_ calls is the order on screen.
SettingsDialog::SettingsDialog(QWidget* parent, const Settings& settings_, const Settings& startup,
                               bool token_kept, bool team_password_kept)
    : QDialog(parent), settings(settings_), startup_(startup) {
    setWindowTitle(QStringLiteral("Parametres"));
    setModal(true);
    setSizeGripEnabled(true);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(BG)));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* band = make_label(QStringLiteral("PARAMETRES"), ACCENT, 13, true, TITLE_BAND_BG, this);
    band->setAlignment(Qt::AlignCenter);
    band->setContentsMargins(0, 8, 0, 8);
    column->addWidget(band);

    // The form keeps its own size at the area's top left; the area follows it.
    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The vertical bar always takes its room, so the width left for the form does not depend on
    // the form's height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(QLatin1String(BG)));
    column->addWidget(scroll, 1);

    auto* frame = new QFrame;
    // The name lets the style rule below match this frame alone. A plain QFrame rule would also
    // reach the labels inside, since QLabel derives from QFrame.
    frame->setObjectName(QStringLiteral("settings_form"));
    frame->setStyleSheet(
        QStringLiteral("QFrame#settings_form { background: %1; }").arg(QLatin1String(BG)));
    auto* form = new QVBoxLayout(frame);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    // Holds the frame at its layout's size hint. The area does not resize its widget, so this is
    // what makes the form grow when rows are added.
    form->setSizeConstraint(QLayout::SetFixedSize);

    // One key both reads the starting value and registers the entry for saving, so a new text
    // setting needs only one call here. Two rows with the same key would leave only the later one
    // in `fields`.
    const auto text_field = [&](const QString& label, const QString& key) {
        fields.insert(key, add_field(form, label, settings.text(key)));
    };
    add_section(form, QStringLiteral("SSH — Recette"));
    text_field(QStringLiteral("Cle SSH principale :"), QStringLiteral("keyfile"));
    text_field(QStringLiteral("Cle SSH secondaire :"), QStringLiteral("keyfile2"));
    add_section(form, QStringLiteral("CyberArk — Production"));
    text_field(QStringLiteral("Compte CyberArk :"), QStringLiteral("cybr_user"));
    text_field(QStringLiteral("Utilisateur cible :"), QStringLiteral("target_user"));
    text_field(QStringLiteral("PSMP hostname :"), QStringLiteral("psmp"));
    add_section(form, QStringLiteral("Identite patcheur"));
    text_field(QStringLiteral("Nom du patcheur :"), QStringLiteral("patcher"));
    add_section(form, QStringLiteral("vSphere — Snapshots"));
    text_field(QStringLiteral("Utilisateur vCenter :"), QStringLiteral("vs_user"));
    // Kept out of `fields`, so the save passes this password only as `vs_password`, not among the
    // plain texts.
    vs_pwd_entry = add_field(form, QStringLiteral("Mot de passe vCenter :"),
                             settings.text(QStringLiteral("_vs_pwd_session")), true);
    add_section(form, QStringLiteral("Connexion SSH"));
    text_field(QStringLiteral("Timeout SSH (s) :"), QStringLiteral("timeout"));
    text_field(QStringLiteral("Parallelisme :"), QStringLiteral("parallelism"));

    add_section(form, QStringLiteral("Splunk HEC (logs)"));
    splunk_check = new QCheckBox(QStringLiteral("Activer l'envoi vers Splunk"), frame);
    splunk_check->setFont(ui_font(10));
    // The box itself is drawn by the program's style, filled with BG2.
    splunk_check->setStyleSheet(QStringLiteral("QCheckBox { background: %1; color: %2; }")
                                    .arg(QLatin1String(BG), QLatin1String(FG)));
    // Only the exact text "true" ticks the box; an empty value or "True" leaves it clear.
    splunk_check->setChecked(settings.text(QStringLiteral("splunk_enabled")) ==
                             QLatin1String("true"));
    auto* check_row = new QHBoxLayout;
    check_row->setContentsMargins(20, 4, 20, 4);
    check_row->addWidget(splunk_check);
    check_row->addStretch(1);
    form->addLayout(check_row);
    text_field(QStringLiteral("URL HEC :"), QStringLiteral("splunk_url"));
    // add_field sets `token_note` because the field is masked. This has to come before
    // add_keep_check, which uses the note at once.
    token_entry =
        add_field(form, QStringLiteral("Token HEC :"),
                  settings.text(QStringLiteral("_splunk_token_session")), true, &token_note);
    // The value is read from the session key but registered under "splunk_token", so a save hands
    // the token over twice: in `texts` under this key and in the form's `token`.
    fields.insert(QStringLiteral("splunk_token"), token_entry);
    keep_token_check =
        add_keep_check(form, QStringLiteral("Conserver le jeton dans le coffre du système"),
                       token_kept, token_note);
    text_field(QStringLiteral("Index :"), QStringLiteral("splunk_index"));
    text_field(QStringLiteral("Proxy (optionnel) :"), QStringLiteral("proxy_url"));

    add_section(form, QStringLiteral("Notifications Teams"));
    text_field(QStringLiteral("Dossier SharePoint :"), QStringLiteral("sharepoint_notif_path"));
    auto* hint = make_label(QStringLiteral("Chemin local du dossier SharePoint synchro (ex: "
                                           "C:\\Users\\xxx\\ravezoruruda...\\notifications)"),
                            MUTED, 7, false, BG, frame);
    hint->setContentsMargins(20, 0, 20, 0);
    form->addWidget(hint);

    add_section(form, QStringLiteral("Journal d'équipe (PostgreSQL)"));
    text_field(QStringLiteral("URL du journal :"), QStringLiteral("journal_url"));
    // Same order as for the token: the note must exist before its keep box is made. Unlike the
    // token, this entry is not put in `fields`.
    team_password_entry =
        add_field(form, QStringLiteral("Mot de passe :"),
                  settings.text(QString::fromLatin1(TEAM_PASSWORD_KEY)), true, &team_password_note);
    keep_team_password_check =
        add_keep_check(form, QStringLiteral("Conserver le mot de passe dans le coffre du système"),
                       team_password_kept, team_password_note);
    auto* team_hint = make_label(QStringLiteral("Vide : journal local seul. Ex: postgresql://"
                                                "operateur1@serveur/patching?sslmode=verify-full"),
                                 MUTED, 7, false, BG, frame);
    team_hint->setContentsMargins(20, 0, 20, 0);
    form->addWidget(team_hint);

    // The frame had no parent until now; the area takes ownership of it. Qt wants the widget's
    // layout in place before this call.
    scroll->setWidget(frame);

    // The buttons stay in view below the form, however far it scrolls and whatever the screen.
    save_button =
        make_button(QStringLiteral("Sauvegarder"), CONFIRM_BTN, BUTTON_TEXT, 11, true, 12, 6, this);
    cancel_button = make_button(QStringLiteral("Annuler"), BTN, FG, 10, false, 12, 6, this);
    connect(save_button, &QPushButton::clicked, this, &SettingsDialog::_save);
    // Rejecting leaves `result` empty, which is how a caller tells a cancel from a save.
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 16, 20, 16);
    buttons->setSpacing(8);
    // Equal stretches on both sides keep the two buttons centred.
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The height follows the screen the parent is on, so the dialog can differ in height from one
    // monitor to another while its width stays fixed.
    const int height = settings_dialog_height(screen_of(parent)->geometry().height());
    resize(SETTINGS_DIALOG_WIDTH, height);
    center_window(this, SETTINGS_DIALOG_WIDTH, height, parent);
    // The wheel scrolls the form wherever the pointer is in the dialog.
    qApp->installEventFilter(this);
}

// Undoes the constructor's install, so application events stop passing through this object before
// its base classes are torn down.
SettingsDialog::~SettingsDialog() {
    qApp->removeEventFilter(this);
}

void SettingsDialog::add_section(QVBoxLayout* form, const QString& title) {
    auto* label = make_label(title, ACCENT, 10, true, BG);
    label->setContentsMargins(20, 12, 0, 2);
    form->addWidget(label);
}

// Adds one row, label then entry, and returns the entry for the caller to keep. Only a masked
// field gets the "(non stocke)" label and writes to `note`; for a plain field `note` is left
// untouched.
QLineEdit* SettingsDialog::add_field(QVBoxLayout* form, const QString& label_text,
                                     const QString& value, bool masked, QLabel** note) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 4, 20, 4);
    row->setSpacing(4);
    auto* label = make_label(label_text, FG, 10, false, BG);
    // Every label is as wide as 22 zeros in its own font, so the entries line up whatever the
    // text: with a digit 7 pixels wide, 154 pixels.
    label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('0')) * 22);
    auto* entry = make_entry(10, 32, masked);
    entry->setText(value);
    // setText leaves the cursor at the end, which would show only the tail of a long path or
    // address; moving it to 0 shows the start.
    entry->setCursorPosition(0);
    row->addWidget(label);
    row->addWidget(entry);
    if (masked) {
        QLabel* not_stored = make_label(QStringLiteral("(non stocke)"), MUTED, 8, false, BG);
        row->addWidget(not_stored);
        if (note)
            *note = not_stored;
    }
    row->addStretch(1);
    form->addLayout(row);
    return entry;
}

// `note` must not be null: it is used without a check, so it has to come from a masked add_field
// call made earlier.
QCheckBox* SettingsDialog::add_keep_check(QVBoxLayout* form, const QString& text, bool kept,
                                          QLabel* note) {
    auto* check = new QCheckBox(text, form->parentWidget());
    check->setFont(ui_font(10));
    check->setStyleSheet(QStringLiteral("QCheckBox { background: %1; color: %2; }")
                             .arg(QLatin1String(BG), QLatin1String(FG)));
    check->setChecked(kept);
    // A secret kept in the credential store is stored: the note beside it would say otherwise.
    QSizePolicy keeps_room = note->sizePolicy();
    // A hidden widget normally gives up its place in the layout. Keeping its room stops the row,
    // and the form sized from it, from shifting when the box is toggled.
    keeps_room.setRetainSizeWhenHidden(true);
    note->setSizePolicy(keeps_room);
    // Set by hand because `toggled` fires only on a change, and the connection below is made after
    // the box got its first state.
    note->setVisible(!kept);
    // Passing `note` as the context ends the connection when the label is destroyed, so the lambda
    // cannot touch a dead pointer.
    connect(check, &QCheckBox::toggled, note,
            [note](bool now_kept) { note->setVisible(!now_kept); });
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 4);
    row->addWidget(check);
    row->addStretch(1);
    form->addLayout(row);
    return check;
}

// Runs on the save button. Nothing is written to `result` or to disk until the form has passed the
// refusal check. The two keep boxes are not read here; their state stays available on the public
// members.
void SettingsDialog::_save() {
    SettingsForm form;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        form.texts.insert(it.key(), it.value()->text());
    form.splunk_enabled = splunk_check->isChecked();
    form.vs_password = vs_pwd_entry->text();
    form.token = token_entry->text();
    form.team_password = team_password_entry->text();
    // A refused address keeps the dialog open, the operator's typing intact.
    if (const QString refusal = settings_form_refusal(form); !refusal.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Erreur"), refusal);
        // value() returns null for an unknown key, so the constructor must keep registering a row
        // under "journal_url".
        fields.value(QStringLiteral("journal_url"))->setFocus();
        return;
    }
    // `startup_` supplies the time-out and parallelism when those fields hold no whole number.
    // `result` is filled before accept(), so code that resumes when the dialog closes finds it
    // ready.
    result = apply_settings_form(settings, form, startup_);
    save_settings(*result); // leaves out the token and every session-only key
    accept();
}

// Sees the events of the whole application, hence the early exits: anything but a wheel turn, or a
// turn while the dialog is hidden, goes on to its target untouched.
bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !isVisible())
        return false;
    // Events also reach objects that are not widgets, for which the cast gives null. isAncestorOf
    // accepts only children within the same window, so a message box opened over the dialog keeps
    // its own wheel events.
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || (w != this && !isAncestorOf(w)))
        return false;
    // One unit per 120 of delta; the wheel turned away from the user scrolls up.
    const int units = -(static_cast<QWheelEvent*>(event)->angleDelta().y() / 120);
    QScrollBar* bar = scroll->verticalScrollBar();
    // One notch away from the user gives a delta of 120 and units of -1: with a single step of 20,
    // the bar goes from 100 to 80. setValue clamps to the bar's range, so turning on at either end
    // needs no check.
    bar->setValue(bar->value() + units * bar->singleStep());
    // Swallows the event, so the scroll area or an entry under the pointer does not act on the
    // same turn a second time.
    return true;
}
