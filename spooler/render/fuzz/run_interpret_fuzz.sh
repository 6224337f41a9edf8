#!/bin/sh
# A bounded libFuzzer run of interpretJob, for CI and by hand (run_fuzz.sh
# runs any of the targets).
#
#   spooler/render/fuzz/run_interpret_fuzz.sh [SECONDS]     (default 60)
set -eu
exec "$(dirname "$0")/run_fuzz.sh" interpret_job_fuzz "${1:-60}"
