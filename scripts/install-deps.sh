#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need. Idempotent: does
# nothing when all are present, and runs `apt-get update` only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libssl-dev libssh-dev libcurl4-openssl-dev libzip-dev libpugixml-dev zlib1g-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev qtkeychain-qt6-dev libpq-dev
  # charts; Qt Charts' CMake package asks for Qt OpenGL's, which its Debian package leaves out
  qt6-charts-dev libqt6opengl6-dev
  # running: fonts with the program's accents and emoji, Qt's own texts in French, the
  # Secret Service client behind the credential store
  fonts-dejavu-core fonts-noto-color-emoji qt6-translations-l10n libsecret-1-0
  # tests: real peers and other programs
  openssh-server openssh-client python3 python3-openpyxl libreoffice-calc-nogui
  golang-go golang-github-vmware-govmomi-dev postgresql
  clang libclang-rt-14-dev shellcheck sqlite3 openssl
  xvfb xauth x11-apps imagemagick xdotool
  dbus gnome-keyring
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
