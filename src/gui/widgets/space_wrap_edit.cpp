/*
 * Wraps text by turning spaces into line separators and back, with Qt's own wrapping off. Changes
 * of the text or of the width lead to rewrap(), which asks break_positions() where each paragraph
 * breaks and edits only the characters that differ. A swap replaces one character by one, so
 * positions stay valid throughout. Text read or copied out passes through as_typed(), which undoes
 * the breaks.
 */
#include "gui/widgets/space_wrap_edit.h"

#include <QFontMetricsF>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr QChar BREAK = QChar::LineSeparator; // a line break inside a paragraph

bool is_space(QChar c) {
    return c == QLatin1Char(' ') || c == BREAK;
}

// Paragraph separators come from QTextCursor::selectedText(), which puts them between blocks;
// text() has already joined its blocks with newlines.
QString as_typed(QString text) {
    text.replace(BREAK, QLatin1Char(' '));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

SpaceWrapEdit::SpaceWrapEdit(const QString& text, QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap); // the breaks are ours
    // Set before the signal is connected, so the first text is wrapped by the first resize and not
    // here.
    setPlainText(text);
    connect(document(), &QTextDocument::contentsChanged, this, &SpaceWrapEdit::rewrap);
}

QString SpaceWrapEdit::text() const {
    QStringList blocks;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        blocks << b.text();
    return as_typed(blocks.join(QLatin1Char('\n')));
}

QStringList SpaceWrapEdit::shown_lines() const {
    QStringList lines;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines << b.text().split(BREAK);
    return lines;
}

// Greedy: each line takes as many words as fit. With 10-pixel characters and 70 pixels of room,
// "aaa bbb ccc" has candidates 3, 7 and the end, 11. Up to 7 the text is 70 wide and fits; up to
// 11 it does not, so the line breaks at 7 and "ccc" starts the next. The result is {7}.
QList<int> SpaceWrapEdit::break_positions(const QString& line, qreal room, const QFont& font) {
    const QFontMetricsF fm(font);
    QString plain = line;
    plain.replace(BREAK, QLatin1Char(' '));
    QList<int> spaces;
    for (int i = 0; i < plain.size(); ++i)
        if (plain[i] == QLatin1Char(' '))
            spaces << i;
    // The end of the text counts as a last candidate so that the final word is measured too; it is
    // never returned as a break.
    spaces << static_cast<int>(plain.size());

    QList<int> breaks;
    int start = 0;
    int last_fit = -1; // the last space of the current line where it may break
    const auto too_wide = [&](int end) {
        return fm.horizontalAdvance(plain.mid(start, end - start)) > room;
    };
    for (const int p : spaces) {
        while (too_wide(p)) {
            // After breaking at the last space that fitted, the loop measures again from the new
            // start, since the word left over may itself be too wide. With last_fit back at -1,
            // that second pass takes the branch below.
            if (last_fit >= start) {
                breaks << last_fit;
                start = last_fit + 1;
                last_fit = -1;
                continue;
            }
            // One word wider than the line: it stays whole and the line ends after it.
            if (p < plain.size())
                breaks << p;
            // Start is now past p, so the test after the loop does not record p as a place to
            // break the next line.
            start = p + 1;
            break;
        }
        if (start <= p)
            last_fit = p;
    }
    return breaks;
}

int SpaceWrapEdit::lines_at_width(int editor_width) const {
    const qreal room = room_for_text(editor_width - 2 * frameWidth());
    int lines = 0;
    // One line per paragraph plus one per break. Separators already in the text are measured as
    // spaces, so the count does not depend on the present wrapping.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += 1 + static_cast<int>(break_positions(b.text(), room, font()).size());
    return lines;
}

qreal SpaceWrapEdit::room_for_text(int viewport_width) const {
    // The document's margins, the cursor, and a pixel of slack for rounding.
    return viewport_width - 2 * document()->documentMargin() - cursorWidth() - 1;
}

void SpaceWrapEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    rewrap();
}

bool SpaceWrapEdit::viewportEvent(QEvent* event) {
    const bool handled = QPlainTextEdit::viewportEvent(event);
    if (event->type() == QEvent::Resize) // a scroll bar came or went
        rewrap();
    return handled;
}

QMimeData* SpaceWrapEdit::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(as_typed(textCursor().selectedText()));
    return data;
}

void SpaceWrapEdit::rewrap() {
    // The edits below raise contentsChanged, which calls this method again; the flag stops that. A
    // viewport without width gives no room to measure against.
    if (rewrapping_ || viewport()->width() <= 0)
        return;
    const qreal room = room_for_text(viewport()->width());
    rewrapping_ = true;
    QTextCursor cursor(document());
    bool editing = false;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const QString line = b.text();
        const QList<int> breaks = break_positions(line, room, font());
        for (int i = 0; i < line.size(); ++i) {
            if (!is_space(line[i]))
                continue;
            const QChar wanted = breaks.contains(i) ? BREAK : QLatin1Char(' ');
            // Text already wrapped as wanted is left untouched, so it adds nothing to the undo
            // history.
            if (line[i] == wanted)
                continue;
            if (!editing) {
                // Part of the operator's last edit, so that undoing it does not undo a break.
                cursor.joinPreviousEditBlock();
                editing = true;
            }
            cursor.setPosition(b.position() + i);
            cursor.setPosition(b.position() + i + 1, QTextCursor::KeepAnchor);
            cursor.insertText(QString(wanted));
        }
    }
    if (editing)
        cursor.endEditBlock();
    // Lowered only after endEditBlock(), because closing the block is what sends the change
    // signal.
    rewrapping_ = false;
}
