#pragma once
#include "core/patching/patch_jobs.h"

class Session;
struct Desk;

// What a worker that connects to servers is handed, taken from the session on the UI thread:
// how servers are named and reached, the keys and vault password, and the audit of what its
// connections meet (recorded on the UI thread).
WorkerAccess worker_access(Session& session, const Desk& desk);
