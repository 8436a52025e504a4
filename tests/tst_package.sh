#!/usr/bin/env bash
# Builds the Debian package from the built tree (CPack, no rebuild) twice into one folder, and
# checks it: the same bytes both times, lintian without an error or a warning, what it holds,
# its desktop entry and metainfo validated, and the program unpacked into a temporary root
# starting from there (--version, and the window on an X server of its own).
# Usage: tst_package.sh <cpack> <build folder> <version> <app id> <Xvfb arguments> <first display>
# Exits 77 (skipped) with the reason when a tool it needs is missing.
set -euo pipefail
cpack=$1
build=$2
version=$3
app_id=$4
xvfb_arguments=$5
first_display=$6

for tool in dpkg-deb dpkg-shlibdeps file lintian desktop-file-validate appstreamcli xvfb-run \
    xdotool python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done

work=$(mktemp -d)
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then
        kill -KILL "$program_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

arch=$(dpkg --print-architecture)
package_name="tcp-device-relay_${version}_${arch}.deb"

# Twice into one folder, with a stray file in CPack's staging folder between: neither an
# earlier build's leftovers nor the time of the build may change the package.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
package="$work/out/$package_name"
[ -f "$package" ] || { cat "$work/cpack.log"; fail "no $package_name"; }
cp "$package" "$work/first.deb"
staging=$(find "$work/out/_CPack_Packages" -type d -path '*/usr/bin' | head -n 1)
[ -n "$staging" ] || fail "no staging folder of CPack's"
touch "$staging/left-from-an-older-build"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed the second time"; }
cmp "$work/first.deb" "$package" || fail "a second build of the package gave other bytes"
echo "built twice, the same bytes: $package_name"

# lintian: no error and no warning (the tags of lower levels are shown, not failed).
if ! lintian --fail-on error,warning --display-info "$package" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian"
fi
cat "$work/lintian.log"
echo "lintian: no error, no warning"

# The control fields.
[ "$(dpkg-deb -f "$package" Package)" = tcp-device-relay ] || fail "package name"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$package" Section)" = net ] || fail "section"
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
for library in libc6 libqt6core6 libqt6widgets6 libqt6network6 libsystemd0; do
    grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library"
done
grep -q "libqt6svg" <<<"$depends" && fail "Depends names the SVG module, which only the build uses"

# What it installs.
dpkg-deb -c "$package" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/contents"
expected=(
    /usr/bin/tcp-device-relay
    "/usr/share/applications/$app_id.desktop"
    "/usr/share/metainfo/$app_id.metainfo.xml"
    /usr/share/icons/hicolor/scalable/apps/tcp-device-relay.svg
    /usr/share/man/man1/tcp-device-relay.1.gz
    /usr/share/doc/tcp-device-relay/copyright
    /usr/share/doc/tcp-device-relay/changelog.gz
    /usr/lib/systemd/system/tcp-device-relay@.service
)
for size in 16 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/tcp-device-relay.png")
done
for file in "${expected[@]}"; do
    grep -qxF "$file" "$work/contents" || fail "the package lacks $file"
done
grep -q left-from-an-older-build "$work/contents" && fail "the package holds an older build's file"

# Unpacked into a temporary root: the entry, the metainfo, the unit and the program itself.
root="$work/root"
dpkg -x "$package" "$root"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate"
grep -qxF "ExecStart=/usr/bin/tcp-device-relay --headless --settings /etc/tcp-device-relay/%i.ini" \
    "$root/usr/lib/systemd/system/tcp-device-relay@.service" || fail "the unit's ExecStart"
said=$("$root/usr/bin/tcp-device-relay" --version)
[ "$said" = "tcp-device-relay $version" ] || fail "--version says '$said'"
echo "--version: $said"

# The window on an X server of its own, from the unpacked root, with a settings file beside it
# that aims it at 127.0.0.1 only and a runtime folder of its own for the single-instance claim.
port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
printf '[RemoteSocket]\nLocalPort=%s\nRemotePort=%s\nRemoteHost=127.0.0.1\nShowHex=1\n' \
    "$(port)" "$(port)" >"$root/usr/bin/Brivane.ini"
mkdir -m 0700 "$work/runtime"
cat >"$work/window.sh" <<'EOF'
#!/usr/bin/env bash
# Starts the program, waits (bounded) for its window to be shown, and ends it with SIGTERM.
set -u
"$1" &
pid=$!
shown=
for _ in $(seq 1 100); do
    if xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then
        shown=yes
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -KILL "$pid" 2>/dev/null && { echo "the program did not end on SIGTERM"; exit 1; }
wait "$pid"
status=$?
[ -n "$shown" ] || { echo "no window was shown"; exit 1; }
[ "$status" -eq 0 ] || { echo "the program ended with status $status"; exit 1; }
echo "window shown, ended cleanly"
EOF
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb xvfb-run -a -n "$first_display" -s "$xvfb_arguments" \
    bash "$work/window.sh" "$root/usr/bin/tcp-device-relay" || fail "the window from the package"
echo "PASS"
