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

cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target ztdemo ztsample
mkdir -p build/demo
work="$(mktemp -d build/demo/run.XXXXXX)"
build/bin/ztdemo "$@" "$work/w" build/bin/ztsample
echo "demonstration folder: $work"
