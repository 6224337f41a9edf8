#!/bin/sh
# A bounded libFuzzer run of one of the spooler's fuzz targets, for CI and by
# hand.
#
#   spooler/render/fuzz/run_fuzz.sh TARGET [SECONDS]     (default 60)
#
# TARGET is interpret_job_fuzz (any job), hpgl_fuzz (HP-GL/2 job bodies),
# bmp_file_fuzz (logo and key-image files), web_pages_fuzz (the form line
# and the page rewrites), settings_file_fuzz (the settings file),
# remote_settings_fuzz (the text of a remote settings record) or
# control_frames_fuzz (the start of a transfer); its seed corpus is corpus/,
# corpus_hpgl/, corpus_bmp/, spooler/webadmin/fuzz/corpus/,
# spooler/base/fuzz/corpus_settings/ (also the seeds of
# remote_settings_fuzz) or spooler/spool/fuzz/corpus_frames/. Builds the target with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in its own build folder (build-fuzz, or
# $PLOVEN_FUZZ_BUILD), then fuzzes for SECONDS. Exits non-zero when the
# fuzzer finds a crash, a leak, a hang or undefined behaviour; the input is
# left as crash-*, leak-* or timeout-* in the build folder's fuzz-artifacts.
set -eu
target=${1:?usage: run_fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
build=${PLOVEN_FUZZ_BUILD:-$source_dir/build-fuzz}
case "$target" in
  interpret_job_fuzz) seeds=corpus ;;
  hpgl_fuzz) seeds=corpus_hpgl ;;
  bmp_file_fuzz) seeds=corpus_bmp ;;
  web_pages_fuzz) seeds=../../webadmin/fuzz/corpus ;;
  settings_file_fuzz | remote_settings_fuzz) seeds=../../base/fuzz/corpus_settings ;;
  control_frames_fuzz) seeds=../../spool/fuzz/corpus_frames ;;
  *) echo "run_fuzz.sh: unknown target $target" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLOVEN_FUZZ=ON -DPLOVEN_SANITIZE=ON >/dev/null
cmake --build "$build" -j 4 --target "$target"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$here/$seeds"/* "$corpus"/
mkdir -p "$build/fuzz-artifacts"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" "$corpus"
