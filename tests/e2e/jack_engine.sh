#!/usr/bin/env bash
# The real executable against a real audio server. Starts JACK's dummy back end (48000 Hz,
# 256-sample periods, paced in real time) under a server name of its own, runs the program
# under a virtual display with KTR_STUDIO_REPORT set, and checks what the studio engine
# reports (through its own dispatcher, as the page would ask) once audio blocks flow:
#   - the status recorded when the device opened is the engine's ready text;
#   - the open device is JACK's, and "getHardwareInfo" names it with 48000 Hz, 256 samples,
#     no inputs and one output pair;
#   - the engine log counts audio cycles at that rate and block size, and the first blocks
#     left their start-up diagnostic with the real block size;
#   - the page (the built-in test page, served as the fallback web root) reads the same device,
#     rate and block size through "ktr_call".
# The ready status is read from the snapshot because the first blocks replace it with their
# diagnostic before the page can ask.
# Then it quits the program (SIGINT), expects a clean exit and stops the server.
set -euo pipefail
exe="$1"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e
jack_dummy_start

export KTR_STUDIO_REPORT="$work/studio-report.json"

cat > "$work/check-report.js" << 'EOF'
// Exit 2 while the report is missing or shows fewer than 10 blocks; 1 when it is wrong; 0 when right.
const fs = require("fs");
let report;
try { report = JSON.parse(fs.readFileSync(process.argv[2], "utf8")); } catch (e) { process.exit(2); }
if (!(report.callbacks > 10)) process.exit(2);

const failures = [];
const expect = (what, actual, wanted) => {
  if (actual !== wanted) failures.push(`${what}: ${JSON.stringify(actual)}, expected ${JSON.stringify(wanted)}`);
};

expect("status when the device opened", report.openStatus,
       "✅ KTR Engine Ready (Desktop — saida estereo, entradas via Studio I/O).");
expect("device type", report.deviceType, "JACK");
expect("start-up diagnostic of the first blocks", report.status, "🔊 Callback: outCh=2 inCh=0 samples=256");

const hw = report.hardware || {};
if (!report.deviceName) failures.push("the JACK device has no name");
expect("getHardwareInfo outputName", hw.outputName, report.deviceName);
expect("getHardwareInfo inputName", hw.inputName, "System Default");
expect("getHardwareInfo sampleRate", hw.sampleRate, 48000);
expect("getHardwareInfo bufferSize", hw.bufferSize, 256);
expect("getHardwareInfo numInputs", hw.numInputs, 0);
expect("getHardwareInfo numOutputs", hw.numOutputs, 1);

// The same device as the page reads it: the built-in test page logs "E2E studio-hardware INFO <json>".
const appLog = fs.readFileSync(process.argv[3], "utf8");
const pageLine = /^E2E studio-hardware INFO (.*)$/m.exec(appLog);
if (!pageLine) process.exit(2);
const pageHw = JSON.parse(pageLine[1]);
expect("page's getHardwareInfo outputName", pageHw.outputName, report.deviceName);
expect("page's getHardwareInfo sampleRate", pageHw.sampleRate, 48000);
expect("page's getHardwareInfo bufferSize", pageHw.bufferSize, 256);

const log = report.engineLog || "";
for (const line of ["Sample Rate Real: 48000 Hz", "Buffer Size: 256 samples"])
  if (!log.includes(line)) failures.push(`engine log lacks "${line}": ${JSON.stringify(log)}`);
const cycles = /Ciclos de Áudio: (\d+)/.exec(log);
if (!cycles || Number(cycles[1]) < 1) failures.push(`engine log counts no audio cycles: ${JSON.stringify(log)}`);

if (failures.length) {
  console.log(failures.join("\n"));
  console.log(JSON.stringify(report, null, 2));
  process.exit(1);
}
console.log(`JACK device "${report.deviceName}" at ${hw.sampleRate} Hz, ${hw.bufferSize} samples; ` +
            `${report.callbacks} blocks rendered`);
EOF

status=0
run_program_checking "$exe" 300 node "$work/check-report.js" "$KTR_STUDIO_REPORT" "$work/app.log" || status=$?
if [ "$status" -ne 0 ]; then cat "$KTR_STUDIO_REPORT" 2> /dev/null || true; fi

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
echo "the studio engine ran on JACK's dummy server and the program quit cleanly"
