#!/usr/bin/env bash
# The console as a CI job uses it, with curl alone: boot a device, send a
# job, wait for its paper, fetch the PNG and check the job's trace names the
# commands the job holds (ESC @ is none of this printer's: the trace says it
# was not understood).
#
#   console_curl_test.sh BIN_DIR
set -euo pipefail
bin=${1:?usage: console_curl_test.sh BIN_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/ploven-console-curl-XXXXXX")
device=
cleanup() {
  if [ -n "$device" ] && kill -0 "$device" 2>/dev/null; then
    kill -TERM "$device"
    for _ in $(seq 1 300); do kill -0 "$device" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$device" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/device.out" ] && sed 's/^/device: /' "$work/device.out" >&2
  exit 1
}

# A port offset of its own, as the other booted-device tests take them:
# 1000 + 23k, held by /tmp/ploven-test-offset-N for the test's life. A
# device that finds its ports taken ends at once; the next offset is tried.
ephemeral=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
slots=$(( (ephemeral - 1 - 9100 - 1000) / 23 + 1 ))
start=$(( $$ % slots ))
for i in $(seq 0 $((slots - 1))); do
  offset=$(( 1000 + ((start + i) % slots) * 23 ))
  exec {lock}>"${TMPDIR:-/tmp}/ploven-test-offset-$offset"
  if ! flock -n "$lock"; then exec {lock}>&-; continue; fi
  rm -rf "$work/root"
  "$bin/ploven-device" --root "$work/root" --port-offset "$offset" >"$work/device.out" 2>&1 &
  device=$!
  console="http://127.0.0.1:$((9180 + offset))"
  for _ in $(seq 1 100); do
    kill -0 "$device" 2>/dev/null || break
    curl -sf -o /dev/null "$console/api/v1/status" && break
    sleep 0.1
  done
  if kill -0 "$device" 2>/dev/null; then break; fi
  device=
  exec {lock}>&-
done
[ -n "$device" ] || fail "no device could be booted"

# The spooler is up once the status says ready.
ready=
for _ in $(seq 1 600); do
  if curl -sf "$console/api/v1/status" | grep -q '"state":"ready"'; then ready=1; break; fi
  sleep 0.1
done
[ -n "$ready" ] || fail "the device never became ready: $(curl -s "$console/api/v1/status")"

# The receipt: reset, a bold line, a double-width line, plain text, and
# enough item lines to pass 8 KiB. It is sent as curl sends a file by
# default (as a form): the console takes it as the job's bytes all the same.
{
  printf '\x1b@Console CI receipt\r\n\x1bEBold total\x1bF\r\n\x0eWIDE\x14\r\n'
  for i in $(seq 1 250); do printf 'Item %03d .......................... 1.00\r\n' "$i"; done
  printf 'Thank you\r\n\n\n'
} >"$work/job.prn"
[ "$(stat -c %s "$work/job.prn")" -gt 8192 ] || fail "the job is too short to test"
answer=$(curl -s --fail-with-body --data-binary @"$work/job.prn" "$console/api/v1/jobs") ||
  fail "the job was not taken: $answer"
echo "$answer" | grep -q '"spooled":true' || fail "the answer does not say the job is spooled: $answer"

waited=$(curl -s --fail-with-body "$console/api/v1/wait?paper=1&spool=empty&timeout=120") || fail "no paper came: $waited"
echo "$waited" | grep -q '"met":true' || fail "the wait was not met: $waited"

curl -sf -o "$work/piece.png" "$console/api/v1/paper/000001-full-cut.png" || fail "the piece could not be fetched"
[ "$(head -c 8 "$work/piece.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the piece is no PNG"
[ "$(stat -c %s "$work/piece.png")" -gt 200 ] || fail "the piece is empty"

# The job's trace sits beside its piece and names the job's commands.
paper=$(curl -sf "$console/api/v1/paper") || fail "no paper list"
trace=$(echo "$paper" | grep -o '"url":"/api/v1/traces/[^"]*"' | head -1 | cut -d'"' -f4)
[ -n "$trace" ] || fail "piece 1 has no trace: $paper"
curl -sf -o "$work/trace.json" "$console$trace" || fail "the trace $trace could not be fetched"
for expected in '"name": *"ESC E"' '"meaning": *"bold on"' '"name": *"ESC F"' '"name": *"SO"' '"name": *"DC4"' \
  '"text": *"Bold total"' '"text": *"Thank you"' '"kind": *"unknown"'; do
  grep -q "$expected" "$work/trace.json" || fail "the trace lacks $expected: $(head -c 2000 "$work/trace.json")"
done

# The wrong way in is refused with a reason.
status=$(curl -s -o "$work/refused.json" -w '%{http_code}' "$console/api/v1/paper/..%2F..%2Fregistry.hive")
[ "$status" = 400 ] || fail "a path out of the paper folder gave $status"
grep -q '"error"' "$work/refused.json" || fail "no reason given: $(cat "$work/refused.json")"

echo "console curl test: job spooled, paper $(stat -c %s "$work/piece.png") bytes, trace names its commands, refusals clear"
