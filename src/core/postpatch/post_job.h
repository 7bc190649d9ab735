#pragma once
// What the UI thread hands a worker of the post-patching tab: copies of the records and of
// everything the connections need, and a token that counts the operation as running for as long
// as any of its threads or posted tasks holds a copy.
#include <QList>
#include <atomic>
#include <memory>

#include "core/patching/patch_jobs.h"
#include "core/postpatch/reboot_wait.h"
#include "core/workbook/server_record.h"

class PostBusy {
public:
    explicit PostBusy(std::atomic<int>& count) : count_(count) { ++count_; }
    ~PostBusy() { --count_; }
    PostBusy(const PostBusy&) = delete;
    PostBusy& operator=(const PostBusy&) = delete;

private:
    std::atomic<int>& count_;
};

struct PostJob {
    QList<ServerRecord> records;
    WorkerAccess access;
    int script_timeout = 60;
    int parallelism = 1; // servers handled at once
    RebootWaitTimes reboot_wait;
    std::shared_ptr<PostBusy> busy;
};
