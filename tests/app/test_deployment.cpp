#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/base/deployment.h"
#include "support/test_files.h"

namespace {

// A complete deployment file; each broken case below takes one thing away from it.
const QByteArray COMPLETE = R"({
  "admin_seed_password": "seed",
  "dns_suffix_prod": "prod.example.test",
  "dns_suffix_rec": "rec.example.test",
  "vsphere_hosts": ["vc1.example.test", "vc2.example.test", "vc3.example.test"],
  "cybr_user": "CYB",
  "psmp": "psmp.example.test",
  "proxy_url": ""
})";

QByteArray without(const char* key) {
    QByteArray text = COMPLETE;
    const qsizetype at = text.lastIndexOf('\n', text.indexOf(QByteArray("\"") + key + "\""));
    const qsizetype end = text.indexOf('\n', at + 1);
    text.remove(at, end - at);
    return text.replace(",\n}", "\n}");
}

QByteArray with(const char* key, const char* json) {
    QByteArray text = COMPLETE;
    const qsizetype at = text.indexOf(QByteArray("\"") + key + "\"");
    const qsizetype value = text.indexOf(": ", at) + 2;
    qsizetype end = text.indexOf('\n', at);
    if (text[end - 1] == ',')
        --end;
    return text.replace(value, end - value, json);
}

} // namespace

TEST(Deployment, CompleteFileLoads) {
    QTemporaryDir dir;
    const QString path = dir.filePath("quillon.deploy.json");
    ASSERT_TRUE(write_file(path, COMPLETE));
    QString error;
    const auto d = load_deployment(path, &error);
    ASSERT_TRUE(d) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(d->psmp, "psmp.example.test");
    EXPECT_EQ(d->vsphere_hosts.size(), 3);
    EXPECT_EQ(d->proxy_url, ""); // an empty proxy is a choice: direct connections
    // A store that exists never needs the seed again, so it may be taken out.
    ASSERT_TRUE(write_file(path, without("admin_seed_password")));
    EXPECT_TRUE(load_deployment(path));
}

// Whatever would leave suffixes, vCenters, bastion, vault account or proxy to fall back to
// empty is refused, with a French text that names the file (and the key when one is at fault).
TEST(Deployment, MissingOrBrokenFileIsRefusedNamingIt) {
    QTemporaryDir dir;
    const struct {
        const char* what;
        std::optional<QByteArray> content; // nullopt: no file at all
        QString key;                       // named in the text when not empty
    } cases[] = {
        {"missing", std::nullopt, ""},
        {"not JSON", QByteArray("{\"psmp\": "), ""},
        {"not an object", QByteArray("[1, 2, 3]"), ""},
        {"empty", QByteArray(""), ""},
        {"no prod suffix", without("dns_suffix_prod"), "dns_suffix_prod"},
        {"no rec suffix", without("dns_suffix_rec"), "dns_suffix_rec"},
        {"no vCenters", without("vsphere_hosts"), "vsphere_hosts"},
        {"two vCenters", with("vsphere_hosts", R"(["a", "b"])"), "vsphere_hosts"},
        {"a vCenter not a text", with("vsphere_hosts", R"(["a", "b", 3])"), "vsphere_hosts"},
        {"an empty vCenter", with("vsphere_hosts", R"(["a", "b", ""])"), "vsphere_hosts"},
        {"no vault account", without("cybr_user"), "cybr_user"},
        {"no bastion", without("psmp"), "psmp"},
        {"bastion not a text", with("psmp", "22"), "psmp"},
        {"empty bastion", with("psmp", "\"\""), "psmp"},
        {"no proxy", without("proxy_url"), "proxy_url"},
        {"proxy null", with("proxy_url", "null"), "proxy_url"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.what) + ".json");
        if (c.content) {
            ASSERT_TRUE(write_file(path, *c.content));
        }
        QString error;
        EXPECT_FALSE(load_deployment(path, &error)) << c.what;
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8("déploiement"))) << error.toStdString();
        if (!c.key.isEmpty()) {
            EXPECT_TRUE(error.contains(c.key)) << c.what << ": " << error.toStdString();
        }
    }
}
