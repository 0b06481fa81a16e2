"""The runner of the cross-check scripts: it feeds the driver one case a
line, reads its answers in order and reports every case whose answer
differs from the script's, with the seed that made them.

    SCRIPT DRIVER [--seed N]
"""
import subprocess
import sys


def main(doc, default_seed, cases):
    """cases(seed) gives (line, expected answer) pairs, an answer being the
    line the driver must write or a check that takes that line; the exit
    status."""
    if len(sys.argv) < 2:
        print(doc)
        return 2
    seed = default_seed
    if len(sys.argv) > 2:
        seed = int(sys.argv[3] if sys.argv[2] == "--seed" and len(sys.argv) > 3 else sys.argv[2])
    todo = cases(seed)
    data = "".join(line + "\n" for line, _ in todo)
    run = subprocess.run([sys.argv[1]], input=data, capture_output=True, text=True, errors="surrogateescape")
    if run.returncode != 0:
        print("driver failed (seed %d) with %d:\n%s" % (seed, run.returncode, run.stderr[-2000:]))
        return 1
    got = run.stdout.split("\n")
    failures = 0
    counts = {}
    for i, (line, want) in enumerate(todo):
        counts[line[0]] = counts.get(line[0], 0) + 1
        have = got[i] if i < len(got) else "<missing>"
        if not (want(have) if callable(want) else have == want):
            failures += 1
            if failures <= 25:
                print("seed %d: %s\n  expected: %s\n  library:  %s" % (seed, line, str(want), have))
    print("seed %d: %d cases (%s), %d differ" % (
        seed, len(todo), " ".join("%s:%d" % kv for kv in sorted(counts.items())), failures))
    return 1 if failures else 0
