#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up: tests that listen on fixed
# ports (the devservice on 48443) and their abstract-socket buses run side by side, and nothing the
# command starts can reach a network. Root gets one directly; any other user through a user namespace.
# Usage: own-network.sh COMMAND...
set -eu
flags=--net
[ "$(id -u)" -eq 0 ] || flags="--map-root-user --net"
exec unshare $flags -- sh -c 'ip link set lo up && exec "$@"' own-network "$@"
