#pragma once
// The main window of widget tests, opened by the seed administrator over the account store in
// the current (temporary) home, as the login dialog would open it.
//
//     TempHome home;                  // first: the store lives there
//     AdminWindow a;
//     a.w->desk().auditor.audit("LOAD_EXCEL", "...");
#include <QMainWindow>
#include <gtest/gtest.h>
#include <memory>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "support/desk_parts.h"
#include "support/temp_home.h"

// The administrator's account row, as logging in with the seed password gives it.
inline AccountRow
admin_account(Database& db, const QString& seed_password = test_deployment().admin_seed_password) {
    const AuthResult r = db.authenticate(QStringLiteral("admin"), seed_password);
    EXPECT_TRUE(r.row) << r.message.toStdString();
    return r.row.value_or(AccountRow{});
}

// Over the tests' deployment, or the one given.
struct AdminWindow {
    explicit AdminWindow(const Deployment& deployment = test_deployment())
        : db(std::make_unique<Database>(default_db_path(), deployment.admin_seed_password)),
          w(std::make_unique<QuillonV2>(
              &root, db.get(), admin_account(*db, deployment.admin_seed_password), deployment)) {}
    QMainWindow root;
    std::unique_ptr<Database> db;
    std::unique_ptr<QuillonV2> w;
};
