#!/usr/bin/env bash
# Starts the real executable under a virtual display, waits for its window, asks it to quit
# (SIGINT, which JUCE turns into an ordinary quit on Linux) and expects a clean exit.
set -euo pipefail
exe="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME="$work/home"
mkdir -p "$HOME"

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  "$0" > "$1/app.log" 2>&1 &
  pid=$!
  for i in $(seq 1 150); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"Kestrune\""; then break; fi
    if ! kill -0 $pid 2>/dev/null; then echo "exited before showing its window"; cat "$1/app.log"; exit 1; fi
    sleep 0.1
  done
  xwininfo -root -tree | grep -q "\"Kestrune\"" || { echo "no Kestrune window"; kill -9 $pid; exit 1; }
  sleep 1
  kill -INT $pid
  for i in $(seq 1 300); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then echo "did not quit"; kill -9 $pid; exit 1; fi
  wait $pid
  rc=$?
  cat "$1/app.log"
  exit $rc
' "$exe" "$work"
echo "started, showed its window and quit cleanly"
