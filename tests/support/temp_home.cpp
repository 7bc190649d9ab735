/*
 * Swaps HOME for a temporary folder while a TempHome lives, and supplies fixed deployment values
 * and the test folders. The environment belongs to the whole process, so nested TempHome objects
 * must end in reverse order.
 */
#include "support/temp_home.h"

TempHome::TempHome() : old_home_(qgetenv("HOME")) {
    qputenv("HOME", dir_.path().toLocal8Bit());
}

Deployment test_deployment() {
    Deployment d;
    d.admin_seed_password = QStringLiteral("seed-pass-1");
    d.dns_suffix_prod = QStringLiteral("prod.example.test");
    d.dns_suffix_rec = QStringLiteral("rec.example.test");
    d.vsphere_hosts = {QStringLiteral("vc1.example.test"), QStringLiteral("vc2.example.test"),
                       QStringLiteral("vc3.example.test")};
    d.cybr_user = QStringLiteral("CYB_TEST");
    d.psmp = QStringLiteral("psmp.example.test");
    d.proxy_url = QString();
    return d;
}

// dir_ is removed after this body, when HOME no longer names it.
TempHome::~TempHome() {
    qputenv("HOME", old_home_);
}

QString test_source_dir() {
    return QString::fromLocal8Bit(qgetenv("QUILLON_TEST_SOURCE_DIR"));
}

QString test_binary_dir() {
    return QString::fromLocal8Bit(qgetenv("QUILLON_TEST_BINARY_DIR"));
}
