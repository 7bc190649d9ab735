// The main window as a tree of widgets, for each role, compared with a picture of it kept in
// tests/app/golden/: every widget's class, object name, texts, style sheet, whether it is
// enabled and visible, its geometry at 1600×900, and the focus order. A change the operator could
// see shows up here as a difference; moving code between classes must leave it unchanged.
//
// After a change meant to be seen, write the pictures again with
//     QUILLON_UPDATE_GOLDEN=1 ./test_widget_tree
// and read the difference before committing it.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "support/admin_window.h"
#include "support/desk_parts.h"
#include "support/temp_home.h"

namespace {

// Dates, times and week numbers change from one day to the next: they are masked, and so is the
// width of a widget that shows one.
QString masked(QString text, bool* changed = nullptr) {
    static const QList<std::pair<QRegularExpression, QString>> rules = {
        {QRegularExpression(QStringLiteral("\\d\\d/\\d\\d/\\d{4}")), QStringLiteral("JJ/MM/AAAA")},
        {QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d")), QStringLiteral("AAAA-MM-JJ")},
        {QRegularExpression(QStringLiteral("\\d\\d:\\d\\d(:\\d\\d)?")), QStringLiteral("HH:MM")},
        {QRegularExpression(QStringLiteral("Semaine \\d+")), QStringLiteral("Semaine N")},
        {QRegularExpression(QStringLiteral("\\bS\\d{1,2}\\b")), QStringLiteral("SN")},
    };
    const QString before = text;
    for (const auto& [re, by] : rules)
        text.replace(re, by);
    if (changed)
        *changed = *changed || text != before;
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

QString short_hash(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("-");
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(10));
}

// What a widget shows, as text.
QString texts_of(QWidget* w, bool* dated) {
    QStringList out;
    if (auto* l = qobject_cast<QLabel*>(w))
        out << l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        out << b->text() << (b->isCheckable() ? (b->isChecked() ? "[x]" : "[ ]") : "");
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        out << e->text() << e->placeholderText() << QString::number(e->echoMode());
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        out << QStringLiteral("current=%1").arg(c->currentIndex());
    } else if (auto* g = qobject_cast<QGroupBox*>(w))
        out << g->title();
    else if (auto* t = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < t->count(); ++i)
            out << t->tabText(i) + (t->isTabEnabled(i) ? "" : " (off)");
    } else if (auto* tv = qobject_cast<QTreeView*>(w)) {
        if (QAbstractItemModel* m = tv->model())
            for (int c = 0; c < m->columnCount(); ++c)
                out << m->headerData(c, Qt::Horizontal).toString() + "@" +
                           QString::number(tv->header()->sectionSize(c));
    } else if (auto* te = qobject_cast<QTextEdit*>(w))
        out << QStringLiteral("lines=%1").arg(te->document()->blockCount());
    else if (auto* p = qobject_cast<QProgressBar*>(w))
        out << QStringLiteral("%1/%2").arg(p->value()).arg(p->maximum());
    return masked(out.join(QLatin1Char('|')), dated);
}

void dump(QWidget* w, QWidget* top, int depth, QStringList& out) {
    bool dated = false;
    const QString text = texts_of(w, &dated);
    const QRect g = w->geometry();
    out << QStringLiteral("%1%2 #%3 \"%4\" css=%5 %6%7 %8,%9 %10x%11")
               .arg(QString(depth * 2, QLatin1Char(' ')),
                    QString::fromLatin1(w->metaObject()->className()), w->objectName(), text,
                    short_hash(w->styleSheet()), w->isEnabled() ? "on" : "off",
                    w->isVisibleTo(top) ? "" : " hidden")
               .arg(g.x())
               .arg(g.y())
               .arg(dated ? QStringLiteral("*") : QString::number(g.width()))
               .arg(g.height());
    for (QObject* child : w->children())
        if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow())
            dump(cw, top, depth + 1, out);
}

// The widgets Tab reaches, in order, from the first one of the window.
QStringList focus_order(QWidget* top) {
    QStringList out;
    QWidget* start = top;
    QWidget* w = start->nextInFocusChain();
    for (int guard = 0; w && w != start && guard < 2000; ++guard, w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(top) && w->isEnabled())
            out << QStringLiteral("focus %1 #%2 \"%3\"")
                       .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
                            texts_of(w, nullptr).left(40));
    }
    return out;
}

QStringList window_picture(const QString& user, const QString& role) {
    Database db(default_db_path(), test_deployment().admin_seed_password);
    AccountRow row;
    if (user == QLatin1String("admin")) {
        row = admin_account(db);
    } else {
        EXPECT_TRUE(db.create_user(user, "pw-" + user, role));
        row = db.authenticate(user, "pw-" + user).row.value_or(AccountRow{});
    }
    QMainWindow root;
    QuillonV2 w(&root, &db, row, test_deployment());
    root.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
    QTest::qWait(250); // past the maximise the window asks for a moment after it is shown
    root.setWindowState(Qt::WindowNoState);
    root.setGeometry(0, 0, 1600, 900);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QStringList out;
    dump(&root, &root, 0, out);
    out << focus_order(&root);
    // Each tab laid out in front in turn (a tab behind the others keeps no geometry of its own).
    for (int i = 1; i < w.nb->count(); ++i) {
        w.nb->setCurrentIndex(i);
        for (int k = 0; k < 10; ++k)
            QCoreApplication::processEvents();
        out << QStringLiteral("tab %1 in front").arg(i);
        dump(w.nb->widget(i), &root, 1, out);
        out << focus_order(&root);
    }
    return out;
}

QString golden_path(const QString& role) {
    return test_source_dir() + QStringLiteral("/tests/app/golden/widget_tree_%1.txt").arg(role);
}

void compare_with_golden(const QString& role, const QStringList& now) {
    const QString path = golden_path(role);
    if (qEnvironmentVariableIsSet("QUILLON_UPDATE_GOLDEN")) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((now.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        return;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QStringList kept =
        QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype n = std::min(kept.size(), now.size());
    int shown = 0;
    for (qsizetype i = 0; i < n && shown < 10; ++i) {
        if (kept[i] != now[i]) {
            ADD_FAILURE() << role.toStdString() << " line " << i + 1
                          << "\n  kept: " << kept[i].toStdString()
                          << "\n  now:  " << now[i].toStdString();
            ++shown;
        }
    }
    EXPECT_EQ(kept.size(), now.size()) << role.toStdString();
}

} // namespace

TEST(WidgetTree, EachRoleSeesTheWindowItsPictureKeeps) {
    const QList<std::pair<QString, QString>> accounts = {
        {QStringLiteral("admin"), QStringLiteral("admin")},
        {QStringLiteral("olga"), QStringLiteral("operator")},
        {QStringLiteral("vera"), QStringLiteral("viewer")},
    };
    for (const auto& [user, role] : accounts) {
        SCOPED_TRACE(role.toStdString());
        TempHome home;
        compare_with_golden(role, window_picture(user, role));
    }
}
