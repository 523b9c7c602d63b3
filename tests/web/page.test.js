// Page utilities: the wheel that scrolls horizontal lists, and the diagnostics that forward page
// errors to the native log.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridge } = require('./bridgeHarness');

// A minimal element: sizes, computed overflow and snap type, inline style, attributes.
function element(tag, options = {}) {
  const o = Object.assign({ sw: 100, cw: 100, sh: 100, ch: 100, ox: 'visible', oy: 'visible', snap: 'none' }, options);
  let left = 0;
  const el = {
    nodeType: 1,
    tagName: tag.toUpperCase(),
    id: o.id || '',
    className: o.className || '',
    attrs: o.attrs || {},
    parentElement: o.parent || null,
    scrollWidth: o.sw,
    clientWidth: o.cw,
    scrollHeight: o.sh,
    clientHeight: o.ch,
    style: { scrollSnapType: o.inlineSnap || '' },
    get scrollLeft() { return left; },
    set scrollLeft(v) { left = Math.max(0, Math.min(o.rigid ? 0 : o.sw - o.cw, v)); },
    computed() {
      return { overflowX: o.ox, overflowY: o.oy, scrollSnapType: el.style.scrollSnapType || o.snap };
    },
    closest() {
      for (let e = el; e; e = e.parentElement)
        if (e.attrs['aria-modal'] === 'true' || e.attrs.role === 'dialog')
          return e;
      return null;
    }
  };
  return el;
}

function wheel(target, deltas = {}) {
  return {
    type: 'wheel',
    target,
    deltaX: deltas.x || 0,
    deltaY: deltas.y === undefined ? 3 : deltas.y,
    deltaMode: deltas.mode || 0,
    clientX: 10,
    clientY: 10,
    defaultPrevented: deltas.cancelled || false,
    preventDefault() { this.defaultPrevented = true; }
  };
}

// A page with a document whose pointer lies over `under` (topmost first).
function pageWith(body, under = [], globals = {}) {
  const document = {
    body,
    documentElement: { nodeType: 1, tagName: 'HTML' },
    elementsFromPoint: () => under
  };
  return loadBridge({ expo: {}, globals: Object.assign({ document }, globals) });
}

function wheelLogs(b) {
  return b.backend.logs().filter((l) => l.startsWith('WHEEL'));
}

test('the wheel listener is installed on the window, capturing and not passive', () => {
  const b = pageWith(element('body'));
  const l = b.listeners.find((x) => x.type === 'wheel');
  assert.equal(l.opts.capture, true);
  assert.equal(l.opts.passive, false);
});

test('a wheel over a horizontally scrollable list scrolls it sideways', async (t) => {
  const cases = [
    ['vertical pixels', { y: 30 }, 30],
    ['horizontal pixels win when larger', { x: -20, y: 5 }, 0],
    ['lines', { y: 2, mode: 1 }, 80],
    ['pages', { y: 1, mode: 2 }, 400]
  ];
  for (const [label, deltas, expectedLeft] of cases) {
    await t.test(label, () => {
      const body = element('body');
      const timeline = element('div', { id: 'tl', className: 'track lane wide', parent: body, sw: 2000, cw: 500, ox: 'auto' });
      const clip = element('span', { parent: timeline });
      const b = pageWith(body);
      if (expectedLeft === 0)
        timeline.scrollLeft = 10;

      const ev = b.fire('wheel', wheel(clip, deltas));
      assert.equal(timeline.scrollLeft, expectedLeft);
      assert.equal(ev.defaultPrevented, true, 'the page itself does not scroll');
      assert.deepEqual(wheelLogs(b), ['WHEEL ok | div#tl.track.lane(ox:auto,sw:2000,cw:500)']);
    });
  }
});

test('wheel events the list cannot take are left to the browser', async (t) => {
  await t.test('a nearer vertically scrollable element', () => {
    const body = element('body');
    const timeline = element('div', { parent: body, sw: 2000, cw: 500, ox: 'scroll' });
    const list = element('ul', { parent: timeline, sh: 900, ch: 300, oy: 'auto' });
    const item = element('li', { parent: list });
    const b = pageWith(body);
    const ev = b.fire('wheel', wheel(item));
    assert.equal(timeline.scrollLeft, 0);
    assert.equal(ev.defaultPrevented, false);
  });

  await t.test('a zero delta', () => {
    const body = element('body');
    const timeline = element('div', { parent: body, sw: 2000, cw: 500, ox: 'auto' });
    const b = pageWith(body);
    const ev = b.fire('wheel', wheel(timeline, { y: 0 }));
    assert.equal(ev.defaultPrevented, false);
    assert.deepEqual(wheelLogs(b), []);
  });

  await t.test('an event already cancelled', () => {
    const body = element('body');
    const timeline = element('div', { parent: body, sw: 2000, cw: 500, ox: 'auto' });
    const b = pageWith(body);
    b.fire('wheel', wheel(timeline, { cancelled: true }));
    assert.equal(timeline.scrollLeft, 0);
  });

  await t.test('nothing scrollable anywhere: logged at most every 2000 ms', () => {
    const body = element('body');
    const text = element('p', { parent: body, className: 'note' });
    const b = pageWith(body);
    for (const at of [0, 1000, 2000, 2001, 4001]) {
      b.clock.advance(at - b.clock.now);
      assert.equal(b.fire('wheel', wheel(text)).defaultPrevented, false);
    }
    assert.deepEqual(wheelLogs(b), [
      'WHEEL sem alvo | p.note(ox:visible,sw:100,cw:100) < body(ox:visible,sw:100,cw:100)',
      'WHEEL sem alvo | p.note(ox:visible,sw:100,cw:100) < body(ox:visible,sw:100,cw:100)']);
  });
});

test('with the interface locked no wheel event scrolls anything', () => {
  const body = element('body');
  const timeline = element('div', { parent: body, sw: 2000, cw: 500, ox: 'auto' });
  const b = pageWith(body, [], { __ktrUiLock: 1 });
  const ev = b.fire('wheel', wheel(timeline));
  assert.equal(timeline.scrollLeft, 0);
  assert.equal(ev.defaultPrevented, true);
});

test('elements under the pointer are searched only outside dialogs', async (t) => {
  const setups = [
    ['outside a dialog', {}, {}, 30],
    ['inside an aria-modal dialog', { 'aria-modal': 'true' }, {}, 0],
    ['inside a role=dialog element', { role: 'dialog' }, {}, 0],
    ['while the page blocks the wheel', {}, { __ktrWheelBlock: 1 }, 0]
  ];
  for (const [label, attrs, globals, expectedLeft] of setups) {
    await t.test(label, () => {
      const body = element('body');
      const overlay = element('div', { parent: body, attrs });
      const button = element('button', { parent: overlay });
      const timeline = element('div', { parent: body, sw: 2000, cw: 500, ox: 'auto' });
      const b = pageWith(body, [button, timeline], globals);
      b.fire('wheel', wheel(button, { y: 30 }));
      assert.equal(timeline.scrollLeft, expectedLeft);
    });
  }
});

test('a list whose overflow style hides its scroll is found by the forced search', async (t) => {
  await t.test('it scrolls', () => {
    const body = element('body');
    const strip = element('div', { id: 'pads', parent: body, sw: 900, cw: 300, ox: 'hidden' });
    const b = pageWith(body);
    const ev = b.fire('wheel', wheel(strip, { y: 50 }));
    assert.equal(strip.scrollLeft, 50);
    assert.equal(ev.defaultPrevented, true);
    assert.deepEqual(wheelLogs(b), ['WHEEL ok (forcado) | div#pads(ox:hidden,sw:900,cw:300)']);
  });

  await t.test('it scrolls inside a vertically scrolling screen', () => {
    const body = element('body');
    const screen = element('main', { parent: body, sh: 3000, ch: 800, oy: 'auto' });
    const strip = element('div', { parent: screen, sw: 900, cw: 300, ox: 'hidden' });
    const pad = element('button', { parent: strip });
    const b = pageWith(body);
    const ev = b.fire('wheel', wheel(pad, { y: 40 }));
    assert.equal(strip.scrollLeft, 40);
    assert.equal(ev.defaultPrevented, true);
  });

  await t.test('a nearer vertically scrollable list keeps the wheel', () => {
    const body = element('body');
    const strip = element('div', { parent: body, sw: 900, cw: 300, ox: 'hidden' });
    const list = element('ul', { parent: strip, sh: 900, ch: 300, oy: 'auto' });
    const item = element('li', { parent: list });
    const b = pageWith(body);
    const ev = b.fire('wheel', wheel(item));
    assert.equal(strip.scrollLeft, 0);
    assert.equal(ev.defaultPrevented, false);
  });

  await t.test('it does not move: logged as rigid, the event left to the browser', () => {
    const body = element('body');
    const strip = element('div', { parent: body, sw: 900, cw: 300, ox: 'hidden', rigid: true });
    const b = pageWith(body);
    const ev = b.fire('wheel', wheel(strip));
    assert.equal(ev.defaultPrevented, false);
    assert.deepEqual(wheelLogs(b), ['WHEEL alvo rigido | div(ox:hidden,sw:900,cw:300)']);
  });
});

test('scroll snapping is off while the wheel scrolls and comes back 180 ms after the last event', () => {
  const body = element('body');
  const row = element('div', { parent: body, sw: 2000, cw: 500, ox: 'auto', snap: 'x mandatory', inlineSnap: '' });
  const b = pageWith(body);

  b.fire('wheel', wheel(row));
  assert.equal(row.style.scrollSnapType, 'none');
  b.clock.advance(150);
  b.fire('wheel', wheel(row));
  b.clock.advance(150);
  assert.equal(row.style.scrollSnapType, 'none', 'the second event restarted the wait');
  b.clock.advance(30);
  assert.equal(row.style.scrollSnapType, '');
});

test('"WHEEL ok" is logged the first time only', () => {
  const body = element('body');
  const row = element('div', { parent: body, sw: 2000, cw: 500, ox: 'auto' });
  const b = pageWith(body);
  for (let i = 0; i < 3; ++i)
    b.fire('wheel', wheel(row));
  assert.equal(wheelLogs(b).length, 1);
});

test('a page error is logged twice, once in each form', async (t) => {
  const cases = [
    ['with a file', { message: 'x is undefined', filename: 'bundle.js', lineno: 12 },
      ['JS-ERROR | x is undefined @ bundle.js:12', 'JS ERROR | x is undefined  @ bundle.js:12']],
    ['without message or file', {},
      ['JS-ERROR | erro desconhecido', 'JS ERROR | undefined  @ ?:0']],
    ['with only the error object', { error: new Error('bad') },
      ['JS-ERROR | erro desconhecido', 'JS ERROR | Error: bad  @ ?:0']]
  ];
  for (const [label, ev, expected] of cases) {
    await t.test(label, () => {
      const b = pageWith(element('body'));
      const before = b.backend.logs().length;
      b.fire('error', ev);
      assert.deepEqual(b.backend.logs().slice(before), expected);
    });
  }
});

test('an unhandled rejection is logged twice, once in each form', async (t) => {
  const withStack = new Error('no');
  withStack.stack = 'Error: no\n    at f (bundle.js:3)';
  const cases = [
    ['an error with a stack', withStack, ['JS-PROMISE | Error: no\n    at f (bundle.js:3)', 'PROMISE | Error: no\n    at f (bundle.js:3)']],
    ['an object with a message', { message: 'timeout' }, ['JS-PROMISE | [object Object]', 'PROMISE | timeout']],
    ['a plain value', 'nope', ['JS-PROMISE | nope', 'PROMISE | nope']]
  ];
  for (const [label, reason, expected] of cases) {
    await t.test(label, () => {
      const b = pageWith(element('body'));
      const before = b.backend.logs().length;
      b.fire('unhandledrejection', { reason });
      assert.deepEqual(b.backend.logs().slice(before), expected);
    });
  }
});

test('console errors and warnings reach the native log and the console', () => {
  const b = pageWith(element('body'));
  b.page.console.error('falhou', 42, { a: 1 });
  b.page.console.warn('cuidado');
  const logs = b.backend.logs();
  assert.ok(logs.includes('console.error | falhou 42 [object Object]'));
  assert.ok(logs.includes('console.warn | cuidado'));
  assert.deepEqual(b.consoleCalls.map(([level, args]) => [level, args.length]), [['error', 3], ['warn', 1]]);
});

test('the context menu is cancelled', () => {
  const b = pageWith(element('body'));
  const ev = { defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
  b.fire('contextmenu', ev);
  assert.equal(ev.defaultPrevented, true);
});
