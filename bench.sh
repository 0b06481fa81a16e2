#!/usr/bin/env bash
# Builds ztback and runs its backup and restore benchmark: a sample server's
# database of 1 GiB, then of 4 GiB, backed up and restored by the library and
# copied, archived and encrypted by hand (dd, cp, tar, gzip, openssl), with
# the targets each ratio must meet. Needs about 20 GiB free beside the build
# folder, and root to drop the page cache before each timed step.
#   ./bench.sh [--size MIB] [--single] [FOLDER]
# FOLDER (default build/bench-run) is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")"

. tools/packages.sh
need_packages "${ZT_BUILD_PACKAGES[@]}" coreutils tar gzip openssl

args=()
folder=build/bench-run
while (($#)); do
  case "$1" in
    --size) args+=("$1" "$2"); shift 2 ;;
    --single) args+=("$1"); shift ;;
    -*) echo "usage: $0 [--size MIB] [--single] [FOLDER]" >&2; exit 2 ;;
    *) folder="$1"; shift ;;
  esac
done

cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target bench_backup_restore ztzip ztcrypto_engine
build/bin/bench_backup_restore "${args[@]}" "$folder"
