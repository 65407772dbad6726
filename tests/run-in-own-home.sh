#!/bin/sh
# Runs one test program in a home of its own, emptied at every start: HOME, the XDG
# configuration, data, cache and runtime folders and TMPDIR all lie in the folder named first.
# So no test reads or writes the user's settings, data or update packages (nor takes the
# package lock in the real ~/.local/share), no run finds what an earlier run left, and tests
# running side by side never meet.
#     run-in-own-home.sh FOLDER PROGRAM [ARGUMENT...]
set -eu
home=$1
shift
case $home in
/*) ;;
*) echo "run-in-own-home.sh: the folder must be an absolute path: $home" >&2; exit 2 ;;
esac
rm -rf "$home"
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime" "$home/tmp"
chmod 700 "$home/runtime"
HOME=$home
XDG_CONFIG_HOME=$home/config
XDG_DATA_HOME=$home/data
XDG_CACHE_HOME=$home/cache
XDG_RUNTIME_DIR=$home/runtime
TMPDIR=$home/tmp
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TMPDIR
exec "$@"
