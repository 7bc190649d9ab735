/*
 * Checks, as exact text, the yum commands built from a domain, a package list, typed exclusions
 * and two switches. One table of cases goes through build_yum_command, which also takes the server
 * name, and a second through preview_yum_command, which takes a preset label instead. Plain tests
 * then cover the constants, the rule on host names and the note about later servers whose own
 * command differs. STD comes from the code under test while FILTER is spelled out here, so a
 * changed list flows into the expected strings and a changed filter makes them fail.
 */
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "qt_print.h"

#include "core/patching/yum_command.h"

namespace {

// Expected pipeline of a dry run. The first grep drops blank lines and progress noise; "Updat",
// "kB", "bps" and "00:" are matched anywhere in a line, the others only at its start. The second
// keeps lines that begin with a lower-case letter, so "openssl.x86_64 ..." stays and "Updated
// Packages" goes.
const QString FILTER =
    QStringLiteral("2>/dev/null | grep -vE '^$|^Load|Updat|kB|bps|00:|^Red|^EPEL|^Sub' "
                   "| grep -E '^[a-z]'");
// Read from the constant so the table below needs no copy of the list; StandardListAndPresets
// checks what it holds.
const QString STD = QString::fromLatin1(YUM_EXCLUDES_STD);

struct BuildCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    QString domain;
    QString packages;
    bool exclude_kernel;
    bool dryrun;
    QString server;
    QString expected;
};

class BuildYum : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildYum, Command) {
    const BuildCase& c = GetParam();
    // The two switches are neighbouring bools: swapping them would still compile, and only the
    // expected text would show it.
    EXPECT_EQ(build_yum_command(c.domain, c.packages, c.exclude_kernel, c.dryrun, c.server),
              c.expected);
}

// The domain that gets the podman exclusion alone. "FLUX VIRO RODAV" below gets it too, so the
// domain is found inside a longer text and whatever the case.
const QString VR = QStringLiteral("Viro Rodav");

// The rows pin how the parts combine. A whole-system command takes the podman or the standard
// exclusions, then the kernel one if asked. A package list replaces them all, and a list of blanks
// counts as none. A real run ends in "tail -25"; a dry run ends in "head -30" for the whole system
// but "head -20" for a package list.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildYum,
    ::testing::Values(
        BuildCase{"ViroRodavPodmanRealKernel", VR, "", true, false, "vrapp01",
                  "sudo yum update -y --exclude=*podman* --exclude=*kernel* 2>&1 | tail -25"},
        BuildCase{"ViroRodavPodmanDryNoKernel", "FLUX VIRO RODAV", "", false, true, "vrapp01",
                  "sudo yum check-update --exclude=*podman* " + FILTER + " | head -30"},
        BuildCase{"ViroRodavBstUsesStandard", VR, "", false, false, "VRHBST02",
                  "sudo yum update -y " + STD + " 2>&1 | tail -25"},
        BuildCase{"ViroRodavEmptyNameIsPodman", VR, "", false, false, "",
                  "sudo yum update -y --exclude=*podman* 2>&1 | tail -25"},
        BuildCase{"StandardRealKernel", "Finance", "", true, false, "fin01",
                  "sudo yum update -y " + STD + " --exclude=*kernel* 2>&1 | tail -25"},
        BuildCase{"StandardDryKernel", "Finance", "", true, true, "fin01",
                  "sudo yum check-update " + STD + " --exclude=*kernel* " + FILTER + " | head -30"},
        BuildCase{"PackagesRealNoExcludes", VR, "openssl", true, false, "vrapp01",
                  "sudo yum update -y openssl 2>&1 | tail -25"},
        BuildCase{"PackagesDryOpenSsh", "Finance", "openssh openssh-server openssh-clients", true,
                  true, "fin01",
                  "sudo yum check-update openssh openssh-server openssh-clients 2>/dev/null | "
                  "grep -vE '^$|^Load|Updat|kB|bps|00:|^Red|^EPEL|^Sub' | grep -E '^[a-z]' | "
                  "head -20"},
        BuildCase{"PackagesTrimmed", "Finance", "  curl libcurl ", false, false, "x",
                  "sudo yum update -y curl libcurl 2>&1 | tail -25"},
        BuildCase{"BlankPackagesMeanWholeSystem", "Finance", "   ", false, false, "x",
                  "sudo yum update -y " + STD + " 2>&1 | tail -25"},
        // A typed "%1" is text, not a place for the line count.
        BuildCase{"PercentInPackagesKeptAsTyped", "Finance", "pkg%1", false, true, "x",
                  "sudo yum check-update pkg%1 " + FILTER + " | head -20"}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernel switch is on in all four calls, so this also shows that it has no effect once
// packages are named.
TEST(BuildYum, PackageListNeverCarriesAnExclusion) {
    for (const bool dry : {false, true})
        for (const QString& domain : {VR, QStringLiteral("Finance")})
            EXPECT_FALSE(
                build_yum_command(domain, "glibc", true, dry, "srv").contains("--exclude"));
}

TEST(YumConstants, StandardListAndPresets) {
    // Options are separated by exactly one space. A doubled space would add an empty entry here,
    // which breaks the count and the shape check in the loop.
    const QStringList opts = STD.split(' ');
    EXPECT_EQ(opts.size(), 31);
    EXPECT_EQ(opts.first(), "--exclude=*mongodb*");
    // Pins a position in the middle, which the checks on the first and last entries would not
    // notice moving.
    EXPECT_EQ(opts[14], "--exclude=*python-certbot*");
    EXPECT_EQ(opts.last(), "--exclude=*sdcss*");
    for (const QString& o : opts)
        EXPECT_TRUE(o.startsWith("--exclude=*") && o.endsWith('*')) << o.toStdString();
    EXPECT_STREQ(YUM_EXCLUDES_FLUX_LIBRE, "--exclude=*podman*");

    // Stops the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(PRESET_PACKAGES.size(), 9u);
    EXPECT_STREQ(PRESET_PACKAGES.front().first, "Patch global (avec excludes)");
    EXPECT_STREQ(PRESET_PACKAGES.front().second, "");
    EXPECT_STREQ(PRESET_PACKAGES[4].first, "gnutls + libsoup + rhc");
    EXPECT_STREQ(PRESET_PACKAGES.back().first, "Personnalise...");
    EXPECT_EQ(preset_packages("Java"), "java-1.8.0-openjdk java-1.8.0-openjdk-headless");
    // "CUSTOM" is a marker and not a package name, so a caller has to handle it before building a
    // command. An unknown label gives the same empty text as the global preset.
    EXPECT_EQ(preset_packages("Personnalise..."), "CUSTOM");
    EXPECT_EQ(preset_packages("inconnu"), "");
}

// "bst" anywhere in the name, in any case, rules podman out: "xbbst2" has it in the middle. An
// empty name counts as podman, which is why ViroRodavEmptyNameIsPodman expects the podman
// exclusion.
TEST(IsFlPodman, BstNamesAreNotPodman) {
    EXPECT_TRUE(_is_fl_podman("vrapp01"));
    EXPECT_TRUE(_is_fl_podman(""));
    for (const char* n : {"VRHBST01", "xbbst2", "abst", "BsT"})
        EXPECT_FALSE(_is_fl_podman(n)) << n;
}

struct PreviewCase {
    const char* name;
    QString label;
    QString packages;
    QString exclusions;
    bool exclude_kernel;
    bool dryrun;
    QString expected;
};

class Preview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(Preview, Text) {
    const PreviewCase& c = GetParam();
    EXPECT_EQ(preview_yum_command(c.label, c.packages, c.exclusions, c.exclude_kernel, c.dryrun),
              c.expected);
}

// Presets are matched by their label, so these two must stay equal to the texts checked in
// StandardListAndPresets.
const QString CUSTOM = QStringLiteral("Personnalise...");
const QString GLOBAL = QStringLiteral("Patch global (avec excludes)");

// Typed exclusions, or the custom label, give a plain command without the grep filter; a preset
// with neither gives the same text as build_yum_command. Exclusions are split at white space, tabs
// included. The kernel exclusion is added last, and on the custom path only when something was
// typed as an exclusion. A typed "kernel*" or "KERNEL*" replaces it, while "*kernel*" does not and
// so appears twice.
INSTANTIATE_TEST_SUITE_P(
    Table, Preview,
    ::testing::Values(
        PreviewCase{"CustomPackagesDry", CUSTOM, " gnutls rhc ", "", true, true,
                    "sudo yum check-update gnutls rhc 2>/dev/null | head -30"},
        PreviewCase{"CustomPackagesReal", CUSTOM, "gnutls", "  ", true, false,
                    "sudo yum update -y gnutls 2>&1 | tail -25"},
        PreviewCase{"CustomKernelWordSuppressesKernelExclude", CUSTOM, "", "kernel* podman*", true,
                    false,
                    "sudo yum update -y --exclude=kernel* --exclude=podman* 2>&1 | tail -25"},
        PreviewCase{"StarKernelStillGetsKernelExclude", CUSTOM, "", "*kernel*", true, true,
                    "sudo yum check-update --exclude=*kernel* --exclude=*kernel* 2>/dev/null | "
                    "head -30"},
        PreviewCase{"KernelTestIgnoresCase", CUSTOM, "", "KERNEL*", true, true,
                    "sudo yum check-update --exclude=KERNEL* 2>/dev/null | head -30"},
        PreviewCase{"ExclusionsWithoutKernelBox", CUSTOM, "", "docker*\tpodman*", false, false,
                    "sudo yum update -y --exclude=docker* --exclude=podman* 2>&1 | tail -25"},
        PreviewCase{"PackagesAndExclusionsDry", CUSTOM, "glibc", "nginx*", true, true,
                    "sudo yum check-update glibc --exclude=nginx* --exclude=*kernel* 2>/dev/null "
                    "| head -30"},
        PreviewCase{"PackagesAndExclusionsReal", CUSTOM, "glibc", "nginx*", false, false,
                    "sudo yum update -y glibc --exclude=nginx* 2>&1 | tail -25"},
        PreviewCase{"ExclusionsTurnAnyPresetCustom", GLOBAL, "", "php*", false, false,
                    "sudo yum update -y --exclude=php* 2>&1 | tail -25"},
        PreviewCase{"CustomEmptyDry", CUSTOM, "", "", true, true,
                    "sudo yum check-update 2>/dev/null | head -30"},
        PreviewCase{"CustomEmptyReal", CUSTOM, "", "", true, false,
                    "sudo yum update -y 2>&1 | tail -25"},
        PreviewCase{"PresetGlobalUsesStandardList", GLOBAL, "", "", true, false,
                    "sudo yum update -y " + STD + " --exclude=*kernel* 2>&1 | tail -25"},
        PreviewCase{"PresetPackagesDry", QStringLiteral("OpenSSL"), "openssl", "", true, true,
                    "sudo yum check-update openssl " + FILTER + " | head -20"}),
    [](const auto& info) { return std::string(info.param.name); });

// The later servers of a run whose own command would differ from the one offered for all:
// another domain's exclusion list; a BST host of that domain keeps the ordinary list.
TEST(OtherCommandNote, NamesTheLaterServersWithAnotherCommand) {
    // Builds each server's own command from its own domain and name, so the BST host gets the
    // standard list although its domain is Viro Rodav.
    auto planned = [](const QString& server, const QString& domain) {
        return PlannedCommand{server, build_yum_command(domain, {}, true, false, server)};
    };
    const QString offered = build_yum_command("Infra", {}, true, false, "srv01");
    const QList<PlannedCommand> later{
        planned("srv02", "Finance"),         planned("srv07", "Viro Rodav"),
        planned("srv08", "viro rodav - FL"), planned("srv-hbst01", "Viro Rodav"),
        planned("srv09", "VIRO RODAV"),
    };
    // srv02 is in another domain but has the same standard list as the offer, and srv-hbst01 falls
    // back to that list, so neither is named. The other three keep the order of the run.
    const QStringList names = servers_with_other_command(later, offered);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(names, (QStringList{"srv07", "srv08", "srv09"}));
    EXPECT_EQ(other_command_note(names),
              "⚠ 3 serveurs suivants auraient une autre commande : srv07, srv08, srv09");
    // One server takes the singular wording, noun and verb alike.
    EXPECT_EQ(other_command_note({"srv07"}),
              "⚠ 1 serveur suivant aurait une autre commande : srv07");
    EXPECT_EQ(other_command_note({}), QString());

    // A package list takes no exclusion at all: every domain has the same command.
    QList<PlannedCommand> with_packages;
    for (const char* domain : {"Finance", "Viro Rodav"})
        with_packages << PlannedCommand{"srv", build_yum_command(domain, "openssl", true, false)};
    EXPECT_TRUE(servers_with_other_command(with_packages,
                                           build_yum_command("Infra", "openssl", true, false))
                    .isEmpty());
    // An edited command differs from every later server's own.
    EXPECT_EQ(servers_with_other_command(later, offered + " --nogpgcheck").size(), 5);
    // White space around the text is not an edit.
    EXPECT_EQ(servers_with_other_command(later, "  " + offered + "\n"), names);
}

} // namespace
