/*
 * Takes the week from the local date afresh at each call.
 */
#include "core/workbook/server_record.h"

int current_week_number() {
    return QDate::currentDate().weekNumber();
}
