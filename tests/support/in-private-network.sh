#!/usr/bin/env bash
# Runs a test program in a private network namespace of its own, with only its loopback
# interface up, so that it may drop packets with nftables without touching the machine's
# network. Where no namespace can be made (not root, no unshare), the program still runs and
# is told why, so that it can skip with that reason.
set -u
if unshare -n true 2>/dev/null && command -v nft >/dev/null && command -v ip >/dev/null; then
    exec unshare -n -- bash -c 'ip link set lo up && RELAY_PRIVATE_NETWORK=1 exec "$@"' private-network "$@"
fi
export RELAY_NO_PRIVATE_NETWORK="no private network namespace here (needs root, unshare, ip and nft)"
exec "$@"
