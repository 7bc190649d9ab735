#include "app/quillon_v2.h"

#include <QMainWindow>
#include <QTabWidget>

QuillonV2::QuillonV2(QMainWindow* root_, Database* db_, AccountRow current_user_)
    : QObject(root_), root(root_), db(db_), current_user(std::move(current_user_)) {
    settings = load_settings();
    _build_ui();
    _reload_keys();
}

QuillonV2::~QuillonV2() = default;

QString QuillonV2::username() const {
    return current_user.value(QStringLiteral("username")).toString();
}

QString QuillonV2::role() const {
    return current_user.value(QStringLiteral("role")).toString();
}

void QuillonV2::_build_ui() {
    nb = new QTabWidget(root);
    root->setCentralWidget(nb);
}
