#!/usr/bin/env bash
# bench/poll_frozen.sh <build-dir> [seconds] [interval]: five Modbus TCP
# devices, each its own bus, polled every interval (200ms by default) by a
# `korvane poll` service publishing to a local nats-server; one of them is
# frozen (SIGSTOP: its connection stays open, nothing answers) for the whole
# measurement. Prints, from the service's own metrics, the readings of the
# four healthy devices against those due in that time, the frozen group's
# passes and the ticks it missed.
set -euo pipefail
build=${1:?usage: bench/poll_frozen.sh <build-dir> [seconds] [interval]}
seconds=${2:-60}
interval=${3:-200ms}
korvane="$build/korvane"
sim="$build/tools/sim/korvane-sim"
for tool in "$korvane" "$sim"; do
  [ -x "$tool" ] || { echo "missing $tool (build korvane and korvane-sim first)" >&2; exit 1; }
done
server=$(command -v nats-server || echo /usr/sbin/nats-server)
[ -x "$server" ] || { echo "nats-server is not installed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(freeport)
metrics=$(freeport)
"$server" -p "$port" -a 127.0.0.1 >"$work/nats.log" 2>&1 &
pids+=($!)

devices=() simpids=()
for i in 1 2 3 4 5; do
  "$sim" modbus --holding "0=$i" >"$work/sim$i.out" 2>&1 &
  simpids+=($!)
  pids+=($!)
  for _ in $(seq 100); do grep -q '^listening tcp ' "$work/sim$i.out" && break; sleep 0.1; done
  devices+=("$(sed -n 's/^listening tcp //p' "$work/sim$i.out" | head -n 1)")
done
{
  echo "interval: $interval"
  echo "nats: {url: 'nats://127.0.0.1:$port'}"
  echo "metrics: {listen: '127.0.0.1:$metrics'}"
  echo "devices:"
  for d in "${devices[@]}"; do
    echo "  - {uri: 'modbus+tcp://$d?timeout=300ms', topic: 'site.{{.Port}}', presence_topic: 'presence.{{.Port}}', addresses: [holding/0]}"
  done
} >"$work/poll.yaml"

"$korvane" poll --config "$work/poll.yaml" 2>"$work/poll.err" &
pids+=($!)
for _ in $(seq 100); do grep -q 'cycle done' "$work/poll.err" && break; sleep 0.1; done

scrape() { curl -s "http://127.0.0.1:$metrics/metrics"; }
# The ok reads of the device at $1, from a scrape on standard input.
okReads() { awk -v d="device=\"modbus+tcp://$1?timeout=300ms\",result=\"ok\"" 'index($0, d) {print $2}'; }
kill -STOP "${simpids[0]}"
before=$(scrape)
sleep "$seconds"
after=$(scrape)
kill -CONT "${simpids[0]}"

ms=$(python3 -c "
import re,sys
m=re.fullmatch(r'([0-9.]+)(ms|s)', sys.argv[1]); v=float(m[1]); print(v if m[2]=='ms' else v*1000)" "$interval")
due=$(python3 -c "print(int($seconds*1000/$ms))")
total=0
for d in "${devices[@]:1}"; do
  n=$(($(okReads "$d" <<<"$after") - $(okReads "$d" <<<"$before")))
  total=$((total + n))
  echo "healthy $d: $n readings of $due due"
done
echo "healthy devices: $total of $((4 * due)) due ($(python3 -c "print(f'{100*$total/(4*$due):.1f}')") %)"
frozen="tcp:${devices[0]}"
count() { awk -v k="$1{group=\"$frozen\"}" '$1 == k {print $2}'; }
echo "frozen group: $(($(count korvane_poll_cycle_duration_seconds_count <<<"$after") - $(count korvane_poll_cycle_duration_seconds_count <<<"$before"))) passes," \
  "$(($(count korvane_poll_ticks_missed_total <<<"$after") - $(count korvane_poll_ticks_missed_total <<<"$before"))) ticks missed"
echo "last summary: $(grep 'cycle done' "$work/poll.err" | tail -n 1)"
