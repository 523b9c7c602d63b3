#!/usr/bin/env bash
# The page events of the host timer in the real program on a real audio server. JACK's dummy
# back end (48000 Hz, 256-sample periods, paced in real time) runs under a server name of its
# own; the program shows a fixture page of this test (KTR_WEB_ROOT) that adds a DAW track named
# with a quote, a backslash and a line break through "ktr_call", then listens to the events:
#   - "ktr_daw_status" arrives as a text that JSON.parse reads, with "sr" 48000, the track's
#     name intact, and a "cb" that grows from one event to a later one;
#   - "ktr_telemetry" names the current device at 48000 Hz with 256-sample blocks;
#   - "ktr_hardware" arrives with its device lists.
# Then it quits the program (SIGINT) and expects a clean exit.
set -euo pipefail
exe="$1"

source "$(dirname "$0")/lib/jack_dummy.sh"
jack_dummy_prepare ktr_e2e_status
mkdir -p "$work/web"

cat > "$work/web/index.html" << 'EOF'
<!doctype html>
<html><head><meta charset="utf-8"><title>Kestrune status events</title></head>
<body><p>status and telemetry end-to-end page</p>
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
  function daw(name, params) { return call('ktr_call', [name, params || []]); }
  function log(value) { call('ktr_log', ['E2E events INFO ' + JSON.stringify(value)]); }

  var statuses = [], telemetry = null, hardware = null, done = false, errors = [];
  backend.addEventListener('ktr_daw_status', function (text) {
    try { statuses.push(JSON.parse(text)); } catch (e) { if (errors.length < 3) errors.push('status not JSON: ' + String(e) + ' ' + String(text)); }
  });
  backend.addEventListener('ktr_telemetry', function (value) { telemetry = value; });
  backend.addEventListener('ktr_hardware', function (value) { hardware = value; });

  try {
    var slot = await daw('dawAddMidiTrack', ['Baixo "5" C:\\x\nfim']);
    var started = Date.now();
    while (Date.now() - started < 15000) {
      await new Promise(function (r) { setTimeout(r, 100); });
      var named = statuses.filter(function (s) { return s.tr && s.tr.length > 0; });
      if (telemetry && telemetry.device && hardware && named.length >= 2) break;
    }
    var withTrack = statuses.filter(function (s) { return s.tr && s.tr.length > 0; });
    log({ slot: slot, errors: errors, count: statuses.length,
          first: withTrack.length ? { sr: withTrack[0].sr, cb: withTrack[0].cb, nm: withTrack[0].tr[0].nm } : null,
          last: withTrack.length ? { sr: withTrack[withTrack.length - 1].sr, cb: withTrack[withTrack.length - 1].cb } : null,
          telemetry: telemetry, hardware: hardware });
  } catch (e) {
    log({ error: String(e) });
  }
})();
</script></body></html>
EOF
export KTR_WEB_ROOT="$work/web"

jack_dummy_start

cat > "$work/check.js" << 'EOF'
// Exit 2 while the page has not reported yet; 1 when an event is wrong; 0 when all are right.
const { got, fail } = require(process.argv[2]).pageReport(process.argv[3], "events INFO");
if (got.errors.length) fail("status texts the page could not parse");
if (!got.first || !got.last) fail("no status with the track arrived");
if (got.first.sr !== 48000 || got.last.sr !== 48000) fail("the status rate is not 48000");
if (got.first.nm !== "Baixo '5' C:\\x\nfim") fail("the track name came through as " + JSON.stringify(got.first.nm));
if (!(got.last.cb > got.first.cb)) fail("the callback count did not grow");
const t = got.telemetry;
if (!t || typeof t.device !== "string" || t.device.length === 0) fail("the telemetry names no device");
if (t.sampleRate !== 48000 || t.bufferSize !== 256) fail("the telemetry device is not 48000 Hz, 256 samples");
if (typeof t.level !== "number" || t.armed !== false || t.instrument !== "") fail("telemetry fields");
const h = got.hardware;
if (!h || !Array.isArray(h.inputDevices) || !Array.isArray(h.outputDevices) || h.sampleRate !== 48000 || h.bufferSize !== 256)
  fail("the hardware event is wrong");
console.log(`${got.count} status events, cb ${got.first.cb} -> ${got.last.cb}; telemetry on "${t.device}" ` +
            `at ${t.sampleRate} Hz, ${t.bufferSize} samples; outputs ${JSON.stringify(h.outputDevices)}`);
EOF

status=0
run_program_checking "$exe" 300 node "$work/check.js" "$(dirname "$0")/lib/page_report.js" "$work/app.log" || status=$?

if [ "$status" -ne 0 ]; then
  echo "--- jackd ---"; cat "$work/jackd.log"
  exit "$status"
fi

stop_jack
echo "the page followed the DAW status, the telemetry and the hardware events on JACK's dummy server"
