/*
 * Links the window's settings, the credential store and the header's warning. At start a hold
 * gathers audit events while the store is read; the answer first settles which token is in force,
 * then releases the hold. Later saves of the settings write or delete the kept token. Failed
 * writes and deletes end in a message box, while the warning label depends on the settings alone.
 */
#include "notify/splunk_token_ui.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include "app/deployment.h"
#include "app/quillon_v2.h"
#include "app/style.h"
#include "notify/splunk.h"
#include "notify/splunk_hold.h"
#include "notify/splunk_token.h"
#include "notify/splunk_token_store.h"

SplunkTokenWarning::SplunkTokenWarning(const Settings& settings, QWidget* parent)
    : QLabel(QStringLiteral("Splunk : jeton manquant"), parent) {
    setObjectName(QStringLiteral("splunk_token_warning"));
    setFont(ui_font(10, true));
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; font-family: \"%3\";"
                                 " font-size: 10pt; font-weight: bold; }")
                      .arg(QLatin1String(HEADER_BG), QLatin1String(ORANGE), font_family()));
    follow(settings);
}

void SplunkTokenWarning::follow(const Settings& settings) {
    setVisible(splunk_token_missing(settings));
}

namespace {

void warn(QuillonV2& w, const QString& what, const QString& error) {
    QMessageBox::warning(w.root, QStringLiteral("Attention"),
                         QStringLiteral("%1 (%2).").arg(what, error));
}

// The events recorded while the store was being read go out with the token now in force, or
// are dropped, with a line that says so, when there is none.
void release_held_events(QuillonV2& w, SplunkEventHold* hold, const QString& error) {
    // The token is read from the settings now, after the kept one was offered to them, and decides
    // whether events are sent or dropped. Each event goes out with the settings held beside it.
    const SplunkEventHold::Release r = hold->release(splunk_token_in_use(w.settings));
    hold->deleteLater();
    for (const SplunkEventHold::Held& h : r.to_send)
        send_to_splunk_async(h.settings, h.event, deployment().vsphere_ca_file, w.splunk_done);
    if (r.dropped > 0)
        w._log_patch(held_events_dropped_text(r.dropped, error), QStringLiteral("warn"));
}

} // namespace

// Order matters: the hold and the connections are in place before `read()`, so the answer finds
// its handler.
void start_token_store(QuillonV2& w) {
    w.token_store = new SplunkTokenStore(&w);
    // The pointer turns null once the hold is deleted, so a later `read_done` does not release it
    // twice.
    QPointer<SplunkEventHold> hold = new SplunkEventHold(&w);
    QObject::connect(w.token_store, &SplunkTokenStore::read_done, &w,
                     [&w, hold](const QString& token, const QString& error) {
                         // A store that cannot be read is the same as an empty one: the header
                         // says the token is missing.
                         if (adopt_kept_token(w.settings, token))
                             refresh_token_warning(w);
                         // Must follow the adoption above, or the held events would be judged
                         // without the kept token.
                         if (hold && hold->holding())
                             release_held_events(w, hold, error);
                     });
    QObject::connect(w.token_store, &SplunkTokenStore::keep_done, &w, [&w](const QString& error) {
        if (!error.isEmpty())
            warn(w, QStringLiteral("Le jeton n'a pas pu être conservé dans le coffre du système"),
                 error);
    });
    QObject::connect(w.token_store, &SplunkTokenStore::forget_done, &w, [&w](const QString& error) {
        if (!error.isEmpty())
            warn(w, QStringLiteral("Le jeton n'a pas pu être retiré du coffre du système"), error);
    });
    w.token_store->read();
}

void apply_token_choice(QuillonV2& w, bool keep) {
    const QString token = splunk_token_in_use(w.settings);
    // Asking to keep an empty token removes the stored one. Without keeping, the store is asked to
    // delete only if it is known to hold a token, which spares a needless access.
    if (w.token_store) {
        if (keep && !token.isEmpty())
            w.token_store->keep(token);
        else if (keep || w.token_store->holds_token())
            w.token_store->forget();
    }
    // Need not wait for the store's answer: the label looks only at the settings.
    refresh_token_warning(w);
}

void refresh_token_warning(QuillonV2& w) {
    if (auto* warning = w.root->findChild<SplunkTokenWarning*>())
        warning->follow(w.settings);
}
