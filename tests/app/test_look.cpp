// What an operator reads on the dark theme: Qt's own texts in French, "*" in password fields,
// check boxes legible ticked or not, a disabled button still legible, banners on one line. The
// checks on pixels look at the widgets as they are painted, offscreen, with the program's style.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/base/qt_translations.h"
#include "gui/accounts/login_dialog.h"
#include "gui/accounts/password_dialog.h"
#include "gui/notify/splunk_token_ui.h"
#include "gui/settings/settings_dialog.h"
#include "gui/widgets/style.h"
#include "support/desk_parts.h"
#include "support/modal_driver.h"
#include "support/temp_home.h"

namespace {

// ---- colours -----------------------------------------------------------------------------------

double luminance(QColor c) {
    // Turns an 8-bit channel into linear light on a 0 to 1 scale. Values up to 0.03928 take the
    // straight segment, so 10 (0.0392) is divided by 12.92 while 11 (0.0431) goes through the
    // power curve; 255 gives 1.
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, which keeps the result between 0 for black and 1 for white.
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Putting the lighter colour on top makes the argument order irrelevant. The 0.05 terms
    // prevent a division by zero and set the upper bound: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of `area` have.
QColor commonest(const QImage& image, const QRect& area) {
    // `area` must hold at least one pixel and lie within the image, because the answer is read
    // from the largest entry of this map. Alpha is forced to opaque so that pixels are counted by
    // colour alone. On a tie the lowest RGB value wins, as the map is walked in ascending order.
    std::map<QRgb, int> counts;
    // QRect's bottom() and right() are the last pixels inside it, hence `<=`: a rect with top 0
    // and height 10 has bottom 9.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                  })->first);
}

// The largest contrast of a pixel of `area` with `against`.
double best_contrast(const QImage& image, const QRect& area, QColor against) {
    // 1 is the lowest possible ratio, so an area filled with `against` alone returns 1. A single
    // contrasting pixel is enough to raise the result.
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrast(QColor(image.pixel(x, y)), against));
    return best;
}

// Renders the widget into an image, which also works for one on a tab that isn't current. Widget
// coordinates index this image directly only while the device pixel ratio is 1.
QImage painted(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// ---- a main window ---------------------------------------------------------------------------

class Window {
public:
    // `home` is already constructed when this body runs, so default_db_path() is called with the
    // temporary home in place.
    Window() {
        db = std::make_unique<Database>(default_db_path(), test_deployment().admin_seed_password);
        AccountRow user;
        user.insert(QStringLiteral("username"), QStringLiteral("admin"));
        user.insert(QStringLiteral("role"), QStringLiteral("admin"));
        root = std::make_unique<QMainWindow>();
        app = new QuillonV2(root.get(), db.get(), user, test_deployment());
        root->resize(1366, 768);
        root->show();
        // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
        // can't be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    }
    // Declaration order matters: members are destroyed in reverse, so the main window goes before
    // the database its contents point to, and the temporary home goes last. `app` is a plain
    // pointer that this class never deletes.
    TempHome home;
    std::unique_ptr<Database> db;
    std::unique_ptr<QMainWindow> root;
    QuillonV2* app = nullptr;
};

QString without_mnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}

} // namespace

// ---- Qt's own texts ----------------------------------------------------------------------------

TEST(QtTexts, UndoPromptFileDialogAndContextMenuSpeakFrench) {
    // Comes before any window is built, since widgets fetch their translated texts as they are
    // created. It is fatal because every expectation below depends on it.
    ASSERT_FALSE(install_qt_translations().isEmpty())
        << "qtbase_fr.qm in none of: " << qt_translation_dirs().join(", ").toStdString();
    Window w;

    // The prompt of the yum undo.
    PostJob job;
    ServerRecord rec;
    rec.server = QStringLiteral("srv01");
    job.records << rec;
    QStringList prompt_buttons;
    // Has to be set up before the call that opens the prompt, as that call doesn't return until
    // the dialog is closed; reject() closes it. If no prompt appears, the list stays empty and the
    // comparison below fails.
    when_shown<QInputDialog>([&](QInputDialog* d) {
        for (QAbstractButton* b : d->findChild<QDialogButtonBox*>()->buttons())
            prompt_buttons << without_mnemonic(b->text());
        d->reject();
    });
    w.app->tab_post->_ask_undo_tid(job, QStringLiteral("ID | Command line"));
    // The order of buttons in a QDialogButtonBox depends on the platform, so the texts are sorted
    // before comparing.
    prompt_buttons.sort();
    EXPECT_EQ(prompt_buttons, (QStringList{"Annuler", "OK"}));

    // A file dialog: the workbook's.
    std::map<QString, QString> labels;
    QStringList dialog_buttons;
    // These label names belong to Qt's own file dialog; a native one would have no such children.
    // A label that isn't found gets no entry, so the lookup below yields an empty string and fails
    // the expectation instead of crashing.
    when_shown<QFileDialog>([&](QFileDialog* d) {
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            if (auto* l = d->findChild<QLabel*>(QString::fromLatin1(name)))
                labels[QString::fromLatin1(name)] = without_mnemonic(l->text());
        for (QAbstractButton* b : d->findChild<QDialogButtonBox*>()->buttons())
            dialog_buttons << without_mnemonic(b->text());
        d->reject();
    });
    w.app->tab_servers->_browse_excel();
    EXPECT_EQ(labels[QStringLiteral("lookInLabel")], "Voir dans :");
    EXPECT_EQ(labels[QStringLiteral("fileNameLabel")], "Nom de fichier :");
    EXPECT_EQ(labels[QStringLiteral("fileTypeLabel")], "Fichiers de type :");
    dialog_buttons.sort();
    EXPECT_EQ(dialog_buttons, (QStringList{"Annuler", "Ouvrir"}));

    // The entry fields' context menu.
    std::unique_ptr<QMenu> menu(w.app->tab_servers->excel_path_entry->createStandardContextMenu());
    QStringList entries;
    // Action texts can carry the shortcut after a tab: "&Copier\tCtrl+C" is cut down to "Copier".
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            entries << without_mnemonic(a->text()).section(QLatin1Char('\t'), 0, 0);
    EXPECT_TRUE(entries.contains("Copier")) << entries.join('|').toStdString();
    EXPECT_TRUE(entries.contains("Coller")) << entries.join('|').toStdString();
}

// ---- password fields ---------------------------------------------------------------------------

TEST(Passwords, EveryMaskedFieldShowsStars) {
    Window w;
    std::vector<std::pair<QString, QString>> shown; // field, what it shows for "abc"
    // The ASSERT leaves only this lambda, not the test: a field that isn't found adds nothing to
    // `shown`, and the count at the end then fails too. displayText() gives the masked text
    // without painting, so the dialogs built below need not be shown.
    const auto look = [&](const QString& name, QLineEdit* e) {
        ASSERT_TRUE(e) << name.toStdString();
        EXPECT_EQ(e->echoMode(), QLineEdit::Password) << name.toStdString();
        e->setText(QStringLiteral("abc"));
        shown.emplace_back(name, e->displayText());
    };
    LoginDialog login(nullptr, w.db.get());
    look(QStringLiteral("login"), login.pwd_entry);
    ChangePasswordDialog change(nullptr, w.db.get(), QStringLiteral("admin"), true);
    look(QStringLiteral("new"), change.new_entry);
    look(QStringLiteral("confirm"), change.confirm_entry);
    SettingsDialog settings(nullptr, Settings(test_deployment()), Settings(test_deployment()));
    look(QStringLiteral("vCenter"), settings.vs_pwd_entry);
    look(QStringLiteral("token"), settings.token_entry);
    look(QStringLiteral("vault"), w.app->tab_patch->cyb_pwd_entry);
    look(QStringLiteral("new account"), w.app->tab_users->new_pwd_var);

    when_shown<QDialog>([&](QDialog* d) {
        look(QStringLiteral("prompt"), d->findChild<QLineEdit*>(QStringLiteral("password_entry")));
        d->reject();
    });
    w.app->desk().credentials._prompt_password(QStringLiteral("CyberArk PSMP"),
                                               QStringLiteral("Mot de passe :"));

    ASSERT_TRUE(w.db->create_user(QStringLiteral("carol"), QStringLiteral("pw-carol"),
                                  QStringLiteral("operator")));
    // The account was written straight to the database, so the tree has to be reloaded before its
    // row can be found and selected for the reset.
    w.app->tab_users->_refresh_users();
    const auto carol =
        w.app->tab_users->users_tree->findItems(QStringLiteral("carol"), Qt::MatchExactly);
    ASSERT_EQ(carol.size(), 1);
    carol[0]->setSelected(true);
    when_shown<QInputDialog>([&](QInputDialog* d) {
        look(QStringLiteral("reset"), d->findChild<QLineEdit*>());
        d->reject();
    });
    w.app->tab_users->_reset_user_pwd();

    // Guards the loop below, which would pass unnoticed over a missing entry: seven fields looked
    // at directly, plus one in each of the two prompts.
    ASSERT_EQ(shown.size(), 9u);
    for (const auto& [name, text] : shown)
        EXPECT_EQ(text, "***") << name.toStdString();
}

// ---- check boxes -------------------------------------------------------------------------------

namespace {

// Asks the widget's own style where the indicator goes, so the rectangle follows the style sheet.
// It is in widget coordinates, like the image from painted().
QRect indicator_of(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
}

struct BoxLook {
    double outline = 1; // best contrast of the box with the widget's background
    double mark = 1;    // best contrast inside the box with the box's own fill
};

// Outline is measured over the whole indicator, so fill and tick count towards it as well as the
// border. Mark is measured after trimming 3 pixels from each side, which keeps the border out: an
// 18-pixel box leaves 12 by 12. An indicator of 6 pixels or less would leave nothing to sample.
BoxLook look_of(QCheckBox* box) {
    const QImage image = painted(box);
    const QRect indicator = indicator_of(box);
    const QColor background = commonest(image, image.rect());
    const QRect inside = indicator.adjusted(3, 3, -3, -3);
    return {best_contrast(image, indicator, background),
            best_contrast(image, inside, commonest(image, inside))};
}

} // namespace

TEST(CheckBoxes, BoxAndTickReadOnTheDarkTheme) {
    Window w;
    SettingsDialog dialog(nullptr, Settings(test_deployment()), Settings(test_deployment()));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const std::vector<std::pair<const char*, QCheckBox*>> boxes = {
        {"today only", w.app->tab_servers->today_only_check},
        {"kernel", w.app->tab_patch->kernel_check},
        {"dry run", w.app->tab_patch->dryrun_check},
        {"splunk", dialog.splunk_check},
        {"keep token", dialog.keep_token_check},
    };
    for (const auto& [name, box] : boxes) {
        // Adds the box's name to failures whose own message doesn't carry it.
        SCOPED_TRACE(name);
        ASSERT_TRUE(box);
        ASSERT_FALSE(indicator_of(box).isEmpty());
        // Both states are set explicitly, so the box's initial value has no influence. A plain
        // empty box has one colour inside and a mark of 1; the limit of 1.5 leaves room for slight
        // shading, well under the 4.5 asked of a tick.
        box->setChecked(false);
        const BoxLook off = look_of(box);
        EXPECT_GE(off.outline, 4.5) << "the empty box fades into the background";
        EXPECT_LT(off.mark, 1.5) << "an empty box shows a mark";
        box->setChecked(true);
        const BoxLook on = look_of(box);
        EXPECT_GE(on.outline, 4.5);
        EXPECT_GE(on.mark, 4.5) << "no tick to be seen in the ticked box";
    }
}

// ---- disabled buttons ---------------------------------------------------------------------------

TEST(Buttons, DisabledGoButtonReadsAndLooksDisabled) {
    Window w;
    // The tab is made current and pending events are run so that the button has its laid-out size
    // before it is painted.
    w.app->nb->setCurrentWidget(w.app->tab_patch);
    QApplication::processEvents();
    QPushButton* go = w.app->tab_patch->go_btn;
    ASSERT_TRUE(go);
    go->setEnabled(false); // as while a run is going
    const QImage image = painted(go);
    // The right half holds the words "GO PATCH", away from the rocket emoji.
    const QRect words(image.width() / 2, 0, image.width() / 2, image.height());
    // The commonest colour is the button's fill as long as the letters cover fewer pixels than it
    // does.
    const QColor background = commonest(image, words);
    // Two separate demands: the fill must have moved away from the launch colour, and the words
    // must still stand out from the new fill. Either alone would accept a button that looks active
    // or one that can't be read.
    EXPECT_GT(contrast(background, QColor(QLatin1String(LAUNCH_BTN))), 1.5)
        << "still the launch red: " << background.name().toStdString();
    EXPECT_GE(best_contrast(image, words, background), 3.0)
        << "text unreadable on " << background.name().toStdString();
}

// ---- texts on one line -------------------------------------------------------------------------

TEST(Banners, ForcedChangeBannerStaysOnOneLine) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    const QString text = QStringLiteral("Premier login : vous devez changer votre mot de passe");
    ChangePasswordDialog dialog(nullptr, &db, QStringLiteral("admin"), true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLabel* banner = nullptr;
    // The banner is found by its exact wording, so a changed text stops the test at the ASSERT
    // below.
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == text)
            banner = l;
    ASSERT_TRUE(banner);
    // horizontalAdvance() measures the text as a single line; if that exceeds the label's inner
    // width, the text would be wrapped or cut.
    EXPECT_LE(banner->fontMetrics().horizontalAdvance(text), banner->contentsRect().width());
    EXPECT_LE(banner->sizeHint().width(), banner->width());
    // The width is a lower bound, the height exact: the dialog may widen for its text but not grow
    // taller.
    EXPECT_GE(dialog.width(), 420);
    EXPECT_EQ(dialog.height(), 300);
}

// A 1920 x 1080 screen at 150 % gives the window 1280 px: every tab and the header, its Splunk
// warning shown, fit across without scrolling.
TEST(Widths, EveryTabAndTheHeaderFitA1280PixelWindow) {
    Window w;
    w.app->session.settings.set(QStringLiteral("splunk_enabled"), QStringLiteral("true"));
    // Layouts leave hidden widgets out of their minimum size, so the warning has to be showing
    // before the header is measured; the isVisibleTo() check confirms it.
    w.app->desk().notices.refresh_token_warning();
    auto* header = w.root->findChild<QFrame*>(QStringLiteral("header_bar"));
    ASSERT_TRUE(header);
    ASSERT_TRUE(w.root->findChild<SplunkTokenWarning*>()->isVisibleTo(w.root.get()));
    EXPECT_LE(header->minimumSizeHint().width(), 1280);
    const int notebook_margins = 12;
    // Each page may need at most 1280 - 12 = 1268 pixels. EXPECT lets the loop go on, so one run
    // reports all tabs that are too wide.
    for (int i = 0; i < w.app->nb->count(); ++i)
        EXPECT_LE(w.app->nb->widget(i)->minimumSizeHint().width(), 1280 - notebook_margins)
            << w.app->nb->tabText(i).toStdString();
}
