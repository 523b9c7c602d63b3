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

for tool in jackd jack_wait xvfb-run node; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
server="ktr_e2e_$$"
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
trap 'stop_jack; rm -rf "$work"' EXIT

export HOME="$work/home"
mkdir -p "$HOME"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_DEFAULT_SERVER="$server"
# ALSA comes first among the device types: on a machine with sound cards it would be picked.
# An empty ALSA configuration hides them, so the program opens the JACK server's device.
: > "$work/alsa.conf"
export ALSA_CONFIG_PATH="$work/alsa.conf"

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jack_pid=$!

if ! jack_wait -s "$server" -w -t 20 > /dev/null 2>&1; then
  echo "the JACK server did not start"; cat "$work/jackd.log"; exit 1
fi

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
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  exe="$0"; work="$1"
  "$exe" > "$work/app.log" 2>&1 &
  pid=$!
  verdict=2
  for i in $(seq 1 300); do
    if ! kill -0 $pid 2> /dev/null; then echo "the program exited early"; cat "$work/app.log"; exit 1; fi
    verdict=0
    node "$work/check-report.js" "$KTR_STUDIO_REPORT" "$work/app.log" || verdict=$?
    [ $verdict -ne 2 ] && break
    sleep 0.1
  done
  if [ $verdict -eq 2 ]; then
    echo "no audio blocks reached the studio engine within 30 s"
    cat "$KTR_STUDIO_REPORT" 2> /dev/null || true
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
  [ $verdict -eq 0 ] || { cat "$work/app.log"; exit 1; }
' "$exe" "$work" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
echo "the studio engine ran on JACK's dummy server and the program quit cleanly"
