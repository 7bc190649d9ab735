#pragma once
// A plain-text editor whose lines break at spaces only. Qt's own wrapping also breaks after "-"
// or "/", which cuts a shell command inside its options ("--" at the end of one line,
// "exclude=..." on the next); here an option always stays whole on its line. A word longer
// than a line stays whole too, and the editor scrolls sideways.
//
// The breaks are spaces shown as line separators: text() and copies of a selection give them
// back as the spaces they are, while line breaks typed by the operator stay line breaks.
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

class SpaceWrapEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SpaceWrapEdit(const QString& text = QString(), QWidget* parent = nullptr);

    // The text as typed.
    QString text() const;
    // The lines as shown.
    QStringList shown_lines() const;
    // How many lines the text takes when the editor is `editor_width` pixels wide (no vertical
    // scroll bar).
    int lines_at_width(int editor_width) const;

    // Positions of the spaces of `line` (one paragraph) at which it breaks when `room` pixels
    // wide, measured with `font`. Spaces and line separators count alike.
    static QList<int> break_positions(const QString& line, qreal room, const QFont& font);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    qreal room_for_text(int viewport_width) const;
    void rewrap();

    bool rewrapping_ = false;
};
