#pragma once
// The per-user settings map: text keys to values, in insertion order (defaults first). Keys that
// begin with "_" live in memory only. A value type: workers get a copy, the settings dialog hands
// the main window a new map, so nobody reads a map that another thread is changing.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

struct Deployment;

class Settings {
public:
    // DEFAULT_SETTINGS, the vault account, bastion and proxy taken from the deployment.
    explicit Settings(const Deployment& deployment);
    // The same defaults for a deployment that leaves those three empty.
    Settings();

    bool contains(const QString& key) const;
    // The value as text: strings as they stand, numbers in decimal, anything else as compact
    // JSON; "" when the key is missing.
    QString text(const QString& key) const;
    // The value as a whole number (a number, or a text holding one); `fallback` otherwise.
    int number(const QString& key, int fallback) const;
    void set(const QString& key, const QString& value);
    void set(const QString& key, int value);
    void set_json(const QString& key, const nlohmann::ordered_json& value);
    void remove(const QString& key);
    QStringList keys() const; // map order
    const nlohmann::ordered_json& json() const { return values_; }

    // The values alone: two maps that hold the same values are equal.
    bool operator==(const Settings& other) const { return values_ == other.values_; }

    // Keys whose default the deployment left empty: an empty value there is that fallback, not
    // the operator's choice, and is not written to the file.
    const QStringList& empty_defaults() const { return empty_defaults_; }

private:
    nlohmann::ordered_json values_;
    QStringList empty_defaults_;
};

// The settings file in the user's home directory.
QString settings_file_path();
// The defaults of `deployment` overlaid with the file; silently the defaults when the file is
// unusable.
Settings load_settings(const Deployment& deployment);
// Writes every key but the session-only ones and the empty fallbacks of the defaults the map was
// built on; failures are ignored without a message. A file on disk that is not a JSON object is
// first kept beside as ".quillon_settings.json.illisible"; one that cannot be read is left alone
// and nothing is written.
void save_settings(const Settings& settings);
