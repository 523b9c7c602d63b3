#!/usr/bin/env bash
# A DAW take through a real audio server. Starts JACK's dummy back end (48000 Hz, 256-sample
# periods, paced in real time) under a server name of its own, runs the program under a virtual
# display with a fixture page of its own (KTR_WEB_ROOT) that opens an input with
# "setAudioRouting", records a take on an audio track for 10 s while firing other commands, and
# stops it. jack_metro clicks at 120 BPM into the program's first input meanwhile. The take:
#   - lasts 10 s +- 0.2 s;
#   - every click starts exactly 24000 samples after the one before (no frame lost or repeated).
# Then it quits the program (SIGINT), expects a clean exit and stops the server.
set -euo pipefail
exe="$1"
source_dir="$2"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e_take jack_lsp jack_connect jack_metro
mkdir -p "$work/page"
cp "$source_dir/tests/e2e/daw_take_page/index.html" "$source_dir/tests/e2e/lib/e2e_page.js" "$work/page/"
export KTR_WEB_ROOT="$work/page"

jack_dummy_start

jack_metro -n ktr_metro -b 120 -f 1000 -A 0.5 -D 20 > "$work/metro.log" 2>&1 &
jack_clients=$!

cat > "$work/check-take.js" << 'JS'
// Reads the take (24-bit mono PCM WAV) and checks its length and the click spacing.
const fs = require("fs");
const data = fs.readFileSync(process.argv[2]);
let pos = 12, fmt = null, samples = null;
while (pos + 8 <= data.length) {
  const id = data.toString("ascii", pos, pos + 4), size = data.readUInt32LE(pos + 4), body = pos + 8;
  if (id === "fmt ") fmt = { channels: data.readUInt16LE(body + 2), rate: data.readUInt32LE(body + 4),
                              bits: data.readUInt16LE(body + 14) };
  if (id === "data") {
    const bytes = fmt.bits / 8, frames = Math.floor(Math.min(size, data.length - body) / (bytes * fmt.channels));
    samples = new Float64Array(frames);
    for (let i = 0; i < frames; ++i)
      samples[i] = data.readIntLE(body + i * bytes * fmt.channels, bytes) / 2 ** (fmt.bits - 1);
  }
  pos = body + size + (size & 1);
}
if (!samples) { console.log("no audio in the take"); process.exit(1); }

const failures = [];
if (fmt.channels !== 1 || fmt.bits !== 24 || fmt.rate !== 48000)
  failures.push(`format ${JSON.stringify(fmt)}, expected mono 24-bit at 48000 Hz`);
const seconds = samples.length / 48000;
if (Math.abs(seconds - 10) > 0.2) failures.push(`the take lasts ${seconds} s`);

// A click starts after a silent stretch; the onset is the first non-zero sample. Every click is
// the same wave, so the spacing of onsets is exact whatever the wave's first samples are.
const onsets = [];
let silent = 0;
for (let i = 0; i < samples.length; ++i) {
  if (samples[i] === 0) { ++silent; continue; }
  if (silent >= 4000) onsets.push(i);
  silent = 0;
}
if (onsets.length < 18) failures.push(`only ${onsets.length} clicks in ${samples.length} samples`);
for (let k = 1; k < onsets.length; ++k)
  if (onsets[k] - onsets[k - 1] !== 24000) failures.push(`clicks ${k - 1} and ${k} are ${onsets[k] - onsets[k - 1]} samples apart`);

console.log(`${samples.length} frames (${seconds} s), ${onsets.length} clicks at ${JSON.stringify(onsets.slice(0, 6))}...`);
if (failures.length) { console.log(failures.join("\n")); process.exit(1); }
JS

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  exe="$0"; work="$1"
  "$exe" > "$work/app.log" 2>&1 &
  pid=$!
  wait_for() {
    for i in $(seq 1 "$2"); do
      if ! kill -0 $pid 2> /dev/null; then echo "the program exited early"; cat "$work/app.log"; return 1; fi
      grep -q "^E2E $1" "$work/app.log" && return 0
      grep -q "^E2E take-failed" "$work/app.log" && { grep "^E2E" "$work/app.log"; return 1; }
      sleep 0.1
    done
    echo "no E2E $1 from the page"; return 1
  }
  verdict=1
  if wait_for routed 300; then
    port=$(jack_lsp -p | awk "/^[^ \t]/ { name = \$0 } /properties: input/ { print name }" | grep -v "^system:" | grep -v "^ktr_metro:" | head -1)
    if [ -z "$port" ]; then
      echo "the program has no JACK input port"; jack_lsp -p
    elif jack_connect ktr_metro:120_bpm "$port" && wait_for take-done 400; then
      grep "^E2E" "$work/app.log"
      take=$(grep "^E2E take-done" "$work/app.log" | sed -e "s/^E2E take-done //" | node -e "let s=\"\";process.stdin.on(\"data\",d=>s+=d).on(\"end\",()=>console.log(JSON.parse(s).path))")
      if [ -f "$take" ]; then node "$work/check-take.js" "$take" && verdict=0; else echo "no take at \"$take\""; fi
    fi
  fi
  kill -INT $pid
  for i in $(seq 1 300); do
    kill -0 $pid 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2> /dev/null; then echo "the program did not quit"; kill -9 $pid; cat "$work/app.log"; exit 1; fi
  rc=0
  wait $pid || rc=$?
  if [ $rc -ne 0 ]; then echo "the program exited with $rc"; cat "$work/app.log"; exit 1; fi
  [ $verdict -eq 0 ] || { cat "$work/app.log"; exit 1; }
' "$exe" "$work" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  echo "--- jack_metro ---"; cat "$work/metro.log"
  exit "$status"
fi

stop_jack
echo "a 10 s take through JACK kept every click 24000 samples apart while the page fired other commands"
