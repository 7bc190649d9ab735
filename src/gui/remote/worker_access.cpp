#include "gui/remote/worker_access.h"

#include "gui/desk/desk.h"

WorkerAccess worker_access(Session&, const Desk& desk) {
    return desk.worker_access();
}
