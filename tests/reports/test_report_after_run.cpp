// The report made by itself at the end of a patch run over the sshd test peer, and the switch to
// its tab.
#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "gui/patching/yum_confirm_dialog.h"
#include "gui/widgets/style.h"
#include "patching/patch_fixture.h"
#include "reports/report_test_entries.h"

namespace {

struct Box {
    QString title;
    QString text;
};

// Answers each confirmation with `action` ("▶  Appliquer" or "✗  Annuler ce serveur") and every
// message box with Yes or OK, recording the boxes.
struct Answers {
    QString action;
    QList<Box> boxes;
    void operator()(QWidget* w) {
        if (auto* dlg = qobject_cast<YumConfirmDialog*>(w)) {
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text() == action) {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << action.toStdString();
            dlg->close();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes << Box{box->windowTitle(), box->text()};
            click_box(box, box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
            return;
        }
        w->close();
    }
};

QStringList titles(const QList<Box>& boxes) {
    QStringList out;
    for (const Box& b : boxes)
        out << b.title;
    return out;
}

// The counters as the cards show them, in card order.
QStringList cards(const QuillonV2* app) {
    QStringList out;
    for (const char* key : {"total", "ok", "patched", "uptodate", "reboot", "ko"})
        out << app->tab_report->report_cards.value(QLatin1String(key))->text();
    return out;
}

TEST(ReportAfterRun, RealRunShowsItsReportThenItsTab) {
    PatchWindow w({"srv-ok"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario("yum", {.out = "Running transaction\nComplete!\n"});
    w.peer.scenario("needs-restarting", {.rc = 1});
    w.add("srv-down");
    w.add("srv-ok");
    w.app->tab_servers->_apply_filters();
    w.app->tab_patch->dryrun_check->setChecked(false);
    w.app->nb->setCurrentWidget(w.app->tab_patch);

    // What the cards showed when the tab came to the front.
    QStringList cards_at_switch;
    QObject::connect(w.app->nb, &QTabWidget::currentChanged, [&] {
        if (w.app->nb->currentWidget() == w.app->tab_report)
            cards_at_switch = cards(w.app);
    });
    Answers answers{QStringLiteral("▶  Appliquer"), {}};
    ModalDriver driver(std::ref(answers));
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(wait_until([&] { return w.app->nb->currentWidget() == w.app->tab_report; }));
    drain_events();

    EXPECT_EQ(titles(answers.boxes),
              (QStringList{"Confirmation PATCH RÉEL", "Patch termine", "Reboot requis"}));
    const QStringList expected_cards{"2", "1", "1", "0", "1", "1"};
    EXPECT_EQ(cards_at_switch, expected_cards);
    EXPECT_EQ(cards(w.app), expected_cards);

    QTreeWidget* t = w.app->tab_report->report_tree;
    ASSERT_EQ(t->topLevelItemCount(), 2);
    EXPECT_EQ(t->topLevelItem(0)->text(0), "srv-down");
    EXPECT_EQ(t->topLevelItem(0)->text(5), "AUTH_KO");
    EXPECT_EQ(t->topLevelItem(0)->text(8), "Connexion impossible");
    EXPECT_EQ(t->topLevelItem(0)->foreground(0).color().name(), QLatin1String(RED));
    EXPECT_EQ(t->topLevelItem(1)->text(0), "srv-ok");
    EXPECT_EQ(t->topLevelItem(1)->text(6), "PATCHED");
    EXPECT_EQ(t->topLevelItem(1)->text(7), "OUI");
    EXPECT_EQ(t->topLevelItem(1)->text(8), "Packages mis a jour");
    EXPECT_EQ(t->topLevelItem(1)->background(0).color().name(), QLatin1String("#1a2e1a"));

    const QString text = w.app->tab_report->report_text->toPlainText();
    EXPECT_TRUE(text.contains("  Intervenant : oPS-nord\n"));
    EXPECT_TRUE(text.contains("  RESUME : 2 traites | 1 OK | 1 patches | 1 reboot | 1 KO\n"));
    EXPECT_TRUE(
        text.contains("  srv-ok                              OK           PATCHED          REBOOT\n"
                      "    → Packages mis a jour\n"));
    // The failed connection's line in red.
    for (QTextBlock b = w.app->tab_report->report_text->document()->begin(); b.isValid();
         b = b.next())
        if (b.text().startsWith("  srv-down ")) {
            EXPECT_EQ(b.begin().fragment().charFormat().foreground().color().name(),
                      QLatin1String(RED));
        }
}

TEST(ReportAfterRun, EveryServerSkippedWarnsThenShowsTheTab) {
    PatchWindow w({"srv-a"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.add("srv-a");
    w.app->tab_servers->_apply_filters();
    w.app->nb->setCurrentWidget(w.app->tab_patch);
    Answers answers{QStringLiteral("✗  Annuler ce serveur"), {}};
    ModalDriver driver(std::ref(answers));
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(wait_until([&] { return w.app->nb->currentWidget() == w.app->tab_report; }));
    ASSERT_TRUE(wait_until([&] { return answers.boxes.size() >= 2; }, 5000));
    drain_events();

    EXPECT_TRUE(w.app->session.results.isEmpty());
    EXPECT_EQ(titles(answers.boxes), (QStringList{"Patch termine", "Attention"}));
    EXPECT_EQ(answers.boxes[1].text, "Aucun résultat de patch disponible.");
    EXPECT_EQ(cards(w.app), QStringList(6, QStringLiteral("—")));
    EXPECT_EQ(w.app->tab_report->report_tree->topLevelItemCount(), 0);
    EXPECT_EQ(w.peer.calls("yum").size(), 0);
}

// The report's tab is in front, its report made, as soon as the "Patch termine" box is closed:
// before the reboot box that may follow, and with no delay that could take the operator's next
// click on another tab.
TEST(ReportAfterRun, TabInFrontWhenTheSummaryBoxCloses) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    for (const bool reboot : {false, true}) {
        SCOPED_TRACE(reboot);
        w.app->nb->setCurrentWidget(w.app->tab_patch);
        w.app->tab_report->report_tree->clear();
        w.app->session.results = {entry("srv-a", "OK", "PATCHED", "Packages mis a jour", reboot)};
        QStringList fronts; // the tab in front when each box opened
        ModalDriver driver([&](QWidget* widget) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                fronts << box->windowTitle() + QStringLiteral(" over ") +
                              w.app->nb->tabText(w.app->nb->currentIndex());
                click_box(box, QMessageBox::Ok);
            }
        });
        w.app->tab_patch->_patch_done_summary();
        // No event has run since the boxes closed.
        EXPECT_EQ(w.app->nb->currentWidget(), w.app->tab_report);
        EXPECT_EQ(w.app->tab_report->report_tree->topLevelItemCount(), 1);
        QStringList expected{QStringLiteral("Patch termine over 2. Patch")};
        if (reboot)
            expected << QStringLiteral("Reboot requis over 4. Rapport");
        EXPECT_EQ(fronts, expected);
    }
}

} // namespace
