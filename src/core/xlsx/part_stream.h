#pragma once
// A part of a package read piece by piece, so that a large worksheet is inflated while it is
// scanned instead of being held whole in memory.
#include <algorithm>
#include <cstddef>
#include <string>

class PartStream {
public:
    virtual ~PartStream() = default;
    // Up to `capacity` next bytes into `out`; 0 at the end of the part. Throws WorkbookError when
    // the part is damaged or breaks the package's limits.
    virtual std::size_t read(char* out, std::size_t capacity) = 0;
};

// A part already held in memory.
class StringPartStream final : public PartStream {
public:
    explicit StringPartStream(std::string data) : data_(std::move(data)) {}
    std::size_t read(char* out, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, data_.size() - pos_);
        data_.copy(out, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
};
