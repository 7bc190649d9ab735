// The decisions of the post-patching tab: targets and questions, how the remote output becomes
// log lines, the kernel count, the undo command's quoting and the wait for a rebooted server.
#include <QProcess>
#include <deque>
#include <gtest/gtest.h>

#include "core/postpatch/post_rules.h"
#include "core/postpatch/reboot_wait.h"
#include "patching/qt_print.h"

using namespace std::chrono_literals;

namespace {

// The defaults make a server that is selected, approved and not flagged for reboot, so a test
// spells out only what differs.
ServerPtr record(const QString& name, bool selected = true, const QString& accord = "oui",
                 bool reboot = false) {
    auto s = std::make_shared<ServerRecord>();
    s->server = name;
    s->selected = selected;
    s->accord = accord;
    s->reboot_required = reboot;
    return s;
}

// Reduces a list to its names, so that one comparison checks both the members and their order.
QStringList names(const ServerList& list) {
    QStringList out;
    for (const ServerPtr& s : list)
        out << s->server;
    return out;
}

// The tag texts that the log lines below are compared with.
const QString OK = "ok", KO = "ko", WARN = "warn", INFO = "info";

// ---- targets and questions ------------------------------------------------------------------

TEST(PostTargets, SelectedAndApprovedInListOrder) {
    // "b" is not selected and "c" is refused; either is enough to drop a server.
    const ServerList all{record("a"), record("b", false), record("c", true, "non"), record("d")};
    EXPECT_EQ(names(post_targets(all)), (QStringList{"a", "d"}));
}

// If at least one target is flagged, only the flagged ones are listed; if none is, all targets
// are. C and D are flagged in each row but are not targets, so the row with no flag on A or B
// still gives both.
TEST(RebootList, FlaggedServersOnlyWhenAnyIsFlagged) {
    struct Case {
        bool a_flag, b_flag;
        QStringList expected;
    };
    for (const Case& c :
         {Case{false, true, {"B"}}, Case{true, true, {"A", "B"}}, Case{false, false, {"A", "B"}}}) {
        // A flagged server that is not selected never counts.
        const ServerList all{record("A", true, "oui", c.a_flag), record("B", true, "oui", c.b_flag),
                             record("C", false, "oui", true), record("D", true, "non", true)};
        EXPECT_EQ(names(reboot_list(all)), c.expected);
    }
    EXPECT_TRUE(reboot_list({record("A", false)}).isEmpty());
}

TEST(RebootQuestion, CountsAllAndNamesTheFirstTen) {
    ServerList twelve;
    // Pads the number to two digits, srv01 to srv12. The question counts all twelve but leaves
    // srv11 and srv12 out of its list.
    for (int i = 1; i <= 12; ++i)
        twelve << record(QStringLiteral("srv%1").arg(i, 2, 10, QLatin1Char('0')));
    EXPECT_EQ(reboot_question(twelve),
              "Redémarrer 12 serveur(s) ?\n\nsrv01\nsrv02\nsrv03\nsrv04\nsrv05\nsrv06\nsrv07\n"
              "srv08\nsrv09\nsrv10");
    EXPECT_EQ(reboot_question({record("a")}), "Redémarrer 1 serveur(s) ?\n\na");
}

TEST(PostQuestions, KernelAndUndoTexts) {
    EXPECT_EQ(kernel_question(3), "Supprimer les anciens kernels sur 3 serveur(s) ?\n\n"
                                  "Garde uniquement le kernel actif + le dernier installe.");
    EXPECT_EQ(
        undo_prompt("srv01", "ID | Cmd\n12 | update"),
        "Historique yum sur srv01 :\n\nID | Cmd\n12 | update\n\nID de transaction à annuler :");
    // An empty history keeps its place in the text, hence the run of blank lines.
    EXPECT_EQ(undo_prompt("srv01", ""),
              "Historique yum sur srv01 :\n\n\n\nID de transaction à annuler :");
}

// ---- the comparison ---------------------------------------------------------------------------

TEST(CompareLines, TagOfEachLine) {
    struct Case {
        const char* line;
        QString tag;
    };
    // The rows fit this order: a line that begins with OK is ok, then an alert or "disparu" is ko,
    // then WARN or "nouveau" is warn, then OK elsewhere is ok, and the rest is info. That is why
    // "OK - Aucun service disparu" is not an alert, while "WARN mais OK" stays a warning. Upper
    // and lower case are alike for "disparu" and "nouveau".
    for (const Case& c :
         {Case{"OK - Aucun service disparu", OK}, Case{"OK - Aucun nouveau port", OK},
          Case{"ALERTE ports disparus:", KO}, Case{"ALERTE services disparus:", KO},
          Case{"WARN nouveaux services:", WARN}, Case{"WARN nouveaux ports:", WARN},
          Case{"httpd.service", INFO}, Case{"80 httpd", INFO}, Case{"POST_PATCH_OK", OK},
          Case{"Service DISPARU ici", KO}, Case{"un Nouveau venu", WARN},
          Case{"--- SERVICES ---", INFO}, Case{"Avant: 4 | Apres: 5", INFO}, Case{"", INFO},
          // The first rule that applies wins.
          Case{"OK but ALERTE", OK}, Case{"ALERTE et WARN", KO}, Case{"WARN mais OK", WARN},
          Case{"fini: OK", OK}}) {
        EXPECT_EQ(compare_line_tag(c.line), c.tag) << c.line;
    }
}

// Each line gets two spaces in front, and a blank line is kept as those two spaces. The closing
// POST_PATCH_OK is logged like the others, and its presence is what keeps the failure line away.
TEST(CompareLines, OutputBecomesIndentedLines) {
    const CmdResult r{"--- SERVICES ---\nOK - Aucun service disparu\n\nRAPPORT: /tmp/r.txt\n"
                      "POST_PATCH_OK",
                      ""};
    EXPECT_EQ(compare_log_lines(r), (QList<LogLine>{{"  --- SERVICES ---", INFO},
                                                    {"  OK - Aucun service disparu", OK},
                                                    {"  ", INFO},
                                                    {"  RAPPORT: /tmp/r.txt", INFO},
                                                    {"  POST_PATCH_OK", OK}}));
}

// A comparison that did not run to its end says so instead of showing nothing.
TEST(CompareLines, FailedOrUnfinishedComparisonIsShownAsKo) {
    struct Case {
        const char* label;
        CmdResult r;
        QList<LogLine> expected;
    };
    // When the call itself failed, its error text is the reason shown. When it ran but
    // POST_PATCH_OK is absent, the lines received are kept and the "incomplet" line is put after
    // them; the error text, such as "comm: missing operand", is then not shown.
    for (const Case& c :
         {Case{"timeout", {"", "TIMEOUT", true}, {{"  Comparaison impossible : TIMEOUT", KO}}},
          Case{"channel",
               {"", "Socket error", true},
               {{"  Comparaison impossible : Socket error", KO}}},
          Case{"silent",
               {"", "", false},
               {{"  Comparaison impossible : script incomplet (POST_PATCH_OK absent)", KO}}},
          Case{"cut short",
               {"--- SERVICES ---", "comm: missing operand", false},
               {{"  --- SERVICES ---", INFO},
                {"  Comparaison impossible : script incomplet (POST_PATCH_OK absent)", KO}}}}) {
        EXPECT_EQ(compare_log_lines(c.r), c.expected) << c.label;
    }
}

// The verification passes when the comparison ran to its end without an alert.
TEST(CompareLines, VerificationPassedOrNot) {
    struct Case {
        const char* label;
        CmdResult r;
        bool passed;
    };
    // A warning does not fail the verification, but one ko line does. The cut-short and timeout
    // rows fail through the ko line that compare_log_lines adds, so the verdict needs nothing but
    // the log lines.
    for (const Case& c :
         {Case{"clean",
               {"OK - Aucun service disparu\nOK - Aucun nouveau port\nPOST_PATCH_OK\n", "", false},
               true},
          Case{"new port only", {"WARN nouveaux ports:\n  8080\nPOST_PATCH_OK\n", "", false}, true},
          Case{"alert", {"ALERTE services disparus:\n  httpd\nPOST_PATCH_OK\n", "", false}, false},
          Case{"cut short", {"--- SERVICES ---", "", false}, false},
          Case{"timeout", {"", "TIMEOUT", true}, false}}) {
        EXPECT_EQ(verification_passed(compare_log_lines(c.r)), c.passed) << c.label;
    }
    // No lines at all is not a pass: nothing shows that the comparison ran.
    EXPECT_FALSE(verification_passed({}));
}

TEST(FlPostLines, MarkersDecideAndOtherLinesAreHidden) {
    // "FL_RESTART=db=2" is cut at the first equals sign only, so the pod name is "db=2".
    // "FL_RESTARTED=2" shares the start of that marker but is a count and must not be taken for a
    // pod. Plain output such as "starting api" is hidden.
    const CmdResult r{"FL_USER=appfl\nFL_RESTART=api\nstarting api\nFL_RESTART=db=2\n"
                      "FL_RESTARTED=2\nBOO STATUS\nFL_POST_OK",
                      ""};
    EXPECT_EQ(fl_post_log_lines(r), (QList<LogLine>{{"    FL_USER=appfl", INFO},
                                                    {"    Redemarrage pod: api", WARN},
                                                    {"    Redemarrage pod: db=2", WARN},
                                                    {"    2 pod(s) redemarres", WARN}}));
    EXPECT_EQ(fl_post_log_lines({"FL_USER=appfl\nFL_ALL_OK\nFL_POST_OK", ""}),
              (QList<LogLine>{{"    FL_USER=appfl", INFO}, {"    Tous les pods sont actifs", OK}}));
    // These outputs have no FL_POST_OK and still give no failure line, unlike the comparison,
    // which requires its end marker.
    EXPECT_EQ(fl_post_log_lines({"FL_NO_PODS", ""}),
              (QList<LogLine>{{"    Pas de pods Podman", INFO}}));
    // The missing snapshot is passed over without a line of its own.
    EXPECT_EQ(fl_post_log_lines({"FL_USER=appfl\nFL_NO_SNAPSHOT", ""}),
              (QList<LogLine>{{"    FL_USER=appfl", INFO}}));
    EXPECT_EQ(fl_post_log_lines({"", "TIMEOUT", true}),
              (QList<LogLine>{{"    Verification pods impossible : TIMEOUT", KO}}));
}

// ---- kernels ------------------------------------------------------------------------------------

TEST(KernelCount, DigitsOnlyOrUnreadable) {
    struct Case {
        CmdResult r;
        std::optional<int> count;
        // Left empty where a row does not check the message.
        QString unreadable;
    };
    const QString suffix = " : aucune suppression";
    // The whole output, once trimmed, has to be digits that fit an int. "3 kernels" is refused
    // rather than read as 3, "-1" is refused for its sign, and the twenty-digit number overflows.
    // An empty count is distinct from 0, which is a valid answer.
    for (const Case& c :
         {Case{{"2", ""}, 2, {}}, Case{{"3", ""}, 3, {}}, Case{{"0", ""}, 0, {}},
          Case{{" 3\n", ""}, 3, {}},
          Case{{"", "TIMEOUT", true}, {}, "  Nombre de kernels illisible (TIMEOUT)" + suffix},
          Case{{"", "", false}, {}, "  Nombre de kernels illisible (sortie vide)" + suffix},
          Case{{"abc", ""}, {}, "  Nombre de kernels illisible (sortie \"abc\")" + suffix},
          Case{{"3 kernels", ""},
               {},
               "  Nombre de kernels illisible (sortie \"3 kernels\")" + suffix},
          Case{{"-1", ""}, {}, "  Nombre de kernels illisible (sortie \"-1\")" + suffix},
          Case{{"99999999999999999999", ""}, {}, {}}}) {
        EXPECT_EQ(kernel_count(c.r), c.count) << c.r.out.toStdString();
        if (!c.unreadable.isEmpty()) {
            // The reason in brackets is the error text if the call failed, "sortie vide" for no
            // output, and otherwise the output itself in quotes.
            EXPECT_EQ(kernel_count_unreadable(c.r), c.unreadable);
        }
    }
}

TEST(KernelRemoval, LastTenLinesTaggedByWhatTheySay) {
    // Twelve lines go in and ten come out, so these two must be missing from the result.
    QStringList out{"skipped 1", "skipped 2"};
    out << "Dependencies resolved."
        << "Removing:"
        << " kernel-core  x86_64  5.14.0-70.el9"
        << "Erasing    : kernel-core-5.14.0-70.el9"
        << "Removed:"
        << "  kernel-core-5.14.0-70.el9"
        << "ERROR: rpmdb open failed"
        << "Failed to remove: error in scriptlet"
        << "removed 1 package, 0 errors"
        << "Complete!";
    // Four spaces go in front and a line's own leading spaces are kept. "removed 1 package, 0
    // errors" is ok although it contains "error", so the removal words are tested first; "Failed
    // to remove: error in scriptlet" has none of them and is ko. "Removing:" only announces the
    // work and stays info, and so does "Complete!", which undo_log_lines tags ok.
    EXPECT_EQ(kernel_removal_log_lines(out.join('\n')),
              (QList<LogLine>{{"    Dependencies resolved.", INFO},
                              {"    Removing:", INFO},
                              {"     kernel-core  x86_64  5.14.0-70.el9", INFO},
                              {"    Erasing    : kernel-core-5.14.0-70.el9", OK},
                              {"    Removed:", OK},
                              {"      kernel-core-5.14.0-70.el9", INFO},
                              {"    ERROR: rpmdb open failed", KO},
                              {"    Failed to remove: error in scriptlet", KO},
                              {"    removed 1 package, 0 errors", OK},
                              {"    Complete!", INFO}}));
    // Empty output gives no line, not a single blank one.
    EXPECT_TRUE(kernel_removal_log_lines("").isEmpty());
}

TEST(KernelCommands, AsSentToTheServer) {
    // Both branches keep two kernels, through installonly_limit=2 or --count=2. "&>" is a bash
    // form, so the command has to be run by bash.
    EXPECT_STREQ(KERNEL_REMOVE_CMD,
                 "if command -v dnf &>/dev/null; then   sudo dnf remove --oldinstallonly --setopt "
                 "installonly_limit=2 -y 2>&1; else   sudo package-cleanup --oldkernels --count=2 "
                 "-y 2>&1; fi");
}

// ---- undo
// -----------------------------------------------------------------------------------------

// What bash makes of the quoted id: the arguments printf receives, one per line.
QStringList shell_words(const QString& quoted) {
    QProcess p;
    // printf repeats its format for each argument, so an id that came apart would print several
    // bracketed lines instead of one. If bash cannot start, the output is empty and the comparison
    // fails. An id with a line break could not be checked this way, as the output is split at line
    // breaks.
    p.start("bash", {"-c", "printf '[%s]\\n' " + quoted});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(UndoCommand, TheIdStaysOneWord) {
    // Apart from the plain "12", each id holds something bash would act on outside quotes: a
    // quote, a substitution, a space, a backslash or a semicolon.
    for (const QString tid : {"12", "12'; touch /tmp/quillon_pwned; echo '", "$(id)", "`id`", "a b",
                              "'", "\\", "x\"y", "7 ; reboot"}) {
        EXPECT_EQ(shell_words(shell_quote(tid)), QStringList{"[" + tid + "]"}) << tid.toStdString();
    }
    EXPECT_EQ(yum_undo_command("12"), "sudo yum history undo '12' -y 2>&1 | tail -15");
    // A single quote cannot stand inside single quotes, so it is written as four characters: close
    // the quotes, an escaped quote, open them again. 1'2 becomes '1'\''2'.
    EXPECT_EQ(yum_undo_command("1'2"), "sudo yum history undo '1'\\''2' -y 2>&1 | tail -15");
}

TEST(UndoLines, CompleteIsOk) {
    // Two spaces go in front here, against four for the kernel removal.
    EXPECT_EQ(undo_log_lines("Undoing transaction 12\nComplete!"),
              (QList<LogLine>{{"  Undoing transaction 12", INFO}, {"  Complete!", OK}}));
    EXPECT_TRUE(undo_log_lines("").isEmpty());
}

// ---- waiting for a rebooted server ------------------------------------------------------------

// Answers the attempts from a script: a boot time, or nullopt for "no connection".
struct ScriptedProbe {
    std::deque<std::optional<QString>> answers;
    // Repeated for as long as the wait goes on, so a row can describe a server that stays away or
    // stays up.
    std::optional<QString> when_done; // once the script is used up
    // Compared with the attempts reported by wait_for_reboot. The probe is therefore passed
    // through std::ref: a copy would do the counting and leave this one at 0.
    int calls = 0;
    std::optional<QString> operator()() {
        ++calls;
        if (answers.empty())
            return when_done;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

TEST(RebootWait, BackWhenTheBootTimeChangesOrAfterGoingAway) {
    struct Case {
        const char* label;
        QString before;
        std::deque<std::optional<QString>> answers;
        std::optional<QString> then;
        bool back;
        int attempts; // when back
    };
    const QString T0 = "2026-12-01 08:00:00", T1 = "2026-12-15 07:00:00";
    // No value means that no connection was made. An empty QString is different: the server
    // answered but its boot time could not be read.
    const std::optional<QString> AWAY;
    // With a known boot time, a different one is enough: T0 then T1 is back at attempt 2. With
    // none, the two T0 answers prove nothing and only the answer after a miss counts, at attempt
    // 4. An unreadable time differs from T0 as text but is not taken as a new boot; it counts only
    // once the server has been away.
    for (const Case& c : std::initializer_list<Case>{
             {"down then new boot", T0, {T0, AWAY, AWAY, T1}, T1, true, 4},
             {"new boot without a miss", T0, {T0, T1}, T1, true, 2},
             {"never answers", T0, {}, AWAY, false, 0},
             {"never reboots", T0, {}, T0, false, 0},
             // Without a boot time before, answering again after having gone away is the sign.
             {"before unknown", "", {T0, T0, AWAY, T1}, T1, true, 4},
             {"before unknown, never away", "", {}, T0, false, 0},
             {"boot time unreadable after", T0, {AWAY, QString()}, QString(), true, 2},
             {"boot time unreadable, never away", T0, {}, QString(), false, 0}}) {
        ScriptedProbe probe{c.answers, c.then};
        // Polls each millisecond and gives up after 150, so the rows that do not come back cost
        // little time.
        const RebootOutcome o = wait_for_reboot(c.before, {1ms, 150ms}, std::ref(probe));
        EXPECT_EQ(o.back, c.back) << c.label;
        EXPECT_EQ(o.attempts, probe.calls) << c.label;
        if (c.back) {
            // The number is set only for the rows that come back; the 0 in the others is not read.
            EXPECT_EQ(o.attempts, c.attempts) << c.label;
        } else {
            EXPECT_GE(o.attempts, 2) << c.label; // it kept trying until the limit
        }
    }
}

TEST(RebootWait, PausesBeforeEveryAttemptAndStopsAtTheLimit) {
    std::vector<std::chrono::milliseconds> pauses;
    ScriptedProbe probe{{}, std::nullopt};
    // The pause is passed in to be recorded, but it still sleeps, so that time really passes and
    // the limit is reached.
    const RebootOutcome o =
        wait_for_reboot("T0", {20ms, 100ms}, std::ref(probe), [&](std::chrono::milliseconds d) {
            pauses.push_back(d);
            std::this_thread::sleep_for(d);
        });
    EXPECT_FALSE(o.back);
    ASSERT_FALSE(pauses.empty());
    // The first attempt comes after a full pause, not at once.
    EXPECT_EQ(pauses.front(), 20ms);
    // A pause may be shorter than the poll interval, to end at the limit, but not longer.
    for (auto d : pauses)
        EXPECT_LE(d, 20ms);
    EXPECT_GE(o.waited, 100ms);
    // A pause goes before each attempt, so there cannot be more attempts than pauses; the last
    // pause may have none after it.
    EXPECT_LE(o.attempts, static_cast<int>(pauses.size()));
}

TEST(RebootWait, Texts) {
    struct Case {
        std::chrono::milliseconds waited;
        QString minutes;
    };
    // Minutes are rounded up: 60 s is still 1, 61 s is 2, and 4 min 10 s is 5.
    for (const Case& c : {Case{40s, "1"}, Case{60s, "1"}, Case{61s, "2"}, Case{4min + 10s, "5"}})
        EXPECT_EQ(reboot_back_text(c.waited, "5.14.0-427.el9.x86_64"),
                  "  Serveur revenu apres " + c.minutes + " min — kernel 5.14.0-427.el9.x86_64");
    // 90 s rounds up to 2, and an unknown kernel is shown as a question mark.
    EXPECT_EQ(reboot_back_text(90s, ""), "  Serveur revenu apres 2 min — kernel ?");
    // Pins the default times as well: a 15-minute limit with a 10-second poll leaves room for
    // about 90 attempts at most.
    EXPECT_EQ(reboot_lost_text(RebootWaitTimes{}.limit), "  Serveur non revenu apres 15 min");
    EXPECT_EQ(RebootWaitTimes{}.poll, 10s);
}

} // namespace
