#pragma once
// The servers a pane's runs are working on, in the order they started, and the status line
// that names them: "En cours (3) : srv01, srv02, srv03". A server worked on by two runs at
// once is named twice.
#include <QString>
#include <QStringList>

class InProgress {
public:
    void add(const QString& server);
    // Forgets one occurrence of `server`; nothing when it is not there.
    void remove(const QString& server);
    bool empty() const { return servers_.isEmpty(); }
    const QStringList& servers() const { return servers_; }
    // Empty when nothing is in progress.
    QString text() const;

private:
    QStringList servers_;
};
