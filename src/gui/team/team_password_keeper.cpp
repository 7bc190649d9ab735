#include "gui/team/team_password_keeper.h"

#include "core/base/secret_store.h"
#include "core/base/settings.h"
#include "core/team/team_link.h"
#include "gui/desk/log_panes.h"

namespace {

QString password_key() {
    return QString::fromLatin1(TEAM_PASSWORD_KEY);
}

} // namespace

TeamPasswordKeeper::TeamPasswordKeeper(Settings& settings, LogPanes& logs,
                                       std::function<void()> reapply, QObject* parent)
    : QObject(parent), settings_(settings), logs_(logs), reapply_(std::move(reapply)) {}

bool TeamPasswordKeeper::kept() const {
    return store_ && store_->holds();
}

void TeamPasswordKeeper::start() {
    if (store_)
        return;
    store_ = new SecretStore(QString::fromLatin1(KEY), this);
    connect(store_, &SecretStore::read_done, this, [this](const QString& password, const QString&) {
        reading_ = false;
        // A store that cannot be read is the same as an empty one: without a password the
        // header and the log say that it is missing. A password typed during this run
        // (even an empty one) wins over the kept one.
        if (!password.isEmpty() && !settings_.contains(password_key()))
            settings_.set(password_key(), password);
        reapply_();
    });
    connect(store_, &SecretStore::keep_done, this, [this](const QString& error) {
        if (!error.isEmpty())
            logs_._log_patch(QStringLiteral("Le mot de passe du journal d'équipe n'a pas pu être "
                                            "conservé dans le coffre du système (%1)")
                                 .arg(error),
                             QStringLiteral("ko"));
    });
    connect(store_, &SecretStore::forget_done, this, [this](const QString& error) {
        if (!error.isEmpty())
            logs_._log_patch(QStringLiteral("Le mot de passe du journal d'équipe n'a pas pu être "
                                            "retiré du coffre du système (%1)")
                                 .arg(error),
                             QStringLiteral("ko"));
    });
    reading_ = true;
    store_->read();
}

void TeamPasswordKeeper::apply_choice(bool keep) {
    if (!store_)
        return;
    const QString password = settings_.text(password_key());
    if (keep && !password.isEmpty())
        store_->keep(password);
    else if (keep || store_->holds())
        store_->forget();
}
