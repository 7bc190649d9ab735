#pragma once
// The team database's password kept between runs in the system's credential store, when the
// operator ticks "Conserver le mot de passe dans le coffre du système" in the settings dialog.
// Read once at start: a kept password goes into the session's settings (unless one was typed in
// the meantime) and the team journal is brought up with it. Never in the settings file.
#include <QObject>
#include <QString>
#include <functional>

class LogPanes;
class SecretStore;
class Settings;

class TeamPasswordKeeper : public QObject {
    Q_OBJECT
public:
    // The password's name in the credential store.
    static constexpr char KEY[] = "team_journal_password";

    // `settings`: the session's, where a kept password goes. `reapply`: brings the team journal
    // up to date with the settings (after the read).
    TeamPasswordKeeper(Settings& settings, LogPanes& logs, std::function<void()> reapply,
                       QObject* parent = nullptr);

    // Makes the store and reads it (once).
    void start();
    // Between `start` and the store's answer.
    bool reading() const { return reading_; }
    // The store holds the password, as far as this run knows.
    bool kept() const;
    // After a save of the settings dialog: keeps the password in force, or forgets the kept
    // one, as the operator chose.
    void apply_choice(bool keep);

    // Null before `start`.
    SecretStore* store() const { return store_; }

private:
    Settings& settings_;
    LogPanes& logs_;
    std::function<void()> reapply_;
    SecretStore* store_ = nullptr;
    bool reading_ = false;
};
