#pragma once
// A real Secret Service for the tests: gnome-keyring, started on the D-Bus session that CTest
// opens for the test (dbus-run-session), with a keyring in a folder of its own. Tests that need
// it begin with NEED_KEYRING(), which skips them, saying why, when there is no session bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// gnome-keyring-daemon serving the Secret Service, its login keyring created unlocked.
class Keyring {
public:
    Keyring() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            why_not_ = QStringLiteral("no D-Bus session (run the test under dbus-run-session)");
            return;
        }
        QDir(dir_.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(dir_.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("run")));
        daemon_.setProcessEnvironment(env);
        daemon_.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        if (!daemon_.waitForStarted(5000)) {
            why_not_ =
                QStringLiteral("gnome-keyring-daemon does not start: ") + daemon_.errorString();
            return;
        }
        daemon_.write("keyring-test-password"); // --unlock reads the password up to the end
        daemon_.closeWriteChannel();
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const bool up =
            bus &&
            QTest::qWaitFor(
                [&] {
                    return bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                        .value();
                },
                10000);
        if (!up)
            why_not_ = QStringLiteral("the Secret Service did not appear on the bus: ") +
                       QString::fromLocal8Bit(daemon_.readAllStandardError());
    }
    ~Keyring() {
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(3000))
                daemon_.kill();
            daemon_.waitForFinished(3000);
        }
    }
    // Empty when the keyring serves.
    QString why_not() const { return why_not_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString why_not_;
};

inline Keyring& keyring() {
    static Keyring k;
    return k;
}

#define NEED_KEYRING()                                                                             \
    if (!keyring().why_not().isEmpty())                                                            \
    GTEST_SKIP() << "keyring unavailable: " << keyring().why_not().toStdString()
