#pragma once
// The verification of one server already connected: the day's pre-patch mark, the comparison
// of services and ports, the pods of Viro Rodav podman hosts and the "fin" notice. Worker
// thread; its lines go to `log`. Shared by the verification run and the check that follows a
// reboot.
#include "core/remote/ssh.h"
#include "core/scheduling/log_block.h"
#include "core/workbook/server_record.h"

struct Desk;

void verify_connected(const Desk& desk, const ServerRecord& rec, SshConnection& client,
                      int script_timeout, LogBlock& log);
