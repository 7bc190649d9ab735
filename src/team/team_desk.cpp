#include "team/team_desk.h"

#include <QMetaObject>
#include <QPointer>
#include <QSysInfo>

#include "app/log_panes.h"
#include "app/session.h"
#include "journal/journal_desk.h"
#include "journal/run_journal.h"
#include "team/team_journal.h"
#include "team/team_password_keeper.h"
#include "team/team_sender.h"

namespace {

// Before the sender's first word: nothing is known yet, and nothing may be counted on.
TeamStatus first_status() {
    return team_status({TeamProblem::Unreachable, QString()}, 0, false);
}

} // namespace

TeamDesk::TeamDesk(Session& session, LogPanes& logs, JournalDesk& journal, QObject* parent)
    : QObject(parent), session_(session), logs_(logs), journal_(journal),
      keeper_(new TeamPasswordKeeper(
          session, logs, [this] { apply(); }, this)) {}

TeamDesk::~TeamDesk() {
    stop_sender();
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
    return {QSysInfo::machineHostName(), session_.username(),
            session_.settings.text(QStringLiteral("patcher"))};
}

void TeamDesk::apply() {
    // A kept password is on its way: trying without it would only say that it is missing.
    if (keeper_->reading())
        return;
    const QString url = session_.settings.text(QStringLiteral("journal_url")).trimmed();
    const QString password = session_.settings.text(QString::fromLatin1(TEAM_PASSWORD_KEY));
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
    if (url_.isEmpty()) {
        status_ = TeamStatus{};
        emit parts_changed();
        return;
    }

    const TeamTarget target{url_, password_};
    claims_ = std::make_shared<TeamClaims>(target, identity());
    reader_ = std::make_shared<TeamJournal>(target);
    status_ = first_status();
    if (const TeamFailure bad = team_url_problem(url_); !bad.ok()) {
        // Nothing to try: the address itself is refused.
        take_status(team_status(bad, 0, false));
    } else if (RunJournal* store = journal_.store()) {
        // The sender's word comes from its own thread; a word of a sender replaced since
        // is dropped.
        QPointer<TeamDesk> self(this);
        const int generation = generation_;
        sender_stop_ = std::make_shared<std::atomic<bool>>(false);
        TeamTarget sent = target; // the sender's own: its replacement stops its waits
        sent.stop = sender_stop_;
        sender_ = std::make_unique<TeamSender>(
            *store, sent, QSysInfo::machineHostName(), [self, generation](const TeamStatus& s) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, s, generation] {
                        if (self && self->generation_ == generation)
                            self->take_status(s);
                    },
                    Qt::QueuedConnection);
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
