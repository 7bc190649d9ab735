/*
 * Decides whether a server's host key can be accepted, from a store in the OpenSSH known_hosts
 * format, and records keys of hosts seen for the first time. The store is read whole, reduced to
 * the lines that concern one name, and each of these is compared with the key presented. The
 * lookups work on bytes already read and touch no file; check_and_record_host_key joins them to
 * the file under a lock.
 */
#include "remote/known_hosts.h"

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

// Expects a fresh StoreLine, as the marker is written only when the line has one. Blank lines,
// comments and lines with too few fields give false.
bool parse_line(QByteArray line, StoreLine* out) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
        return false;
    QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.first().startsWith('@'))
        out->marker = fields.takeFirst();
    // Counted after the marker has been taken off, so the three fields are hosts, type and key; a
    // trailing comment is ignored.
    if (fields.size() < 3)
        return false;
    out->hosts = fields[0];
    out->type = fields[1];
    out->base64 = fields[2];
    return true;
}

// "*" any run of characters, "?" one character, everything else itself, letter case ignored.
bool glob_match(QStringView pattern, QStringView text) {
    if (pattern.isEmpty())
        return text.isEmpty();
    if (pattern.front() == QLatin1Char('*')) {
        // The star may stand for nothing or for everything left, hence the bound including
        // text.size(). For "*.lan" and "db.lan", the tail ".lan" at i = 2 matches.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (glob_match(pattern.mid(1), text.mid(i)))
                return true;
        }
        return false;
    }
    if (text.isEmpty())
        return false;
    if (pattern.front() != QLatin1Char('?') &&
        pattern.front().toCaseFolded() != text.front().toCaseFolded())
        return false;
    return glob_match(pattern.mid(1), text.mid(1));
}

// "|1|{base64 salt}|{base64 HMAC-SHA1 of the name keyed by the salt}".
bool hashed_match(const QByteArray& field, const QString& name) {
    const QList<QByteArray> parts = field.split('|');
    // The leading bar makes the first part empty: "|1|salt|hash" splits into "", "1", "salt" and
    // "hash".
    if (parts.size() != 4 || !parts[0].isEmpty() || parts[1] != "1")
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2]);
    const QByteArray hash =
        QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1);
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
        if (!glob_match(pattern, name))
            continue;
        // A negated match settles it whatever the order: "*.lan,!db.lan" matches web.lan but never
        // db.lan.
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

// The lines of the store that speak of `name`, revocations included.
QList<StoreLine> lines_for(const QByteArray& store, const QString& name) {
    QList<StoreLine> out;
    for (const QByteArray& raw : store.split('\n')) {
        StoreLine line;
        if (!parse_line(raw, &line) || line.marker == "@cert-authority")
            continue;
        // A revoked line is kept without looking at its hosts, so a revoked key is refused under
        // every name.
        if (line.marker == "@revoked" || hosts_match(line.hosts, name))
            out.append(line);
    }
    return out;
}

} // namespace

// The store's own spelling: db1 on port 22 is "db1", on port 2222 "[db1]:2222". Lookups and
// recording must use the same form.
QString known_host_name(const QString& host, int port) {
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

// A revocation of this very key wins over any line that accepts it, wherever it stands;
// revocations of other keys do not make the host known.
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
    // A host with recorded keys that presents another is refused, even if only the type differs:
    // with just an ed25519 key stored, an RSA key is not treated as new.
    return host_known ? HostKeyStatus::Refused : HostKeyStatus::New;
}

// Gives each type once, in store order, without revoked lines. When the list is not empty, a key
// of a type outside it can only be refused.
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
    // A missing file counts as an empty store and succeeds; false is kept for a file that exists
    // but cannot be read.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *store = file.readAll();
    return file.error() == QFileDevice::NoError;
}

HostKeyStatus check_and_record_host_key(const QString& path, const QString& name,
                                        const HostKey& key) {
    // Workers connect in parallel: one look-and-record at a time, so a host is recorded once.
    static QMutex lock;
    const QMutexLocker locker(&lock);
    QByteArray store;
    // Going on with an empty store would make a changed key look like that of a new host.
    if (!read_known_hosts(path, &store))
        return HostKeyStatus::Refused;
    const HostKeyStatus status = known_host_status(store, name, key);
    if (status != HostKeyStatus::New)
        return status;
    QFile file(path);
    if (file.open(QIODevice::Append)) {
        // One line, ended by LF on every platform, as OpenSSH writes it.
        QByteArray line =
            (name + QLatin1Char(' ') + key.type + QLatin1Char(' ') + key.base64).toUtf8() + '\n';
        // If the last line has no line break, the new entry would be glued to it and spoil both.
        if (!store.isEmpty() && !store.endsWith('\n'))
            line.prepend('\n');
        file.write(line);
    }
    // Still New after recording, which tells the caller that the key was seen for the first time.
    return status;
}
