#!/usr/bin/env bash
# Checks the polkit action of the install helper: valid against polkit's DTD, one action of our
# own whose exec.path names the installed helper, its prompt in Spanish, an administrator asked.
#   check_policy.sh POLICY_FILE HELPER_PATH
set -euo pipefail
policy=$1 helper=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$policy" ] || fail "no polkit action at $policy"
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" || fail "$policy does not follow polkit's DTD"
field() { xmllint --xpath "string($1)" "$policy"; }
[ "$(xmllint --xpath 'count(//action)' "$policy")" = 1 ] || fail "not exactly one action"
[ "$(field '//action/@id')" = app.tracknest.desktop.update ] || fail "action id: $(field '//action/@id')"
[ "$(field "//action/annotate[@key='org.freedesktop.policykit.exec.path']")" = "$helper" ] ||
  fail "exec.path is not $helper: $(field "//action/annotate[@key='org.freedesktop.policykit.exec.path']")"
[ "$(field '//action/message')" = "Para instalar la actualización firmada de Tracknest Desktop se necesita la contraseña de un administrador." ] ||
  fail "message: $(field '//action/message')"
for when in allow_any allow_inactive allow_active; do
  [ "$(field "//action/defaults/$when")" = auth_admin ] || fail "$when is not auth_admin"
done
echo "polkit action ok: $policy"
