#!/bin/sh
# Runs a command on a session bus of its own that has no Secret Service: either nothing can
# provide one ("absent"), or the bus starts a provider that never claims the name ("stalled").
# Usage: with-bare-bus.sh absent|stalled COMMAND...
set -eu
kind=$1
shift
. "$(dirname "$0")/isolated-home.sh"
mkdir "$home/services"
if [ "$kind" = stalled ]; then
    cat >"$home/services/org.freedesktop.secrets.service" <<SERVICE
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=/bin/sleep 2
SERVICE
fi
cat >"$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$home/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export TN_KEYRING="$kind"
dbus-run-session --config-file="$home/bus.conf" -- "$@"
