/*
 * Gives the application its look through one style sheet for the window and factory functions for
 * labels, buttons, entries, log panes and two-line forms. The font comes from font_family in two
 * forms, a QFont from ui_font and sheet text from font_css, and the two must agree. Each factory
 * also puts a sheet on its own widget, which prevails over the window's rules there. Widgets are
 * created under the parent passed in, and Qt deletes them with it.
 */
#include "app/style.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

QString font_family() {
    // The lookup runs once, at the first call, and its answer is kept. QFontDatabase needs the
    // application object, so nothing may ask for a font before that object exists.
    static const QString family = [] {
        const QString wanted = QStringLiteral("Consolas");
        if (QFontDatabase::hasFamily(wanted))
            return wanted;
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

QFont ui_font(int point_size, bool bold) {
    QFont f(font_family(), point_size);
    // The hint steers Qt to another fixed-width face if the family cannot be matched.
    f.setStyleHint(QFont::Monospace);
    f.setBold(bold);
    return f;
}

namespace {
// A font set by a style sheet overrides setFont, so each sheet has to name the font itself. For
// example, 10 and true give the family in quotes, then "font-size: 10pt; font-weight: bold;".
QString font_css(int pt, bool bold = false) {
    return QStringLiteral("font-family: \"%1\"; font-size: %2pt; font-weight: %3;")
        .arg(font_family())
        .arg(pt)
        .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal"));
}
} // namespace

QString window_style_sheet() {
    // The first arg call fills the nine lowest place markers, %1 to %9, with colours; the second
    // fills the three left, %10 to %12, with fonts: 10 pt, 9 pt for trees, and bold 10 pt for
    // headers and tabs. Arguments go by the rank of the markers present, so removing the last use
    // of one number would shift all the later values by one place.
    return QStringLiteral(
               "QMainWindow, QDialog, QFrame, QWidget#tab_frame { background: %1; }"
               "QLabel { background: %1; color: %3; %10 }"
               "QTreeView, QTreeWidget { background: %2; alternate-background-color: %2;"
               "  color: %3; %11 border: none; }"
               "QTreeView::item { height: 22px; }"
               "QTreeView::item:selected { background: %7; color: %3; }"
               "QHeaderView { background: %5; border: none; }"
               "QHeaderView::section { background: %5; color: %4; %12 border: none;"
               "  padding: 2px; }"
               "QComboBox { background: %2; color: %3; %10 }"
               "QComboBox QAbstractItemView { background: %2; color: %3;"
               "  selection-background-color: %7; }"
               "QCheckBox { background: %1; color: %3; %10 }"
               "QTabWidget::pane { background: %1; border: none; }"
               "QTabBar { %12 }"
               "QTabBar::tab { background: %5; color: %3; padding: 4px 12px; border: none;"
               "  margin-right: 1px; }"
               "QTabBar::tab:selected { background: %6; color: %4; }"
               "QTabBar::tab:disabled { color: %8; }"
               "QScrollBar { background: %1; border: none; }"
               "QScrollBar:vertical { width: 12px; } QScrollBar:horizontal { height: 12px; }"
               "QScrollBar::handle { background: %7; min-height: 20px; min-width: 20px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
               "QToolTip { background: %2; color: %3; border: 1px solid %5; }"
               "QMessageBox { background: %1; } QMessageBox QLabel { color: %3; }"
               "QMessageBox QPushButton, QInputDialog QPushButton { background: %5; color: %3;"
               "  padding: 4px 12px; border: none; }"
               "QInputDialog QLineEdit { background: %2; color: %3; }"
               "QProgressBar { background: %2; color: %3; border: none; }"
               "QProgressBar::chunk { background: %9; }")
        .arg(QLatin1String(BG), QLatin1String(BG2), QLatin1String(FG), QLatin1String(ACCENT),
             QLatin1String(BTN), QLatin1String("#313244"), QLatin1String(SELECTED_ROW),
             QLatin1String(MUTED), QLatin1String(GREEN))
        .arg(font_css(10), font_css(9), font_css(10, true));
}

QLabel* make_label(const QString& text, const char* fg, int point_size, bool bold, const char* bg,
                   QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Set besides the sheet's font because a sheet takes effect only when the widget is polished.
    // Until then font() returns this one, and add_entry_form measures with it.
    l->setFont(ui_font(point_size, bold));
    l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; %3 }")
                         .arg(QLatin1String(bg), QLatin1String(fg), font_css(point_size, bold)));
    return l;
}

QPushButton* make_button(const QString& text, const char* bg, const char* fg, int point_size,
                         bool bold, int padx, int pady, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFont(ui_font(point_size, bold));
    b->setCursor(Qt::PointingHandCursor);
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter in a text
    // field could then press it.
    b->setAutoDefault(false);
    b->setStyleSheet(button_style_sheet(bg, fg, point_size, bold, padx, pady));
    return b;
}

QString button_style_sheet(const char* bg, const char* fg, int point_size, bool bold, int padx,
                           int pady) {
    // CSS padding lists the vertical value first, so pady is filled in before padx: pady 4 and
    // padx 12 give "padding: 4px 12px". Each arg call fills the lowest markers still left, so the
    // order of the calls must follow the numbers.
    return QStringLiteral("QPushButton { background: %1; color: %2; %3 border: none;"
                          " padding: %4px %5px; }"
                          "QPushButton:hover { border: 1px solid %6; }"
                          "QPushButton:disabled { color: %7; }")
        .arg(QLatin1String(bg), QLatin1String(fg), font_css(point_size, bold))
        .arg(pady)
        .arg(padx)
        .arg(QLatin1String(MUTED), QLatin1String(SELECTED_ROW));
}

QLineEdit* make_entry(int point_size, int width_chars, bool masked, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setFont(ui_font(point_size));
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; %3 border: none;"
                                    " padding: 2px; selection-background-color: %4; }")
                         .arg(QLatin1String(BG2), QLatin1String(FG), font_css(point_size),
                              QLatin1String(SELECTED_ROW)));
    if (masked) {
        // Show "*" for every character, whatever the platform's default mask is.
        e->setEchoMode(QLineEdit::Password);
        // setStyleSheet replaces the whole sheet, so the mask rule is appended to the existing
        // text; set alone, it would drop the colours and the font.
        e->setStyleSheet(e->styleSheet() +
                         QStringLiteral(" QLineEdit { lineedit-password-character: 42; }"));
    }
    const QFontMetrics fm(e->font());
    // The width is counted in "0" characters, which fits all text in a fixed-width font. With a
    // "0" 7 pixels wide, 20 characters give 7 * 20 + 8 = 148 pixels; the sheet's padding uses 4 of
    // the extra 8.
    e->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * width_chars + 8);
    return e;
}

QTextEdit* make_log_pane(QWidget* parent) {
    auto* t = new QTextEdit(parent);
    // Only the user's typing is blocked; the program can still append text.
    t->setReadOnly(true);
    t->setFont(ui_font(9));
    t->setLineWrapMode(QTextEdit::WidgetWidth);
    t->setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; %3 border: none; }")
                         .arg(QLatin1String(LOG_BG), QLatin1String(FG), font_css(9)));
    return t;
}

// Lays out two label and field rows as a centred grid and appends it to `column`. The caller
// creates the entries; the labels are made here and belong to `owner`. `margin` applies above and
// below the grid only.
void add_entry_form(QBoxLayout* column, QWidget* owner, int point_size, int label_chars, int margin,
                    const QString& label1, QLineEdit* entry1, const QString& label2,
                    QLineEdit* entry2) {
    auto* form = new QGridLayout;
    form->setContentsMargins(0, margin, 0, margin);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(12);
    auto label = [&](const QString& text) {
        auto* l = make_label(text, FG, point_size, false, BG, owner);
        // This is a minimum, so a longer text still widens its label. Forms given the same
        // label_chars and point size line up as long as their labels fit within it.
        l->setMinimumWidth(QFontMetrics(l->font()).horizontalAdvance(QLatin1Char('0')) *
                           label_chars);
        return l;
    };
    form->addWidget(label(label1), 0, 0);
    form->addWidget(entry1, 0, 1);
    form->addWidget(label(label2), 1, 0);
    form->addWidget(entry2, 1, 1);
    auto* row = new QHBoxLayout;
    // Equal stretches on both sides share the spare width and keep the form in the middle.
    row->addStretch(1);
    row->addLayout(form);
    row->addStretch(1);
    column->addLayout(row);
}
