#pragma once
// The zip container of an .xlsx workbook: opening it from a file or from memory, and reading its
// parts with bounds, so that a hostile or damaged file costs neither unbounded memory nor a crash.
// Every failure is a WorkbookError carrying a short French reason.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/xlsx/part_stream.h"
#include "core/xlsx/xlsx_error.h"

struct PackageLimits {
    // No part may inflate beyond this.
    std::size_t max_part_size = std::size_t{512} << 20;
    // Beyond this size a part must also keep a believable compression ratio; a sheet of real
    // data compresses a few dozen times, a zip bomb about a thousand times.
    std::size_t ratio_check_from = std::size_t{32} << 20;
    double max_ratio = 800.0;
};

// Read access to the parts of a package by name. The reader works against this so that it can
// run on a zip archive or, in tests, on parts held in memory.
class PartSource {
public:
    virtual ~PartSource() = default;
    virtual bool has_part(std::string_view name) const = 0;
    // The part's bytes; throws WorkbookError when the part is missing or cannot be read.
    virtual std::string read_part(std::string_view name) const = 0;
    // The part read piece by piece; the source must outlive the stream. Throws WorkbookError
    // when the part is missing or cannot be opened. By default the part is read whole first.
    virtual std::unique_ptr<PartStream> open_part(std::string_view name) const {
        return std::make_unique<StringPartStream>(read_part(name));
    }
};

struct zip;

class XlsxPackage final : public PartSource {
public:
    // Both throw WorkbookError with a French reason (missing file, old .xls, not a zip, damaged).
    static std::unique_ptr<XlsxPackage> open_file(const QString& path,
                                                  const PackageLimits& limits = {});
    static std::unique_ptr<XlsxPackage> open_buffer(QByteArray data,
                                                    const PackageLimits& limits = {});
    ~XlsxPackage() override;
    XlsxPackage(const XlsxPackage&) = delete;
    XlsxPackage& operator=(const XlsxPackage&) = delete;

    bool has_part(std::string_view name) const override;
    std::string read_part(std::string_view name) const override;
    std::unique_ptr<PartStream> open_part(std::string_view name) const override;

private:
    XlsxPackage(struct zip* archive, QByteArray buffer, const PackageLimits& limits);
    long long locate(std::string_view name) const;

    struct zip* zip_;
    QByteArray buffer_; // backs an archive opened from memory
    PackageLimits limits_;
};

// Why the first bytes of a file cannot be an .xlsx package, or empty when they may be one.
QString package_signature_problem(const QByteArray& head);
