#pragma once
// The main window of widget tests, opened by the seed administrator over the account store in
// the current (temporary) home, as the login dialog would open it.
//
//     TempHome home;                  // first: the store and the deployment live there
//     AdminWindow a;
//     a.w->desk().auditor.audit("LOAD_EXCEL", "...");
#include <QMainWindow>
#include <gtest/gtest.h>
#include <memory>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/base/deployment.h"
#include "support/desk_parts.h"

// The administrator's account row, as logging in with the deployment's seed password gives it.
inline AccountRow admin_account(Database& db) {
    const AuthResult r = db.authenticate(QStringLiteral("admin"), deployment().admin_seed_password);
    EXPECT_TRUE(r.row) << r.message.toStdString();
    return r.row.value_or(AccountRow{});
}

struct AdminWindow {
    QMainWindow root;
    std::unique_ptr<Database> db = std::make_unique<Database>();
    std::unique_ptr<QuillonV2> w = std::make_unique<QuillonV2>(&root, db.get(), admin_account(*db));
};
