#pragma once
// The store of accepted SSH host keys, in OpenSSH's known-hosts format, read and written through
// Qt so that any path works: a profile folder outside the system's 8-bit code page included.
// Lines may name hosts plainly, with "*" and "?" patterns and "!" negations, or hashed
// ("|1|salt|hash"); "@revoked" lines refuse their key, "@cert-authority" lines are not used.
#include <QByteArray>
#include <QString>
#include <QStringList>

// A host's public key as the store writes it: "ssh-ed25519" and the key's base64 text.
struct HostKey {
    QString type;
    QString base64;
};

enum class HostKeyStatus {
    Known,   // the store holds this key for the host
    New,     // the store does not know the host
    Refused, // the store holds another key for the host, revokes this one, or cannot be read
};

// The name a host is recorded under: "name", or "[name]:port" for a port other than 22.
QString known_host_name(const QString& host, int port);

// The host's status in the store's text.
HostKeyStatus known_host_status(const QByteArray& store, const QString& name, const HostKey& key);

// The key types the store holds for the host, in the store's order.
QStringList known_host_types(const QByteArray& store, const QString& name);

// Checks the key against the store at `path` and records it there when the host is new. A store
// that does not exist yet is empty; one that exists but cannot be read refuses every key.
// Recording is best effort: a new host is accepted even when the store cannot be written.
HostKeyStatus check_and_record_host_key(const QString& path, const QString& name,
                                        const HostKey& key);

// Reads the store at `path`: its text, empty when it does not exist. False when it exists but
// cannot be read.
bool read_known_hosts(const QString& path, QByteArray* store);
