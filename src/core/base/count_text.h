#pragma once
// A count and its noun, agreed: "1 serveur", "3 serveurs". Only one takes the singular; none
// reads in the plural ("0 serveurs affichés"), as the program has always written it.
#include <QString>

inline QString count_text(qsizetype n, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

inline QString servers_text(qsizetype n) {
    return count_text(n, QStringLiteral("serveur"), QStringLiteral("serveurs"));
}
