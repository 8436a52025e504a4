#!/usr/bin/env bash
# Checks the project's own sources: clang-format leaves every source as it is, and clang-tidy
# finds nothing in the program's sources (src/; the tests and the benchmark are formatted but
# not analysed, which kept the test command within its time on two CPUs).
# Usage: lint.sh <build folder with compile_commands.json>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mapfile -t sources < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
clang-format --dry-run --Werror "${sources[@]}"
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '^src/.*\.cpp$')
findings=$(printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null |
    grep -E '(warning|error):' | grep -v '^/usr/' | sort -u || true)
if [ -n "$findings" ]; then
    echo "$findings"
    exit 1
fi
echo "lint: clean"
