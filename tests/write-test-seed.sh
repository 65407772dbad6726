#!/bin/sh
# The first test of a ctest run (tarsil_test_seed, a fixture every other test needs, see
# CMakeLists.txt): draws the seed by which the tests of this run shuffle their rows
# (run-test-part.sh), or takes TARSIL_TEST_SEED when set, and writes it into FOLDER/seed; the
# counts of the parts' runs of the run before go.
#     write-test-seed.sh FOLDER
set -eu
folder=$1
case $folder in
/*) ;;
*) echo "write-test-seed.sh: the folder must be an absolute path: $folder" >&2; exit 2 ;;
esac
range=2147483646
seed=${TARSIL_TEST_SEED:-}
case $seed in
'') seed=$(( $(od -An -N4 -tu4 /dev/urandom | tr -d ' ') % range + 1 )) ;;
*[!0-9]*) echo "write-test-seed.sh: TARSIL_TEST_SEED must be a number: $seed" >&2; exit 2 ;;
esac
mkdir -p "$folder"
rm -f "$folder"/runs-*
echo "$seed" >"$folder/seed.new"
mv "$folder/seed.new" "$folder/seed"
echo "The tests of this run shuffle their rows by seed $seed (TARSIL_TEST_SEED=$seed runs them so again)"
