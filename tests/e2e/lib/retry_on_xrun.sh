#!/usr/bin/env bash
# Runs one end-to-end script and, when it failed while its JACK dummy server reported dropped
# cycles (an "XRun": the machine was too busy to run the server's period in time), runs it
# once more. A failure without an XRun, or a second failure, is the test's answer.
set -u
script="$1"; shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT

bash "$script" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

if [ "$status" -ne 0 ] && grep -q "XRun" "$log"; then
  echo "--- the audio server dropped cycles during that run; running the test once more ---"
  bash "$script" "$@"
  status=$?
fi
exit "$status"
