#pragma once
// The desk's clock: the planning week, today's date and the moment reports are stamped with.
// Each reading falls back to the system clock when its function is not set (tests set them).
#include <QDate>
#include <QDateTime>
#include <functional>

struct Clock {
    std::function<int()> week;       // the ISO week the planning is on
    std::function<QDate()> today;    // the local date
    std::function<QDateTime()> now;  // the local date and time reports and exports carry

    int week_number() const;
    QDate today_date() const;
    QDateTime report_now() const;
};
