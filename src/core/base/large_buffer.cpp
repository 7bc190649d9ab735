/*
 * Allocates with an alignment chosen from the size and frees with the same one. Both sides derive
 * it from size_, so size_ must keep the rounded size and move together with data_.
 */
#include "core/base/large_buffer.h"

#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

std::align_val_t alignment_of(std::size_t bytes) {
    return std::align_val_t(bytes >= LargeBuffer::LARGE_PAGE ? LargeBuffer::LARGE_PAGE
                                                             : alignof(std::max_align_t));
}

} // namespace

LargeBuffer::LargeBuffer(std::size_t bytes) {
    // 3 MiB becomes 4 MiB; sizes under 2 MiB stay as asked.
    size_ = bytes < LARGE_PAGE ? bytes : (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    data_ = static_cast<char*>(::operator new(size_, alignment_of(size_)));
#if defined(MADV_HUGEPAGE)
    if (size_ >= LARGE_PAGE)
        madvise(data_, size_, MADV_HUGEPAGE);
#endif
}

LargeBuffer::~LargeBuffer() {
    if (data_)
        ::operator delete(data_, alignment_of(size_));
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        // Takes the old block and frees it on leaving this scope. Without the self test, moving a
        // buffer onto itself would lose its contents.
        LargeBuffer gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}
