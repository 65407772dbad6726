#!/usr/bin/env bash
# Installs what is missing, builds Tarsil optimised in build/ and starts it; arguments go to
# Tarsil (for example ./run.sh -dev). Only the program, TarsilUpdater and the example scripts
# are built; the tests are ./test.sh's.
set -euo pipefail
TARSIL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$TARSIL_ROOT/tools/deps.sh"
tarsil_install_dependencies
tarsil_configure "$TARSIL_ROOT/build" -DCMAKE_BUILD_TYPE=Release
tarsil_build_targets "$TARSIL_ROOT/build" Tarsil TarsilUpdater tarsil_examples
exec "$TARSIL_ROOT/build/Tarsil" "$@"
