#pragma once
// What a desk run in a child process of a test needs: its servers' names resolved to the sshd
// peer the parent keeps running, and every dialog of a patch run answered as an operator who
// agrees to everything would ("apply to all" for the yum command, Oui/OK otherwise).
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <optional>

#include "core/remote/ssh.h"
#include "gui/patching/yum_confirm_dialog.h"

inline SshOptions peer_options(const QString& home, int port, const QStringList& names) {
    SshOptions o;
    o.resolve = [port, names](const QString& host) -> std::optional<SshEndpoint> {
        if (!names.contains(host))
            return std::nullopt;
        return SshEndpoint{QStringLiteral("127.0.0.1"), port};
    };
    o.known_hosts_path = home + QStringLiteral("/.quillon_known_hosts");
    return o;
}

// Answers the modal dialog on screen, if any; called from a timer.
inline void answer_dialogs() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible())
        return;
    if (qobject_cast<YumConfirmDialog*>(w)) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("▶▶  Appliquer à TOUS"))
                b->click();
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        QAbstractButton* b = box->button(QMessageBox::Yes);
        (b ? b : box->button(QMessageBox::Ok))->click();
    }
}
