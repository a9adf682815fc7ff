#!/usr/bin/env bash
# The bash completion of krx against the program's own help: every command and every
# option of each command's --help is offered where it belongs, the fixed values of
# arguments too, and --device offers no terminal of the user's own.
#   completion_test.sh KRX COMPLETION_FILE
set -euo pipefail
krx=$1
source "$2"

fail() { echo "FAIL: $*" >&2; exit 1; }
# What the completion offers after the words given (the last one being completed).
offered() {
  COMP_WORDS=("$krx" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _krx
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
# The commands a --help lists under its headings of commands (every heading but
# Positionals and Options).
commands_of() {
  "$krx" "$@" --help | awk '/^[A-Z][^:]*:$/ {c = ($0 != "Options:" && $0 != "Positionals:"); next}
                            c && /^  [a-z]/ {print $1} /^$/ {c = 0}' | sort
}
options_of() { "$krx" "$@" --help | grep -o -- ' -[a-z]\b\|--[a-z][a-z0-9-]*' | tr -d ' ' | sort -u; }

top=$(commands_of)
[ "$(echo "$top" | wc -l)" -ge 10 ] || fail "the help lists too few commands: $top"
[ "$(offered "")" = "$top" ] || fail "top-level commands: $(offered "" | tr '\n' ' ')"
leaves_checked=0
for command in $top; do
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
    leaves_checked=$((leaves_checked + 1))
  done <<<"$leaves"
done

# Fixed values, files and devices.
[ "$(offered ee read "")" = "$(printf 'full\nlite')" ] || fail "ee read STORE: $(offered ee read "" | tr '\n' ' ')"
[ "$(offered iq read --layout "")" = "$(printf 'generic\nq27\nt61n\nv82')" ] || fail "--layout values"
offered --device "s" | grep -qx "sim:" || fail "--device does not offer sim:"
devices=$(offered --device "/dev/tty")
! grep -qx "/dev/tty" <<<"$devices" || fail "--device offers /dev/tty"
! grep -qE '^/dev/tty[0-9]+$' <<<"$devices" || fail "--device offers a virtual console"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/krx-trace-file"
offered --trace "$scratch/krx-trace" | grep -qx "$scratch/krx-trace-file" || fail "--trace does not offer files"
echo "completion ok: $leaves_checked commands"
