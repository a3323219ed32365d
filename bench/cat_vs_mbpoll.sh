#!/usr/bin/env bash
# bench/cat_vs_mbpoll.sh <build-dir> [runs]: the whole-process time of
# `korvane cat` reading one holding register next to Debian's mbpoll reading
# the same register, both from libmodbus's server (modbus-peer) over TCP on
# 127.0.0.1. Runs alternate between the two so that machine load hits both.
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

korvane_ns=0
mbpoll_ns=0
for _ in $(seq "$runs"); do
  t0=$(date +%s%N)
  "${korvane_cmd[@]}" >/dev/null
  t1=$(date +%s%N)
  "${mbpoll_cmd[@]}" >/dev/null
  t2=$(date +%s%N)
  korvane_ns=$((korvane_ns + t1 - t0))
  mbpoll_ns=$((mbpoll_ns + t2 - t1))
done

awk -v runs="$runs" -v k="$korvane_ns" -v m="$mbpoll_ns" 'BEGIN {
  printf "runs: %d each\n", runs
  printf "korvane cat: %.2f ms per run\n", k / runs / 1e6
  printf "mbpoll:      %.2f ms per run\n", m / runs / 1e6
  printf "ratio korvane/mbpoll: %.2f\n", k / m
}'
