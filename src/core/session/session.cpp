/*
 * Forwards the name and role to the account helpers and the dates to the clock, so replacing
 * `clock` changes the dates given here; only the key reload changes state, replacing both keys
 * from the current settings.
 */
#include "core/session/session.h"

#include "core/base/ui_thread.h"

Session::Session(Database* db_, AccountRow current_user_, Deployment deployment_)
    : db(db_), current_user(std::move(current_user_)), deployment(std::move(deployment_)) {}

QString Session::username() const {
    return account_username(current_user);
}

QString Session::role() const {
    return account_role(current_user);
}

void Session::_reload_keys() {
    Q_ASSERT(on_ui_thread());
    pkey = load_key(settings.text(QStringLiteral("keyfile")));
    pkey2 = load_key(settings.text(QStringLiteral("keyfile2")));
}

int Session::_week_number() const {
    return clock.week_number();
}

QDate Session::_today() const {
    return clock.today_date();
}

QDateTime Session::_report_now() const {
    return clock.report_now();
}
