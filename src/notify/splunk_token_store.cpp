/*
 * Reads, writes and deletes one entry of the credential store through QtKeychain jobs. Each method
 * only starts its job; the job's finished handler updates `holds_` and then emits the answer, so a
 * slot already sees the new state. Until a job has answered, `holds_token()` still tells the state
 * before it.
 */
#include "notify/splunk_token_store.h"

#include <qt6keychain/keychain.h>

namespace {

// Part of the entry's identity: with another key, a token kept earlier would no longer be found.
constexpr char KEY[] = "splunk_hec_token";

// A job of the credential store for our entry; it deletes itself once finished.
template <class Job> Job* make_job(const QString& service, QObject* parent) {
    auto* job = new Job(service, parent);
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // a plain-text file is no credential store
    job->setKey(QString::fromLatin1(KEY));
    return job;
}

} // namespace

SplunkTokenStore::SplunkTokenStore(QObject* parent, QString service)
    : QObject(parent), service_(std::move(service)) {}

void SplunkTokenStore::read() {
    auto* job = make_job<QKeychain::ReadPasswordJob>(service_, this);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        if (job->error() == QKeychain::NoError) {
            holds_ = true;
            emit read_done(job->textData(), QString());
            return;
        }
        holds_ = false;
        // A missing entry is a normal answer, told as an empty token with an empty error.
        const bool none = job->error() == QKeychain::EntryNotFound;
        emit read_done(QString(), none ? QString() : job->errorString());
    });
    job->start();
}

void SplunkTokenStore::keep(const QString& token) {
    auto* job = make_job<QKeychain::WritePasswordJob>(service_, this);
    job->setTextData(token);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        // A failed write leaves `holds_` alone, since an earlier token may still be there.
        const bool ok = job->error() == QKeychain::NoError;
        if (ok)
            holds_ = true;
        emit keep_done(ok ? QString() : job->errorString());
    });
    job->start();
}

void SplunkTokenStore::forget() {
    auto* job = make_job<QKeychain::DeletePasswordJob>(service_, this);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        // Deleting an entry that does not exist reaches the wanted state, so it counts as success.
        const bool ok =
            job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
        if (ok)
            holds_ = false;
        emit forget_done(ok ? QString() : job->errorString());
    });
    job->start();
}
