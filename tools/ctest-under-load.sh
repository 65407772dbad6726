#!/usr/bin/env bash
# Runs the tests while busy loops load the machine: ctest runs each test up to N times in a row
# (--repeat until-fail:N) while K processes that only spin share the cores, and then names, for
# each test, how often it passed and its longest run against its time limit (its TIMEOUT
# property). Fails when a test failed or when any run took half of its limit or more: a test must
# pass well inside its limit on a loaded machine (tests/CMakeLists.txt).
#
#     tools/ctest-under-load.sh [-n N] [-k K] [-b BUILD_DIR] [-w] [CTEST_ARGUMENT...]
#
# N: runs of each test (10); K: busy loops (as many as there are cores); BUILD_DIR: the built
# tests (build-test beside tools/); -w: in place of ctest's tests, every program that ctest runs
# in parts (NAME_KofN) runs whole, as NAME_whole: all of its rows, shuffled, in one process, with
# the parts' limits added up (the tests of `ctest -C Whole -L whole`, tests/CMakeLists.txt; -R
# REGEX then matches the NAME_whole names). These options come first; every argument after them
# goes to ctest, e.g.
#     tools/ctest-under-load.sh -n 30 -k 4 -R tst_Tarsil1Calibration
#     tools/ctest-under-load.sh -n 3 -k 8 --parallel 4
#     tools/ctest-under-load.sh -n 1 -k 4 -w --parallel 3
# Every test shuffles its rows by a seed it prints (tests/run-test-part.sh); TARSIL_TEST_SEED=S
# in the environment has every test use S.
# The busy loops end with the script, also when it is interrupted. ctest's output is kept in
# BUILD_DIR/Testing/Temporary/ctest-under-load.log.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=10
loops=$(nproc 2>/dev/null || echo 2)
build="$root/build-test"
whole=0
usage() {
    sed -n '2,/^set /p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
}
# The script's own options come first; the first other argument (or "--") begins ctest's.
while [ $# -gt 0 ]; do
    case $1 in
    -n | -k | -b)
        [ $# -ge 2 ] || usage
        case $1 in
        -n) runs=$2 ;;
        -k) loops=$2 ;;
        -b) build=$2 ;;
        esac
        shift 2
        ;;
    -w)
        whole=1
        shift
        ;;
    -h | --help) usage ;;
    --)
        shift
        break
        ;;
    *) break ;;
    esac
done
case $runs$loops in
*[!0-9]* | '') usage ;;
esac
[ "$runs" -ge 1 ] || usage
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "ctest-under-load.sh: no tests built in $build" >&2
    exit 2
fi

busy=()
runner=
stopAll() {
    local pid
    # ctest runs in a process group of its own (setsid): its tests end with it.
    if [ -n "$runner" ]; then
        kill -TERM -- "-$runner" 2>/dev/null
        wait "$runner" 2>/dev/null
        runner=
    fi
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${busy[@]}"; do
        wait "$pid" 2>/dev/null
    done
    busy=()
}
trap stopAll EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < loops; ++i)); do
    (while :; do :; done) &
    busy+=($!)
done

if [ "$whole" = 1 ]; then
    set -- -C Whole -L whole "$@"
fi
log="$build/Testing/Temporary/ctest-under-load.log"
limits="$build/Testing/Temporary/ctest-under-load.json"
mkdir -p "$(dirname "$log")"
(cd "$build" && ctest --show-only=json-v1 "$@" >"$limits" 2>/dev/null)
echo "ctest --repeat until-fail:$runs $* with $loops busy loops" >"$log"
# In the background, so that an interrupt is taken at once (bash runs a trap only once a
# foreground command has returned), in a process group of its own; what it writes is shown as
# it comes.
(cd "$build" && QT_QPA_PLATFORM=offscreen exec setsid ctest --repeat "until-fail:$runs" --output-on-failure "$@") \
    >>"$log" 2>&1 &
runner=$!
tail -n +1 -f --pid="$runner" "$log" &
tailer=$!
wait "$runner"
status=$?
runner=
wait "$tailer"
stopAll

python3 - "$log" "$status" "$limits" <<'EOF'
import json, re, sys
log, status = sys.argv[1], int(sys.argv[2])
limits = {}
try:
    for test in json.load(open(sys.argv[3])).get("tests", []):
        for p in test.get("properties", []):
            if p.get("name") == "TIMEOUT":
                limits[test["name"]] = float(p["value"])
except ValueError:
    pass
line = re.compile(r"Test\s+#\d+: (\S+) \.*\s*(\*{3})?(\S+)(?: \S+)*?\s+([0-9.]+) sec")
passed, failed, longest = {}, {}, {}
for text in open(log, errors="replace"):
    m = line.search(text)
    if not m:
        continue
    name, verdict, seconds = m.group(1), m.group(3), float(m.group(4))
    if verdict == "Passed":
        passed[name] = passed.get(name, 0) + 1
    else:
        failed[name] = failed.get(name, 0) + 1
    longest[name] = max(longest.get(name, 0.0), seconds)
over = []
print("\ntest: passed/run, longest run / limit")
for name in sorted(longest):
    limit = limits.get(name, 1500.0)
    mark = ""
    if longest[name] >= limit / 2:
        over.append(name)
        mark = "  <- half of its limit or more"
    runs = passed.get(name, 0) + failed.get(name, 0)
    print(f"  {name}: {passed.get(name, 0)}/{runs}, {longest[name]:.1f} s / {limit:.0f} s{mark}")
print("\nlongest runs:")
for name in sorted(longest, key=longest.get, reverse=True)[:5]:
    print(f"  {name}: {longest[name]:.1f} s of {limits.get(name, 1500.0):.0f} s")
print(f"\n{sum(passed.values())} passed, {sum(failed.values())} failed")
if failed:
    print("failed: " + ", ".join(f"{n} ({c}x)" for n, c in sorted(failed.items())))
if over:
    print("at half of the limit or more: " + ", ".join(over))
sys.exit(1 if status or failed or over else 0)
EOF
