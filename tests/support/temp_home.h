#pragma once
// Points HOME (which QDir::homePath follows) at a fresh temporary folder for one test, and puts
// the previous value back afterwards.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "core/base/deployment.h"

class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
};

// The deployment values every test runs with, to hand to what it builds (the account store, the
// settings, the session, the window).
Deployment test_deployment();

// Folders of the source and build trees, from the environment CTest gives each test.
QString test_source_dir();
QString test_binary_dir();
