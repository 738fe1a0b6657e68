#!/usr/bin/env bash
# The deeper checks, too slow for CI: the unit, namespace and widget tests
# under AddressSanitizer with UndefinedBehaviorSanitizer, the unit and
# namespace tests that draw no widget under ThreadSanitizer, then every fuzz
# target for a while.
# The widget tests draw on the offscreen platform. Prints one line per check
# and exits non-zero when one failed.
#
# usage: tools/check-deep.sh [seconds per fuzz target, default 60]
# TAVRI_DEEP_DIR chooses the trees' folder (build-deep), TAVRI_DEEP_JOBS the
# parallel builds and tests (all cores); the compiler cache is used when found.
set -uo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${1:-60}
root=${TAVRI_DEEP_DIR:-build-deep}
jobs=${TAVRI_DEEP_JOBS:-$(nproc)}
launchers=()
if command -v ccache >/dev/null; then
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$root"
summary=()
failed=0

record() {  # record <name> <status> <detail>
  summary+=("$(printf '%-28s %-6s %s' "$1" "$2" "$3")")
  [ "$2" = ok ] || failed=1
}

configure_and_build() {  # configure_and_build <folder> <cmake options...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRI_BUILD_BENCH=OFF "${launchers[@]}" "$@" \
    >"$dir.configure.log" 2>&1 &&
    cmake --build "$dir" --parallel "$jobs" >"$dir.build.log" 2>&1
}

run_tests() {  # run_tests <name> <folder> <ctest label expression> [ctest options...]
  local name=$1 dir=$2 labels=$3
  shift 3
  local log=$dir.ctest.log
  if ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" -L "$labels" "$@" >"$log" 2>&1; then
    record "$name" ok "$(grep -E 'tests passed' "$log" | tail -1)"
  else
    record "$name" FAILED "$(grep -E 'tests passed|tests failed' "$log" | tail -1); see $log"
  fi
}

sanitized() {  # sanitized <name> <TAVRI_SANITIZE value> <ctest label expression> [ctest options...]
  local name=$1 value=$2 labels=$3 dir=$root/$1
  shift 3
  mkdir -p "$dir"
  if ! configure_and_build "$dir" -DTAVRI_SANITIZE="$value"; then
    record "$name" FAILED "build failed; see $dir.build.log"
    return
  fi
  run_tests "$name" "$dir" "$labels" "$@"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The suppressions name only what system libraries keep until the process ends.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$PWD/tools/lsan-suppressions.txt"
# The suppressions name only libraries not built for ThreadSanitizer.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:suppressions=$PWD/tools/tsan-suppressions.txt"

export QT_QPA_PLATFORM=offscreen

# The package tests build and unpack a release package of their own: nothing to sanitize.
sanitized address-undefined ON 'unit|netns|gui' -LE package
# Qt is not built for ThreadSanitizer, so its own threads behind any widget look like races.
sanitized thread thread 'unit|netns' -LE gui

fuzz_dir=$root/fuzz
mkdir -p "$fuzz_dir"
if CC=clang CXX=clang++ configure_and_build "$fuzz_dir" -DTAVRI_FUZZ=ON -DTAVRI_BUILD_TESTS=OFF; then
  for target in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$target" .cpp)
    corpus=$fuzz_dir/corpus/$name
    mkdir -p "$corpus"
    # Work on a copy: the committed seeds stay as they are.
    seeds=tests/fuzz/corpus/${name%_fuzz}
    [ -d "$seeds" ] && cp -r "$seeds/." "$corpus/"
    log=$fuzz_dir/$name.log
    binary=$(find "$fuzz_dir" -type f -name "$name" -perm -u+x | head -1)
    if "$binary" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
      record "fuzz $name" ok "$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}') runs in ${fuzz_seconds} s"
    else
      record "fuzz $name" FAILED "see $log"
    fi
  done
else
  record "fuzz" FAILED "build failed; see $fuzz_dir.build.log"
fi

printf '%s\n' "${summary[@]}"
exit $failed
