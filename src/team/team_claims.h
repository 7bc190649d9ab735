#pragma once
// No server patched by two desks at once: before a server's patch run a desk claims it in the
// team's database, and gives it back once the server's result is written.
//
// A claim is a session-level advisory lock on the server's name, held on this object's own
// connection. The server releases it by itself when the session ends: at once when the desk's
// connection closes (program closed or killed: the system closes its sockets), and within
// about 30 s when the desk vanishes without closing it (network lost, machine off), through the
// TCP keepalives the session asks the server for (10 s idle, 3 probes 5 s apart). No lease to
// renew, no row to clean: the `team_claims` row only says who holds the lock, and is replaced
// by the next holder.
#include <QDateTime>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>

#include "team/team_link.h"

struct DeskIdentity {
    QString workstation; // this machine's name
    QString username;    // the account logged in
    QString patcher;     // the `patcher` setting
};

struct ClaimHolder {
    QString workstation;
    QString username;
    QString patcher;
    QDateTime since; // local time; invalid when unknown
};

struct Claim {
    enum class Outcome { Granted, Held, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    ClaimHolder holder;  // with Held
    TeamFailure failure; // with Unavailable
};

// "En cours sur {poste} par {patcher} depuis {HH:MM}": the result detail of a server another
// desk is patching.
QString claim_refused_text(const ClaimHolder& holder);

class TeamClaims {
public:
    TeamClaims(TeamTarget target, DeskIdentity desk);
    ~TeamClaims(); // the connection closes: every claim of this desk ends
    TeamClaims(const TeamClaims&) = delete;
    TeamClaims& operator=(const TeamClaims&) = delete;

    // Any thread. Granted also when this desk already holds it.
    Claim claim(const QString& server);
    // Ends this desk's claim of the server; nothing when it holds none.
    void release(const QString& server);
    // The servers this desk holds now.
    QStringList held() const;
    // Whether claims can be asked now: the connection is opened, or one already open answers a
    // ping, all within 6 s. Nothing (ok) when it can.
    TeamFailure reach();

private:
    Claim claim_on(TeamConnection& c, const QString& key);
    TeamConnection* connection(TeamFailure* why);

    const TeamTarget target_;
    const DeskIdentity desk_;
    mutable std::mutex lock_; // one statement at a time on the connection
    std::unique_ptr<TeamConnection> conn_;
    QSet<QString> held_;
};
