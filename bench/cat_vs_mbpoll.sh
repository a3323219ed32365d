#!/usr/bin/env bash
# bench/cat_vs_mbpoll.sh <build-dir> [runs]: the whole-process time of
# `korvane --version` next to `mbpoll -h` (start-up alone), and of
# `korvane cat` reading one holding register next to Debian's mbpoll reading
# the same register, both from libmodbus's server (modbus-peer) over TCP on
# 127.0.0.1. Runs alternate between the two of a pair so that machine load
# hits both.
set -euo pipefail
build=${1:?usage: bench/cat_vs_mbpoll.sh <build-dir> [runs]}
runs=${2:-200}
korvane="$build/korvane"
peer="$build/tests/integration/modbus-peer"
for tool in "$korvane" "$peer"; do
  [ -x "$tool" ] || { echo "missing $tool (build korvane and modbus-peer first)" >&2; exit 1; }
done
command -v mbpoll >/dev/null || { echo "mbpoll is not installed (scripts/install-deps)" >&2; exit 1; }

listening=$(mktemp)
"$peer" tcp --set holding:0=0x41A4 >"$listening" &
peer_pid=$!
trap 'kill "$peer_pid" 2>/dev/null; rm -f "$listening"' EXIT
for _ in $(seq 50); do
  grep -q '^listening tcp ' "$listening" && break
  sleep 0.1
done
port=$(sed -n 's/^listening tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$listening")
[ -n "$port" ] || { echo "modbus-peer did not start" >&2; exit 1; }

korvane_cmd=("$korvane" cat "modbus+tcp://127.0.0.1:$port?unit=1" holding/0)
mbpoll_cmd=(mbpoll -m tcp -p "$port" -a 1 -t 4 -0 -r 0 -c 1 -1 127.0.0.1)

# Both must read the register before their times mean anything.
"${korvane_cmd[@]}" | grep -q '"bytes":"41 a4"' || { echo "korvane cat did not read 41 a4" >&2; exit 1; }
"${mbpoll_cmd[@]}" | grep -q '\[0\]:[[:space:]]*16804' || { echo "mbpoll did not read 16804" >&2; exit 1; }

# time_pair <label-a> <label-b> <runs>: the mean whole-process time of the
# commands in arrays a and b, run alternately, and their ratio.
time_pair() {
  local a_ns=0 b_ns=0 t0 t1 t2
  for _ in $(seq "$3"); do
    t0=$(date +%s%N)
    "${a[@]}" >/dev/null
    t1=$(date +%s%N)
    "${b[@]}" >/dev/null
    t2=$(date +%s%N)
    a_ns=$((a_ns + t1 - t0))
    b_ns=$((b_ns + t2 - t1))
  done
  awk -v runs="$3" -v la="$1" -v lb="$2" -v a="$a_ns" -v b="$b_ns" 'BEGIN {
    printf "%-16s %.2f ms per run\n", la ":", a / runs / 1e6
    printf "%-16s %.2f ms per run\n", lb ":", b / runs / 1e6
    printf "ratio %s/%s: %.2f\n\n", la, lb, a / b
  }'
}

echo "runs: $runs each"
a=("$korvane" --version) b=(mbpoll -h)
time_pair "korvane --version" "mbpoll -h" "$runs"
a=("${korvane_cmd[@]}") b=("${mbpoll_cmd[@]}")
time_pair "korvane cat" "mbpoll" "$runs"
