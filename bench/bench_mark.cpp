// Times the marking of the first ROWS records of one sheet: a private copy painted and written
// back over the workbook, as the post-patching tab's button does. Each run starts from a fresh
// copy of the workbook (not timed). Prints the best of N runs in seconds and the rows marked.
//   bench_mark PATH SHEET ROWS REPEAT
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "core/workbook/excel_reader.h"
#include "core/workbook/mark_patched.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_mark PATH SHEET ROWS REPEAT\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString sheet = QString::fromLocal8Bit(argv[2]);
    const int wanted = std::atoi(argv[3]);
    const int repeat = std::atoi(argv[4]);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.xlsx"));
    try {
        QList<RowToMark> rows;
        for (const ServerPtr& r : read_excel_servers(source, sheet).records) {
            if (rows.size() < wanted)
                rows.append({r->server, r->excel_row});
        }
        double best = 1e300;
        int marked = 0;
        for (int i = 0; i < repeat; ++i) {
            QFile::remove(path);
            if (!QFile::copy(source, path))
                return 1;
            const auto t0 = std::chrono::steady_clock::now();
            const MarkResult result =
                mark_workbook_rows(path, sheet, rows, QDateTime::currentDateTime());
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
            best = std::min(best, d.count());
            marked = result.paint.marked;
            if (!result.backup_path.isEmpty())
                return 1;
        }
        std::printf("%.6f %d\n", best, marked);
    } catch (const WorkbookError& e) {
        std::fprintf(stderr, "Erreur Excel: %s\n", e.what());
        return 1;
    }
    return 0;
}
