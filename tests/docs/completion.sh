#!/usr/bin/env bash
# completion.sh DOC_DIR KORVANE SIM: the generated bash completion, loaded as
# bash-completion loads it, completes commands, help topics, each command's
# options (scan's by the scheme of its URI), URI schemes, serial ports in a
# serial URI and for release, and no URI where an option's value belongs.
# The zsh function must at least parse.
set -uo pipefail
doc=$1 korvane=$2
failures=0

for f in /usr/share/bash-completion/bash_completion /etc/bash_completion; do
  [ -r "$f" ] && { source "$f"; break; }
done
type _init_completion >/dev/null 2>&1 || { echo "FAIL: bash-completion is not installed" >&2; exit 1; }
source "$doc/korvane.bash"

[[ $(complete -p korvane) == "complete -F _korvane korvane" ]] || {
  echo "FAIL: complete -p korvane: $(complete -p korvane 2>&1)" >&2
  failures=$((failures + 1))
}

# compopt works only while readline completes; here it has nothing to do.
compopt() { :; }

# Serial ports are whatever the machine has; two stand-ins make the results fixed.
_korvane_serial_ports() { printf '%s\n' /dev/ttyUSB0 /dev/serial/by-id/usb-FTDI_1; }

# completions "COMMAND LINE": what the completion offers for its last word
# (an empty last word when the line ends with a space), sorted, one line.
completions() {
  local line=$1
  COMP_LINE=$line COMP_POINT=${#line}
  # Words as readline splits them: ":" and "=" are words of their own.
  COMP_WORDS=()
  local word='' i
  for ((i = 0; i < ${#line}; i++)); do
    local ch=${line:i:1}
    case $ch in
    ' ') [[ -n $word ]] && COMP_WORDS+=("$word"); word='' ;;
    : | =) [[ -n $word ]] && COMP_WORDS+=("$word"); COMP_WORDS+=("$ch"); word='' ;;
    *) word+=$ch ;;
    esac
  done
  COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _korvane korvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  sorted "${COMPREPLY[@]}"
}

sorted() { ((${#@})) && printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }

check() {
  local line=$1 want=$2 got
  got=$(completions "$line")
  if [[ $got != "$want" ]]; then
    echo "FAIL: completing \"$line\": want \"$want\", got \"$got\"" >&2
    failures=$((failures + 1))
  fi
}

mapfile -t commands < <("$korvane" help | sed -n '/^The commands are:/,/^Use /{s/^    \([a-z-]*\) .*/\1/p}')
check "korvane " "$(sorted "${commands[@]}" help version -h --help -v --version)"
check "korvane s" "scan set set-address"
check "korvane help " "$(sorted "${commands[@]}")"
check "korvane help di" "diagnose"
check "korvane poll --" "--config --dry-run --once --profile-dir"
check "korvane poll --con" "--config"
check "korvane scan --se" "--secondary"
# scan's options follow the URI's scheme.
check "korvane scan bacnet+ip://10.0.0.1?device=1 --" "--json --listen --profile"
check "korvane scan --json modbus+rtu:///dev/ttyUSB0 --q" "--q --quiet"
check "korvane cat " "bacnet+ip:// mbus+rtu:// mbus+tcp:// modbus+rtu+tcp:// modbus+rtu:// modbus+tcp:// wmbus+file:// wmbus+rtu://"
check "korvane cat mb" "mbus+rtu:// mbus+tcp://"
check "korvane scan --timeout 2s m" "mbus+rtu:// mbus+tcp:// modbus+rtu+tcp:// modbus+rtu:// modbus+tcp://"
# After ":" the reply holds what follows the last colon, as readline inserts it.
check "korvane diagnose mbus+rtu://" "///dev/serial/by-id/usb-FTDI_1 ///dev/ttyUSB0"
check "korvane cat modbus+rtu:///dev/tty" "///dev/ttyUSB0"
check "korvane release " "/dev/serial/by-id/usb-FTDI_1 /dev/ttyUSB0"
check "korvane release /dev/s" "/dev/serial/by-id/usb-FTDI_1"
# No URI where a value belongs, and none once the URI is given.
check "korvane scan --timeout " ""
check "korvane cat modbus+tcp://h:502 " ""
check "korvane diagnose --address 5 " "bacnet+ip:// mbus+rtu:// mbus+tcp:// modbus+rtu+tcp:// modbus+rtu:// modbus+tcp:// wmbus+file:// wmbus+rtu://"

# zsh: the function hands the right specs to the completion system, here
# stand-ins that print what they are given; a line of it must start with `want`.
zsh_completes() {
  zsh -f -c '
    compadd() { print -r -- "compadd $*" }
    _describe() { print -rl -- ${(P)${@[-1]}} }
    _arguments() { print -rl -- "$@" }
    compdef() { : }
    source $1
    local -a typed=(${=2})
    words=($typed "") CURRENT=$((${#typed} + 1))
    _korvane' zsh "$doc/_korvane" "$1"
}
zsh_check() {
  local line=$1 want=$2
  if ! zsh_completes "$line" | grep -q "^$(sed 's/[][\\.*^$]/\\&/g' <<<"$want")"; then
    echo "FAIL: zsh, completing \"$line \": no \"$want\" in:" >&2
    zsh_completes "$line" >&2
    failures=$((failures + 1))
  fi
}
zsh_check "korvane" "compadd help version"
for c in "${commands[@]}"; do zsh_check "korvane help" "$c:"; done
zsh_check "korvane scan bacnet+ip://h?device=1" "--profile[Output a generated device profile (korvane.profile/v1 JSON, as poll loads it)]"
zsh_check "korvane scan --json modbus+rtu:///dev/ttyUSB0" "--timeout=[Read timeout per unit ID (default 50ms)]:duration: "
zsh_check "korvane poll" "--config=[path to poll config YAML]:string:_files"
zsh_check "korvane release" "1:device:_korvane_serial_ports"
exit $((failures > 0))
