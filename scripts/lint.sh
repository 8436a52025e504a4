#!/usr/bin/env bash
# Checks the project's own sources: clang-format leaves every source as it is, and clang-tidy
# finds nothing in the program's sources (src/; the tests and the benchmark are formatted but
# not analysed). A unit whose every input is as it was when clang-tidy last found it clean
# (scripts/lint-clean.txt, kept with the sources) is not analysed again; a clean run renews
# that list, so commit it with the change.
# Usage: lint.sh <build folder with compile_commands.json>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
clean_list=scripts/lint-clean.txt
mapfile -t sources < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
clang-format --dry-run --Werror "${sources[@]}"
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '^src/.*\.cpp$')
mapfile -t keyed < <(python3 scripts/lint-keys.py "$build" "${units[@]}")
touch "$clean_list"
pending=()
for line in "${keyed[@]}"; do
    key=${line##* }
    if [ "$key" = "-" ] || ! grep -qxF "$key" "$clean_list"; then
        pending+=("${line% *}")
    fi
done
echo "lint: clang-tidy on ${#pending[@]} of ${#units[@]} units (the rest are unchanged since found clean)"
# A clang-tidy that fails to run (killed, or a unit that does not compile) fails the lint:
# only a complete run may call units clean.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if [ ${#pending[@]} -gt 0 ] &&
    ! printf '%s\n' "${pending[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$report" 2>/dev/null; then
    grep -E '(warning|error):' "$report" | grep -v '^/usr/' | sort -u || true
    echo "lint: clang-tidy did not complete"
    exit 1
fi
findings=$(grep -E '(warning|error):' "$report" | grep -v '^/usr/' | sort -u || true)
if [ -n "$findings" ]; then
    echo "$findings"
    exit 1
fi
printf '%s\n' "${keyed[@]}" | awk '$2 != "-" { print $2 }' | sort > "$clean_list"
echo "lint: clean"
