#include <QApplication>
#include <QMainWindow>

#include "app/quillon_v2.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow root;
    QuillonV2 window(&root, nullptr, AccountRow{});
    root.show();
    return app.exec();
}
