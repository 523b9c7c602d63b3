// The call transport: "__juce__invoke" out, "__juce__complete" back, call ids, the native log.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridge, settle, plain, hasSettled } = require('./bridgeHarness');

test('a native call goes out as one invoke event and resolves with its completion', async (t) => {
  const payloads = [
    ['an object payload', false],
    ['a text payload', true]
  ];
  for (const [label, asText] of payloads) {
    await t.test(label, async () => {
      const b = loadBridge();
      const promise = b.page.__ktrCallNative('ktr_ping', ['x']);
      const sent = b.backend.invokes().filter((p) => p.name === 'ktr_ping');
      assert.equal(sent.length, 1);
      assert.deepEqual(Object.keys(sent[0]), ['name', 'params', 'resultId']);
      assert.deepEqual(plain(sent[0].params), ['x']);

      b.backend.complete(sent[0].resultId, { answer: 'pong: x' }, asText);
      assert.deepEqual(plain(await promise), { answer: 'pong: x' });
    });
  }
});

test('a call without arguments sends an empty parameter array', () => {
  const b = loadBridge();
  b.page.__ktrCallNative('ktr_arm');
  const sent = b.backend.invokes().find((p) => p.name === 'ktr_arm');
  assert.deepEqual(plain(sent.params), []);
});

test('module commands travel through "ktr_call" as [name, args]', () => {
  const b = loadBridge({ expo: {} });
  b.module.playPad(3, 17, true);
  const call = b.backend.invokes().find((p) => p.name === 'ktr_call');
  assert.deepEqual(plain(call.params), ['playPad', [3, 17, true]]);
});

test('completions that match no waiting call change nothing', async (t) => {
  const strays = [
    ['an unknown id', (b, id) => b.backend.fromNative('__juce__complete', { promiseId: id + 1000, result: 1 })],
    ['a payload that is not JSON', (b) => b.backend.fromNative('__juce__complete', '{not json')],
    ['a payload without an id', (b) => b.backend.fromNative('__juce__complete', { result: 1 })],
    ['an empty payload', (b) => b.backend.fromNative('__juce__complete', null)]
  ];
  for (const [label, deliver] of strays) {
    await t.test(label, async () => {
      const b = loadBridge();
      const promise = b.page.__ktrCallNative('ktr_ping', []);
      const id = b.backend.invokes().find((p) => p.name === 'ktr_ping').resultId;
      assert.doesNotThrow(() => deliver(b, id));
      assert.equal(await hasSettled(promise), false);

      b.backend.complete(id, 'pong: ');
      assert.equal(await promise, 'pong: ');
    });
  }
});

test('a completion resolves its call once; a repeat of it is ignored', async () => {
  const b = loadBridge();
  const first = b.page.__ktrCallNative('ktr_ping', []);
  const id = b.backend.invokes().find((p) => p.name === 'ktr_ping').resultId;
  b.backend.complete(id, 'one');
  const second = b.page.__ktrCallNative('ktr_ping', []);
  b.backend.complete(id, 'two');
  assert.equal(await first, 'one');
  assert.equal(await hasSettled(second), false);
});

// A late completion from the previous page (an export or a DAW worker still running when the
// page reloaded) must not resolve an unrelated call of the new page.
test('call ids of one page load never collide with those of the previous load', async (t) => {
  const loads = [
    ['two random bases', { random: 12345 }, { random: 987654321 }],
    ['the smallest and the largest base', { random: 0 }, { random: 0x3fffffff }],
    ['random words above the base range', { random: 0xffffffff }, { random: 0x80000000 }],
    ['no crypto: Math.random gives the base',
      { globals: { crypto: undefined }, before: 'Math.random = () => 0.25;' },
      { globals: { crypto: undefined }, before: 'Math.random = () => 0.75;' }]
  ];
  for (const [label, first, second] of loads) {
    await t.test(label, async () => {
      const oldPage = loadBridge(first);
      for (let i = 0; i < 20; ++i)
        oldPage.page.__ktrCallNative('ktr_call', ['dawExportWav', ['/tmp/a.wav']]);
      const oldIds = oldPage.backend.invokes().map((p) => p.resultId);

      const newPage = loadBridge(second);
      const waiting = [];
      for (let i = 0; i < 20; ++i)
        waiting.push(newPage.page.__ktrCallNative('ktr_call', ['getEngineLog', []]));

      // The native side answers the old page's calls; the new page receives the completions.
      for (const id of oldIds)
        newPage.backend.complete(id, 'export finished');
      for (const p of waiting)
        assert.equal(await hasSettled(p), false);

      const newIds = newPage.backend.invokes().map((p) => p.resultId);
      for (const id of newIds) {
        assert.ok(Number.isInteger(id) && id >= 0 && id < 2 ** 31, 'ids stay 32-bit: ' + id);
        assert.ok(!oldIds.includes(id));
      }
      assert.equal(new Set(newIds).size, newIds.length);
    });
  }
});

test('without the web view runtime every native call resolves to null at once', async () => {
  const b = loadBridge({ backend: false, expo: {} });
  assert.equal(await b.page.__ktrCallNative('ktr_ping', ['x']), null);
  assert.equal(await b.module.dawExportWav('/tmp/x.wav'), null);
});

test('the native log receives "kind | message" texts, the boot line last', () => {
  const b = loadBridge();
  const logs = b.backend.logs();
  assert.ok(logs.includes('SCROLL | v3 instalado'));
  assert.equal(logs[logs.length - 1], 'BOOT | ponte KtrModule v3 registrada; iniciando bundle');
});

test('the page sees no internals, only its globals', () => {
  const b = loadBridge({ expo: {} });
  assert.equal(b.page.__ktrIsDesktop, true);
  assert.equal(typeof b.page.__ktrCallNative, 'function');
  assert.equal(typeof b.page.__ktrOnIO, 'function');
  for (const internal of ['callNative', 'cache', 'pending', 'makeMethod', 'installKtrModule', 'KtrModule', 'backend'])
    assert.equal(b.page[internal], undefined, internal);
});

test('a runtime whose emit throws resolves the call to null instead of throwing', async () => {
  const b = loadBridge();
  b.backend.emitEvent = () => { throw new Error('channel closed'); };
  assert.equal(await b.page.__ktrCallNative('ktr_ping', []), null);
  await settle();
});
