/*
 * A background thread fills a ring of equal pieces from the wrapped stream while the caller drains
 * them in the same order. The thread publishes a piece by raising filled_, and read() gives it
 * back by raising taken_; both counts change under the mutex, while the bytes are copied outside
 * it. Between those two steps a piece belongs to one side, so its bytes need no lock.
 */
#include "core/xlsx/read_ahead_stream.h"

#include <algorithm>
#include <cstring>

ReadAheadStream::ReadAheadStream(std::unique_ptr<PartStream> inner, std::size_t piece,
                                 std::size_t pieces)
    : inner_(std::move(inner)), piece_size_(std::max<std::size_t>(piece, 1)),
      memory_(piece_size_ * std::max<std::size_t>(pieces, 2)),
      pieces_(std::max<std::size_t>(pieces, 2)) {
    for (std::size_t i = 0; i < pieces_.size(); ++i)
        pieces_[i].bytes = memory_.data() + i * piece_size_;
    // Started last, once the pieces point into memory_, because run() uses them straight away.
    thread_ = std::thread([this] { run(); });
}

ReadAheadStream::~ReadAheadStream() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex so that the thread cannot test the flag, miss the wake-up and then
        // sleep for good.
        stopping_ = true;
    }
    free_.notify_all();
    thread_.join();
}

void ReadAheadStream::run() {
    const std::size_t n = pieces_.size();
    for (std::size_t index = 0;; ++index) {
        {
            std::unique_lock lock(mutex_);
            // With 4 pieces, index 4 would reuse piece 0, so it waits until taken_ reaches 1.
            free_.wait(lock, [&] { return stopping_ || index - taken_ < n; });
            if (stopping_)
                return;
        }
        // The piece at `index` is the thread's alone until it is counted as filled.
        Piece& piece = pieces_[index % n];
        std::size_t used = 0;
        bool at_end = false;
        std::exception_ptr failure;
        try {
            while (used < piece_size_) {
                const std::size_t got = inner_->read(piece.bytes + used, piece_size_ - used);
                if (got == 0) {
                    at_end = true;
                    break;
                }
                used += got;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        piece.used = used;
        {
            const std::lock_guard lock(mutex_);
            // Bytes read before a failure are still published, but an empty piece never is, so the
            // reader finds something to copy in each piece it takes.
            if (used > 0)
                filled_ = index + 1;
            if (at_end || failure) {
                failure_ = failure;
                finished_ = true;
            }
        }
        ready_.notify_one();
        if (at_end || failure)
            return;
    }
}

std::size_t ReadAheadStream::read(char* out, std::size_t capacity) {
    const std::size_t n = pieces_.size();
    std::size_t copied = 0;
    while (copied < capacity) {
        {
            std::unique_lock lock(mutex_);
            if (copied > 0 && taken_ == filled_)
                break; // give what is here rather than wait for more
            ready_.wait(lock, [&] { return taken_ < filled_ || finished_; });
            if (taken_ == filled_) {
                // Finished with nothing more: the end of the part, or its failure after the
                // bytes before it were handed out.
                if (copied > 0)
                    break;
                // failure_ is kept, so a later call throws it again.
                if (failure_)
                    std::rethrow_exception(failure_);
                return 0;
            }
        }
        // Pieces between taken_ and filled_ are the reader's alone.
        const Piece& piece = pieces_[taken_ % n];
        const std::size_t count = std::min(capacity - copied, piece.used - offset_);
        std::memcpy(out + copied, piece.bytes + offset_, count);
        copied += count;
        offset_ += count;
        if (offset_ == piece.used) {
            offset_ = 0;
            {
                const std::lock_guard lock(mutex_);
                ++taken_;
            }
            free_.notify_one();
        }
    }
    return copied;
}
