#!/usr/bin/env bash
# The live pads in the real program through a real audio server. Starts JACK's dummy back end
# (48000 Hz, 256-sample periods) under a server name of its own, writes a one-second WAV, a
# one-bar Standard MIDI File and a fixture page of its own (KTR_WEB_ROOT) that, through "ktr_call":
#   - loads the WAV into pad 0 of channel 4 and the MIDI file into pad 0 of channel 1 (waiting
#     for the load's status), launches both and polls "getBatchPadStatus" until both are listed
#     with rising progress;
#   - arms pad 5 of channel 2, plays four notes with "noteOn"/"noteOff", stops the take and reads
#     the notes back from "getPadGridJson".
# Meanwhile it records the program's first output port with jack_rec and checks that the audio
# pad is heard. Then it quits the program (SIGINT), expects a clean exit and stops the server.
set -euo pipefail
exe="$1"
source_dir="$2"

for tool in jackd jack_wait jack_lsp jack_rec xvfb-run node; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
server="ktr_e2e_pads_$$"
jack_pid=""

stop_jack() {
  if [ -n "$jack_pid" ] && kill -0 "$jack_pid" 2> /dev/null; then
    kill -TERM "$jack_pid" 2> /dev/null || true
    for _ in $(seq 1 50); do kill -0 "$jack_pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$jack_pid" 2> /dev/null || true
    wait "$jack_pid" 2> /dev/null || true
  fi
  jack_pid=""
}
trap 'rc=$?; [ $rc -ne 0 ] && grep -h "XRun" "$work/jackd.log" 2> /dev/null | head -n 3; stop_jack; rm -rf "$work"; exit $rc' EXIT

export HOME="$work/home"
mkdir -p "$HOME" "$work/page"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_DEFAULT_SERVER="$server"
: > "$work/alsa.conf"
export ALSA_CONFIG_PATH="$work/alsa.conf"
export KTR_WEB_ROOT="$work/page"

# The fixtures: a 440 Hz tone of one second (16-bit stereo), a one-bar MIDI file of four kicks
# as another program writes it (format 1, a tempo track at 90 BPM, running status, velocity-0
# note-offs) and the page that uses them.
node - "$work/tone.wav" << 'JS'
const fs = require("fs");
const rate = 48000, frames = 48000, channels = 2;
const data = Buffer.alloc(44 + frames * channels * 2);
data.write("RIFF", 0); data.writeUInt32LE(36 + frames * channels * 2, 4); data.write("WAVE", 8);
data.write("fmt ", 12); data.writeUInt32LE(16, 16); data.writeUInt16LE(1, 20); data.writeUInt16LE(channels, 22);
data.writeUInt32LE(rate, 24); data.writeUInt32LE(rate * channels * 2, 28); data.writeUInt16LE(channels * 2, 32); data.writeUInt16LE(16, 34);
data.write("data", 36); data.writeUInt32LE(frames * channels * 2, 40);
for (let i = 0; i < frames; ++i) {
  const v = Math.round(0.25 * Math.sin(2 * Math.PI * 440 * i / rate) * 32767);
  data.writeInt16LE(v, 44 + i * 4); data.writeInt16LE(v, 46 + i * 4);
}
fs.writeFileSync(process.argv[2], data);
JS

node - "$work/kicks.mid" << 'JS'
const fs = require("fs");
const chunk = (id, body) => { const h = Buffer.alloc(8); h.write(id, 0); h.writeUInt32BE(body.length, 4); return Buffer.concat([h, body]); };
const header = Buffer.alloc(6); header.writeUInt16BE(1, 0); header.writeUInt16BE(2, 2); header.writeUInt16BE(480, 4);
const tempo = Buffer.from([0x00, 0xff, 0x51, 0x03, 0x0a, 0x2c, 0x2a, 0x00, 0xff, 0x2f, 0x00]); // 666666 us: 90 BPM
const notes = [0x00, 0x99, 36, 100, 0x83, 0x60, 36, 0]; // a kick, off a quarter later (running status, velocity 0)
for (let k = 1; k < 4; ++k) notes.push(0x00, 36, 100, 0x83, 0x60, 36, 0);
notes.push(0x00, 0xff, 0x2f, 0x00);
fs.writeFileSync(process.argv[2], Buffer.concat([chunk("MThd", header), chunk("MTrk", tempo), chunk("MTrk", Buffer.from(notes))]));
JS

cat > "$work/page/index.html" << HTML
<!doctype html>
<html><head><meta charset="utf-8"><title>Kestrune pads</title></head>
<body><p id="state">a iniciar...</p>
<script>
(function () {
  'use strict';
  var backend = window.__JUCE__ && window.__JUCE__.backend;
  var pending = new Map();
  var nextId = -1;
  if (backend)
    backend.addEventListener('__juce__complete', function (message) {
      var resolve = message && pending.get(message.promiseId);
      if (!resolve) return;
      pending.delete(message.promiseId);
      resolve(message.result);
    });
  function call(name, params) {
    var id = nextId--;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
    });
  }
  function ktrCall(command, params) { return call('ktr_call', [command, params]); }
  function log(line) { return call('ktr_log', ['E2E ' + line]); }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  async function run() {
    if (!backend) throw new Error('no native bridge');
    await ktrCall('loadPadAudioFile', [4, 0, '$work/tone.wav']); // channels 0..3 start muted
    await ktrCall('loadPadLoop', [1, 0, '$work/kicks.mid', 'Bateria']);
    var loaded = '';
    for (var w = 0; w < 50 && loaded.indexOf('Pad 0 sanitizado') < 0; ++w) {
      await sleep(40);
      loaded = String(await ktrCall('getEngineLog', []));
    }
    if (loaded.indexOf('Pad 0 sanitizado e carregado com sucesso!') < 0) throw new Error('the MIDI file did not load: ' + loaded);
    var loadedGrid = JSON.parse(await ktrCall('getPadGridJson', [1, 0]));
    if (!loadedGrid.N36 || loadedGrid.N36.filter(function (v) { return v > 0; }).length !== 4)
      throw new Error('the MIDI file gave another loop: ' + JSON.stringify(loadedGrid));
    await ktrCall('playPad', [4, 0]);
    await ktrCall('playPad', [1, 0]);

    var seen = { audio: [], midi: [] };
    for (var i = 0; i < 20; ++i) {
      await sleep(60);
      var status = JSON.parse(await ktrCall('getBatchPadStatus', []));
      status.p.forEach(function (entry) {
        if (entry[0] === 4 && entry[1] === 0) seen.audio.push(entry[2]);
        if (entry[0] === 1 && entry[1] === 0) seen.midi.push(entry[2]);
      });
    }
    var rises = function (list) { return list.length >= 3 && list.some(function (v, k) { return k > 0 && v > list[k - 1]; }); };
    if (!rises(seen.audio) || !rises(seen.midi)) throw new Error('no rising progress: ' + JSON.stringify(seen));

    await ktrCall('startNoteRecording', [2, 5]);
    var notes = [60, 62, 64, 65];
    for (var n = 0; n < notes.length; ++n) {
      await ktrCall('noteOn', [2, notes[n], 100]);
      await sleep(120);
      await ktrCall('noteOff', [2, notes[n]]);
      await sleep(130);
    }
    await sleep(100);
    await ktrCall('stopNoteRecording', [2]);
    var grid = await ktrCall('getPadGridJson', [2, 5]);
    var parsed = JSON.parse(grid);
    var missing = notes.filter(function (note) { return !parsed['N' + note]; });
    if (missing.length) throw new Error('notes missing from the grid: ' + JSON.stringify(missing) + ' in ' + grid);
    document.getElementById('state').textContent = 'ok';
    await log('pads-ok ' + JSON.stringify({ audio: seen.audio.slice(0, 6), midi: seen.midi.slice(0, 6), keys: Object.keys(parsed) }));
  }
  run().catch(function (error) { log('pads-failed ' + JSON.stringify(String(error))); });
})();
</script></body></html>
HTML

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jack_pid=$!
if ! jack_wait -s "$server" -w -t 20 > /dev/null 2>&1; then
  echo "the JACK server did not start"; cat "$work/jackd.log"; exit 1
fi

cat > "$work/check-tone.js" << 'JS'
// The recording holds the audio pad: a stretch of 440 Hz (about 880 zero crossings a second).
const fs = require("fs");
const data = fs.readFileSync(process.argv[2]);
let pos = 12, fmt = null, samples = null;
while (pos + 8 <= data.length) {
  const id = data.toString("ascii", pos, pos + 4), size = data.readUInt32LE(pos + 4), body = pos + 8;
  if (id === "fmt ") fmt = { tag: data.readUInt16LE(body), channels: data.readUInt16LE(body + 2), bits: data.readUInt16LE(body + 14),
                              subTag: size >= 26 ? data.readUInt16LE(body + 24) : 0 };
  if (id === "data") {
    const bytes = fmt.bits / 8, frames = Math.floor(Math.min(size, data.length - body) / (bytes * fmt.channels));
    const isFloat = (fmt.tag === 0xfffe ? fmt.subTag : fmt.tag) === 3;
    samples = new Float64Array(frames);
    for (let i = 0; i < frames; ++i) {
      const at = body + i * bytes * fmt.channels;
      samples[i] = isFloat ? data.readFloatLE(at) : bytes === 2 ? data.readInt16LE(at) / 32768
                 : bytes === 3 ? data.readIntLE(at, 3) / 8388608 : data.readInt32LE(at) / 2147483648;
    }
  }
  pos = body + size + (size & 1);
}
if (!samples) { console.log("no audio in the recording"); process.exit(1); }
let best = 0;
for (let start = 0; start + 48000 <= samples.length; start += 12000) {
  let crossings = 0, loud = 0;
  for (let i = start + 1; i < start + 48000; ++i) {
    if ((samples[i - 1] < 0) !== (samples[i] < 0)) ++crossings;
    if (Math.abs(samples[i]) > 0.01) ++loud;
  }
  if (loud > 24000 && Math.abs(crossings - 880) < 40) best = Math.max(best, loud);
}
console.log(`a second of 440 Hz ${best > 0 ? "heard" : "not heard"} in ${samples.length} samples`);
process.exit(best > 0 ? 0 : 1);
JS

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  exe="$0"; work="$1"
  "$exe" > "$work/app.log" 2>&1 &
  pid=$!
  port=""
  for i in $(seq 1 200); do
    port=$(jack_lsp -p 2> /dev/null | awk "/^[^ \t]/ { name = \$0 } /properties: output/ { print name }" | grep -v "^system:" | head -1 || true)
    [ -n "$port" ] && break
    kill -0 $pid 2> /dev/null || break
    sleep 0.1
  done
  verdict=1
  if [ -n "$port" ]; then
    jack_rec -f "$work/pads.wav" -d 8 -b 32 "$port" > "$work/jack_rec.log" 2>&1 &
    rec=$!
  fi
  done_page=0
  for i in $(seq 1 300); do
    if ! kill -0 $pid 2> /dev/null; then echo "the program exited early"; cat "$work/app.log"; exit 1; fi
    if grep -q "^E2E pads-" "$work/app.log"; then done_page=1; break; fi
    sleep 0.1
  done
  [ -n "$port" ] && wait $rec || true
  if grep -q "^E2E pads-ok" "$work/app.log"; then
    grep "^E2E pads-ok" "$work/app.log"
    if [ -n "$port" ] && node "$work/check-tone.js" "$work/pads.wav"; then verdict=0; fi
  else
    grep "^E2E pads-" "$work/app.log" || echo "the page did not finish"
  fi
  kill -INT $pid
  for i in $(seq 1 300); do kill -0 $pid 2> /dev/null || break; sleep 0.1; done
  if kill -0 $pid 2> /dev/null; then echo "the program did not quit"; kill -9 $pid; cat "$work/app.log"; exit 1; fi
  rc=0
  wait $pid || rc=$?
  if [ $rc -ne 0 ]; then echo "the program exited with $rc"; cat "$work/app.log"; exit 1; fi
  [ $verdict -eq 0 ] || { cat "$work/app.log"; exit 1; }
' "$exe" "$work" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
echo "pads loaded, launched and recorded through the page; the audio pad was heard through JACK"
