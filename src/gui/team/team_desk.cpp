#include "gui/team/team_desk.h"

#include <QMetaObject>
#include <QPointer>
#include <QSysInfo>
#include <functional>

#include "core/base/deployment.h"
#include "core/base/settings.h"
#include "core/journal/run_journal.h"
#include "core/team/team_journal.h"
#include "core/team/team_sender.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/team/team_password_keeper.h"

namespace {

// Before the sender's first word: nothing is known yet, and nothing may be counted on but what
// waits in the store.
TeamStatus first_status(int pending) {
    return team_status({TeamProblem::Unreachable, QString()}, pending, false);
}

int pending_in(RunJournal* store) {
    try {
        return store ? store->outbox_size() : 0;
    } catch (const JournalError&) {
        return 0;
    }
}

} // namespace

TeamDesk::TeamDesk(Settings& settings, const AccountRow& user, const Deployment& deployment,
                   LogPanes& logs, JournalDesk& journal, QObject* parent)
    : QObject(parent), settings_(settings), user_(user), deployment_(deployment), logs_(logs),
      journal_(journal), keeper_(new TeamPasswordKeeper(
                             settings, logs, [this] { apply(); }, this)) {}

TeamDesk::~TeamDesk() {
    stop_sender();
    if (RunJournal* store = journal_.store())
        store->set_change_listener({});
}

void TeamDesk::stop_sender() {
    // Its thread may be waiting on the database: the wait ends now rather than at its bound.
    if (sender_stop_)
        sender_stop_->store(true);
    sender_.reset();
    sender_stop_.reset();
}

QString TeamDesk::store_id() const {
    RunJournal* store = journal_.store();
    return store ? store->store_id() : QString();
}

DeskIdentity TeamDesk::identity() const {
    return {QSysInfo::machineHostName(), account_username(user_),
            settings_.text(QStringLiteral("patcher"))};
}

void TeamDesk::apply() {
    // A kept password is on its way: trying without it would only say that it is missing.
    if (keeper_->reading())
        return;
    const QString url = settings_.text(QStringLiteral("journal_url")).trimmed();
    const QString password = settings_.text(QString::fromLatin1(TEAM_PASSWORD_KEY));
    // The claims name the operator: a new `patcher` makes them again.
    const QString patcher = identity().patcher;
    if (url == url_ && password == password_ && patcher == patcher_ &&
        (url.isEmpty() || sender_ || !journal_.store()))
        return;
    url_ = url;
    password_ = password;
    patcher_ = patcher;
    stop_sender();
    claims_.reset();
    reader_.reset();
    said_.clear();
    ++generation_;
    RunJournal* store = journal_.store();
    // Every change is noted for the team while one is set, whatever becomes of the sender:
    // replaced by this save, refused, or not yet connected.
    if (store) {
        store->set_change_listener({});
        store->set_forwarding(!url_.isEmpty());
    }
    if (url_.isEmpty()) {
        status_ = TeamStatus{};
        emit parts_changed();
        return;
    }

    const TeamTarget target{url_, password_};
    // One claim per server whatever the spelling: the deployment's suffixes name it too.
    claims_ = std::make_shared<TeamClaims>(
        target, identity(), QStringList{deployment_.dns_suffix_prod, deployment_.dns_suffix_rec});
    reader_ = std::make_shared<TeamJournal>(target);
    status_ = first_status(pending_in(store));
    QPointer<TeamDesk> self(this);
    const int generation = generation_;
    // Words from other threads reach the UI thread; those of parts replaced since are dropped.
    const auto on_ui = [self, generation](std::function<void(TeamDesk&)> fn) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, fn = std::move(fn)] {
                if (self && self->generation_ == generation)
                    fn(*self);
            },
            Qt::QueuedConnection);
    };
    if (const TeamFailure bad = team_url_problem(url_); !bad.ok()) {
        // Nothing to try: the address itself is refused. What is written meanwhile waits, and
        // the header counts it.
        take_status(team_status(bad, pending_in(store), false));
        if (store)
            store->set_change_listener([on_ui, bad, store] {
                on_ui([bad, store](TeamDesk& desk) {
                    desk.take_status(team_status(bad, pending_in(store), false));
                });
            });
    } else if (store) {
        sender_stop_ = std::make_shared<std::atomic<bool>>(false);
        TeamTarget sent = target; // the sender's own: its replacement stops its waits
        sent.stop = sender_stop_;
        sender_ = std::make_unique<TeamSender>(
            *store, sent, QSysInfo::machineHostName(),
            [on_ui](const TeamStatus& s) { on_ui([s](TeamDesk& desk) { desk.take_status(s); }); },
            [on_ui](const QString& line) {
                on_ui([line](TeamDesk& desk) {
                    desk.logs_._log_patch(line, QStringLiteral("warn"));
                });
            });
    }
    emit status_changed(status_);
    emit parts_changed();
}

void TeamDesk::take_status(const TeamStatus& s) {
    if (s == status_)
        return;
    status_ = s;
    if (!s.detail.isEmpty() && s.detail != said_) {
        said_ = s.detail;
        logs_._log_patch(s.detail, s.level == TeamStatus::Level::Error ? QStringLiteral("ko")
                                                                       : QStringLiteral("warn"));
    } else if (s.detail.isEmpty()) {
        said_.clear();
    }
    emit status_changed(status_);
}

bool TeamDesk::wait_sent(int timeout_ms) {
    return sender_ && sender_->wait_idle(timeout_ms);
}
