#pragma once
// Builds what advisory_command() prints on a server: its marker lines around each tool's output.
#include <QList>
#include <QString>

#include "core/advisories/advisory_command.h"

struct OutputSection {
    QString name; // "check-update", "list", "cves"
    QString text; // the tool's output, as it printed it
    int rc = 0;   // the exit status echoed after it
    bool ended = true;
};

inline QString marker_line(const QString& what) {
    return QString(ADVISORY_MARKER) + QLatin1Char(' ') + what + QLatin1Char('\n');
}

// `tool` "dnf", "yum" or "none"; `done` false for an output cut after its last section.
inline QString advisory_output(const QString& tool, const QList<OutputSection>& sections,
                               bool done = true) {
    QString out = marker_line(QStringLiteral("begin 1")) + marker_line("tool " + tool);
    for (const OutputSection& s : sections) {
        out += marker_line("section " + s.name) + s.text;
        if (!s.text.isEmpty() && !s.text.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        if (s.ended)
            out += marker_line(QStringLiteral("end %1 %2").arg(s.name).arg(s.rc));
    }
    if (done)
        out += marker_line(QStringLiteral("finished"));
    return out.trimmed(); // as run_cmd gives it
}

// The three sections of a readable run.
inline QString advisory_output(const QString& tool, const QString& check_update, int rc,
                               const QString& list, const QString& cves) {
    return advisory_output(
        tool, {{"check-update", check_update, rc}, {"list", list, 0}, {"cves", cves, 0}});
}
