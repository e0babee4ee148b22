#!/usr/bin/env bash
# Builds Zorvale and runs every test: a normal build, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, a ThreadSanitizer build of the tests that run the threaded paths,
# and the fuzz targets for a bounded time. Fails when any test fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/setup.sh

jobs=$(nproc)
fuzz_seconds=${ZV_FUZZ_SECONDS:-30}
export QT_QPA_PLATFORM=offscreen

# Each step says how long it took, so that a slow machine shows where its time goes.
took() { echo "=== $1 took $((SECONDS - $2))s (${SECONDS}s in all, $jobs jobs)"; }

build_and_test() {
  local dir=$1 t; shift
  echo "=== $dir: configure"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  echo "=== $dir: build"
  t=$SECONDS
  cmake --build "$dir" -j "$jobs"
  took "$dir: build" "$t"
  echo "=== $dir: test"
  t=$SECONDS
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
  took "$dir: test" "$t"
}

build_and_test build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_and_test build/asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BENCH=OFF

# ThreadSanitizer: only the test executables labelled "threads" (the store's tests, which run
# every threaded path), so that the step costs minutes rather than a whole build. The options
# (halt on the first report, suppressions for other people's libraries only) come with each test
# from cmake/ZvTesting.cmake. setarch -R: on kernels that randomise mappings with more bits than
# this TSan allows for (vm.mmap_rnd_bits 32, as on newer distributions), it meets mappings where
# it wants its shadow memory and stops ("FATAL: ThreadSanitizer: unexpected memory mapping");
# without randomisation the layout is the one it expects, and elsewhere the option costs nothing.
echo "=== build/tsan: configure"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TSAN=ON -DZV_BENCH=OFF >/dev/null
echo "=== build/tsan: build"
t=$SECONDS
cmake --build build/tsan -j "$jobs" --target threads-tests
took "build/tsan: build" "$t"
echo "=== build/tsan: test"
t=$SECONDS
setarch "$(uname -m)" -R ctest --test-dir build/tsan -L threads -j "$jobs" --output-on-failure --timeout 600
took "build/tsan: test" "$t"

# Fuzz targets: clang's libFuzzer, each run from its seed corpus for a bounded time.
if ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  echo "=== build/fuzz: configure"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZV_FUZZ=ON -DZV_SANITIZE=ON -DZV_BENCH=OFF >/dev/null
  t=$SECONDS
  cmake --build build/fuzz -j "$jobs" --target fuzzers
  took "build/fuzz: build" "$t"
  t=$SECONDS
  for fuzzer in build/fuzz/fuzz/*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus=$(mktemp -d)
    [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$corpus/"
    echo "=== fuzz: $name for ${fuzz_seconds}s"
    log=$(mktemp)
    # One input may take long on a machine loaded far beyond its cores (a picture of hundreds of
    # millions of pixels is read whole): only an input that runs for minutes counts as a hang.
    if ! "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=120 \
        -print_final_stats=1 "$corpus" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz: $name found a fault"
      exit 1
    fi
    tail -n 6 "$log"
    rm -rf "$corpus" "$log"
  done
  took "fuzz: all targets" "$t"
fi
echo "=== all tests passed"
