#!/usr/bin/env bash
# Configures and builds into build/ (the program at build/tcp-device-relay). Targets given as
# arguments are built alone (the run command builds only the program); without any, everything.
# RELAY_BUILD_DIR names another folder, and RELAY_CMAKE_OPTIONS adds options (a sanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache, where installed, keeps compiled units between builds and between checkouts: paths
# inside this folder count as relative, so a fresh clone elsewhere finds what an earlier one
# compiled. The precompiled headers of the suites are matched by their content, which ccache
# hashes once per header file rather than once per unit with its inode cache.
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_INODECACHE=1
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
build=${RELAY_BUILD_DIR:-build}
read -ra options <<<"${RELAY_CMAKE_OPTIONS:-}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DWARNINGS_AS_ERRORS=ON "${launcher[@]}" "${options[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" ${1:+--target "$@"}
