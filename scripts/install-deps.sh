#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, run and test tcp-device-relay.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    # The HTTP server's CMake package asks for the WebSockets one, which its package does not
    # bring along.
    qt6-httpserver-dev qt6-websockets-dev
    xvfb xauth xdotool x11-utils xclip libxcb1-dev
    fonts-noto-cjk
    clang-format clang-tidy git
    socat
    # A real MQTT broker and its clients, as peers of the relay in tst_mqttpeer.
    mosquitto mosquitto-clients
    python3 python3-pytest
    libsystemd-dev systemd
    tshark nftables iproute2 util-linux bsdextrautils
    mount e2fsprogs
    dpkg-dev file lintian desktop-file-utils appstream
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
