#pragma once
// The store of accepted SSH host keys, in OpenSSH's known-hosts format, read and written through
// Qt so that any path works: a profile folder outside the system's 8-bit code page included.
// Lines may name hosts plainly, with "*" and "?" patterns and "!" negations, or hashed
// ("|1|salt|hash"); "@revoked" lines refuse their key, "@cert-authority" lines and lines with a
// marker of any other kind are not used.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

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

// Whether `name` matches one host pattern: "*" any run of characters, "?" one character, anything
// else itself, letter case ignored. Never backtracks beyond the last "*", so that a pattern of
// many stars costs no more than the product of the two lengths.
bool host_pattern_match(QStringView pattern, QStringView name);

// The name as OpenSSH compares and hashes it: ASCII letters in lower case, except in an IPv6
// address, which stays as written. "[name]:port" keeps its form.
QString canonical_host_name(const QString& name);

// The store line that records `key` for `name`, ended by LF.
QByteArray known_hosts_line(const QString& name, const HostKey& key);

// The host's status in the store's text.
HostKeyStatus known_host_status(const QByteArray& store, const QString& name, const HostKey& key);

// The key types the store holds for the host, in the store's order.
QStringList known_host_types(const QByteArray& store, const QString& name);

// Checks the key against the store at `path` and records it there when the host is new. A store
// that does not exist yet is empty; one that exists but cannot be read refuses every key.
// Recording is best effort: a new host is accepted even when the store cannot be written.
// `store_read` (optional) tells whether the store could be read, so that a key refused by the
// store can be told from a store that refuses everything.
HostKeyStatus check_and_record_host_key(const QString& path, const QString& name,
                                        const HostKey& key, bool* store_read = nullptr);

// Reads the store at `path`: its text, empty when it does not exist. False when it exists but
// cannot be read.
bool read_known_hosts(const QString& path, QByteArray* store);
