#!/usr/bin/env bash
# Builds ztback and runs every test.
#   ./test.sh           plain build in build/
#   ./test.sh sanitize  AddressSanitizer and UndefinedBehaviorSanitizer build in build-san/
#   ./test.sh tsan      the tests labelled `concurrency`, built with clang and
#                       ThreadSanitizer in build-tsan/; any report fails them
set -euo pipefail
cd "$(dirname "$0")"

. tools/packages.sh
need_packages "${ZT_BUILD_PACKAGES[@]}"

mode="${1:-plain}"
targets=()
select=()
case "$mode" in
  plain) dir=build; flags=() ;;
  sanitize) dir=build-san; flags=(-DZT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  tsan)
    need_packages clang libclang-rt-14-dev
    export CC=clang CXX=clang++
    dir=build-tsan
    flags=(-DZT_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    # Only the programs that hold threaded tests are built.
    targets=(--target test_os test_util test_rlog test_bak test_dta test_knl)
    select=(-L concurrency)
    # A report makes the program exit with 66, which fails its test.
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 exitcode=66 second_deadlock_stack=1}"
    ;;
  *) echo "usage: $0 [sanitize|tsan]" >&2; exit 2 ;;
esac

jobs="$(nproc)"
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${select[@]}"
