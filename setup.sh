#!/usr/bin/env bash
# One entry point: install what is missing, build, then run the program or the tests.
#   ./setup.sh run [args...]   build and start Velvane
#   ./setup.sh test            build everything once with the address and undefined-behaviour
#                              checks and run every test in it, then fuzz the parsers briefly
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:-run}
[ $# -gt 0 ] && shift

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# The program needs the packages above the "# test:" line; the tests need all of them.
needed() {
  if [ "$mode" = test ]; then cat "$here/packages.txt"; else sed '/^# test:/,$d' "$here/packages.txt"; fi \
    | grep -v '^\s*#' | grep -v '^\s*$'
}
missing=()
while read -r pkg; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < <(needed)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

build="${VELVANE_BUILD_DIR:-$here/build}"

# A compiler cache, where installed, serves a repeated build, also of a clone in another folder:
# paths below the checkout are hashed relative to it (and precompiled headers, when turned on, are
# cacheable).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# "setup.sh: phase <name> <wall s> <cpu s>": where the time of a run went (bench/bench_build.sh reads it).
started=$(date +%s.%N)
phase() {
  local cpu
  times > "$build/.times"
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } printf "%.1f", n }' "$build/.times")
  echo "setup.sh: phase $1 $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') $cpu"
}

case "$mode" in
  run)
    # The program alone, optimised (the "default" preset); the tests are the test command's.
    cmake --preset default -S "$here" -B "$build" "${launcher[@]}"
    cmake --build "$build" --parallel "$(nproc)" --target Velvane
    exec "$build/host/macos/Velvane" "$@"
    ;;
  test)
    # One build of everything, with the address and undefined-behaviour checks and warnings fatal
    # (the "ci" preset); every test runs in it.
    test_build="$build/test"
    cmake --preset ci -S "$here" -B "$test_build" "${launcher[@]}"
    cmake --build "$test_build" --parallel "$(nproc)"
    phase build
    export QT_QPA_PLATFORM=offscreen
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
    chmod 700 "$XDG_RUNTIME_DIR"
    export AVAHI_COMPAT_NOWARN=1
    status=0
    ctest --test-dir "$test_build" --output-on-failure --parallel "$(nproc)" --timeout 900 "$@" || status=$?
    phase tests
    # The translation checker's verdict per language (its test above fails on any error).
    python3 "$here/i18n/check_translations.py" --summary || true
    # The parsers under libFuzzer for a few seconds each (clang build of its own); VELVANE_FUZZ=0 skips.
    if [ "${VELVANE_FUZZ:-1}" != 0 ]; then
      fuzz_build="$build/libfuzzer"
      if cmake -S "$here/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
          "${launcher[@]}" && cmake --build "$fuzz_build" --parallel "$(nproc)"; then
        phase fuzz-build
        ctest --test-dir "$fuzz_build" --output-on-failure --parallel "$(nproc)" --timeout 300 || status=$?
        phase fuzz-tests
      else
        status=1
      fi
    fi
    exit $status
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
