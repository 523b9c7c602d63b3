// How each command becomes a module method: promises, cached getters, slot predictions,
// mutations that invalidate the heavy caches, fire-and-forget calls.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridge, settle, plain, hasSettled } = require('./bridgeHarness');

const UNHANDLED = { __unhandled: true };

const ASYNC_COMMANDS = [
  'dawAddMidiClip', 'dawAddAudioClip', 'dawUpdateClipNotes', 'dawRemoveClip', 'dawMoveClip',
  'dawResizeMidiClip', 'dawTrimClip', 'dawSplitClip', 'dawSetClipGain', 'dawSetClipFades',
  'dawImportMidiProject', 'dawStopMidiCapture', 'dawStopAudioRecording', 'dawStartPreview',
  'dawLoadTrackInstrument', 'stopRecording', 'ktr_pick_audio', 'dawExportWav', 'dawExportMp3',
  'dawPreloadInstruments', 'ktr_save_file', 'exportProjectMidi', 'exportPadMidi', 'encodeWavToMp3',
  'loadPadAudioFile', 'getPadAudioWaveform', 'loadSFZSync', 'exportLivePadsWav', 'exportLivePadsMp3',
  'dawStopMasterRec', 'dawGetClipWaveformFull', 'getPadAudioFileSeconds'];

// Every synchronous getter with what it answers before the native side has answered it.
const SYNC_GETTER_DEFAULTS = [
  ['getChannelLevel', 0], ['getTunerFrequency', 0], ['getMetroBeat', 0], ['getGlobalScenePad', 0],
  ['getPadProgress', 0], ['getPadIsPlaying', false], ['getPadIsQueued', false], ['getPadGridJson', '[]'],
  ['getBatchPadStatus', '{"p":[],"q":[]}'], ['getNumInputChannels', 0], ['getNumOutputChannels', 0],
  ['getAvailableDevices', []], ['getAvailableInputDevices', []], ['getHardwareInfo', {}],
  ['getEngineLog', ''], ['getMidiLog', ''], ['getLoadedMidiInstruments', []], ['getCCValue', 0],
  ['getLastReceivedCC', 0], ['getDawStatus', '{"tr":[]}'], ['dawGetLastLoadLog', ''],
  ['dawGetTrackClips', '[]'], ['dawGetClipNotes', '[]'], ['getClipWaveformJson', '[]'],
  ['dawGetTunerFrequency', 0], ['dawIsInstalled', true], ['dawGetAllTrackClips', '{}']];

const HEAVY_GETTERS = ['dawGetTrackClips', 'dawGetClipNotes', 'getClipWaveformJson', 'dawGetAllTrackClips'];
const LIGHT_GETTERS = SYNC_GETTER_DEFAULTS.map(([name]) => name).filter((n) => !HEAVY_GETTERS.includes(n));

const MUTATORS = [
  'dawAddMidiClip', 'dawAddAudioClip', 'dawUpdateClipNotes', 'dawRemoveClip', 'dawMoveClip',
  'dawResizeMidiClip', 'dawStretchMidiClip', 'dawStretchAudioClip', 'dawTrimClip', 'dawSplitClip',
  'dawSetClipGain', 'dawSetClipFades', 'dawSetClipStretch', 'dawClearTrackClips', 'dawClearAllTracks',
  'dawSetClipReverse', 'dawSetClipPan', 'dawSetClipMute', 'dawImportMidiProject', 'dawStopMidiCapture',
  'dawStopAudioRecording', 'dawAddMidiTrack', 'dawAddAudioTrack', 'dawRemoveTrack'];

// Commands that follow none of the special rules: sent, nothing awaited.
const FIRE_AND_FORGET = [
  'playPad', 'stopPad', 'setBpm', 'dawPlay', 'dawStop', 'dawSetTrackVolume', 'dawSetTrackPan',
  'dawSetTrackName', 'dawSetClipPan', 'dawClearAllTracks', 'dawStretchMidiClip', 'setInputPassthroughEnabled'];

function page(options) {
  return loadBridge(Object.assign({ expo: {} }, options));
}

function status(tracks, rev) {
  const s = { st: 0, tr: tracks.map((i) => ({ i, ty: 0, nm: 'Track ' + (i + 1) })) };
  if (rev !== undefined)
    s.rev = rev;
  return JSON.stringify(s);
}

function cachedStatus(b) {
  return JSON.parse(b.module.getDawStatus());
}

test('async commands return a promise of the native answer', async (t) => {
  for (const name of ASYNC_COMMANDS) {
    await t.test(name, async () => {
      const b = page();
      const promise = b.module[name]('a', 2);
      assert.equal(typeof promise.then, 'function');
      assert.deepEqual(plain(b.backend.commands(name)[0].args), ['a', 2]);
      assert.equal(await hasSettled(promise), false);

      b.backend.answer(name, { ok: name });
      assert.deepEqual(plain(await promise), { ok: name });
    });
  }
});

test('an unhandled async command resolves to -1 and is logged once however often it is called', async (t) => {
  for (const name of ASYNC_COMMANDS) {
    await t.test(name, async () => {
      const b = page();
      const results = [b.module[name](), b.module[name](), b.module[name]()];
      b.backend.answerAll(() => UNHANDLED);
      assert.deepEqual(await Promise.all(results), [-1, -1, -1]);
      await settle();
      assert.deepEqual(b.backend.logs().filter((l) => l.startsWith('NAO IMPLEMENTADO')),
        ['NAO IMPLEMENTADO | ' + name]);
    });
  }
});

test('synchronous getters answer their default before the first answer, with or without a native side',
  async (t) => {
    for (const backend of [true, false]) {
      for (const [name, expected] of SYNC_GETTER_DEFAULTS) {
        await t.test((backend ? 'runtime: ' : 'no runtime: ') + name, async () => {
          const b = page({ backend });
          assert.deepEqual(plain(b.module[name](0)), expected);
          await settle();
          // Without a runtime the call resolves to null, which is never stored.
          assert.deepEqual(plain(b.module[name](0)), expected);
        });
      }
    }
  });

test('a light getter sends one request per call and answers from the cache', async (t) => {
  for (const name of LIGHT_GETTERS) {
    await t.test(name, async () => {
      const b = page();
      b.module[name](1);
      assert.equal(b.backend.commands(name).length, 1);
      b.backend.answer(name, 'answer-1');
      await settle();

      assert.equal(b.module[name](1), 'answer-1');
      assert.equal(b.backend.commands(name).length, 2);
      // Other arguments are another key.
      assert.notEqual(b.module[name](2), 'answer-1');
    });
  }
});

test('a light getter keeps its value for answers that carry nothing', async (t) => {
  const answers = [
    ['unhandled', UNHANDLED],
    ['null', null],
    ['undefined', undefined]
  ];
  for (const [label, answer] of answers) {
    await t.test(label, async () => {
      const b = page();
      b.module.getEngineLog();
      b.backend.answer('getEngineLog', 'motor pronto');
      await settle();
      b.module.getEngineLog();
      b.backend.answer('getEngineLog', answer);
      await settle();
      assert.equal(b.module.getEngineLog(), 'motor pronto');
    });
  }
});

// Polled faster than its round trip, a getter always has a newer request out when an answer
// arrives; the cache must still move, while an answer overtaken by a newer one is dropped.
test('a polled light getter stores every answer that is newer than the stored one', async (t) => {
  await t.test('answers arriving in order while the page keeps polling', async () => {
    const b = page();
    b.module.getMetroBeat();
    const seen = [];
    for (let beat = 1; beat <= 4; ++beat) {
      b.module.getMetroBeat(); // the next poll goes out before the previous answer is back
      b.backend.answer('getMetroBeat', beat);
      await settle();
      seen.push(b.module.getMetroBeat());
    }
    assert.deepEqual(seen, [1, 2, 3, 4]);
  });

  await t.test('an older answer arriving after a newer one', async () => {
    const b = page();
    b.module.getTunerFrequency();
    b.module.getTunerFrequency();
    const [older, newer] = b.backend.commands('getTunerFrequency');
    b.backend.complete(newer.resultId, 440);
    b.backend.complete(older.resultId, 415);
    await settle();
    assert.equal(b.module.getTunerFrequency(), 440);
  });

  await t.test('an answer to a request sent before a status event', async () => {
    const b = page();
    b.module.getDawStatus();
    b.backend.fromNative('ktr_daw_status', status([0, 1], 7));
    b.backend.answer('getDawStatus', status([0], 6));
    await settle();
    assert.deepEqual(cachedStatus(b).tr.map((tr) => tr.i), [0, 1]);
  });
});

test('a heavy getter sends one request per key at a time and none while the key is fresh', async (t) => {
  for (const name of HEAVY_GETTERS) {
    await t.test(name, async () => {
      const b = page();
      assert.deepEqual(plain(b.module[name](0, 1)), plain(SYNC_GETTER_DEFAULTS.find(([n]) => n === name)[1]));
      b.module[name](0, 1); // same frame, same key
      assert.equal(b.backend.commands(name).length, 1);

      b.backend.answer(name, '[{"id":1}]');
      await settle();
      for (let frame = 0; frame < 5; ++frame)
        assert.equal(b.module[name](0, 1), '[{"id":1}]');
      assert.equal(b.backend.commands(name).length, 1);

      b.module[name](0, 2); // another key has its own request
      assert.equal(b.backend.commands(name).length, 2);
    });
  }
});

test('after a mutation a heavy read answers the old value at once and asks again', async (t) => {
  for (const mutator of MUTATORS) {
    await t.test(mutator, async () => {
      const b = page();
      b.module.dawGetTrackClips(0);
      b.module.getClipWaveformJson(0, 0);
      b.backend.answerAll(() => '[{"id":1}]');
      await settle();

      b.module[mutator](0, 1);
      b.backend.answerAll((name) => (name === mutator ? true : '[]'));
      await settle();

      for (const getter of ['dawGetTrackClips', 'getClipWaveformJson']) {
        const before = b.backend.commands(getter).length;
        const args = getter === 'dawGetTrackClips' ? [0] : [0, 0];
        assert.equal(b.module[getter](...args), '[{"id":1}]', getter + ' answers the old value');
        assert.equal(b.backend.commands(getter).length, before + 1, getter + ' asks again');
      }
    });
  }
});

test('"dawMoveClip" makes the clips stale as soon as it is sent', async () => {
  const b = page();
  b.module.dawGetTrackClips(2);
  b.backend.answer('dawGetTrackClips', '[{"id":1,"s":0}]');
  await settle();

  b.module.dawMoveClip(2, 1, 4.0);
  assert.equal(b.module.dawGetTrackClips(2), '[{"id":1,"s":0}]');
  assert.equal(b.backend.commands('dawGetTrackClips').length, 2);
});

test('an answer requested before a mutation leaves the key stale', async () => {
  const b = page();
  b.module.dawGetAllTrackClips();
  b.backend.answer('dawGetAllTrackClips', '{"0":[]}');
  await settle();

  b.module.dawSetClipGain(0, 1, 0.5);                 // stale
  b.module.dawGetAllTrackClips();                    // request A in flight
  b.module.dawSetClipMute(0, 1, true);               // stale again while A travels
  b.backend.answer('dawGetAllTrackClips', '{"0":[{"id":1}]}');
  await settle();

  assert.equal(b.module.dawGetAllTrackClips(), '{"0":[{"id":1}]}');
  assert.equal(b.backend.commands('dawGetAllTrackClips').length, 3, 'the value A brought is already old');
});

test('the clip waveform is asked again until it exists', async (t) => {
  for (const [label, answer] of [['"[]"', '[]'], ['the empty text', ''], ['false', false], ['0', 0], ['unhandled', UNHANDLED]]) {
    await t.test(label, async () => {
      const b = page();
      b.module.getClipWaveformJson(1, 3);
      b.backend.answer('getClipWaveformJson', answer);
      await settle();
      assert.equal(b.module.getClipWaveformJson(1, 3), '[]');
      assert.equal(b.backend.commands('getClipWaveformJson').length, 2);
    });
  }
});

test('a completed mutation announces "ktr-daw-clips" once per 16 ms', async () => {
  const b = page();
  b.module.dawRemoveClip(0, 1);
  b.module.dawSetClipReverse(0, 2, true);
  b.backend.answerAll(() => true);
  await settle();
  assert.equal(b.eventsOf('ktr-daw-clips').length, 0);
  b.clock.advance(16);
  assert.equal(b.eventsOf('ktr-daw-clips').length, 1);

  b.module.dawSetClipFades(0, 2, 0.1, 0.1);
  b.backend.answerAll(() => true);
  await settle();
  b.clock.advance(16);
  assert.equal(b.eventsOf('ktr-daw-clips').length, 2);
});

test('changed clip lists announce "ktr-daw-clips"; an unchanged list does not', async () => {
  const b = page();
  b.module.dawGetTrackClips(0);
  b.backend.answer('dawGetTrackClips', '[1]');
  await settle();
  b.clock.advance(16);
  assert.equal(b.eventsOf('ktr-daw-clips').length, 1, 'the first list is news');

  b.module.dawStretchAudioClip(0, 1, 2);
  b.backend.answerAll(() => true);
  await settle();
  b.clock.advance(16);
  const afterMutation = b.eventsOf('ktr-daw-clips').length;

  b.module.dawGetTrackClips(0);
  b.backend.answer('dawGetTrackClips', '[1]');
  await settle();
  b.clock.advance(16);
  assert.equal(b.eventsOf('ktr-daw-clips').length, afterMutation);
});

test('changed notes of a known clip announce "ktr-daw-notes" with the cache key', async () => {
  const b = page();
  b.module.dawGetClipNotes(0, 4);
  b.backend.answer('dawGetClipNotes', '[{"b":0,"l":1,"n":60,"v":100}]');
  await settle();
  assert.equal(b.eventsOf('ktr-daw-notes').length, 0, 'a first answer is no change');

  b.module.dawUpdateClipNotes(0, 4, '[]');
  b.backend.answer('dawUpdateClipNotes', true);
  await settle();
  b.module.dawGetClipNotes(0, 4);
  b.backend.answer('dawGetClipNotes', '[{"b":0,"l":1,"n":60,"v":100}]');
  await settle();
  assert.equal(b.eventsOf('ktr-daw-notes').length, 0, 'the same notes again');

  b.module.dawUpdateClipNotes(0, 4, '[]');
  b.backend.answer('dawUpdateClipNotes', true);
  await settle();
  b.module.dawGetClipNotes(0, 4);
  b.backend.answer('dawGetClipNotes', '[]');
  await settle();
  const events = b.eventsOf('ktr-daw-notes');
  assert.equal(events.length, 1);
  assert.equal(events[0].detail, 'dawGetClipNotes:[0,4]');
});

test('a new clip invalidates the heavy caches again 250, 600 and 1200 ms after its answer', async (t) => {
  for (const name of ['dawAddMidiClip', 'dawAddAudioClip']) {
    await t.test(name, async () => {
      const b = page();
      b.module.dawGetTrackClips(0);
      b.backend.answer('dawGetTrackClips', '[]x');
      await settle();
      b.module[name](0, 0, 4);
      b.backend.answer(name, 1);
      await settle();

      const refetchedAfter = [];
      let elapsed = 0;
      for (const at of [0, 250, 600, 1200, 2000]) {
        b.clock.advance(at - elapsed);
        elapsed = at;
        const before = b.backend.commands('dawGetTrackClips').length;
        b.module.dawGetTrackClips(0);
        if (b.backend.commands('dawGetTrackClips').length > before) {
          refetchedAfter.push(at);
          b.backend.answer('dawGetTrackClips', '[{"id":1}]');
          await settle();
        }
      }
      assert.deepEqual(refetchedAfter, [0, 250, 600, 1200]);
    });
  }
});

test('fire-and-forget commands return undefined at once and are sent with their arguments', async (t) => {
  for (const name of FIRE_AND_FORGET) {
    await t.test(name, async () => {
      const b = page();
      assert.equal(b.module[name](1, 'x'), undefined);
      assert.deepEqual(plain(b.backend.commands(name)[0].args), [1, 'x']);
      b.module[name]();
      b.backend.answerAll(() => UNHANDLED);
      await settle();
      assert.deepEqual(b.backend.logs().filter((l) => l.startsWith('NAO IMPLEMENTADO')),
        ['NAO IMPLEMENTADO | ' + name]);
    });
  }
});

test('a new track returns its predicted slot at once', async (t) => {
  const cases = [
    ['no cached status', undefined, 0],
    ['no tracks', [], 0],
    ['slots 0, 1 and 5', [0, 1, 5], 6],
    ['only slot 31: the lowest free slot', [31], 0],
    ['slot 31 and every slot below 7', [0, 1, 2, 3, 4, 5, 6, 31], 7],
    ['every slot but 12', [...Array(32).keys()].filter((i) => i !== 12), 12]
  ];
  for (const [label, tracks, expected] of cases) {
    for (const name of ['dawAddMidiTrack', 'dawAddAudioTrack']) {
      await t.test(label + ' / ' + name, () => {
        const b = page();
        if (tracks !== undefined)
          b.backend.fromNative('ktr_daw_status', status(tracks, 9));

        assert.equal(b.module[name]('Bass'), expected);
        assert.deepEqual(plain(b.backend.commands(name)[0].args), ['Bass']);

        const after = cachedStatus(b);
        const added = after.tr[after.tr.length - 1];
        assert.deepEqual(plain(added), { i: expected, ty: name === 'dawAddAudioTrack' ? 1 : 0, __optim: true });
        assert.equal(after.rev, tracks === undefined ? 1 : 10);
      });
    }
  }
});

// The engine refuses a 33rd track and answers -1: the prediction must say the same rather
// than pretend the track went to slot 0.
test('with all 32 slots taken a new track is predicted refused and the cached status stays', () => {
  for (const name of ['dawAddMidiTrack', 'dawAddAudioTrack']) {
    const b = page();
    const full = status([...Array(32).keys()], 40);
    b.backend.fromNative('ktr_daw_status', full);

    assert.equal(b.module[name](''), -1);
    assert.equal(b.backend.commands(name).length, 1, 'the engine still gets to decide');
    assert.equal(b.module.getDawStatus(), full);
  }
});

test('an optimistic track edit outlives an answer to an earlier status request', async () => {
  const b = page();
  b.module.getDawStatus();
  b.module.dawAddMidiTrack('');
  b.backend.answer('getDawStatus', status([], 3));
  await settle();
  assert.deepEqual(cachedStatus(b).tr.map((tr) => tr.i), [0]);
});

test('a new track marks the heavy caches stale when its answer arrives', async () => {
  const b = page();
  b.module.dawGetAllTrackClips();
  b.backend.answer('dawGetAllTrackClips', '{}x');
  await settle();

  b.module.dawAddAudioTrack('');
  b.module.dawGetAllTrackClips();
  assert.equal(b.backend.commands('dawGetAllTrackClips').length, 1);

  b.backend.answer('dawAddAudioTrack', 0);
  await settle();
  b.module.dawGetAllTrackClips();
  assert.equal(b.backend.commands('dawGetAllTrackClips').length, 2);
});

test('removing a track drops it from the cached status at once', async (t) => {
  const cases = [
    ['a numeric slot', 1, [0, 2]],
    ['a slot as text', '2', [0, 1]],
    ['a slot no track holds', 9, [0, 1, 2]]
  ];
  for (const [label, slot, remaining] of cases) {
    await t.test(label, () => {
      const b = page();
      b.backend.fromNative('ktr_daw_status', status([0, 1, 2], 4));
      assert.equal(b.module.dawRemoveTrack(slot), undefined);
      assert.deepEqual(plain(b.backend.commands('dawRemoveTrack')[0].args), [slot]);
      const after = cachedStatus(b);
      assert.deepEqual(after.tr.map((tr) => tr.i), remaining);
      assert.equal(after.rev, 5);
    });
  }

  await t.test('a slot that is no number leaves the status alone', () => {
    const b = page();
    const before = status([0, 1], 4);
    b.backend.fromNative('ktr_daw_status', before);
    b.module.dawRemoveTrack('abc');
    assert.equal(b.module.getDawStatus(), before);
  });

  await t.test('the heavy caches are stale before the answer', async () => {
    const b = page();
    b.module.dawGetTrackClips(1);
    b.backend.answer('dawGetTrackClips', '[{"id":3}]');
    await settle();
    b.module.dawRemoveTrack(1);
    b.module.dawGetTrackClips(1);
    assert.equal(b.backend.commands('dawGetTrackClips').length, 2);
  });
});

test('a track slot prediction survives a cached status it cannot read', () => {
  const b = page();
  b.backend.fromNative('ktr_daw_status', status([0, 1, 2], 1));
  b.module.getDawStatus();
  b.backend.answer('getDawStatus', '{broken');
  return settle().then(() => {
    assert.equal(b.module.dawAddMidiTrack(''), 0);
    assert.equal(b.module.getDawStatus(), '{broken');
  });
});
