#!/usr/bin/env bash
# Times both tools as whole processes, side by side with standard text tools
# and with the floor loop (bench_floor: every line end found, the blocks
# written as they came) on the same generated files, and prints the medians,
# their ratios and whether each ratio meets its target; then runs the
# micro-benchmarks.
#
# Usage: bench/run.sh [BUILD_DIR]
#
# Without BUILD_DIR the benchmarks are built with `cmake --workflow --preset
# bench` into build/bench. A BUILD_DIR is configured (Release, benchmarks on)
# if it has not been, and built.
#
# Environment:
#   DORVIK, VORUNDA  other builds of the tools to time instead of BUILD_DIR's,
#                    to compare with an earlier version
#   REPS             timed runs of each command on the list of 10^6 lines
#                    (default 21); the smaller lists and the message lists,
#                    quicker and noisier, get 3 times as many
#   MICRO=0          leaves out the micro-benchmarks
#   PIN              a CPU to run every timed command on (taskset -c PIN),
#                    which steadies the figures on a busy machine
#   BEFORE           a build directory of an earlier version (its
#                    dorvik/dorvik and vorunda/vorunda): the tables of list
#                    shapes, start-up and -a then time it too, in turn with
#                    this one, and give this one's time over its, and a last
#                    table holds this one to within 5 % of it on the lists of
#                    the first table and vorunda's message lists
#   HUGE=0           leaves out the list of 10^7 lines (600 MB) of the
#                    memory table
#
# Exits 0 when every target is met, 1 when one is missed, 2 on an error.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=${REPS:-21}
small_reps=$((3 * reps))

fail() {
    echo "bench/run.sh: $*" >&2
    exit 2
}

# Build.
log=$(mktemp)
data=$(mktemp -d)
trap 'rm -rf "$data" "$log"' EXIT
if [ $# -ge 1 ]; then
    build=$(mkdir -p "$1" && cd "$1" && pwd)
    echo "building in $build ..."
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON \
            -DBUILD_TESTING=OFF > "$log" 2>&1 || { cat "$log"; fail "configure failed"; }
    fi
    cmake --build "$build" -j "$(nproc)" > "$log" 2>&1 || { cat "$log"; fail "build failed"; }
else
    build=$root/build/bench
    echo "building with the bench preset in $build ..."
    (cd "$root" && cmake --workflow --preset bench) > "$log" 2>&1 ||
        { cat "$log"; fail "build failed"; }
fi

dorvik=${DORVIK:-$build/dorvik/dorvik}
vorunda=${VORUNDA:-$build/vorunda/vorunda}
gen=$build/bench/bench_gen
timer=$build/bench/bench_timer
floor=$build/bench/bench_floor
for tool in "$dorvik" "$vorunda" "$gen" "$timer" "$floor"; do
    [ -x "$tool" ] || fail "$tool is missing; is BUILD_BENCHMARKS on in $build?"
done
command -v sed > /dev/null || fail "sed is missing"
command -v iconv > /dev/null || fail "iconv is missing"
command -v dd > /dev/null || fail "dd is missing"

# The standard tools work on bytes, as these tools do.
export LC_ALL=C

# Inputs. The tools run in the data directory with relative names; a list's
# name holds '#'.
echo "making inputs in $data ..."
cd "$data"
sizes=(10000 100000 1000000)
# The logs, each with a list of its own naming: the benchmark's log (11
# extensions); 80 extensions and a third of the bases versioned (many tails);
# every name sharing the bytes around its dot, in the log and in the list
# (shared fronts); distinct random names. The list named japanese is the
# benchmark's list with a Shift-JIS description filling each line, marked from
# the benchmark's log.
namings=(plain versions shared random)
lists=(plain japanese versions shared random)
: > empty.log
for n in "${sizes[@]}"; do
    for k in "${namings[@]}"; do
        "$gen" list "$n" "$k$n#.lst" "$k"
        "$gen" log 4401 "$n" "$k$n.log" "$k"
        head -n 1 "$k$n.log" > "$k$n-one.log"
    done
    "$gen" list "$n" "japanese$n#.lst" plain japanese
done
for shape in wide deep roots; do
    "$gen" messages "$shape" "$shape.lst"
done
# The same files in UTF-8, for dorvik -U: each list and its log as iconv
# converts them (the random names drop the bytes that are no CP932
# character, on both sides), and the Japanese list with 辞書辞書 before
# every name, so that the name stands after multi-byte text and every line
# is seen through the conversion.
# Every file is written in writes of 16 MiB, as bench_gen writes its own: a
# file written in small pieces (as iconv and sed write) is kept in small
# pages of the page cache, and reading it back costs twice as much.
utf8_lists=(japanese plain random late)
jisho_sjis=$(printf '\x8e\xab\x8f\x91\x8e\xab\x8f\x91 ')
jisho_utf8=$(printf '\xe8\xbe\x9e\xe6\x9b\xb8\xe8\xbe\x9e\xe6\x9b\xb8 ')
write_to() { dd of="$1" bs=16M iflag=fullblock status=none; }
for n in "${sizes[@]}"; do
    sed "s/^\(.\{23\}\)/\1$jisho_sjis/" "japanese$n#.lst" | write_to "late$n#.lst"
    cp "plain$n.log" "late$n.log"
    for k in "${utf8_lists[@]}"; do
        names=$k
        [ "$k" = japanese ] && names=plain
        { iconv -c -f CP932 -t UTF-8 "$k$n#.lst" 2> /dev/null || true; } | write_to "u-$k$n#.lst"
        { iconv -c -f CP932 -t UTF-8 "$names$n.log" 2> /dev/null || true; } | write_to "u-$k$n.log"
        if [ "$k" = random ]; then # the same text on both sides
            iconv -f UTF-8 -t CP932 "u-$k$n#.lst" | write_to "$k$n-sjis#.lst"
            iconv -f UTF-8 -t CP932 "u-$k$n.log" | write_to "$k$n-sjis.log"
        fi
    done
    sed "s/^\(.\{23\}\)/\1$jisho_utf8/" "u-japanese$n#.lst" | write_to "u-late$n#.lst"
done

# The six shapes of lists, each with its log of 4401 lines: realistic (mixed
# names and text, some lines headings), Shift-JIS descriptions up to byte 88
# (the japanese list), LF line ends, names near the line's end (bytes 70 to
# 89), half the lines 95 to 135 bytes long, and list names that are tails of
# the log's names.
shapes=(realistic sjis lf late long tails)
shape_sizes=(10000 1000000)
shape_list() { echo "shape-$1$2#.lst"; }
shape_log() { echo "shape-$1$2.log"; }
for n in "${shape_sizes[@]}"; do
    "$gen" list "$n" "$(shape_list realistic "$n")" plain mixed
    cp "japanese$n#.lst" "$(shape_list sjis "$n")"
    "$gen" list "$n" "$(shape_list lf "$n")" plain mixed lf
    "$gen" list "$n" "$(shape_list late "$n")" plain late
    "$gen" list "$n" "$(shape_list long "$n")" plain long
    "$gen" tails "$n" 6000 "$(shape_list tails "$n")"
    for k in realistic sjis lf late long; do
        cp "plain$n.log" "$(shape_log "$k" "$n")"
    done
    "$gen" log 4401 6000 "$(shape_log tails "$n")" plain
done
# The realistic list and the one with names near the end in UTF-8, for -U.
for n in "${shape_sizes[@]}"; do
    for k in realistic late; do
        iconv -f CP932 -t UTF-8 "$(shape_list "$k" "$n")" | write_to "u-$(shape_list "$k" "$n")"
        iconv -f CP932 -t UTF-8 "$(shape_log "$k" "$n")" | write_to "u-$(shape_log "$k" "$n")"
    done
done
# Peak memory from 10^4 to 10^7 lines; -a on a log of 10^6 lines and on a
# message list of 10^5.
memory_sizes=(10000 100000 1000000)
[ "${HUGE:-1}" != 0 ] && memory_sizes+=(10000000)
for n in "${memory_sizes[@]}"; do
    [ -f "$(shape_list realistic "$n")" ] || "$gen" list "$n" "$(shape_list realistic "$n")" plain mixed
done
"$gen" log 1000000 10000 all.log plain
"$gen" messages wide "messages100000.lst" 100000

before_dorvik= before_vorunda=
if [ -n "${BEFORE:-}" ]; then
    before_dorvik=$BEFORE/dorvik/dorvik before_vorunda=$BEFORE/vorunda/vorunda
    [ -x "$before_dorvik" ] && [ -x "$before_vorunda" ] ||
        fail "BEFORE=$BEFORE holds no dorvik/dorvik and vorunda/vorunda"
fi

# Runs bench_timer; prints its lines (median ms, min ms, max RSS KiB, exit
# status), failing if a command did not end with status 0.
pin=()
if [ -n "${PIN:-}" ]; then
    command -v taskset > /dev/null || fail "taskset is missing (PIN=$PIN)"
    pin=(taskset -c "$PIN")
fi
timed() {
    local out
    out=$("${pin[@]}" "$timer" "$@") || fail "bench_timer failed"
    if awk '$4 != 0 { bad = 1 } END { exit !bad }' <<< "$out"; then
        fail "a timed command failed: $*"
    fi
    echo "$out"
}

pass() { # pass VALUE LIMIT: PASS when VALUE <= LIMIT
    awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "PASS" : "FAIL") }'
}

results=()
missed=0
note() {
    [ "$1" = PASS ] || missed=$((missed + 1))
    results+=("$1  $2")
}

echo
echo "dorvik LOG LIST > /dev/null with a full log (4401 names), with a log of its first"
echo "line (one name: every list line still takes its key, so full/one is what the log's"
echo "size costs) and with an empty log (no key is taken), beside the floor loop"
echo "(bench_floor LIST: every line end found with memchr, the blocks written) and"
echo "cat LIST > /dev/null on the same list; on the plain list also"
echo "sed 's/^\\(....\\)./\\1 /' LIST > /dev/null (ms, medians of alternating runs; LC_ALL=C)"
printf '%8s %9s %4s %8s %8s %8s %6s %6s %7s %6s %6s %6s %6s %6s %8s %6s %6s %7s\n' "lines" \
    "list" "runs" "full" "one" "empty" "f/one" "f/e" "floor" "cat" "e/flr" "f/flr" "e/cat" \
    "f/cat" "sed" "f/sed" "RSS K" "marked"
declare -A rss
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for n in "${sizes[@]}"; do
    r=$reps
    [ "$n" -le 100000 ] && r=$small_reps
    limit=1.5
    [ "$n" -ge 1000000 ] && limit=1.15
    for k in "${lists[@]}"; do
        list="$k$n#.lst"
        names=$k
        [ "$k" = japanese ] && names=plain
        log="$names$n.log"
        commands=(-- /dev/null "$dorvik" "$log" "$list" -- /dev/null "$dorvik" "$names$n-one.log"
            "$list" -- /dev/null "$dorvik" empty.log "$list" -- /dev/null "$floor" "$list"
            -- /dev/null cat "$list")
        [ "$k" = plain ] && commands+=(-- /dev/null sed 's/^\(....\)./\1 /' "$list")
        out=$(timed "$r" "${commands[@]}")
        mapfile -t t <<< "$out"
        read -r full _ full_rss _ <<< "${t[0]}"
        read -r one _ _ _ <<< "${t[1]}"
        read -r empty _ empty_rss _ <<< "${t[2]}"
        read -r floor_ms _ _ _ <<< "${t[3]}"
        read -r cat_ms _ _ _ <<< "${t[4]}"
        rss[$k$n]=$((full_rss > empty_rss ? full_rss : empty_rss))
        marked=$("$dorvik" "$log" "$list" 2> /dev/null | cut -b5 | grep -c $'\xDA' || true)
        full_one=$(ratio "$full" "$one")
        full_empty=$(ratio "$full" "$empty")
        empty_floor=$(ratio "$empty" "$floor_ms")
        full_floor=$(ratio "$full" "$floor_ms")
        empty_cat=$(ratio "$empty" "$cat_ms")
        full_cat=$(ratio "$full" "$cat_ms")
        sed_ms=- vs_sed=-
        if [ "$k" = plain ]; then
            read -r sed_ms _ _ _ <<< "${t[5]}"
            vs_sed=$(ratio "$full" "$sed_ms")
        fi
        printf '%8s %9s %4s %8.2f %8.2f %8.2f %6s %6s %7.2f %6.2f %6s %6s %6s %6s %8s %6s %6s %7s\n' \
            "$n" "$k" "$r" "$full" "$one" "$empty" "$full_one" "$full_empty" "$floor_ms" "$cat_ms" \
            "$empty_floor" "$full_floor" "$empty_cat" "$full_cat" "$sed_ms" "$vs_sed" "${rss[$k$n]}" \
            "$marked"
        note "$(pass "$full_one" "$limit")" \
            "dorvik full/one-name log on $n lines, $k list: $full_one (target <= $limit)"
        if [ "$n" -eq 1000000 ]; then
            [ "$k" = plain ] && note "$(pass "$vs_sed" 0.5)" \
                "dorvik (full log) / sed on $n lines: $vs_sed (target <= 0.5)"
            case $k in plain | japanese)
                note "$(pass "$empty_cat" 3.5)" \
                    "dorvik (empty log) / cat on $n lines, $k list: $empty_cat (target <= 3.5; floor/cat $(ratio "$floor_ms" "$cat_ms"))"
                ;;
            esac
            case $k in plain | japanese | versions | shared)
                note "$(pass "$full_cat" 7)" \
                    "dorvik (full log) / cat on $n lines, $k list: $full_cat (target <= 7; floor/cat $(ratio "$floor_ms" "$cat_ms"))"
                ;;
            esac
        fi
        if [ "$n" -eq 10000 ]; then
            case $k in plain | japanese)
                note "$(pass "$empty_cat" 2.5)" \
                    "dorvik (empty log) / cat on $n lines, $k list: $empty_cat (target <= 2.5)"
                ;;
            esac
        fi
    done
done
for k in "${lists[@]}"; do
    growth=$((rss[${k}1000000] - rss[${k}10000]))
    note "$(pass "$growth" 1024)" \
        "dorvik peak RSS on 10^6 lines minus on 10^4 lines, $k names: $growth KiB (target <= 1024)"
done

# dorvik -U beside the plain run. An earlier build (DORVIK=...) may not
# know -U; the table is then left out.
time_utf8() {
    echo
    echo "dorvik -U LOG LIST > /dev/null on the lists and the log of 4401 names in UTF-8, beside"
    echo "the plain run on their Shift-JIS originals (ms, medians of alternating runs; RSS K of"
    echo "-U, marked: the lines marked by each run; late: the Japanese list with four kanji"
    echo "before each name)"
    printf '%8s %9s %4s %8s %8s %7s %8s %8s %8s\n' "lines" "list" "runs" "plain" "-U" "-U/pl" \
        "RSS K" "marked" "-U mark"
    for n in "${sizes[@]}"; do
        r=$reps
        [ "$n" -le 100000 ] && r=$small_reps
        for k in "${utf8_lists[@]}"; do
            list="$k$n#.lst" log="$k$n.log"
            [ "$k" = japanese ] && log="plain$n.log"
            [ "$k" = random ] && list="$k$n-sjis#.lst" log="$k$n-sjis.log"
            out=$(timed "$r" -- /dev/null "$dorvik" "$log" "$list" -- /dev/null "$dorvik" -U \
                "u-$k$n.log" "u-$k$n#.lst")
            mapfile -t t <<< "$out"
            read -r plain_ms _ _ _ <<< "${t[0]}"
            read -r utf8_ms _ utf8_rss _ <<< "${t[1]}"
            marked=$("$dorvik" "$log" "$list" 2> /dev/null | cut -b5 | grep -c $'\xDA' || true)
            utf8_marked=$("$dorvik" -U "u-$k$n.log" "u-$k$n#.lst" 2> /dev/null | cut -b5-7 |
                grep -c $'\xEF\xBE\x9A' || true)
            vs_plain=$(ratio "$utf8_ms" "$plain_ms")
            printf '%8s %9s %4s %8.2f %8.2f %7s %8s %8s %8s\n' "$n" "$k" "$r" "$plain_ms" \
                "$utf8_ms" "$vs_plain" "$utf8_rss" "$marked" "$utf8_marked"
            [ "$marked" = "$utf8_marked" ] ||
                fail "dorvik -U marks $utf8_marked lines of u-$k$n#.lst, the plain run $marked"
            if [ "$n" -eq 1000000 ] && [ "$k" = japanese ]; then
                note "$(pass "$vs_plain" 2)" \
                    "dorvik -U / plain on $n lines, $k list in UTF-8: $vs_plain (target <= 2)"
            fi
        done
    done
}
: > "empty#.lst"
if "$dorvik" -U empty.log "empty#.lst" > /dev/null 2>&1; then
    time_utf8
else
    echo
    echo "(no dorvik -U table: $dorvik does not take -U)"
fi

echo
echo "vorunda LIST TREE > /dev/null on 2047 lines of 80 bytes, and sed -n p FILE > OUT"
echo "on the list (on the tree file for the deep chain, so that both write as much)"
echo "(ms, medians of $small_reps runs)"
printf '%7s %10s %10s %8s %14s %14s\n' "shape" "vorunda" "sed -n p" "ratio" "vorunda wrote" "sed wrote"
for shape in wide deep roots; do
    "$vorunda" "$shape.lst" "$shape.tree" > /dev/null || fail "vorunda failed on $shape.lst"
    input=$shape.lst
    [ "$shape" = deep ] && input=deep.tree
    out=$(timed "$small_reps" -- /dev/null "$vorunda" "$shape.lst" "$shape.tree" \
        -- "$shape.sed" sed -n p "$input")
    mapfile -t t <<< "$out"
    read -r v_ms _ _ _ <<< "${t[0]}"
    read -r s_ms _ _ _ <<< "${t[1]}"
    ratio=$(awk -v a="$v_ms" -v b="$s_ms" 'BEGIN { printf "%.3f", a / b }')
    printf '%7s %10.2f %10.2f %8s %14s %14s\n' "$shape" "$v_ms" "$s_ms" "$ratio" \
        "$(wc -c < "$shape.tree")" "$(wc -c < "$shape.sed")"
    note "$(pass "$ratio" 1.5)" "vorunda / sed -n p on the $shape list: $ratio (target <= 1.5)"
done

echo
echo "dorvik LOG LIST > /dev/null on the six shapes of list, with the full log (4401"
echo "names) and with an empty one, beside the floor loop and cat (ms, medians of"
echo "alternating runs; before: BEFORE's build, now/bef its time over it)"
printf '%8s %9s %4s %8s %8s %7s %6s %7s %7s' "lines" "shape" "runs" "full" "empty" "floor" "cat" "e/flr" "f/flr"
[ -n "$before_dorvik" ] && printf ' %8s %8s %7s %7s' "bef full" "bef emp" "f now/b" "e now/b"
printf '\n'
for n in "${shape_sizes[@]}"; do
    r=$reps
    [ "$n" -le 100000 ] && r=$small_reps
    for k in "${shapes[@]}"; do
        list=$(shape_list "$k" "$n") log=$(shape_log "$k" "$n")
        commands=(-- /dev/null "$dorvik" "$log" "$list" -- /dev/null "$dorvik" empty.log "$list"
            -- /dev/null "$floor" "$list" -- /dev/null cat "$list")
        [ -n "$before_dorvik" ] && commands+=(-- /dev/null "$before_dorvik" "$log" "$list"
            -- /dev/null "$before_dorvik" empty.log "$list")
        out=$(timed "$r" "${commands[@]}")
        mapfile -t t <<< "$out"
        read -r full _ _ _ <<< "${t[0]}"
        read -r empty _ _ _ <<< "${t[1]}"
        read -r floor_ms _ _ _ <<< "${t[2]}"
        read -r cat_ms _ _ _ <<< "${t[3]}"
        empty_floor=$(ratio "$empty" "$floor_ms")
        full_floor=$(ratio "$full" "$floor_ms")
        printf '%8s %9s %4s %8.2f %8.2f %7.2f %6.2f %7s %7s' "$n" "$k" "$r" "$full" "$empty" \
            "$floor_ms" "$cat_ms" "$empty_floor" "$full_floor"
        if [ -n "$before_dorvik" ]; then
            read -r b_full _ _ _ <<< "${t[4]}"
            read -r b_empty _ _ _ <<< "${t[5]}"
            printf ' %8.2f %8.2f %7s %7s' "$b_full" "$b_empty" "$(ratio "$full" "$b_full")" \
                "$(ratio "$empty" "$b_empty")"
        fi
        printf '\n'
        if [ "$n" -eq 1000000 ]; then
            note "$(pass "$empty_floor" 1.15)" \
                "dorvik (empty log) / floor loop on $n lines, $k list: $empty_floor (target <= 1.15)"
            limit=2.7
            case $k in late | long | tails) limit=4.0 ;; esac
            note "$(pass "$full_floor" "$limit")" \
                "dorvik (full log) / floor loop on $n lines, $k list: $full_floor (target <= $limit)"
        fi
    done
done

echo
echo "start-up: TOOL --version > /dev/null beside /bin/true, and dorvik and vorunda on"
echo "small inputs (ms, medians of $((10 * reps)) alternating runs)"
startup=(-- /dev/null /bin/true -- /dev/null "$dorvik" --version -- /dev/null "$vorunda" --version
    -- /dev/null "$dorvik" "$(shape_log realistic 10000)" "$(shape_list realistic 10000)"
    -- /dev/null "$vorunda" wide.lst wide.tree)
[ -n "$before_dorvik" ] && startup+=(-- /dev/null "$before_dorvik" --version
    -- /dev/null "$before_vorunda" --version
    -- /dev/null "$before_dorvik" "$(shape_log realistic 10000)" "$(shape_list realistic 10000)"
    -- /dev/null "$before_vorunda" wide.lst wide.tree)
out=$(timed "$((10 * reps))" "${startup[@]}")
mapfile -t t <<< "$out"
read -r true_ms _ _ _ <<< "${t[0]}"
printf '%-44s %8s %8s %8s' "command" "ms" "/true" "RSS K"
[ -n "$before_dorvik" ] && printf ' %8s %8s' "before" "now/bef"
printf '\n'
labels=("/bin/true" "dorvik --version" "vorunda --version" "dorvik, realistic list of 10^4 lines"
    "vorunda, 2047 messages")
for i in 0 1 2 3 4; do
    read -r ms _ kib _ <<< "${t[$i]}"
    printf '%-44s %8.3f %8s %8s' "${labels[$i]}" "$ms" "$(ratio "$ms" "$true_ms")" "$kib"
    if [ -n "$before_dorvik" ] && [ "$i" -gt 0 ]; then
        read -r b_ms _ _ _ <<< "${t[$((i + 4))]}"
        printf ' %8.3f %8s' "$b_ms" "$(ratio "$ms" "$b_ms")"
    fi
    printf '\n'
done
for i in 1 2; do
    read -r ms _ _ _ <<< "${t[$i]}"
    note "$(pass "$(ratio "$ms" "$true_ms")" 1.25)" \
        "${labels[$i]} / /bin/true: $(ratio "$ms" "$true_ms") (target <= 1.25)"
done

if "$dorvik" -U empty.log "empty#.lst" > /dev/null 2>&1; then
    echo
    echo "dorvik -U beside the plain run, to /dev/null and with -O (the list replaced, on"
    echo "copies in the data directory), on the realistic list and the one with names near"
    echo "the end, in UTF-8 and in Shift-JIS (ms, medians of alternating runs)"
    printf '%8s %9s %4s %8s %8s %7s %8s %8s %7s\n' "lines" "shape" "runs" "plain" "-U" "-U/pl" \
        "-O" "-U -O" "-UO/-O"
    for n in "${shape_sizes[@]}"; do
        r=$reps
        [ "$n" -le 100000 ] && r=$small_reps
        for k in realistic late; do
            list=$(shape_list "$k" "$n") log=$(shape_log "$k" "$n")
            cp "$list" "o-$list"
            cp "u-$list" "uo-$list"
            out=$(timed "$r" -- /dev/null "$dorvik" "$log" "$list" \
                -- /dev/null "$dorvik" -U "u-$log" "u-$list" \
                -- /dev/null "$dorvik" -O "$log" "o-$list" \
                -- /dev/null "$dorvik" -U -O "u-$log" "uo-$list")
            mapfile -t t <<< "$out"
            read -r plain_ms _ _ _ <<< "${t[0]}"
            read -r utf8_ms _ _ _ <<< "${t[1]}"
            read -r o_ms _ _ _ <<< "${t[2]}"
            read -r uo_ms _ _ _ <<< "${t[3]}"
            vs_plain=$(ratio "$utf8_ms" "$plain_ms")
            printf '%8s %9s %4s %8.2f %8.2f %7s %8.2f %8.2f %7s\n' "$n" "$k" "$r" "$plain_ms" \
                "$utf8_ms" "$vs_plain" "$o_ms" "$uo_ms" "$(ratio "$uo_ms" "$o_ms")"
            if [ "$n" -eq 1000000 ]; then
                limit=1.4
                [ "$k" = late ] && limit=2.5
                note "$(pass "$vs_plain" "$limit")" \
                    "dorvik -U / plain on $n lines, $k list: $vs_plain (target <= $limit)"
            fi
        done
    done
fi

echo
echo "peak memory of dorvik LOG LIST > /dev/null with the full log, realistic lists"
echo "(KiB, the largest of 3 runs)"
printf '%9s %8s %8s\n' "lines" "ms" "RSS K"
for n in "${memory_sizes[@]}"; do
    out=$(timed 3 -- /dev/null "$dorvik" "$(shape_log realistic 10000)" \
        "$(shape_list realistic "$n")")
    read -r ms _ kib _ <<< "$out"
    printf '%9s %8.2f %8s\n' "$n" "$ms" "$kib"
    [ "$n" -eq 10000 ] && smallest=$kib
    largest_n=$n largest=$kib
done
note "$(pass "$((largest - smallest))" 1024)" \
    "dorvik peak RSS on $largest_n lines minus on 10^4 lines: $((largest - smallest)) KiB (target <= 1024)"

echo
echo "-a: dorvik -a on a log of 10^6 lines (every line read) and a list of 10^4 lines;"
echo "vorunda -a on a message list of 10^5 lines (ms, medians; RSS K)"
all_runs=(-- /dev/null "$dorvik" -a all.log "plain10000#.lst"
    -- /dev/null "$vorunda" -a messages100000.lst messages100000.tree)
# An earlier build may not know -a: it is then left out.
before_all=()
if [ -n "$before_dorvik" ]; then
    : > "empty#.lst"
    "$before_dorvik" -a empty.log "empty#.lst" > /dev/null 2>&1 &&
        before_all+=(-- /dev/null "$before_dorvik" -a all.log "plain10000#.lst")
    "$before_vorunda" -a wide.lst wide-a.tree > /dev/null 2>&1 &&
        before_all+=(-- /dev/null "$before_vorunda" -a messages100000.lst messages100000.tree)
    [ ${#before_all[@]} -eq 12 ] || before_all=()
fi
out=$(timed "$reps" "${all_runs[@]}" "${before_all[@]}")
mapfile -t t <<< "$out"
printf '%-36s %8s %8s' "command" "ms" "RSS K"
[ ${#before_all[@]} -gt 0 ] && printf ' %8s %8s %7s' "before" "bef RSS" "now/bef"
printf '\n'
labels=("dorvik -a, log of 10^6 lines" "vorunda -a, 10^5 messages")
for i in 0 1; do
    read -r ms _ kib _ <<< "${t[$i]}"
    printf '%-36s %8.2f %8s' "${labels[$i]}" "$ms" "$kib"
    if [ ${#before_all[@]} -gt 0 ]; then
        read -r b_ms _ b_kib _ <<< "${t[$((i + 2))]}"
        printf ' %8.2f %8s %7s' "$b_ms" "$b_kib" "$(ratio "$ms" "$b_ms")"
    fi
    printf '\n'
done
[ -z "$before_dorvik" ] || [ ${#before_all[@]} -gt 0 ] ||
    echo "(the build of BEFORE does not take -a: it is left out)"

if [ -n "$before_dorvik" ]; then
    echo
    echo "against BEFORE: dorvik LOG LIST > /dev/null on the lists of the first table with"
    echo "their full logs, and vorunda LIST TREE on the message lists, each run in turn"
    echo "with BEFORE's (ms, medians of alternating runs)"
    printf '%8s %9s %4s %8s %8s %7s\n' "lines" "list" "runs" "now" "before" "now/bef"
    for n in 10000 1000000; do
        r=$reps
        [ "$n" -le 100000 ] && r=$small_reps
        for k in "${lists[@]}"; do
            names=$k
            [ "$k" = japanese ] && names=plain
            out=$(timed "$r" -- /dev/null "$dorvik" "$names$n.log" "$k$n#.lst" \
                -- /dev/null "$before_dorvik" "$names$n.log" "$k$n#.lst")
            mapfile -t t <<< "$out"
            read -r now_ms _ _ _ <<< "${t[0]}"
            read -r b_ms _ _ _ <<< "${t[1]}"
            vs=$(ratio "$now_ms" "$b_ms")
            printf '%8s %9s %4s %8.2f %8.2f %7s\n' "$n" "$k" "$r" "$now_ms" "$b_ms" "$vs"
            note "$(pass "$vs" 1.05)" \
                "dorvik / BEFORE's on $n lines, $k list: $vs (target <= 1.05)"
        done
    done
    for shape in wide deep roots; do
        out=$(timed "$small_reps" -- /dev/null "$vorunda" "$shape.lst" "$shape.tree" \
            -- /dev/null "$before_vorunda" "$shape.lst" "$shape-before.tree")
        mapfile -t t <<< "$out"
        read -r now_ms _ _ _ <<< "${t[0]}"
        read -r b_ms _ _ _ <<< "${t[1]}"
        vs=$(ratio "$now_ms" "$b_ms")
        printf '%8s %9s %4s %8.2f %8.2f %7s\n' 2047 "$shape" "$small_reps" "$now_ms" "$b_ms" "$vs"
        note "$(pass "$vs" 1.05)" "vorunda / BEFORE's on the $shape list: $vs (target <= 1.05)"
    done
fi

echo
echo "targets:"
printf '  %s\n' "${results[@]}"

if [ "${MICRO:-1}" != 0 ] && [ -x "$build/bench/dorvik_micro" ]; then
    echo
    echo "micro-benchmarks (the search benchmarks' argument: log lines)"
    "$build/bench/dorvik_micro" --benchmark_min_time=0.2 2> /dev/null |
        grep -E '^(BM_|-|Benchmark)' || fail "micro-benchmarks failed"
fi

[ "$missed" -eq 0 ] || exit 1
