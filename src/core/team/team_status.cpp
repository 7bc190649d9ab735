/*
 * Condenses a link failure, a count of waiting changes and an encryption flag into one displayable
 * status, keeping no state between calls. The branches exclude one another, so a lower-ranked
 * condition shows only once those above it have cleared.
 */
#include "core/team/team_status.h"

namespace {

QString problem_header(TeamProblem p) {
    switch (p) {
    case TeamProblem::BadUrl:
    case TeamProblem::PasswordInUrl:
        return QStringLiteral("Équipe : adresse refusée");
    case TeamProblem::NoPassword:
        return QStringLiteral("Équipe : mot de passe manquant");
    case TeamProblem::PasswordRefused:
        return QStringLiteral("Équipe : mot de passe refusé");
    case TeamProblem::Certificate:
        return QStringLiteral("Équipe : certificat refusé");
    case TeamProblem::NewerSchema:
        return QStringLiteral("Équipe : base plus récente que ce programme");
    case TeamProblem::SchemaBehind:
        return QStringLiteral("Équipe : base à mettre à jour");
    case TeamProblem::Failed:
        return QStringLiteral("Équipe : erreur");
    // Both leave the switch for the shared return below, which also catches a value no case lists.
    case TeamProblem::Unreachable:
    case TeamProblem::None:
        break;
    }
    return QStringLiteral("Équipe : injoignable");
}

} // namespace

TeamStatus team_status(const TeamFailure& failure, int pending, bool unencrypted) {
    TeamStatus s;
    s.pending = pending;
    s.problem = failure.problem;
    s.detail = failure.detail;
    if (!failure.ok()) {
        s.level = TeamStatus::Level::Error;
        s.header = problem_header(failure.problem);
        // What waits meanwhile is told as well: it is what the team is missing.
        if (pending > 0)
            s.header += QStringLiteral(" — %1 en attente").arg(pending);
    } else if (pending > 0) {
        // With 12 waiting on an unencrypted link, only "12 en attente" appears; the encryption
        // warning comes once the count is 0.
        s.level = TeamStatus::Level::Warning;
        s.header = QStringLiteral("Équipe : %1 en attente").arg(pending);
    } else if (unencrypted) {
        s.level = TeamStatus::Level::Warning;
        s.header = QStringLiteral("Équipe : non chiffré");
        // Replaces the detail copied from the failure; the other branches keep that copy.
        s.detail = QStringLiteral("Journal d'équipe : connexion non chiffrée ou serveur non "
                                  "vérifié (sslmode inférieur à verify-ca)");
    } else {
        // The level keeps its default, Ok.
        s.header = QStringLiteral("Équipe : connecté");
    }
    return s;
}
