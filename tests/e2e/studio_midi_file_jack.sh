#!/usr/bin/env bash
# The studio engine's MIDI-file playback and metronome heard through a real audio server. Starts
# JACK's dummy back end (48000 Hz, 256-sample periods) under a server name of its own, writes an
# instrument folder (one looping 440 Hz sine, keycentre 60, as "001_piano" and
# "025_guitarnylon") and a format 1 MIDI file with two channels: MIDI channel 1 (program 0) holds
# note 60 from 0.5 s to 1.5 s, channel 2 (program 24) note 72 from 1.5 s to 2.5 s. The program
# runs under a virtual display with a fixture page of its own (KTR_WEB_ROOT) that loads the file,
# reports the status and the "CH n -> name" lines and plays it; the test records the program's
# first output port with jack_rec and checks:
#   - the status "🚀 SUCESSO: Banda preparada para tocar!" and the lines "CH 1 -> 001_piano",
#     "CH 2 -> 025_guitarnylon";
#   - the recording holds 440 Hz, then 880 Hz starting one second (48000 samples, within two
#     periods) after the first note began;
#   - with the metronome on and the pads project running, "getMetroBeat" cycles 0, 1, 2, 3 in order.
# Then it quits the program (SIGINT), expects a clean exit and stops the server.
set -euo pipefail
exe="$1"
source_dir="$2"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e_studio_midi jack_lsp jack_rec
mkdir -p "$work/instruments" "$work/page"
cp "$source_dir/tests/e2e/studio_midi_page/index.html" "$source_dir/tests/e2e/lib/e2e_page.js" "$work/page/"
export KTR_WEB_ROOT="$work/page"

# The fixtures: the instrument folder, the MIDI file and the page's config.
node - "$work" << 'JS'
const fs = require("fs");
const work = process.argv[2];
const rate = 48000, frames = 48000;
const wav = Buffer.alloc(44 + frames * 2);
wav.write("RIFF", 0); wav.writeUInt32LE(36 + frames * 2, 4); wav.write("WAVE", 8);
wav.write("fmt ", 12); wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22);
wav.writeUInt32LE(rate, 24); wav.writeUInt32LE(rate * 2, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34);
wav.write("data", 36); wav.writeUInt32LE(frames * 2, 40);
for (let i = 0; i < frames; ++i) wav.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * 440 * i / rate)), 44 + 2 * i);
fs.writeFileSync(`${work}/instruments/tone.wav`, wav);
const sfz = "<region> sample=tone.wav lokey=0 hikey=127 pitch_keycenter=60 loop_mode=loop_continuous loop_start=0 loop_end=47999\n";
for (const name of ["001_piano", "025_guitarnylon", "129_percussion"]) fs.writeFileSync(`${work}/instruments/${name}.sfz`, sfz);

const vlq = (v) => { const b = [v & 0x7f]; while ((v >>= 7)) b.unshift((v & 0x7f) | 0x80); return b; };
const chunk = (id, body) => { const h = Buffer.alloc(8); h.write(id, 0); h.writeUInt32LE(0, 4); h.writeUInt32BE(body.length, 4); return Buffer.concat([h, Buffer.from(body)]); };
const track = (events) => chunk("MTrk", events.flatMap(([delta, bytes]) => [...vlq(delta), ...bytes]));
const eot = [0xff, 0x2f, 0];
// 480 ticks per quarter at 120 BPM: 960 ticks a second.
const midi = Buffer.concat([
  chunk("MThd", [0, 1, 0, 3, 0x01, 0xe0]),
  track([[0, [0xff, 0x51, 3, 0x07, 0xa1, 0x20]], [0, eot]]),
  track([[0, [0xff, 0x03, 5, ...Buffer.from("Piano")]], [0, [0xc0, 0]], [480, [0x90, 60, 100]], [960, [0x80, 60, 0]], [0, eot]]),
  track([[0, [0xc1, 24]], [1440, [0x91, 72, 100]], [960, [0x81, 72, 0]], [0, eot]]),
]);
fs.writeFileSync(`${work}/band.mid`, midi);
fs.writeFileSync(`${work}/page/config.js`,
  `window.KTR_E2E = ${JSON.stringify({ root: `${work}/instruments`, midi: `${work}/band.mid`, playMs: 4000 })};\n`);
JS

jack_dummy_start

cat > "$work/check.js" << 'JS'
// Checks the page's log lines and the recording (16, 24 or 32-bit integer or 32-bit float WAV).
const fs = require("fs");
const [appLog, wavPath] = process.argv.slice(2);
const failures = [];
const line = (name) => {
  const found = fs.readFileSync(appLog, "utf8").split("\n").find((l) => l.startsWith(`E2E ${name} `));
  return found ? JSON.parse(found.slice(`E2E ${name} `.length)) : null;
};

const loaded = line("midi-loaded");
if (!loaded) failures.push("no midi-loaded line");
else {
  if (loaded.status !== "🚀 SUCESSO: Banda preparada para tocar!") failures.push(`status: ${loaded.status}`);
  if (JSON.stringify(loaded.names) !== JSON.stringify(["CH 1 -> 001_piano", "CH 2 -> 025_guitarnylon"]))
    failures.push(`names: ${JSON.stringify(loaded.names)}`);
}

const beats = line("metro-beats");
if (!beats) failures.push("no metro-beats line");
else {
  const cycle = beats.filter((b) => b >= 0);
  if (cycle.length < 6) failures.push(`too few beats: ${JSON.stringify(beats)}`);
  for (let k = 1; k < cycle.length; ++k)
    if (cycle[k] !== (cycle[k - 1] + 1) % 4) failures.push(`beat ${cycle[k]} after ${cycle[k - 1]}`);
}

const data = fs.readFileSync(wavPath);
let pos = 12, fmt = null, samples = null;
while (pos + 8 <= data.length) {
  const id = data.toString("ascii", pos, pos + 4), size = data.readUInt32LE(pos + 4), body = pos + 8;
  if (id === "fmt ") fmt = { tag: data.readUInt16LE(body), channels: data.readUInt16LE(body + 2), bits: data.readUInt16LE(body + 14),
                              subTag: size >= 26 ? data.readUInt16LE(body + 24) : 0 };
  if (id === "data") {
    const bytes = fmt.bits / 8, frames = Math.floor(Math.min(size, data.length - body) / (bytes * fmt.channels));
    samples = new Float64Array(frames);
    const isFloat = (fmt.tag === 0xfffe ? fmt.subTag : fmt.tag) === 3;
    for (let i = 0; i < frames; ++i) {
      const at = body + i * bytes * fmt.channels;
      samples[i] = isFloat ? data.readFloatLE(at) : bytes === 2 ? data.readInt16LE(at) / 32768
                 : bytes === 3 ? data.readIntLE(at, 3) / 8388608 : data.readInt32LE(at) / 2147483648;
    }
  }
  pos = body + size + (size & 1);
}

const hzAt = (start, length) => {
  let n = 0;
  for (let i = start + 1; i < start + length; ++i) if ((samples[i - 1] < 0) !== (samples[i] < 0)) ++n;
  return n / 2 / (length / 48000);
};
if (!samples) failures.push("no audio in the recording");
else {
  const onset = samples.findIndex((v) => Math.abs(v) > 1e-3);
  if (onset < 0) failures.push("the recording is silent");
  else if (onset + 96000 > samples.length) failures.push(`the first note starts too late: ${onset}`);
  else {
    const first = hzAt(onset + 4800, 19200);
    if (Math.abs(first / 440 - 1) > 0.02) failures.push(`the first note is ${first} Hz`);
    // The first 480-sample window at 880 Hz after the first note: one second later.
    let change = -1;
    for (let w = onset; w + 480 < samples.length; w += 240)
      if (Math.abs(hzAt(w, 480) / 880 - 1) < 0.08) { change = w; break; }
    if (change < 0) failures.push("no 880 Hz note");
    else if (Math.abs(change - onset - 48000) > 1024) failures.push(`the second note starts ${change - onset} samples after the first`);
    else {
      const second = hzAt(change + 4800, 19200);
      if (Math.abs(second / 880 - 1) > 0.02) failures.push(`the second note is ${second} Hz`);
    }
    console.log(`first note at ${onset}, second ${change - onset} samples later`);
  }
}
console.log(`loaded ${JSON.stringify(loaded)}, beats ${JSON.stringify(beats)}`);
if (failures.length) { console.log(failures.join("\n")); process.exit(1); }
JS

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  exe="$0"; work="$1"
  "$exe" > "$work/app.log" 2>&1 &
  pid=$!
  playing=0
  for i in $(seq 1 300); do
    if ! kill -0 $pid 2> /dev/null; then echo "the program exited early"; cat "$work/app.log"; exit 1; fi
    if grep -q "^E2E midi-playing" "$work/app.log"; then playing=1; break; fi
    if grep -q "^E2E midi-failed" "$work/app.log"; then break; fi
    sleep 0.05
  done
  verdict=1
  if [ $playing -eq 1 ]; then
    port=$(jack_lsp -p | awk "/^[^ \t]/ { name = \$0 } /properties: output/ { print name }" | grep -v "^system:" | head -1)
    if [ -z "$port" ]; then
      echo "the program has no JACK output port"; jack_lsp -p
    else
      jack_rec -f "$work/studio.wav" -d 3 -b 32 "$port" > "$work/jack_rec.log" 2>&1 || true
      for i in $(seq 1 200); do
        grep -q "^E2E metro-beats\|^E2E midi-failed" "$work/app.log" && break
        sleep 0.1
      done
      node "$work/check.js" "$work/app.log" "$work/studio.wav" && verdict=0
    fi
  else
    echo "the page did not play the file"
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
  [ $verdict -eq 0 ] || { cat "$work/app.log"; cat "$work/jack_rec.log" 2> /dev/null; exit 1; }
' "$exe" "$work" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
echo "the studio played the MIDI file's two channels at their places and pitches through JACK, and the metronome counted 0, 1, 2, 3"
