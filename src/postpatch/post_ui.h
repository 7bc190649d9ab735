#pragma once
// Small pieces shared by the operations of the post-patching tab.
#include <QList>
#include <QString>

#include "patching/patch_outcome.h"
#include "postpatch/post_job.h"
#include "remote/ssh.h"

class QWidget;

// A connection to the record's server with the job's keys and vault password, never asking
// for one.
ConnectResult post_connect(const ServerRecord& rec, const PostJob& job);

// The trimmed output of a command, empty when it failed.
QString post_output(SshConnection& client, const QString& cmd, int timeout_seconds);
