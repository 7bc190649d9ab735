// A desk's claims in a process of its own, which the claim tests start, race and kill.
//   team_claim_child URL WORKSTATION PATCHER SERVERS(comma-separated)
// The password comes from libpq's PGPASSWORD. Prints "ready" once connected, waits for a line
// on standard input, claims every server in order, printing "granted SERVER" or
// "held SERVER|TEXT" (TEXT: the refusal's line), then "done", and keeps its claims until its
// standard input closes (or it is killed).
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/team/team_claims.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: team_claim_child URL WORKSTATION PATCHER SERVERS\n");
        return 2;
    }
    TeamClaims claims(TeamTarget{args[1], {}},
                      DeskIdentity{args[2], QStringLiteral("admin"), args[3]});
    // Connected before the start, so that both desks claim at the same moment.
    const QString warmup = QStringLiteral("warmup-") + args[2];
    const Claim first = claims.claim(warmup);
    if (first.outcome != Claim::Outcome::Granted) {
        std::printf("failed %s\n", first.failure.detail.toUtf8().constData());
        return 1;
    }
    claims.release(warmup);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    for (const QString& server : args[4].split(QLatin1Char(','))) {
        const Claim c = claims.claim(server);
        if (c.outcome == Claim::Outcome::Granted)
            std::printf("granted %s\n", server.toUtf8().constData());
        else if (c.outcome == Claim::Outcome::Held)
            std::printf("held %s|%s\n", server.toUtf8().constData(),
                        claim_refused_text(c.holder).toUtf8().constData());
        else
            std::printf("failed %s\n", c.failure.detail.toUtf8().constData());
        std::fflush(stdout);
    }
    std::printf("done\n");
    std::fflush(stdout);
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
