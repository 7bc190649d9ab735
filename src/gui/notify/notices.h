#pragma once
// What leaves the desk for other people: the Teams notices (drop files), the audit events
// offered to the Splunk collector, and the collector token kept in the system's credential
// store. Sending is callable from any thread and never waits; the rest runs on the UI thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>

#include "core/accounts/account_row.h"

struct AuditEvent;
struct Deployment;
class LogPanes;
class QMainWindow;
class Settings;
class SplunkEventHold;
class SplunkTokenStore;
struct ServerRecord;
struct SplunkOutcome;
enum class NoticeRequest;

class Notices : public QObject {
    Q_OBJECT
public:
    // What the notices read of the session, by reference: they follow its changes.
    struct Fields {
        Settings& settings; // a kept collector token is taken into them
        const AccountRow& current_user;
        const std::atomic<bool>& _dryrun_active; // the patch tab's dry-run box
        const Deployment& deployment;            // the CA file trusted for the collector
    };

    // `window`: parent of the warning boxes, and where the header's token warning is found.
    Notices(Fields session, LogPanes& logs, QMainWindow* window, QObject* parent = nullptr);

    // Drops a Teams notice ("debut", "fin", "reboot") for the record; returns at once, callable
    // from any thread, silent on every failure. Says whether the dry-run box held it back.
    NoticeRequest _send_teams_notification(const ServerRecord& server_info,
                                           const QString& msg_type);

    // Offers a recorded audit event to the Splunk collector on a thread of its own; returns at
    // once, callable from any thread. `splunk_done` (tests) hears how each attempt ended.
    void _forward_audit_event(const AuditEvent& event);
    std::function<void(const SplunkOutcome&)> splunk_done;

    // The collector token kept between runs in the system's credential store, when the operator
    // asks for it in the settings dialog; read at start.
    SplunkTokenStore* token_store = nullptr;
    // Creates the token store and reads it; a kept token is taken in when it arrives, unless
    // one was typed in the meantime. Audit events recorded before the answer wait for it.
    void start_token_store();
    // After a save of the settings dialog: keeps the token in the store or forgets it, as the
    // operator chose, and brings the header's warning up to date.
    void apply_token_choice(bool keep);
    // The header's warning follows the settings.
    void refresh_token_warning();

private:
    void warn(const QString& what, const QString& error);
    void release_held_events(SplunkEventHold* hold, const QString& error);

    Fields session_;
    LogPanes& logs_;
    QMainWindow* window_;
    // Audit events recorded while the credential store is being read, at start.
    QPointer<SplunkEventHold> hold_;
};
