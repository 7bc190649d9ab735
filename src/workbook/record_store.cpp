#include "workbook/record_store.h"

#include <algorithm>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// The first block holds a sheet of a few hundred rows; every later one is large, a whole number
// of large pages. (Blocks that doubled in size from the first would leave megabytes of records
// on small pages.)
constexpr std::size_t FIRST_BLOCK_RECORDS = 512;
constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t LARGE_BLOCK_BYTES = 2 * LARGE_PAGE;
static_assert(sizeof(ServerRecord) <= LARGE_BLOCK_BYTES);

// Bytes of a block of `records`: large blocks are rounded up to whole large pages.
std::size_t block_bytes(std::size_t records) {
    const std::size_t bytes = records * sizeof(ServerRecord);
    return bytes < LARGE_PAGE ? bytes : (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
}

// Large blocks sit on large-page boundaries and ask to be backed by large pages: the first
// write to each 4 KiB page of fresh memory is a page fault, and under some virtual machines a
// fault costs more than filling the page. A hint only, which the system may ignore.
std::align_val_t block_alignment(std::size_t bytes) {
    return std::align_val_t(bytes >= LARGE_PAGE ? LARGE_PAGE : alignof(ServerRecord));
}

void advise_large_pages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    if (bytes >= LARGE_PAGE)
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
}

} // namespace

RecordStore::~RecordStore() {
    for (Block& b : blocks_) {
        auto* records = static_cast<ServerRecord*>(b.memory);
        std::destroy_n(records, b.used);
        const std::size_t bytes = block_bytes(b.capacity);
        ::operator delete(b.memory, block_alignment(bytes));
    }
}

ServerRecord* RecordStore::next_place() {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        const std::size_t capacity =
            blocks_.empty() ? FIRST_BLOCK_RECORDS : LARGE_BLOCK_BYTES / sizeof(ServerRecord);
        const std::size_t bytes = block_bytes(capacity);
        blocks_.reserve(blocks_.size() + 1);
        Block block;
        block.memory = ::operator new(bytes, block_alignment(bytes));
        block.capacity = capacity;
        advise_large_pages(block.memory, bytes);
        blocks_.push_back(block);
    }
    Block& b = blocks_.back();
    return static_cast<ServerRecord*>(b.memory) + b.used;
}

ServerRecord* RecordStore::emplace() {
    // Default-initialised, not value-initialised: the members' own initialisers are all there
    // is, with no clearing of the whole record before them.
    ServerRecord* at = ::new (static_cast<void*>(next_place())) ServerRecord;
    ++blocks_.back().used;
    ++size_;
    return at;
}
