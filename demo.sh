#!/usr/bin/env bash
# Builds ztback and runs its demonstration against a sample server in a fresh
# folder under the build tree: a full and an incremental backup, both
# compressed and encrypted, listed and checked; the database's files damaged;
# the chain restored with a rename and an until time; every used page
# verified against the newest backup; a summary.
#   ./demo.sh           a database of about 200 MiB
#   ./demo.sh --small   a few MiB, as the tests run it
set -euo pipefail
cd "$(dirname "$0")"

. tools/packages.sh
need_packages "${ZT_BUILD_PACKAGES[@]}"

cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target ztdemo ztsample
mkdir -p build/demo
work="$(mktemp -d build/demo/run.XXXXXX)"
build/bin/ztdemo "$@" "$work/w" build/bin/ztsample
echo "demonstration folder: $work"
