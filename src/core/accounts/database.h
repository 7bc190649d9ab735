#pragma once
// The account store and the audit log: one SQLite file per user, one connection per process,
// shared by every thread and serialised by `_db_lock`.
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/accounts/account_row.h"

struct sqlite3;

// A store failure that the store does not handle itself (file not a database, not writable,
// busy beyond the wait, disk full). `what()` is a French text fit for a message box.
class DatabaseError : public std::runtime_error {
public:
    enum class Kind { Open, NoSeedPassword, Statement };
    DatabaseError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString()), kind_(kind) {}
    Kind kind() const { return kind_; }
    QString message() const { return QString::fromStdString(what()); }

private:
    Kind kind_;
};

// ".quillon.db" in the user's home directory.
QString default_db_path();

// Stored form of a password: salt + "$" + hash, 97 characters. Without a salt a new one is drawn.
QString _hash_password(const QString& password, const QString& salt = QString());
// True when `password` matches a stored form. A text without "$" never matches.
bool _verify_password(const QString& password, const QString& stored);

struct AuthResult {
    std::optional<AccountRow> row{}; // set on success
    QString message{};               // set on refusal
    QString account{};               // the stored name of the account found, if any
    bool locked = false;             // refused because the account is locked (now or before)
    bool locked_now = false;         // this attempt was the one that locked the account
};

class Database {
public:
    // Opens (or creates) the store. `seed_password`, the deployment's, is the first password of
    // the "admin" account a new store is seeded with. Throws DatabaseError when the file cannot
    // be opened or is not a SQLite database (the file is left untouched), or when the store must
    // be created or seeded and `seed_password` is empty.
    Database(const QString& path, const QString& seed_password);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QString path() const { return path_; }

    AuthResult authenticate(const QString& username, const QString& password);
    // The logged-in user proves it is still them (before changing its password): the same rules
    // as a login (a wrong password counts, the third locks) without touching `last_login`. The
    // name is the stored one, matched exactly.
    AuthResult confirm_password(const QString& username, const QString& password);
    // True when `password` is the account's current one; counts nothing.
    bool is_current_password(const QString& username, const QString& password);
    void change_password(const QString& username, const QString& new_password);
    // False, writing nothing, when an account of that name exists, letter case ignored (login
    // does not tell "Admin" from "admin" either).
    bool create_user(const QString& username, const QString& password,
                     const QString& role = QStringLiteral("operator"));
    // The stored name of the account that a login with `username` finds (letter case ignored,
    // an exact match first), or nothing.
    std::optional<QString> find_username(const QString& username);
    void delete_user(const QString& username);
    void unlock_user(const QString& username);
    void reset_password(const QString& username, const QString& new_password);
    QList<AccountRow> list_users();
    void log_action(const QString& username, const QString& action,
                    const QString& details = QString());
    QList<QVariantMap> get_logs(int limit = 500);

    static constexpr int MAX_ATTEMPTS = 3;

private:
    struct Outcome {
        QList<QVariantMap> rows;
        int changes = 0;
    };
    // One statement with bound parameters, its rows read while the lock is held.
    Outcome _exec(const char* sql, const QVariantList& params = {});
    void _commit();
    // The tables, and the "admin" account with `seed_password` when the store has none.
    void _init_tables(const QString& seed_password);
    // Checks `password` against the account `row` and counts a failure; `last_login` is set on
    // success when `login` is true.
    AuthResult check_attempt(const AccountRow& row, const QString& password, bool login);
    // The same without taking the lock; the caller holds it.
    Outcome exec_unlocked(const char* sql, const QVariantList& params);
    [[noreturn]] void fail(const char* what);

    QString path_;
    sqlite3* conn_ = nullptr;
    std::mutex _db_lock; // not reentrant on purpose: nothing runs a statement inside another
};
