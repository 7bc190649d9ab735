#pragma once
// The steps of start-up that stand between the account store and the main window.
#include <QString>
#include <optional>

#include "core/accounts/account_row.h"
#include "core/base/deployment.h"

class Database;
class QWidget;

// The deployment file beside the executable.
QString deployment_file_path();

// Reads the deployment file, once, for start-up to hand on. When it is missing or broken, an
// error box names the file and the answer is nothing: the program stops before anything else,
// store or no store.
std::optional<Deployment> read_deployment_file();

// Login, then the forced password change when the account requires it. Nothing when the user
// quits the login or the forced change does not succeed.
std::optional<AccountRow> admit_user(QWidget* root, Database* db);

// Closing `window` ends the process at once: worker threads never keep it alive. Event filters
// installed on `window` afterwards see the close first and may refuse it.
void exit_when_closed(QWidget* window);
