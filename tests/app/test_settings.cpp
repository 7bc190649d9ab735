#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <limits>

#include "core/base/deployment.h"
#include "core/base/settings.h"
#include "support/temp_home.h"
#include "support/test_files.h"

TEST(Settings, DefaultsWhenNoFileAndNoFileUntilSaved) {
    TempHome home;
    const Settings s = load_settings(test_deployment());
    EXPECT_EQ(s.keys().first(), "keyfile");
    EXPECT_EQ(s.keys().last(), "journal_url");
    EXPECT_EQ(s.keys().size(), 16);
    EXPECT_EQ(s.number("timeout", 0), 20);
    EXPECT_EQ(s.text("target_user"), "doradezad");
    EXPECT_EQ(s.text("splunk_enabled"), "false");
    EXPECT_EQ(s.text("cybr_user"), "CYB_TEST"); // deployment value
    EXPECT_FALSE(QFile::exists(settings_file_path()));
}

TEST(Settings, UnusableFileGivesDefaultsSilently) {
    const QList<QByteArray> bad = {"not json at all", "[1,2,3]", "\"text\"", "", "{\"a\": "};
    for (const QByteArray& content : bad) {
        TempHome home;
        ASSERT_TRUE(write_file(settings_file_path(), content));
        EXPECT_EQ(load_settings(test_deployment()), Settings(test_deployment()))
            << content.constData();
    }
}

// No settings file nests values: one that does, a million levels deep, is unusable rather than a
// crash at start-up.
TEST(Settings, DeeplyNestedFileGivesDefaults) {
    TempHome home;
    const int depth = 1000000;
    ASSERT_TRUE(write_file(settings_file_path(),
                           "{\"patcher\": \"x\", \"deep\": " + QByteArray(depth, '[') +
                               QByteArray(depth, ']') + "}"));
    EXPECT_EQ(load_settings(test_deployment()), Settings(test_deployment()));
    // Shallow values load as they stand.
    ASSERT_TRUE(write_file(settings_file_path(), R"({"patcher": "x", "zz": [[{"a": [1]}]]})"));
    EXPECT_EQ(load_settings(test_deployment()).text("zz"), R"([[{"a":[1]}]])");
}

TEST(Settings, RoundTripKeepsUnknownKeysDropsSessionKeysAndEscapes) {
    TempHome home;
    ASSERT_TRUE(write_file(settings_file_path(), R"({
      "zz_custom": "kept",
      "timeout": "35",
      "patcher": "Jérôme",
      "_vs_pwd_session": "secret-vc",
      "_splunk_token_session": "tok1",
      "splunk_token": "tok2",
      "keyfile": "/home/op/key"
    })"));
    Settings s = load_settings(test_deployment());
    // Loaded into the map as they stand...
    EXPECT_EQ(s.text("_vs_pwd_session"), "secret-vc");
    EXPECT_EQ(s.text("splunk_token"), "tok2");
    EXPECT_EQ(s.text("patcher"), QString::fromUtf8("Jérôme"));
    save_settings(s);
    const QByteArray written = read_file(settings_file_path());
    // ...but never written back.
    EXPECT_FALSE(written.contains("secret-vc"));
    EXPECT_FALSE(written.contains("tok1"));
    EXPECT_FALSE(written.contains("tok2"));
    EXPECT_FALSE(written.contains("_vs_pwd_session"));
    // Defaults' order first, unknown keys after, two-space indent, \u escapes, numbers.
    EXPECT_TRUE(written.startsWith("{\n  \"keyfile\": \"/home/op/key\",\n  \"keyfile2\""));
    EXPECT_TRUE(written.contains("\"timeout\": 35,"));
    EXPECT_TRUE(written.contains("\"parallelism\": 3,"));
    EXPECT_TRUE(written.contains("\"patcher\": \"J\\u00e9r\\u00f4me\""));
    EXPECT_LT(written.indexOf("sharepoint_notif_path"), written.indexOf("zz_custom"));
    EXPECT_TRUE(written.contains("\"zz_custom\": \"kept\""));
    // And it reads back to the same values.
    Settings again = load_settings(test_deployment());
    EXPECT_EQ(again.text("zz_custom"), "kept");
    EXPECT_EQ(again.number("timeout", 0), 35);
    EXPECT_EQ(again.text("patcher"), QString::fromUtf8("Jérôme"));
}

// A file the program could not use was loaded as the defaults: the next save does not make its
// content disappear. It is kept beside, and the new file is written.
TEST(Settings, UnusableFileIsKeptBeforeASaveReplacesIt) {
    const QList<QByteArray> bad = {"{\n  \"keyfile\": \"/home/op/key\",\n  \"timeout\": 35,\n}",
                                   "[\"a list\"]"};
    for (const QByteArray& content : bad) {
        TempHome home;
        ASSERT_TRUE(write_file(settings_file_path(), content));
        Settings s = load_settings(test_deployment());
        ASSERT_EQ(s, Settings(test_deployment()));
        s.set("excel_file", "/data/planning.xlsx");
        save_settings(s);
        EXPECT_EQ(read_file(settings_file_path() + ".illisible"), content);
        EXPECT_EQ(load_settings(test_deployment()).text("excel_file"), "/data/planning.xlsx");
        // A second unusable file is kept beside the first.
        ASSERT_TRUE(write_file(settings_file_path(), "{"));
        save_settings(s);
        EXPECT_EQ(read_file(settings_file_path() + ".illisible"), content);
        EXPECT_EQ(read_file(settings_file_path() + ".illisible-2"), "{");
        // A usable file, or an empty one, is replaced without a copy.
        save_settings(s);
        ASSERT_TRUE(write_file(settings_file_path(), ""));
        save_settings(s);
        EXPECT_FALSE(QFile::exists(settings_file_path() + ".illisible-3"));
    }
}

TEST(Settings, WriteFailureIsSilentAndKeepsMemory) {
    TempHome home;
    // A directory where the file should be: the write cannot happen.
    ASSERT_TRUE(QDir(home.path()).mkdir(".quillon_settings.json"));
    Settings s(test_deployment());
    s.set("patcher", "x");
    save_settings(s);
    EXPECT_EQ(s.text("patcher"), "x");
}

// Hand-edited numbers: what does not fit a whole number of the program's range takes the
// fallback, whatever its JSON form.
TEST(Settings, NumbersOutOfRangeTakeTheFallback) {
    struct Case {
        const char* json; // the value of "timeout" as written in the file
        int expected;
    };
    const Case cases[] = {
        {"35", 35},
        {"35.9", 35},
        {"\"35\"", 35},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", 20},
        {"-2147483649", 20},
        {"1e12", 20},
        {"-1e12", 20},
        {"1e300", 20},
        {"1000000000000", 20},
        {"18446744073709551615", 20},
        {"\"1e12\"", 20},
        {"\"99999999999\"", 20},
        {"true", 20},
        {"null", 20},
    };
    for (const Case& c : cases) {
        TempHome home;
        ASSERT_TRUE(write_file(settings_file_path(),
                               QByteArray("{\"timeout\": ") + c.json + QByteArray("}")));
        EXPECT_EQ(load_settings(test_deployment()).number("timeout", 20), c.expected) << c.json;
    }
}

// Defaults that the deployment leaves empty are never pinned into the settings file: once the
// deployment gives them a value, an operator who never chose one gets it. A value the operator
// did choose, even an empty one, is written.
TEST(Settings, EmptyDeploymentDefaultsAreNotWritten) {
    TempHome home;
    Deployment empty = test_deployment(); // it has no proxy
    empty.cybr_user.clear();
    empty.psmp.clear();
    Settings s = load_settings(empty);
    s.set("patcher", "jdupont");
    save_settings(s);
    const QByteArray written = read_file(settings_file_path());
    for (const char* key : {"cybr_user", "psmp", "proxy_url"})
        EXPECT_FALSE(written.contains(key)) << key << " in " << written.constData();
    EXPECT_TRUE(written.contains("\"patcher\": \"jdupont\""));

    Deployment full = empty;
    full.cybr_user = "CYB_SITE";
    full.psmp = "psmp.site.example";
    full.proxy_url = "http://proxy.site.example:8080";
    Settings later = load_settings(full);
    EXPECT_EQ(later.text("cybr_user"), "CYB_SITE");
    EXPECT_EQ(later.text("psmp"), "psmp.site.example");
    EXPECT_EQ(later.text("proxy_url"), "http://proxy.site.example:8080");
    EXPECT_EQ(later.text("patcher"), "jdupont");

    // Chosen by the operator: an empty proxy (direct connections) and their own bastion.
    later.set("proxy_url", "");
    later.set("psmp", "psmp2.site.example");
    save_settings(later);
    const Settings chosen = load_settings(empty);
    EXPECT_EQ(chosen.text("proxy_url"), "");
    EXPECT_TRUE(read_file(settings_file_path()).contains("\"proxy_url\": \"\""));
    EXPECT_EQ(chosen.text("psmp"), "psmp2.site.example");
}
