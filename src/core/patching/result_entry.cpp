/*
 * Turns what a run learned about one server into its result record. Each function receives the
 * record by value, overwrites the result fields its case knows and returns that copy, leaving the
 * other fields as they came in.
 */
#include "core/patching/result_entry.h"

ServerRecord completed_result(ServerRecord rec, bool physical, const PatchOutcome& outcome,
                              bool reboot, const QString& seconds) {
    rec.is_physical = physical;
    rec.patch_status = outcome.patch_status;
    rec.patch_detail = outcome.patch_detail;
    rec.reboot_required = reboot;
    // Set whatever `outcome.patch_status` holds: a failed patch shows there, not in `status`.
    rec.status = QString::fromLatin1(STATUS_OK);
    rec.duration = seconds + QStringLiteral("s");
    return rec;
}

ServerRecord unreachable_result(ServerRecord rec, const QString& seconds) {
    rec.status = QString::fromLatin1(STATUS_AUTH_KO);
    rec.duration = seconds + QStringLiteral("s");
    rec.patch_status = QStringLiteral("KO");
    rec.patch_detail = QStringLiteral("Connexion impossible");
    return rec;
}

// No duration is taken here, so `duration` and `reboot_required` keep their incoming values.
ServerRecord blocked_result(ServerRecord rec, const QString& refusal) {
    rec.status = QString::fromLatin1(STATUS_BLOCKED);
    rec.patch_status = QString::fromLatin1(STATUS_BLOCKED);
    rec.patch_detail = refusal;
    return rec;
}

ServerRecord patched_elsewhere_result(ServerRecord rec, const QString& text) {
    rec.status = QString::fromUtf8(STATUS_ALREADY_PATCHED);
    rec.patch_status = QString::fromLatin1(PATCH_STATUS_ELSEWHERE);
    rec.patch_detail = text;
    return rec;
}
