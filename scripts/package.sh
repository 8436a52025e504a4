#!/usr/bin/env bash
# Installs what is missing, builds the program and the files it installs (not the tests), and
# makes the Debian package build/tcp-device-relay_<version>_<arch>.deb with CPack. Packages and
# CPack's staging folder left by an earlier build, of this version or another, are removed
# first: the folder then holds this version's package alone, made from this build only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh tcp-device-relay relay-icon relay-package-files
rm -rf build/_CPack_Packages build/tcp-device-relay_*.deb
cd build
cpack -G DEB
