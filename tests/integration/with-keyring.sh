#!/bin/sh
# Runs a command against a fresh gnome-keyring on a session bus of its own, in a temporary home.
# With --locked, the login collection holds a valid session token but is locked, so reading or
# writing it asks gcr-prompter for the password (run it under xvfb-run so the prompt can show).
# Usage: with-keyring.sh [--locked] COMMAND...
set -eu
if [ -z "${TN_KEYRING_BUS:-}" ]; then
    . "$(dirname "$0")/isolated-home.sh"
    # The bus starts services with the environment it was started with, so it starts here,
    # inside the temporary home, and never reaches the real user's keyring.
    rc=0
    TN_KEYRING_BUS=1 dbus-run-session -- "$0" "$@" || rc=$?
    exit "$rc"
fi

eval "$(printf pass | gnome-keyring-daemon --unlock --components=secrets)"
# The daemon does not always leave with the bus, so it is stopped by its id on the way out.
# It may take its bus name a moment after it has answered; a daemon left running would keep the
# test's output open, so ask until it has one.
daemon=
for _ in $(seq 50); do
    daemon=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
        sed -n "s/.*uint32 \([0-9]*\).*/\1/p")
    [ -n "$daemon" ] && break
    sleep 0.1
done
trap 'kill "$daemon" 2>/dev/null || true' EXIT
if [ "$1" = --locked ]; then
    shift
    printf 'tn1_%s' 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef |
        secret-tool store --label='Tracknest Desktop' service app.tracknest.desktop account session
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null
    export TN_KEYRING=locked
else
    export TN_KEYRING=unlocked
fi
"$@"
