#!/usr/bin/env bash
# The live-pads export in the real program on a real audio server (JACK's dummy back end, a
# server name of its own). The fixture page (KTR_WEB_ROOT) loads a generated instrument (a
# 375 Hz sine) into channel 4 and a generated one-bar MIDI loop into pad 0 of it, repeated
# twice, and exports the project to WAV and to MP3. It then loads both files as audio pads, so
# the program's own readers decode them, and reports their lengths and level overviews. Both
# must answer their paths, the status must say 6.0 s (two 2-second passes and the 2-second
# tail), the WAV must be 16-bit stereo at the device's rate, the decoded lengths must agree
# within a block (256 frames) and the levels within 0.5 dB wherever the tone sounds. A third,
# long export is left running when the program quits: the quit must stop it promptly and leave
# no file of it behind.
set -euo pipefail
exe="$1"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e_padsexport
mkdir -p "$HOME/Documents" "$work/web" "$work/instrument" "$work/out" "$work/quit"
cp "$(dirname "$0")/lib/e2e_page.js" "$work/web/"

# The instrument (ten seconds of a 375 Hz sine at 48 kHz) and the loop: note 69 held for one
# 4/4 bar at 480 ticks per quarter note (2.0 pad units), the track ending with it.
node -e '
const fs = require("fs");
const frames = 480000, data = Buffer.alloc(frames * 2);
for (let i = 0; i < frames; ++i)
  data.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * 375 * i / 48000)), i * 2);
const h = Buffer.alloc(44);
h.write("RIFF", 0); h.writeUInt32LE(36 + data.length, 4); h.write("WAVE", 8); h.write("fmt ", 12);
h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(48000, 24);
h.writeUInt32LE(96000, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34); h.write("data", 36);
h.writeUInt32LE(data.length, 40);
fs.writeFileSync(process.argv[1], Buffer.concat([h, data]));

// MThd + one MTrk: tempo 120, note on at 0, note off and end of track at 1920 ticks.
const track = Buffer.from([0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0x90, 69, 100,
                           0x8f, 0x00, 0x80, 69, 0x00, 0x00, 0xff, 0x2f, 0x00]);
const head = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0]);
const mtrk = Buffer.alloc(8); mtrk.write("MTrk", 0); mtrk.writeUInt32BE(track.length, 4);
fs.writeFileSync(process.argv[2], Buffer.concat([head, mtrk, track]));
' "$work/instrument/tone.wav" "$work/instrument/loop.mid"
cat > "$work/instrument/tone.sfz" << 'EOF'
<region> sample=tone.wav lokey=0 hikey=127 pitch_keycenter=69
EOF

cat > "$work/web/index.html" << 'EOF'
<!doctype html>
<html><head><meta charset="utf-8"><title>Kestrune pads export</title>
<script src="e2e_page.js"></script></head>
<body><p>live-pads export end-to-end page</p>
<script>
(async function () {
  'use strict';
  var e2e = window.ktrE2E, studio = e2e.ktrCall;
  function report(value) { e2e.log('padsexport ' + JSON.stringify(value)); }
  async function until(what, ms) {
    for (var end = Date.now() + ms; Date.now() < end; await e2e.sleep(50))
      if (await what()) return true;
    return false;
  }

  try {
    await studio('loadSFZSync', [4, '__WORK__/instrument/tone.sfz']);
    await studio('loadPadLoop', [4, 0, '__WORK__/instrument/loop.mid', 'loop']);
    if (!await until(async function () { return String(await studio('getPadGridJson', [4, 0])).length > 0; }, 10000))
      return report({ error: 'the loop did not load' });
    await studio('setPadRepeatCount', [4, 0, 2]);

    var wav = await studio('exportLivePadsWav', ['__WORK__/out/pads.wav']);
    var wavStatus = String(await studio('getEngineLog')).split('\n')[0];
    var mp3 = await studio('exportLivePadsMp3', ['__WORK__/out/pads.mp3', 192]);
    var mp3Status = String(await studio('getEngineLog')).split('\n')[0];
    var progress = await studio('getLivePadsExportProgress');

    // Decoded by the program's own readers: both files become audio pads of channel 5.
    await studio('loadPadAudioFile', [5, 0, String(wav)]);
    await studio('loadPadAudioFile', [5, 1, String(mp3)]);
    var loaded = await until(async function () {
      return (await studio('getPadAudioFileSeconds', [5, 0])) > 0 && (await studio('getPadAudioFileSeconds', [5, 1])) > 0;
    }, 10000);

    // A long export left running (1 BPM: it would render 30 minutes) when the program quits:
    // the quit stops it and removes its partial file.
    await studio('setGlobalBPM', [1]);
    studio('exportLivePadsWav', ['__WORK__/quit/long.wav']);
    var running = await until(async function () {
      var p = await studio('getLivePadsExportProgress');
      return p > 0.001 && p < 0.5;
    }, 10000);

    report({ running: running, wav: wav, mp3: mp3, wavStatus: wavStatus, mp3Status: mp3Status, progress: progress, loaded: loaded,
             wavSeconds: await studio('getPadAudioFileSeconds', [5, 0]),
             mp3Seconds: await studio('getPadAudioFileSeconds', [5, 1]),
             wavLevels: JSON.parse(await studio('getPadAudioWaveform', [5, 0])),
             mp3Levels: JSON.parse(await studio('getPadAudioWaveform', [5, 1])) });
  } catch (e) {
    report({ error: String(e) });
  }
})();
</script></body></html>
EOF
sed -i "s|__WORK__|$work|g" "$work/web/index.html"
export KTR_WEB_ROOT="$work/web"

jack_dummy_start

cat > "$work/check.js" << 'EOF'
// Exit 2 while the page has not reported yet; 1 when the export is wrong; 0 when right.
const fs = require("fs");
const { got, fail } = require(process.argv[2]).pageReport(process.argv[3], "padsexport");

const outDir = process.argv[4];
if (got.wav !== outDir + "/pads.wav") fail("exportLivePadsWav answered " + JSON.stringify(got.wav));
if (got.mp3 !== outDir + "/pads.mp3") fail("exportLivePadsMp3 answered " + JSON.stringify(got.mp3));
for (const s of [got.wavStatus, got.mp3Status])
  if (s !== "✅ Export Live Pads: 6.0 s") fail("status " + JSON.stringify(s));
if (got.progress !== 1) fail("progress after the export: " + got.progress);
if (!got.loaded) fail("the program's readers did not open both files");
if (!got.running) fail("the long export did not start");
if (fs.readdirSync(outDir).length !== 2) fail("files beside the exports: " + fs.readdirSync(outDir).join(", "));

// The WAV as written: 16-bit stereo at the device's 48000 Hz, as long as its reader says.
const wav = fs.readFileSync(got.wav);
let pos = 12, fmt = null, dataBytes = -1;
while (pos + 8 <= wav.length) {
  const id = wav.toString("ascii", pos, pos + 4), size = wav.readUInt32LE(pos + 4);
  if (id === "fmt ") fmt = { channels: wav.readUInt16LE(pos + 10), rate: wav.readUInt32LE(pos + 12), bits: wav.readUInt16LE(pos + 22) };
  if (id === "data") { dataBytes = size; break; }
  pos += 8 + size + (size & 1);
}
if (!fmt || fmt.channels !== 2 || fmt.rate !== 48000 || fmt.bits !== 16) fail("WAV format " + JSON.stringify(fmt));
const frames = dataBytes / 4;
if (Math.abs(frames / 48000 - got.wavSeconds) > 1 / 48000) fail(`the WAV holds ${frames} frames, its reader says ${got.wavSeconds} s`);
if (Math.abs(frames - 6 * 48000) > 256) fail(`the WAV holds ${frames} frames, not 6 s`);

// Lengths within a block, levels within 0.5 dB where the tone sounds (the passes: 0 to 4 s).
const block = 256 / 48000;
if (Math.abs(got.wavSeconds - got.mp3Seconds) > block) fail(`lengths ${got.wavSeconds} s (WAV) and ${got.mp3Seconds} s (MP3)`);
if (got.wavLevels.length !== 100 || got.mp3Levels.length !== 100) fail("level overviews of 100 points expected");
let compared = 0, worst = 0;
for (let i = 0; i < 100; ++i) {
  const a = got.wavLevels[i], b = got.mp3Levels[i];
  if (i < 60 && a < 0.05) fail(`the WAV is quiet at point ${i} while the tone should sound (${a})`);
  if (i > 75 && a > 0.001) fail(`the tail is not silent at point ${i} (${a})`);
  if (a < 0.05) continue;
  const db = Math.abs(20 * Math.log10(b / a));
  worst = Math.max(worst, db); ++compared;
  if (!(db <= 0.5)) fail(`levels differ by ${db.toFixed(2)} dB at point ${i}: ${a} (WAV) vs ${b} (MP3)`);
}
console.log(`WAV ${got.wavSeconds} s and MP3 ${got.mp3Seconds} s (${frames} frames); ${compared} level points ` +
            `within ${worst.toFixed(3)} dB`);
EOF

status=0
run_program_checking "$exe" 600 node "$work/check.js" "$(dirname "$0")/lib/page_report.js" "$work/app.log" "$work/out" || status=$?

if [ "$status" -eq 0 ] && [ -n "$(ls -A "$work/quit")" ]; then
  echo "the quit left files of the running export: $(ls -A "$work/quit")"; status=1
fi

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
