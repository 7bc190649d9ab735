#pragma once
// A part handed out a few bytes per read, so that pieces end everywhere; it can also fail after a
// given number of bytes, as a damaged part does.
#include <algorithm>
#include <string>

#include "core/xlsx/part_stream.h"
#include "core/xlsx/xlsx_error.h"

class DripStream final : public PartStream {
public:
    static constexpr const char* FAILURE = "Partie « xl/worksheets/sheet1.xml » endommagée";

    DripStream(std::string data, std::size_t drip, std::size_t fail_after = std::string::npos)
        : data_(std::move(data)), drip_(drip), fail_after_(fail_after) {}
    std::size_t read(char* out, std::size_t capacity) override {
        if (pos_ >= fail_after_)
            throw WorkbookError(FAILURE);
        const std::size_t limit = std::min(data_.size(), fail_after_);
        const std::size_t n = std::min({capacity, drip_, limit - pos_});
        data_.copy(out, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t drip_;
    std::size_t fail_after_;
    std::size_t pos_ = 0;
};
