#!/bin/sh
# Runs a command in a network namespace of its own where only the loopback is up, so nothing it
# starts can reach a network. Root gets one directly; any other user through a user namespace.
#   offline.sh COMMAND [ARGS...]
set -e
flags=-n
[ "$(id -u)" -eq 0 ] || flags=-rn
exec unshare "$flags" sh -c 'ip link set lo up && exec "$@"' offline "$@"
