#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build
# Side by side: the suites spend most of their time waiting, not computing. Each whole-program
# test has an X server and a settings folder of its own.
ctest --output-on-failure --timeout 600 --parallel "$(($(nproc) * 2))"
cd ..
# The core's and the window's suites once more, built with ThreadSanitizer.
bash scripts/tsan.sh
