#pragma once
// The team journal's state as the window's header shows it, in the style of the Splunk line.
#include <QString>

#include "core/team/team_link.h"

struct TeamStatus {
    enum class Level { Ok, Warning, Error }; // green, orange, red
    Level level = Level::Ok;
    QString header; // "Équipe : connecté", "Équipe : 12 en attente", "Équipe : injoignable", ...
    QString detail;  // the French line for the log; empty when all is well
    int pending = 0; // local changes not yet in the team's journal
    TeamProblem problem = TeamProblem::None;
    bool operator==(const TeamStatus&) const = default;
};

// The line for the state: a problem first (red, with the changes waiting when there are any:
// "Équipe : injoignable — 10 en attente"), then changes waiting (orange), then a
// connection that is not encrypted with a checked server to another machine (orange), then
// "connecté".
TeamStatus team_status(const TeamFailure& failure, int pending, bool unencrypted);
