#!/usr/bin/env bash
# Builds ztback and runs every test.
#   ./test.sh           plain build in build/
#   ./test.sh sanitize  AddressSanitizer and UndefinedBehaviorSanitizer build in build-san/
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make libssl-dev libdeflate-dev zlib1g-dev libgtest-dev default-jdk-headless)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

mode="${1:-plain}"
case "$mode" in
  plain) dir=build; flags=() ;;
  sanitize) dir=build-san; flags=(-DZT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "usage: $0 [sanitize]" >&2; exit 2 ;;
esac

jobs="$(nproc)"
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
