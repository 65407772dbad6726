#!/bin/bash
# How often each thread of an idle Tarsil wakes up: starts the program on a simulated
# instrument (headless, in a fresh temporary home), waits until it has connected and settled,
# then counts every thread's context switches (voluntary and not, from
# /proc/<pid>/task/*/status) over a stretch of time and prints them per second, most first.
#
#   tools/idle-wakeups.sh [-s SECONDS] [-w SETTLE] PROGRAM FAMILY [PROGRAM ARGUMENTS...]
#
#   tools/idle-wakeups.sh build/Tarsil tarsil2                   # the script list shown
#   tools/idle-wakeups.sh build/Tarsil alto -script examples/alto/current-and-voltage.kvx
#
# SECONDS: how long to count (10); SETTLE: seconds to wait after the connection before
# counting (8), so the connection's requests and the script's opening are over.
# QT_QPA_PLATFORM is offscreen unless set.
set -eu

seconds=10
settle=8
while getopts "s:w:" opt; do
    case "$opt" in
    s) seconds=$OPTARG ;;
    w) settle=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
program=$1
family=$2
shift 2

home=$(mktemp -d)
trace="$home/trace.txt"
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT

mkdir -p "$home/config" "$home/data" "$home/cache"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} TARSIL_SIMULATED_INSTRUMENT=$family \
    TARSIL_TEST_TRACE=$trace "$program" "$@" >"$home/out.txt" 2>&1 &
pid=$!

for _ in $(seq 1 600); do
    grep -q " connection on " "$trace" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended:"; cat "$home/out.txt"; exit 1; }
    sleep 0.1
done
grep -q " connection on " "$trace" || { echo "no connection within 60 s"; exit 1; }
sleep "$settle"

# tid name voluntary nonvoluntary, one line per thread
sample() {
    for status in /proc/"$pid"/task/*/status; do
        awk -v tid="$(basename "$(dirname "$status")")" '
            /^Name:/ { name = $2 }
            /^voluntary_ctxt_switches:/ { v = $2 }
            /^nonvoluntary_ctxt_switches:/ { n = $2 }
            END { if (name != "") print tid, name, v, n }' "$status" 2>/dev/null || true
    done
}

before=$(sample)
sleep "$seconds"
after=$(sample)

echo "Tarsil on a simulated $family${*:+ ($*)}: context switches per second over $seconds s"
printf '%-8s %-16s %10s %10s %10s\n' tid thread voluntary involunt. total
join <(echo "$before" | sort) <(echo "$after" | sort) | awk -v s="$seconds" '
    { v = ($6 - $3) / s; n = ($7 - $4) / s
      printf "%-8s %-16s %10.1f %10.1f %10.1f\n", $1, $2, v, n, v + n }' | sort -k5 -n -r
