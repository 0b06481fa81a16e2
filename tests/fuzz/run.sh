#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each from its kept corpus for a bounded
# time (default 30 seconds). New inputs go to a scratch folder, never into the
# repository; a crash fails the run and leaves its input in build-fuzz/crashes.
# The targets write and flush files on every input, so the scratch folder is
# in memory (/dev/shm) where there is one. Targets run side by side, one per
# core.
#   tests/fuzz/run.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/../.."

. tools/packages.sh
need_packages clang libclang-rt-14-dev

seconds="${1:-30}"
top="$PWD"
shift || true
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DZT_FUZZING=ON -DZT_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in tests/fuzz/fuzz_*.cpp; do
    n="$(basename "$src" .cpp)"
    case "$n" in fuzz_registry|fuzz_corpus_test) continue ;; esac
    targets+=("${n#fuzz_}")
  done
fi

export LD_LIBRARY_PATH="$PWD/$dir/lib"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$dir/crashes"
# Scratch folders stay on disk, inside the build tree, like every test folder.
mkdir -p "$dir/run"
scratch_root="$(mktemp -d "$PWD/$dir/run/fuzz.XXXXXX")"
trap 'rm -rf "$scratch_root"' EXIT
# One target: its own scratch folder, its result in $scratch/result.
fuzz_one() {
  local t="$1" scratch="$scratch_root/$1"
  rm -rf "$scratch" && mkdir -p "$scratch/corpus" "$scratch/work"
  cp tests/fuzz/corpus/"$t"/* "$scratch/corpus/"
  # the target's own files (and the trace log in ../log) stay in the scratch folder
  if (cd "$scratch/work" && "$top/$dir/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$top/$dir/crashes/$t-" -print_final_stats=1 ../corpus >../fuzz.log 2>&1); then
    echo ok > "$scratch/result"
  else
    echo failed > "$scratch/result"
  fi
}

# Each target runs single-threaded: as many run at once as there are cores.
jobs="$(nproc)"
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then wait -n || true; running=$((running - 1)); fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait

status=0
for t in "${targets[@]}"; do
  scratch="$scratch_root/$t"
  echo "== fuzz $t for ${seconds}s"
  if [ "$(cat "$scratch/result" 2>/dev/null)" != ok ]; then
    echo "fuzz target $t failed:"; tail -40 "$scratch/fuzz.log"; status=1
  else
    grep -E 'stat::number_of_executed_units|stat::new_units_added' "$scratch/fuzz.log" | tr '\n' ' '; echo
  fi
done
exit $status
