#include "core/remote/known_hosts.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QMutex>

namespace {

struct StoreLine {
    QByteArray marker; // "@revoked", "@cert-authority" or empty
    QByteArray hosts;
    QByteArray type;
    QByteArray base64;
};

bool parse_line(QByteArray line, StoreLine* out) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
        return false;
    QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.first().startsWith('@')) {
        out->marker = fields.takeFirst();
        // A marker this program does not know says the line is not a plain key: as OpenSSH
        // does, the line is left out rather than read as one.
        if (out->marker != "@revoked" && out->marker != "@cert-authority")
            return false;
    }
    if (fields.size() < 3)
        return false;
    out->hosts = fields[0];
    out->type = fields[1];
    out->base64 = fields[2];
    return true;
}

// "|1|{base64 salt}|{base64 HMAC-SHA1 of the name keyed by the salt}".
bool hashed_match(const QByteArray& field, const QString& name) {
    const QList<QByteArray> parts = field.split('|');
    if (parts.size() != 4 || !parts[0].isEmpty() || parts[1] != "1")
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2]);
    const QByteArray hash = QMessageAuthenticationCode::hash(canonical_host_name(name).toUtf8(),
                                                             salt, QCryptographicHash::Sha1);
    return !salt.isEmpty() && hash == QByteArray::fromBase64(parts[3]);
}

// A comma-separated list of patterns: the name must match one, and no negated one.
bool hosts_match(const QByteArray& hosts, const QString& name) {
    if (hosts.startsWith('|'))
        return hashed_match(hosts, name);
    bool matched = false;
    for (const QByteArray& p : hosts.split(',')) {
        const bool negated = p.startsWith('!');
        const QString pattern = QString::fromUtf8(negated ? p.mid(1) : p);
        if (!host_pattern_match(pattern, name))
            continue;
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

// The lines of the store that speak of `name`, revocations included. Certificate authorities
// are left out: this program does not verify host certificates.
QList<StoreLine> lines_for(const QByteArray& store, const QString& name) {
    QList<StoreLine> out;
    for (const QByteArray& raw : store.split('\n')) {
        StoreLine line;
        if (!parse_line(raw, &line) || line.marker == "@cert-authority")
            continue;
        if (line.marker == "@revoked" || hosts_match(line.hosts, name))
            out.append(line);
    }
    return out;
}

} // namespace

bool host_pattern_match(QStringView pattern, QStringView name) {
    auto same = [](QChar p, QChar c) {
        return p == QLatin1Char('?') || p.toCaseFolded() == c.toCaseFolded();
    };
    // Greedy, remembering only the last "*": when the rest fails to match, that star takes one
    // more character and the rest is tried again from there. Earlier stars never need to take
    // more, so each character of the name is passed over at most once per pattern character.
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype star = -1;  // index of the last "*" met
    qsizetype resume = 0; // where the name goes on once that star takes one more character
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && same(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

QString canonical_host_name(const QString& name) {
    QStringView host = name;
    if (host.startsWith(QLatin1Char('[')) && host.contains(QLatin1String("]:")))
        host = host.mid(1, host.indexOf(QLatin1String("]:")) - 1);
    if (host.contains(QLatin1Char(':')))
        return name; // an IPv6 address
    QString out = name;
    for (QChar& c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

QByteArray known_hosts_line(const QString& name, const HostKey& key) {
    // One line, ended by LF on every platform, as OpenSSH writes it.
    return (canonical_host_name(name) + QLatin1Char(' ') + key.type + QLatin1Char(' ') + key.base64)
               .toUtf8() +
           '\n';
}

QString known_host_name(const QString& host, int port) {
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

HostKeyStatus known_host_status(const QByteArray& store, const QString& name, const HostKey& key) {
    const QByteArray type = key.type.toUtf8();
    const QByteArray base64 = key.base64.toUtf8();
    bool host_known = false;
    bool key_known = false;
    for (const StoreLine& line : lines_for(store, name)) {
        const bool same = line.type == type && line.base64 == base64;
        if (line.marker == "@revoked") {
            if (same)
                return HostKeyStatus::Refused;
            continue;
        }
        host_known = true;
        key_known = key_known || same;
    }
    if (key_known)
        return HostKeyStatus::Known;
    return host_known ? HostKeyStatus::Refused : HostKeyStatus::New;
}

QStringList known_host_types(const QByteArray& store, const QString& name) {
    QStringList types;
    for (const StoreLine& line : lines_for(store, name)) {
        const QString type = QString::fromUtf8(line.type);
        if (line.marker.isEmpty() && !types.contains(type))
            types << type;
    }
    return types;
}

bool read_known_hosts(const QString& path, QByteArray* store) {
    store->clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *store = file.readAll();
    return file.error() == QFileDevice::NoError;
}

HostKeyStatus check_and_record_host_key(const QString& path, const QString& name,
                                        const HostKey& key, bool* store_read) {
    // Workers connect in parallel: one look-and-record at a time, so a host is recorded once.
    static QMutex lock;
    const QMutexLocker locker(&lock);
    QByteArray store;
    const bool read = read_known_hosts(path, &store);
    if (store_read)
        *store_read = read;
    if (!read)
        return HostKeyStatus::Refused;
    const HostKeyStatus status = known_host_status(store, name, key);
    if (status != HostKeyStatus::New)
        return status;
    QFile file(path);
    if (file.open(QIODevice::Append)) {
        QByteArray line = known_hosts_line(name, key);
        if (!store.isEmpty() && !store.endsWith('\n'))
            line.prepend('\n');
        file.write(line);
    }
    return status;
}
