#include "gui/notify/notices.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QMetaObject>

#include "core/base/deployment.h"
#include "core/base/settings.h"
#include "core/base/ui_thread.h"
#include "core/notify/splunk.h"
#include "core/notify/splunk_hold.h"
#include "core/notify/splunk_token.h"
#include "core/notify/splunk_token_store.h"
#include "core/notify/teams_notice.h"
#include "gui/desk/log_panes.h"
#include "gui/notify/splunk_token_ui.h"

Notices::Notices(Fields session, LogPanes& logs, QMainWindow* window, QObject* parent)
    : QObject(parent), session_(session), logs_(logs), window_(window) {}

// ---- Teams ---------------------------------------------------------------------------------

// Reads the dry-run state and the settings on the requesting thread's behalf and hands the
// writing to a short-lived thread.
NoticeRequest Notices::_send_teams_notification(const ServerRecord& server_info,
                                                const QString& msg_type) {
    // While the dry-run box is ticked no notice of any type is written.
    if (session_._dryrun_active.load())
        return NoticeRequest::HeldByDryRun;
    // The settings map belongs to the UI thread; a worker takes its two values there.
    QString base, patcher;
    const auto read_settings = [&] {
        base = session_.settings.text(QStringLiteral("sharepoint_notif_path"));
        patcher = session_.settings.text(QStringLiteral("patcher"));
    };
    post_blocking(read_settings);
    auto notice = plan_teams_notice(server_info, msg_type, false, base, patcher,
                                    account_username(session_.current_user));
    if (notice)
        write_teams_notice_async(std::move(*notice));
    return NoticeRequest::HandedOn;
}

// ---- Splunk --------------------------------------------------------------------------------

// Takes the settings on the UI thread, which owns them, and hands the sending to a short-lived
// thread.
void Notices::_forward_audit_event(const AuditEvent& event) {
    if (!on_ui_thread()) {
        // Queued, not waited for: the worker that recorded the event goes on at once. Dropped
        // if the desk is gone by then.
        QMetaObject::invokeMethod(
            this, [this, event] { _forward_audit_event(event); }, Qt::QueuedConnection);
        return;
    }
    // At start, until the credential store has said whether it keeps a token.
    if (hold_ && hold_->offer(session_.settings, event))
        return;
    send_to_splunk_async(session_.settings, event, session_.deployment.vsphere_ca_file,
                         splunk_done);
}

void Notices::warn(const QString& what, const QString& error) {
    QMessageBox::warning(window_, QStringLiteral("Attention"),
                         QStringLiteral("%1 (%2).").arg(what, error));
}

// The events recorded while the store was being read go out with the token now in force, or
// are dropped, with a line that says so, when there is none.
void Notices::release_held_events(SplunkEventHold* hold, const QString& error) {
    const SplunkEventHold::Release r = hold->release(splunk_token_in_use(session_.settings));
    hold->deleteLater();
    for (const SplunkEventHold::Held& h : r.to_send)
        send_to_splunk_async(h.settings, h.event, session_.deployment.vsphere_ca_file, splunk_done);
    if (r.dropped > 0)
        logs_._log_patch(held_events_dropped_text(r.dropped, error), QStringLiteral("warn"));
}

void Notices::start_token_store() {
    token_store = new SplunkTokenStore(this);
    hold_ = new SplunkEventHold(this);
    connect(token_store, &SplunkTokenStore::read_done, this,
            [this](const QString& token, const QString& error) {
                // A store that cannot be read is the same as an empty one: the header says the
                // token is missing.
                if (adopt_kept_token(session_.settings, token))
                    refresh_token_warning();
                if (hold_ && hold_->holding())
                    release_held_events(hold_, error);
            });
    connect(token_store, &SplunkTokenStore::keep_done, this, [this](const QString& error) {
        if (!error.isEmpty())
            warn(QStringLiteral("Le jeton n'a pas pu être conservé dans le coffre du système"),
                 error);
    });
    connect(token_store, &SplunkTokenStore::forget_done, this, [this](const QString& error) {
        if (!error.isEmpty())
            warn(QStringLiteral("Le jeton n'a pas pu être retiré du coffre du système"), error);
    });
    token_store->read();
}

void Notices::apply_token_choice(bool keep) {
    const QString token = splunk_token_in_use(session_.settings);
    if (token_store) {
        if (keep && !token.isEmpty())
            token_store->keep(token);
        else if (keep || token_store->holds_token())
            token_store->forget();
    }
    refresh_token_warning();
}

void Notices::refresh_token_warning() {
    if (!window_)
        return;
    if (auto* warning = window_->findChild<SplunkTokenWarning*>())
        warning->follow(session_.settings);
}
