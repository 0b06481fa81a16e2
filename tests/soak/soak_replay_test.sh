#!/bin/sh
# A failing seed names its step, a replay to that step fails there again,
# and a replay that stops one step short passes.
set -u
soak="$1"
d=$(mktemp -d "$2/soak_replay.XXXXXX") || exit 1
fail() { echo "soak_replay: $*"; exit 1; }
"$soak" "$d/a" --seconds 60 --seed 4 >"$d/a.out" 2>&1
rc=$?
cat "$d/a.out"
[ "$rc" = 1 ] || fail "the planted run exited $rc, not 1"
step=$(sed -n 's/^ztsoak: FAILED at step \([0-9]*\):.*/\1/p' "$d/a.out")
[ -n "$step" ] || fail "no failing step reported"
grep -q "replay with --seed 4 --replay-to $step" "$d/a.out" || fail "no replay line"
"$soak" "$d/b" --seed 4 --replay-to "$step" >"$d/b.out" 2>&1
rc=$?
cat "$d/b.out"
[ "$rc" = 1 ] || fail "the replay exited $rc, not 1"
grep -q "^ztsoak: FAILED at step $step:" "$d/b.out" || fail "the replay did not fail at step $step"
"$soak" "$d/c" --seed 4 --replay-to $((step - 1)) >"$d/c.out" 2>&1
rc=$?
[ "$rc" = 0 ] || { cat "$d/c.out"; fail "the replay to step $((step - 1)) exited $rc, not 0"; }
rm -rf "$d"
echo "soak_replay: step $step reported and replayed"
