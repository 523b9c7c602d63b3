// The native bridge as the end-to-end fixture pages use it; each test copies this file beside
// its page, which loads it before its own script. window.ktrE2E holds:
//   backend            the bridge (undefined outside the program);
//   call(name, params) invokes a native function and resolves with its result;
//   ktrCall(cmd, p)    runs a command through "ktr_call";
//   log(line)          writes "E2E <line>" to the native log;
//   sleep(ms)          resolves after ms milliseconds;
//   start(tag, run)    runs the page's async run() once the bridge is there, logging
//                      "E2E <tag>-failed <json error>" when it throws;
//   buildSineAndClick(fixture)
//                      builds the two-track DAW project at 120 BPM with the metronome off: a MIDI
//                      track playing fixture.sfz (one note at beat 1) and an audio track with
//                      fixture.click at beat 2; resolves with { midi, loaded, note, audio, clip };
//   playLoop(from, to) loops beats from-to, plays from beat 0 and logs "E2E daw-playing {}".
(function () {
  'use strict';

  var backend = window.__JUCE__ && window.__JUCE__.backend;
  var pending = new Map();
  var nextId = -1;

  if (backend) {
    backend.addEventListener('__juce__complete', function (message) {
      var resolve = message && pending.get(message.promiseId);
      if (!resolve) return;
      pending.delete(message.promiseId);
      resolve(message.result);
    });
  }

  function call(name, params) {
    var id = nextId--;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
    });
  }

  function ktrCall(command, params) { return call('ktr_call', [command, params]); }
  function log(line) { return call('ktr_log', ['E2E ' + line]); }

  function start(tag, run) {
    Promise.resolve()
      .then(function () {
        if (!backend) throw new Error('no native bridge');
        return run();
      })
      .catch(function (error) { log(tag + '-failed ' + JSON.stringify(String(error))); });
  }

  async function buildSineAndClick(fixture) {
    await ktrCall('dawStop', []);
    await ktrCall('dawSetBPM', [120]);
    await ktrCall('dawSetMetronomeEnabled', [false]);

    var midi = await ktrCall('dawAddMidiTrack', ['sine']);
    var loaded = await ktrCall('dawLoadTrackInstrument', [midi, fixture.sfz]);
    var note = await ktrCall('dawAddMidiClip', [midi, JSON.stringify({ start: 0, length: 4, notes: [{ b: 1, l: 0.5, n: 69, v: 127 }] })]);

    var audio = await ktrCall('dawAddAudioTrack', ['click']);
    var clip = await ktrCall('dawAddAudioClip', [audio, fixture.click, 2]);
    return { midi: midi, loaded: loaded, note: note, audio: audio, clip: clip };
  }

  async function playLoop(from, to) {
    await ktrCall('dawSetLoopRegion', [from, to]);
    await ktrCall('dawSetLoopEnabled', [true]);
    await ktrCall('dawSeekBeats', [0]);
    await ktrCall('dawPlay', []);
    document.getElementById('state').textContent = 'a tocar';
    await log('daw-playing {}');
  }

  window.ktrE2E = {
    backend: backend,
    call: call,
    ktrCall: ktrCall,
    log: log,
    sleep: function (ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); },
    start: start,
    buildSineAndClick: buildSineAndClick,
    playLoop: playLoop
  };
})();
