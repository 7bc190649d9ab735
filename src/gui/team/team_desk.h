#pragma once
// The desk's side of the team journal: from the `journal_url` setting and the password (typed
// for this run, kept in the system's credential store, or left to libpq's own means) it makes
// the sender that forwards the desk's journal, the claims that keep two desks off one server,
// and the reader of every desk's entries. With an empty `journal_url` it makes nothing and the
// desk works alone.
//
// The parts are handed out as shared pointers: a run that took them at GO keeps them while it
// goes on, even when a save of the settings replaces them in the meantime.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "core/accounts/account_row.h"
#include "core/team/team_claims.h"
#include "core/team/team_status.h"

struct Deployment;
class JournalDesk;
class LogPanes;
class Settings;
class TeamJournal;
class TeamPasswordKeeper;
class TeamSender;

class TeamDesk : public QObject {
    Q_OBJECT
public:
    // `settings` and `user`: the session's own (a kept password goes into the settings);
    // `deployment`: its DNS suffixes name a server's claim.
    TeamDesk(Settings& settings, const AccountRow& user, const Deployment& deployment,
             LogPanes& logs, JournalDesk& journal, QObject* parent = nullptr);
    ~TeamDesk() override; // the sender stops before the journal it reads closes

    // Makes, replaces or drops the parts after the settings (`journal_url`, the password)
    // changed. Nothing happens when neither the address nor the password changed, nor while
    // the credential store is being read at start (its answer applies). UI thread.
    void apply();

    // The password kept in the system's credential store: read at start, kept or forgotten
    // after a save of the settings dialog.
    TeamPasswordKeeper& password_keeper() const { return *keeper_; }

    // A team journal is set (`journal_url` not empty).
    bool on() const { return !url_.isEmpty(); }
    // The last state the sender reported; "Équipe : injoignable" until it first reports.
    const TeamStatus& status() const { return status_; }

    // Null when no team journal is set. Any thread may use what it got.
    std::shared_ptr<TeamClaims> claims() const { return claims_; }
    std::shared_ptr<TeamJournal> reader() const { return reader_; }
    // This desk's name in the team's database: its journal's store.
    QString store_id() const;
    DeskIdentity identity() const;

    // Tests: waits until the sender has sent everything; false after `timeout_ms` or when off.
    bool wait_sent(int timeout_ms);

signals:
    // UI thread: the header follows it, and the log hears each new problem once.
    void status_changed(const TeamStatus& status);
    // UI thread: the parts were replaced (or dropped): views that read the team refresh.
    void parts_changed();

private:
    void take_status(const TeamStatus& s);
    void stop_sender();

    const Settings& settings_;
    const AccountRow& user_;
    const Deployment& deployment_;
    LogPanes& logs_;
    JournalDesk& journal_;
    QString url_;
    QString password_;
    QString patcher_;
    TeamStatus status_;
    QString said_;       // the last problem line written to the log
    int generation_ = 0; // counts the replacements: a replaced sender's word is dropped
    std::unique_ptr<TeamSender> sender_;
    std::shared_ptr<std::atomic<bool>> sender_stop_; // raised when the sender goes
    std::shared_ptr<TeamClaims> claims_;
    std::shared_ptr<TeamJournal> reader_;
    TeamPasswordKeeper* keeper_; // a child
};
