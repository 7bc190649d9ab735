/*
 * Recognises package words by cutting them from the right, because a name may itself hold dashes
 * and dots, while a version or release holds no dash and a known architecture no dot. Each parser
 * cuts at the last separator, checks the piece on its right, and gives up at the first piece that
 * does not fit. The names returned are views into the caller's text, which must outlive them.
 */
#include "core/advisories/package_names.h"

#include <array>

namespace {

// ASCII only. The colon is left out, so an epoch has to be cut off before a piece is tested.
bool is_name_char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
           u == '_' || u == '+' || u == '.' || u == '~' || u == '^';
}

// True for an empty text, so callers rule that out themselves.
bool all_name_chars(QStringView s) {
    for (const QChar c : s)
        if (!is_name_char(c))
            return false;
    return true;
}

// An empty text is refused, which makes ":1.0" an invalid version: a colon needs an epoch before
// it.
bool is_digits(QStringView s) {
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return true;
}

bool has_digit(QStringView s) {
    for (const QChar c : s)
        if (c.unicode() >= '0' && c.unicode() <= '9')
            return true;
    return false;
}

// Also used for the version itself. The dash is refused because it is what separates version from
// release.
bool is_release(QStringView r) {
    if (r.isEmpty())
        return false;
    for (const QChar c : r)
        if (!is_name_char(c) || c == QLatin1Char('-'))
            return false;
    return true;
}

// "[e:]v" with a digit in v, and a plain release.
bool is_version(QStringView v) {
    // "1:1.0.2k" has its colon at 1: "1" passes as the epoch and "1.0.2k" is tested as the
    // version. A second colon would fail in is_release.
    const qsizetype colon = v.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        if (!is_digits(v.left(colon)))
            return false;
        v = v.mid(colon + 1);
    }
    return is_release(v) && has_digit(v);
}

} // namespace

bool is_package_arch(QStringView arch) {
    // The count is part of the type and must follow the list: too small does not compile, too
    // large leaves empty entries that would match an empty architecture.
    static const std::array<QLatin1StringView, 16> known = {
        QLatin1StringView("x86_64"),   QLatin1StringView("noarch"), QLatin1StringView("i686"),
        QLatin1StringView("i386"),     QLatin1StringView("i586"),   QLatin1StringView("aarch64"),
        QLatin1StringView("ppc64le"),  QLatin1StringView("ppc64"),  QLatin1StringView("ppc"),
        QLatin1StringView("s390x"),    QLatin1StringView("s390"),   QLatin1StringView("armv7hl"),
        QLatin1StringView("armv7l"),   QLatin1StringView("src"),    QLatin1StringView("ia64"),
        QLatin1StringView("x86_64_v2")};
    for (const auto& a : known)
        if (arch == a)
            return true;
    return false;
}

// "1:openssl-libs-1.0.2k-26.el7_9.x86_64" loses "x86_64", then "26.el7_9", then "1.0.2k"; what
// remains is "1:openssl-libs", and cutting the epoch gives "openssl-libs".
std::optional<PackageName> parse_nevra(QStringView text) {
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    // Refuses both a missing dot (-1) and a dot in first place, which would leave nothing before
    // the architecture.
    if (dot <= 0)
        return std::nullopt;
    const QStringView arch = text.mid(dot + 1);
    if (!is_package_arch(arch))
        return std::nullopt;
    QStringView nevr = text.left(dot);
    const qsizetype dash_r = nevr.lastIndexOf(QLatin1Char('-'));
    if (dash_r <= 0 || !is_release(nevr.mid(dash_r + 1)))
        return std::nullopt;
    const QStringView nev = nevr.left(dash_r);
    const qsizetype dash_v = nev.lastIndexOf(QLatin1Char('-'));
    if (dash_v <= 0 || !is_version(nev.mid(dash_v + 1)))
        return std::nullopt;
    QStringView name = nev.left(dash_v);
    // yum 3 writes a non-zero epoch in front: "1:openssl-libs-...".
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        // The epoch may stand before the name or before the version, but not in both places.
        if (!is_digits(name.left(colon)) || nev.mid(dash_v + 1).contains(QLatin1Char(':')))
            return std::nullopt;
        name = name.mid(colon + 1);
    }
    if (name.isEmpty() || !all_name_chars(name))
        return std::nullopt;
    return PackageName{name, arch};
}

// Only the last dot counts: "python3.11.x86_64" gives the name "python3.11".
std::optional<PackageName> parse_name_arch(QStringView text) {
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return std::nullopt;
    const QStringView name = text.left(dot);
    const QStringView arch = text.mid(dot + 1);
    if (!is_package_arch(arch) || !all_name_chars(name))
        return std::nullopt;
    return PackageName{name, arch};
}

// "1:3.0.7-27.el9" is cut at its last dash into "1:3.0.7" and "27.el9".
bool is_version_release(QStringView text) {
    const qsizetype dash = text.lastIndexOf(QLatin1Char('-'));
    return dash > 0 && is_version(text.left(dash)) && is_release(text.mid(dash + 1));
}

// Whole names are compared, not prefixes, so "kernel-headers" gives false.
bool is_kernel_package(QStringView name) {
    static const std::array<QLatin1StringView, 8> kernels = {
        QLatin1StringView("kernel"),          QLatin1StringView("kernel-core"),
        QLatin1StringView("kernel-rt"),       QLatin1StringView("kernel-rt-core"),
        QLatin1StringView("kernel-uek"),      QLatin1StringView("kernel-uek-core"),
        QLatin1StringView("kernel-64k-core"), QLatin1StringView("kernel-debug-core")};
    for (const auto& k : kernels)
        if (name == k)
            return true;
    return false;
}
