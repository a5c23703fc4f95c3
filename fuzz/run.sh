#!/usr/bin/env bash
# Builds the fuzz targets with the fuzz preset and runs each of them for the
# given number of seconds (default 60), starting from its seed corpus. Prints
# the executions each target reached; fails when any target finds an input
# that crashes it or breaks one of its checks. A finding is kept under
# build/fuzz/findings/; copy it into fuzz/corpus/<target>/ so that the test
# suite replays it from then on.
#
# Usage: fuzz/run.sh [seconds-per-target]
# FUZZ_JOBS sets how many targets run at once (default: one per core, at most
# all four).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: fuzz/run.sh [seconds-per-target]" >&2
    exit 2
fi

targets=(fuzz_vorunda fuzz_extract_name fuzz_dorvik_mark fuzz_dorvik_args)
# Inputs large enough for the longest lists and logs the tools take in part.
declare -A max_len=(
    [fuzz_vorunda]=20000
    [fuzz_extract_name]=256
    [fuzz_dorvik_mark]=20000
    [fuzz_dorvik_args]=1024
)

cmake --workflow --preset fuzz

build=build/fuzz
work=$build/fuzz-work
findings=$build/findings
mkdir -p "$findings"

if [ -z "${FUZZ_JOBS:-}" ]; then
    FUZZ_JOBS=$(nproc)
    [ "$FUZZ_JOBS" -le 4 ] || FUZZ_JOBS=4
fi

run_target() {
    local t=$1
    # Grow a working corpus outside the source tree, seeded from the
    # checked-in one.
    mkdir -p "$work/$t"
    rm -f "$work/$t.rc"
    cp fuzz/corpus/"$t"/* "$work/$t"/
    local rc=0
    "$build/fuzz/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$t-" "$work/$t" > "$work/$t.log" 2>&1 || rc=$?
    echo "$rc" > "$work/$t.rc"
}

status=0
pids=()
for t in "${targets[@]}"; do
    run_target "$t" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$FUZZ_JOBS" ]; then
        wait "${pids[0]}" || true
        pids=("${pids[@]:1}")
    fi
done
wait || true

printf '\n%-20s %12s  %s\n' target executions result
for t in "${targets[@]}"; do
    log=$work/$t.log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ "$(cat "$work/$t.rc" 2> /dev/null)" != 0 ] || ! grep -q '^Done [0-9]* runs' "$log"; then
        result="FINDING (see $log)"
        status=1
    else
        result=ok
    fi
    printf '%-20s %12s  %s\n' "$t" "${execs:-?}" "$result"
done

if [ $status -ne 0 ]; then
    echo
    for t in "${targets[@]}"; do
        if [ "$(cat "$work/$t.rc" 2> /dev/null)" != 0 ]; then
            echo "==== $t"
            tail -n 40 "$work/$t.log"
        fi
    done
    echo "findings:"
    ls -l "$findings"
fi
exit $status
