/*
 * Keeps the accounts and the audit log in one SQLite file and decides whether a password attempt
 * succeeds. The constructor prepares the file, opens the connection and runs _init_tables, so a
 * finished object starts with both tables and an admin account. After that, methods run their SQL
 * through _exec, which holds _db_lock for one statement, and call _commit after a write. Login and
 * password confirmation share check_attempt, where failures are counted and accounts locked. A
 * failed statement surfaces as DatabaseError, a failure inside OpenSSL as std::runtime_error.
 */
#include "core/accounts/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include "core/accounts/sqlite_values.h"
#include "core/accounts/store_file.h"

namespace {

// The count is not stored with the hash, so changing it, or HASH_BYTES, would make every password
// already stored fail to verify.
constexpr int PBKDF2_ITERATIONS = 310000;
constexpr int SALT_BYTES = 16;
constexpr int HASH_BYTES = 32;
// How long SQLite retries while another connection holds the file's lock before a statement fails
// as busy.
constexpr int BUSY_WAIT_MS = 5000;

// Local time, as every date in the store.
constexpr const char* SCHEMA_USERS = R"(CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT UNIQUE NOT NULL,
    password_hash TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'operator',
    must_change_pwd INTEGER NOT NULL DEFAULT 1,
    failed_attempts INTEGER NOT NULL DEFAULT 0,
    locked INTEGER NOT NULL DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now', 'localtime')),
    last_login TEXT
))";

// Nothing links username to the users table, so entries outlive a deleted account. The ids only
// grow, which lets get_logs sort by them even when several entries share one second.
constexpr const char* SCHEMA_AUDIT = R"(CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT DEFAULT (datetime('now', 'localtime')),
    username TEXT,
    action TEXT NOT NULL,
    details TEXT
))";

// Reads the connection's latest error, so it must run before another call on that connection
// replaces it. A null handle means SQLite could not even allocate one.
QString sqlite_text(sqlite3* conn) {
    if (conn && sqlite3_errcode(conn) == SQLITE_NOTADB)
        return QStringLiteral("Le fichier n'est pas une base SQLite valide.");
    return conn ? QString::fromUtf8(sqlite3_errmsg(conn)) : QStringLiteral("memoire insuffisante");
}

QString open_error_text(const QString& path, const QString& why) {
    return QStringLiteral("Impossible d'ouvrir la base de comptes :\n%1\n\n%2")
        .arg(QDir::toNativeSeparators(path), why);
}

QString no_seed_text(const QString& path) {
    return QStringLiteral("Aucun mot de passe initial pour le compte admin : la cle "
                          "\"admin_seed_password\" du fichier de deploiement est absente ou vide.\n"
                          "La base de comptes %1 ne peut pas etre creee.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace

QString default_db_path() {
    return QDir::home().filePath(QStringLiteral(".quillon.db"));
}

// Returns "salt$hash", both in hex. An empty `salt_in` asks for a fresh random salt, as for a new
// password; _verify_password passes the stored salt to get the same result again. A new value has
// 32 + 1 + 64 = 97 characters.
QString _hash_password(const QString& password, const QString& salt_in) {
    QByteArray salt = salt_in.toUtf8();
    if (salt_in.isEmpty()) {
        unsigned char raw[SALT_BYTES];
        // RAND_bytes returns 1 only on success; otherwise the buffer must not be used as a salt.
        if (RAND_bytes(raw, SALT_BYTES) != 1)
            throw std::runtime_error("RAND_bytes failed");
        salt = QByteArray(reinterpret_cast<const char*>(raw), SALT_BYTES).toHex();
    }
    // The PBKDF2 salt is the salt's hex text itself, not the bytes it encodes.
    const QByteArray pass = password.toUtf8();
    unsigned char out[HASH_BYTES];
    if (PKCS5_PBKDF2_HMAC(pass.constData(), static_cast<int>(pass.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), PBKDF2_ITERATIONS, EVP_sha256(),
                          HASH_BYTES, out) != 1)
        throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    const QByteArray hash = QByteArray(reinterpret_cast<const char*>(out), HASH_BYTES).toHex();
    return QString::fromUtf8(salt) + QLatin1Char('$') + QString::fromLatin1(hash);
}

// Hashes the attempt with the salt found before the "$" and compares the two complete strings. A
// stored value without "$" matches no password.
bool _verify_password(const QString& password, const QString& stored) {
    const qsizetype sep = stored.indexOf(QLatin1Char('$'));
    if (sep < 0)
        return false;
    const QByteArray expected = stored.toUtf8();
    const QByteArray actual = _hash_password(password, stored.left(sep)).toUtf8();
    // The sizes must be equal before the comparison, which reads that many bytes from both
    // buffers. CRYPTO_memcmp takes the same time wherever the first difference lies.
    return expected.size() == actual.size() &&
           CRYPTO_memcmp(expected.constData(), actual.constData(),
                         static_cast<size_t>(expected.size())) == 0;
}

Database::Database(const QString& path, const QString& seed_password) : path_(path) {
    const QFileInfo info(path_);
    // Refuse before anything touches the disk: a first start needs the seed password.
    if (!info.exists() && seed_password.isEmpty())
        throw DatabaseError(DatabaseError::Kind::NoSeedPassword, no_seed_text(path_));

    // Password hashes and the audit log: readable by their owner only, from the first byte on,
    // and tightened on a store that an older program created readable by all.
    if (info.exists())
        restrict_store_files(path_);
    else
        create_private_store(path_);

    // SQLite takes file names as UTF-8 on every platform, not in the local 8-bit encoding
    // (a Windows profile folder such as C:\Users\Jérôme would not open otherwise).
    const QByteArray file = path_.toUtf8();
    const int rc = sqlite3_open_v2(
        file.constData(), &conn_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails. Its message has to be read
    // before the close, and the close is still required.
    if (rc != SQLITE_OK) {
        const QString why = sqlite_text(conn_);
        sqlite3_close_v2(conn_);
        conn_ = nullptr;
        throw DatabaseError(DatabaseError::Kind::Open, open_error_text(path_, why));
    }
    // Set before _init_tables, whose first statements may already meet another instance's lock.
    sqlite3_busy_timeout(conn_, BUSY_WAIT_MS);
    try {
        _init_tables(seed_password);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the connection is closed here.
        sqlite3_close_v2(conn_);
        conn_ = nullptr;
        throw;
    }
}

Database::~Database() {
    if (conn_)
        sqlite3_close_v2(conn_);
}

void Database::fail(const char* what) {
    throw DatabaseError(
        DatabaseError::Kind::Statement,
        QStringLiteral("Erreur de la base de comptes %1 (%2) :\n%3")
            .arg(QDir::toNativeSeparators(path_), QString::fromLatin1(what), sqlite_text(conn_)));
}

// The caller must hold _db_lock. Runs a single statement, since any text after the first one is
// ignored, and gathers all its rows, so the result stays usable once the lock is released.
Database::Outcome Database::exec_unlocked(const char* sql, const QVariantList& params) {
    sqlite3_stmt* st = nullptr;
    // A failed prepare leaves the statement null, so there is nothing to finalize before throwing.
    if (sqlite3_prepare_v2(conn_, sql, -1, &st, nullptr) != SQLITE_OK)
        fail("prepare");
    sqlite_bind_all(st, params);
    Outcome out;
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            out.rows << sqlite_read_row(st);
            continue;
        }
        if (rc == SQLITE_DONE)
            break;
        // fail() throws, so the statement is released first; the connection still keeps the error
        // of the failed step.
        sqlite3_finalize(st);
        fail("step");
    }
    sqlite3_finalize(st);
    // This counts the rows of the latest INSERT, UPDATE or DELETE. After a SELECT it is left over
    // from an earlier statement, so use it only after a write. Reading it under the lock keeps
    // another thread's write from replacing it.
    out.changes = sqlite3_changes(conn_);
    return out;
}

Database::Outcome Database::_exec(const char* sql, const QVariantList& params) {
    std::lock_guard lock(_db_lock);
    return exec_unlocked(sql, params);
}

// Statements run in autocommit mode, so each is durable on its own; a transaction left open by
// anyone is closed here.
void Database::_commit() {
    std::lock_guard lock(_db_lock);
    // After an ordinary write autocommit is on and nothing is sent; COMMIT outside a transaction
    // would be an error.
    if (!sqlite3_get_autocommit(conn_))
        exec_unlocked("COMMIT", {});
}

void Database::_init_tables(const QString& seed_password) {
    std::lock_guard lock(_db_lock);
    // A first read tells a file that is not a database from a usable one, without writing.
    try {
        // Opening does not read the file's content, so a file of another format shows itself only
        // at this first query.
        exec_unlocked("SELECT count(*) FROM sqlite_master", {});
    } catch (const DatabaseError&) {
        throw DatabaseError(DatabaseError::Kind::Open, open_error_text(path_, sqlite_text(conn_)));
    }
    // One immediate transaction: two instances starting together seed "admin" once.
    try {
        // IMMEDIATE takes the write lock here rather than at the first write. A second instance
        // waits in this call, up to BUSY_WAIT_MS, and then finds the admin row that the first one
        // inserted.
        exec_unlocked("BEGIN IMMEDIATE", {});
    } catch (const DatabaseError&) {
        throw DatabaseError(DatabaseError::Kind::Open, open_error_text(path_, sqlite_text(conn_)));
    }
    try {
        exec_unlocked(SCHEMA_USERS, {});
        exec_unlocked(SCHEMA_AUDIT, {});
        const auto admin = exec_unlocked("SELECT id FROM users WHERE username = 'admin'", {});
        // The seed password serves only when the admin row is absent; a different seed later
        // leaves an existing admin's password alone. The check for an empty seed is repeated
        // because the constructor lets an existing file through without one.
        if (admin.rows.isEmpty()) {
            if (seed_password.isEmpty())
                throw DatabaseError(DatabaseError::Kind::NoSeedPassword, no_seed_text(path_));
            exec_unlocked("INSERT INTO users (username, password_hash, role, must_change_pwd) "
                          "VALUES ('admin', ?, 'admin', 1)",
                          {_hash_password(seed_password)});
        }
        exec_unlocked("COMMIT", {});
    } catch (...) {
        // Called directly, with its result ignored, because exec_unlocked could throw here and
        // hide the original error.
        sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Login by name in any letter case. With accounts "bob" (id 2) and "Bob" (id 5), typing "Bob"
// selects id 5, as the exact match sorts first; typing "BOB" matches neither exactly, so the lower
// id 2 is taken.
AuthResult Database::authenticate(const QString& username, const QString& password) {
    // An exact match wins when two accounts differ only in letter case.
    const auto found = _exec("SELECT * FROM users WHERE lower(username) = lower(?) "
                             "ORDER BY username = ? DESC, id LIMIT 1",
                             {username, username});
    if (found.rows.isEmpty())
        return {.message = QStringLiteral("Utilisateur inconnu")};
    return check_attempt(found.rows.first(), password, true);
}

// Takes the exact stored name. A wrong password counts towards the lock just as at login, but
// success leaves last_login alone.
AuthResult Database::confirm_password(const QString& username, const QString& password) {
    const auto found = _exec("SELECT * FROM users WHERE username = ?", {username});
    if (found.rows.isEmpty())
        return {.message = QStringLiteral("Utilisateur inconnu")};
    return check_attempt(found.rows.first(), password, false);
}

// A plain comparison: it counts no attempt and ignores the lock. An unknown name gives false.
bool Database::is_current_password(const QString& username, const QString& password) {
    const auto found = _exec("SELECT password_hash FROM users WHERE username = ?", {username});
    return !found.rows.isEmpty() &&
           _verify_password(password,
                            found.rows.first().value(QStringLiteral("password_hash")).toString());
}

AuthResult Database::check_attempt(const AccountRow& row, const QString& password, bool login) {
    const qlonglong id = row.value(QStringLiteral("id")).toLongLong();
    const QString account = row.value(QStringLiteral("username")).toString();
    // Tested before the password, so even the right one does not open a locked account, and
    // further attempts do not raise the count.
    if (row.value(QStringLiteral("locked")).toLongLong() != 0)
        return {.message = QStringLiteral("Compte verrouille (3 tentatives). Contactez l'admin."),
                .account = account,
                .locked = true};

    if (!_verify_password(password, row.value(QStringLiteral("password_hash")).toString())) {
        // With a limit of 3, as the messages say, a stored count of 1 becomes 2 and leaves one
        // attempt; a stored count of 2 becomes 3 and sets the lock in the same UPDATE.
        const qlonglong attempts = row.value(QStringLiteral("failed_attempts")).toLongLong() + 1;
        if (attempts >= MAX_ATTEMPTS)
            _exec("UPDATE users SET failed_attempts = ?, locked = 1 WHERE id = ?", {attempts, id});
        else
            _exec("UPDATE users SET failed_attempts = ? WHERE id = ?", {attempts, id});
        _commit();
        const qlonglong remaining = MAX_ATTEMPTS - attempts;
        // locked_now tells the lock set by this attempt from one that was there before.
        if (remaining <= 0)
            return {.message = QStringLiteral("Compte verrouille apres 3 echecs."),
                    .account = account,
                    .locked = true,
                    .locked_now = true};
        return {
            .message =
                QStringLiteral("Mot de passe incorrect (%1 essai(s) restant(s))").arg(remaining),
            .account = account};
    }
    // Success sets the count back to 0, so only failures in a row lead to a lock.
    if (login)
        _exec("UPDATE users SET failed_attempts = 0, last_login = datetime('now', 'localtime') "
              "WHERE id = ?",
              {id});
    else
        _exec("UPDATE users SET failed_attempts = 0 WHERE id = ?", {id});
    _commit();
    // Only this return fills `row`. It was read before the update, so last_login in it is still
    // the previous login.
    return {.row = row, .account = account};
}

void Database::change_password(const QString& username, const QString& new_password) {
    // The slow hashing is done before _exec takes the lock, so other threads can use the store
    // meanwhile.
    const QString stored = _hash_password(new_password);
    _exec("UPDATE users SET password_hash = ?, must_change_pwd = 0 WHERE username = ?",
          {stored, username});
    _commit();
}

bool Database::create_user(const QString& username, const QString& password, const QString& role) {
    if (find_username(username))
        return false; // spares the hashing; the insert below checks again
    const QString stored = _hash_password(password);
    // One statement: another instance cannot slip a look-alike name in between.
    const auto out = _exec("INSERT OR IGNORE INTO users (username, password_hash, role, "
                           "must_change_pwd) SELECT ?, ?, ?, 1 WHERE NOT EXISTS "
                           "(SELECT 1 FROM users WHERE lower(username) = lower(?))",
                           {username, stored, role, username});
    _commit();
    // Zero changes means the insert was skipped, for instance because the name was taken after the
    // first check.
    return out.changes == 1;
}

// Returns the name as stored, so "JDOE" finds and returns "jdoe"; callers can then use the methods
// that need the exact spelling.
std::optional<QString> Database::find_username(const QString& username) {
    const auto found = _exec("SELECT username FROM users WHERE lower(username) = lower(?) "
                             "ORDER BY username = ? DESC, id LIMIT 1",
                             {username, username});
    if (found.rows.isEmpty())
        return std::nullopt;
    return found.rows.first().value(QStringLiteral("username")).toString();
}

void Database::delete_user(const QString& username) {
    // Without this row, _init_tables would create admin again from the seed password at the next
    // start. An exact test is enough, since the DELETE also matches exactly.
    if (username == QLatin1String("admin"))
        return;
    _exec("DELETE FROM users WHERE username = ?", {username});
    _commit();
}

void Database::unlock_user(const QString& username) {
    // Both columns go back together: with the count left at the limit, the next wrong password
    // would lock the account again.
    _exec("UPDATE users SET locked = 0, failed_attempts = 0 WHERE username = ?", {username});
    _commit();
}

// Unlike change_password, this lifts the lock and makes the user choose a new password at the next
// login.
void Database::reset_password(const QString& username, const QString& new_password) {
    const QString stored = _hash_password(new_password);
    _exec("UPDATE users SET password_hash = ?, must_change_pwd = 1, locked = 0, "
          "failed_attempts = 0 WHERE username = ?",
          {stored, username});
    _commit();
}

QList<AccountRow> Database::list_users() {
    // BINARY collation: capitals before small letters.
    return _exec("SELECT * FROM users ORDER BY username").rows;
}

void Database::log_action(const QString& username, const QString& action, const QString& details) {
    // The id and the local timestamp come from the table's defaults.
    _exec("INSERT INTO audit_log (username, action, details) VALUES (?, ?, ?)",
          {username, action, details});
    _commit();
}

QList<QVariantMap> Database::get_logs(int limit) {
    // SQLite treats a negative limit as no limit.
    return _exec("SELECT * FROM audit_log ORDER BY id DESC LIMIT ?", {limit}).rows;
}
