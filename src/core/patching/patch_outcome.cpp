#include "core/patching/patch_outcome.h"

#include <QRegularExpression>
#include <cmath>

namespace {

const QString TIMEOUT = QStringLiteral("TIMEOUT");
const QString UP_TO_DATE_DETAIL = QStringLiteral("Deja a jour");
const QString NO_OUTPUT = QStringLiteral("Aucune sortie");

QStringList words(const QString& line) {
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    return line.split(ws, Qt::SkipEmptyParts);
}

PatchOutcome failed_outcome(const CmdResult& r, const QStringList& changes, const QString& what) {
    PatchOutcome o;
    o.patch_status = QStringLiteral("KO");
    QStringList parts{failure_reason(r)};
    parts += changes;
    o.patch_detail = cut(parts.join(QStringLiteral(" | ")), 200);
    o.log = LogLine{QStringLiteral("  ❌ %1 en echec : %2").arg(what, failure_reason(r)),
                    QStringLiteral("ko")};
    return o;
}

} // namespace

void PrintTo(const LogLine& line, std::ostream* os) {
    *os << '[' << line.tag.toStdString() << "] " << line.msg.toStdString();
    if (line.at.isValid())
        *os << " @" << line.at.toString(QStringLiteral("HH:mm:ss")).toStdString();
}

QString cut(const QString& text, int n) {
    if (text.size() <= n)
        return text;
    int end = n;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

bool command_failed(const CmdResult& r) {
    if (r.failed)
        return true;
    // A time-out always comes back as an empty output with this exact error text.
    return r.out.isEmpty() && r.err == TIMEOUT;
}

QString failure_reason(const CmdResult& r) {
    const QString err = r.err.trimmed();
    return err.isEmpty() ? QStringLiteral("Erreur de canal SSH") : err;
}

QStringList update_lines(const QString& out) {
    static const QStringList noise{QStringLiteral("kB"), QStringLiteral("bps"),
                                   QStringLiteral("00:"), QStringLiteral("Updat")};
    QStringList lines;
    for (QString line : out.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList w = words(line);
        if (w.isEmpty() || !w.first().contains(QLatin1Char('.')))
            continue;
        bool skip = false;
        for (const QString& n : noise)
            skip = skip || line.contains(n);
        if (!skip)
            lines << line;
    }
    return lines;
}

QStringList package_names(const QString& packages) {
    return words(packages);
}

QString rpm_query_command(const QString& pkg) {
    return QStringLiteral("rpm -q %1 2>/dev/null || echo NOT_INSTALLED").arg(pkg);
}

QStringList package_changes(const QList<PackageVersions>& pkgs) {
    QStringList changes;
    for (const PackageVersions& p : pkgs)
        if (p.before != p.after)
            changes << QStringLiteral("%1: %2 -> %3").arg(p.name, p.before, p.after);
    return changes;
}

namespace {

PatchOutcome dry_run_failed(const QString& detail) {
    PatchOutcome o;
    o.patch_status = QStringLiteral("KO");
    o.patch_detail = cut(detail, 200);
    o.log = LogLine{QStringLiteral("  ❌ Dry run en echec : %1").arg(cut(detail, 80)),
                    QStringLiteral("ko")};
    return o;
}

} // namespace

PatchOutcome classify_dry_run(const CmdResult& r) {
    if (command_failed(r))
        return failed_outcome(r, {}, QStringLiteral("Dry run"));
    const QStringList lines = update_lines(r.out);
    // Without a status, an empty output may as well be a command that never ran.
    if (!r.exit_status) {
        QString detail = output_error_line(r.out);
        if (detail.isEmpty() && r.out.trimmed().isEmpty())
            detail = NO_OUTPUT;
        if (!detail.isEmpty())
            return dry_run_failed(detail);
    } else if (*r.exit_status != 0 && *r.exit_status != YUM_UPDATES_PENDING && lines.isEmpty()) {
        // A list that was read stands even with another status: `head` cutting a long list may
        // end yum on a broken pipe.
        QString detail = QStringLiteral("Echec yum (code %1)").arg(*r.exit_status);
        const QString line = first_error_line(r);
        if (!line.isEmpty())
            detail += QStringLiteral(" : ") + line;
        return dry_run_failed(detail);
    }
    PatchOutcome o;
    if (!lines.isEmpty()) {
        o.patch_status = QStringLiteral("UPDATE_AVAIL");
        o.patch_detail = cut(lines.join(QStringLiteral(" | ")), 200);
        o.log = LogLine{QStringLiteral("  ⚠ Updates disponibles : %1 package(s)").arg(lines.size()),
                        QStringLiteral("warn")};
    } else {
        o.patch_status = QStringLiteral("UP_TO_DATE");
        o.patch_detail = UP_TO_DATE_DETAIL;
        o.log = LogLine{QStringLiteral("  ✅ A jour"), QStringLiteral("ok")};
    }
    return o;
}

QString first_error_line(const CmdResult& r) {
    QStringList lines;
    for (const QString& text : {r.err, r.out})
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
    // yum and dnf state the failure on a line of their own ("Error: ..."), often after a few
    // lines that mention errors on the way.
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("Error:")))
            return line;
    for (const QString& line : lines)
        if (line.contains(QLatin1String("error"), Qt::CaseInsensitive))
            return line;
    // Nothing names an error: the last word the command had is the best hint.
    return lines.isEmpty() ? QString() : lines.last();
}

QString output_error_line(const QString& out) {
    // yum, dnf, rpm and sudo state a failure at the start of a line; a full disk shows wherever
    // the write failed.
    static const QLatin1String starts[] = {QLatin1String("error:"), QLatin1String("erreur"),
                                           QLatin1String("sudo:"), QLatin1String("cannot")};
    for (const QString& raw : out.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        for (const QLatin1String& start : starts)
            if (line.startsWith(start, Qt::CaseInsensitive))
                return line;
        if (line.contains(QLatin1String("No space left"), Qt::CaseInsensitive))
            return line;
    }
    return {};
}

QString dry_run_command(const QString& cmd) {
    // The filters and `head` at the end of the line end well whatever yum did: the status sent
    // back is that of the line's first command.
    return cmd + QStringLiteral("\nexit ${PIPESTATUS[0]}");
}

QString real_run_command(const QString& cmd) {
    // The confirmed text pipes yum into `tail`; without pipefail the status would be tail's.
    return QStringLiteral("set -o pipefail; ") + cmd;
}

namespace {

PatchOutcome yum_failed_outcome(const QString& server, const QString& detail) {
    PatchOutcome o;
    o.patch_status = QStringLiteral("KO");
    o.patch_detail = cut(detail, 200);
    o.log = LogLine{QStringLiteral("  ❌ ECHEC : %1").arg(cut(o.patch_detail, 80)),
                    QStringLiteral("ko")};
    o.audit_done = QStringLiteral("%1 | ECHEC | %2").arg(server, cut(o.patch_detail, 100));
    return o;
}

PatchOutcome patched_outcome(const QString& server, const QStringList& changes) {
    PatchOutcome o;
    o.patch_status = QStringLiteral("PATCHED");
    o.patch_detail = changes.isEmpty() ? QStringLiteral("Packages mis a jour")
                                       : cut(changes.join(QStringLiteral(" | ")), 200);
    o.log =
        LogLine{QStringLiteral("  PATCHE : %1").arg(cut(o.patch_detail, 80)), QStringLiteral("ok")};
    o.audit_done = QStringLiteral("%1 | PATCHE | %2").arg(server, cut(o.patch_detail, 100));
    return o;
}

} // namespace

PatchOutcome classify_real_run(const QString& server, const CmdResult& r,
                               const QList<PackageVersions>& pkgs) {
    const QStringList changes = package_changes(pkgs);
    if (command_failed(r))
        return failed_outcome(r, changes, QStringLiteral("Mise a jour"));
    if (r.exit_status && *r.exit_status != 0) {
        QString detail = QStringLiteral("Echec yum (code %1)").arg(*r.exit_status);
        const QString line = first_error_line(r);
        if (!line.isEmpty())
            detail += QStringLiteral(" : ") + line;
        return yum_failed_outcome(server, detail);
    }
    // A channel that relays no status (a bastion) leaves the output alone to judge by: what
    // does not read as a success is a failure, never "up to date".
    const bool relayed = r.exit_status.has_value();
    if (!relayed) {
        const QString line = output_error_line(r.out);
        if (!line.isEmpty())
            return yum_failed_outcome(server, line);
    }
    if (!changes.isEmpty())
        return patched_outcome(server, changes);
    // RHEL 8 and later print "Complete!" after "Nothing to do." as well.
    const bool nothing_to_do = r.out.contains(QLatin1String("Nothing to do")) ||
                               r.out.contains(QLatin1String("No packages"));
    if (!nothing_to_do && r.out.contains(QLatin1String("Complete!")))
        return patched_outcome(server, changes);
    if (!relayed && !nothing_to_do) {
        const QString first = r.out.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        return yum_failed_outcome(
            server, first.isEmpty() ? NO_OUTPUT : QStringLiteral("Résultat inconnu : ") + first);
    }
    PatchOutcome o;
    o.patch_status = QStringLiteral("UP_TO_DATE");
    o.patch_detail = UP_TO_DATE_DETAIL;
    if (nothing_to_do) {
        o.log = LogLine{QStringLiteral("  Deja a jour"), QStringLiteral("ok")};
        o.audit_done = QStringLiteral("%1 | DEJA A JOUR").arg(server);
    }
    return o;
}

bool reboot_required_from(const QString& out) {
    // Return code 1 exactly: "RC:127" (command missing) must not read as a pending reboot.
    static const QRegularExpression rc1(QStringLiteral("RC:1(?!\\d)"));
    return rc1.match(out).hasMatch();
}

QString duration_text(qint64 elapsed_ms) {
    const double s = std::round(static_cast<double>(elapsed_ms) / 100.0) / 10.0;
    return QString::number(s, 'f', 1);
}

QStringList output_tail_lines(const QString& out, int n) {
    if (out.isEmpty())
        return {};
    const QStringList lines = out.split(QLatin1Char('\n'));
    QStringList tail;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - n); i < lines.size(); ++i)
        tail << QStringLiteral("     ") + lines.at(i);
    return tail;
}
