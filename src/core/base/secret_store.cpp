#include "core/base/secret_store.h"

#include <QMetaObject>
#include <qt6keychain/keychain.h>

#include "core/base/network_error.h"

namespace {

// A job of the credential store for the entry `key`. It has no parent and deletes itself once
// finished: the store's answer may arrive after the object that asked is gone, and must still
// find its job (the answer is then not delivered).
template <class Job> Job* make_job(const QString& service, const QString& key) {
    auto* job = new Job(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // a plain-text file is no credential store
    job->setKey(key);
    return job;
}

// The job's failure in French: the cause only, the caller says what could not be done.
QString failure_of(const QKeychain::Job* job) {
    return keychain_error_cause(job->error(), job->errorString());
}

// Empty when the credential store can be reached. On Linux and the BSDs it is a service of the
// D-Bus session: without a session there is none to ask (and the client library would try to
// launch a bus of its own).
QString unreachable() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QStringLiteral("pas de session D-Bus");
#endif
    return QString();
}

} // namespace

SecretStore::SecretStore(QString key, QObject* parent, QString service)
    : QObject(parent), key_(std::move(key)), service_(std::move(service)) {}

void SecretStore::read() {
    if (const QString why = unreachable(); !why.isEmpty()) {
        holds_ = false;
        QMetaObject::invokeMethod(
            this, [this, why] { emit read_done(QString(), why); }, Qt::QueuedConnection);
        return;
    }
    auto* job = make_job<QKeychain::ReadPasswordJob>(service_, key_);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        if (job->error() == QKeychain::NoError) {
            holds_ = true;
            emit read_done(job->textData(), QString());
            return;
        }
        holds_ = false;
        const bool none = job->error() == QKeychain::EntryNotFound;
        emit read_done(QString(), none ? QString() : failure_of(job));
    });
    job->start();
}

void SecretStore::keep(const QString& secret) {
    if (const QString why = unreachable(); !why.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, why] { emit keep_done(why); }, Qt::QueuedConnection);
        return;
    }
    auto* job = make_job<QKeychain::WritePasswordJob>(service_, key_);
    job->setTextData(secret);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        const bool ok = job->error() == QKeychain::NoError;
        if (ok)
            holds_ = true;
        emit keep_done(ok ? QString() : failure_of(job));
    });
    job->start();
}

void SecretStore::forget() {
    if (const QString why = unreachable(); !why.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, why] { emit forget_done(why); }, Qt::QueuedConnection);
        return;
    }
    auto* job = make_job<QKeychain::DeletePasswordJob>(service_, key_);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        const bool ok =
            job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
        if (ok)
            holds_ = false;
        emit forget_done(ok ? QString() : failure_of(job));
    });
    job->start();
}
