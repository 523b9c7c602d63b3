// Loads app/web/bridge.js into a fresh vm context that stands in for one page load: a fake
// web view runtime (window.__JUCE__.backend), a manual clock for every timer, and window events
// that the tests can fire and observe. Nothing here waits on real time.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPT_PATH = path.join(__dirname, '..', '..', 'app', 'web', 'bridge.js');
const SCRIPT = fs.readFileSync(SCRIPT_PATH, 'utf8');

const NATIVE_FUNCTIONS = ['ktr_log', 'ktr_ping', 'ktr_arm', 'ktr_noteOn', 'ktr_call', 'ktr_noteOff'];

// Timers that run only when the test moves the clock.
class FakeClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map();
  }

  setTimeout(fn, ms) { return this.add(fn, ms, false); }
  setInterval(fn, ms) { return this.add(fn, ms, true); }
  clear(id) { this.timers.delete(id); }

  add(fn, ms, repeat) {
    const id = this.nextId++;
    const delay = Math.max(0, Number(ms) || 0);
    this.timers.set(id, { fn, at: this.now + delay, every: repeat ? Math.max(1, delay) : null });
    return id;
  }

  // Runs every timer due within the next `ms` milliseconds, in time order.
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let nextId = null;
      let next = null;
      for (const [id, t] of this.timers)
        if (t.at <= end && (next === null || t.at < next.at || (t.at === next.at && id < nextId))) {
          next = t;
          nextId = id;
        }
      if (next === null)
        break;
      this.now = next.at;
      if (next.every !== null)
        next.at += next.every;
      else
        this.timers.delete(nextId);
      next.fn();
    }
    this.now = end;
  }
}

// The page-side half of the web view runtime: records what the bridge emits and lets the test
// play the native side.
class FakeBackend {
  constructor() {
    this.listeners = new Map();
    this.sent = [];
    this.answered = new Set();
  }

  addEventListener(name, fn) {
    if (!this.listeners.has(name))
      this.listeners.set(name, []);
    this.listeners.get(name).push(fn);
    return [name, fn];
  }

  removeEventListener(token) {
    const list = this.listeners.get(token[0]) || [];
    const i = list.indexOf(token[1]);
    if (i >= 0)
      list.splice(i, 1);
  }

  emitEvent(name, payload) {
    // The runtime serialises what it sends; a copy keeps later edits by the bridge out of the record.
    this.sent.push({ name, payload: JSON.parse(JSON.stringify(payload)) });
  }

  hasListener(name) {
    return (this.listeners.get(name) || []).length > 0;
  }

  // An event from the native side, as the runtime delivers it to the page.
  fromNative(name, payload) {
    for (const fn of (this.listeners.get(name) || []).slice())
      fn(payload);
  }

  invokes() {
    return this.sent.filter((m) => m.name === '__juce__invoke').map((m) => m.payload);
  }

  // The "ktr_call" invocations, optionally only those of one command: {name, args, resultId}.
  commands(command) {
    return this.invokes()
      .filter((p) => p.name === 'ktr_call' && (command === undefined || p.params[0] === command))
      .map((p) => ({ name: p.params[0], args: p.params[1], resultId: p.resultId }));
  }

  // The texts sent to "ktr_log".
  logs() {
    return this.invokes().filter((p) => p.name === 'ktr_log').map((p) => p.params[0]);
  }

  complete(resultId, result, asText) {
    this.answered.add(resultId);
    const message = { promiseId: resultId, result };
    this.fromNative('__juce__complete', asText ? JSON.stringify(message) : message);
  }

  // Answers the oldest unanswered call of a command.
  answer(command, result) {
    const call = this.commands(command).find((c) => !this.answered.has(c.resultId));
    if (!call)
      throw new Error('no unanswered call of ' + command);
    this.complete(call.resultId, result);
    return call;
  }

  // Answers every unanswered command call in order, with resultFor(name, args).
  answerAll(resultFor) {
    for (const call of this.commands())
      if (!this.answered.has(call.resultId))
        this.complete(call.resultId, resultFor(call.name, call.args));
  }
}

// One page load. Options:
//   backend: false        no web view runtime (a plain browser);
//   random: n             the word the page's crypto.getRandomValues hands out;
//   expo: value           the page framework's global, present before the bridge runs;
//   globals: {...}        more page globals present before the bridge runs;
//   before: 'code'        JavaScript run in the page before the bridge.
function loadBridge(options = {}) {
  const clock = new FakeClock();
  const backend = options.backend === false ? null : new FakeBackend();
  const listeners = [];
  const dispatched = [];
  const consoleCalls = [];

  const page = {
    console: {
      log() {},
      error(...args) { consoleCalls.push(['error', args]); },
      warn(...args) { consoleCalls.push(['warn', args]); }
    },
    setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
    clearTimeout: (id) => clock.clear(id),
    setInterval: (fn, ms) => clock.setInterval(fn, ms),
    clearInterval: (id) => clock.clear(id),
    performance: { now: () => clock.now },
    crypto: {
      getRandomValues(words) {
        words[0] = options.random === undefined ? 0x1234 : options.random;
        return words;
      }
    },
    Event,
    CustomEvent,
    addEventListener(type, fn, opts) { listeners.push({ type, fn, opts }); },
    removeEventListener() {},
    dispatchEvent(ev) {
      dispatched.push(ev);
      for (const l of listeners.slice())
        if (l.type === ev.type)
          l.fn(ev);
      return true;
    },
    getComputedStyle: (el) => (el && el.computed ? el.computed() : {})
  };
  page.window = page;

  if (backend)
    page.__JUCE__ = { backend, initialisationData: { __juce__functions: NATIVE_FUNCTIONS.slice() } };
  if ('expo' in options)
    page.expo = options.expo;
  Object.assign(page, options.globals || {});

  vm.createContext(page);
  if (options.before)
    vm.runInContext(options.before, page);
  vm.runInContext(SCRIPT, page, { filename: SCRIPT_PATH });

  return {
    page,
    backend,
    clock,
    listeners,
    dispatched,
    consoleCalls,
    // The module object as the page framework's registry holds it.
    get module() { return page.expo && page.expo.modules ? page.expo.modules.KtrModule : undefined; },
    // Calls every window listener of a type, as the browser would.
    fire(type, ev) {
      for (const l of listeners.slice())
        if (l.type === type)
          l.fn(ev);
      return ev;
    },
    eventsOf(type) { return dispatched.filter((e) => e.type === type); }
  };
}

// Lets every promise reaction queued so far run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// A copy in this realm (values made inside the page have the page's prototypes).
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// Whether a promise made inside the page has settled yet.
async function hasSettled(promise) {
  let done = false;
  Promise.resolve(promise).then(() => { done = true; });
  await settle();
  return done;
}

module.exports = { loadBridge, settle, plain, hasSettled, SCRIPT_PATH, NATIVE_FUNCTIONS };
