// libFuzzer target for the known-hosts store. The input is a host name, a line "type base64"
// (the key the host presents) and the store's text, separated by the first two line ends.
// Besides never crashing, and each call finishing within libFuzzer's -timeout:
// - a line recorded for the host with key K makes K known, unless the store already refused K;
// - a host name's status does not depend on the letter case it is typed in;
// - host patterns match exactly as a plain dynamic-programming matcher says.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/remote/known_hosts.h"

namespace {

// A name as the program records it: letters, digits and the punctuation of host names and of
// the "[name]:port" form. Anything else (blanks, commas, stars, markers) would not make a line
// that names just this host.
bool is_plain_name(const QByteArray& name) {
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':' ||
                        c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

bool is_field(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return false;
    for (const char c : bytes)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            return false;
    return true;
}

// The reference: which prefixes of the pattern match which prefixes of the name.
bool reference_match(const QString& pattern, const QString& name) {
    const qsizetype n = name.size();
    std::vector<char> row(static_cast<size_t>(n + 1), 0);
    row[0] = 1;
    for (const QChar p : pattern) {
        std::vector<char> next(static_cast<size_t>(n + 1), 0);
        for (qsizetype j = 0; j <= n; ++j) {
            if (p == QLatin1Char('*'))
                next[j] = row[j] || (j > 0 && next[j - 1]);
            else if (j > 0)
                next[j] = row[j - 1] &&
                          (p == QLatin1Char('?') || p.toCaseFolded() == name[j - 1].toCaseFolded());
        }
        row.swap(next);
    }
    return row[n];
}

void check(bool condition) {
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype first = in.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : in.indexOf('\n', first + 1);
    if (second < 0)
        return 0;
    const QByteArray name_bytes = in.left(first);
    const QString name = QString::fromUtf8(name_bytes);
    const QList<QByteArray> key_fields = in.mid(first + 1, second - first - 1).split(' ');
    const HostKey key{QString::fromUtf8(key_fields.value(0)),
                      QString::fromUtf8(key_fields.value(1))};
    const QByteArray store = in.mid(second + 1);

    const HostKeyStatus before = known_host_status(store, name, key);
    known_host_types(store, name);

    if (is_plain_name(name_bytes) && is_field(key.type) && is_field(key.base64)) {
        QByteArray with = store;
        if (!with.isEmpty() && !with.endsWith('\n'))
            with += '\n';
        with += known_hosts_line(name, key);
        const HostKeyStatus after = known_host_status(with, name, key);
        check(after == HostKeyStatus::Known ||
              (after == HostKeyStatus::Refused && before == HostKeyStatus::Refused));
        check(known_host_types(with, name).contains(key.type));
    }

    if (is_plain_name(name_bytes) && !name.contains(QLatin1Char(':'))) {
        check(known_host_status(store, name.toUpper(), key) == before);
        check(known_host_status(store, name.toLower(), key) == before);
    }

    // Every pattern of the store's first lines, against the name.
    int lines = 0;
    for (const QByteArray& line : store.split('\n')) {
        if (++lines > 8)
            break;
        const QByteArray hosts = line.simplified().split(' ').value(0);
        for (const QByteArray& p : hosts.split(',')) {
            const QString pattern = QString::fromUtf8(p.startsWith('!') ? p.mid(1) : p);
            if (pattern.size() * (name.size() + 1) > 200000)
                continue;
            check(host_pattern_match(pattern, name) == reference_match(pattern, name));
        }
    }
    return 0;
}
