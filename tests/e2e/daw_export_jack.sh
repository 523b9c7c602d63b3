#!/usr/bin/env bash
# The DAW's export against what it plays through a real audio server. Starts JACK's dummy back
# end (48000 Hz, 256-sample periods, paced in real time) under a server name of its own and runs
# the program under a virtual display with a fixture page of its own (KTR_WEB_ROOT, with the
# generated fixture paths) that, through "ktr_call", builds a MIDI track with a generated sine
# SFZ (a note at beat 1) and an audio track with a generated click WAV (at beat 2) at 120 BPM,
# exports the project to WAV and to MP3, then loops beats 0-4 and plays. It records the
# program's first output port with jack_rec, decodes the MP3 (lame --decode, which honours the
# encoder's info tag) and checks:
#   - the WAV is stereo at 48000 Hz and exactly the project (4 beats) plus two seconds long:
#     192000 frames;
#   - the WAV's note sits on beat 1 and its click follows it as in every live pass (live: one
#     beat plus the resampler's latency, 24002 samples; both compared above one 16-bit step,
#     since the WAV rounds the fade-in's first samples to 0);
#   - five consecutive live passes equal the exported render, aligned on the first onset, to
#     within the WAV's 16-bit step;
#   - the decoded MP3 has the WAV's length (to within one MP3 frame) and its onsets.
# Then it quits the program (SIGINT), expects a clean exit and stops the server.
set -euo pipefail
exe="$1"
source_dir="$2"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e_dawexport jack_lsp jack_rec lame
mkdir -p "$work/page" "$work/media" "$work/exports"
cp "$source_dir/tests/e2e/daw_export_page/index.html" "$source_dir/tests/e2e/lib/e2e_page.js" "$work/page/"
export KTR_WEB_ROOT="$work/page"
wav_tools="$source_dir/tests/e2e/lib/wav_tools.js"

jack_dummy_start

# The fixtures: a 440 Hz sine sample (5 s, root note 69) with an instant attack and a short
# release, and a 0.1 s click (a constant, faded in and out by the clip).
node "$source_dir/tests/e2e/lib/sine_and_click.js" "$work/media"
printf 'window.KTR_FIXTURE = { sfz: "%s", click: "%s", wav: "%s", mp3: "%s" };\n' \
  "$work/media/sine.sfz" "$work/media/click.wav" "$work/exports/song.wav" "$work/exports/song.mp3" > "$work/page/fixture.js"

cat > "$work/check-export.js" << 'JS'
const { readWav, onsets } = require(process.argv[2]);
const [live, wav, mp3] = process.argv.slice(3).map(readWav);
const failures = [];
if (!live || !wav || !mp3) { console.log("a file holds no audio", !!live, !!wav, !!mp3); process.exit(1); }

const frames = wav.channels[0].length;
if (wav.channels.length !== 2 || wav.rate !== 48000 || frames !== 192000)
  failures.push(`the WAV is ${wav.channels.length} channels at ${wav.rate} Hz, ${frames} frames (expected 2, 48000, 192000)`);

const w = wav.channels[0], heard = live.channels[0];
const wavOnsets = onsets(w);
if (wavOnsets.length !== 2 || wavOnsets[0] !== 24000)
  failures.push(`the WAV's onsets are ${JSON.stringify(wavOnsets)} (expected the note on beat 1, 24000, then the click)`);

// The click's fade-in starts below one 16-bit step, so its first samples are 0 in the WAV:
// above one step, the WAV's click follows its note exactly as it does live.
const step = 1.5 / 32768;
const wavSteps = onsets(w, step), liveSteps = onsets(heard, step);
const liveFirst = liveSteps.findIndex((o, k) => k + 1 < liveSteps.length && Math.abs(liveSteps[k + 1] - o - 24002) <= 2);
if (wavSteps.length !== 2 || liveFirst < 0 || wavSteps[1] - wavSteps[0] !== liveSteps[liveFirst + 1] - liveSteps[liveFirst])
  failures.push(`above one step the WAV's onsets ${JSON.stringify(wavSteps)} are not those of a live pass ${JSON.stringify(liveSteps.slice(0, 6))}`);

// Live: the note (beat 1 of a pass), then the click (beat 2), pass after pass.
const liveOnsets = onsets(heard);
const first = liveOnsets.findIndex((o, k) => k + 1 < liveOnsets.length && liveOnsets[k + 1] - o === 24002);
const notes = [];
for (let k = Math.max(first, 0); k + 1 < liveOnsets.length; k += 2) notes.push(liveOnsets[k]);
if (first < 0 || notes.length < 5) failures.push(`live onsets ${JSON.stringify(liveOnsets.slice(0, 12))}: fewer than five passes`);
else {
  let differing = 0, worst = 0;
  for (let k = 0; k < 5; ++k)
    for (let i = 0; i < 96000; ++i) {
      const d = Math.abs(heard[notes[k] + i] - w[wavOnsets[0] + i]);
      worst = Math.max(worst, d);
      if (d > step) ++differing;
    }
  if (differing) failures.push(`${differing} samples of five live passes differ from the export (worst ${worst})`);
}

// The MP3 against the WAV: length to within one frame, onsets where the WAV has them.
const m = mp3.channels[0];
if (Math.abs(m.length - frames) > 1152) failures.push(`the MP3 decodes to ${m.length} frames, the WAV has ${frames}`);
const mp3Onsets = onsets(m, 0.02, 2000), wavLoud = onsets(w, 0.02, 2000);
if (mp3Onsets.length !== wavLoud.length || mp3Onsets.some((o, k) => Math.abs(o - wavLoud[k]) > 32))
  failures.push(`the MP3's onsets ${JSON.stringify(mp3Onsets)} are not the WAV's ${JSON.stringify(wavLoud)}`);

console.log(`wav onsets ${JSON.stringify(wavOnsets)}, live ${JSON.stringify(liveOnsets.slice(0, 6))}, mp3 ${JSON.stringify(mp3Onsets)} vs ${JSON.stringify(wavLoud)}, mp3 frames ${m.length}`);
if (failures.length) { console.log(failures.join("\n")); process.exit(1); }
JS

cat > "$work/check.sh" << SH
set -e
lame --quiet --decode "$work/exports/song.mp3" "$work/exports/song.decoded.wav"
node "$work/check-export.js" "$wav_tools" "$work/daw.wav" "$work/exports/song.wav" "$work/exports/song.decoded.wav"
SH

status=0
run_program_recording "$exe" 13 bash "$work/check.sh" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  grep "^E2E" "$work/app.log" || true
  exit "$status"
fi

stop_jack
echo "the page exported its project to WAV and MP3, both as it plays live through JACK, and the program quit cleanly"
