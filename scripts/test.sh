#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite, default and asan builds. The
# tests start and stop every peer they need (sshd, bastion, vSphere simulator, collector) on
# loopback themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in default asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done
