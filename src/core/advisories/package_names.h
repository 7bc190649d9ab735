#pragma once
// The package names the tools print: "name-[epoch:]version-release.arch" (dnf writes the epoch
// after the name, yum 3 before it: "1:openssl-libs-1.0.2k-26.el7_9.x86_64") and "name.arch" in
// the update lists. Only the shapes are checked; nothing here knows a real package.
#include <QString>
#include <QStringView>
#include <optional>

struct PackageName {
    QStringView name;
    QStringView arch;
    // "name.arch": how an update and the advisory packages that cover it are matched.
    QString key() const { return name.toString() + QLatin1Char('.') + arch.toString(); }
};

// Plain prefix and suffix tests, cheaper than Qt's general ones on the many short words of a
// tool's output.
inline bool has_prefix(QStringView s, QLatin1StringView p) {
    if (s.size() < p.size())
        return false;
    for (qsizetype i = 0; i < p.size(); ++i)
        if (s[i].unicode() != p[i].unicode())
            return false;
    return true;
}
inline bool has_suffix(QStringView s, QLatin1StringView p) {
    return s.size() >= p.size() && has_prefix(s.right(p.size()), p);
}

// An architecture as the tools write it: x86_64, noarch, i686, aarch64, ...
bool is_package_arch(QStringView arch);
// "name-[e:]v-r.arch" (either epoch form); absent when `text` does not have that shape.
std::optional<PackageName> parse_nevra(QStringView text);
// "name.arch" of an update list; absent when `text` does not have that shape.
std::optional<PackageName> parse_name_arch(QStringView text);
// "[e:]v-r": an update list's version column.
bool is_version_release(QStringView text);
// A package whose update brings a new kernel to boot: kernel, kernel-core, kernel-rt, kernel-uek
// and their -core parts (not the headers, tools or firmware).
bool is_kernel_package(QStringView name);
