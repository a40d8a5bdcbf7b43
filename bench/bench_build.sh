#!/usr/bin/env bash
# The test command as a new contributor meets it: a fresh clone of this checkout's HEAD in a
# temporary folder, then `./setup.sh test` there, timed. Packages are expected to be installed.
#
#   bench/bench_build.sh [--cores N] [--cache] [--keep]
#     --cores N   pin the whole run to N cores (taskset), as on a smaller machine
#     --cache     let the compiler cache serve (by default it is off: CCACHE_DISABLE=1)
#     --keep      keep the clone and its build folder
#
# Prints the wall and CPU time of the whole command and the split between building, the tests and
# the fuzz runs, then how the build's own steps add up (ninja's log). A benchmark, not a test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=""
cache=0
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --cache) cache=1; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--cores N] [--cache] [--keep]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d /tmp/velvane-bench-build.XXXXXX)
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "kept: $work"; fi; }
trap cleanup EXIT
git clone --quiet --no-hardlinks "$here" "$work/velvane"

pin=()
if [ -n "$cores" ]; then
  pin=(taskset -c "0-$((cores - 1))")
fi
[ "$cache" = 1 ] || export CCACHE_DISABLE=1

log="$work/setup.log"
echo "bench_build: ./setup.sh test in $work/velvane${cores:+, pinned to $cores cores}, cache $([ "$cache" = 1 ] && echo on || echo off)"
status=0
/usr/bin/time -f "%e %U %S" -o "$work/time" "${pin[@]}" env -u VELVANE_BUILD_DIR "$work/velvane/setup.sh" test \
  > "$log" 2>&1 || status=$?

/usr/bin/python3 - "$work" "$status" <<'EOF'
import collections, os, re, sys

work, status = sys.argv[1], int(sys.argv[2])
wall, user, sys_ = (float(x) for x in open(os.path.join(work, "time")).read().split()[-3:])
print(f"exit status      {status}")
print(f"wall             {wall / 60:6.1f} min")
print(f"cpu (user+sys)   {(user + sys_) / 60:6.1f} min  (user {user / 60:.1f}, sys {sys_ / 60:.1f})")

phases = [l.split()[2:] for l in open(os.path.join(work, "setup.log")) if l.startswith("setup.sh: phase ")]
last_wall = last_cpu = 0.0
for name, w, c in phases:
    w, c = float(w), float(c)
    print(f"  {name:14} wall {(w - last_wall) / 60:6.1f} min  cpu {(c - last_cpu) / 60:6.1f} min")
    last_wall, last_cpu = w, c

log_text = open(os.path.join(work, "setup.log")).read()
tests = re.findall(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", log_text)
for pct, failed, total in tests:
    print(f"  ctest: {total} tests, {failed} failed")
# Which ones: the clone and its log are gone afterwards unless --keep.
for name, verdict in re.findall(r"Test +#\d+: (\S+) \.*\s*\*+(Failed|Timeout|Exception|Not Run)", log_text):
    print(f"  {verdict.lower()}: {name}")

# The build's steps by kind, from ninja's log (each multi-output step once).
def kind(out):
    if out.endswith(".gch"): return "precompiled headers"
    if "/generated/i18n" in out or "translations_" in out: return "translation tables"
    if "qmlcache" in out or "/.rcc/" in out: return "QML caches, resources"
    if "_autogen" in out: return "moc"
    if out.endswith(".o") and out.startswith("tests/"): return "test objects"
    if out.endswith(".o"): return "library objects"
    if out.endswith(".so") or "." not in os.path.basename(out): return "links"
    return "other"
for folder in ("build/test", "build/libfuzzer"):
    path = os.path.join(work, "velvane", folder, ".ninja_log")
    if not os.path.exists(path):
        continue
    seen, sums = set(), collections.Counter()
    for line in open(path):
        if line.startswith("#"):
            continue
        start, end, _, out, h = line.rstrip("\n").split("\t")
        if (start, end, h) in seen:
            continue
        seen.add((start, end, h))
        sums[kind(out)] += (int(end) - int(start)) / 1000
    print(f"  {folder}: steps add up to {sum(sums.values()) / 60:.1f} min")
    for k, v in sums.most_common():
        print(f"    {k:22} {v / 60:6.1f} min")
EOF
if [ "$status" != 0 ]; then
  tail -40 "$log"
fi
exit "$status"
