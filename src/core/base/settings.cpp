#include "core/base/settings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/base/deployment.h"
#include "core/base/whole_file.h"

namespace {

nlohmann::ordered_json default_settings(const Deployment& d) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["keyfile"] = "C:\\scripts\\id_rsa_divedoriv.pem";
    j["keyfile2"] = "C:\\scripts\\id_rsa_doradezad.ppk";
    j["cybr_user"] = d.cybr_user.toStdString();
    j["target_user"] = "doradezad";
    j["psmp"] = d.psmp.toStdString();
    j["timeout"] = 20;
    j["parallelism"] = 3;
    j["excel_file"] = "";
    j["patcher"] = "";
    j["vs_user"] = "";
    j["splunk_enabled"] = "false";
    j["splunk_url"] = "";
    j["splunk_index"] = "main";
    j["proxy_url"] = d.proxy_url.toStdString();
    j["sharepoint_notif_path"] = "";
    // A libpq connection URI without password; empty: the journal stays on this desk alone.
    j["journal_url"] = "";
    return j;
}

// The keys whose default comes from the deployment and that it left empty.
QStringList empty_deployment_defaults(const Deployment& d) {
    QStringList keys;
    if (d.cybr_user.isEmpty())
        keys << QStringLiteral("cybr_user");
    if (d.psmp.isEmpty())
        keys << QStringLiteral("psmp");
    if (d.proxy_url.isEmpty())
        keys << QStringLiteral("proxy_url");
    return keys;
}

// An empty value of a key whose default the deployment left empty is that fallback, not a
// choice: written down, it would hide the deployment's value for good once there is one.
bool is_empty_fallback(const Settings& settings, const std::string& key,
                       const nlohmann::ordered_json& v) {
    return v.is_string() && v.get<std::string>().empty() &&
           settings.empty_defaults().contains(QString::fromStdString(key));
}

bool is_session_only(const std::string& key) {
    return (!key.empty() && key[0] == '_') || key == "splunk_token";
}

// `timeout` and `parallelism` are written as numbers, everything else as text.
nlohmann::ordered_json to_stored(const std::string& key, const nlohmann::ordered_json& v) {
    if (key == "timeout" || key == "parallelism") {
        if (v.is_number())
            return v;
        if (v.is_string()) {
            bool ok = false;
            const int n = QString::fromStdString(v.get<std::string>()).trimmed().toInt(&ok);
            if (ok)
                return n;
        }
        // Not a whole number: keep what the user had rather than inventing a value.
        return v;
    }
    if (v.is_string())
        return v;
    if (v.is_boolean())
        return v.get<bool>() ? "true" : "false";
    if (v.is_null())
        return "";
    if (v.is_number())
        return v.dump();
    return v.dump();
}

// Settings are texts and numbers. A value nested deeper than this is no settings file's, and
// copying or writing it out would go one call deeper per level, past the end of the stack.
constexpr int MAX_SETTINGS_DEPTH = 64;

// The top-level object of a settings file's text; nothing when the text is not a JSON object or
// nests too deep.
std::optional<nlohmann::ordered_json> settings_object(const QByteArray& bytes) {
    bool too_deep = false;
    const auto within_depth = [&too_deep](int depth, nlohmann::ordered_json::parse_event_t,
                                          nlohmann::ordered_json&) {
        too_deep = too_deep || depth > MAX_SETTINGS_DEPTH;
        return !too_deep;
    };
    auto parsed = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), within_depth, false);
    if (too_deep || parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// A settings file that the program could not use (a hand edit gone wrong, a file another program
// holds) was loaded as the defaults: a save must not replace it with them without a trace. Its
// bytes are first kept beside it, as ".quillon_settings.json.illisible" (or "-2", "-3"...); one
// that cannot be read, or kept, is left as it is and the save is given up, as a failed write.
bool keep_unusable_file(const QString& path) {
    QFile f(path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    if (bytes.trimmed().isEmpty() || settings_object(bytes))
        return true;
    for (int n = 1; n <= 100; ++n) {
        const QString kept = path + QStringLiteral(".illisible") +
                             (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        if (!QFile::exists(kept))
            return write_whole_file(kept, bytes);
    }
    return false;
}

} // namespace

Settings::Settings(const Deployment& deployment)
    : values_(default_settings(deployment)),
      empty_defaults_(empty_deployment_defaults(deployment)) {}

Settings::Settings() : Settings(Deployment{}) {}

bool Settings::contains(const QString& key) const {
    return values_.contains(key.toStdString());
}

QString Settings::text(const QString& key) const {
    auto it = values_.find(key.toStdString());
    if (it == values_.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_boolean())
        return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(it->dump());
}

int Settings::number(const QString& key, int fallback) const {
    auto it = values_.find(key.toStdString());
    if (it == values_.end())
        return fallback;
    // A hand-edited file may hold any JSON number; only what fits an int is taken.
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(hi) ? static_cast<int>(n) : fallback;
    }
    if (it->is_number_integer()) {
        const auto n = it->get<std::int64_t>();
        return n >= lo && n <= hi ? static_cast<int>(n) : fallback;
    }
    if (it->is_number()) {
        const double d = std::trunc(it->get<double>());
        return d >= lo && d <= hi ? static_cast<int>(d) : fallback;
    }
    if (it->is_string()) {
        bool ok = false;
        const int n = QString::fromStdString(it->get<std::string>()).trimmed().toInt(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

void Settings::set(const QString& key, const QString& value) {
    values_[key.toStdString()] = value.toStdString();
}

void Settings::set(const QString& key, int value) {
    values_[key.toStdString()] = value;
}

void Settings::set_json(const QString& key, const nlohmann::ordered_json& value) {
    values_[key.toStdString()] = value;
}

void Settings::remove(const QString& key) {
    values_.erase(key.toStdString());
}

QStringList Settings::keys() const {
    QStringList out;
    for (auto it = values_.begin(); it != values_.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

QString settings_file_path() {
    return QDir::home().filePath(QStringLiteral(".quillon_settings.json"));
}

Settings load_settings(const Deployment& deployment) {
    Settings s(deployment);
    QFile f(settings_file_path());
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return s;
    const std::optional<nlohmann::ordered_json> parsed = settings_object(f.readAll());
    if (!parsed)
        return s;
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
        s.set_json(QString::fromStdString(it.key()), it.value());
    return s;
}

void save_settings(const Settings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    const auto& all = settings.json();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (is_session_only(it.key()) || is_empty_fallback(settings, it.key(), it.value()))
            continue;
        out[it.key()] = to_stored(it.key(), it.value());
    }
    std::string text;
    try {
        text = out.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    } catch (...) {
        return;
    }
    if (!keep_unusable_file(settings_file_path()))
        return;
    QSaveFile f(settings_file_path());
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.commit(); // a failure leaves the old file as it was, silently
}
