#!/usr/bin/env bash
# Installs what is missing, builds Tarsil optimised in build/ and starts it; arguments go to
# Tarsil (for example ./run.sh -dev).
set -euo pipefail
TARSIL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$TARSIL_ROOT/tools/deps.sh"
tarsil_install_dependencies
tarsil_build "$TARSIL_ROOT/build" -DCMAKE_BUILD_TYPE=Release
exec "$TARSIL_ROOT/build/Tarsil" "$@"
