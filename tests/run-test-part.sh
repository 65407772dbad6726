#!/bin/sh
# Runs the K-th of N parts of a Qt Test program: of its test rows (each test function, each
# data row of a data-driven one, in the order the program lists them with -datatags), the rows
# K, K+N, K+2N, ... So the N parts together run every row once, whatever rows the program has
# now or gets later. ctest runs a program that takes too long for one time limit this way
# (tests/CMakeLists.txt, TARSIL_SPLIT_TESTS). Each part runs the program from a link of its own
# in FOLDER (a new folder, or one that run-in-own-home.sh has emptied): a test may keep files
# beside its program (QCoreApplication::applicationDirPath), and the parts run side by side.
#     run-test-part.sh K N FOLDER PROGRAM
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
# takes a row as "function" or "function:data tag".
index=0
set --
while IFS= read -r line; do
    [ -n "$line" ] || continue
    rest=${line#* }
    function=${rest%% *}
    if [ "$function" = "$rest" ]; then
        row=$function
    else
        row="$function:${rest#* }"
    fi
    if [ $((index % parts)) -eq $((part - 1)) ]; then
        set -- "$@" "$row"
    fi
    index=$((index + 1))
done <<EOF
$rows
EOF
if [ $# -eq 0 ]; then
    echo "run-test-part.sh: part $part of $parts has no row of the $index of $program" >&2
    exit 2
fi
echo "Part $part of $parts: $# of the $index rows of $program"
exec "$program" "$@"
