// Records built in a store stay where they were built, live as long as any pointer to one of
// them, and are destroyed with the store.
#include <gtest/gtest.h>

#include "core/workbook/record_store.h"

namespace {

void add(ServerListBuilder& builder, const QString& server, int row) {
    ServerRecord& r = builder.emplace();
    // A record made in place starts as any new record.
    EXPECT_EQ(r.accord, QStringLiteral("non"));
    EXPECT_EQ(r.status, QStringLiteral("—"));
    EXPECT_FALSE(r.selected);
    EXPECT_FALSE(r._iid.has_value());
    r.server = server;
    r.excel_row = row;
    r._iid = QStringLiteral("r%1").arg(row);
}

TEST(RecordStore, RecordsKeepTheirPlaceAndTheirFieldsAcrossManyBlocks) {
    // Enough records for the blocks to reach their full size several times.
    constexpr int COUNT = 40000;
    ServerListBuilder builder;
    std::vector<const ServerRecord*> addresses;
    for (int i = 0; i < COUNT; ++i) {
        add(builder, QStringLiteral("srv%1").arg(i), i + 2);
        addresses.push_back(builder.list().back().get());
    }
    const ServerList list = builder.take();
    ASSERT_EQ(list.size(), COUNT);
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(list[i].get(), addresses[std::size_t(i)]) << i;
        ASSERT_EQ(list[i]->server, QStringLiteral("srv%1").arg(i));
        ASSERT_EQ(list[i]->excel_row, i + 2);
        ASSERT_EQ(list[i]->_iid, QStringLiteral("r%1").arg(i + 2));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(list[i].get()) % alignof(ServerRecord), 0u);
    }
}

TEST(RecordStore, OneKeptRecordKeepsTheStoreUntilItIsLetGo) {
    // A text shared by every record: it is shared as long as one record holding it lives.
    const QString name = QStringLiteral("srv-") + QString::number(42);
    ASSERT_TRUE(name.isDetached());
    ServerPtr kept;
    {
        ServerListBuilder builder;
        for (int i = 0; i < 1000; ++i)
            add(builder, name, i);
        ServerList list = builder.take();
        EXPECT_FALSE(name.isDetached());
        kept = list[700];
    }
    // The list is gone; the worker's record is still whole and can still be written.
    EXPECT_FALSE(name.isDetached());
    EXPECT_EQ(kept->server, name);
    EXPECT_EQ(kept->excel_row, 700);
    kept->status = QStringLiteral("OK");
    EXPECT_EQ(kept->status, QStringLiteral("OK"));
    kept.reset();
    // Every record was destroyed with the store.
    EXPECT_TRUE(name.isDetached());
}

} // namespace
