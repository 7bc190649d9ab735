#pragma once
// The records of a whole sheet, built in place in a few large blocks that never move. A sheet
// of a hundred thousand rows makes tens of megabytes of records; building them one by one on the
// heap, or in a list that grows by copying, touches that memory several times over.
#include <cstddef>
#include <memory>
#include <vector>

#include "core/base/large_buffer.h"
#include "core/workbook/server_record.h"

class RecordStore {
public:
    RecordStore() = default;
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // A new record with the fields of a new ServerRecord, made in its place; it stays at the
    // returned address until the store goes. Throws std::bad_alloc.
    ServerRecord* emplace();
    std::size_t size() const { return size_; }

private:
    struct Block {
        LargeBuffer memory;
        std::size_t capacity = 0; // records
        std::size_t used = 0;
    };
    ServerRecord* next_place();

    std::vector<Block> blocks_;
    std::size_t size_ = 0;
};

// Builds a server list whose records live in one store: each pointer of the list shares the
// ownership of the whole store, so a worker that keeps one record keeps them all until it lets
// go. Records are updated in place as with any other list.
class ServerListBuilder {
public:
    ServerListBuilder() : store_(std::make_shared<RecordStore>()) {}
    // Appends a new record and hands it out to be filled in place. Throws std::bad_alloc.
    ServerRecord& emplace() {
        ServerRecord* r = store_->emplace();
        list_.append(ServerPtr(store_, r));
        return *r;
    }
    ServerList& list() { return list_; }
    ServerList take() { return std::move(list_); }

private:
    std::shared_ptr<RecordStore> store_;
    ServerList list_;
};
