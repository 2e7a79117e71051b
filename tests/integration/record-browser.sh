#!/bin/sh
# Stands in for a browser: appends its arguments to $TN_BROWSER_RECORD, each ended by a NUL
# byte, then stays open for $TN_BROWSER_STAY seconds (default 0), as a foreground browser would.
# With $TN_BROWSER_LANGUAGE set, it also writes the LANGUAGE it was given there, "-" for none.
for arg; do printf '%s\0' "$arg"; done >>"$TN_BROWSER_RECORD"
if [ -n "$TN_BROWSER_LANGUAGE" ]; then printf '%s' "${LANGUAGE--}" >"$TN_BROWSER_LANGUAGE"; fi
sleep "${TN_BROWSER_STAY:-0}"
