#!/usr/bin/env bash
# One entry point: install what is missing, build, then run the program or the tests.
#   ./setup.sh run [args...]   build and start Velvane
#   ./setup.sh test            build and run every test, then the unit tests again under the
#                              address and undefined-behaviour checks (VELVANE_SANITIZE=0 skips)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:-run}
[ $# -gt 0 ] && shift

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < <(grep -v '^\s*#' "$here/packages.txt")
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

build="${VELVANE_BUILD_DIR:-$here/build}"
# The settings are the "ci" preset's (CMakePresets.json): a warning fails the build.
cmake --preset ci -S "$here" -B "$build"
cmake --build "$build" --parallel "$(nproc)"

case "$mode" in
  run)
    exec "$build/host/macos/Velvane" "$@"
    ;;
  test)
    export QT_QPA_PLATFORM=offscreen
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
    chmod 700 "$XDG_RUNTIME_DIR"
    export AVAHI_COMPAT_NOWARN=1
    status=0
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900 "$@" || status=$?
    # The translation checker's verdict per language, shown even while its test skips for
    # languages that are still incomplete.
    python3 "$here/i18n/check_translations.py" --incomplete-skips --summary || true
    # The unit tests (label "sanitize") once more with ASan and UBSan; a finding fails the test.
    if [ "${VELVANE_SANITIZE:-1}" != 0 ]; then
      sanitize_build="$build/sanitize"
      if cmake --preset sanitize -S "$here" -B "$sanitize_build" \
          && cmake --build "$sanitize_build" --parallel "$(nproc)"; then
        ctest --test-dir "$sanitize_build" -L sanitize --output-on-failure --parallel "$(nproc)" --timeout 900 "$@" \
          || status=$?
      else
        status=1
      fi
    fi
    # The parsers under libFuzzer for a few seconds each (clang build of its own); VELVANE_FUZZ=0 skips.
    if [ "${VELVANE_FUZZ:-1}" != 0 ]; then
      fuzz_build="$build/libfuzzer"
      if cmake -S "$here/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
          && cmake --build "$fuzz_build" --parallel "$(nproc)"; then
        ctest --test-dir "$fuzz_build" --output-on-failure --parallel "$(nproc)" --timeout 300 || status=$?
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
