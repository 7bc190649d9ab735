/*
 * Builds yum command lines as text and runs nothing. A package list, once trimmed, takes
 * precedence over the exclusion lists; without one, domain and server name choose the list. The
 * preview goes through the same builder unless the custom preset or a typed exclusion sends it to
 * a separate custom form. The last two functions compare the commands planned for later servers
 * with an offered one and word the difference.
 */
#include "core/patching/yum_command.h"

#include <QRegularExpression>
#include <QStringList>

// The pieces join into one string, so each piece but the last must end with a space; otherwise two
// options would fuse into one word.
const char* const YUM_EXCLUDES_STD =
    "--exclude=*mongodb* --exclude=*mysql* --exclude=*postgres* --exclude=*mariadb* "
    "--exclude=*oracle* --exclude=*pgdg* --exclude=*php* --exclude=*java* --exclude=*redis* "
    "--exclude=*elasticsearch* --exclude=*nginx* --exclude=*mod_ssl* --exclude=*haproxy* "
    "--exclude=*certbot* --exclude=*python-certbot* --exclude=*docker* --exclude=*podman* "
    "--exclude=*centreon* --exclude=*qwserver* --exclude=*ansible* --exclude=*node* "
    "--exclude=*tina* --exclude=*memcached* --exclude=*nextcloud* --exclude=*pgbouncer* "
    "--exclude=*pgpool* --exclude=*pgbadger* --exclude=*psycopg2* --exclude=*barman* "
    "--exclude=*kibana* --exclude=*sdcss*";

namespace {

// Keeps the package lines of `yum check-update`: no blank, header, repository or progress line.
const QString DRY_FILTER =
    QStringLiteral("2>/dev/null | grep -vE '^$|^Load|Updat|kB|bps|00:|^Red|^EPEL|^Sub' "
                   "| grep -E '^[a-z]'");

// `args` is either a package list or a row of --exclude options. dry_run("curl", 20) gives "sudo
// yum check-update curl", then the filter, then "head -20".
QString dry_run(const QString& args, int head) {
    // One substitution pass: a "%1" typed among the packages stays text.
    return QStringLiteral("sudo yum check-update %1 %2 | head -%3")
        .arg(args, DRY_FILTER, QString::number(head));
}

// Errors are merged into the output before `tail`, so yum's messages can appear among the 25 lines
// kept.
QString real_run(const QString& args) {
    return QStringLiteral("sudo yum update -y %1 2>&1 | tail -25").arg(args);
}

// Custom mode joins its parts with single spaces, leaving out the empty ones.
QString join_args(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty())
            kept << p;
    return kept.join(QLatin1Char(' '));
}

// Packages "curl" with exclusions "php java", kernel not excluded, give "sudo yum update -y curl
// --exclude=php --exclude=java 2>&1 | tail -25". Unlike the standard list, typed words get no
// wildcards added.
QString custom_command(const QString& packages, const QString& exclusions, bool exclude_kernel,
                       bool dryrun) {
    QString excl_parts;
    if (!exclusions.isEmpty()) {
        QStringList words;
        for (const QString& w :
             exclusions.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            words << QStringLiteral("--exclude=") + w;
        excl_parts = words.join(QLatin1Char(' '));
        // An exclusion typed as "kernel..." already keeps the kernel back.
        if (exclude_kernel && !excl_parts.toLower().contains(QStringLiteral("--exclude=kernel")))
            excl_parts += QLatin1String(YUM_KERNEL_EXCLUDE);
    }
    const QString args = join_args({packages, excl_parts});
    // With no arguments the separator is empty too, so no stray double space appears in the
    // command.
    const QString sep = args.isEmpty() ? QString() : QStringLiteral(" ");
    return dryrun
               ? QStringLiteral("sudo yum check-update%1%2 2>/dev/null | head -30").arg(sep, args)
               : QStringLiteral("sudo yum update -y%1%2 2>&1 | tail -25").arg(sep, args);
}

} // namespace

QString preset_packages(const QString& label) {
    for (const auto& [name, packages] : PRESET_PACKAGES)
        if (label == QString::fromUtf8(name))
            return QString::fromUtf8(packages);
    // An unknown label and the global preset both give an empty text, so a caller testing
    // isEmpty() cannot tell them apart.
    return QString();
}

bool _is_fl_podman(const QString& server_name) {
    return !server_name.toLower().contains(QStringLiteral("bst"));
}

bool is_viro_rodav(const QString& domain) {
    return domain.toLower().contains(QStringLiteral("viro rodav"));
}

QString build_yum_command(const QString& domain, const QString& packages, bool exclude_kernel,
                          bool dryrun, const QString& server_name) {
    const QString pkgs = packages.trimmed();
    if (!pkgs.isEmpty())
        return dryrun ? dry_run(pkgs, 20) : real_run(pkgs);
    // The short list needs both the domain and the name to match; a "bst" server of that domain
    // falls back to the standard list.
    QString excludes =
        QLatin1String(is_viro_rodav(domain) && _is_fl_podman(server_name) ? YUM_EXCLUDES_FLUX_LIBRE
                                                                          : YUM_EXCLUDES_STD);
    if (exclude_kernel)
        excludes += QLatin1String(YUM_KERNEL_EXCLUDE);
    return dryrun ? dry_run(excludes, 30) : real_run(excludes);
}

QString preview_yum_command(const QString& preset_label, const QString& packages,
                            const QString& exclusions, bool exclude_kernel, bool dryrun) {
    const QString pkgs = packages.trimmed();
    const QString excl = exclusions.trimmed();
    // Testing the trimmed text means that an exclusion field holding only blanks does not switch
    // to custom mode.
    if (preset_label == QLatin1String(PRESET_CUSTOM_LABEL) || !excl.isEmpty())
        return custom_command(pkgs, excl, exclude_kernel, dryrun);
    // "standard" does not contain "viro rodav", so this preview shows the standard exclusions
    // whenever no package is given.
    return build_yum_command(QStringLiteral("standard"), pkgs, exclude_kernel, dryrun);
}

QStringList servers_with_other_command(const QList<PlannedCommand>& later, const QString& cmd) {
    const QString offered = cmd.trimmed();
    QStringList servers;
    // The comparison is exact apart from outer white space: a different case or inner spacing
    // counts as another command.
    for (const PlannedCommand& p : later)
        if (p.cmd.trimmed() != offered)
            servers << p.server;
    return servers;
}

QString other_command_note(const QStringList& servers) {
    if (servers.isEmpty())
        return {};
    const QString names = servers.join(QStringLiteral(", "));
    if (servers.size() == 1)
        return QStringLiteral("⚠ 1 serveur suivant aurait une autre commande : %1").arg(names);
    // Both values go in through one arg() call, so a "%1" inside a server name is not replaced.
    return QStringLiteral("⚠ %1 serveurs suivants auraient une autre commande : %2")
        .arg(QString::number(servers.size()), names);
}
