// Decisions of the servers tab that need no widget: the week's sheet, navigation, filters, row
// ids and looks, counters.
#include <gtest/gtest.h>

#include "core/workbook/server_filter.h"

namespace {

ServerPtr rec(const QString& server, const QString& patcher = {}, const QString& accord = "oui") {
    auto r = std::make_shared<ServerRecord>();
    r->server = server;
    r->os = QStringLiteral("Linux");
    r->patcher = patcher;
    r->accord = accord;
    return r;
}

QStringList servers_of(const ServerList& list) {
    QStringList out;
    for (const ServerPtr& s : list)
        out.append(s->server);
    return out;
}

} // namespace

TEST(WeekSheet, ContainmentNotEquality) {
    struct Case {
        const char* name;
        bool in_week_7;
    } cases[] = {{"S07", true},  {"S7", true},         {"S17", true}, {"Semaine 27", true},
                 {"S06", false}, {"Semaine 6", false}, {"", false},   {"S70", true}};
    for (const auto& c : cases)
        EXPECT_EQ(sheet_matches_week(QString::fromUtf8(c.name), 7), c.in_week_7) << c.name;
}

TEST(WeekSheet, ChoiceFollowsWorkbookOrder) {
    EXPECT_EQ(choose_week_sheet({"S05", "S06", "S07", "S17"}, 7), "S07");
    QStringList descending;
    for (int w = 52; w >= 1; --w)
        descending.append(QStringLiteral("S%1").arg(w, 2, 10, QLatin1Char('0')));
    EXPECT_EQ(choose_week_sheet(descending, 7), "S47");
    EXPECT_EQ(choose_week_sheet({"Semaine 6", "Semaine 7"}, 7), "Semaine 7");
    EXPECT_EQ(choose_week_sheet({"Janvier", "Fevrier"}, 7), "Janvier");
    EXPECT_EQ(choose_week_sheet({}, 7), "");
}

TEST(WeekSheet, CurrentWeekNeedsAnExactName) {
    QStringList descending;
    for (int w = 52; w >= 1; --w)
        descending.append(QStringLiteral("S%1").arg(w, 2, 10, QLatin1Char('0')));
    EXPECT_EQ(current_week_sheet(descending, 7), std::optional<QString>("S07"));
    EXPECT_EQ(current_week_sheet({"S07", "S7"}, 7), std::optional<QString>("S7"));
    EXPECT_EQ(current_week_sheet({"S12"}, 12), std::optional<QString>("S12"));
    EXPECT_FALSE(current_week_sheet({"Semaine 6", "Semaine 7"}, 7));
    EXPECT_FALSE(current_week_sheet({"S17", "S007"}, 7));
}

TEST(WeekSheet, NeighboursMoveByPosition) {
    const QStringList names{"S05", "S06", "S07", "S17"};
    EXPECT_EQ(neighbour_sheet_index(names, "S07", -1), std::optional<int>(1));
    EXPECT_EQ(neighbour_sheet_index(names, "S07", 1), std::optional<int>(3));
    EXPECT_FALSE(neighbour_sheet_index(names, "S05", -1));
    EXPECT_FALSE(neighbour_sheet_index(names, "S17", 1));
    // A value that is not listed counts as the first position.
    EXPECT_FALSE(neighbour_sheet_index(names, "ailleurs", -1));
    EXPECT_EQ(neighbour_sheet_index(names, "ailleurs", 1), std::optional<int>(1));
    EXPECT_FALSE(neighbour_sheet_index({}, "", 1));
}

TEST(WeekSheet, Texts) {
    EXPECT_EQ(week_mode_text(true, "S07"), QStringLiteral("✅ SEMAINE COURANTE — Patch autorisé"));
    EXPECT_EQ(week_mode_text(false, "S06"),
              QStringLiteral("👁 VUE SEULE (S06) — Patch désactivé"));
    EXPECT_EQ(go_button_text(true), QStringLiteral("🚀  GO  PATCH"));
    EXPECT_EQ(go_button_text(false), QStringLiteral("👁  VUE SEULE — Patch désactivé"));
}

TEST(Filters, OperatorSeesOnlyOwnRows) {
    const ServerList list{rec("a", "jdupont"), rec("b", " JDupont  "), rec("c", "pmartin"),
                          rec("d", ""), rec("e", "jdupont2")};
    FilterCriteria c;
    c.user_lower = QStringLiteral("jdupont");
    EXPECT_EQ(servers_of(filter_servers(list, c)), QStringList({"a", "b"}));
    c.is_admin = true;
    EXPECT_EQ(servers_of(filter_servers(list, c)), QStringList({"a", "b", "c", "d", "e"}));
}

TEST(Filters, AdminOperatorFilterKeepsUnassignedRows) {
    const ServerList list{rec("a", "Jean"), rec("b", "Paul"), rec("c", ""), rec("d", " jean ")};
    FilterCriteria c;
    c.is_admin = true;
    c.patcher = QStringLiteral("Jean");
    EXPECT_EQ(servers_of(filter_servers(list, c)), QStringList({"a", "c", "d"}));
}

TEST(Filters, EnvDomainAppAreExact) {
    auto a = rec("a", "", "oui");
    a->env = "PROD";
    a->domain = "Viro Rodav";
    a->app = "Paie";
    auto b = rec("b");
    b->env = "prod";
    b->domain = "Viro Rodav";
    b->app = "Paie";
    const ServerList list{a, b};
    FilterCriteria c;
    c.is_admin = true;
    c.env = "PROD";
    EXPECT_EQ(servers_of(filter_servers(list, c)), QStringList({"a"}));
    c.env = FILTER_ALL;
    c.domain = "Viro Rodav";
    c.app = "Compta";
    EXPECT_TRUE(filter_servers(list, c).isEmpty());
}

TEST(Filters, TodayOnlyKeepsUndatedRows) {
    const QDate today(2025, 2, 12);
    auto planned_today = rec("today");
    planned_today->date_patch = today;
    auto planned_later = rec("later");
    planned_later->date_patch = today.addDays(1);
    auto undated = rec("undated");
    const ServerList list{planned_today, planned_later, undated};
    FilterCriteria c;
    c.is_admin = true;
    c.today = today;
    EXPECT_EQ(filter_servers(list, c).size(), 3);
    c.today_only = true;
    EXPECT_EQ(servers_of(filter_servers(list, c)), QStringList({"today", "undated"}));
}

TEST(Filters, ChoicesAreDistinctSortedNonEmpty) {
    auto a = rec("a", " Paul ");
    a->env = "rec";
    a->app = "Zeta";
    auto b = rec("b", "Jean");
    b->env = "PROD";
    b->app = "alpha";
    auto c = rec("c", "Paul");
    c->env = "rec";
    const FilterChoices ch = filter_choices({a, b, c});
    EXPECT_EQ(ch.envs, QStringList({"PROD", "rec"}));
    EXPECT_EQ(ch.apps, QStringList({"Zeta", "alpha"})); // character-code order
    EXPECT_TRUE(ch.domains.isEmpty());
    EXPECT_EQ(ch.patchers, QStringList({"Jean", "Paul"}));
}

TEST(Filters, InitialOperatorFilter) {
    const QStringList ops{"Jean", "Paul"};
    EXPECT_EQ(initial_patcher_filter(true, " Jean ", ops), "Jean");
    EXPECT_EQ(initial_patcher_filter(true, "jean", ops), FILTER_ALL);
    EXPECT_EQ(initial_patcher_filter(true, "", ops), FILTER_ALL);
    EXPECT_EQ(initial_patcher_filter(false, "Jean", ops), FILTER_ALL);
}

TEST(TreeRows, DuplicateNamesGetNumberedIds) {
    struct Case {
        QStringList names;
        QStringList ids;
    } cases[] = {
        {{"srv01", "srv02", "srv01", "srv01"}, {"srv01", "srv02", "srv01_#2", "srv01_#3"}},
        // A server really named "srv01_#2" keeps its name; the second srv01 skips it, before
        // or after it in the display.
        {{"srv01", "srv01", "srv01_#2"}, {"srv01", "srv01_#3", "srv01_#2"}},
        {{"srv01_#2", "srv01", "srv01", "srv01"}, {"srv01_#2", "srv01", "srv01_#3", "srv01_#4"}},
        // Duplicates of that name number themselves round every other id.
        {{"a", "a", "a_#2", "a_#2", "a_#2_#2"}, {"a", "a_#3", "a_#2", "a_#2_#3", "a_#2_#2"}},
    };
    for (const Case& c : cases) {
        ServerList shown;
        for (const QString& name : c.names)
            shown.append(rec(name));
        const QStringList ids = assign_row_ids(shown);
        EXPECT_EQ(ids, c.ids) << c.names.join(' ').toStdString();
        EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    }
}

TEST(TreeRows, MarksAndTags) {
    // `refreshed`: the tag a single-row refresh gives once the record's selection has flipped.
    struct Case {
        const char* accord;
        bool selected;
        bool patched;
        const char* mark;
        const char* tag;
        const char* refreshed;
    } cases[] = {
        {"oui", false, false, "✗", "normal", "selected"},
        {"oui", true, false, "✓", "selected", "normal"},
        {"non", false, false, "—", "no_accord", "no_accord"},
        {"non", true, false, "—", "no_accord", "no_accord"},
        {"oui", true, true, "✓", "already_patched", "already_patched"},
        {"non", false, true, "—", "already_patched", "already_patched"},
    };
    for (const auto& c : cases) {
        auto r = rec("x", "", c.accord);
        r->selected = c.selected;
        r->already_patched = c.patched;
        EXPECT_EQ(selection_mark(*r), QString::fromUtf8(c.mark));
        EXPECT_EQ(row_tag(*r), QString::fromUtf8(c.tag));
        r->selected = !c.selected;
        EXPECT_EQ(refreshed_row_tag(QString::fromUtf8(c.tag), *r), QString::fromUtf8(c.refreshed))
            << c.tag;
    }
    // The outcome of a patch run stays too.
    auto r = rec("x", "", "oui");
    for (const char* outcome : {"ok", "ko"})
        EXPECT_EQ(refreshed_row_tag(outcome, *r), outcome);
}

TEST(TreeRows, ColumnValues) {
    auto r = rec("srv01", "Jean", "oui");
    r->env = "PROD";
    r->domain = "Viro Rodav";
    r->app = "Paie";
    r->date_patch = QDate(2025, 3, 4);
    r->status = QStringLiteral("✅ DÉJÀ PATCHÉ");
    const auto list = [](const RowValues& v) { return QStringList(v.begin(), v.end()); };
    EXPECT_EQ(list(row_values(*r, "✓")),
              QStringList({"✓", "✅ OUI", "srv01", "Jean", "PROD", "Viro Rodav", "Paie",
                           "04/03/2025", "—", "✅ DÉJÀ PATCHÉ"}));
    r->accord = "non";
    r->date_patch.reset();
    r->is_physical = true;
    RowValues v = row_values(*r, "—");
    EXPECT_EQ(v[1], "❌ NON");
    EXPECT_EQ(v[7], "—");
    EXPECT_EQ(v[8], "🖥 PHY");
    r->date_patch = QDate(2024, 12, 31);
    EXPECT_EQ(row_values(*r, "—")[7], "31/12/2024");
    r->snap_done = true; // a snapshot found wins over the physical flag
    EXPECT_EQ(row_values(*r, "—")[8], "✅ OK");
}

TEST(TreeRows, TagColours) {
    EXPECT_EQ(tag_colours("already_patched").background, "#40a02b");
    EXPECT_EQ(tag_colours("already_patched").foreground, "#1e1e2e");
    EXPECT_EQ(tag_colours("no_accord").foreground, "#585b70");
    EXPECT_EQ(tag_colours("selected").background, "#313244");
    EXPECT_EQ(tag_colours("ok").foreground, "#a6e3a1");
    EXPECT_EQ(tag_colours("ko").foreground, "#f38ba8");
    EXPECT_TRUE(tag_colours("normal").background.isEmpty());
}

TEST(Counters, TextsAndCounts) {
    auto a = rec("a");
    a->selected = true;
    auto b = rec("b", "", "non");
    b->selected = true; // deselection elsewhere may leave such a flag: not counted as approved
    const ServerList list{a, b, rec("c")};
    EXPECT_EQ(count_selected_approved(list), 1);
    EXPECT_EQ(count_selected(list), 2);
    EXPECT_EQ(shown_counter_text(12, 3), QStringLiteral("12 serveurs affichés — 3 sélectionnés"));
    EXPECT_EQ(selected_counter_text(4), QStringLiteral("— 4 sélectionnés"));
    // One in the singular; none in the plural, as an empty sheet has always read.
    EXPECT_EQ(shown_counter_text(1, 1), QStringLiteral("1 serveur affiché — 1 sélectionné"));
    EXPECT_EQ(shown_counter_text(1, 0), QStringLiteral("1 serveur affiché — 0 sélectionnés"));
    EXPECT_EQ(shown_counter_text(0, 0), QStringLiteral("0 serveurs affichés — 0 sélectionnés"));
    EXPECT_EQ(selected_counter_text(1), QStringLiteral("— 1 sélectionné"));
}

TEST(SnapshotCheck, WantsAnApprovedVirtualServer) {
    auto physical = rec("p");
    physical->is_physical = true;
    EXPECT_FALSE(wants_snapshot_check({physical, rec("n", "", "non")}));
    EXPECT_TRUE(wants_snapshot_check({physical, rec("v")}));
    EXPECT_FALSE(wants_snapshot_check({}));
}
