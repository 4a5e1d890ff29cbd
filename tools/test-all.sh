#!/usr/bin/env bash
# Everything `make test` runs: formatting, the unit and system tests, the
# sanitizer builds, bounded fuzzing, and the Windows builds with their tests
# under wine64. Each suite runs even when an earlier one failed; the exit code
# is non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

passed=0
failed=0
failures=()
ran=()
suite() {
  local name=$1 t0=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
    ran+=("$name: ok ($((SECONDS - t0)) s)")
  else
    failed=$((failed + 1))
    failures+=("$name")
    ran+=("$name: FAILED ($((SECONDS - t0)) s)")
    echo "=== $name FAILED"
  fi
}

format_check() {
  git ls-files '*.cpp' '*.h' | xargs clang-format-19 --dry-run -Werror
}
preset() {  # configure, build and (when it has tests) run one CMake preset
  local p=$1 run_tests=$2
  cmake --preset "$p" >/dev/null && cmake --build --preset "$p" -j "$jobs" || return 1
  if [ "$run_tests" = yes ]; then ctest --preset "$p" -j "$jobs"; fi
}

suite format format_check
suite linux preset linux yes
suite tsan preset tsan yes
suite asan preset asan yes
# Every script in tools/test-suites is a suite; an empty folder is a fault.
suites=(tools/test-suites/*.sh)
if [ ! -e "${suites[0]}" ]; then
  suite test-suites false
  suites=()
fi
for s in "${suites[@]}"; do
  suite "$(basename "$s" .sh)" bash "$s"
done

echo
echo "suites run:"
printf '  %s\n' "${ran[@]}"
if [ "$failed" -gt 0 ]; then echo "failed suites: ${failures[*]}"; fi
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
