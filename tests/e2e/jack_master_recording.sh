#!/usr/bin/env bash
# The master recording in the real program on a real audio server. JACK's dummy back end
# (48000 Hz, 256-sample periods, paced in real time) runs under a server name of its own; the
# program shows a fixture page of this test (KTR_WEB_ROOT) that loads a generated instrument
# (ten seconds of a 375 Hz sine, exactly 128 samples a period), holds a note, starts the recording,
# storms the dispatcher with commands for 5 s and stops the recording, reading the engine's
# audio cycle counter right before the start and right after the stop. The WAV then must hold
# the engine's cycles x 256 frames (within 2 periods), 16-bit stereo at 48000 Hz, and the held
# note must run through it without a gap or a jump (a lost block would show as either).
set -euo pipefail
exe="$1"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e_rec
mkdir -p "$HOME/Documents" "$work/web" "$work/instrument"

# The instrument: ten seconds of a 375 Hz sine at 48 kHz, longer than the whole take.
node -e '
const fs = require("fs");
const frames = 480000, data = Buffer.alloc(frames * 2);
for (let i = 0; i < frames; ++i)
  data.writeInt16LE(Math.round(16000 * Math.sin(2 * Math.PI * 375 * i / 48000)), i * 2);
const h = Buffer.alloc(44);
h.write("RIFF", 0); h.writeUInt32LE(36 + data.length, 4); h.write("WAVE", 8); h.write("fmt ", 12);
h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(48000, 24);
h.writeUInt32LE(96000, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34); h.write("data", 36);
h.writeUInt32LE(data.length, 40);
fs.writeFileSync(process.argv[1], Buffer.concat([h, data]));
' "$work/instrument/tone.wav"
cat > "$work/instrument/tone.sfz" << 'EOF'
<region> sample=tone.wav lokey=0 hikey=127 pitch_keycenter=69
EOF

cat > "$work/web/index.html" << 'EOF'
<!doctype html>
<html><head><meta charset="utf-8"><title>Kestrune master recording</title></head>
<body><p>master recording end-to-end page</p>
<script>
(async function () {
  'use strict';
  var backend = window.__JUCE__ && window.__JUCE__.backend;
  var pending = new Map(), nextId = -1;
  backend.addEventListener('__juce__complete', function (m) {
    var resolve = m && pending.get(m.promiseId);
    if (resolve) { pending.delete(m.promiseId); resolve(m.result); }
  });
  function call(name, params) {
    var id = nextId--;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
    });
  }
  function studio(name, params) { return call('ktr_call', [name, params || []]); }
  function cycles(log) { var m = /Ciclos de Áudio: (\d+)/.exec(String(log)); return m ? Number(m[1]) : -1; }
  function log(value) { call('ktr_log', ['E2E recording INFO ' + JSON.stringify(value)]); }

  try {
    var params = new URLSearchParams(location.search);
    await studio('loadSFZSync', [4, '__INSTRUMENT__']);
    await studio('noteOn', [4, 69, 110]);
    await new Promise(function (r) { setTimeout(r, 500); });

    // Read the counter and start in the same turn: the two requests are handled back to back.
    var started = await Promise.all([studio('getEngineLog'), studio('startRecording')]);
    var startStatus = String(started[0]);
    var end = Date.now() + 5000, sent = 0, k = 0;
    while (Date.now() < end) {
      var batch = [];
      for (var i = 0; i < 16; ++i, ++k) {
        switch (k % 6) {
          case 0: batch.push(studio('setChannelVolume', [7, (k % 10) / 10])); break;
          case 1: batch.push(studio('getEngineLog')); break;
          case 2: batch.push(studio('getHardwareInfo')); break;
          case 3: batch.push(studio('getMidiLog')); break;
          case 4: batch.push(studio('getCCValue', [k % 128])); break;
          default: batch.push(studio('getPadIsPlaying', [3, k % 128])); break;
        }
      }
      await Promise.all(batch);
      sent += batch.length;
    }
    var stopped = await Promise.all([studio('stopRecording'), studio('getEngineLog')]);
    var status = await studio('getEngineLog');
    log({ before: cycles(startStatus), after: cycles(stopped[1]), address: stopped[0], commands: sent,
          status: String(status).split('\n')[0] });
  } catch (e) {
    log({ error: String(e) });
  }
})();
</script></body></html>
EOF
sed -i "s|__INSTRUMENT__|$work/instrument/tone.sfz|" "$work/web/index.html"
export KTR_WEB_ROOT="$work/web"

jack_dummy_start

cat > "$work/check.js" << 'EOF'
// Exit 2 while the page has not reported yet; 1 when the recording is wrong; 0 when right.
const fs = require("fs");
const { got, fail } = require(process.argv[2]).pageReport(process.argv[3], "recording INFO");
if (!(got.before >= 0 && got.after > got.before)) fail("no audio cycles between start and stop");
if (!String(got.address).startsWith("file://")) fail("stopRecording gave no file address");

const path = decodeURIComponent(String(got.address).slice(7).replace(/\+/g, "%2B"));
const wav = fs.readFileSync(path);
if (wav.toString("ascii", 0, 4) !== "RIFF" || wav.toString("ascii", 8, 12) !== "WAVE") fail("not a WAV file");
let pos = 12, fmt = null, data = null;
while (pos + 8 <= wav.length) {
  const id = wav.toString("ascii", pos, pos + 4), size = wav.readUInt32LE(pos + 4);
  if (id === "fmt ") fmt = { channels: wav.readUInt16LE(pos + 10), rate: wav.readUInt32LE(pos + 12), bits: wav.readUInt16LE(pos + 22) };
  if (id === "data") { data = wav.subarray(pos + 8, pos + 8 + size); break; }
  pos += 8 + size + (size & 1);
}
if (!fmt || !data) fail("the WAV has no format or no data");
if (fmt.channels !== 2 || fmt.rate !== 48000 || fmt.bits !== 16) fail("format " + JSON.stringify(fmt));

const frames = data.length / 4, expected = (got.after - got.before) * 256;
if (Math.abs(frames - expected) > 2 * 256) fail(`the WAV holds ${frames} frames, the engine rendered ${expected}`);

// The held note, through the whole file: no silent run, no jump between two frames.
const left = (i) => data.readInt16LE(i * 4) / 32768, right = (i) => data.readInt16LE(i * 4 + 2) / 32768;
let peak = 0;
for (let i = 0; i < frames; ++i) peak = Math.max(peak, Math.abs(left(i)));
if (peak < 0.05) fail("the file is silent (peak " + peak + ")");
const maxStep = 2 * Math.PI * 375 / 48000 * peak * 1.25 + 4 / 32768;
let quiet = 0;
for (let i = 1; i < frames; ++i) {
  if (Math.abs(left(i) - left(i - 1)) > maxStep || Math.abs(right(i) - right(i - 1)) > maxStep)
    fail(`a jump at frame ${i}: ${left(i - 1)} -> ${left(i)} (at most ${maxStep})`);
  quiet = Math.abs(left(i)) < 0.002 && Math.abs(left(i - 1)) < 0.002 ? quiet + 1 : 0;
  if (quiet > 16) fail(`a gap of silence at frame ${i}`);
}
console.log(`${frames} frames recorded for ${got.after - got.before} cycles of 256 (${expected} frames) ` +
            `while ${got.commands} commands ran; peak ${peak.toFixed(3)}, no gap, no jump`);
EOF

status=0
run_program_checking "$exe" 600 node "$work/check.js" "$(dirname "$0")/lib/page_report.js" "$work/app.log" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
echo "the master recording held every block the engine rendered on JACK's dummy server"
