// Times read_excel_servers on one sheet. Prints the best of N runs in seconds, the number of
// records, and the peak resident memory of the process in MB (the read is the only sizeable
// work the process does).
//   bench_reader PATH SHEET REPEAT
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

#include "workbook/excel_reader.h"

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
    qsizetype records = 0;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        try {
            records = read_excel_servers(path, sheet).records.size();
        } catch (const WorkbookError& e) {
            std::fprintf(stderr, "Erreur Excel: %s\n", e.what());
            return 1;
        }
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.6f %lld %.1f\n", best, static_cast<long long>(records),
                double(usage.ru_maxrss) / 1024.0);
    return 0;
}
