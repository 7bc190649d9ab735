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
// by the next holder. A desk that gives a server back after patching it for real leaves the
// row, without a session, as the word that the server is done: a run that overlaps its run
// does not patch it again.
//
// The session can end under the desk (database restarted, session ended by an administrator):
// its locks end with it. Nothing is answered from memory: every claim and every `confirm` asks
// the database, and a session found lost is opened again with every claim taken back; a claim
// another desk took meanwhile is told as held by that desk.
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>

#include "core/team/team_link.h"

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
    // Done: a real run patched the server since the time asked; nothing is held.
    enum class Outcome { Granted, Held, Done, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    ClaimHolder holder;   // with Held: who has it; with Done: who patched it, and when
    TeamFailure failure;  // with Unavailable
    bool renewed = false; // with Granted: taken back after the desk's session was lost
};

// "En cours sur {poste} par {patcher} depuis {HH:MM}": the result detail of a server another
// desk is patching.
QString claim_refused_text(const ClaimHolder& holder);
// "Déjà patché par {patcher} sur {poste} à {HH:MM}": a server patched since the run began.
QString already_patched_text(const ClaimHolder& holder);

// The question at GO when the claims cannot be had: "Journal d'équipe injoignable : patcher
// sans réservation ?" when the database does not answer, the real cause otherwise (a missing
// password, an address refused, ...), in the header's words.
QString go_without_claims_question(const TeamFailure& why);

// The one name of a server whatever its spelling: lower case, without surrounding blanks or a
// final dot, and without one of the deployment's DNS suffixes (`srv01.prod.example.net` and
// `SRV01` are the same server).
QString claim_key(const QString& server, const QStringList& dns_suffixes);

class TeamClaims {
public:
    // `dns_suffixes`: the deployment's, without their leading dot.
    TeamClaims(TeamTarget target, DeskIdentity desk, QStringList dns_suffixes = {});
    ~TeamClaims(); // the connection closes: every claim of this desk ends
    TeamClaims(const TeamClaims&) = delete;
    TeamClaims& operator=(const TeamClaims&) = delete;

    // Any thread. Granted also when this desk already holds it (the database says so). With
    // `done_since`, a server that a real run patched since then (another desk's finished
    // result, or a claim given back as patched) is Done and not taken.
    Claim claim(const QString& server, const QDateTime& done_since = {});
    // Whether this desk still holds the server, asked of the database. A lost session is
    // opened again (for a few seconds while the database comes back) and every claim taken
    // back: Granted and `renewed`, Held when another desk took it meanwhile, Unavailable when
    // the database stays away.
    Claim confirm(const QString& server);
    // Ends this desk's claim of the server; nothing when it holds none. `patched`: a real run
    // patched it, which a run overlapping this one is told.
    void release(const QString& server, bool patched = false);
    // The servers this desk holds now.
    QStringList held() const;
    // The server's claim key under this desk's DNS suffixes.
    QString key_of(const QString& server) const { return claim_key(server, suffixes_); }
    // Whether claims can be asked now: the connection is opened, or one already open answers a
    // ping, all within 6 s. Nothing (ok) when it can.
    TeamFailure reach();

private:
    Claim ask(const QString& key, const QDateTime& done_since);
    Claim ask_on(TeamConnection& c, const QString& key, const QDateTime& done_since);
    Claim take(TeamConnection& c, const QString& key, const QDateTime& done_since);
    bool holds(TeamConnection& c, const QString& key);
    // The live connection, opened again when needed, with the claims of a lost session taken
    // back; null (and `why`) when the database cannot be reached within `patience_ms`.
    TeamConnection* connection(TeamFailure* why, int patience_ms);
    TeamConnection* open(TeamFailure* why);
    void take_back(TeamConnection& c);
    void drop_session();

    const TeamTarget target_;
    const DeskIdentity desk_;
    const QStringList suffixes_;
    mutable std::mutex lock_; // one statement at a time on the connection
    std::unique_ptr<TeamConnection> conn_;
    QSet<QString> held_;               // this desk's claims, by key
    bool lost_session_ = false;        // `held_` are to be taken back on the next connection
    QSet<QString> renewed_;            // taken back, not yet told
    QHash<QString, ClaimHolder> lost_; // not taken back: who has them now
};
