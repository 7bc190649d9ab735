// "Marquer patchés dans Excel" on a real main window, offscreen: which records are candidates,
// the questions and boxes, the patch log and the audit record, and the workbook painted where
// the records were read.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/workbook/excel_reader.h"
#include "gui/journal/journal_desk.h"
#include "gui/widgets/style.h"
#include "support/desk_parts.h"
#include "support/log_pane.h"
#include "support/modal_driver.h"
#include "support/read_only_file.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/vcenter_prompt.h"

namespace {

struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Answers the message boxes that show one after the other, pressing the button whose text is
// the next answer ("Oui", "Non"; any other answer presses the default button).
class BoxAnswers {
public:
    explicit BoxAnswers(QStringList answers) : answers_(std::move(answers)) { arm(); }
    ~BoxAnswers() {
        if (watcher_)
            delete watcher_.data();
    }
    QList<Box> seen;

private:
    void arm() {
        watcher_ = when_shown<QMessageBox>([this](QMessageBox* box) {
            seen.append({box->windowTitle(), box->text(), box->icon()});
            const QString answer = answers_.isEmpty() ? QString() : answers_.takeFirst();
            QAbstractButton* button = box->defaultButton();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == answer)
                    button = b;
            }
            arm();
            if (button)
                button->click();
            else
                box->accept();
        });
    }
    QStringList answers_;
    QPointer<QTimer> watcher_;
};

class MarkPatchedUi : public ::testing::Test {
protected:
    // The openpyxl workbook, written once for the suite; each test marks its own copy.
    static QString fixture() {
        static QTemporaryDir dir;
        static const bool made = [] {
            QProcess p;
            p.start(QFile::exists(QStringLiteral("/usr/bin/python3"))
                        ? QStringLiteral("/usr/bin/python3")
                        : QStringLiteral("python3"),
                    {test_source_dir() + QStringLiteral("/tests/workbook/make_mark_fixtures.py"),
                     dir.path(), QStringLiteral("--openpyxl-only")});
            return p.waitForFinished(300'000) && p.exitCode() == 0;
        }();
        return made ? dir.filePath(QStringLiteral("marquage.xlsx")) : QString();
    }

    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        ASSERT_FALSE(fixture().isEmpty());
        path = work.filePath(QStringLiteral("marquage.xlsx"));
        ASSERT_TRUE(QFile::copy(fixture(), path));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        db = std::make_unique<Database>(home.file(QStringLiteral(".quillon.db")),
                                        test_deployment().admin_seed_password);
        AccountRow user;
        user.insert(QStringLiteral("username"), QStringLiteral("admin"));
        user.insert(QStringLiteral("role"), QStringLiteral("admin"));
        root = std::make_unique<QMainWindow>();
        app = new QuillonV2(root.get(), db.get(), user, test_deployment());
        app->session.clock.week = [] { return 10; };
        app->tab_servers->excel_path_entry->setText(path);
        BoxAnswers none({});
        app->tab_servers->_load_excel();
        ASSERT_TRUE(none.seen.isEmpty());
        ASSERT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S10"));
        ASSERT_EQ(app->session.servers.size(), 6);
    }

    ServerPtr record(const QString& server) const {
        for (const ServerPtr& s : app->session.servers)
            if (s->server == server)
                return s;
        return nullptr;
    }
    QStringList patched_in(const QString& sheet) const {
        QStringList out;
        for (const ServerPtr& r : read_excel_servers(path, sheet).records)
            if (r->already_patched)
                out << r->server;
        return out;
    }
    QList<QVariantMap> marks() const {
        QList<QVariantMap> out;
        for (const QVariantMap& log : db->get_logs())
            if (log.value(QStringLiteral("action")).toString() == QLatin1String("MARK_EXCEL"))
                out << log;
        return out;
    }

    QTemporaryDir work;
    QString path;
    TempHome home;
    std::unique_ptr<Database> db;
    std::unique_ptr<QMainWindow> root;
    QuillonV2* app = nullptr;
    // These tests are about marking: the vCenter prompt that a load schedules must never wait
    // on top of a marking box (on a slow build the boxes outlive its 200 ms).
    VcenterPromptCloser vcenter_prompt_closer;
};

TEST_F(MarkPatchedUi, RunResultsArePaintedIntoTheSheetTheyWereReadFrom) {
    // A run patched srv02 and srv05 on S10; a third entry's row has since been given to srv03.
    for (const QString& s : {QStringLiteral("srv02"), QStringLiteral("srv05")}) {
        ServerRecord r = *record(s);
        r.patch_status = QStringLiteral("PATCHED");
        app->session.results.append(r);
    }
    ServerRecord moved = *record(QStringLiteral("srv04"));
    moved.patch_status = QStringLiteral("PATCHED");
    moved.excel_row = record(QStringLiteral("srv03"))->excel_row;
    app->session.results.append(moved);
    // The run is in the journal, whose entries learn which rows were painted.
    RunJournal* journal = app->desk().journal.store();
    RunStart start;
    start.username = QStringLiteral("admin");
    start.started_at = QDateTime::currentDateTime();
    start.dry_run = false;
    const qint64 run = journal->open_run(start);
    for (const ServerRecord& r : app->session.results)
        journal->record_result(run, r, QDateTime::currentDateTime());
    // A selected, approved record that is not patched plays no part.
    record(QStringLiteral("srv06"))->selected = true;
    // The operator has moved on to S11 since.
    app->tab_servers->sheet_combo->setCurrentIndex(
        app->tab_servers->sheet_combo->findText(QStringLiteral("S11")));
    app->tab_servers->_load_sheet();
    ASSERT_EQ(app->session.servers.size(), 1);

    BoxAnswers answers({QStringLiteral("Oui"), QString()});
    app->marking->_ask_mark_patched();
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[0].title, QStringLiteral("Marquer comme patches dans Excel"));
    EXPECT_EQ(answers.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(answers.seen[0].text,
              QStringLiteral("Marquer 3 serveur(s) en VERT dans le fichier Excel ?\n\n"
                             "srv02\nsrv05\nsrv04\n\nCette action modifie le fichier Excel "
                             "original."));
    EXPECT_EQ(answers.seen[1].title, QStringLiteral("Excel mis a jour"));
    EXPECT_EQ(answers.seen[1].text,
              QStringLiteral("2 serveur(s) marques comme patches (fond vert) dans :\n") + path);

    EXPECT_EQ(patched_in(QStringLiteral("S10")),
              QStringList({QStringLiteral("srv02"), QStringLiteral("srv05")}));
    EXPECT_TRUE(patched_in(QStringLiteral("S11")).isEmpty());
    const QString log = app->desk().logs.patch_log->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("  srv04 : ligne 5 non marquee, elle ne contient plus "
                                            "ce serveur (feuille S10)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("  2 ligne(s) marquee(s) en vert dans Excel")));
    ASSERT_EQ(marks().size(), 1);
    EXPECT_EQ(marks()[0].value(QStringLiteral("details")).toString(),
              QStringLiteral("2 serveurs marques, sheet=S10"));
    QStringList marked_in_journal;
    for (const JournalEntry& e : journal->entries(run))
        if (e.post.marked)
            marked_in_journal << e.record.server;
    EXPECT_EQ(marked_in_journal, (QStringList{"srv02", "srv05"}));
}

TEST_F(MarkPatchedUi, WithoutPatchedServersTheSelectionIsOfferedAfterAWarning) {
    for (const QString& s : {QStringLiteral("srv01"), QStringLiteral("srv03")})
        record(s)->selected = true;
    const QByteArray before = read_file(path);

    {
        BoxAnswers answers({QString(), QStringLiteral("Non")});
        app->marking->_ask_mark_patched();
        ASSERT_EQ(answers.seen.size(), 2);
        EXPECT_EQ(answers.seen[0].title, QStringLiteral("Attention"));
        EXPECT_EQ(answers.seen[0].text,
                  QStringLiteral("Aucun serveur patche detecte.\nSelectionner "
                                 "manuellement les serveurs a marquer."));
        EXPECT_TRUE(answers.seen[1].text.startsWith(QStringLiteral(
            "Marquer 2 serveur(s) en VERT dans le fichier Excel ?\n\nsrv01\nsrv03\n")));
    }
    EXPECT_EQ(read_file(path), before);
    EXPECT_TRUE(marks().isEmpty());

    // Nothing selected at all: the warning, then nothing more.
    for (const ServerPtr& s : app->session.servers)
        s->selected = false;
    BoxAnswers only_warning({});
    app->marking->_ask_mark_patched();
    EXPECT_EQ(only_warning.seen.size(), 1);
}

TEST_F(MarkPatchedUi, SelectedPatchedRecordsComeFirstAndAMissingWorkbookIsAnError) {
    ServerPtr s = record(QStringLiteral("srv01"));
    s->selected = true;
    s->patch_status = QStringLiteral("PATCHED");
    ServerRecord from_run = *record(QStringLiteral("srv02"));
    from_run.patch_status = QStringLiteral("PATCHED");
    app->session.results.append(from_run);
    ASSERT_TRUE(QFile::remove(path));

    BoxAnswers answers({QStringLiteral("Oui"), QString()});
    app->marking->_ask_mark_patched();
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_TRUE(answers.seen[0].text.contains(QStringLiteral("\n\nsrv01\n\n")));
    EXPECT_EQ(answers.seen[1].title, QStringLiteral("Erreur Excel"));
    EXPECT_EQ(answers.seen[1].text, QStringLiteral("Fichier Excel introuvable"));
    EXPECT_TRUE(marks().isEmpty());
}

TEST_F(MarkPatchedUi, ALockedWorkbookIsCopiedBesideItAndOtherFailuresAreShown) {
    ServerRecord patched = *record(QStringLiteral("srv01"));
    patched.patch_status = QStringLiteral("PATCHED");
    app->session.results.append(patched);
    {
        ReadOnlyFile lock(path);
        if (!lock.refuses_writes())
            GTEST_SKIP() << "this file system lets the test user write a read-only file";
        BoxAnswers answers({QStringLiteral("Oui"), QString()});
        app->marking->_ask_mark_patched();
        ASSERT_EQ(answers.seen.size(), 2);
        EXPECT_EQ(answers.seen[1].title, QStringLiteral("Excel verrouille"));
        const QString prefix = QStringLiteral("Le fichier Excel est verrouille (OneDrive).\n\n"
                                              "Une copie a ete sauvegardee :\n") +
                               work.filePath(QStringLiteral("marquage_patched_"));
        EXPECT_TRUE(answers.seen[1].text.startsWith(prefix)) << answers.seen[1].text.toStdString();
        EXPECT_TRUE(answers.seen[1].text.endsWith(
            QStringLiteral(".xlsx\n\nFermez le fichier original puis copiez la version patchee.")));
        EXPECT_TRUE(app->desk().logs.patch_log->toPlainText().contains(
            QStringLiteral("  Excel verrouille, sauvegarde dans : ") + prefix.section('\n', 3)));
        ASSERT_EQ(marks().size(), 1);
        EXPECT_EQ(marks()[0].value(QStringLiteral("details")).toString(),
                  QStringLiteral("Excel verrouille, copie datee ecrite : ") +
                      answers.seen[1].text.section('\n', 3, 3) +
                      QStringLiteral(" (1 ligne(s) en vert, sheet=S10)"));
    }

    // The sheet the record was read from is gone: no write, no audit record.
    app->session.results.first().excel_sheet = QStringLiteral("S99");
    BoxAnswers answers({QStringLiteral("Oui"), QString()});
    app->marking->_ask_mark_patched();
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[1].title, QStringLiteral("Erreur Excel"));
    EXPECT_EQ(answers.seen[1].text,
              QStringLiteral("Impossible de modifier l'Excel :\nFeuille « S99 » introuvable dans "
                             "le classeur"));
    EXPECT_EQ(marks().size(), 1);
}

// LibreOffice has the workbook open: the rows go to a dated copy, and nothing says they were
// marked in the workbook, neither the journal (nor thus the report and the team) nor the audit.
TEST_F(MarkPatchedUi, ADatedCopyIsNotAMarking) {
    for (const QString& s : {QStringLiteral("srv02"), QStringLiteral("srv05")}) {
        ServerRecord r = *record(s);
        r.patch_status = QStringLiteral("PATCHED");
        app->session.results.append(r);
    }
    RunJournal* journal = app->desk().journal.store();
    RunStart start;
    start.username = QStringLiteral("admin");
    start.started_at = QDateTime::currentDateTime();
    start.dry_run = false;
    const qint64 run = journal->open_run(start);
    for (const ServerRecord& r : app->session.results)
        journal->record_result(run, r, QDateTime::currentDateTime());
    const QString owner = work.filePath(QStringLiteral(".~lock.marquage.xlsx#"));
    ASSERT_TRUE(write_file(
        owner, ",jdupont,poste-b,18.12.2026 06:00,file:///home/jdupont/.config/libreoffice/4;"));
    const QByteArray before = read_file(path);

    BoxAnswers answers({QStringLiteral("Oui"), QString()});
    app->marking->_ask_mark_patched();
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[1].title, QStringLiteral("Excel verrouille"));
    const QString copy = answers.seen[1].text.section('\n', 3, 3);
    ASSERT_TRUE(copy.startsWith(work.filePath(QStringLiteral("marquage_patched_"))))
        << copy.toStdString();
    EXPECT_EQ(read_file(path), before);
    QStringList in_copy;
    for (const ServerPtr& r : read_excel_servers(copy, QStringLiteral("S10")).records)
        if (r->already_patched)
            in_copy << r->server;
    EXPECT_EQ(in_copy, (QStringList{"srv02", "srv05"}));

    for (const JournalEntry& e : journal->entries(run)) {
        EXPECT_FALSE(e.post.marked) << e.record.server.toStdString();
        EXPECT_EQ(post_column_values(e.post).value(4), QStringLiteral("—"));
    }
    ASSERT_EQ(marks().size(), 1);
    const QString details = marks()[0].value(QStringLiteral("details")).toString();
    EXPECT_EQ(details, QStringLiteral("Excel verrouille, copie datee ecrite : ") + copy +
                           QStringLiteral(" (2 ligne(s) en vert, sheet=S10)"));
    EXPECT_FALSE(details.contains(QStringLiteral("marque"), Qt::CaseInsensitive));
}

TEST_F(MarkPatchedUi, WhenEveryRowMovedNothingIsWrittenAndTheCountIsZero) {
    // The run patched srv04, whose row has since been given to srv03; the workbook is locked.
    ServerRecord moved = *record(QStringLiteral("srv04"));
    moved.patch_status = QStringLiteral("PATCHED");
    moved.excel_row = record(QStringLiteral("srv03"))->excel_row;
    app->session.results.append(moved);
    ReadOnlyFile lock(path);
    if (!lock.refuses_writes())
        GTEST_SKIP() << "this file system lets the test user write a read-only file";

    BoxAnswers answers({QStringLiteral("Oui"), QString()});
    app->marking->_ask_mark_patched();
    ASSERT_EQ(answers.seen.size(), 2);
    // No "locked" box: there was nothing to write.
    EXPECT_EQ(answers.seen[1].title, QStringLiteral("Excel mis a jour"));
    EXPECT_EQ(answers.seen[1].text,
              QStringLiteral("0 serveur(s) marques comme patches (fond vert) dans :\n") + path);
    const QList<PaneLine> lines = pane_lines(app->desk().logs.patch_log);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2].text,
              QStringLiteral("  srv04 : ligne 5 non marquee, elle ne contient plus ce serveur "
                             "(feuille S10)"));
    EXPECT_EQ(lines[lines.size() - 2].colour, QColor(YELLOW));
    EXPECT_EQ(lines.last().text, QStringLiteral("  0 ligne(s) marquee(s) en vert dans Excel"));
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files), QStringList{"marquage.xlsx"});
}

TEST_F(MarkPatchedUi, TwelveCandidatesListTenNames) {
    for (int i = 0; i < 12; ++i) {
        ServerRecord r;
        r.server = QStringLiteral("srv%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        r.patch_status = QStringLiteral("PATCHED");
        app->session.results.append(r);
    }
    BoxAnswers answers({QStringLiteral("Non")});
    app->marking->_ask_mark_patched();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_TRUE(answers.seen[0].text.contains(QStringLiteral("srv10\n... et 2 autres\n\n")))
        << answers.seen[0].text.toStdString();
    EXPECT_FALSE(answers.seen[0].text.contains(QStringLiteral("srv11")));
}

} // namespace
