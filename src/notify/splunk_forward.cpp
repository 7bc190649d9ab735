// The main window's side of event forwarding: takes the settings on the UI thread, which owns
// them, and hands the sending to a short-lived thread.
#include <QMetaObject>

#include "app/deployment.h"
#include "app/quillon_v2.h"
#include "app/ui_thread.h"
#include "notify/splunk.h"
#include "notify/splunk_hold.h"

void QuillonV2::_forward_audit_event(const AuditEvent& event) {
    if (!on_ui_thread()) {
        // Queued, not waited for: the worker that recorded the event goes on at once. Dropped
        // if the window is gone by then.
        QMetaObject::invokeMethod(
            this, [this, event] { _forward_audit_event(event); }, Qt::QueuedConnection);
        return;
    }
    // At start, until the credential store has said whether it keeps a token.
    if (auto* hold = findChild<SplunkEventHold*>(QString(), Qt::FindDirectChildrenOnly);
        hold && hold->offer(settings, event))
        return;
    send_to_splunk_async(settings, event, deployment().vsphere_ca_file, splunk_done);
}
