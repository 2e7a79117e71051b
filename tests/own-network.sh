#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so that tests which
# listen on fixed ports (the devservice on 48443) and their abstract-socket buses run side by side.
# Usage: own-network.sh COMMAND...
set -eu
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own-network "$@"
