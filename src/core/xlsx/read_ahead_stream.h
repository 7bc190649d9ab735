#pragma once
// Reads a part on a second thread, a few pieces ahead of its reader: a large worksheet is
// inflated (and its checksum computed) while the rows already inflated are being scanned.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/large_buffer.h"
#include "core/xlsx/part_stream.h"

class ReadAheadStream final : public PartStream {
public:
    // Starts reading `inner` at once. Its source (the package) must outlive this stream.
    explicit ReadAheadStream(std::unique_ptr<PartStream> inner,
                             std::size_t piece = std::size_t{1} << 20, std::size_t pieces = 4);
    // Stops the reading thread (within one piece) and waits for it.
    ~ReadAheadStream() override;
    ReadAheadStream(const ReadAheadStream&) = delete;
    ReadAheadStream& operator=(const ReadAheadStream&) = delete;

    // What `inner` would give, in the same order; a failure of `inner` is thrown here, after the
    // bytes that came before it.
    std::size_t read(char* out, std::size_t capacity) override;

private:
    struct Piece {
        char* bytes = nullptr; // piece_size_ of them, in memory_
        std::size_t used = 0;
    };
    void run();

    std::unique_ptr<PartStream> inner_;
    std::size_t piece_size_;
    LargeBuffer memory_;
    std::vector<Piece> pieces_;
    // A ring: the reading thread fills pieces_[filled_ % n], the reader empties
    // pieces_[taken_ % n]; filled_ - taken_ pieces are ready.
    std::size_t filled_ = 0;
    std::size_t taken_ = 0;
    std::size_t offset_ = 0; // in the piece being emptied
    bool finished_ = false;  // the reading thread has given its last piece
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable ready_; // a piece was filled, or the thread finished
    std::condition_variable free_;  // a piece was emptied, or the stream is stopping
    std::thread thread_;
};
