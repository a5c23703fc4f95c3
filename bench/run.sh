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
echo "targets:"
printf '  %s\n' "${results[@]}"

if [ "${MICRO:-1}" != 0 ] && [ -x "$build/bench/dorvik_micro" ]; then
    echo
    echo "micro-benchmarks (the search benchmarks' argument: log lines)"
    "$build/bench/dorvik_micro" --benchmark_min_time=0.2 2> /dev/null |
        grep -E '^(BM_|-|Benchmark)' || fail "micro-benchmarks failed"
fi

[ "$missed" -eq 0 ] || exit 1
