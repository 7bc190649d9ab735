/*
 * Answers each reading afresh, from the function set for it or else from the system clock.
 */
#include "core/base/clock.h"

int Clock::week_number() const {
    return week ? week() : QDate::currentDate().weekNumber();
}

QDate Clock::today_date() const {
    return today ? today() : QDate::currentDate();
}

QDateTime Clock::report_now() const {
    return now ? now() : QDateTime::currentDateTime();
}
