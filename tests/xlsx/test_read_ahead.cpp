// The read-ahead stream gives its reader exactly the bytes of the stream it wraps, in order,
// however the pieces fall; a failure of the wrapped stream reaches the reader after the bytes
// before it; dropping the stream early stops the reading thread.
#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "core/xlsx/read_ahead_stream.h"
#include "core/xlsx/xlsx_error.h"
#include "support/drip_stream.h"

namespace {

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Never ends; counts its reads and tells when it is destroyed.
class EndlessStream final : public PartStream {
public:
    EndlessStream(std::atomic<int>& reads, std::atomic<bool>& destroyed)
        : reads_(reads), destroyed_(destroyed) {}
    ~EndlessStream() override { destroyed_ = true; }
    std::size_t read(char* out, std::size_t capacity) override {
        ++reads_;
        std::fill_n(out, capacity, 'x');
        return capacity;
    }

private:
    std::atomic<int>& reads_;
    std::atomic<bool>& destroyed_;
};

std::string drain(PartStream& s, std::size_t capacity) {
    std::string out;
    std::string buf(capacity, '\0');
    while (const std::size_t n = s.read(buf.data(), buf.size())) {
        EXPECT_LE(n, capacity);
        out.append(buf, 0, n);
    }
    return out;
}

TEST(ReadAheadStream, GivesTheSameBytesWhateverThePieces) {
    struct Case {
        std::size_t size, drip, piece, pieces, capacity;
    };
    const Case cases[] = {
        {0, 5, 16, 2, 8},                // empty part
        {10, 100, 64, 3, 100},           // smaller than one piece
        {4096, 4096, 1024, 2, 1024},     // whole pieces, read piece by piece
        {100003, 7, 1000, 3, 13},        // pieces filled by many small reads, read in small bites
        {100003, 4096, 333, 4, 65536},   // reader asks for more than a piece holds
        {1 << 20, 65536, 4096, 2, 4093}, // many more pieces than the ring holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, piece " + std::to_string(c.piece));
        const std::string data = pattern(c.size);
        ReadAheadStream s(std::make_unique<DripStream>(data, c.drip), c.piece, c.pieces);
        EXPECT_EQ(drain(s, c.capacity), data);
        std::string buf(8, '\0');
        EXPECT_EQ(s.read(buf.data(), buf.size()), 0u) << "the end stays the end";
    }
}

TEST(ReadAheadStream, AFailureComesAfterTheBytesBeforeIt) {
    for (const std::size_t fail_after : {std::size_t{0}, std::size_t{1500}, std::size_t{4096}}) {
        SCOPED_TRACE(fail_after);
        const std::string data = pattern(10000);
        ReadAheadStream s(std::make_unique<DripStream>(data, 300, fail_after), 1024, 2);
        std::string got;
        std::string buf(100, '\0');
        try {
            while (const std::size_t n = s.read(buf.data(), buf.size()))
                got.append(buf, 0, n);
            ADD_FAILURE() << "the failure was lost";
        } catch (const WorkbookError& e) {
            EXPECT_STREQ(e.what(), DripStream::FAILURE);
        }
        EXPECT_EQ(got, data.substr(0, fail_after));
    }
}

TEST(ReadAheadStream, DroppingItEarlyStopsTheReadingThread) {
    std::atomic<int> reads{0};
    std::atomic<bool> destroyed{false};
    {
        ReadAheadStream s(std::make_unique<EndlessStream>(reads, destroyed), 4096, 3);
        std::string buf(100, '\0');
        EXPECT_EQ(s.read(buf.data(), buf.size()), 100u);
        EXPECT_EQ(buf, std::string(100, 'x'));
    }
    EXPECT_TRUE(destroyed);
    // The ring held the thread back: it read no more than the three pieces it could fill (each
    // read of this stream fills a whole piece). Had it not stopped, the join would never end.
    EXPECT_LE(reads.load(), 3);
}

} // namespace
