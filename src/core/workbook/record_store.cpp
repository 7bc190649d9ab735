#include "core/workbook/record_store.h"

#include <algorithm>
#include <new>

namespace {

// The first block holds a sheet of a few hundred rows; every later one is large, a whole number
// of large pages. (Blocks that doubled in size from the first would leave megabytes of records
// on small pages.)
constexpr std::size_t FIRST_BLOCK_RECORDS = 512;
constexpr std::size_t LARGE_BLOCK_BYTES = 2 * LargeBuffer::LARGE_PAGE;
static_assert(alignof(ServerRecord) <= alignof(std::max_align_t));

} // namespace

RecordStore::~RecordStore() {
    for (Block& b : blocks_)
        std::destroy_n(reinterpret_cast<ServerRecord*>(b.memory.data()), b.used);
}

ServerRecord* RecordStore::next_place() {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        LargeBuffer memory(blocks_.empty() ? FIRST_BLOCK_RECORDS * sizeof(ServerRecord)
                                           : LARGE_BLOCK_BYTES);
        const std::size_t capacity = memory.size() / sizeof(ServerRecord);
        blocks_.push_back(Block{std::move(memory), capacity, 0});
    }
    Block& b = blocks_.back();
    return reinterpret_cast<ServerRecord*>(b.memory.data()) + b.used;
}

ServerRecord* RecordStore::emplace() {
    // Default-initialised, not value-initialised: the members' own initialisers are all there
    // is, with no clearing of the whole record before them.
    ServerRecord* at = ::new (static_cast<void*>(next_place())) ServerRecord;
    ++blocks_.back().used;
    ++size_;
    return at;
}
