/*
 * A fixed text whose visibility alone follows the settings: it is worked out at construction and
 * again at each follow(), so a change of settings shows only after another call.
 */
#include "gui/notify/splunk_token_ui.h"

#include "core/notify/splunk_token.h"
#include "gui/widgets/style.h"

SplunkTokenWarning::SplunkTokenWarning(const Settings& settings, QWidget* parent)
    : QLabel(QStringLiteral("Splunk : jeton manquant"), parent) {
    setObjectName(QStringLiteral("splunk_token_warning"));
    setFont(ui_font(10, true));
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; font-family: \"%3\";"
                                 " font-size: 10pt; font-weight: bold; }")
                      .arg(QLatin1String(HEADER_BG), QLatin1String(ORANGE), font_family()));
    // Given no parent, a label made visible here opens as its own window.
    follow(settings);
}

void SplunkTokenWarning::follow(const Settings& settings) {
    setVisible(splunk_token_missing(settings));
}
