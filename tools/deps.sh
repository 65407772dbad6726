#!/usr/bin/env bash
# Installs the Debian packages Tarsil needs to build and test, when any is missing. (Qt's
# platform headers, qtbase5-private-dev, are for a test support class that posts input as the
# window system does; the build configures the tests too, so both scripts install them.)
# Sourced by run.sh and test.sh.
TARSIL_PACKAGES="qtbase5-dev qtbase5-private-dev libqcustomplot-dev libmuparser-dev libboost-dev libzip-dev zlib1g-dev libftdi1-dev libusb-1.0-0-dev pkg-config cmake g++ make"
# What the tests need besides: Info-ZIP's zip makes password-protected archives, pyftpdlib is the
# FTP server of the update check's tests. test.sh installs them.
TARSIL_TEST_PACKAGES="zip python3-pyftpdlib"

tarsil_install_dependencies() {
  local missing=()
  local pkg
  for pkg in $TARSIL_PACKAGES "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  $sudo apt-get update -q || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# tarsil_build BUILD_DIR [CMAKE_ARGUMENT...]: configures and builds everything, tests included.
tarsil_build() {
  local build_dir="$1"
  shift
  cmake -S "$TARSIL_ROOT" -B "$build_dir" "$@" || return 1
  cmake --build "$build_dir" --parallel "$(tarsil_jobs)"
}

# tarsil_build_targets BUILD_DIR TARGET...: builds only the targets named (and what they need)
# in a build folder that tarsil_configure has set up.
tarsil_build_targets() {
  local build_dir="$1"
  shift
  cmake --build "$build_dir" --parallel "$(tarsil_jobs)" --target "$@"
}

# tarsil_configure BUILD_DIR [CMAKE_ARGUMENT...]
tarsil_configure() {
  local build_dir="$1"
  shift
  cmake -S "$TARSIL_ROOT" -B "$build_dir" "$@"
}

tarsil_jobs() {
  nproc 2>/dev/null || echo 2
}
