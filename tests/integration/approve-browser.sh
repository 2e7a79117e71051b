#!/bin/sh
# Stands in for the member at the browser: records the link, reads the verification page, and
# once $TN_BROWSER_GO exists submits its form with the account $TN_BROWSER_ACCOUNT. It returns
# at once, as a browser that opens a tab does; the approval happens in the background.
url=$1
printf '%s\0' "$url" >>"$TN_BROWSER_RECORD"
page=$(curl -sS --cacert "$TN_BROWSER_CA" "$url") || exit 1
key=$(printf '%s\n' "$page" | sed -n 's/.*name="key" value="\([^"]*\)".*/\1/p')
action=$(printf '%s\n' "$page" | sed -n 's/.*<form method="post" action="\([^"]*\)".*/\1/p')
origin=$(printf '%s\n' "$url" | sed -n 's|^\(https://[^/]*\).*|\1|p')
[ -n "$key" ] && [ -n "$action" ] || exit 1
(
    while [ ! -e "$TN_BROWSER_GO" ]; do sleep 0.05; done
    curl -sS --cacert "$TN_BROWSER_CA" --data-urlencode "key=$key" \
        --data-urlencode "account=$TN_BROWSER_ACCOUNT" "$origin$action" >"$TN_BROWSER_GO.answer"
) >/dev/null 2>&1 &
