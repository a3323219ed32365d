#!/usr/bin/env bash
# service_unit.sh UNIT: the poll unit as systemd reads it: its exposure in
# "systemd-analyze security" stays at 2.0 or below, and it keeps what poll
# needs (the notify protocol, serial ports by the dialout group, the network).
set -euo pipefail
unit=$(realpath "$1")
command -v systemd-analyze >/dev/null || {
  echo "FAIL: systemd-analyze is missing (scripts/install-deps installs systemd)" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An instance of the template, as systemctl enable makes one.
cp "$unit" "$work/korvane-poll@site.service"
if ! systemd-analyze security --offline=yes --threshold=20 "$work/korvane-poll@site.service" \
  >"$work/report" 2>&1; then
  cat "$work/report" >&2
  echo "FAIL: the unit's exposure is above 2.0" >&2
  exit 1
fi
for want in "Type=notify" "WatchdogSec=" "SupplementaryGroups=dialout" "DeviceAllow=char-ttyUSB rw" \
  "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"; do
  grep -q "^$want" "$unit" || {
    echo "FAIL: the unit lacks $want" >&2
    exit 1
  }
done
