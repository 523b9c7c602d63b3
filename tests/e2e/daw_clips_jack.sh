#!/usr/bin/env bash
# DAW clips heard through a real audio server. Starts JACK's dummy back end (48000 Hz, 256-sample
# periods, paced in real time) under a server name of its own and runs the program under a
# virtual display with a fixture page of its own (KTR_WEB_ROOT, with the generated fixture paths)
# that, through "ktr_call", builds a MIDI track with a generated sine SFZ (a note at beat 1) and
# an audio track with a generated click WAV (at beat 2), loops beats 0-4 at 120 BPM and plays.
# Then it records the program's first output port with jack_rec and checks the recording:
#   - in every pass the click's onset follows the note's by one beat plus the resampler's
#     latency (24000 + 2 samples);
#   - the note's onsets repeat every 96000 samples (4 beats), pass after pass;
#   - five consecutive passes are the same samples.
# Then it quits the program (SIGINT), expects a clean exit and stops the server.
set -euo pipefail
exe="$1"
source_dir="$2"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e_dawclips jack_lsp jack_rec
mkdir -p "$work/page" "$work/media"
cp "$source_dir/tests/e2e/daw_clips_page/index.html" "$source_dir/tests/e2e/lib/e2e_page.js" "$work/page/"
export KTR_WEB_ROOT="$work/page"
wav_tools="$source_dir/tests/e2e/lib/wav_tools.js"

jack_dummy_start

# The fixtures: a 440 Hz sine sample (5 s, root note 69) with an instant attack and a short
# release, and a 0.1 s click (a constant, faded in and out by the clip).
node "$source_dir/tests/e2e/lib/sine_and_click.js" "$work/media"
printf 'window.KTR_FIXTURE = { sfz: %s, click: %s };\n' "\"$work/media/sine.sfz\"" "\"$work/media/click.wav\"" > "$work/page/fixture.js"

cat > "$work/check-passes.js" << 'JS'
// Checks the loop passes in the recording (its first channel).
const { readWav, onsets: findOnsets } = require(process.argv[2]);
const wav = readWav(process.argv[3]);
if (!wav) { console.log("no audio in the recording"); process.exit(1); }
const samples = wav.channels[0];

// An onset follows a silent stretch: the sample before the first non-zero one (a sine starts at
// sin(0) = 0, a clip's fade-in at 0).
const onsets = findOnsets(samples);

// Onsets alternate: the note (beat 1 of a pass), then the click (beat 2).
const failures = [];
let first = onsets.findIndex((o, k) => k + 1 < onsets.length && onsets[k + 1] - o === 24002);
if (first < 0) failures.push("no note followed by the click 24002 samples later");
const notes = [], clicks = [];
for (let k = Math.max(first, 0); k + 1 < onsets.length; k += 2) { notes.push(onsets[k]); clicks.push(onsets[k + 1]); }
for (let k = 0; k < clicks.length; ++k)
  if (clicks[k] - notes[k] !== 24002) failures.push(`pass ${k}: the click is ${clicks[k] - notes[k]} samples after the note`);
for (let k = 1; k < notes.length; ++k)
  if (notes[k] - notes[k - 1] !== 96000) failures.push(`passes ${k - 1} and ${k} start ${notes[k] - notes[k - 1]} samples apart`);
if (notes.length < 5) failures.push(`only ${notes.length} passes recorded`);
else {
  // Five passes, from each note's onset to the next: the same samples.
  let differing = 0;
  for (let k = 1; k < 5; ++k)
    for (let i = 0; i < 96000; ++i)
      if (samples[notes[k] + i] !== samples[notes[0] + i]) ++differing;
  if (differing) failures.push(`${differing} samples differ between the first five passes`);
}

console.log(`onsets ${JSON.stringify(onsets.slice(0, 12))}`);
if (failures.length) { console.log(failures.join("\n")); process.exit(1); }
JS
status=0
run_program_recording "$exe" 13 node "$work/check-passes.js" "$wav_tools" "$work/daw.wav" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
echo "the DAW played its MIDI and audio clips exactly where they sit, every loop pass, through JACK, and the program quit cleanly"
