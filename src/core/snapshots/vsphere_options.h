#pragma once
// How the vSphere client reaches the vCenters: trust, name resolution and every bound on a
// wait. The program uses the defaults with the deployment's CA file; tests shorten the bounds
// and resolve the test names to loopback.
#include <QString>
#include <QStringList>

struct VsphereOptions {
    // PEM certificates trusted beside the system store (the deployment's vsphere_ca_file).
    QString ca_file;
    // "host:port:address" entries reached without asking DNS (tests only).
    QStringList resolve;
    // TCP and TLS set-up of a connection.
    int connect_timeout_s = 15;
    // A request fails when nothing arrives for this long.
    int idle_timeout_s = 120;
    // Upper bound of one request, however slowly the answer arrives.
    int request_timeout_s = 600;
    // A snapshot task's state is read this often, for at most this long.
    int task_poll_ms = 1000;
    int task_limit_s = 1800;
};

// The options of the deletion run: connections and reads give up after 10 seconds.
VsphereOptions with_short_network_waits(VsphereOptions options);
