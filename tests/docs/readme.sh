#!/usr/bin/env bash
# readme.sh README KORVANE SIM: the README's commands work as a reader pastes
# them. Each fenced block after a line "<!-- run -->" runs, in order, in one
# shell in an empty directory, with the programs under test first on the
# path; the ports the README gives the simulated devices become free ones,
# and each simulator started in the background is waited for until it
# listens. A block fails when a command fails or korvane reports an error or
# a failed read. Every URI in the README that holds "?" or "&" must be quoted,
# as a shell would take them otherwise.
set -uo pipefail
readme=$(realpath "$1") korvane=$(realpath "$2") sim=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

unquoted=$(grep -nE "(^|[^'])\b[a-z]+\+[a-z]+://[^ \`']*[?&]" "$readme")
if [ -n "$unquoted" ]; then
  echo "FAIL: URIs with ? or & not in single quotes:" >&2
  echo "$unquoted" >&2
  failures=$((failures + 1))
fi

free_port() {
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if sys.argv[1] == "udp" else socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])' "$1"
}
# The README's fixed ports: the Modbus and M-Bus simulators and the broker on
# TCP, the BACnet device on UDP.
ports=()
for spec in tcp:5020 tcp:10001 udp:47809 tcp:1883; do
  ports+=(-e "s/\\b${spec#*:}\\b/$(free_port "${spec%%:*}")/g")
done

# The marked blocks, the simulators' output sent to a file each and waited for.
awk '
  /^<!-- run -->$/ { marked = 1; next }
  marked && /^```/ && !inside { inside = 1; next }
  inside && /^```/ { inside = 0; marked = 0; next }
  inside && /^korvane-sim .*&$/ {
    sims++
    sub(/ *&$/, "")
    printf "%s >\"$work/sim%d.out\" 2>&1 &\nwait_listening \"$work/sim%d.out\"\n", $0, sims, sims
    next
  }
  inside { print }
' "$readme" | sed "${ports[@]}" >"$work/script.sh"
[ -s "$work/script.sh" ] || { echo "FAIL: no commands marked to be run in $readme" >&2; exit 1; }

mkdir "$work/bin" "$work/cwd"
ln -s "$korvane" "$work/bin/korvane"
ln -s "$sim" "$work/bin/korvane-sim"
cat >"$work/run.sh" <<'SH'
set -e
wait_listening() {
  for _ in $(seq 100); do
    grep -q '^listening ' "$1" && return 0
    sleep 0.05
  done
  echo "a simulator did not start: $(cat "$1")" >&2
  return 1
}
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
SH
cat "$work/script.sh" >>"$work/run.sh"
(cd "$work/cwd" && work=$work PATH="$work/bin:$PATH" timeout 60 bash "$work/run.sh") >"$work/out" 2>&1
status=$?
if [ "$status" != 0 ] || grep -qE '^korvane: |, [1-9][0-9]* failed' "$work/out"; then
  echo "FAIL: the README's commands (status $status):" >&2
  cat "$work/script.sh" >&2
  echo "--- what they printed:" >&2
  cat "$work/out" >&2
  failures=$((failures + 1))
fi

exit $((failures > 0))
