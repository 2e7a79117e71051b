#!/bin/sh
# Stands in for a browser: appends its arguments to $TN_BROWSER_RECORD, each ended by a NUL
# byte, then stays open for $TN_BROWSER_STAY seconds (default 0), as a foreground browser would.
for arg; do printf '%s\0' "$arg"; done >>"$TN_BROWSER_RECORD"
sleep "${TN_BROWSER_STAY:-0}"
