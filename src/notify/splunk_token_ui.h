#pragma once
// The main window's side of the collector token kept between runs: the header's warning, the
// reading of the credential store at start and the operator's choice in the settings dialog.
#include <QLabel>

class QuillonV2;
class Settings;

// "Splunk : jeton manquant" in orange, shown while forwarding is on and no token is known:
// events are then dropped, and the operator should know it.
class SplunkTokenWarning : public QLabel {
    Q_OBJECT
public:
    explicit SplunkTokenWarning(const Settings& settings, QWidget* parent = nullptr);
    void follow(const Settings& settings);
};

// Creates the window's token store and reads it; a kept token is taken in when it arrives,
// unless one was typed in the meantime. Audit events recorded before the answer wait for it.
void start_token_store(QuillonV2& w);

// After a save of the settings dialog: keeps the token in the store or forgets it, as the
// operator chose, and brings the header's warning up to date.
void apply_token_choice(QuillonV2& w, bool keep);

// The header's warning follows the window's settings.
void refresh_token_warning(QuillonV2& w);
