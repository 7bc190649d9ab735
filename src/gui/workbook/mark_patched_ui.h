#pragma once
// Marking patched rows green in the planning workbook (button of the post-patching tab): the
// candidates, the question, and the outcome shown in the patch log and message boxes. The work
// itself is workbook/mark_patched. UI thread.
#include <QList>

#include "core/workbook/server_record.h"

class Session;
class WorkbookSelection;
struct Desk;

class MarkPatched {
public:
    MarkPatched(Session& session, const Desk& desk, WorkbookSelection& workbook);

    void _ask_mark_patched();
    void _mark_patched_excel(const QList<ServerRecord>& servers_to_mark);

private:
    Session& session_;
    const Desk& desk_;
    WorkbookSelection& workbook_;
};
