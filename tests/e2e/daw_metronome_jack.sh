#!/usr/bin/env bash
# The DAW engine heard through a real audio server. Starts JACK's dummy back end (48000 Hz,
# 256-sample periods, paced in real time) under a server name of its own, runs the program under
# a virtual display with a fixture page of its own (KTR_WEB_ROOT) that, through "ktr_call", sets
# the DAW to 120 BPM in 4/4 with the metronome on and plays it. Then it records the program's
# first output port with jack_rec and checks the clicks in the recording:
#   - consecutive clicks start exactly 24000 samples apart (one beat at 120 BPM);
#   - the high click (1760 Hz) comes on every fourth one, the others are low (880 Hz).
# Then it quits the program (SIGINT), expects a clean exit and stops the server.
set -euo pipefail
exe="$1"
source_dir="$2"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e_daw jack_lsp jack_rec
mkdir -p "$work/page"
cp "$source_dir/tests/e2e/daw_metronome_page/index.html" "$source_dir/tests/e2e/lib/e2e_page.js" "$work/page/"
export KTR_WEB_ROOT="$work/page"
wav_tools="$source_dir/tests/e2e/lib/wav_tools.js"

jack_dummy_start

cat > "$work/check-clicks.js" << 'JS'
// Checks the metronome's clicks in the recording (its first channel).
const { readWav, onsets: findOnsets } = require(process.argv[2]);
const wav = readWav(process.argv[3]);
if (!wav) { console.log("no audio in the recording"); process.exit(1); }
const samples = wav.channels[0];

// A click starts after a silent stretch; its first sample is sin(0) = 0, so the onset is the
// sample before the first non-zero one.
const onsets = findOnsets(samples);

const crossings = (start) => {
  let n = 0;
  for (let i = start + 2; i < Math.min(samples.length, start + 1400); ++i)
    if ((samples[i - 1] < 0) !== (samples[i] < 0)) ++n;
  return n;
};
const high = onsets.map((o) => crossings(o) > 75); // 1760 Hz crosses about 100 times, 880 Hz about 50

const failures = [];
if (onsets.length < 8) failures.push(`only ${onsets.length} clicks in ${samples.length} samples`);
for (let k = 1; k < onsets.length; ++k)
  if (onsets[k] - onsets[k - 1] !== 24000) failures.push(`clicks ${k - 1} and ${k} are ${onsets[k] - onsets[k - 1]} samples apart`);
const firstHigh = high.indexOf(true);
if (firstHigh < 0 || firstHigh > 3) failures.push("no high click among the first four");
for (let k = 0; k < high.length; ++k)
  if (firstHigh >= 0 && high[k] !== ((k - firstHigh) % 4 === 0)) failures.push(`click ${k} is ${high[k] ? "high" : "low"}`);

console.log(`${onsets.length} clicks at ${JSON.stringify(onsets.slice(0, 12))}; high: ${JSON.stringify(high)}`);
if (failures.length) { console.log(failures.join("\n")); process.exit(1); }
JS

status=0
run_program_recording "$exe" 5 node "$work/check-clicks.js" "$wav_tools" "$work/daw.wav" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
echo "the DAW metronome clicked on every beat at 120 BPM through JACK and the program quit cleanly"
