#pragma once
// The yum command line sent to one server: a filtered dry run or a real update, for a package
// list or for the whole system minus an exclusion list chosen by business domain and name. Also
// the package presets of the patch tab and the rule of its command preview. Pure functions.
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <utility>

// Exclusion list of ordinary servers: 31 options joined by single spaces.
extern const char* const YUM_EXCLUDES_STD;
// Exclusion list of Viro Rodav servers that run their applications in podman.
inline constexpr const char* YUM_EXCLUDES_FLUX_LIBRE = "--exclude=*podman*";
// Appended to either list when the operator keeps the kernel back (note the leading space).
inline constexpr const char* YUM_KERNEL_EXCLUDE = " --exclude=*kernel*";

// Value of the custom preset: the operator types packages and/or exclusions.
inline constexpr const char* PRESET_CUSTOM = "CUSTOM";
// Label of the custom preset.
inline constexpr const char* PRESET_CUSTOM_LABEL = "Personnalise...";

// Preset label -> package list, in the order of the preset combo box; the first row is its
// default. An empty package list means a whole-system update with the exclusion list.
inline constexpr std::array<std::pair<const char*, const char*>, 9> PRESET_PACKAGES{{
    {"Patch global (avec excludes)", ""},
    {"Java", "java-1.8.0-openjdk java-1.8.0-openjdk-headless"},
    {"OpenSSL", "openssl"},
    {"OpenSSH", "openssh openssh-server openssh-clients"},
    {"gnutls + libsoup + rhc", "gnutls libsoup rhc"},
    {"glibc", "glibc"},
    {"mariadb-libs", "mariadb-libs"},
    {"curl", "curl libcurl"},
    {PRESET_CUSTOM_LABEL, PRESET_CUSTOM},
}};

// The package list of a preset label; "" for an unknown label, "CUSTOM" for the custom one.
QString preset_packages(const QString& label);

// True when a Viro Rodav server runs podman: every name but those of the BST (HAProxy) servers,
// whose lower-cased name contains "bst". An empty name gives true.
bool _is_fl_podman(const QString& server_name);

// True when the business domain, lower-cased, contains "viro rodav".
bool is_viro_rodav(const QString& domain);

// The command of one server. `packages` is used as typed after trimming; when it is not empty
// no exclusion at all is part of the command. `server_name` may be empty (the preview).
QString build_yum_command(const QString& domain, const QString& packages, bool exclude_kernel,
                          bool dryrun, const QString& server_name = QString());

// The text of the patch tab's command preview. Custom mode (the custom preset label, or any
// exclusion typed) builds the command from the packages and the exclusion words; otherwise it
// is build_yum_command for an ordinary domain. `packages` and `exclusions` are the fields'
// texts; both are trimmed here.
QString preview_yum_command(const QString& preset_label, const QString& packages,
                            const QString& exclusions, bool exclude_kernel, bool dryrun);

// A later server of a run and the command it would have had on its own.
struct PlannedCommand {
    QString server;
    QString cmd;
};
// The later servers whose own command differs from `cmd` (white space around it aside), in plan
// order: what "Appliquer à TOUS" with `cmd` would change for them.
QStringList servers_with_other_command(const QList<PlannedCommand>& later, const QString& cmd);
// "⚠ {n} serveurs suivants auraient une autre commande : {names}"; empty when none.
QString other_command_note(const QStringList& servers);
