// WAV files for the end-to-end checks: writeWav16(path, rate, samples) writes a mono 16-bit
// file; readWav(path) reads 16, 24 or 32-bit integer or 32-bit float PCM and answers
// { rate, channels: [Float64Array, ...] } (null when the file holds no audio).
"use strict";
const fs = require("fs");

function writeWav16(path, rate, samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32767), i * 2));
  const h = Buffer.alloc(44);
  h.write("RIFF", 0); h.writeUInt32LE(36 + data.length, 4); h.write("WAVE", 8); h.write("fmt ", 12);
  h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34); h.write("data", 36);
  h.writeUInt32LE(data.length, 40);
  fs.writeFileSync(path, Buffer.concat([h, data]));
}

function readWav(path) {
  const data = fs.readFileSync(path);
  let pos = 12, fmt = null, channels = null;
  while (pos + 8 <= data.length) {
    const id = data.toString("ascii", pos, pos + 4), size = data.readUInt32LE(pos + 4), body = pos + 8;
    if (id === "fmt ") fmt = { tag: data.readUInt16LE(body), channels: data.readUInt16LE(body + 2),
                                rate: data.readUInt32LE(body + 4), bits: data.readUInt16LE(body + 14),
                                subTag: size >= 26 ? data.readUInt16LE(body + 24) : 0 };
    if (id === "data" && fmt) {
      const bytes = fmt.bits / 8, frames = Math.floor(Math.min(size, data.length - body) / (bytes * fmt.channels));
      const isFloat = (fmt.tag === 0xfffe ? fmt.subTag : fmt.tag) === 3;
      channels = Array.from({ length: fmt.channels }, () => new Float64Array(frames));
      for (let i = 0; i < frames; ++i)
        for (let c = 0; c < fmt.channels; ++c) {
          const at = body + (i * fmt.channels + c) * bytes;
          channels[c][i] = isFloat ? data.readFloatLE(at)
                         : bytes === 2 ? data.readInt16LE(at) / 32768
                         : bytes === 3 ? data.readIntLE(at, 3) / 8388608
                         : data.readInt32LE(at) / 2147483648;
        }
    }
    // A streamed file (lame --decode to a pipe, jack_rec cut short) may carry a size that runs
    // past the end: its data chunk ends the walk.
    if (id === "data") break;
    pos = body + size + (size & 1);
  }
  return channels ? { rate: fmt.rate, channels } : null;
}

// Onsets: the sample before the first non-zero one after at least minSilence silent samples
// (a sine starts at sin(0) = 0, a clip's fade-in at 0). With a threshold above 0, "silent"
// means at most that magnitude (decoded MP3s carry a little noise).
function onsets(samples, threshold = 0, minSilence = 2000) {
  const found = [];
  let silent = 0;
  for (let i = 0; i < samples.length; ++i) {
    if (Math.abs(samples[i]) <= threshold) { ++silent; continue; }
    if (silent >= minSilence) found.push(i - 1);
    silent = 0;
  }
  return found;
}

module.exports = { writeWav16, readWav, onsets };
