#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and
# builds. Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
# Environment: VESK_SANITIZE=ON for the sanitizer build, VESK_WERROR=ON to make compiler
# warnings errors (as CI does), CC/CXX to choose the compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake g++ make ninja-build pkg-config
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  clang-tidy
  libcairo2-dev
  libpcre2-dev
  tzdata
  valgrind
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${1:-build}
shift || true
options=(-DVESK_SANITIZE="${VESK_SANITIZE:-OFF}")
[ -n "${VESK_WERROR:-}" ] && options+=(-DVESK_WERROR="$VESK_WERROR")
cmake -S . -B "$build" -G Ninja "${options[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
