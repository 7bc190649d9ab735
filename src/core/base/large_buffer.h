#pragma once
// Fresh memory for a large buffer that is written right after it is allocated: the records of a
// sheet of a hundred thousand rows, the pieces of a part being inflated.
#include <cstddef>

class LargeBuffer {
public:
    // Throws std::bad_alloc. Buffers of a large page or more sit on large-page boundaries, span
    // whole large pages, and ask the system to back them with large pages: the first write to
    // each 4 KiB page of fresh memory is a page fault, and under some virtual machines a fault
    // costs more than filling the page. A hint only, which the system may ignore (and which
    // does nothing outside Linux).
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    char* data() const { return data_; }
    // At least the size asked for.
    std::size_t size() const { return size_; }

    static constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};
