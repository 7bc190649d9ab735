#pragma once
// A suite of tests sharing one PostgreSQL server of their own, started before the suite's first
// test and stopped after its last; each test makes the databases it needs.
#include <gtest/gtest.h>

#include "support/postgres_peer.h"

class PostgresSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pg_ = new PostgresPeer(); }
    static void TearDownTestSuite() {
        delete pg_;
        pg_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(pg_->ok()) << pg_->error().toStdString(); }

    // A database of its own, "{prefix}{n}", owned by a login role of the same name.
    static QString fresh_database(const QString& prefix, const QString& password) {
        static int n = 0;
        const QString name = QStringLiteral("%1%2").arg(prefix).arg(++n);
        pg_->add_desk_database(name, name, password);
        return name;
    }
    // The rows of `text` run as the superuser in `db`.
    static QStringList sql(const QString& db, const QString& text) { return pg_->sql(text, db); }

    static inline PostgresPeer* pg_ = nullptr;
};
