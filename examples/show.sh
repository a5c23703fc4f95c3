#!/bin/sh
# Runs both tools on the bundled examples and shows their output in UTF-8.
# Usage: show.sh VORUNDA DORVIK OUTDIR
set -eu
vorunda=$1 dorvik=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

echo "== vorunda messages.lst messages.tree"
"$vorunda" "$here/messages.lst" "$out/messages.tree" > /dev/null
iconv -f CP932 -t UTF-8 "$out/messages.tree"

echo "== vorunda -U utf8/messages.lst -"
"$vorunda" -U "$here/utf8/messages.lst" - 2> /dev/null

echo "== dorvik updown.log files#.lst"
"$dorvik" "$here/updown.log" "$here/files#.lst" > "$out/files#.marked"
iconv -f CP932 -t UTF-8 "$out/files#.marked"

echo "== dorvik -U utf8/updown.log utf8/files#.lst"
"$dorvik" -U "$here/utf8/updown.log" "$here/utf8/files#.lst"
