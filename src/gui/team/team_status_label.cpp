/*
 * Keeps the header's label in step with the team journal. Both signals of the desk lead to
 * follow(), which asks the desk whether a journal is set and takes the level, text and tooltip
 * from the status it is given.
 */
#include "gui/team/team_status_label.h"

#include "gui/team/team_desk.h"
#include "gui/widgets/style.h"

TeamStatusLabel::TeamStatusLabel(TeamDesk& team, QWidget* parent) : QLabel(parent), team_(team) {
    setObjectName(QStringLiteral("team_status"));
    setFont(ui_font(10, true));
    connect(&team_, &TeamDesk::status_changed, this, &TeamStatusLabel::follow);
    // The answer of on() can change with the parts, so the last status is shown again under the
    // new answer.
    connect(&team_, &TeamDesk::parts_changed, this, [this] { follow(team_.status()); });
    // The signals tell only of later changes; the state at construction is drawn here.
    follow(team_.status());
}

void TeamStatusLabel::follow(const TeamStatus& status) {
    setVisible(team_.on());
    if (!team_.on())
        return;
    const char* colour = status.level == TeamStatus::Level::Error     ? RED
                         : status.level == TeamStatus::Level::Warning ? ORANGE
                                                                      : GREEN;
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; font-family: \"%3\";"
                                 " font-size: 10pt; font-weight: bold; }")
                      .arg(QLatin1String(HEADER_BG), QLatin1String(colour), font_family()));
    setText(status.header);
    setToolTip(status.detail);
}
