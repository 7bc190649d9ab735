#pragma once
// Palette, fonts and the small widget factories that every window and dialog shares, so that all
// of them look alike.
#include <QFont>
#include <QList>
#include <QPair>
#include <QString>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStyle;
class QTextEdit;
class QWidget;

// Named colours.
inline constexpr char BG[] = "#1e1e2e";
inline constexpr char BG2[] = "#2a2a3e";
inline constexpr char FG[] = "#cdd6f4";
inline constexpr char ACCENT[] = "#89b4fa";
inline constexpr char GREEN[] = "#a6e3a1";
inline constexpr char RED[] = "#f38ba8";
inline constexpr char YELLOW[] = "#f9e2af";
inline constexpr char ORANGE[] = "#fab387";
inline constexpr char BTN[] = "#313244";

// Colours shared by several windows without a name of their own.
inline constexpr char HEADER_BG[] = "#181825";    // header bars and dialog banners
inline constexpr char LOG_BG[] = "#11111b";       // log panes and command previews
inline constexpr char MUTED[] = "#6c7086";        // secondary text
inline constexpr char SELECTED_ROW[] = "#45475a"; // selected tree row
inline constexpr char CMD_FG[] = "#cba6f7";       // `cmd` log lines, report titles
inline constexpr char CONFIRM_BTN[] = "#40a02b";
inline constexpr char LAUNCH_BTN[] = "#d20f39"; // patch launch and its confirmations
inline constexpr char HEAVY_BTN[] = "#e64553";  // heavy server actions
inline constexpr char ACTION_BTN[] = "#1e66f5"; // other action buttons
inline constexpr char BUTTON_TEXT[] = "white";
// A disabled button, whatever its colours when enabled: grey and flat, its text still readable.
inline constexpr char DISABLED_BTN_BG[] = "#313244";
inline constexpr char DISABLED_BTN_FG[] = "#7f849c";

// The program's widget style: Fusion, with "*" in every password field and check boxes drawn to
// read at a glance on the dark palette, ticked or not.
QStyle* make_app_style();

// "Consolas" where it is installed, otherwise the system's fixed-width family.
QString font_family();
QFont ui_font(int point_size, bool bold = false);

// The window-wide widget styles (frames, labels, trees, combo boxes, check boxes, notebook).
QString window_style_sheet();

// A label of the given colours and font.
QLabel* make_label(const QString& text, const char* fg, int point_size, bool bold = false,
                   const char* bg = BG, QWidget* parent = nullptr);
// The style sheet of such a label, for recolouring one in place.
QString label_style_sheet(const char* fg, int point_size, bool bold = false, const char* bg = BG);
// A flat button; padx/pady are the inner padding in pixels.
QPushButton* make_button(const QString& text, const char* bg, const char* fg, int point_size,
                         bool bold = false, int padx = 12, int pady = 4, QWidget* parent = nullptr);
// The style sheet of such a button, for restyling one in place.
QString button_style_sheet(const char* bg, const char* fg, int point_size, bool bold = false,
                           int padx = 12, int pady = 4);
// An entry field `width_chars` characters wide; masked ones show "*".
QLineEdit* make_entry(int point_size, int width_chars, bool masked = false,
                      QWidget* parent = nullptr);
// Adds to `column` a two-row form centred across it: each row a label `label_chars` characters
// wide and its entry, cells 8 px apart across and 6 px down, `margin` px above and below.
void add_entry_form(QBoxLayout* column, QWidget* owner, int point_size, int label_chars, int margin,
                    const QString& label1, QLineEdit* entry1, const QString& label2,
                    QLineEdit* entry2);
// The same with any number of rows, in order.
void add_entry_form(QBoxLayout* column, QWidget* owner, int point_size, int label_chars, int margin,
                    const QList<QPair<QString, QLineEdit*>>& rows);
// A read-only log pane (background LOG_BG, text FG, font size 9).
QTextEdit* make_log_pane(QWidget* parent = nullptr);
