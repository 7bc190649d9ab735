#pragma once
#include "core/patching/patch_jobs.h"

class Session;
struct Desk;

// What a worker that connects to servers is handed: the desk's `worker_access`, which the shell
// makes from the session. For the callers that still hold the session.
WorkerAccess worker_access(Session& session, const Desk& desk);
