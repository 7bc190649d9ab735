/*
 * Turns snapshot, power and state operations into SOAP requests that all pass through call(),
 * which posts the envelope and hands back either the response element or an error text. Reads go
 * through retrieve(), which follows the property collector from page to page. Operations that
 * change a machine go through start_task(), and the reference it yields is what wait_task() polls.
 * retrieve_service_content() has to succeed first, because login, logout and the reads address the
 * references it stores in content_. That field is outside the request lock, so it must be filled
 * before threads share the client.
 */
#include "core/snapshots/vsphere_client.h"

#include <chrono>
#include <thread>

namespace {
// The one reference known before any answer arrives; the others used here come from the server or
// the caller.
const MoRef SERVICE_INSTANCE{QStringLiteral("ServiceInstance"), QStringLiteral("ServiceInstance")};

// Only the text is escaped, so the tag must be a plain literal. Both values are filled in by one
// arg() call, so a snapshot name containing "%1" stays as typed.
QString element(const char* tag, const QString& text) {
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), xml_escape(text));
}

// Asks for the whole `info` property, so that the state and the error of a failed task come from
// the same answer.
QString task_state_spec(const MoRef& task) {
    return QStringLiteral("<propSet><type>Task</type><pathSet>info</pathSet></propSet>"
                          "<objectSet>%1<skip>false</skip></objectSet>")
        .arg(moref_xml("obj", task));
}
// With the missing-objects flag, a machine that no longer exists is left out of the answer instead
// of causing a fault; read_vm_state() then sees no object and reports it as not found.
QString vm_state_spec(const MoRef& vm) {
    return QStringLiteral("<propSet><type>VirtualMachine</type><pathSet>runtime.powerState"
                          "</pathSet><pathSet>snapshot</pathSet></propSet>"
                          "<objectSet>%1<skip>false</skip></objectSet>"
                          "<reportMissingObjectsInResults>true</reportMissingObjectsInResults>")
        .arg(moref_xml("obj", vm));
}
} // namespace

VsphereClient::VsphereClient(const QString& endpoint, const TlsTrust& trust,
                             const VsphereOptions& options)
    : endpoint_(endpoint), options_(options), transport_(endpoint, trust, options) {}

// Returns the first error met: transport, SOAP fault, then an unexpected element. `response` is
// set only on success and points into `doc`, so the caller must keep `doc` for as long as it reads
// the node.
QString VsphereClient::call(const QString& method, const MoRef& this_ref, const QString& args,
                            pugi::xml_document& doc, pugi::xml_node* response) {
    std::unique_lock lock(call_lock_);
    // The lock covers the whole exchange, so a slow answer delays the other threads' requests too.
    const QString error = transport_.post(soap_envelope(method, this_ref, args), doc);
    // The answer now sits in the caller's own document, so reading it need not hold up other
    // requests.
    lock.unlock();
    if (!error.isEmpty())
        return error;
    const SoapBody body = read_soap_body(doc);
    if (!body.fault.isEmpty())
        return body.fault;
    // The answer to "Login" must be a "LoginResponse" element, under any namespace prefix.
    if (local_name(body.response) != method + QLatin1String("Response"))
        return QStringLiteral("Reponse inattendue a %1").arg(method);
    *response = body.response;
    return {};
}

QString VsphereClient::retrieve_service_content() {
    pugi::xml_document doc;
    pugi::xml_node r;
    if (QString e = call(QStringLiteral("RetrieveServiceContent"), SERVICE_INSTANCE, {}, doc, &r);
        !e.isEmpty())
        return e;
    const pugi::xml_node val = child_named(r, "returnval");
    content_.root_folder = moref_of(child_named(val, "rootFolder"));
    content_.property_collector = moref_of(child_named(val, "propertyCollector"));
    content_.session_manager = moref_of(child_named(val, "sessionManager"));
    // Without one of these three references a later call would be addressed to an empty id, so the
    // failure is reported here.
    if (content_.root_folder.empty() || content_.property_collector.empty() ||
        content_.session_manager.empty())
        return QStringLiteral("Contenu de service incomplet");
    return {};
}

QString VsphereClient::login(const QString& user, const QString& password) {
    pugi::xml_document doc;
    pugi::xml_node r;
    // The response is checked but its content is dropped; success is just the empty error text.
    return call(QStringLiteral("Login"), content_.session_manager,
                element("userName", user) + element("password", password), doc, &r);
}

QString VsphereClient::logout() {
    pugi::xml_document doc;
    pugi::xml_node r;
    return call(QStringLiteral("Logout"), content_.session_manager, {}, doc, &r);
}

// Objects are handed over page by page, so `each` may already have seen some when a later page
// fails. An answer without objects is a success with no call to `each`; callers that need an
// object must notice that themselves.
QString VsphereClient::retrieve(const QString& filter_spec,
                                const std::function<void(const ObjectContent&)>& each) {
    QString method = QStringLiteral("RetrievePropertiesEx");
    QString args = QStringLiteral("<specSet>%1</specSet><options/>").arg(filter_spec);
    // A server that kept handing out tokens would hold the run for ever.
    for (int page = 0; page < 100000; ++page) {
        // A fresh document for each page: the property nodes given to `each` die with it, so
        // `each` must copy what it wants to keep.
        pugi::xml_document doc;
        pugi::xml_node r;
        if (QString e = call(method, content_.property_collector, args, doc, &r); !e.isEmpty())
            return e;
        QString token;
        for (const ObjectContent& o : read_objects(child_named(r, "returnval"), &token))
            each(o);
        if (token.isEmpty())
            return {};
        // Later pages are asked for by token alone; the server already holds the filter.
        method = QStringLiteral("ContinueRetrievePropertiesEx");
        args = element("token", token);
    }
    return QStringLiteral("Trop de pages de resultats");
}

// Success means that the server accepted the operation, not that it is finished: the outcome comes
// from wait_task().
QString VsphereClient::start_task(const QString& method, const MoRef& this_ref, const QString& args,
                                  MoRef* task) {
    pugi::xml_document doc;
    pugi::xml_node r;
    if (QString e = call(method, this_ref, args, doc, &r); !e.isEmpty())
        return e;
    *task = moref_of(child_named(r, "returnval"));
    if (task->empty())
        return QStringLiteral("Reponse inattendue a %1 (pas de tache)").arg(method);
    return {};
}

QString VsphereClient::create_snapshot(const MoRef& vm, const QString& name,
                                       const QString& description, MoRef* task) {
    // The snapshot holds no memory, so a machine reverted to it ends powered off and needs
    // power_on(). Without quiescing, the guest's file systems are not flushed first.
    return start_task(QStringLiteral("CreateSnapshot_Task"), vm,
                      element("name", name) + element("description", description) +
                          QStringLiteral("<memory>false</memory><quiesce>false</quiesce>"),
                      task);
}

QString VsphereClient::remove_snapshot(const MoRef& snapshot, MoRef* task) {
    // Only this snapshot goes; those taken after it stay in the tree.
    return start_task(QStringLiteral("RemoveSnapshot_Task"), snapshot,
                      QStringLiteral("<removeChildren>false</removeChildren>"), task);
}

QString VsphereClient::revert_to_snapshot(const MoRef& snapshot, MoRef* task) {
    return start_task(QStringLiteral("RevertToSnapshot_Task"), snapshot, {}, task);
}

QString VsphereClient::power_on(const MoRef& vm, MoRef* task) {
    return start_task(QStringLiteral("PowerOnVM_Task"), vm, {}, task);
}

// Fills a local state and moves it to `state` at the end, so that on an error the caller's value
// is unchanged.
QString VsphereClient::read_vm_state(const MoRef& vm, VmState* state) {
    bool seen = false;
    QString unreadable;
    VmState got;
    const QString e = retrieve(vm_state_spec(vm), [&](const ObjectContent& o) {
        seen = true;
        // One unreadable path rejects the whole state: a missing `snapshot` value would otherwise
        // look like a machine without snapshots.
        if (!o.missing.isEmpty()) {
            unreadable = QStringLiteral("etat de la VM illisible (%1)")
                             .arg(o.missing.join(QStringLiteral(", ")));
            return;
        }
        got.power_state = o.prop(QStringLiteral("runtime.powerState")).text().as_string();
        got.power_state = got.power_state.trimmed();
        // A machine without snapshots has no `snapshot` value at all.
        if (const pugi::xml_node info = o.prop(QStringLiteral("snapshot"))) {
            got.current_snapshot = moref_of(child_named(info, "currentSnapshot"));
            got.snapshots = read_snapshot_info(info);
        }
    });
    if (!e.isEmpty())
        return e;
    if (!unreadable.isEmpty())
        return unreadable;
    if (!seen)
        return QStringLiteral("VM introuvable : %1").arg(vm.value);
    *state = std::move(got);
    return {};
}

// Any failed read ends the wait as Failure, which says nothing of the task itself: it may still be
// running. Error is kept for a task that the server reports as failed.
TaskEnd VsphereClient::wait_task(const MoRef& task) {
    using clock = std::chrono::steady_clock;
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto deadline = clock::now() + std::chrono::seconds(options_.task_limit_s);
    for (;;) {
        QString state;
        QString task_error;
        bool seen = false;
        const QString e = retrieve(task_state_spec(task), [&](const ObjectContent& o) {
            const pugi::xml_node info = o.prop(QStringLiteral("info"));
            if (!info)
                return;
            seen = true;
            state = child_text(info, "state").trimmed();
            if (const pugi::xml_node err = child_named(info, "error"))
                task_error = localized_fault_text(err);
        });
        if (!e.isEmpty())
            return {TaskEnd::Kind::Failure, e};
        if (!seen)
            return {TaskEnd::Kind::Failure,
                    QStringLiteral("Tache introuvable : %1").arg(task.value)};
        if (state == QLatin1String("success"))
            return {TaskEnd::Kind::Success, {}};
        if (state == QLatin1String("error"))
            return {TaskEnd::Kind::Error,
                    task_error.isEmpty() ? QStringLiteral("Erreur inconnue") : task_error};
        // Checked after the read, so the task is read at least once, even with a limit of 0, and
        // an end seen in the last read wins over the timeout. The task is not cancelled.
        if (clock::now() >= deadline)
            return {TaskEnd::Kind::Timeout, QStringLiteral("timeout")};
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.task_poll_ms));
    }
}
