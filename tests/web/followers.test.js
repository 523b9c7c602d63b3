// The status followers that fill the cache from the timer's events, the hardware snapshot, and
// the module object with its installation into the page framework's registry.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridge, settle, plain } = require('./bridgeHarness');

function page(options) {
  return loadBridge(Object.assign({ expo: {} }, options));
}

const HARDWARE = {
  inputName: 'USB Audio', outputName: 'HDA Intel', sampleRate: 48000, bufferSize: 256, bitDepth: 24,
  numInputs: 2, numOutputs: 6, inputDevices: ['USB Audio', 'Mic'], outputDevices: ['HDA Intel']
};

test('a new DAW revision makes the clips stale and announces them once; the same revision does neither',
  async (t) => {
    const cases = [
      ['the first status', [5], 0, 0],
      ['the same revision again', [5, 5], 0, 0],
      ['a new revision', [5, 6], 1, 1],
      ['a status without a revision', [5, undefined], 0, 0]
    ];
    for (const [label, revs, requests, events] of cases) {
      await t.test(label, async () => {
        const b = page();
        b.module.dawGetTrackClips(0);
        b.module.dawGetClipNotes(0, 0);
        b.backend.answerAll(() => '[{"id":1}]');
        await settle();
        b.clock.advance(16);
        const clipEventsBefore = b.eventsOf('ktr-daw-clips').length;

        for (const rev of revs)
          b.backend.fromNative('ktr_daw_status', JSON.stringify(rev === undefined ? { tr: [] } : { rev, tr: [] }));
        b.clock.advance(16);

        b.module.dawGetTrackClips(0);
        b.module.dawGetClipNotes(0, 0);
        assert.equal(b.backend.commands('dawGetTrackClips').length - 1, requests);
        assert.equal(b.backend.commands('dawGetClipNotes').length, 1, 'notes are not clips');
        assert.equal(b.eventsOf('ktr-daw-clips').length - clipEventsBefore, events);
      });
    }
  });

test('the DAW status event becomes the cached "getDawStatus" answer, text or object', async (t) => {
  for (const [label, payload] of [['text', '{"rev":3,"tr":[{"i":0}]}'], ['object', { rev: 3, tr: [{ i: 0 }] }]]) {
    await t.test(label, () => {
      const b = page();
      b.backend.fromNative('ktr_daw_status', payload);
      assert.deepEqual(JSON.parse(b.module.getDawStatus()), { rev: 3, tr: [{ i: 0 }] });
    });
  }

  await t.test('a malformed status keeps the previous one', () => {
    const b = page();
    b.backend.fromNative('ktr_daw_status', '{"rev":3,"tr":[]}');
    for (const bad of ['{oops', 'null', '7', null])
      b.backend.fromNative('ktr_daw_status', bad);
    assert.equal(b.module.getDawStatus(), '{"rev":3,"tr":[]}');
  });

  await t.test('it replaces an optimistic track', () => {
    const b = page();
    b.backend.fromNative('ktr_daw_status', '{"rev":3,"tr":[]}');
    b.module.dawAddMidiTrack('');
    b.backend.fromNative('ktr_daw_status', '{"rev":3,"tr":[]}');
    assert.equal(b.module.getDawStatus(), '{"rev":3,"tr":[]}');
  });
});

test('after a hardware event the getters answer at once; "inputs" counts channels there', () => {
  const b = page();
  b.backend.fromNative('ktr_hardware', JSON.stringify(HARDWARE));

  assert.deepEqual(plain(b.module.getHardwareInfo()), {
    inputName: 'USB Audio', outputName: 'HDA Intel', sampleRate: 48000, bufferSize: 256, bitDepth: 24,
    numInputs: 2, numOutputs: 6, inputs: 2, outputs: 6
  });
  assert.deepEqual(plain(b.module.getAvailableInputDevices()), ['USB Audio', 'Mic']);
  assert.deepEqual(plain(b.module.getAvailableDevices()), ['HDA Intel']);
  assert.equal(b.module.getNumInputChannels(), 2);
  assert.equal(b.module.getNumOutputChannels(), 6);

  const io = b.page.__ktrIO;
  assert.deepEqual(Object.keys(io),
    ['inputName', 'outputName', 'numInputs', 'numOutputs', 'sampleRate', 'bufferSize', 'bitDepth', 'inputs', 'outputs']);
  assert.deepEqual(plain(io.inputs), ['USB Audio', 'Mic']);
  assert.deepEqual(plain(io.outputs), ['HDA Intel']);
});

test('a hardware event with missing members fills in empty names, zeros and no devices', () => {
  const b = page();
  b.backend.fromNative('ktr_hardware', { numInputs: '3', inputDevices: 'not a list' });
  assert.deepEqual(plain(b.module.getHardwareInfo()), {
    inputName: '', outputName: '', sampleRate: 0, bufferSize: 0, bitDepth: 0,
    numInputs: 3, numOutputs: 0, inputs: 3, outputs: 0
  });
  assert.deepEqual(plain(b.page.__ktrIO.inputs), []);
});

test('an empty or malformed hardware event changes nothing', () => {
  for (const payload of ['', null, '{broken', 'null']) {
    const b = page();
    b.backend.fromNative('ktr_hardware', payload);
    assert.equal(b.page.__ktrIO, null);
    assert.deepEqual(plain(b.module.getHardwareInfo()), {});
  }
});

test('a hardware event outdates getter answers requested before it', async () => {
  const b = page();
  b.module.getNumInputChannels();
  b.backend.fromNative('ktr_hardware', HARDWARE);
  b.backend.answer('getNumInputChannels', 0);
  await settle();
  assert.equal(b.module.getNumInputChannels(), 2);
});

test('hardware subscribers', async (t) => {
  await t.test('one added after the first event is called at once, then with every event until it leaves', () => {
    const b = page();
    b.backend.fromNative('ktr_hardware', HARDWARE);
    const seen = [];
    const leave = b.page.__ktrOnIO((io) => seen.push(io.numOutputs));
    assert.deepEqual(seen, [6]);

    b.backend.fromNative('ktr_hardware', Object.assign({}, HARDWARE, { numOutputs: 8 }));
    leave();
    leave();
    b.backend.fromNative('ktr_hardware', Object.assign({}, HARDWARE, { numOutputs: 10 }));
    assert.deepEqual(seen, [6, 8]);
  });

  await t.test('one added before any event waits for it', () => {
    const b = page();
    const seen = [];
    b.page.__ktrOnIO((io) => seen.push(io.inputName));
    assert.deepEqual(seen, []);
    b.backend.fromNative('ktr_hardware', HARDWARE);
    assert.deepEqual(seen, ['USB Audio']);
  });

  await t.test('a throwing subscriber does not stop the next one', () => {
    const b = page();
    const seen = [];
    b.page.__ktrOnIO(() => { throw new Error('page bug'); });
    b.page.__ktrOnIO((io) => seen.push(io.bitDepth));
    assert.doesNotThrow(() => b.backend.fromNative('ktr_hardware', HARDWARE));
    assert.deepEqual(seen, [24]);
  });

  await t.test('a snapshot already on the page stays and reaches new subscribers', () => {
    const b = page({ globals: { __ktrIO: { inputName: 'earlier' } } });
    const seen = [];
    b.page.__ktrOnIO((io) => seen.push(io.inputName));
    assert.deepEqual(seen, ['earlier']);
  });

  await t.test('something that is not a function gets a harmless unsubscribe', () => {
    const b = page();
    for (const notAFunction of [undefined, 3, 'f', {}]) {
      const leave = b.page.__ktrOnIO(notAFunction);
      assert.equal(typeof leave, 'function');
      assert.doesNotThrow(leave);
    }
    assert.doesNotThrow(() => b.backend.fromNative('ktr_hardware', HARDWARE));
  });
});

test('without the web view runtime no follower listens, yet the module and the page utilities exist', () => {
  const b = page({ backend: false });
  assert.ok(b.module);
  assert.equal(b.module.getDawStatus(), '{"tr":[]}');
  assert.ok(b.listeners.some((l) => l.type === 'wheel'));
  assert.equal(b.page.__ktrIsDesktop, true);
});

test('the module object', async (t) => {
  await t.test('is never taken for a promise or serialised', async () => {
    const b = page();
    const m = b.module;
    assert.equal(m.then, undefined);
    assert.equal(m.toJSON, undefined);
    assert.equal(await Promise.resolve(m), m);
    assert.equal(b.backend.commands().length, 0, 'awaiting it calls nothing');
  });

  await t.test('answers every name with a method built once', () => {
    const b = page();
    const m = b.module;
    assert.equal(m.playPad, m.playPad);
    assert.notEqual(m.playPad, m.stopPad);
    assert.ok('anythingAtAll' in m);
    assert.equal(m[Symbol.iterator], undefined);
    assert.equal(m[Symbol.toPrimitive], undefined);
  });

  await t.test('has listener methods that do nothing', () => {
    const b = page();
    assert.equal(b.module.addListener('onChange'), undefined);
    assert.equal(b.module.removeListeners(1), undefined);
    assert.equal(b.backend.commands().length, 0);
  });
});

test('installation with the page framework\'s global already there', () => {
  const registry = { Other: { x: 1 } };
  const b = loadBridge({ expo: { modules: registry } });
  assert.equal(b.page.expo.modules, registry, 'the registry is kept');
  assert.ok(registry.KtrModule);
  assert.equal(registry.Other.x, 1);
  assert.equal(b.page.StudioEngine, registry.KtrModule);
  assert.equal(b.page.DawEngine, registry.KtrModule);
});

test('installation gives "expo" a registry when it has none', () => {
  for (const modules of [undefined, null, 5, 'text']) {
    const b = loadBridge({ expo: { modules } });
    assert.equal(typeof b.page.expo.modules, 'object');
    assert.ok(b.page.expo.modules.KtrModule);
  }
});

test('installation keeps engine globals the page already has', () => {
  const studio = { own: true };
  const b = loadBridge({ expo: {}, globals: { StudioEngine: studio } });
  assert.equal(b.page.StudioEngine, studio);
  assert.equal(b.page.DawEngine, b.module);
});

test('a page framework that creates "expo" later still gets the module through the trap', () => {
  const b = loadBridge();
  assert.equal(b.page.StudioEngine, undefined);
  assert.equal(b.page.expo, undefined);

  const expo = { modules: {} };
  b.page.expo = expo;
  assert.equal(b.page.expo, expo);
  assert.ok(expo.modules.KtrModule, 'installed by the setter, before any timer ran');
  assert.equal(b.page.StudioEngine, expo.modules.KtrModule);
  assert.equal(typeof expo.modules.KtrModule.dawGetTrackClips, 'function');

  const descriptor = Object.getOwnPropertyDescriptor(b.page, 'expo');
  assert.equal(descriptor.configurable, true);
  assert.equal(descriptor.enumerable, true);
});

test('a registry the framework replaces gets the module back for about five seconds', () => {
  const b = loadBridge({ expo: { modules: {} } });
  const m = b.module;

  b.page.expo.modules = {};
  b.clock.advance(50);
  assert.equal(b.page.expo.modules.KtrModule, m);

  b.clock.advance(101 * 50 - 50);
  b.page.expo.modules = {};
  b.clock.advance(1000);
  assert.equal(b.page.expo.modules.KtrModule, undefined, 'the interval ended after its 101st run');
});

test('"ExpoDomWebView" becomes an object unless it already is one', () => {
  const own = { mine: 1 };
  assert.equal(loadBridge({ globals: { ExpoDomWebView: own } }).page.ExpoDomWebView, own);
  for (const value of [undefined, null, 3, 'x']) {
    const v = loadBridge({ globals: { ExpoDomWebView: value } }).page.ExpoDomWebView;
    assert.equal(typeof v, 'object');
    assert.notEqual(v, null);
  }
});
