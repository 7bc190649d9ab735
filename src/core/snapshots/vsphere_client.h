#pragma once
// The vSphere Web Services API calls the snapshot operations need, on one vCenter: service
// content, login and logout, the property collector, the snapshot tasks (create, remove,
// revert), powering a machine on, a machine's state and the wait for a task. Every call answers
// with an empty error text or a short one (the SOAP fault's message, the transport's); nothing
// throws and nothing is logged here. The password is sent once and kept nowhere. Threads may share
// a client: its requests go one at a time.
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

#include "core/snapshots/snapshot_tree.h"
#include "core/snapshots/soap_transport.h"
#include "core/snapshots/vsphere_xml.h"

struct ServiceContent {
    MoRef root_folder;
    MoRef property_collector;
    MoRef session_manager;
};

// What a machine is now: its power state and its snapshots, read together.
struct VmState {
    QString power_state;    // "poweredOn", "poweredOff" or "suspended"
    MoRef current_snapshot; // empty without one
    SnapshotTree snapshots;
};

// How a task ended, as far as this client knows.
struct TaskEnd {
    enum class Kind { Success, Error, Failure, Timeout };
    Kind kind = Kind::Failure;
    QString error; // the task's info.error (Error) or what went wrong while reading (Failure)
};

class VsphereClient {
public:
    VsphereClient(const QString& endpoint, const TlsTrust& trust, const VsphereOptions& options);

    const QString& endpoint() const { return endpoint_; }
    const ServiceContent& content() const { return content_; }

    QString retrieve_service_content();
    QString login(const QString& user, const QString& password);
    QString logout();

    // RetrievePropertiesEx with `filter_spec` (the XML of one PropertyFilterSpec), then every
    // ContinueRetrievePropertiesEx its token asks for; `each` sees every object while its answer
    // is alive.
    QString retrieve(const QString& filter_spec,
                     const std::function<void(const ObjectContent&)>& each);

    // Starts a task; fills `task`.
    QString create_snapshot(const MoRef& vm, const QString& name, const QString& description,
                            MoRef* task);
    QString remove_snapshot(const MoRef& snapshot, MoRef* task);
    // The machine goes back to `snapshot`; the vCenter powers it on only when the snapshot
    // holds its memory.
    QString revert_to_snapshot(const MoRef& snapshot, MoRef* task);
    QString power_on(const MoRef& vm, MoRef* task);

    // Reads the machine's state now, past any answer kept by a run.
    QString read_vm_state(const MoRef& vm, VmState* state);

    // Reads the task's state until it is "success" or "error", every `task_poll_ms`, for at most
    // `task_limit_s`.
    TaskEnd wait_task(const MoRef& task);

private:
    // One call; `response` is the method's response element, alive while `doc` is.
    QString call(const QString& method, const MoRef& this_ref, const QString& args,
                 pugi::xml_document& doc, pugi::xml_node* response);
    QString start_task(const QString& method, const MoRef& this_ref, const QString& args,
                       MoRef* task);

    QString endpoint_;
    VsphereOptions options_;
    SoapTransport transport_;
    // One request at a time on the transport: a run's servers may share this client.
    std::mutex call_lock_;
    ServiceContent content_;
};
