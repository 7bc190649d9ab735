/*
 * Caps connection and idle waits at 10 seconds: 120 becomes 10, 5 stays 5.
 */
#include "core/snapshots/vsphere_options.h"

#include <algorithm>

VsphereOptions with_short_network_waits(VsphereOptions options) {
    options.connect_timeout_s = std::min(options.connect_timeout_s, 10);
    options.idle_timeout_s = std::min(options.idle_timeout_s, 10);
    return options;
}
