/*
 * Gathers the connection settings into one value, with the production DNS suffix ahead of the rec
 * one and 20 as the fallback for `timeout`.
 */
#include "core/patching/patch_jobs.h"

#include "core/base/deployment.h"
#include "core/base/settings.h"

RemoteOptions remote_options(const Settings& settings, const Deployment& deployment) {
    RemoteOptions o;
    o.suffixes = {deployment.dns_suffix_prod, deployment.dns_suffix_rec};
    o.target_user = settings.text(QStringLiteral("target_user"));
    o.timeout_seconds = settings.number(QStringLiteral("timeout"), 20);
    o.bastion = {settings.text(QStringLiteral("psmp")), settings.text(QStringLiteral("cybr_user"))};
    return o;
}
