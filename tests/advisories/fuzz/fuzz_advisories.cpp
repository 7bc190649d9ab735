// libFuzzer target for the advisory reading. The input is the command's whole output, or, when
// it starts with byte 1, the outputs of check-update, updateinfo list and the CVE listing
// separated by NUL bytes, put between the command's markers here. Besides never crashing, and
// each call finishing within libFuzzer's -timeout:
// - a readable reading's counts agree: one pending count per update, security updates among
//   them, advisories with an id, a package and a severity that fits their type;
// - an unreadable reading lists no advisory;
// - the stored text reads back as the same reading;
// - an output cut before the end marker of its last section is never read as sound.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "advisories/advisory_output.h"
#include "core/advisories/advisory_parser.h"
#include "core/advisories/advisory_texts.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

void check_reading(const AdvisoryReading& r) {
    if (r.readable()) {
        check(r.pending.has_value());
        check(*r.pending == r.updates.size());
        check(r.security.total() <= *r.pending);
        for (const Advisory& a : r.advisories) {
            check(!a.id.isEmpty() && !a.packages.isEmpty());
            check((a.type == AdvisoryType::Security) == (a.severity != Severity::None));
            for (const QString& c : a.cves)
                check(c.startsWith(QLatin1StringView("CVE-")));
        }
    } else {
        check(r.advisories.isEmpty());
    }
    const auto back = advisory_reading_from_json(advisory_reading_to_json(r));
    check(back.has_value() && *back == r);
    check(!advisories_log_line(r).isEmpty());
    check(!advisories_column_text(r).isEmpty());
    advisories_sort_key(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!in.startsWith('\x01')) {
        check_reading(parse_advisory_output(QString::fromUtf8(in)));
        return 0;
    }
    const QList<QByteArray> parts = in.mid(1).split('\0');
    const QString out =
        advisory_output("dnf", QString::fromUtf8(parts.value(0)), 100,
                        QString::fromUtf8(parts.value(1)), QString::fromUtf8(parts.value(2)));
    check_reading(parse_advisory_output(out));
    // A cut inside the sections, at a place the input chooses.
    // (Unless the tools' own text forges a marker line: a server could, but it would only fool
    // itself.)
    const qsizetype last_end = out.lastIndexOf(QString(ADVISORY_MARKER) + " end cves");
    if (last_end > 0 && !in.contains(QByteArray(ADVISORY_MARKER.data(), ADVISORY_MARKER.size()))) {
        const qsizetype cut = static_cast<qsizetype>(size * 7919u % static_cast<size_t>(last_end));
        const AdvisoryReading r = parse_advisory_output(QStringView(out).left(cut));
        check_reading(r);
        check(!r.readable());
    }
    return 0;
}
