/*
 * Gives the program its look: a Fusion-based style, one fixed-width font family, the style sheet
 * for whole windows, and makers for labels, buttons, entries, log panes and entry forms. The
 * makers set the font both on the widget and in its style sheet, from the same size and weight. A
 * widget's own sheet wins over the window's, so made widgets keep their colours inside any window.
 */
#include "gui/widgets/style.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <algorithm>

namespace {

// Changes two things in Fusion and passes the rest on: the character that masks passwords and the
// drawing of check boxes. The proxy owns the Fusion style it is given.
class AppStyle : public QProxyStyle {
public:
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Only the indicator is replaced; the text beside it and the box's behaviour remain those
        // of the base style.
        if (element == PE_IndicatorCheckBox) {
            draw_check_box(option, painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    // A light frame on the entry-field colour, and a green tick when checked; greyed when
    // disabled. The palette's own colours give dark on dark here.
    static void draw_check_box(const QStyleOption* option, QPainter* painter) {
        const bool enabled = option->state & State_Enabled;
        const bool hover = enabled && (option->state & State_MouseOver);
        // An antialiased one-pixel line centred on a whole coordinate would smear over two pixels.
        // Moved in by half a pixel, it fills exactly one: an 18-pixel indicator gives a box from
        // 0.5 to 17.5, 17 wide.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // The painter is shared with whatever is drawn next, so the pen, brush and antialiasing
        // set here must be undone by the restore at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(QLatin1String(!enabled ? MUTED : hover ? ACCENT : FG)), 1.0));
        painter->setBrush(QColor(QLatin1String(BG2)));
        painter->drawRoundedRect(box, 2, 2);
        const qreal w = box.width();
        const qreal h = box.height();
        // The stroke grows with the box but never goes under 2 pixels: a width of 17 gives about
        // 2.8, a width of 9 gives 2.
        QPen mark(QColor(QLatin1String(enabled ? GREEN : MUTED)), std::max(2.0, w / 6.0),
                  Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(mark);
        painter->setBrush(Qt::NoBrush);
        // The tick's points are fractions of the box, so it scales with the indicator. A partly
        // checked box gets a level dash over its middle half instead, and an unchecked one only
        // the frame.
        if (option->state & State_On) {
            QPainterPath tick;
            tick.moveTo(box.left() + 0.22 * w, box.top() + 0.52 * h);
            tick.lineTo(box.left() + 0.42 * w, box.top() + 0.74 * h);
            tick.lineTo(box.left() + 0.80 * w, box.top() + 0.28 * h);
            painter->drawPath(tick);
        } else if (option->state & State_NoChange) {
            painter->drawLine(QPointF(box.left() + 0.25 * w, box.center().y()),
                              QPointF(box.right() - 0.25 * w, box.center().y()));
        }
        painter->restore();
    }
};

} // namespace

// Each call makes a new object, which belongs to the caller until it is handed on, as to
// QApplication::setStyle().
QStyle* make_app_style() {
    return new AppStyle;
}

QString font_family() {
    // Looked up once, at the first call, and kept for the run. That call needs a QGuiApplication
    // to exist, since the font database depends on it.
    static const QString family = [] {
        const QString wanted = QStringLiteral("Consolas");
        if (QFontDatabase::hasFamily(wanted))
            return wanted;
        // Without the wanted family, the system's own fixed-width font stands in, so widths
        // counted in characters still hold.
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

QFont ui_font(int point_size, bool bold) {
    QFont f(font_family(), point_size);
    // Asks Qt for another fixed-width font should the family not be matched.
    f.setStyleHint(QFont::Monospace);
    f.setBold(bold);
    return f;
}

namespace {
// The style sheet twin of ui_font(): the same family, size and weight as text. The family is
// quoted because its name may contain spaces.
QString font_css(int pt, bool bold = false) {
    return QStringLiteral("font-family: \"%1\"; font-size: %2pt; font-weight: %3;")
        .arg(font_family())
        .arg(pt)
        .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal"));
}
} // namespace

QString window_style_sheet() {
    // The first arg call takes the nine colours for %1 to %9. The second fills the lowest numbers
    // left: %10 is the normal 10pt font, %11 the 9pt one for tree rows and %12 the bold 10pt one
    // for headings and tabs. A new colour would shift the font numbers, so both calls and the text
    // must change together.
    return QStringLiteral(
               "QMainWindow, QDialog, QFrame, QWidget#tab_frame, QWidget#central"
               "  { background: %1; }"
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
    l->setFont(ui_font(point_size, bold));
    // The sheet comes from the function below, so a caller can later recolour the label with the
    // same call and keep its font.
    l->setStyleSheet(label_style_sheet(fg, point_size, bold, bg));
    return l;
}

QString label_style_sheet(const char* fg, int point_size, bool bold, const char* bg) {
    return QStringLiteral("QLabel { background: %1; color: %2; %3 }")
        .arg(QLatin1String(bg), QLatin1String(fg), font_css(point_size, bold));
}

QPushButton* make_button(const QString& text, const char* bg, const char* fg, int point_size,
                         bool bold, int padx, int pady, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFont(ui_font(point_size, bold));
    b->setCursor(Qt::PointingHandCursor);
    // In a dialog, push buttons are auto-default unless told otherwise, and Return typed in an
    // entry could then press one.
    b->setAutoDefault(false);
    b->setStyleSheet(button_style_sheet(bg, fg, point_size, bold, padx, pady));
    return b;
}

QString button_style_sheet(const char* bg, const char* fg, int point_size, bool bold, int padx,
                           int pady) {
    // Each arg call fills the lowest numbers left: three texts for %1 to %3, then the two
    // paddings, then three colours for %6 to %8. Style sheets give vertical padding first, so pady
    // goes in before padx although the parameters come the other way round: padx 12 and pady 4
    // give "padding: 4px 12px".
    return QStringLiteral("QPushButton { background: %1; color: %2; %3 border: none;"
                          " padding: %4px %5px; }"
                          "QPushButton:hover { border: 1px solid %6; }"
                          "QPushButton:disabled { background: %7; color: %8;"
                          " border: 1px solid %6; }")
        .arg(QLatin1String(bg), QLatin1String(fg), font_css(point_size, bold))
        .arg(pady)
        .arg(padx)
        .arg(QLatin1String(SELECTED_ROW), QLatin1String(DISABLED_BTN_BG),
             QLatin1String(DISABLED_BTN_FG));
}

QLineEdit* make_entry(int point_size, int width_chars, bool masked, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setFont(ui_font(point_size));
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; %3 border: none;"
                                    " padding: 2px; selection-background-color: %4; }")
                         .arg(QLatin1String(BG2), QLatin1String(FG), font_css(point_size),
                              QLatin1String(SELECTED_ROW)));
    if (masked)
        e->setEchoMode(QLineEdit::Password); // the program's style shows "*"
    // Measured with the font set above, so the width does not depend on when the style sheet takes
    // effect.
    const QFontMetrics fm(e->font());
    // The font is fixed-width, so "0" stands for any ordinary character. With 7-pixel digits and
    // width_chars 20 the entry is 7 * 20 + 8 = 148 pixels wide, and its layout cannot stretch it.
    e->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * width_chars + 8);
    return e;
}

QTextEdit* make_log_pane(QWidget* parent) {
    auto* t = new QTextEdit(parent);
    // Stops the operator's typing only; the program can still append, and text can still be
    // selected and copied.
    t->setReadOnly(true);
    t->setFont(ui_font(9));
    t->setLineWrapMode(QTextEdit::WidgetWidth);
    t->setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; %3 border: none; }")
                         .arg(QLatin1String(LOG_BG), QLatin1String(FG), font_css(9)));
    return t;
}

// The two-row case, passed on to the general form below.
void add_entry_form(QBoxLayout* column, QWidget* owner, int point_size, int label_chars, int margin,
                    const QString& label1, QLineEdit* entry1, const QString& label2,
                    QLineEdit* entry2) {
    add_entry_form(column, owner, point_size, label_chars, margin,
                   {{label1, entry1}, {label2, entry2}});
}

// Lays the rows out as a grid, labels in column 0 and entries in column 1, and appends it to
// `column`. The entries are made by the caller; the labels are made here as children of `owner`.
void add_entry_form(QBoxLayout* column, QWidget* owner, int point_size, int label_chars, int margin,
                    const QList<QPair<QString, QLineEdit*>>& rows) {
    auto* form = new QGridLayout;
    form->setContentsMargins(0, margin, 0, margin);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(12);
    auto label = [&](const QString& text) {
        auto* l = make_label(text, FG, point_size, false, BG, owner);
        // A minimum, not a fixed width: forms given the same label_chars and font size line up,
        // while a longer label still shows whole and widens the column for every row.
        l->setMinimumWidth(QFontMetrics(l->font()).horizontalAdvance(QLatin1Char('0')) *
                           label_chars);
        return l;
    };
    for (int i = 0; i < rows.size(); ++i) {
        form->addWidget(label(rows[i].first), i, 0);
        form->addWidget(rows[i].second, i, 1);
    }
    auto* row = new QHBoxLayout;
    // Equal stretches on both sides keep the form centred at its natural width when the window
    // grows.
    row->addStretch(1);
    row->addLayout(form);
    row->addStretch(1);
    // The layouts are made without a parent; each addLayout hands one to the layout around it,
    // ending with `column`, which then deletes them.
    column->addLayout(row);
}
