#!/usr/bin/env bash
# Builds the core's and the window's tests with ThreadSanitizer into build-tsan/ and runs them:
# any report of a data race fails the run. A build of its own, through ccache like the other;
# the test command runs it after the other tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
tests=(tst_deviceside tst_cloudside tst_servicecontrol tst_connectionends tst_relayevents
    tst_window tst_panes tst_connectionswindow tst_recording tst_windowthread)
RELAY_BUILD_DIR=build-tsan RELAY_CMAKE_OPTIONS=-DSANITIZE=thread bash scripts/build.sh "${tests[@]}"
cd build-tsan
# Qt's and glib's libraries are not instrumented: what they do inside, and the locking and
# wake-ups with which they hand work between their threads, are ignored and taken on trust.
# Every hand-off between the program's own threads goes through one that ThreadSanitizer sees
# (a standard semaphore, or ThreadCalls), so a hand-off missing there is reported. The suites
# start programs (mount, tshark) through QProcess, whose child only calls exec after the fork.
export TSAN_OPTIONS="halt_on_error=${TSAN_HALT:-1} second_deadlock_stack=1 report_signal_unsafe=0 ignore_noninstrumented_modules=1 die_after_fork=0 suppressions=$PWD/../scripts/tsan-suppressions.txt"
ctest --output-on-failure --timeout 600 -R "^($(IFS='|'; echo "${tests[*]}"))\$"
