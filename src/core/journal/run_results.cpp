#include "core/journal/run_results.h"

namespace {

// The fields a patch run writes into a record it reached.
void copy_run_fields(ServerRecord& to, const ServerRecord& from) {
    to.status = from.status;
    to.patch_status = from.patch_status;
    to.patch_detail = from.patch_detail;
    to.reboot_required = from.reboot_required;
    to.is_physical = from.is_physical;
    to.duration = from.duration;
}

} // namespace

bool same_row(const ServerRecord& live, const ServerRecord& result, const QString& run_sheet) {
    if (live.server != result.server)
        return false;
    const QString sheet = result.excel_sheet.isEmpty() ? run_sheet : result.excel_sheet;
    if (!sheet.isEmpty() && live.excel_sheet != sheet)
        return false;
    return result.excel_row <= 0 || live.excel_row == result.excel_row;
}

ResultList run_results(const QList<JournalEntry>& entries, const ServerList& live,
                       const QString& run_sheet) {
    ResultList out;
    for (const JournalEntry& e : entries) {
        if (!e.finished)
            continue; // the results list only ever held servers that ended
        ServerRecord r = e.record;
        if (r.excel_row <= 0) {
            for (const ServerPtr& s : live) {
                if (!same_row(*s, r, run_sheet))
                    continue;
                r.excel_file = s->excel_file;
                r.excel_sheet = s->excel_sheet;
                r.excel_row = s->excel_row;
                break;
            }
        }
        out << r;
    }
    return out;
}

RecordsBefore apply_run_results(const ResultList& results, const ServerList& live,
                                const QString& run_sheet) {
    RecordsBefore before;
    for (const ServerRecord& r : results) {
        for (const ServerPtr& s : live) {
            if (!same_row(*s, r, run_sheet))
                continue;
            before.append({s, *s});
            if (r.status == QLatin1String(STATUS_OK))
                copy_run_fields(*s, r);
            else
                s->status = r.status; // the run could not reach it: the copy kept the rest
        }
    }
    return before;
}

void restore_records(const RecordsBefore& before) {
    // Newest change first, so that a record changed twice ends as it was at the start.
    for (auto it = before.crbegin(); it != before.crend(); ++it)
        copy_run_fields(*it->first, it->second);
}
