// Times the reading of a server's advisory output: dnf's answers for 5,000 advisories (two
// packages each, most security advisories with CVEs) and 3,000 pending updates, built here.
// Prints the best of N runs in milliseconds, its ratio to the 20 ms budget, and its ratio to a
// reference measured in the same run: splitting the same output into lines, the least any
// reading must do.
//   bench_advisories [REPEAT]
#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "advisories/advisory_output.h"
#include "core/advisories/advisory_parser.h"

namespace {

constexpr double BUDGET_MS = 20.0;

QString generated_output(int advisories, int updates) {
    const char* labels[] = {"Critical/Sec.", "Important/Sec.", "Moderate/Sec.",  "Low/Sec.",
                            "bugfix",        "enhancement",    "Important/Sec.", "Unknown/Sec."};
    QString check = QStringLiteral("Last metadata expiration check: 0:03:12 ago on Mon 04 Dec "
                                   "2023 09:12:44 AM CET.\n\n");
    for (int u = 0; u < updates; ++u)
        check += QStringLiteral("package%1-libs.x86_64                 %2.%3.1-%4.el9_3    "
                                "rhel-9-for-x86_64-appstream-rpms\n")
                     .arg(u)
                     .arg(u % 7)
                     .arg(u % 13)
                     .arg(u % 40 + 1);
    QString list, cves;
    for (int a = 0; a < advisories; ++a) {
        const QString id = QStringLiteral("RHSA-%1:%2").arg(2019 + a % 5).arg(a, 5, 10, QChar('0'));
        const QString label = QString::fromLatin1(labels[a % 8]);
        for (int p = 0; p < 2; ++p) {
            const int u = (a * 2 + p) % updates;
            const QString pkg = QStringLiteral("package%1-libs-%2.%3.1-%4.el9_3.x86_64")
                                    .arg(u)
                                    .arg(u % 7)
                                    .arg(u % 13)
                                    .arg(a % 40 + 1);
            list += QStringLiteral("%1 %2 %3\n").arg(id, -16).arg(label, -14).arg(pkg);
            if (label.endsWith(QLatin1String("/Sec.")))
                for (int c = 0; c < a % 4; ++c)
                    cves += QStringLiteral(" CVE-%1-%2 %3 %4\n")
                                .arg(2019 + a % 5)
                                .arg(10000 + a * 4 + c)
                                .arg(label, -14)
                                .arg(pkg);
        }
    }
    return advisory_output("dnf", check, 100, list, cves);
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The best wall-clock time of `repeat` runs, and the best processor time of this thread (what
// the run costs when other programs share the processor).
struct Best {
    double wall = 1e300;
    double cpu = 1e300;
};

// `after` runs after each timed run, untimed.
template <typename F, typename A> Best best_ms(int repeat, F&& f, A&& after) {
    Best best;
    for (int i = 0; i < repeat; ++i) {
        const double c0 = thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = thread_cpu_ms();
        after();
        best.wall = std::min(best.wall, std::chrono::duration<double, std::milli>(t1 - t0).count());
        best.cpu = std::min(best.cpu, c1 - c0);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repeat = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const QString out = generated_output(5000, 3000);
    // Each run's reading is freed after its time is taken.
    AdvisoryReading r, last;
    const Best parse = best_ms(
        repeat, [&] { last = parse_advisory_output(out); }, [&] { r = std::exchange(last, {}); });
    qsizetype lines = 0;
    QStringList split_lines;
    const Best split = best_ms(
        repeat, [&] { split_lines = out.split(QLatin1Char('\n')); },
        [&] { lines = std::exchange(split_lines, {}).size(); });
    std::printf("output: %lld lines, %lld characters\n", static_cast<long long>(lines),
                static_cast<long long>(out.size()));
    std::printf("reading: %s, %d pending, %lld advisories, %d security updates, %d CVE\n",
                r.readable() ? "readable" : qPrintable(r.unreadable), r.pending.value_or(-1),
                static_cast<long long>(r.advisories.size()), r.security.total(), r.cve_count());
    std::printf("parse (best of %d): %.2f ms wall, %.2f ms processor\n", repeat, parse.wall,
                parse.cpu);
    std::printf("ratio to the 20 ms budget: %.3f wall, %.3f processor\n", parse.wall / BUDGET_MS,
                parse.cpu / BUDGET_MS);
    std::printf("reference, splitting into lines: %.2f ms wall, %.2f ms processor; ratio %.2f "
                "(processor)\n",
                split.wall, split.cpu, parse.cpu / split.cpu);
    return r.readable() ? 0 : 1;
}
