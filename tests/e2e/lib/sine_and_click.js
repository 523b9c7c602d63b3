// The media of the sine-and-click DAW project (ktrE2E.buildSineAndClick), written into the folder
// given as the first argument: sine.wav, a 440 Hz sine (5 s at 48000 Hz); sine.sfz, one region
// over it on every key (root note 69) with an instant attack and a short release; click.wav, a
// 0.1 s constant (faded in and out by the clip).
"use strict";
const fs = require("fs");
const { writeWav16 } = require("./wav_tools.js");

const dir = process.argv[2];
writeWav16(dir + "/sine.wav", 48000, Array.from({ length: 48000 * 5 }, (_, i) => 0.5 * Math.sin(2 * Math.PI * 440 * i / 48000)));
fs.writeFileSync(dir + "/sine.sfz", "<region> sample=sine.wav lokey=0 hikey=127 pitch_keycenter=69 ampeg_attack=0 ampeg_release=0.01\n");
writeWav16(dir + "/click.wav", 48000, Array.from({ length: 4800 }, () => 0.5));
