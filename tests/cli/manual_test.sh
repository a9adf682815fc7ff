#!/usr/bin/env bash
# krx(1) against the program's own help: every command has its entry in COMMANDS
# (".B full name" after a ".TP"), every option of a command is named in that entry,
# and every global option in OPTIONS.
#   manual_test.sh KRX MANPAGE
set -euo pipefail
krx=$1
man=$2

fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0
commands_of() {
  "$krx" "$@" --help | awk '/^[A-Z][^:]*:$/ {c = ($0 != "Options:" && $0 != "Positionals:"); next}
                            c && /^  [a-z]/ {print $1} /^$/ {c = 0}'
}
options_of() { "$krx" "$@" --help | grep -o -- ' -[a-z]\b\|--[a-z][a-z0-9-]*' | tr -d ' ' | sort -u; }
# Whether the text names the option as the man page writes it (each - is \-), as a
# whole word: \-p is no part of \-\-port, nor \-\-data of \-\-data\-bits.
names() { grep -qE -- "(^|[^a-z\\-])$(sed 's/-/\\\\-/g' <<<"$1")([^a-z\\]|\\\\[^-]|$)" <<<"$2"; }
# The entry of a command: from its ".B name" line after a .TP to the next .TP or .SS.
entry_of() {
  awk -v name="$1" '
    prev == ".TP" && (index($0, ".B " name " ") == 1 || $0 == ".B " name || index($0, ".B " name "\\") == 1) {on = 1}
    on && (/^\.TP/ || /^\.SS/ || /^\.SH/) && NR > start + 1 && start {exit}
    on && !start {start = NR}
    on {print}
    {prev = $0}' "$man"
}
section_of() { awk -v s="$1" '/^\.SH/ {on = ($0 == ".SH " s)} on {print}' "$man"; }

globals=$(section_of OPTIONS)
for opt in $(options_of); do
  names "$opt" "$globals" || fail "OPTIONS does not name $opt"
done
checked=0
for command in $(commands_of); do
  subs=$(commands_of "$command")
  leaves=$command
  [ -n "$subs" ] && leaves=$(for s in $subs; do echo "$command $s"; done)
  while read -r leaf; do
    text=$(entry_of "$leaf")
    if [ -z "$text" ]; then
      fail "COMMANDS has no entry for '$leaf'"
      continue
    fi
    checked=$((checked + 1))
    # shellcheck disable=SC2086
    for opt in $(comm -23 <(options_of $leaf) <(options_of)); do
      names "$opt" "$text" || fail "the entry of '$leaf' does not name $opt"
    done
  done <<<"$leaves"
done
[ "$checked" -ge 20 ] || fail "only $checked commands checked"
[ "$failed" = 0 ] || exit 1
echo "manual ok: $checked commands"
