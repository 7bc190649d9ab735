#pragma once
// The header's warning about the collector token.
#include <QLabel>

class Settings;

// "Splunk : jeton manquant" in orange, shown while forwarding is on and no token is known:
// events are then dropped, and the operator should know it.
class SplunkTokenWarning : public QLabel {
    Q_OBJECT
public:
    explicit SplunkTokenWarning(const Settings& settings, QWidget* parent = nullptr);
    void follow(const Settings& settings);
};
