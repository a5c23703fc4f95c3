#!/bin/sh
# Runs both tools on the bundled examples and compares, byte for byte, what
# they write with the expected outputs committed beside the inputs:
# messages.tree for vorunda, files#.marked for dorvik (to standard output and,
# with -O, in place of the list), and the same in UTF-8 from utf8/ with -U.
# Prints one line per check and exits 1 if any check failed.
# Usage: check.sh VORUNDA DORVIK
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 VORUNDA DORVIK" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
# dorvik is run from inside a scratch directory, so the tools' paths must not
# depend on the current one.
absolute() { case $1 in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$PWD/$1" ;; esac; }
vorunda=$(absolute "$1")
dorvik=$(absolute "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The names in a scratch directory, on one line, hidden ones included.
# shellcheck disable=SC2012 # the names are the script's own, plain ASCII
names() { (cd "$1" && ls -A | tr '\n' ' '); }

passed=0 failed=0
pass() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
# same NAME EXPECTED ACTUAL
same() {
    if cmp -s "$2" "$3"; then pass "$1"; else fail "$1: $3 differs from $2"; fi
}
# status NAME EXPECTED ACTUAL
status() {
    if [ "$2" -eq "$3" ]; then pass "$1"; else fail "$1: status $3, expected $2"; fi
}

# vorunda: the tree file, and a console that holds the banner alone.
rc=0
"$vorunda" "$here/messages.lst" "$work/messages.tree" > "$work/vorunda.out" \
    2> "$work/vorunda.err" || rc=$?
status "vorunda exits 0" 0 "$rc"
printf '\r\nVORUNDA v0.7' > "$work/banner"
same "vorunda prints only its banner" "$work/banner" "$work/vorunda.out"
same "vorunda writes messages.tree" "$here/messages.tree" "$work/messages.tree"
# 1208 is listed before its parent and 1215 answers a deleted message.
printf 'vorunda: %s: 2 messages are not in the tree: no message placed before them is their parent (the first at line 8); vorunda -a shows them\r\n' \
    "$here/messages.lst" > "$work/left-out"
same "vorunda says which messages the tree leaves out" "$work/left-out" "$work/vorunda.err"

# vorunda -U: the same list in UTF-8 gives the same tree in UTF-8.
rc=0
"$vorunda" -U "$here/utf8/messages.lst" "$work/utf8.tree" > /dev/null 2>&1 || rc=$?
status "vorunda -U exits 0" 0 "$rc"
same "vorunda -U writes utf8/messages.tree" "$here/utf8/messages.tree" "$work/utf8.tree"
rc=0
"$vorunda" -U "$here/utf8/messages.lst" - > "$work/utf8.out" 2> /dev/null || rc=$?
status "vorunda -U to standard output exits 0" 0 "$rc"
same "vorunda -U writes the tree alone to standard output" "$here/utf8/messages.tree" "$work/utf8.out"

# dorvik is given names relative to the directory that it runs in, and
# absolute ones from another directory.
mkdir "$work/stdout" "$work/replace" "$work/absolute" "$work/elsewhere"
cp "$here/updown.log" "$here/files#.lst" "$work/stdout/"
cp "$here/updown.log" "$here/files#.lst" "$work/replace/"
: > "$work/empty"

rc=0
(cd "$work/stdout" && "$dorvik" updown.log 'files#.lst' > ../dorvik.out 2> ../dorvik.err) || rc=$?
status "dorvik exits 0" 0 "$rc"
same "dorvik prints files#.marked" "$here/files#.marked" "$work/dorvik.out"
same "dorvik prints no message" "$work/empty" "$work/dorvik.err"
same "dorvik leaves the list alone" "$here/files#.lst" "$work/stdout/files#.lst"

rc=0
(cd "$work/elsewhere" && "$dorvik" "$here/updown.log" "$here/files#.lst" > ../absolute.out) || rc=$?
status "dorvik with absolute paths exits 0" 0 "$rc"
same "dorvik with absolute paths prints files#.marked" "$here/files#.marked" "$work/absolute.out"

# -O: the list becomes the marked copy, the old text its backup, and nothing
# else is left in the directory but the (empty) lock file.
rc=0
(cd "$work/replace" && "$dorvik" -O updown.log 'files#.lst' > ../replace.out 2>&1) || rc=$?
status "dorvik -O exits 0" 0 "$rc"
same "dorvik -O prints nothing" "$work/empty" "$work/replace.out"
same "dorvik -O replaces the list by files#.marked" "$here/files#.marked" "$work/replace/files#.lst"
same "dorvik -O keeps the old list as files#.bak" "$here/files#.lst" "$work/replace/files#.bak"
left=$(names "$work/replace")
if [ "$left" = ".vorunda-dorvik.lock files#.bak files#.lst updown.log " ]; then
    pass "dorvik -O leaves the list, its backup and the log"
else
    fail "dorvik -O left: $left"
fi

# -O -B on the marked list: marking again with the same log changes nothing,
# and the backup of the first run is left as it was: -B makes none and
# deletes none.
rc=0
(cd "$work/replace" && "$dorvik" -O -B updown.log 'files#.lst' > ../again.out 2>&1) || rc=$?
status "dorvik -O -B exits 0" 0 "$rc"
same "dorvik -O -B prints nothing" "$work/empty" "$work/again.out"
same "dorvik -O -B marks the marked list the same" "$here/files#.marked" "$work/replace/files#.lst"
same "dorvik -O -B leaves the backup as it was" "$here/files#.lst" "$work/replace/files#.bak"
left=$(names "$work/replace")
if [ "$left" = ".vorunda-dorvik.lock files#.bak files#.lst updown.log " ]; then
    pass "dorvik -O -B makes no other file"
else
    fail "dorvik -O -B left: $left"
fi

# /O /B with absolute paths, from another directory: the list is replaced in
# its own directory, and nothing is made where dorvik ran.
cp "$here/updown.log" "$here/files#.lst" "$work/absolute/"
rc=0
(cd "$work/elsewhere" && "$dorvik" /O /B "$work/absolute/updown.log" "$work/absolute/files#.lst" \
    > ../absolute-replace.out 2>&1) || rc=$?
status "dorvik /O /B with absolute paths exits 0" 0 "$rc"
same "dorvik /O /B with absolute paths replaces the list" "$here/files#.marked" \
    "$work/absolute/files#.lst"
left="$(names "$work/absolute")| $(names "$work/elsewhere")"
if [ "$left" = ".vorunda-dorvik.lock files#.lst updown.log | " ]; then
    pass "dorvik /O /B with absolute paths leaves only the list, the log and the lock file"
else
    fail "dorvik /O /B with absolute paths left: $left"
fi

# dorvik -U: the log and the list in UTF-8 give the marked list in UTF-8, to
# standard output and in place of the list.
mkdir "$work/utf8"
cp "$here/utf8/updown.log" "$here/utf8/files#.lst" "$work/utf8/"
rc=0
(cd "$work/utf8" && "$dorvik" -U updown.log 'files#.lst' > ../utf8.marked 2> ../utf8.err) || rc=$?
status "dorvik -U exits 0" 0 "$rc"
same "dorvik -U prints utf8/files#.marked" "$here/utf8/files#.marked" "$work/utf8.marked"
same "dorvik -U prints no message" "$work/empty" "$work/utf8.err"
rc=0
(cd "$work/utf8" && "$dorvik" -O -U updown.log 'files#.lst' > ../utf8-replace.out 2>&1) || rc=$?
status "dorvik -O -U exits 0" 0 "$rc"
same "dorvik -O -U prints nothing" "$work/empty" "$work/utf8-replace.out"
same "dorvik -O -U replaces the list by utf8/files#.marked" "$here/utf8/files#.marked" \
    "$work/utf8/files#.lst"
same "dorvik -O -U keeps the old list as files#.bak" "$here/utf8/files#.lst" "$work/utf8/files#.bak"

# Without -U the log in UTF-8 is read as Shift-JIS, as ever, and named; the
# list, UTF-8 for certain, is refused on every path: nothing is written.
mkdir "$work/utf8-plain"
cp "$here/utf8/updown.log" "$here/utf8/files#.lst" "$work/utf8-plain/"
rc=0
(cd "$work/utf8-plain" && "$dorvik" -O updown.log 'files#.lst' > /dev/null 2> ../utf8-hint.err) ||
    rc=$?
status "dorvik -O without -U on a UTF-8 list exits 1" 1 "$rc"
printf 'dorvik: %s: this file is UTF-8; give -U to read it as UTF-8\r\n' updown.log 'files#.lst' \
    > "$work/utf8-hint"
same "dorvik without -U names the UTF-8 files" "$work/utf8-hint" "$work/utf8-hint.err"
same "dorvik -O without -U leaves the UTF-8 list" "$here/utf8/files#.lst" \
    "$work/utf8-plain/files#.lst"
left=$(names "$work/utf8-plain")
if [ "$left" = ".vorunda-dorvik.lock files#.lst updown.log " ]; then
    pass "dorvik -O without -U makes no backup of the UTF-8 list"
else
    fail "dorvik -O without -U left: $left"
fi
rc=0
(cd "$work/utf8-plain" && "$dorvik" updown.log 'files#.lst' > ../utf8-plain.out \
    2> ../utf8-plain.err) || rc=$?
status "dorvik without -U on a UTF-8 list exits 1" 1 "$rc"
same "dorvik without -U writes none of the UTF-8 list" "$work/empty" "$work/utf8-plain.out"
same "dorvik without -U refuses the UTF-8 list" "$work/utf8-hint" "$work/utf8-plain.err"

# The log from standard input, quiet: the same marks, and not a word of the
# line after the Ctrl-Z that ends the log, which is not read.
rc=0
(cd "$work/stdout" && { cat updown.log; printf '\032UL old.lzh\r\n'; } |
    "$dorvik" -q - 'files#.lst' > ../stdin.out 2> ../stdin.err) || rc=$?
status "dorvik -q - exits 0" 0 "$rc"
same "dorvik -q - prints files#.marked" "$here/files#.marked" "$work/stdin.out"
same "dorvik -q - prints no message" "$work/empty" "$work/stdin.err"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
