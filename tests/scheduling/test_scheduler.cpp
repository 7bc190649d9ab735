// The scheduler on plain jobs that sleep: the cap, the plan order of starts, stop, the results
// in plan order, a job that hangs, and the cap raised while jobs run.
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/base/settings.h"
#include "core/scheduling/in_progress.h"
#include "core/scheduling/log_block.h"
#include "core/scheduling/scheduler.h"

using namespace std::chrono_literals;

namespace {

// Records how many jobs run at once and the order in which they start.
struct Watch {
    std::mutex lock;
    int now = 0;
    int peak = 0;
    std::vector<int> starts;
    void enter(int i) {
        std::lock_guard g(lock);
        starts.push_back(i);
        peak = std::max(peak, ++now);
    }
    void leave() {
        std::lock_guard g(lock);
        --now;
    }
};

} // namespace

TEST(Scheduler, NeverRunsMoreThanTheCapAndStartsInPlanOrder) {
    for (int cap : {1, 3, 8}) {
        Watch w;
        Scheduler s(cap);
        const auto started = s.run_each(8, [&](int i) {
            w.enter(i);
            std::this_thread::sleep_for(30ms);
            w.leave();
        });
        EXPECT_EQ(w.peak, cap) << "cap " << cap;
        // Threads started in plan order may reach their first line in another order; one at a
        // time, the order is the plan's exactly.
        if (cap == 1) {
            EXPECT_EQ(w.starts, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        }
        std::sort(w.starts.begin(), w.starts.end());
        EXPECT_EQ(w.starts, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << "cap " << cap;
        EXPECT_EQ(std::count(started.begin(), started.end(), true), 8);
    }
}

TEST(Scheduler, ResultsComeBackInPlanOrderWhateverTheOrderTheyEnd) {
    Scheduler s(4);
    std::vector<int> seen; // the order `finished` saw them
    const auto out = s.run<QString>(
        4,
        [](int i) {
            // The first job ends last.
            std::this_thread::sleep_for(std::chrono::milliseconds(120 - 30 * i));
            return QStringLiteral("srv%1").arg(i);
        },
        [&](int i, const QString&) { seen.push_back(i); });
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i].value_or(QString()), QStringLiteral("srv%1").arg(i));
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 1, 0}));
}

TEST(Scheduler, StopStartsNothingNewAndLetsRunningJobsFinish) {
    Scheduler s(2);
    std::atomic<int> finished{0};
    const auto out = s.run<int>(6, [&](int i) {
        if (i == 1)
            s.stop(); // while job 0 and job 1 run
        std::this_thread::sleep_for(50ms);
        ++finished;
        return i;
    });
    EXPECT_EQ(finished, 2);
    EXPECT_TRUE(out[0] && out[1]);
    for (int i = 2; i < 6; ++i)
        EXPECT_FALSE(out[i]) << i;
}

TEST(Scheduler, AskedBeforeEachStartWhetherTheRunGoesOn) {
    std::atomic<bool> go_on{true};
    Scheduler s(1, [&] { return go_on.load(); });
    const auto started = s.run_each(5, [&](int i) {
        if (i == 2)
            go_on = false; // the STOP button, pressed during the third server
    });
    EXPECT_EQ(started, (std::vector<bool>{true, true, true, false, false}));
}

TEST(Scheduler, AJobThatHangsDoesNotHoldTheOthersBack) {
    Scheduler s(3);
    std::mutex lock;
    std::vector<int> order; // the order jobs end
    const auto t0 = std::chrono::steady_clock::now();
    s.run_each(7, [&](int i) {
        std::this_thread::sleep_for(i == 0 ? 600ms : 50ms);
        std::lock_guard g(lock);
        order.push_back(i);
    });
    const auto took = std::chrono::steady_clock::now() - t0;
    // Jobs 1..6 went through the two other places while job 0 hung: it ends last.
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order.back(), 0);
    EXPECT_LT(took, 1000ms);
}

TEST(Scheduler, RaisingTheCapStartsWaitingJobsAtOnce) {
    Watch w;
    Scheduler s(1);
    s.run_each(6, [&](int i) {
        w.enter(i);
        if (i == 1)
            s.set_cap(3); // "Appliquer à TOUS" answered for the second server
        std::this_thread::sleep_for(60ms);
        w.leave();
    });
    EXPECT_EQ(w.peak, 3);
    // The first two went alone, in order.
    ASSERT_EQ(w.starts.size(), 6u);
    EXPECT_EQ(w.starts[0], 0);
    EXPECT_EQ(w.starts[1], 1);
}

TEST(Scheduler, EmptyPlan) {
    Scheduler s(3);
    EXPECT_TRUE(s.run<int>(0, [](int i) { return i; }).empty());
}

TEST(Parallelism, ReadFromTheSettingAndNeverBelowOne) {
    const struct {
        nlohmann::ordered_json value;
        int expected;
    } cases[] = {{3, 3}, {1, 1}, {10, 10}, {0, 1}, {-4, 1}, {"4", 4}, {"beaucoup", 1}};
    for (const auto& c : cases) {
        Settings s;
        s.set_json(QStringLiteral("parallelism"), c.value);
        EXPECT_EQ(parallelism_of(s), c.expected) << c.value.dump();
    }
    EXPECT_EQ(parallelism_of(Settings()), 3); // the default
}

// Kept lines carry the time each was added (here from a clock of the test's own), not the time
// the block is shown.
TEST(LogBlock, KeepsLinesUntilTakenOrPassesThemStraightThrough) {
    QList<QTime> clock{QTime(8, 15, 2), QTime(8, 45, 30), QTime(8, 46, 0)};
    LogBlock kept({}, [&clock] { return clock.takeFirst(); });
    kept(QStringLiteral("  Connexion..."), QStringLiteral("info"));
    kept.add_all({{QStringLiteral("  Pre-patch OK"), QStringLiteral("ok")}});
    kept(QStringLiteral("  ✅ A jour"), QStringLiteral("ok"));
    EXPECT_EQ(
        kept.take(),
        (QList<LogLine>{{QStringLiteral("  Connexion..."), QStringLiteral("info"), QTime(8, 15, 2)},
                        {QStringLiteral("  Pre-patch OK"), QStringLiteral("ok"), QTime(8, 45, 30)},
                        {QStringLiteral("  ✅ A jour"), QStringLiteral("ok"), QTime(8, 46, 0)}}));
    EXPECT_TRUE(kept.take().isEmpty());

    QStringList shown;
    LogBlock live([&](const QString& m, const QString& t) { shown << t + QLatin1Char(' ') + m; });
    live(QStringLiteral("a"), QStringLiteral("ko"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("ko a")});
    EXPECT_TRUE(live.take().isEmpty());
}

TEST(InProgress, NamesTheServersInTheOrderTheyStarted) {
    InProgress p;
    EXPECT_EQ(p.text(), QString());
    for (const char* s : {"srv01", "srv02", "srv03"})
        p.add(QLatin1String(s));
    EXPECT_EQ(p.text(), QStringLiteral("En cours (3) : srv01, srv02, srv03"));
    p.remove(QStringLiteral("srv02"));
    p.remove(QStringLiteral("absent"));
    EXPECT_EQ(p.text(), QStringLiteral("En cours (2) : srv01, srv03"));
    p.add(QStringLiteral("srv01")); // the same server in a second run
    p.remove(QStringLiteral("srv01"));
    EXPECT_EQ(p.text(), QStringLiteral("En cours (2) : srv03, srv01"));
}

// The same server twice in a plan is never worked on twice at once; the others go on.
TEST(Scheduler, JobsOfTheSameKeyNeverRunTogether) {
    const QStringList keys{"srv01", "srv02", "srv01", "srv03"};
    std::mutex lock;
    QStringList running;
    bool overlap = false;
    std::vector<int> order;
    Scheduler s(4);
    s.run_each(
        4,
        [&](int i) {
            {
                std::lock_guard g(lock);
                overlap = overlap || running.contains(keys[i]);
                running << keys[i];
            }
            std::this_thread::sleep_for(80ms);
            std::lock_guard g(lock);
            running.removeOne(keys[i]);
            order.push_back(i);
        },
        keys);
    EXPECT_FALSE(overlap);
    // The second srv01 waited for the first to end, and the plan's order holds behind it: the
    // first two to end are the two that started at once.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(std::min(order[0], order[1]), 0);
    EXPECT_EQ(std::max(order[0], order[1]), 1);
}

// A server named twice with another letter case or stray spaces is still one server: its two
// jobs never run together. Two different names still go side by side.
TEST(Scheduler, KeysCompareTrimmedAndLetterCaseIgnored) {
    const struct {
        QStringList keys;
        int peak;
    } cases[] = {
        {{"SRV01", "srv01"}, 1},
        {{"srv01 ", "srv01"}, 1},
        {{" Srv01\t", "sRV01"}, 1},
        {{"srv01", "srv010"}, 2},
    };
    for (const auto& c : cases) {
        Watch w;
        Scheduler s(2);
        s.run_each(
            2,
            [&](int i) {
                w.enter(i);
                std::this_thread::sleep_for(80ms);
                w.leave();
            },
            c.keys);
        EXPECT_EQ(w.peak, c.peak) << c.keys.join('|').toStdString();
    }
}
