#!/usr/bin/env bash
# Installs the Debian packages the tool needs, only those that are missing.
# Usage: scripts/deps.sh [--qt6] [extra-package ...]
#   --qt6   also the Qt 6 build: its development packages, moc/uic, its translations, the
#           offscreen and xcb platform plugins (libqt6gui6), libxcb to read the X server's DPI
set -euo pipefail

if [ "${1:-}" = "--qt6" ]; then
    shift
    set -- qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev libgl-dev libqt6gui6 \
        pkg-config libxcb1-dev qt6-translations-l10n "$@"
fi

packages=(build-essential cmake qtbase5-dev libqt5serialport5-dev libqt5svg5-dev fonts-wqy-microhei
    xvfb xauth
    # The fonts the tests draw in by name; the URW ones are what Qt 6's default family
    # resolves to on many desktops.
    fonts-dejavu-core fonts-urw-base35
    # Qt's own dialog buttons and context menus in the window's language.
    qttranslations5-l10n
    # The Debian package: dpkg-shlibdeps, icons, checks of the package and its files.
    dpkg-dev fakeroot librsvg2-bin lintian desktop-file-utils appstream shellcheck
    # Google Benchmark, for the benchmarks in bench/ (-DRV_BUILD_BENCH=ON).
    libbenchmark-dev
    # The check that building the window opens no device traces its opens.
    strace
    # The MQTT link (libmosquitto, OpenSSL for its TLS reasons) and, for its tests, a broker
    # and its clients.
    libmosquitto-dev libssl-dev pkg-config mosquitto mosquitto-clients openssl
    "$@")

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
else
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
