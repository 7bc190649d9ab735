// The patch run: the GO checks on the UI thread, then a worker that takes the servers through
// the scheduler: one at a time while each needs its confirmation, several at once after
// "Appliquer à TOUS". Workers read only their copies; every change to a record, to `results`,
// to the tree or to the progress is posted to the UI thread.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/ui_thread.h"
#include "core/notify/teams_notice.h"
#include "core/patching/patch_jobs.h"
#include "core/patching/patch_outcome.h"
#include "core/patching/patch_plan.h"
#include "core/patching/pre_patch_report.h"
#include "core/patching/result_entry.h"
#include "core/patching/yum_command.h"
#include "core/session/session.h"
#include "core/team/team_claims.h"
#include "core/team/team_journal.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/notify/notices.h"
#include "gui/patching/patch_tab.h"
#include "gui/patching/run_close_guard.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "gui/scheduling/run_panes.h"
#include "gui/team/team_desk.h"
#include "gui/widgets/ask_yes_no.h"

namespace {

constexpr int PRE_PATCH_TIMEOUT = 30;
constexpr int RPM_TIMEOUT = 15;
constexpr int REBOOT_CHECK_TIMEOUT = 15;

struct Confirmation {
    std::optional<QString> result; // absent: the window was closed without a button
    std::optional<QString> final_cmd;
};

// Opens the confirmation dialog on the UI thread and waits for its answer. If the UI thread
// drops the task (the program is closing), the promise breaks and the server is skipped; so is
// it when the quit question the dialog waited for stopped the run.
Confirmation confirm_on_ui(PatchTab& tab, QWidget* parent, const QString& server,
                           const QString& cmd, const QList<PlannedCommand>& later,
                           const QString& patched_elsewhere) {
    auto promise = std::make_shared<std::promise<Confirmation>>();
    std::future<Confirmation> answer = promise->get_future();
    post([&tab, promise, parent, server, cmd, later, patched_elsewhere] {
        tab._confirm_when_free(
            server,
            [promise, parent, server, cmd, later, patched_elsewhere] {
                Confirmation c;
                {
                    YumConfirmDialog dlg(parent, server, cmd, later, patched_elsewhere);
                    dlg.exec();
                    c.result = dlg.result;
                    c.final_cmd = dlg.final_cmd;
                }
                promise->set_value(std::move(c));
            },
            [promise] { promise->set_value({}); });
    });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return {};
    }
}

// Asks the operator on the UI thread and waits for the answer; "Non" when the UI thread drops
// the task (the program is closing).
bool ask_on_ui(QWidget* parent, const QString& title, const QString& text) {
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    post([promise, parent, title, text] {
        promise->set_value(ask_yes_no(parent, title, text, QMessageBox::Warning, true));
    });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return false;
    }
}

// The claims a real run takes at GO (a dry run changes nothing on a server: it takes none and
// never keeps another desk's real run off one). With a team journal set, its database is asked
// there and then, on this thread, bounded by its connect timeout (5 s): the sender's last word
// in the header may be older than that, and the operator waits for the run to start anyway.
// When it cannot be used the operator is told why and chooses (Non by default) between no run
// and a run without claims.
struct RunClaims {
    bool go = true;
    std::shared_ptr<TeamClaims> claims;
};

RunClaims run_claims(const Desk& desk, bool dryrun) {
    if (!desk.team.on() || dryrun)
        return {};
    std::shared_ptr<TeamClaims> claims = desk.team.claims();
    const TeamFailure why =
        claims ? claims->reach() : TeamFailure{TeamProblem::Unreachable, QString()};
    if (why.ok())
        return {true, std::move(claims)};
    const bool go = ask_yes_no(desk.window, QStringLiteral("Journal d'équipe"),
                               go_without_claims_question(why), QMessageBox::Warning, true);
    desk.auditor.audit(QStringLiteral("TEAM_UNREACHABLE_GO"),
                       go ? QStringLiteral("oui") : QStringLiteral("non"));
    return {go, nullptr};
}

} // namespace

void PatchTab::_go_patch() {
    if (session_.running)
        return;
    if (!session_.is_current_week) {
        QMessageBox::warning(desk_.window, QStringLiteral("Patch desactive"), week_refused_text());
        return;
    }
    const ServerList selection = patch_selection(session_.servers);
    if (selection.isEmpty()) {
        QMessageBox::warning(desk_.window, QStringLiteral("Attention"),
                             QStringLiteral("Aucun serveur sélectionné avec accord."));
        return;
    }
    const ServerList lacking = lacking_snapshot(selection);
    if (!lacking.isEmpty() && !ask_yes_no(desk_.window, QStringLiteral("⚠️ Snapshot manquant"),
                                          missing_snapshot_question(lacking), QMessageBox::Warning))
        return;
    if (!dryrun_check->isChecked() &&
        !ask_yes_no(desk_.window, QStringLiteral("Confirmation PATCH RÉEL"),
                    real_patch_question(selection.size()), QMessageBox::Warning))
        return;
    RunClaims claims = run_claims(desk_, dryrun_check->isChecked());
    if (!claims.go)
        return;

    const QString pwd = cyb_pwd_entry->text().trimmed();
    session_.cyb_pwd = pwd.isEmpty() ? std::nullopt : std::optional<QString>(pwd);

    PatchJob job;
    job.live = selection;
    for (const ServerPtr& s : selection)
        job.records << *s;
    job.packages = pkg_entry->text().trimmed();
    job.preset = preset_combo->currentText();
    job.exclude_kernel = kernel_check->isChecked();
    job.dryrun = dryrun_check->isChecked();
    job.cmd_timeout = session_.patch_cmd_timeout;
    job.parallelism = desk_.runs.parallelism();
    job.access = desk_.worker_access();
    job.claims = std::move(claims.claims);
    job.go_at = QDateTime::currentDateTime();
    if (job.claims) {
        job.team_reader = desk_.team.reader();
        job.store_id = desk_.team.store_id();
    }

    session_.running = true;
    session_.apply_all_cmd = false;
    session_.results.clear();
    // The bar starts from nothing, not from where the last run left it.
    _update_progress(0, static_cast<int>(selection.size()));
    go_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    desk_.journal.run_started(job);
    if (close_guard_)
        close_guard_->run_started();
    // Detached: closing the window ends the process, the worker never keeps it alive.
    std::thread([this, job = std::move(job)]() mutable { _patch_worker(std::move(job)); }).detach();
}

void PatchTab::_stop() {
    session_.running = false;
    desk_.logs._log_patch(QStringLiteral("⏹ Arrêt demandé..."), QStringLiteral("warn"));
}

namespace {

// One patch run on its worker thread. While servers need the confirmation dialog they go one
// at a time; once the command is approved for all, up to `parallelism` run at once with it.
class PatchRun {
public:
    PatchRun(Session& session, const Desk& desk, PatchTab& tab, PatchJob job)
        : session_(session), desk_(desk), tab_(tab), job_(std::move(job)),
          pkg_names_(package_names(job_.packages)),
          scheduler_(1, [&session] { return session.running.load(); }) {}

    // Returns the number of servers the run went through (ended or skipped).
    int run() {
        read_patched_elsewhere();
        QStringList names;
        for (const ServerRecord& rec : job_.records)
            names << rec.server;
        desk_.runs.run<PatchServerResult>(
            scheduler_, desk_.logs.patch_log, job_.parallelism == 1, names,
            [this](int i, LogBlock& log) { return serve(i, log); },
            [this](int i, const PatchServerResult& r) { finished(i, r); });
        return handled_;
    }

private:
    PatchServerResult serve(int i, LogBlock& log);
    // Connects, runs the scripts and the command, and reads the outcome into `result`.
    void patch_server(int i, const QString& cmd, LogBlock& log, PatchServerResult& result);
    // The server's claim for this desk; nothing when the run goes without claims.
    std::optional<Claim> claim(const QString& server, LogBlock& log);
    // Just before the server is changed: whether this desk still holds its claim (a session
    // lost meanwhile is opened again and the claim taken back). False, with the result
    // "BLOQUE", when the server must be left alone.
    bool claim_kept(const QString& server, LogBlock& log, PatchServerResult& result);
    // The claims cannot be had: the operator is asked once per run whether the run goes on
    // without them. False: the server is left alone, and the run stops.
    bool go_without_claims(const TeamFailure& why, LogBlock& log);
    void leave_unclaimed(const QString& server, PatchServerResult& result, LogBlock& log);
    // The command of this server, confirmed by the operator unless the run has one for all;
    // absent when the operator skips the server.
    std::optional<QString> confirmed_command(int i, LogBlock& log);
    // The servers after position `i`, each with the command it would have on its own.
    QList<PlannedCommand> later_commands(int i) const;
    void finished(int i, const PatchServerResult& r);
    // What the team says of the servers other desks patched earlier this week, by claim key.
    void read_patched_elsewhere();
    void audit(const QString& action, const QString& details) {
        post([&auditor = desk_.auditor, action, details] { auditor.audit(action, details); });
    }

    Session& session_;
    const Desk& desk_;
    PatchTab& tab_;
    const PatchJob job_;
    const QStringList pkg_names_;
    Scheduler scheduler_;
    std::mutex approved_lock_;
    std::optional<QString> approved_; // the command answered with "apply_all"
    int handled_ = 0;                 // servers ended or skipped, counted by `finished`
    // Set once the operator chose to go on without the team's claims: the rest goes without.
    std::atomic<bool> claims_lost_{false};
    std::mutex without_lock_;
    std::optional<bool> without_claims_;        // the operator's answer, once asked
    QHash<QString, QString> patched_elsewhere_; // written before the servers start
    // Plan positions of the run's entries in `results`, in their order there. UI thread.
    std::shared_ptr<QList<int>> placed_ = std::make_shared<QList<int>>();
};

QList<PlannedCommand> PatchRun::later_commands(int i) const {
    QList<PlannedCommand> later;
    for (qsizetype j = i + 1; j < job_.records.size(); ++j) {
        const ServerRecord& r = job_.records.at(j);
        later << PlannedCommand{
            r.server,
            build_yum_command(r.domain, job_.packages, job_.exclude_kernel, job_.dryrun, r.server)};
    }
    return later;
}

std::optional<QString> PatchRun::confirmed_command(int i, LogBlock& log) {
    const ServerRecord& rec = job_.records.at(i);
    const QString built =
        build_yum_command(rec.domain, job_.packages, job_.exclude_kernel, job_.dryrun, rec.server);
    {
        std::lock_guard lock(approved_lock_);
        if (session_.apply_all_cmd && approved_)
            return approved_;
    }
    const QString elsewhere =
        job_.claims ? patched_elsewhere_.value(job_.claims->key_of(rec.server)) : QString();
    const Confirmation c =
        confirm_on_ui(tab_, desk_.window, rec.server, built, later_commands(i), elsewhere);
    // A dialog closed through its frame confirms nothing: the server is skipped.
    if (!c.result || *c.result == QLatin1String("cancel")) {
        log(QStringLiteral("  ↩ Serveur ignoré par l'utilisateur"), QStringLiteral("warn"));
        return std::nullopt;
    }
    const QString cmd = c.final_cmd.value_or(built);
    if (*c.result == QLatin1String("apply_all")) {
        {
            std::lock_guard lock(approved_lock_);
            approved_ = cmd;
            session_.apply_all_cmd = true;
        }
        // No more dialogs: the remaining servers may go side by side.
        scheduler_.set_cap(job_.parallelism);
    }
    return cmd;
}

void PatchRun::read_patched_elsewhere() {
    if (!job_.claims || !job_.team_reader)
        return;
    const QDate today = QDate::currentDate();
    const QDateTime monday(today.addDays(1 - today.dayOfWeek()), QTime(0, 0));
    try {
        for (const PatchedElsewhere& p :
             job_.team_reader->patched_elsewhere(job_.store_id, monday, job_.go_at))
            patched_elsewhere_.insert(job_.claims->key_of(p.server),
                                      QStringLiteral("%1 sur %2 le %3")
                                          .arg(p.patcher.isEmpty() ? p.username : p.patcher,
                                               p.workstation,
                                               p.at.toString(QStringLiteral("dd/MM à HH:mm"))));
    } catch (const JournalError&) {
        // Unread, the confirmation only says less: the claims still keep the servers apart.
    }
}

std::optional<Claim> PatchRun::claim(const QString& server, LogBlock& log) {
    // Once the operator accepted to go on without claims the database is not asked again for
    // each server (each try may take the connect timeout).
    if (!job_.claims)
        return std::nullopt;
    if (claims_lost_) {
        log(QStringLiteral("  ⚠ Serveur patché sans réservation (journal d'équipe injoignable)"),
            QStringLiteral("warn"));
        return std::nullopt;
    }
    return job_.claims->claim(server, job_.go_at);
}

bool PatchRun::go_without_claims(const TeamFailure& why, LogBlock& log) {
    std::lock_guard lock(without_lock_);
    if (!without_claims_) {
        const bool go = ask_on_ui(
            desk_.window, QStringLiteral("Journal d'équipe"),
            QStringLiteral("Réservations du journal d'équipe perdues en cours de run (%1).\n\n"
                           "Continuer sans réservation ? Un autre poste pourrait patcher les "
                           "mêmes serveurs.")
                .arg(why.detail));
        without_claims_ = go;
        audit(QStringLiteral("TEAM_LOST_GO"), go ? QStringLiteral("oui") : QStringLiteral("non"));
        if (go) {
            claims_lost_ = true;
            log(QStringLiteral("  ⚠ %1 — suite du run sans réservation").arg(why.detail),
                QStringLiteral("warn"));
        } else {
            session_.running = false;
        }
    }
    if (*without_claims_)
        log(QStringLiteral("  ⚠ Serveur patché sans réservation (journal d'équipe injoignable)"),
            QStringLiteral("warn"));
    return *without_claims_;
}

void PatchRun::leave_unclaimed(const QString& server, PatchServerResult& result, LogBlock& log) {
    result.end = PatchServerResult::End::Blocked;
    result.refusal = QStringLiteral("Sans réservation (journal d'équipe injoignable)");
    log(QStringLiteral("  ⛔ BLOQUE : %1").arg(result.refusal), QStringLiteral("ko"));
    audit(QStringLiteral("PATCH_BLOCKED"), QStringLiteral("%1 | %2").arg(server, result.refusal));
}

bool PatchRun::claim_kept(const QString& server, LogBlock& log, PatchServerResult& result) {
    if (!result.claimed || !job_.claims)
        return true;
    if (claims_lost_) {
        log(QStringLiteral("  ⚠ Serveur patché sans réservation (journal d'équipe injoignable)"),
            QStringLiteral("warn"));
        return true;
    }
    const Claim c = job_.claims->confirm(server);
    switch (c.outcome) {
    case Claim::Outcome::Granted:
    case Claim::Outcome::Done:
        if (c.renewed)
            log(QStringLiteral("  ↻ Réservation reprise après la perte du journal d'équipe"),
                QStringLiteral("info"));
        return true;
    case Claim::Outcome::Held:
        // Another desk took it while this desk's session was lost: it is theirs now.
        result.claimed = false;
        result.end = PatchServerResult::End::Blocked;
        result.refusal = claim_refused_text(c.holder);
        log(QStringLiteral("  ⛔ BLOQUE : réservation perdue, reprise par un autre poste — %1")
                .arg(result.refusal),
            QStringLiteral("ko"));
        audit(QStringLiteral("PATCH_BLOCKED"),
              QStringLiteral("%1 | %2").arg(server, result.refusal));
        return false;
    case Claim::Outcome::Unavailable:
        break;
    }
    if (go_without_claims(c.failure, log))
        return true;
    leave_unclaimed(server, result, log);
    return false;
}

PatchServerResult PatchRun::serve(int i, LogBlock& log) {
    const ServerRecord& rec = job_.records.at(i);
    const int total = static_cast<int>(job_.records.size());
    log(server_header(i + 1, total, rec.server), QStringLiteral("info"));
    PatchServerResult result;
    const std::optional<QString> cmd = confirmed_command(i, log);
    if (!cmd)
        return result;

    const std::optional<Claim> c = claim(rec.server, log);
    if (c && c->outcome == Claim::Outcome::Held) {
        result.end = PatchServerResult::End::Blocked;
        result.refusal = claim_refused_text(c->holder);
        log(QStringLiteral("  ⛔ BLOQUE : %1").arg(result.refusal), QStringLiteral("ko"));
        audit(QStringLiteral("PATCH_BLOCKED"),
              QStringLiteral("%1 | %2").arg(rec.server, result.refusal));
        return result;
    }
    if (c && c->outcome == Claim::Outcome::Done) {
        result.end = PatchServerResult::End::Elsewhere;
        result.refusal = already_patched_text(c->holder);
        log(QStringLiteral("  ✅ %1 : pas de second patch").arg(result.refusal),
            QStringLiteral("ok"));
        audit(QStringLiteral("PATCH_ALREADY_DONE"),
              QStringLiteral("%1 | %2").arg(rec.server, result.refusal));
        return result;
    }
    if (c && c->outcome == Claim::Outcome::Unavailable && !go_without_claims(c->failure, log)) {
        leave_unclaimed(rec.server, result, log);
        return result;
    }
    result.claimed = c && c->outcome == Claim::Outcome::Granted;
    desk_.journal.server_started(rec, i);
    try {
        patch_server(i, *cmd, log, result);
    } catch (...) {
        // `finished` never hears of this server: its claim goes back here.
        if (result.claimed)
            job_.claims->release(rec.server);
        throw;
    }
    return result;
}

void PatchRun::patch_server(int i, const QString& cmd, LogBlock& log, PatchServerResult& result) {
    const ServerRecord& rec = job_.records.at(i);
    log(QStringLiteral("  Connexion..."), QStringLiteral("info"));
    QElapsedTimer clock;
    clock.start();
    ConnectResult conn = connect_record(rec, job_.access, log);
    if (!conn.client) {
        result.end = PatchServerResult::End::NoConnection;
        result.duration = duration_text(clock.elapsed());
        log(QStringLiteral("  ❌ Connexion impossible (%1s)").arg(result.duration),
            QStringLiteral("ko"));
        return;
    }
    SshConnection& client = *conn.client;
    log(QStringLiteral("  ✅ Connecté : %1").arg(conn.host.value_or(rec.server)),
        QStringLiteral("ok"));

    result.physical = detect_physical(client);
    if (result.physical)
        log(QStringLiteral("  🖥 Serveur physique détecté"), QStringLiteral("warn"));

    log(QStringLiteral("  Pre-patching..."), QStringLiteral("info"));
    log.add_all(
        pre_patch_log_lines(run_remote_script(client, RemoteScript::PrePatch, PRE_PATCH_TIMEOUT)));

    if (is_viro_rodav(rec.domain) && _is_fl_podman(rec.server)) {
        log(QStringLiteral("  Viro Rodav : snapshot pods Podman..."), QStringLiteral("info"));
        log.add_all(fl_pre_log_lines(
            run_remote_script(client, RemoteScript::FlPrePatch, PRE_PATCH_TIMEOUT)));
    }

    QList<PackageVersions> versions;
    for (const QString& name : pkg_names_)
        versions << PackageVersions{
            name, run_cmd(client, rpm_query_command(name), RPM_TIMEOUT).out.trimmed(), {}};

    // The last moment to find the claim lost: nothing has changed on the server yet.
    if (!claim_kept(rec.server, log, result))
        return;

    desk_.notices._send_teams_notification(rec, QStringLiteral("debut"));

    log(QStringLiteral("  Commande : %1...").arg(cut(cmd, 80)), QStringLiteral("cmd"));
    audit(QStringLiteral("PATCH_CMD"), QStringLiteral("%1 | %2").arg(rec.server, cut(cmd, 120)));
    const CmdResult r = run_cmd(client, job_.dryrun ? dry_run_command(cmd) : real_run_command(cmd),
                                job_.cmd_timeout);
    for (const QString& line : output_tail_lines(r.out))
        log(line, QStringLiteral("info"));

    for (PackageVersions& v : versions)
        v.after = run_cmd(client, rpm_query_command(v.name), RPM_TIMEOUT).out.trimmed();
    result.duration = duration_text(clock.elapsed());

    result.outcome = job_.dryrun ? classify_dry_run(r) : classify_real_run(rec.server, r, versions);
    if (result.outcome.log)
        log(result.outcome.log->msg, result.outcome.log->tag);
    if (result.outcome.audit_done)
        audit(QStringLiteral("PATCH_DONE"), *result.outcome.audit_done);

    result.reboot = reboot_required_from(
        run_cmd(client, QString::fromLatin1(REBOOT_CHECK_CMD), REBOOT_CHECK_TIMEOUT).out);
    if (result.reboot)
        log(QStringLiteral("  ⚠ REBOOT REQUIS"), QStringLiteral("warn"));
    result.end = PatchServerResult::End::Done;
}

// Every server's result passes here, on the worker side, one at a time, as soon as it is final
// and before its place goes to another server. The record, `results`, the tree row and the
// progress then change on the UI thread.
void PatchRun::finished(int i, const PatchServerResult& r) {
    const int done = ++handled_;
    const int total = static_cast<int>(job_.records.size());
    const ServerRecord& rec = job_.records.at(i);
    if (r.end == PatchServerResult::End::NoConnection)
        desk_.journal.result_ready(unreachable_result(rec, r.duration), i);
    else if (r.end == PatchServerResult::End::Blocked)
        desk_.journal.result_ready(blocked_result(rec, r.refusal), i);
    else if (r.end == PatchServerResult::End::Elsewhere)
        desk_.journal.result_ready(patched_elsewhere_result(rec, r.refusal), i);
    else if (r.end == PatchServerResult::End::Done)
        desk_.journal.result_ready(
            completed_result(rec, r.physical, r.outcome, r.reboot, r.duration), i);
    // The result is written: another desk may take the server from now on, and a run that
    // overlaps this one hears that it is patched.
    if (r.claimed)
        job_.claims->release(rec.server, r.end == PatchServerResult::End::Done &&
                                             r.outcome.patch_status != QLatin1String("KO"));
    post([&session = session_, &rows = desk_.rows, &tab = tab_, live = job_.live.at(i),
          placed = placed_, i, r, done, total] {
        using End = PatchServerResult::End;
        if (r.end == End::Skipped) {
            live->status = QString::fromLatin1(STATUS_IGNORED);
            rows._update_tree_status(live);
            return;
        }
        ServerRecord entry;
        if (r.end == End::Blocked) {
            live->status = QString::fromLatin1(STATUS_BLOCKED);
            entry = blocked_result(*live, r.refusal);
        } else if (r.end == End::Elsewhere) {
            live->status = QString::fromUtf8(STATUS_ALREADY_PATCHED);
            entry = patched_elsewhere_result(*live, r.refusal);
        } else if (r.end == End::NoConnection) {
            // The duration and the failure texts go to the copy only.
            live->status = QString::fromLatin1(STATUS_AUTH_KO);
            entry = unreachable_result(*live, r.duration);
        } else {
            *live = completed_result(*live, r.physical, r.outcome, r.reboot, r.duration);
            entry = *live;
        }
        // `results` keeps the plan's order, whatever the order the servers end in.
        const auto at = std::upper_bound(placed->begin(), placed->end(), i) - placed->begin();
        placed->insert(at, i);
        session.results.insert(at, entry);
        rows._update_tree_status(live);
        tab._update_progress(done, total);
    });
}

} // namespace

void PatchTab::_patch_worker(PatchJob job) {
    const int total = static_cast<int>(job.records.size());
    const int handled = PatchRun(session_, desk_, *this, std::move(job)).run();
    desk_.journal.run_ended(!session_.running);
    // A STOP that came after the last server had started stopped nothing.
    const QString stopped =
        !session_.running && handled < total ? stopped_text(handled, total) : QString();
    session_.running = false;
    post([this, stopped] {
        go_btn->setEnabled(true);
        stop_btn->setEnabled(false);
        if (!stopped.isEmpty())
            desk_.logs._log_patch(stopped, QStringLiteral("warn"));
        // The window closes instead when it was waiting.
        if (!close_guard_ || !close_guard_->run_ended())
            _patch_done_summary(stopped);
    });
}

void PatchTab::_update_progress(int done, int total) {
    progress_bar->setValue(progress_percent(done, total));
    progress_label->setText(progress_text(done, total));
}

void PatchTab::_patch_done_summary(const QString& stopped) {
    PatchSummary sum = summarize_results(session_.results);
    sum.stopped = stopped;
    QMessageBox::information(desk_.window, QStringLiteral("Patch termine"), sum.text());
    // The report's tab comes as the box closes, before the reboot warning.
    if (run_summarised)
        run_summarised();
    if (sum.reboot > 0)
        QMessageBox::warning(desk_.window, QStringLiteral("Reboot requis"), sum.reboot_text());
}
