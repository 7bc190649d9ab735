#pragma once
// The three vCenters, the order in which a server's machine is looked for on them, their labels
// and how a failed connection is reported.
#include <QString>
#include <QStringList>

// The vSphere client is part of this program.
inline constexpr bool VSPHERE_OK = true;
// Its name, for the warning shown when it is missing.
inline constexpr const char* VSPHERE_CLIENT_NAME = "Client API vSphere";

// Server-name prefixes (two letters, lower case) whose machines live on the business vCenter.
inline const QStringList PREFIXES_METIER = {QStringLiteral("vp"), QStringLiteral("vi"),
                                            QStringLiteral("sp"), QStringLiteral("si")};

struct Deployment;

// VSPHERE_HOSTS: VCENTER_GESTION, VCENTER_METIER, VCENTER_ANNEXE, from the deployment. Each may
// carry a port ("host:port").
QStringList vsphere_hosts(const Deployment& deployment);

// The endpoints `hosts` (VSPHERE_HOSTS) in the order in which `server_name`'s machine is looked
// for: business vCenter first for the business prefixes, else management first; the third always
// last.
QStringList get_vcenter_order_for_server(const QString& server_name, const QStringList& hosts);

// The host name up to its first dot (without a port).
QString endpoint_label(const QString& endpoint);

// The run whose connection failed: the check also reads an HTTP 401 as an authentication error.
enum class VcenterRun { Check, Creation };
// "  vCenter {vc} : INJOIGNABLE (timeout)" / "CONNEXION REFUSEE" / "AUTHENTIFICATION ECHOUEE" /
// "ERREUR — {error}", the error whole. Time-outs and refusals are told by the words of the
// Windows sockets and libcurl as by the causes of the program's own French texts.
QString classify_vcenter_failure(const QString& vc, const QString& error, VcenterRun run);
