#pragma once
// Marking patched rows green in the planning workbook (button of the post-patching tab): the
// candidates, the question, and the outcome shown in the patch log and message boxes. The work
// itself is workbook/mark_patched. UI thread.
#include <QList>

#include "core/workbook/server_record.h"

class WorkbookSelection;
struct Desk;

class MarkPatched {
public:
    // `servers` and `results`: the session's records of the sheet and results of the run, from
    // which the candidates are taken.
    MarkPatched(const ServerList& servers, const ResultList& results, const Desk& desk,
                WorkbookSelection& workbook);

    void _ask_mark_patched();
    void _mark_patched_excel(const QList<ServerRecord>& servers_to_mark);

private:
    const ServerList& servers_;
    const ResultList& results_;
    const Desk& desk_;
    WorkbookSelection& workbook_;
};
