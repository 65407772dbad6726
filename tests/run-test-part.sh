#!/bin/sh
# Runs the K-th of N parts of a Qt Test program, its rows in a shuffled order. Of its test rows
# (each test function, each data row of a data-driven one, as the program lists them with
# -datatags), shuffled by a seed, the part takes the rows K, K+N, K+2N, ...: the N parts run with
# the same seed together run every row once, whatever rows the program has now or gets later,
# and no row can count on the rows that used to come before it. ctest runs every test program
# this way (tests/CMakeLists.txt): one that takes too long for one time limit as several tests,
# NAME_KofN (TARSIL_SPLIT_TESTS), any other as its one part, NAME. Each part runs the program
# from a link of its own in FOLDER (a new folder, or one that run-in-own-home.sh has emptied): a
# test may keep files beside its program (QCoreApplication::applicationDirPath), and the parts
# run side by side.
#     run-test-part.sh K N FOLDER PROGRAM
#
# The seed, printed first, is
# - TARSIL_TEST_SEED, when set: TARSIL_TEST_SEED=<seed> runs the same rows in the same order
#   again (by hand, or for every test of a ctest run);
# - else, under ctest, the seed that the run's first test (tarsil_test_seed, write-test-seed.sh)
#   wrote into TARSIL_TEST_SEED_FOLDER, plus the number of times this part ran before in that
#   ctest run: every ctest run draws a new seed, and the k-th runs of the parts of a run share
#   one (with --repeat, each round still runs every row once);
# - else a new one.
set -eu
part=$1
parts=$2
folder=$3
program=$4
case $part/$parts in
*[!0-9/]* | /* | */) echo "run-test-part.sh: K and N must be numbers: $part $parts" >&2; exit 2 ;;
esac
if [ "$parts" -lt 1 ] || [ "$part" -lt 1 ] || [ "$part" -gt "$parts" ]; then
    echo "run-test-part.sh: needs 1 <= K <= N: $part $parts" >&2
    exit 2
fi
case $folder in
/*) ;;
*) echo "run-test-part.sh: the folder must be an absolute path: $folder" >&2; exit 2 ;;
esac

# Seeds run from 1 to 2147483646 (the generator's range, below).
range=2147483646
fresh_seed() {
    echo $(( $(od -An -N4 -tu4 /dev/urandom | tr -d ' ') % range + 1 ))
}
seed=${TARSIL_TEST_SEED:-}
if [ -n "$seed" ]; then
    case $seed in
    *[!0-9]*) echo "run-test-part.sh: TARSIL_TEST_SEED must be a number: $seed" >&2; exit 2 ;;
    esac
    seed=$(( (seed - 1) % range + 1 ))
elif [ -n "${TARSIL_TEST_SEED_FOLDER:-}" ] && [ -f "$TARSIL_TEST_SEED_FOLDER/seed" ]; then
    base=$(cat "$TARSIL_TEST_SEED_FOLDER/seed")
    runs_file=$TARSIL_TEST_SEED_FOLDER/runs-${folder##*/}
    runs=0
    [ -f "$runs_file" ] && runs=$(cat "$runs_file")
    echo $((runs + 1)) >"$runs_file"
    seed=$(( (base + runs - 1) % range + 1 ))
else
    seed=$(fresh_seed)
fi

mkdir -p "$folder/program"
own=$folder/program/${program##*/}
rm -f "$own"
ln "$program" "$own" 2>/dev/null || cp "$program" "$own"
program=$own
if ! rows=$("$program" -datatags 2>/dev/null) || [ -z "$rows" ]; then
    echo "run-test-part.sh: $program lists no test rows" >&2
    exit 2
fi
# Each line is "<test class> <function>" or "<test class> <function> <data tag>"; the program
# takes a row as "function" or "function:data tag". The shuffle is Fisher and Yates's, drawn
# from the Park and Miller generator, whose products stay exact in awk's doubles: a seed gives
# the same order on every machine.
order=$(printf '%s\n' "$rows" | awk -v seed="$seed" '
    NF == 0 { next }
    {
        rest = substr($0, index($0, " ") + 1)
        space = index(rest, " ")
        row[n++] = space ? substr(rest, 1, space - 1) ":" substr(rest, space + 1) : rest
    }
    END {
        x = seed
        for (i = n - 1; i > 0; --i) {
            x = (x * 16807) % 2147483647
            j = x % (i + 1)
            t = row[i]; row[i] = row[j]; row[j] = t
        }
        print n
        for (i = 0; i < n; ++i)
            print row[i]
    }')
total=$(printf '%s\n' "$order" | sed -n 1p)
index=0
set --
while IFS= read -r row; do
    if [ $((index % parts)) -eq $((part - 1)) ]; then
        set -- "$@" "$row"
    fi
    index=$((index + 1))
done <<EOF
$(printf '%s\n' "$order" | sed 1d)
EOF
if [ $# -eq 0 ]; then
    echo "run-test-part.sh: part $part of $parts has no row of the $total of $program" >&2
    exit 2
fi
echo "Part $part of $parts: $# of the $total rows of $program, shuffled by seed $seed" \
    "(TARSIL_TEST_SEED=$seed runs them so again)"
exec "$program" "$@"
