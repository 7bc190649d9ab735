/*
 * Turns the raw text of a sheet cell into display text, a calendar date or a boolean, choosing the
 * route by the cell's kind and, for numbers, by its number format. Date-formatted numbers pass
 * through parse_double and serial_to_datetime before being laid out as text; plain ones go to
 * number_text. Where a value cannot be read, text() falls back to the raw characters or "#VALUE!",
 * while date() returns nothing. The string table and styles are held by reference and must outlive
 * the object.
 */
#include "core/xlsx/cell_values.h"

#include <QTime>
#include <charconv>
#include <cmath>

namespace {

constexpr qint64 MS_PER_DAY = 86'400'000;

QString from_utf8(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Accepts the text only when from_chars consumes all of it, so "12abc" gives nothing rather than
// 12. A leading plus is dropped first because from_chars refuses one.
std::optional<double> parse_double(std::string_view raw) {
    if (!raw.empty() && raw.front() == '+')
        raw.remove_prefix(1);
    double v = 0;
    const auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    if (ec != std::errc() || p != raw.data() + raw.size())
        return std::nullopt;
    return v;
}

// Rebuilds the layout from the shortest round-trip digits and the decimal exponent: 45000 arrives
// as "4.5e+04", so digits "45" with exponent 4 are padded to "45000" and given ".0".
std::string float_repr(double v) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, std::size_t(res.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    const auto e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    int exp = 0;
    const std::string_view exp_text = s.substr(e + 1);
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                    exp_text.data() + exp_text.size(), exp);
    // Exponents from -4 to 15 are written out in full; the others stay scientific with at least
    // two exponent digits, as in "1e+16" and "1e-05".
    if (exp < -4 || exp >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exp < 0 ? "e-" : "e+";
        const int a = std::abs(exp);
        if (a < 10)
            out += '0';
        out += std::to_string(a);
    } else if (exp >= 0) {
        const std::size_t int_len = std::size_t(exp) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, int_len);
            out += '.';
            out += digits.substr(int_len);
        }
    } else {
        out += "0.";
        out.append(std::size_t(-exp - 1), '0');
        out += digits;
    }
    return out;
}

QString two(qint64 v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString time_text(qint64 msecs) {
    QString t = QStringLiteral("%1:%2:%3")
                    .arg(two(msecs / 3'600'000), two(msecs / 60'000 % 60), two(msecs / 1000 % 60));
    // The fraction appears only when it is not zero, as six digits: 1500 ms gives
    // "00:00:01.500000".
    if (msecs % 1000)
        t += QStringLiteral(".%1").arg((msecs % 1000) * 1000, 6, 10, QLatin1Char('0'));
    return t;
}

QString datetime_text(const QDate& date, qint64 msecs) {
    return QStringLiteral("%1-%2-%3 ")
               .arg(date.year(), 4, 10, QLatin1Char('0'))
               .arg(two(date.month()), two(date.day())) +
           time_text(msecs);
}

QString duration_text(double days_value) {
    // The bound keeps the product below within 8.64e15 milliseconds, which fits qint64 and the
    // range where a double holds integers exactly.
    if (!std::isfinite(days_value) || std::fabs(days_value) > 1e8)
        return QStringLiteral("#VALUE!");
    const qint64 total = std::llround(days_value * double(MS_PER_DAY));
    qint64 days = total / MS_PER_DAY;
    // Division truncates towards zero, so a negative remainder lowers the day count to keep the
    // time part from going negative: -0.5 becomes "-1 day, 12:00:00".
    if (total % MS_PER_DAY < 0)
        --days;
    const qint64 rest = total - days * MS_PER_DAY;
    QString out;
    if (days != 0)
        out = QStringLiteral("%1 day%2, ").arg(days).arg(std::llabs(days) == 1 ? "" : "s");
    QString t = time_text(rest);
    if (t.startsWith(QLatin1Char('0')) && t.at(1) != QLatin1Char(':'))
        t.remove(0, 1); // hours are not padded
    return out + t;
}

struct IsoValue {
    QDate date; // invalid for a time alone
    qint64 msecs = 0;
    bool has_time = false;
};

// A dash at index 4 marks a leading date; otherwise the whole text is read as a time and the date
// stays invalid, which callers test. A bad date or time rejects the whole value.
std::optional<IsoValue> parse_iso(std::string_view raw) {
    const QString text = from_utf8(raw).trimmed();
    IsoValue v;
    QString time_part;
    if (text.size() >= 10 && text.at(4) == QLatin1Char('-')) {
        v.date = QDate::fromString(text.left(10), Qt::ISODate);
        if (!v.date.isValid())
            return std::nullopt;
        if (text.size() > 10)
            time_part = text.mid(11);
    } else {
        time_part = text;
    }
    if (!time_part.isEmpty()) {
        // Drop a zone designator; the cell shows wall-clock time.
        qsizetype cut = time_part.indexOf(QLatin1Char('Z'));
        if (cut < 0)
            cut = time_part.indexOf(QLatin1Char('+'));
        // Only the time part is searched, so the dashes of the date are not taken for an offset:
        // "10:30:00-05:00" is cut to "10:30:00".
        if (cut < 0)
            cut = time_part.lastIndexOf(QLatin1Char('-'));
        const QTime t =
            QTime::fromString(cut < 0 ? time_part : time_part.left(cut), Qt::ISODateWithMs);
        if (!t.isValid())
            return std::nullopt;
        v.msecs = t.msecsSinceStartOfDay();
        v.has_time = true;
    }
    return v;
}

} // namespace

// Integers are handled as characters and never converted, so long ones keep all their digits.
// "+007" gives "7" and "-0" gives "0".
std::string number_text(std::string_view raw) {
    const bool is_float = raw.find_first_of(".eE") != std::string_view::npos;
    if (!is_float) {
        std::string_view digits = raw;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty())
            return {};
        for (char c : digits) {
            if (c < '0' || c > '9')
                return {};
        }
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        if (digits == "0")
            negative = false;
        return (negative ? "-" : "") + std::string(digits);
    }
    const auto v = parse_double(raw);
    return v ? float_repr(*v) : std::string();
}

std::optional<SerialDateTime> serial_to_datetime(double serial, bool date1904) {
    // Must come before the conversions to qint64 below, which are undefined for huge or non-finite
    // values.
    if (!std::isfinite(serial) || std::fabs(serial) > 3.0e6)
        return std::nullopt;
    // Floor rather than truncation keeps the time of day from going negative: -1.25 splits into
    // day -2 and 18:00.
    const double day = std::floor(serial);
    qint64 msecs = std::llround((serial - day) * double(MS_PER_DAY));
    SerialDateTime out;
    // A fraction that rounds up to a full day is not a time alone; it falls through and is carried
    // into the next day below.
    if (serial >= 0 && serial < 1 && msecs < MS_PER_DAY) {
        out.is_time = true;
        out.msecs = msecs;
        return out;
    }
    // In the 1900 system serial 1 becomes 2 days after the 1899-12-30 base, which is 1900-01-01;
    // serial 59 becomes 60 days, 1900-02-28, the date serial 60 also gives without the shift.
    qint64 days = qint64(day);
    // The 1900 system counts a 29 February 1900 that never was; serials before it are a day off.
    if (!date1904 && serial > 0 && serial < 60)
        days += 1;
    if (msecs >= MS_PER_DAY) {
        days += 1;
        msecs -= MS_PER_DAY;
    }
    // By day numbers: a sheet may hold a hundred thousand dates, and working out a QDate's year
    // costs more than the rest of this.
    static const qint64 BASE_1900 = QDate(1899, 12, 30).toJulianDay();
    static const qint64 BASE_1904 = QDate(1904, 1, 1).toJulianDay();
    static const qint64 FIRST_DAY = QDate(1, 1, 1).toJulianDay();
    static const qint64 LAST_DAY = QDate(9999, 12, 31).toJulianDay();
    const qint64 julian = (date1904 ? BASE_1904 : BASE_1900) + days;
    if (julian < FIRST_DAY || julian > LAST_DAY)
        return std::nullopt;
    out.date = QDate::fromJulianDay(julian);
    out.msecs = msecs;
    return out;
}

// For a shared string the cell's text is an index into the string table, and one that does not
// parse whole gives an empty view. Other kinds return their own text.
std::string_view CellValues::string_of(const SheetRow& row, const SheetCell& cell) const {
    const std::string_view raw = row.text_of(cell);
    if (cell.kind != CellKind::SharedString)
        return raw;
    std::size_t index = 0;
    const auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), index);
    if (ec != std::errc() || p != raw.data() + raw.size())
        return {};
    return strings_.at(index);
}

QString CellValues::text(const SheetRow& row, const SheetCell& cell) const {
    const std::string_view raw = row.text_of(cell);
    switch (cell.kind) {
    case CellKind::Empty:
        return {};
    case CellKind::SharedString:
    case CellKind::String:
    case CellKind::Error:
        return from_utf8(string_of(row, cell));
    case CellKind::Bool:
        return raw == "1" || raw == "true" ? QStringLiteral("True") : QStringLiteral("False");
    case CellKind::IsoDate: {
        const auto v = parse_iso(raw);
        if (!v)
            return from_utf8(raw);
        if (!v->date.isValid())
            return time_text(v->msecs);
        return v->has_time ? datetime_text(v->date, v->msecs) : v->date.toString(Qt::ISODate);
    }
    case CellKind::Number:
        break;
    }
    const NumberFormatKind kind = styles_.format(cell.style).number;
    if (kind != NumberFormatKind::Plain) {
        // A date or duration cell whose text is not a number falls through to the plain route and
        // is shown as it stands.
        if (const auto v = parse_double(raw)) {
            if (kind == NumberFormatKind::Duration)
                return duration_text(*v);
            const auto dt = serial_to_datetime(*v, date1904_);
            if (!dt)
                return QStringLiteral("#VALUE!");
            return dt->is_time ? time_text(dt->msecs) : datetime_text(dt->date, dt->msecs);
        }
    }
    const std::string number = number_text(raw);
    return from_utf8(number.empty() ? raw : std::string_view(number));
}

// Only text can be blank here: numbers, booleans, dates and errors count as values whatever they
// hold, zero included.
bool CellValues::has_value(const SheetRow& row, const SheetCell& cell) const {
    switch (cell.kind) {
    case CellKind::Empty:
        return false;
    case CellKind::SharedString:
    case CellKind::String:
        for (char c : string_of(row, cell)) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return true;
        }
        return false;
    default:
        return true;
    }
}

std::optional<QDate> CellValues::date(const SheetRow& row, const SheetCell& cell) const {
    if (cell.kind == CellKind::IsoDate) {
        const auto v = parse_iso(row.text_of(cell));
        if (v && v->date.isValid())
            return v->date;
        return std::nullopt;
    }
    // Durations are number cells too but have no calendar date, so only the DateTime format
    // passes.
    if (cell.kind != CellKind::Number ||
        styles_.format(cell.style).number != NumberFormatKind::DateTime)
        return std::nullopt;
    const auto v = parse_double(row.text_of(cell));
    if (!v)
        return std::nullopt;
    const auto dt = serial_to_datetime(*v, date1904_);
    if (!dt || dt->is_time)
        return std::nullopt;
    return dt->date;
}

std::optional<bool> CellValues::boolean(const SheetRow& row, const SheetCell& cell) const {
    if (cell.kind != CellKind::Bool)
        return std::nullopt;
    // Any text other than "1" and "true" reads as false, as in text().
    const std::string_view raw = row.text_of(cell);
    return raw == "1" || raw == "true";
}
