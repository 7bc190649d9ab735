// Times read_excel_servers on one sheet. Prints the best of N runs in seconds, the number of
// records, the peak resident memory of the process in MB (the read is the only sizeable work
// the process does), and the reference: the best time zlib takes to inflate the sheet's XML part
// alone (into a buffer reused piece by piece, its output thrown away), measured in the same run,
// a checksum of every field the reader sets, to show that a faster reader reads the same, and
// the time of the first run (the first read of the process: none of the memory it writes has
// been used before, as when the operator loads a sheet after starting the program).
//   bench_reader PATH SHEET REPEAT
#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

#include "core/workbook/excel_reader.h"
#include "core/xlsx/xlsx_package.h"
#include "core/xlsx/xlsx_workbook.h"

namespace {

// FNV-1a over the fields the reader fills, record after record.
std::uint64_t checksum(const ServerList& list) {
    std::uint64_t h = 1469598103934665603ull;
    const auto add = [&h](const QString& s) {
        for (const QChar c : s) {
            h = (h ^ c.unicode()) * 1099511628211ull;
        }
        h = (h ^ 0xFFFFu) * 1099511628211ull; // field separator
    };
    for (const ServerPtr& p : list) {
        const ServerRecord& r = *p;
        for (const QString* s :
             {&r.server, &r.os, &r.env, &r.domain, &r.app, &r.accord, &r.patcher, &r.status,
              &r.patch_status, &r.patch_detail, &r.excel_file, &r.excel_sheet})
            add(*s);
        add(r.date_patch ? r.date_patch->toString(Qt::ISODate) : QStringLiteral("-"));
        add(QString::number(r.excel_row) +
            (r.already_patched ? QLatin1Char('P') : QLatin1Char('-')));
    }
    return h;
}

// The stored (compressed) bytes of the sheet's part, and its compression method.
bool stored_sheet_part(const QString& path, const QString& sheet, std::string& stored,
                       int& method) {
    const auto package = XlsxPackage::open_file(path);
    const WorkbookInfo info = read_workbook_info(*package);
    std::string part;
    for (const SheetEntry& s : info.sheets) {
        if (s.name == sheet.toStdString())
            part = s.part;
    }
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!z)
        return false;
    const zip_int64_t index = zip_name_locate(z, part.c_str(), ZIP_FL_NOCASE);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(z, zip_uint64_t(index), 0, &st) != 0) {
        zip_discard(z);
        return false;
    }
    stored.resize(st.comp_size);
    method = int(st.comp_method);
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(index), ZIP_FL_COMPRESSED);
    const bool ok = f && zip_fread(f, stored.data(), st.comp_size) == zip_int64_t(st.comp_size);
    if (f)
        zip_fclose(f);
    zip_discard(z);
    return ok;
}

// Seconds to inflate a raw deflate stream; the inflated size in `size`.
double inflate_seconds(const std::string& stored, std::size_t& size) {
    std::vector<unsigned char> out(std::size_t{1} << 20);
    const auto t0 = std::chrono::steady_clock::now();
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z.avail_in = uInt(stored.size());
    size = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        size += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return rc == Z_STREAM_END ? d.count() : -1.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_reader PATH SHEET REPEAT\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString sheet = QString::fromLocal8Bit(argv[2]);
    const int repeat = std::atoi(argv[3]);
    double best = 1e300;
    double first = -1.0;
    qsizetype records = 0;
    std::uint64_t sum = 0;
    for (int i = 0; i < repeat; ++i) {
        // Timed: reading and letting the records go again; the checksum is left out.
        const auto t0 = std::chrono::steady_clock::now();
        std::chrono::duration<double> summing{};
        try {
            const SheetReadResult result = read_excel_servers(path, sheet);
            const auto s0 = std::chrono::steady_clock::now();
            records = result.records.size();
            sum = checksum(result.records);
            summing = std::chrono::steady_clock::now() - s0;
        } catch (const WorkbookError& e) {
            std::fprintf(stderr, "Erreur Excel: %s\n", e.what());
            return 1;
        }
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0 - summing;
        best = std::min(best, d.count());
        if (first < 0)
            first = d.count();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::string stored;
    int method = 0;
    double inflate_best = -1.0;
    std::size_t inflated = 0;
    if (stored_sheet_part(path, sheet, stored, method) && method == ZIP_CM_DEFLATE) {
        for (int i = 0; i < std::max(repeat, 3); ++i) {
            const double t = inflate_seconds(stored, inflated);
            if (t >= 0 && (inflate_best < 0 || t < inflate_best))
                inflate_best = t;
        }
    }
    std::printf("%.6f %lld %.1f %.6f %.1f %016llx %.6f\n", best, static_cast<long long>(records),
                double(usage.ru_maxrss) / 1024.0, inflate_best, double(inflated) / 1e6,
                static_cast<unsigned long long>(sum), first);
    return 0;
}
