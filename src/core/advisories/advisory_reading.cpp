/*
 * Stores an advisory reading as JSON text, reads such text back, and derives the security counts
 * from a reading's lists. finish_reading() sets the order of the lists and the counts; the JSON
 * reader runs it as its last step, while the writer takes the lists in the order it finds them.
 * Both directions share the two name tables, so a severity or type written here is found again by
 * name. On the reading side every failed check gives an absent result, never a half-filled
 * reading.
 */
#include "core/advisories/advisory_reading.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <climits>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/advisories/package_names.h"

namespace {

// Indexed by the numeric value of Severity, so the order must match the enum: "Critical" is 0,
// "None" is 5. If only one of the two were reordered, stored names would come back as other
// severities.
constexpr std::array<const char*, 6> SEVERITY_NAMES = {"Critical", "Important", "Moderate",
                                                       "Low",      "Unknown",   "None"};
// Indexed by AdvisoryType in the same way.
constexpr std::array<const char*, 4> TYPE_NAMES = {"security", "bugfix", "enhancement", "other"};

// Version of the stored text; a reader refuses another.
constexpr int FORMAT = 1;

using Json = nlohmann::ordered_json;

Json string_list(const QStringList& list) {
    Json a = Json::array();
    for (const QString& s : list)
        a.push_back(s.toStdString());
    return a;
}

// One element that is not a string rejects the whole list, while an empty array is a valid empty
// list.
std::optional<QStringList> read_string_list(const Json& j) {
    if (!j.is_array())
        return std::nullopt;
    QStringList out;
    out.reserve(static_cast<qsizetype>(j.size()));
    for (const Json& e : j) {
        if (!e.is_string())
            return std::nullopt;
        out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

// A missing key and a value of another type both give an absent result. An empty string counts as
// present, which matters for "unreadable", where empty means the advisories were read.
std::optional<QString> read_string(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<Advisory> read_advisory(const Json& j) {
    if (!j.is_object())
        return std::nullopt;
    const auto id = read_string(j, "id");
    const auto type = read_string(j, "type");
    const auto severity = read_string(j, "severity");
    // The two contains() checks must come before the j["packages"] and j["cves"] below: on a const
    // Json, operator[] requires that the key exists.
    if (!id || !type || !severity || !j.contains("packages") || !j.contains("cves"))
        return std::nullopt;
    const auto t = advisory_type_from_name(*type);
    const auto s = severity_from_name(*severity);
    const auto packages = read_string_list(j["packages"]);
    const auto cves = read_string_list(j["cves"]);
    // A type or severity name outside the tables rejects the advisory, just as a malformed list
    // does.
    if (!t || !s || !packages || !cves)
        return std::nullopt;
    return Advisory{*id, *t, *s, *packages, *cves};
}

} // namespace

QString severity_name(Severity s) {
    return QString::fromLatin1(SEVERITY_NAMES[static_cast<size_t>(s)]);
}

// The match is exact, case included: "critical" finds nothing.
std::optional<Severity> severity_from_name(QStringView name) {
    for (size_t i = 0; i < SEVERITY_NAMES.size(); ++i)
        if (name == QLatin1StringView(SEVERITY_NAMES[i]))
            return static_cast<Severity>(i);
    return std::nullopt;
}

QString advisory_type_name(AdvisoryType t) {
    return QString::fromLatin1(TYPE_NAMES[static_cast<size_t>(t)]);
}

std::optional<AdvisoryType> advisory_type_from_name(QStringView name) {
    for (size_t i = 0; i < TYPE_NAMES.size(); ++i)
        if (name == QLatin1StringView(TYPE_NAMES[i]))
            return static_cast<AdvisoryType>(i);
    return std::nullopt;
}

// The tests follow the enum's order, so the first count that is not zero gives the same answer as
// more_urgent() would.
Severity SecurityCounts::worst() const {
    if (critical)
        return Severity::Critical;
    if (important)
        return Severity::Important;
    if (moderate)
        return Severity::Moderate;
    if (low)
        return Severity::Low;
    if (unknown)
        return Severity::Unknown;
    return Severity::None;
}

// The set removes repeats across advisories: lists of two CVEs each that share one count as 3, not
// 4.
int AdvisoryReading::cve_count() const {
    QSet<QString> seen;
    for (const Advisory& a : advisories)
        for (const QString& c : a.cves)
            seen.insert(c);
    return static_cast<int>(seen.size());
}

void finish_reading(AdvisoryReading& reading) {
    // std::unique drops only adjacent repeats, so the sort has to come first. Each remaining
    // update then owns exactly one index in the map and in `worst` below.
    std::sort(reading.updates.begin(), reading.updates.end());
    reading.updates.erase(std::unique(reading.updates.begin(), reading.updates.end()),
                          reading.updates.end());
    // Stable, so entries equal in both severity and id keep the order they came in.
    std::stable_sort(reading.advisories.begin(), reading.advisories.end(),
                     [](const Advisory& a, const Advisory& b) {
                         if (a.severity != b.severity)
                             return more_urgent(a.severity, b.severity);
                         return a.id < b.id;
                     });
    // The most urgent security severity that covers each update.
    QHash<QStringView, qsizetype> update_index;
    update_index.reserve(reading.updates.size());
    // The keys are views into the strings of reading.updates, so that list must stay unchanged
    // until the lookups are done.
    for (qsizetype i = 0; i < reading.updates.size(); ++i)
        update_index.insert(QStringView(reading.updates[i]), i);
    // One slot per update, starting at None, the least urgent value, so that any real security
    // severity replaces it.
    std::vector<Severity> worst(static_cast<size_t>(reading.updates.size()), Severity::None);
    QString key; // "name.arch" of one package, its buffer reused
    for (const Advisory& a : reading.advisories) {
        if (a.type != AdvisoryType::Security)
            continue;
        for (const QString& p : a.packages) {
            // A package name that cannot be split adds nothing to the counts but stays in the
            // advisory's list.
            const auto n = parse_nevra(p);
            if (!n)
                continue;
            key.clear();
            // Version and release are left out, so name bash with architecture x86_64 looks up
            // "bash.x86_64" whatever version the advisory names.
            key.append(n->name).append(QLatin1Char('.')).append(n->arch);
            // An advisory may list packages that are not pending here; they are not counted.
            const auto it = update_index.constFind(QStringView(key));
            if (it == update_index.constEnd())
                continue;
            Severity& w = worst[static_cast<size_t>(*it)];
            // Keeps the most urgent severity per update: one covered by a Low and a Critical
            // advisory ends as Critical and adds 1 to `critical`, nothing to `low`.
            if (more_urgent(a.severity, w))
                w = a.severity;
        }
    }
    // Each slot raises at most one counter, so total() cannot exceed the number of distinct
    // updates.
    SecurityCounts counts;
    for (const Severity w : worst) {
        switch (w) {
        case Severity::Critical:
            ++counts.critical;
            break;
        case Severity::Important:
            ++counts.important;
            break;
        case Severity::Moderate:
            ++counts.moderate;
            break;
        case Severity::Low:
            ++counts.low;
            break;
        case Severity::Unknown:
            ++counts.unknown;
            break;
        case Severity::None:
            break;
        }
    }
    reading.security = counts;
}

QByteArray advisory_reading_to_json(const AdvisoryReading& reading) {
    // ordered_json keeps keys in insertion order, so the order of these assignments is the order
    // in the stored text.
    Json j = Json::object();
    j["format"] = FORMAT;
    j["family"] = reading.family.toStdString();
    // null stands for a count that was not read, which keeps it apart from 0.
    j["pending"] = reading.pending ? Json(*reading.pending) : Json(nullptr);
    j["updates"] = string_list(reading.updates);
    j["kernel"] = reading.kernel_pending;
    j["unreadable"] = reading.unreadable.toStdString();
    Json list = Json::array();
    for (const Advisory& a : reading.advisories) {
        Json e = Json::object();
        e["id"] = a.id.toStdString();
        e["type"] = advisory_type_name(a.type).toStdString();
        e["severity"] = severity_name(a.severity).toStdString();
        e["packages"] = string_list(a.packages);
        e["cves"] = string_list(a.cves);
        list.push_back(std::move(e));
    }
    j["advisories"] = std::move(list);
    // Replacement of invalid UTF-8 keeps the dump from throwing on text a tool garbled.
    return QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<AdvisoryReading> advisory_reading_from_json(const QByteArray& text) {
    // With exceptions turned off, malformed text gives a discarded value, tested next, instead of
    // a throw.
    const Json j = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto format = j.find("format");
    if (format == j.end() || !format->is_number_integer() || format->get<int>() != FORMAT)
        return std::nullopt;
    AdvisoryReading r;
    const auto family = read_string(j, "family");
    const auto unreadable = read_string(j, "unreadable");
    const auto pending = j.find("pending");
    const auto kernel = j.find("kernel");
    const auto advisories = j.find("advisories");
    if (!family || !unreadable || pending == j.end() || kernel == j.end() ||
        !kernel->is_boolean() || advisories == j.end() || !advisories->is_array() ||
        !j.contains("updates"))
        return std::nullopt;
    if (pending->is_number_integer()) {
        const auto n = pending->get<long long>();
        // Read as long long so the range can be tested before narrowing to int: 2147483648 is
        // refused rather than wrapped.
        if (n < 0 || n > INT_MAX)
            return std::nullopt;
        r.pending = static_cast<int>(n);
    } else if (!pending->is_null()) {
        return std::nullopt;
    }
    const auto updates = read_string_list(j["updates"]);
    if (!updates)
        return std::nullopt;
    r.family = *family;
    r.unreadable = *unreadable;
    r.updates = *updates;
    r.kernel_pending = kernel->get<bool>();
    for (const Json& e : *advisories) {
        auto a = read_advisory(e);
        // A single bad advisory rejects the whole text; skipping it would make the derived counts
        // too low without any sign.
        if (!a)
            return std::nullopt;
        r.advisories.push_back(std::move(*a));
    }
    // Must come after both lists are filled, since the counts are not in the text and are computed
    // from them.
    finish_reading(r);
    return r;
}
