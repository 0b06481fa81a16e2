#!/usr/bin/env bash
# Builds ztback and runs every test.
#   ./test.sh           plain build in build/
#   ./test.sh sanitize  AddressSanitizer and UndefinedBehaviorSanitizer build in build-san/
set -euo pipefail
cd "$(dirname "$0")"

. tools/packages.sh
need_packages "${ZT_BUILD_PACKAGES[@]}"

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
