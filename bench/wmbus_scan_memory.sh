#!/usr/bin/env bash
# bench/wmbus_scan_memory.sh <build-dir> [meters] [telegrams-per-meter]: the
# memory and time of `korvane scan` over a day's worth of telegrams from a
# file: 1000 meters (a third plain, a third security mode 5, a third mode 7,
# every tenth sending compact frames) sending every two minutes, 720
# telegrams each, written by korvane-sim wmbus with their link CRCs.
set -euo pipefail
build=${1:?usage: bench/wmbus_scan_memory.sh <build-dir> [meters] [telegrams-per-meter]}
meters=${2:-1000}
each=${3:-720}
korvane="$build/korvane"
sim="$build/tools/sim/korvane-sim"
for tool in "$korvane" "$sim"; do
  [ -x "$tool" ] || { echo "missing $tool (build korvane and korvane-sim first)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key=000102030405060708090A0B0C0D0E0F
args=()
: >"$work/keys"
chmod 600 "$work/keys"
for ((i = 0; i < meters; i++)); do
  id=$(printf '%08d' $((10000000 + i)))
  case $((i % 3)) in
    0) spec="id=$id" ;;
    1) spec="id=$id,security=5,key=$key,format=B" ;;
    2) spec="id=$id,security=7,key=$key" ;;
  esac
  ((i % 10 == 0 && i % 3 == 0)) && spec+=",compact"
  args+=(--meter "$spec")
  echo "$id $key" >>"$work/keys"
done
"$sim" wmbus "${args[@]}" --write "$work/day.txt" --count $((meters * each))
echo "telegrams: $(wc -l <"$work/day.txt"), file: $(du -h "$work/day.txt" | cut -f1)"
/usr/bin/time -f "scan: %e s, peak resident %M KiB" \
  "$korvane" scan "wmbus+file://$work/day.txt?keys=$work/keys" --json -q >"$work/scan.json"
echo "meters listed: $(grep -c '"id"' "$work/scan.json")"
grep -E '"(telegrams|unreadable|rejected)"' "$work/scan.json" | tail -3
