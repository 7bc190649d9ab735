/*
 * Drives the confirmation dialog as an operator would, with simulated clicks and keys, then reads
 * back its result, its final command and what it shows. Tests of the buttons and of closing go
 * through run_modal, which queues the actions before exec blocks. Tests of line breaks and
 * positions show the dialog without exec and wait until it is exposed, since they need a window
 * that has been laid out. The last tests follow the note on later servers while the command
 * changes. A QApplication has to exist before any of them runs.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "qt_print.h"

#include "core/patching/yum_command.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "gui/widgets/space_wrap_edit.h"

namespace {

// Matches the whole text, symbols and double spaces included, and gives nullptr when a label has
// changed.
QPushButton* find_button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Runs the dialog modally and lets `act` drive it once it is shown.
void run_modal(YumConfirmDialog& dlg, std::function<void()> act) {
    // Must be queued before exec, which blocks: the zero timer fires once the dialog's event loop
    // runs. `act` has to close the dialog on every path, or exec does not return and the test
    // hangs.
    QTimer::singleShot(0, &dlg, std::move(act));
    dlg.exec();
}

struct ButtonCase {
    const char* text;
    const char* result;
};

TEST(YumConfirmDialog, EachButtonGivesItsResultAndTheTrimmedCommand) {
    for (const ButtonCase c :
         {ButtonCase{"▶  Appliquer", "apply"}, ButtonCase{"▶▶  Appliquer à TOUS", "apply_all"},
          ButtonCase{"✗  Annuler ce serveur", "cancel"}}) {
        // The spaces and the line break around the command make a trimmed result differ from the
        // text passed in.
        YumConfirmDialog dlg(nullptr, "srv01", "  sudo yum update -y openssl 2>&1 | tail -25 \n");
        run_modal(dlg, [&] {
            QPushButton* b = find_button(&dlg, QString::fromUtf8(c.text));
            // A missing button still has to end the modal loop, so the dialog is rejected before
            // returning. An ASSERT here would leave the lambda alone, with the dialog open.
            if (!b) {
                ADD_FAILURE() << "no button " << c.text;
                dlg.reject();
                return;
            }
            QTest::mouseClick(b, Qt::LeftButton);
        });
        EXPECT_FALSE(dlg.isVisible());
        // Must hold before the result is dereferenced below.
        ASSERT_TRUE(dlg.result.has_value()) << c.text;
        EXPECT_EQ(*dlg.result, QString::fromLatin1(c.result));
        // The command is checked for the two apply buttons only; what it holds after a cancel is
        // left open.
        if (*dlg.result != QLatin1String("cancel")) {
            EXPECT_EQ(dlg.final_cmd.value_or("?"), "sudo yum update -y openssl 2>&1 | tail -25");
        }
    }
}

TEST(YumConfirmDialog, EditedTwoLineCommandIsKept) {
    YumConfirmDialog dlg(nullptr, "srv01", "sudo yum update -y openssl 2>&1 | tail -25");
    run_modal(dlg, [&] {
        QPlainTextEdit* edit = dlg.command_edit();
        edit->setFocus();
        // Typing then replaces the prefilled command instead of adding to it.
        edit->selectAll();
        QTest::keyClicks(edit, "sudo yum clean all");
        // Return has to reach the editor as a line break and not press a default button. That
        // inner break is kept, while the two spaces typed at the very end are trimmed.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "sudo yum update -y glibc  ");
        QTest::mouseClick(find_button(&dlg, "▶  Appliquer"), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.result.value_or("?"), "apply");
    EXPECT_EQ(dlg.final_cmd.value_or("?"), "sudo yum clean all\nsudo yum update -y glibc");
}

// Closing the window or pressing Escape leaves result empty, which differs from the "cancel"
// button's own result. A caller has to handle this third outcome apart.
TEST(YumConfirmDialog, ClosingThroughTheFrameLeavesNoResult) {
    YumConfirmDialog dlg(nullptr, "srv01", "sudo yum update -y openssl");
    run_modal(dlg, [&] { dlg.close(); });
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.result.has_value());
    EXPECT_FALSE(dlg.final_cmd.has_value());

    YumConfirmDialog esc(nullptr, "srv01", "sudo yum update -y openssl");
    run_modal(esc, [&] { QTest::keyClick(&esc, Qt::Key_Escape); });
    EXPECT_FALSE(esc.result.has_value());
}

TEST(YumConfirmDialog, LayoutTexts) {
    YumConfirmDialog dlg(nullptr, "srv42", "cmd");
    EXPECT_EQ(dlg.windowTitle(), "Confirmation commande patch");
    EXPECT_EQ(dlg.width(), 680);
    EXPECT_LT(dlg.height(), 340); // as tall as a five-line command area and the rest
    EXPECT_TRUE(dlg.isModal());
    QStringList labels;
    // Labels come in the order of the object tree, so this also pins the order in which they were
    // added. Without later servers there is no note label, which would be a fourth entry.
    for (auto* l : dlg.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_EQ(labels, (QStringList{"⚠️  CONFIRMATION COMMANDE PATCH", "Serveur : srv42",
                                   "Commande à exécuter :"}));
    EXPECT_EQ(dlg.command_edit()->toPlainText(), "cmd");
    EXPECT_FALSE(dlg.command_edit()->isReadOnly());
}

// The whole-system command with its 31 exclusions: every line break falls on a space, so each
// option reads whole, and the dialog is as tall as the whole command.
TEST(YumConfirmDialog, LongCommandBreaksAtSpacesOnlyAndShowsWhole) {
    const QString cmd = build_yum_command("Finance", "", true, false, "srv01");
    const QStringList words = cmd.split(' ');
    YumConfirmDialog dlg(nullptr, "srv01", cmd);
    dlg.show();
    // Line breaks depend on the real width of the edit, which is settled only once the window is
    // up.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    SpaceWrapEdit* edit = dlg.command_edit();
    const QStringList lines = edit->shown_lines();
    // Makes sure the command really wraps to more than five lines; on a shorter text the checks
    // below would prove little.
    ASSERT_GT(lines.size(), 5) << lines.join('\n').toStdString();
    // The space at each break is left out of the shown lines, so joining them with one space must
    // give the command back. The loop then names the word that was cut, if one was.
    EXPECT_EQ(lines.join(' '), cmd);
    for (const QString& line : lines)
        for (const QString& word : line.split(' '))
            EXPECT_TRUE(words.contains(word)) << "cut inside: " << word.toStdString();
    // Nothing to scroll: every line fits across, every line is in sight.
    EXPECT_EQ(edit->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(edit->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(edit->text(), cmd);

    // No empty band between the command and the buttons.
    QPushButton* apply = find_button(&dlg, "▶  Appliquer");
    ASSERT_TRUE(apply);
    // The edit and the button may sit in different parents, so both are mapped to the dialog
    // before their heights are compared.
    const int edit_bottom = edit->mapTo(&dlg, QPoint(0, edit->height())).y();
    EXPECT_LE(apply->mapTo(&dlg, QPoint(0, 0)).y() - edit_bottom, 24);
    EXPECT_LE(dlg.height() - apply->mapTo(&dlg, QPoint(0, apply->height())).y(), 24);
}

// Typing re-breaks the lines; the text, and a copy of it, keep the spaces and the operator's own
// line breaks.
TEST(YumConfirmDialog, TypingKeepsTheCommandAsTyped) {
    const QString cmd = build_yum_command("Finance", "", false, false, "srv01");
    YumConfirmDialog dlg(nullptr, "srv01", cmd);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    SpaceWrapEdit* edit = dlg.command_edit();
    const int before = static_cast<int>(edit->shown_lines().size());
    edit->setFocus();
    // Otherwise the typed text would go in wherever the cursor stood, not after the command.
    edit->moveCursor(QTextCursor::End);
    // Eight times 18 characters, 144 in all, to force at least one more line.
    const QString extra = QString(" --exclude=*extra*").repeated(8);
    QTest::keyClicks(edit, extra);
    EXPECT_GT(edit->shown_lines().size(), before);
    EXPECT_EQ(edit->text(), cmd + extra);
    const QStringList words = (cmd + extra).split(' ');
    for (const QString& line : edit->shown_lines())
        for (const QString& word : line.split(' '))
            EXPECT_TRUE(words.contains(word)) << "cut inside: " << word.toStdString();

    // The breaks made for display must not reach the clipboard, or a pasted command would be
    // split.
    edit->selectAll();
    edit->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), cmd + extra);

    // Also drops the selection made for the copy; without it, Return would replace the whole
    // command.
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "echo fin");
    EXPECT_EQ(edit->text(), cmd + extra + "\necho fin");
    QTest::mouseClick(find_button(&dlg, "▶  Appliquer"), Qt::LeftButton);
    EXPECT_EQ(dlg.final_cmd.value_or("?"), cmd + extra + "\necho fin");
}

// Finds the label by its object name; nullptr means the dialog has made none.
QLabel* note_of(QWidget* dlg) {
    return dlg->findChild<QLabel*>(QStringLiteral("other_command_note"));
}

// Under the buttons, the later servers that "Appliquer à TOUS" would give another command than
// their own; the line follows the command as the operator edits it.
TEST(YumConfirmDialog, NamesTheLaterServersThatWouldHaveAnotherCommand) {
    const QString infra = build_yum_command("Infra", "", true, false, "srv01");
    const QString viro = build_yum_command("Viro Rodav", "", true, false, "srv07");
    const QList<PlannedCommand> later{
        {"srv02", infra}, {"srv07", viro}, {"srv08", viro}, {"srv09", viro}};
    YumConfirmDialog dlg(nullptr, "srv01", infra, later);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QLabel* note = note_of(&dlg);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
              "⚠ 3 serveurs suivants auraient une autre commande : srv07, srv08, srv09");
    // Below the buttons, inside the dialog.
    QPushButton* all = find_button(&dlg, "▶▶  Appliquer à TOUS");
    ASSERT_TRUE(all);
    // The top of the note is at or below the bottom edge of the button.
    EXPECT_GE(note->mapTo(&dlg, QPoint(0, 0)).y(), all->mapTo(&dlg, QPoint(0, all->height())).y());
    EXPECT_LE(note->mapTo(&dlg, QPoint(0, note->height())).y(), dlg.height());

    // With the other command in the editor the comparison turns round: srv07 to srv09 now agree
    // and only srv02 differs. The edit after it matches no server, so all four are named.
    dlg.command_edit()->setPlainText(viro);
    EXPECT_EQ(note->text(), "⚠ 1 serveur suivant aurait une autre commande : srv02");
    dlg.command_edit()->setPlainText(infra + " --nogpgcheck");
    EXPECT_EQ(note->text(),
              "⚠ 4 serveurs suivants auraient une autre commande : srv02, srv07, srv08, srv09");
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(dlg.result.value_or("?"), "apply_all");
    EXPECT_EQ(dlg.final_cmd.value_or("?"), infra + " --nogpgcheck");
}

TEST(YumConfirmDialog, NoLineWhenEveryLaterServerHasTheSameCommand) {
    const QString infra = build_yum_command("Infra", "", true, false, "srv01");
    YumConfirmDialog dlg(nullptr, "srv01", infra, {{"srv02", infra}, {"srv03", infra}});
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QLabel* note = note_of(&dlg);
    // With later servers that all agree, the label may be missing or merely hidden.
    EXPECT_TRUE(!note || !note->isVisible());
    // With no later servers given, the label must not exist at all.
    YumConfirmDialog last(nullptr, "srv01", infra);
    EXPECT_FALSE(note_of(&last));
}

} // namespace
