#!/usr/bin/env bash
# Builds the core's and the window's tests with ThreadSanitizer into build-tsan/ and runs them:
# any report of a data race fails the run. Takes a full build of its own (several minutes on
# two CPUs), so the test command does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
tests=(tst_deviceside tst_cloudside tst_servicecontrol tst_connectionends tst_relayevents
    tst_window tst_panes tst_connectionswindow tst_recording tst_windowthread)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread >/dev/null
cmake --build build-tsan --parallel "$(nproc)" --target "${tests[@]}"
cd build-tsan
# Qt's own libraries are not instrumented: their internal locking is taken on trust, and the
# hand-offs of our own between threads tell ThreadSanitizer where they synchronise.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0 suppressions=$PWD/../scripts/tsan-suppressions.txt"
ctest --output-on-failure --timeout 600 -R "^($(IFS='|'; echo "${tests[*]}"))\$"
