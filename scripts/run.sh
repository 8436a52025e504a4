#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "tcp-device-relay needs a display: no DISPLAY or WAYLAND_DISPLAY is set." >&2
    exit 1
fi
bash scripts/install-deps.sh
bash scripts/build.sh tcp-device-relay
exec build/tcp-device-relay
