#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "qt_print.h"

#include "patching/yum_confirm_dialog.h"

namespace {

QPushButton* find_button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Runs the dialog modally and lets `act` drive it once it is shown.
void run_modal(YumConfirmDialog& dlg, std::function<void()> act) {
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
        YumConfirmDialog dlg(nullptr, "srv01", "  sudo yum update -y openssl 2>&1 | tail -25 \n");
        run_modal(dlg, [&] {
            QPushButton* b = find_button(&dlg, QString::fromUtf8(c.text));
            if (!b) {
                ADD_FAILURE() << "no button " << c.text;
                dlg.reject();
                return;
            }
            QTest::mouseClick(b, Qt::LeftButton);
        });
        EXPECT_FALSE(dlg.isVisible());
        ASSERT_TRUE(dlg.result.has_value()) << c.text;
        EXPECT_EQ(*dlg.result, QString::fromLatin1(c.result));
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
        edit->selectAll();
        QTest::keyClicks(edit, "sudo yum clean all");
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "sudo yum update -y glibc  ");
        QTest::mouseClick(find_button(&dlg, "▶  Appliquer"), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.result.value_or("?"), "apply");
    EXPECT_EQ(dlg.final_cmd.value_or("?"), "sudo yum clean all\nsudo yum update -y glibc");
}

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
    EXPECT_EQ(dlg.size(), QSize(680, 340));
    EXPECT_TRUE(dlg.isModal());
    QStringList labels;
    for (auto* l : dlg.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_EQ(labels, (QStringList{"⚠️  CONFIRMATION COMMANDE PATCH", "Serveur : srv42",
                                   "Commande à exécuter :"}));
    EXPECT_EQ(dlg.command_edit()->toPlainText(), "cmd");
    EXPECT_FALSE(dlg.command_edit()->isReadOnly());
}

} // namespace
