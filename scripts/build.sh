#!/usr/bin/env bash
# Configures and builds into build/ (the program at build/tcp-device-relay). Targets given as
# arguments are built alone (the run command builds only the program); without any, everything.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build --parallel "$(nproc)" ${1:+--target "$@"}
