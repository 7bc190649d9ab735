/*
 * Checks which token the forwarder uses and when its absence is reported. The tests build a
 * Settings through settings_with, then question splunk_token_missing, adopt_kept_token and
 * splunk_token_in_use. A key that is absent and one that is present but empty count as different
 * states.
 */
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "core/notify/splunk_token.h"

namespace {

// An unset optional leaves its key out, an empty string stores it empty.
struct Keys {
    std::optional<QString> enabled;
    std::optional<QString> session;
    std::optional<QString> kept; // `splunk_token`
};

Settings settings_with(const Keys& k) {
    Settings s;
    // Removed first, so that an unset `enabled` means an absent key whatever a new Settings holds.
    s.remove("splunk_enabled");
    if (k.enabled)
        s.set("splunk_enabled", *k.enabled);
    if (k.session)
        s.set("_splunk_token_session", *k.session);
    if (k.kept)
        s.set("splunk_token", *k.kept);
    return s;
}

} // namespace

// The header's warning follows the forwarder's own reading of the settings.
TEST(SplunkToken, MissingWhileForwardingIsOnWithoutAToken) {
    struct Case {
        const char* name;
        Keys keys;
        bool missing;
    };
    // "False" with a capital counts as on: the comparison with "false" is exact.
    const std::vector<Case> cases = {
        {"off", {"false", {}, {}}, false},
        {"off, absent", {{}, {}, {}}, false},
        {"off, empty", {"", {}, {}}, false},
        {"on, no token", {"true", {}, {}}, true},
        {"on in another case", {"False", {}, {}}, true},
        {"on, blanks", {"true", "   ", {}}, true},
        {"on, typed", {"true", "tok", {}}, false},
        {"on, only the trimmed key", {"true", {}, "tok"}, false},
        // An emptied session token wins over the trimmed copy, as for the forwarder.
        {"on, session emptied", {"true", "", "tok"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splunk_token_missing(settings_with(c.keys)), c.missing) << c.name;
}

TEST(SplunkToken, KeptTokenIsTakenInUnlessOneWasTyped) {
    Settings none = settings_with({"true", {}, {}});
    EXPECT_TRUE(adopt_kept_token(none, " tok-kept "));
    EXPECT_EQ(none.text("_splunk_token_session"), " tok-kept ");
    EXPECT_EQ(none.text("splunk_token"), "tok-kept");
    EXPECT_EQ(splunk_token_in_use(none), "tok-kept");
    EXPECT_FALSE(splunk_token_missing(none));

    Settings typed = settings_with({"true", "tok-typed", "tok-typed"});
    EXPECT_FALSE(adopt_kept_token(typed, "tok-kept"));
    EXPECT_EQ(splunk_token_in_use(typed), "tok-typed");

    // Blanks are not adopted, and the session key stays absent: stored empty, it would override
    // the trimmed copy.
    Settings empty = settings_with({"true", {}, {}});
    EXPECT_FALSE(adopt_kept_token(empty, "  "));
    EXPECT_FALSE(empty.contains("_splunk_token_session"));
}
