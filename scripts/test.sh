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
# The core's and the window's suites once more, built with ThreadSanitizer: about 2 minutes once
# ccache knows their units, about 10 on a machine that has never built them. A test command
# whose own build was that slow has a cold ccache, and would not end within 12 minutes.
if [ "$SECONDS" -le 360 ]; then
    bash scripts/tsan.sh
else
    echo "ThreadSanitizer suites skipped: ${SECONDS} s have passed, and a first ThreadSanitizer build would not fit in 12 minutes; run scripts/tsan.sh"
fi
