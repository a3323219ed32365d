#!/usr/bin/env bash
# man_pages.sh DOC_DIR KORVANE SIM: the generated man pages, rendered by man,
# say what the programs' help says: korvane(1) carries `korvane help` and
# every command's help (each scheme-specific variant of scan's too),
# korvane-sim(1) every device's help, korvane-poll(5) the configuration part
# of `korvane help poll`, every topic template field and the example
# configuration. Lines are compared
# with runs of white space squeezed, as man indents and expands tabs.
set -euo pipefail
doc=$1 korvane=$2 sim=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

squeeze() { sed -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//' -e '/^$/d'; }

render() { LC_ALL=C.UTF-8 MANWIDTH=400 man --warnings -l "$1" 2>>"$work/warnings" | squeeze; }

# expect_within PAGE TITLE: the help text on stdin appears, as consecutive
# whole lines, in the rendered PAGE.
expect_within() {
  local page=$1 title=$2 want have
  want=$(squeeze | tr '\n' '\001')
  have=$'\001'$(tr '\n' '\001' <"$page")
  if [[ -z $want || $have != *$'\001'"$want"* ]]; then
    echo "FAIL: $title: the man page does not carry this help text:" >&2
    tr '\001' '\n' <<<"$want" >&2
    failures=$((failures + 1))
  fi
}

render "$doc/korvane.1" >"$work/korvane.txt"
render "$doc/korvane-sim.1" >"$work/korvane-sim.txt"
render "$doc/korvane-poll.5" >"$work/korvane-poll.txt"
if [ -s "$work/warnings" ]; then
  echo "FAIL: man warns about a page:" >&2
  cat "$work/warnings" >&2
  failures=$((failures + 1))
fi

"$korvane" help | expect_within "$work/korvane.txt" "korvane help"
commands=$("$korvane" help | sed -n '/^The commands are:/,/^Use /{s/^    \([a-z-]*\) .*/\1/p}')
[ -n "$commands" ] || { echo "FAIL: no commands in korvane help" >&2; exit 1; }
for c in $commands; do
  "$korvane" help "$c" | expect_within "$work/korvane.txt" "korvane help $c"
  grep -qxF "korvane $c" "$work/korvane.txt" || {
    echo "FAIL: no section for $c in korvane(1)" >&2
    failures=$((failures + 1))
  }
done
for uri in 'bacnet+ip://localhost' 'modbus+rtu:///dev/ttyUSB0'; do
  "$korvane" scan "$uri" -h | expect_within "$work/korvane.txt" "korvane scan $uri -h"
done

# Without a device the simulator prints its usage on standard error, status 2.
"$sim" >/dev/null 2>"$work/sim-usage" || true
expect_within "$work/korvane-sim.txt" "korvane-sim" <"$work/sim-usage"
devices=$(sed -n '/^Devices:/,${s/^  \([a-z]*\) .*/\1/p}' "$work/sim-usage")
for d in $devices; do
  "$sim" "$d" --help | expect_within "$work/korvane-sim.txt" "korvane-sim $d --help"
done

"$korvane" help poll | sed -n '/^Config is a YAML file/,/^Flags:/p' | sed '$d' |
  expect_within "$work/korvane-poll.txt" "korvane help poll (configuration)"
src=$(dirname "$0")/../..
expect_within "$work/korvane-poll.txt" "the example configuration" <"$src/dist/poll.yaml"
# Every field the topic renderer knows has its entry, with an example.
fields=$(sed -n 's/^ *{"\([A-Za-z]*\)", &TopicVars::.*/\1/p' "$src/src/poll/topic.cpp")
[ -n "$fields" ] || { echo "FAIL: no topic fields found in src/poll/topic.cpp" >&2; exit 1; }
for field in $fields Timestamp; do
  if ! grep -A1 -xF "{{.$field}}" "$work/korvane-poll.txt" | grep -q " Example: "; then
    echo "FAIL: korvane-poll(5) has no entry with an example for the topic field $field" >&2
    failures=$((failures + 1))
  fi
done

exit $((failures > 0))
