#pragma once
// The header's line about the team journal, beside the Splunk one: "Équipe : connecté" in green,
// waiting entries or an unencrypted link in orange, a problem in red (its French line as the
// tooltip). Hidden while no team journal is set.
#include <QLabel>

class TeamDesk;
struct TeamStatus;

class TeamStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit TeamStatusLabel(TeamDesk& team, QWidget* parent = nullptr);

private:
    void follow(const TeamStatus& status);
    TeamDesk& team_;
};
