// The main window's side of Teams notices: reads the dry-run state and the settings on the
// requesting thread and hands the writing to a short-lived thread.
#include "app/quillon_v2.h"
#include "app/ui_thread.h"
#include "notify/teams_notice.h"

NoticeRequest QuillonV2::_send_teams_notification(const ServerRecord& server_info,
                                                  const QString& msg_type) {
    // While the dry-run box is ticked no notice of any type is written.
    if (_dryrun_active.load())
        return NoticeRequest::HeldByDryRun;
    // The settings map belongs to the UI thread; a worker takes its two values there.
    QString base, patcher;
    const auto read_settings = [&] {
        base = settings.text(QStringLiteral("sharepoint_notif_path"));
        patcher = settings.text(QStringLiteral("patcher"));
    };
    post_blocking(read_settings);
    auto notice = plan_teams_notice(server_info, msg_type, false, base, patcher, username());
    if (notice)
        write_teams_notice_async(std::move(*notice));
    return NoticeRequest::HandedOn;
}
