#!/usr/bin/env bash
# Installs what is missing, builds Tarsil and its tests in build-test/ (assertions on, under
# AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors) and runs every test
# through ctest, headless. Exits non-zero when any test fails.
set -euo pipefail
TARSIL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$TARSIL_ROOT/tools/deps.sh"
tarsil_install_dependencies $TARSIL_TEST_PACKAGES
tarsil_build "$TARSIL_ROOT/build-test" -DCMAKE_BUILD_TYPE=Debug -DTARSIL_SANITIZE=ON -DTARSIL_WERROR=ON
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc 2>/dev/null || echo 2)
cd "$TARSIL_ROOT/build-test"
ctest --output-on-failure --parallel "$jobs" "$@"
