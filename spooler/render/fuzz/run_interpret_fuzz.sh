#!/bin/sh
# A bounded libFuzzer run of interpretJob, for CI and by hand.
#
#   spooler/render/fuzz/run_interpret_fuzz.sh [SECONDS]     (default 60)
#
# Builds the target with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in its own build folder (build-fuzz, or $PLOVEN_FUZZ_BUILD), then fuzzes from
# the seed corpus for SECONDS. Exits non-zero when the fuzzer finds a crash,
# a leak or undefined behaviour; the input is left as crash-* in the build
# folder's fuzz-artifacts.
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
build=${PLOVEN_FUZZ_BUILD:-$source_dir/build-fuzz}

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLOVEN_FUZZ=ON -DPLOVEN_SANITIZE=ON >/dev/null
cmake --build "$build" -j 4 --target interpret_job_fuzz

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$here"/corpus/* "$corpus"/
mkdir -p "$build/fuzz-artifacts"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/fuzz/interpret_job_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" "$corpus"
