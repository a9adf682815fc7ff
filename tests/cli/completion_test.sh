#!/usr/bin/env bash
# The bash completion of krx against the program's own help: every command and every
# option of each command's --help is offered where it belongs.
#   completion_test.sh KRX COMPLETION_FILE
set -euo pipefail
krx=$1
source "$2"

fail() { echo "FAIL: $*" >&2; exit 1; }
# What the completion offers after the words given (the last one being completed).
offered() {
  COMP_WORDS=(krx "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _krx
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
# The commands a --help lists under "Commands:".
commands_of() { "$krx" "$@" --help | awk '/^Commands:/ {c = 1; next} c && /^  [a-z]/ {print $1} c && /^$/ {c = 0}' | sort; }
options_of() { "$krx" "$@" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u; }

[ "$(offered "")" = "$(commands_of)" ] || fail "top-level commands: $(offered "" | tr '\n' ' ')"
for command in $(commands_of); do
  subs=$(commands_of "$command")
  if [ -n "$subs" ]; then
    [ "$(offered "$command" "")" = "$subs" ] || fail "commands of $command: $(offered "$command" "" | tr '\n' ' ')"
    leaves=$(for s in $subs; do echo "$command $s"; done)
  else
    leaves=$command
  fi
  while read -r leaf; do
    # shellcheck disable=SC2086
    for opt in $(options_of $leaf); do
      offered $leaf "-" | grep -qx -- "$opt" || fail "'krx $leaf' does not offer $opt"
    done
  done <<<"$leaves"
done
echo "completion ok"
