#pragma once
// The lines of a log pane as the operator sees them: each line's text without its "[HH:MM:SS] "
// stamp, and the colour it is written in.
#include <QColor>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

struct PaneLine {
    QString text;  // without the stamp
    QColor colour; // of the line's first character; invalid for an empty line
    bool stamped;  // the line began with a stamp (a message's first line)
};

// Every line of the pane, in order; the empty line after the last line break is left out.
inline QList<PaneLine> pane_lines(const QTextEdit* pane) {
    static const QRegularExpression STAMP(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QList<PaneLine> out;
    for (QTextBlock b = pane->document()->begin(); b.isValid(); b = b.next()) {
        if (!b.next().isValid() && b.text().isEmpty())
            break;
        QString text = b.text();
        const bool stamped = STAMP.match(text).hasMatch();
        text.remove(STAMP);
        const QColor colour =
            b.begin().atEnd() ? QColor() : b.begin().fragment().charFormat().foreground().color();
        out << PaneLine{text, colour, stamped};
    }
    return out;
}

// The texts of the pane's lines that are not empty once their stamp is gone.
inline QStringList pane_texts(const QTextEdit* pane) {
    QStringList out;
    for (const PaneLine& l : pane_lines(pane)) {
        if (!l.text.isEmpty())
            out << l.text;
    }
    return out;
}
