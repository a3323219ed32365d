#!/usr/bin/env bash
# bench/poll_memory.sh <build-dir> [seconds] [interval] [nats|mqtt|both|jetstream]:
# the memory of a `korvane poll` service polling a handful of simulated
# devices (three Modbus TCP devices and an M-Bus gateway with three meters,
# one of them by profile) every interval (1s by default; a short one runs
# thousands of cycles) and publishing to a local nats-server, a local
# mosquitto, both, or a nats-server with JetStream and a stream for every
# subject, with its metrics served and scraped every second: resident and
# peak memory after the first cycle and at the end, the cycles run and the
# resident memory's growth per 1000 cycles.
set -euo pipefail
build=${1:?usage: bench/poll_memory.sh <build-dir> [seconds] [interval] [nats|mqtt|both]}
seconds=${2:-60}
interval=${3:-1s}
servers=${4:-nats}
case $servers in nats | mqtt | both | jetstream) ;; *) echo "servers: nats, mqtt, both or jetstream, not $servers" >&2; exit 2 ;; esac
korvane="$build/korvane"
sim="$build/tools/sim/korvane-sim"
for tool in "$korvane" "$sim"; do
  [ -x "$tool" ] || { echo "missing $tool (build korvane and korvane-sim first)" >&2; exit 1; }
done
server=$(command -v nats-server || echo /usr/sbin/nats-server)
[ -x "$server" ] || { echo "nats-server is not installed (scripts/install-deps)" >&2; exit 1; }
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$broker" ] || { echo "mosquitto is not installed (scripts/install-deps)" >&2; exit 1; }
cd "$(dirname "$0")/.."

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a background process writing to $work/<name>.out (not in a subshell,
# so that cleanup knows it) and sets `address` from its line "listening tcp
# HOST:PORT".
listen() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^listening tcp ' "$work/$name.out" && break
    sleep 0.1
  done
  address=$(sed -n 's/^listening tcp //p' "$work/$name.out" | head -n 1)
}

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
if [ "$servers" != mqtt ]; then
  port=$(freeport)
  js=()
  [ "$servers" = jetstream ] && js=(-js -sd "$work/js")
  "$server" -p "$port" -a 127.0.0.1 "${js[@]}" >"$work/nats.log" 2>&1 &
  pids+=($!)
fi
if [ "$servers" = jetstream ]; then
  # The stream poll publishes into (poll creates none), by a request of the
  # server's JetStream API.
  python3 - "$port" <<'PY'
import json, socket, sys, time
for _ in range(100):
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
        break
    except OSError:
        time.sleep(0.1)
config = json.dumps({"name": "METERS", "subjects": ["site.>", "presence.>", "meters.>"],
                     "storage": "file", "max_bytes": 256 << 20, "discard": "old"})
s.sendall(b'CONNECT {"verbose":false}\r\nSUB _INBOX.bench 1\r\n' +
          f"PUB $JS.API.STREAM.CREATE.METERS _INBOX.bench {len(config)}\r\n{config}\r\n".encode())
answer = b""
while b'"config"' not in answer and b'"error"' not in answer:
    answer += s.recv(65536)
if b'"error"' in answer:
    sys.exit("stream: " + answer.decode(errors="replace"))
PY
fi
metrics=$(freeport)
if [ "$servers" = mqtt ] || [ "$servers" = both ]; then
  mqttport=$(freeport)
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$mqttport" >"$work/mosquitto.conf"
  "$broker" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
  pids+=($!)
fi
modbus=()
for i in 1 2 3; do
  listen "modbus$i" "$sim" modbus --holding "0=0x41A4,1=0,2=$i"
  modbus+=("$address")
done
listen mbus "$sim" mbus --tcp 0
mbus=$address

{
  echo "interval: $interval"
  case $servers in
  jetstream) echo "nats: {url: 'nats://127.0.0.1:$port', jetstream: true, stream: METERS}" ;;
  mqtt) ;;
  *) echo "nats: {url: 'nats://127.0.0.1:$port'}" ;;
  esac
  echo "metrics: {listen: '127.0.0.1:$metrics'}"
  [ "$servers" = nats ] || [ "$servers" = jetstream ] || echo "mqtt: {url: 'mqtt://127.0.0.1:$mqttport'}"
  echo "devices:"
  for m in "${modbus[@]}"; do
    echo "  - {uri: 'modbus+tcp://$m?unit=1', topic: 'site.{{.Port}}',"
    echo "     presence_topic: 'presence.{{.Port}}.{{.Address}}', addresses: [holding/0@f32be, holding/2@u16]}"
  done
  echo "  - {uri: 'mbus+tcp://$mbus', topic: 'meters.{{.Address}}.{{.Key}}', profile: heat-meter, addresses: [mbus/1]}"
  echo "  - {uri: 'mbus+tcp://$mbus', topic: 'meters.{{.Port}}', addresses: [mbus/2, mbus/3]}"
} >"$work/poll.yaml"

"$korvane" poll --config "$work/poll.yaml" --profile-dir profiles 2>"$work/poll.err" &
poll=$!
pids+=("$poll")
for _ in $(seq 100); do grep -q 'cycle done' "$work/poll.err" && break; sleep 0.1; done
# Resident memory counts every page of the shared libraries the service
# touched, also those other programs hold; Pss shares them out and Private
# is what the service alone costs the machine.
memory() {
  awk '/^VmRSS|^VmHWM|^RssAnon|^RssFile/ {printf "%s %s kB  ", $1, $2}' "/proc/$poll/status"
  awk '/^Pss:/ {printf "Pss: %s kB  ", $2} /^Private_(Clean|Dirty):/ {p += $2}
       END {printf "Private: %s kB", p}' "/proc/$poll/smaps_rollup"
  echo
}
rss() { awk '/^VmRSS/ {print $2}' "/proc/$poll/status"; }
cycles() { grep -c 'cycle done' "$work/poll.err"; }
echo "after the first cycle:   $(memory)"
rss0=$(rss)
cycles0=$(cycles)
# A scrape a second, as a Prometheus would.
for _ in $(seq "$seconds"); do
  curl -s -o /dev/null "http://127.0.0.1:$metrics/metrics" || true
  sleep 1
done
rss1=$(rss)
cycles1=$(cycles)
echo "after ${seconds}s:          $(memory)"
echo "cycles: $cycles1, last: $(grep 'cycle done' "$work/poll.err" | tail -n 1)"
echo "resident growth: $((rss1 - rss0)) kB over $((cycles1 - cycles0)) cycles," \
  "$(((rss1 - rss0) * 1000 / (cycles1 - cycles0 > 0 ? cycles1 - cycles0 : 1))) kB per 1000 cycles"
if grep -v 'cycle done\|device(s)' "$work/poll.err" | grep -q .; then
  echo "other log lines:"
  grep -v 'cycle done\|device(s)' "$work/poll.err" | sort | uniq -c | head
fi
