// Kestrune page bridge.
//
// Injected into every HTML page right after the bootstrap script, before the page's own code.
// The page was written against a native module object whose getters answer at once; this script
// makes that true over the web view's asynchronous event channel:
//   - calls travel as "__juce__invoke" {name, params, resultId} and come back as
//     "__juce__complete" {promiseId, result};
//   - every module method is one of: a promise (async commands), an immediate answer from a cache
//     filled by earlier answers and by the timer's status events (synchronous getters), an
//     optimistic prediction (track slots), or a fire-and-forget call;
//   - the module object is installed into the page framework's module registry, even when that
//     framework creates its global only later.
//
// Everything lives in one function scope; the page sees only the "__ktr*" globals, "ExpoDomWebView",
// the "expo" trap and the "StudioEngine" / "DawEngine" aliases. No error ever escapes to the page.
(function () {
  'use strict';

  var root = typeof window !== 'undefined' ? window : globalThis;

  root.__ktrIsDesktop = true;

  function on(type, listener, options) {
    try {
      if (typeof root.addEventListener === 'function')
        root.addEventListener(type, listener, options);
    } catch (e) { /* a page without window events still gets the module */ }
  }

  function clockMs() {
    try {
      if (root.performance && typeof root.performance.now === 'function')
        return root.performance.now();
    } catch (e) { /* fall back to the wall clock */ }
    return Date.now();
  }

  // ---------------------------------------------------------------------------------------------
  // Call transport

  var juceRuntime = root.__JUCE__;
  var backend = juceRuntime && juceRuntime.backend ? juceRuntime.backend : null;

  // Ids are 32-bit signed integers (the native side echoes them back) that start at a random base
  // on every page load: a completion still travelling from the previous page (an export, a DAW
  // worker) then finds no matching promise instead of resolving an unrelated new one.
  var ID_LIMIT = 2147483647;
  var ID_BASE_RANGE = 1073741824;
  var pending = new Map();

  function randomIdBase() {
    try {
      var c = root.crypto;
      if (c && typeof c.getRandomValues === 'function') {
        var word = new Uint32Array(1);
        c.getRandomValues(word);
        return word[0] % ID_BASE_RANGE;
      }
    } catch (e) { /* fall through */ }
    return Math.floor(Math.random() * ID_BASE_RANGE);
  }

  var lastId = randomIdBase();

  function takeId() {
    var id = lastId;
    while (pending.has(id))
      id = (id + 1) % ID_LIMIT;
    lastId = (id + 1) % ID_LIMIT;
    return id;
  }

  // Resolves with the native function's result. Without the web view runtime (a plain browser)
  // it resolves to null at once; a completion that never arrives leaves the promise pending.
  function callNative(name, args) {
    if (!backend)
      return Promise.resolve(null);

    return new Promise(function (resolve) {
      var id = takeId();
      pending.set(id, resolve);
      try {
        backend.emitEvent('__juce__invoke', { name: name, params: args || [], resultId: id });
      } catch (e) {
        pending.delete(id);
        resolve(null);
      }
    });
  }

  root.__ktrCallNative = callNative;

  function log(kind, msg) {
    try {
      callNative('ktr_log', [String(kind) + ' | ' + String(msg)]);
    } catch (e) { /* logging never fails the caller */ }
  }

  on('error', function (ev) {
    try {
      var text = (ev && ev.message) || 'erro desconhecido';
      if (ev && ev.filename)
        text += ' @ ' + ev.filename + ':' + ev.lineno;
      log('JS-ERROR', text);
    } catch (e) { /* swallowed */ }
  });

  on('unhandledrejection', function (ev) {
    try {
      var reason = ev ? ev.reason : undefined;
      log('JS-PROMISE', reason && reason.stack ? reason.stack : String(reason));
    } catch (e) { /* swallowed */ }
  });

  if (backend) {
    backend.addEventListener('__juce__complete', function (payload) {
      try {
        var msg = typeof payload === 'string' ? JSON.parse(payload) : payload;
        if (!msg || typeof msg !== 'object')
          return;
        var resolve = pending.get(msg.promiseId);
        if (!resolve)
          return;
        pending.delete(msg.promiseId);
        resolve(msg.result);
      } catch (e) { /* a malformed completion is ignored */ }
    });
  }

  function sendCommand(name, args) {
    return callNative('ktr_call', [name, args]);
  }

  // ---------------------------------------------------------------------------------------------
  // Command tables

  var MAX_DAW_TRACKS = 32;
  var STATUS_KEY = 'getDawStatus:[]';

  var HEAVY_GETTERS = new Set([
    'dawGetTrackClips', 'dawGetClipNotes', 'getClipWaveformJson', 'dawGetAllTrackClips']);

  var MUTATORS = new Set([
    'dawAddMidiClip', 'dawAddAudioClip', 'dawUpdateClipNotes', 'dawRemoveClip', 'dawMoveClip',
    'dawResizeMidiClip', 'dawStretchMidiClip', 'dawStretchAudioClip', 'dawTrimClip', 'dawSplitClip',
    'dawSetClipGain', 'dawSetClipFades', 'dawSetClipStretch', 'dawClearTrackClips', 'dawClearAllTracks',
    'dawSetClipReverse', 'dawSetClipPan', 'dawSetClipMute', 'dawImportMidiProject', 'dawStopMidiCapture',
    'dawStopAudioRecording', 'dawAddMidiTrack', 'dawAddAudioTrack', 'dawRemoveTrack']);

  var SYNC_RETURN = new Set([
    'getChannelLevel', 'getTunerFrequency', 'getMetroBeat', 'getGlobalScenePad', 'getPadProgress',
    'getPadIsPlaying', 'getPadIsQueued', 'getPadGridJson', 'getBatchPadStatus', 'getNumInputChannels',
    'getNumOutputChannels', 'getAvailableDevices', 'getAvailableInputDevices', 'getHardwareInfo',
    'getEngineLog', 'getMidiLog', 'getLoadedMidiInstruments', 'getCCValue', 'getLastReceivedCC',
    'getDawStatus', 'dawGetLastLoadLog', 'dawGetTrackClips', 'dawGetClipNotes', 'getClipWaveformJson',
    'dawGetTunerFrequency', 'dawIsInstalled', 'dawGetAllTrackClips']);

  var SLOT_CREATORS = new Set(['dawAddMidiTrack', 'dawAddAudioTrack']);

  // No native dispatcher knows "dawPreloadInstruments": it always resolves to -1.
  var ASYNC_RETURN = new Set([
    'dawAddMidiClip', 'dawAddAudioClip', 'dawUpdateClipNotes', 'dawRemoveClip', 'dawMoveClip',
    'dawResizeMidiClip', 'dawTrimClip', 'dawSplitClip', 'dawSetClipGain', 'dawSetClipFades',
    'dawImportMidiProject', 'dawStopMidiCapture', 'dawStopAudioRecording', 'dawStartPreview',
    'dawLoadTrackInstrument', 'stopRecording', 'ktr_pick_audio', 'dawExportWav', 'dawExportMp3',
    'dawPreloadInstruments', 'ktr_save_file', 'exportProjectMidi', 'exportPadMidi', 'encodeWavToMp3',
    'loadPadAudioFile', 'getPadAudioWaveform', 'loadSFZSync', 'exportLivePadsWav', 'exportLivePadsMp3',
    'dawStopMasterRec', 'dawGetClipWaveformFull', 'getPadAudioFileSeconds']);

  // What a synchronous getter answers before the native side has answered it once.
  function defaultFor(name) {
    if (name === 'dawIsInstalled') return true;
    if (name === 'getBatchPadStatus') return '{"p":[],"q":[]}';
    if (name === 'dawGetAllTrackClips') return '{}';
    if (name === 'dawGetTrackClips' || name === 'dawGetClipNotes') return '[]';
    if (/Json$/.test(name)) return '[]';
    if (name === 'getDawStatus') return '{"tr":[]}';
    if (name === 'getAvailableDevices' || name === 'getAvailableInputDevices' || name === 'getLoadedMidiInstruments') return [];
    if (name === 'getHardwareInfo') return {};
    if (name === 'getEngineLog' || name === 'getMidiLog' || name === 'dawGetLastLoadLog') return '';
    if (name === 'getPadIsPlaying' || name === 'getPadIsQueued') return false;
    if (/^get/.test(name) || /^dawGet/.test(name)) return 0;
    return '';
  }

  // ---------------------------------------------------------------------------------------------
  // Result cache
  //
  // Keys are the command name, ":" and the JSON of the argument array. Every write to a key takes
  // a sequence number from reqSeq; storedSeq remembers the number of the value now stored, so an
  // answer is kept only when its request is newer than whatever wrote the stored value (a later
  // request's answer, a status event or an optimistic edit).

  var cache = new Map();
  var missing = new Set();
  var reqSeq = new Map();
  var storedSeq = new Map();
  var fetchPending = new Set();
  var staleKeys = new Set();
  var staleGen = new Map();
  var clipsNotifyTimer = null;

  function bumpSeq(key) {
    var next = (reqSeq.get(key) || 0) + 1;
    reqSeq.set(key, next);
    return next;
  }

  // Stores a value that is newer than every request sent so far for the key.
  function storeNow(key, value) {
    cache.set(key, value);
    storedSeq.set(key, bumpSeq(key));
  }

  function isUnhandled(v) {
    return v !== null && typeof v === 'object' && v.__unhandled === true;
  }

  // True for an unhandled answer, which is reported to the native log once per command name.
  function reportUnhandled(name, v) {
    if (!isUnhandled(v))
      return false;
    if (!missing.has(name)) {
      missing.add(name);
      log('NAO IMPLEMENTADO', name);
    }
    return true;
  }

  function sameValue(a, b) {
    if (a === b)
      return true;
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object')
      return false;
    try {
      return JSON.stringify(a) === JSON.stringify(b);
    } catch (e) {
      return false;
    }
  }

  function keyStartsWithAny(key, prefixes) {
    for (var i = 0; i < prefixes.length; ++i)
      if (key.indexOf(prefixes[i]) === 0)
        return true;
    return false;
  }

  var HEAVY_PREFIXES = ['dawGetTrackClips', 'dawGetClipNotes', 'getClipWaveformJson', 'dawGetAllTrackClips'];
  var CLIPS_PREFIXES = ['dawGetTrackClips', 'dawGetAllTrackClips'];

  function markStaleWhere(prefixes) {
    cache.forEach(function (value, key) {
      if (keyStartsWithAny(key, prefixes)) {
        staleKeys.add(key);
        staleGen.set(key, (staleGen.get(key) || 0) + 1);
      }
    });
  }

  function invalidateHeavyCaches() { markStaleWhere(HEAVY_PREFIXES); }
  function markClipsStale() { markStaleWhere(CLIPS_PREFIXES); }

  function makeEvent(type, detail) {
    if (detail === undefined)
      return new Event(type);
    return new CustomEvent(type, { detail: detail });
  }

  function dispatch(event) {
    try {
      if (typeof root.dispatchEvent === 'function')
        root.dispatchEvent(event);
    } catch (e) { /* a page listener's error stays with the page */ }
  }

  // Coalesces clip notifications to one "ktr-daw-clips" event per 16 ms.
  function notifyClips() {
    if (clipsNotifyTimer !== null)
      return;
    clipsNotifyTimer = setTimeout(function () {
      clipsNotifyTimer = null;
      try { dispatch(makeEvent('ktr-daw-clips')); } catch (e) { /* swallowed */ }
    }, 16);
  }

  function notifyNotes(key) {
    try { dispatch(makeEvent('ktr-daw-notes', key)); } catch (e) { /* swallowed */ }
  }

  function onMutationSent(name) {
    if (MUTATORS.has(name))
      invalidateHeavyCaches();
  }

  function onMutationDone(name) {
    if (MUTATORS.has(name)) {
      invalidateHeavyCaches();
      notifyClips();
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Cached DAW status and track slots

  function cachedStatus() {
    var text = cache.get(STATUS_KEY);
    if (text === undefined)
      return undefined;
    return typeof text === 'string' ? JSON.parse(text) : text;
  }

  function numericRev(status) {
    var rev = Number(status.rev);
    return isFinite(rev) ? rev : 0;
  }

  // The slot the DAW engine gives the next new track: one above the highest slot in use, else
  // the lowest free one. With all slots taken the engine refuses the track and answers -1, and
  // so does the prediction.
  function proximoSlotLivre() {
    try {
      var status = cachedStatus();
      if (status === undefined || status === null)
        return 0;
      var tracks = Array.isArray(status.tr) ? status.tr : [];
      var taken = new Set();
      var highest = -1;
      tracks.forEach(function (t) {
        var i = t ? t.i : undefined;
        if (typeof i === 'number' && isFinite(i)) {
          taken.add(i);
          if (i > highest)
            highest = i;
        }
      });
      if (highest + 1 < MAX_DAW_TRACKS)
        return highest + 1;
      for (var slot = 0; slot < MAX_DAW_TRACKS; ++slot)
        if (!taken.has(slot))
          return slot;
      return -1;
    } catch (e) {
      return 0;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // The four kinds of module method

  function asyncCommand(name, args) {
    onMutationSent(name);
    return sendCommand(name, args).then(function (v) {
      try {
        if (MUTATORS.has(name)) {
          onMutationDone(name);
          // A new clip's waveform and note data settle a little after the call returns.
          if (name === 'dawAddAudioClip' || name === 'dawAddMidiClip') {
            setTimeout(invalidateHeavyCaches, 250);
            setTimeout(invalidateHeavyCaches, 600);
            setTimeout(invalidateHeavyCaches, 1200);
          }
        }
        if (reportUnhandled(name, v))
          return -1;
      } catch (e) { /* swallowed */ }
      return v;
    });
  }

  function createTrack(name, args) {
    var slot = proximoSlotLivre();

    sendCommand(name, args).then(function (v) {
      try {
        if (MUTATORS.has(name))
          invalidateHeavyCaches();
        reportUnhandled(name, v);
      } catch (e) { /* swallowed */ }
    });

    // A refused track (-1) adds nothing to the status: the engine's "rev" does not move either.
    if (slot >= 0) {
      try {
        var status = cachedStatus();
        if (status === undefined)
          status = { tr: [] };
        if (!Array.isArray(status.tr))
          status.tr = [];
        status.tr.push({ i: slot, ty: name === 'dawAddAudioTrack' ? 1 : 0, __optim: true });
        status.rev = numericRev(status) + 1;
        storeNow(STATUS_KEY, JSON.stringify(status));
      } catch (e) { /* the next status event repairs the cache */ }
    }

    return slot;
  }

  function removeTrack(name, args) {
    var first = args[0];
    var slot = typeof first === 'number' ? first : parseInt(String(first), 10);

    sendCommand(name, args).then(function (v) {
      try {
        invalidateHeavyCaches();
        reportUnhandled(name, v);
      } catch (e) { /* swallowed */ }
    });

    try {
      var status = cachedStatus();
      if (status && Array.isArray(status.tr) && typeof slot === 'number' && !isNaN(slot)) {
        status.tr = status.tr.filter(function (t) { return !(t && t.i === slot); });
        status.rev = numericRev(status) + 1;
        storeNow(STATUS_KEY, JSON.stringify(status));
      }
    } catch (e) { /* the next status event repairs the cache */ }

    invalidateHeavyCaches();
    return undefined;
  }

  function cachedOrDefault(name, key) {
    return cache.has(key) ? cache.get(key) : defaultFor(name);
  }

  // Clip lists, notes and waveforms: at most one request per key in flight, none while the key
  // is cached and fresh.
  function heavyGetter(name, args, key) {
    if (cache.has(key) && !staleKeys.has(key))
      return cache.get(key);

    if (fetchPending.has(key))
      return cachedOrDefault(name, key);

    fetchPending.add(key);
    var genAtSend = staleGen.get(key) || 0;

    sendCommand(name, args).then(function (v) {
      fetchPending.delete(key);
      try {
        if (reportUnhandled(name, v))
          return;
        // null is what the bridge itself answers without a native side: nothing to store.
        if (v === null || v === undefined)
          return;
        // The waveform is asked again until it exists.
        if (name === 'getClipWaveformJson' && (!v || v === '[]'))
          return;

        var hadPrevious = cache.has(key);
        var previous = cache.get(key);
        cache.set(key, v);
        if ((staleGen.get(key) || 0) === genAtSend)
          staleKeys.delete(key);

        var changed = !hadPrevious || !sameValue(previous, v);
        if (changed && keyStartsWithAny(key, CLIPS_PREFIXES))
          notifyClips();
        if (changed && hadPrevious && key.indexOf('dawGetClipNotes') === 0)
          notifyNotes(key);
      } catch (e) { /* swallowed */ }
    }, function () {
      fetchPending.delete(key);
    });

    return cachedOrDefault(name, key);
  }

  // Every other getter: each call sends a request and answers from the cache at once.
  function lightGetter(name, args, key) {
    var seq = bumpSeq(key);

    sendCommand(name, args).then(function (v) {
      try {
        if (reportUnhandled(name, v))
          return;
        if (v === null || v === undefined)
          return;
        // Kept when newer than the stored value, so that a getter polled faster than its
        // round trip still moves; an answer overtaken by a newer one is dropped.
        if (seq <= (storedSeq.get(key) || 0))
          return;
        cache.set(key, v);
        storedSeq.set(key, seq);
      } catch (e) { /* swallowed */ }
    });

    return cachedOrDefault(name, key);
  }

  function fireAndForget(name, args) {
    onMutationSent(name);
    sendCommand(name, args).then(function (v) {
      try {
        onMutationDone(name);
        reportUnhandled(name, v);
      } catch (e) { /* swallowed */ }
    });
    return undefined;
  }

  function invoke(name, args) {
    if (ASYNC_RETURN.has(name))
      return asyncCommand(name, args);
    if (SLOT_CREATORS.has(name))
      return createTrack(name, args);
    if (name === 'dawRemoveTrack')
      return removeTrack(name, args);
    if (SYNC_RETURN.has(name)) {
      var key = name + ':' + JSON.stringify(args);
      return HEAVY_GETTERS.has(name) ? heavyGetter(name, args, key) : lightGetter(name, args, key);
    }
    return fireAndForget(name, args);
  }

  function makeMethod(name) {
    return function () {
      var args = Array.prototype.slice.call(arguments);
      try {
        return invoke(name, args);
      } catch (e) {
        return ASYNC_RETURN.has(name) ? Promise.resolve(-1) : undefined;
      }
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Status followers

  var lastNativeRev = null;
  var ioListeners = [];

  if (root.__ktrIO === undefined)
    root.__ktrIO = null;

  function parsePayload(payload) {
    return typeof payload === 'string' ? JSON.parse(payload) : payload;
  }

  function orDefault(v, fallback) {
    return v === undefined || v === null ? fallback : v;
  }

  if (backend) {
    backend.addEventListener('ktr_daw_status', function (payload) {
      try {
        var status = parsePayload(payload);
        if (status === null || typeof status !== 'object')
          return;
        if (typeof status.rev === 'number' && isFinite(status.rev)) {
          if (lastNativeRev !== null && lastNativeRev !== status.rev) {
            markClipsStale();
            notifyClips();
          }
          lastNativeRev = status.rev;
        }
        // Replaces any optimistic edit; an answer to an earlier "getDawStatus" call is dropped.
        storeNow(STATUS_KEY, typeof payload === 'string' ? payload : JSON.stringify(status));
      } catch (e) { /* swallowed */ }
    });

    backend.addEventListener('ktr_hardware', function (payload) {
      try {
        var hw = parsePayload(payload);
        if (!hw || typeof hw !== 'object')
          return;

        var numIn = hw.numInputs | 0;
        var numOut = hw.numOutputs | 0;
        var inDevs = Array.isArray(hw.inputDevices) ? hw.inputDevices : [];
        var outDevs = Array.isArray(hw.outputDevices) ? hw.outputDevices : [];

        // Here "inputs" and "outputs" are channel counts, as the getter has always answered.
        storeNow('getHardwareInfo:[]', {
          inputName: orDefault(hw.inputName, ''),
          outputName: orDefault(hw.outputName, ''),
          sampleRate: orDefault(hw.sampleRate, 0),
          bufferSize: orDefault(hw.bufferSize, 0),
          bitDepth: orDefault(hw.bitDepth, 0),
          numInputs: numIn,
          numOutputs: numOut,
          inputs: numIn,
          outputs: numOut
        });
        storeNow('getAvailableInputDevices:[]', inDevs);
        storeNow('getAvailableDevices:[]', outDevs);
        storeNow('getNumInputChannels:[]', numIn);
        storeNow('getNumOutputChannels:[]', numOut);

        // In the snapshot "inputs" and "outputs" are the device name lists.
        var snapshot = {
          inputName: orDefault(hw.inputName, ''),
          outputName: orDefault(hw.outputName, ''),
          numInputs: numIn,
          numOutputs: numOut,
          sampleRate: orDefault(hw.sampleRate, 0),
          bufferSize: orDefault(hw.bufferSize, 0),
          bitDepth: orDefault(hw.bitDepth, 0),
          inputs: inDevs,
          outputs: outDevs
        };
        root.__ktrIO = snapshot;

        ioListeners.slice().forEach(function (listener) {
          try { listener(snapshot); } catch (e) { /* one subscriber cannot stop the others */ }
        });
      } catch (e) { /* swallowed */ }
    });
  }

  root.__ktrOnIO = function (callback) {
    if (typeof callback !== 'function')
      return function () {};

    ioListeners.push(callback);
    if (root.__ktrIO) {
      try { callback(root.__ktrIO); } catch (e) { /* swallowed */ }
    }

    var subscribed = true;
    return function () {
      if (!subscribed)
        return;
      subscribed = false;
      var index = ioListeners.indexOf(callback);
      if (index >= 0)
        ioListeners.splice(index, 1);
    };
  };

  // ---------------------------------------------------------------------------------------------
  // Module object

  var methodCache = new Map();
  var doNothing = function () {};

  var KtrModule = new Proxy({}, {
    get: function (target, prop) {
      if (typeof prop !== 'string')
        return undefined;
      // Never mistaken for a promise, never serialised.
      if (prop === 'then' || prop === 'toJSON')
        return undefined;
      if (prop === 'addListener' || prop === 'removeListeners')
        return doNothing;
      var method = methodCache.get(prop);
      if (!method) {
        method = makeMethod(prop);
        methodCache.set(prop, method);
      }
      return method;
    },
    has: function () {
      return true;
    }
  });

  function installKtrModule() {
    var expo = root.expo;
    if (expo === undefined || expo === null)
      return false;
    if (expo.modules === null || typeof expo.modules !== 'object')
      expo.modules = {};
    if (expo.modules.KtrModule !== KtrModule)
      expo.modules.KtrModule = KtrModule;
    if (!root.StudioEngine)
      root.StudioEngine = KtrModule;
    if (!root.DawEngine)
      root.DawEngine = KtrModule;
    return true;
  }

  function tryInstall() {
    try { installKtrModule(); } catch (e) { /* swallowed */ }
  }

  if (root.ExpoDomWebView === null || typeof root.ExpoDomWebView !== 'object')
    root.ExpoDomWebView = {};

  if (root.expo !== undefined && root.expo !== null) {
    tryInstall();
  } else {
    try {
      var expoValue = root.expo;
      Object.defineProperty(root, 'expo', {
        configurable: true,
        enumerable: true,
        get: function () { return expoValue; },
        set: function (value) {
          expoValue = value;
          tryInstall();
        }
      });
    } catch (e) { /* the interval below still installs the module */ }
  }

  // The page framework may replace its registry while it starts: put the module back for about
  // five seconds.
  var installRuns = 0;
  var installTimer = setInterval(function () {
    installRuns += 1;
    tryInstall();
    if (installRuns >= 101)
      clearInterval(installTimer);
  }, 50);

  // ---------------------------------------------------------------------------------------------
  // Mouse wheel over horizontal lists: a vertical wheel scrolls the nearest horizontally
  // scrollable element sideways, unless a vertically scrollable one is nearer.

  function instalarScrollV3() {
    var doc = root.document;
    var SCROLLING_OVERFLOW = { auto: true, scroll: true, overlay: true };
    var MODAL_SELECTOR = '[aria-modal="true"],[role="dialog"]';
    var LOG_INTERVAL_MS = 2000;
    var lastProblemLog = null;
    var okLogged = false;
    var snapRestore = new Map();
    var snapTimer = null;

    function style(el) {
      try { return root.getComputedStyle(el) || {}; } catch (e) { return {}; }
    }

    function isElement(el) {
      return !!el && el.nodeType === 1;
    }

    function isPageEnd(el) {
      return !el || (doc && (el === doc.body || el === doc.documentElement));
    }

    function scrollsX(el) {
      return el.scrollWidth - el.clientWidth > 2 && SCROLLING_OVERFLOW[style(el).overflowX] === true;
    }

    function scrollsY(el) {
      return el.scrollHeight - el.clientHeight > 2 && SCROLLING_OVERFLOW[style(el).overflowY] === true;
    }

    function walkUp(start, visit) {
      var el = start;
      for (var steps = 0; steps < 40 && !isPageEnd(el); ++steps) {
        if (isElement(el)) {
          var verdict = visit(el);
          if (verdict !== undefined)
            return verdict;
        }
        el = el.parentElement || null;
      }
      return null;
    }

    function findTarget(start) {
      return walkUp(start, function (el) {
        if (scrollsY(el))
          return null;
        if (scrollsX(el))
          return el;
        return undefined;
      });
    }

    // Takes wide elements whatever their overflow style, but never one beyond a nearer
    // vertically scrollable element: that one keeps the wheel, as in the search above.
    function findForced(start) {
      return walkUp(start, function (el) {
        if (scrollsY(el))
          return null;
        return el.scrollWidth - el.clientWidth > 2 ? el : undefined;
      });
    }

    function describe(el) {
      if (!isElement(el))
        return '?';
      var text = String(el.tagName || '').toLowerCase();
      if (el.id)
        text += '#' + el.id;
      if (typeof el.className === 'string' && el.className.trim() !== '')
        text += '.' + el.className.trim().split(/\s+/).slice(0, 2).join('.');
      return text + '(ox:' + style(el).overflowX + ',sw:' + el.scrollWidth + ',cw:' + el.clientWidth + ')';
    }

    function problemLogDue() {
      var now = clockMs();
      if (lastProblemLog !== null && now - lastProblemLog <= LOG_INTERVAL_MS)
        return false;
      lastProblemLog = now;
      return true;
    }

    function insideModal(target) {
      if (Number(root.__ktrWheelBlock) > 0)
        return true;
      try {
        return isElement(target) && typeof target.closest === 'function' && !!target.closest(MODAL_SELECTOR);
      } catch (e) {
        return false;
      }
    }

    function switchSnapOff(el) {
      var snap = style(el).scrollSnapType;
      if (snap && snap !== 'none' && el.style) {
        if (!snapRestore.has(el))
          snapRestore.set(el, el.style.scrollSnapType);
        el.style.scrollSnapType = 'none';
      }
      if (snapTimer !== null)
        clearTimeout(snapTimer);
      snapTimer = setTimeout(function () {
        snapTimer = null;
        snapRestore.forEach(function (former, element) {
          try { element.style.scrollSnapType = former; } catch (e) { /* swallowed */ }
        });
        snapRestore.clear();
      }, 180);
    }

    function onWheel(ev) {
      try {
        if (ev.defaultPrevented)
          return;
        if (Number(root.__ktrUiLock) > 0) {
          ev.preventDefault();
          return;
        }

        var dx = Number(ev.deltaX) || 0;
        var dy = Number(ev.deltaY) || 0;
        var delta = Math.abs(dx) > Math.abs(dy) ? dx : dy;
        if (ev.deltaMode === 1)
          delta *= 40;
        else if (ev.deltaMode === 2)
          delta *= 400;
        if (delta === 0)
          return;

        var target = ev.target;
        var modal = insideModal(target);
        var found = findTarget(target);
        var forced = false;

        if (!found && !modal && doc && typeof doc.elementsFromPoint === 'function') {
          var under = doc.elementsFromPoint(ev.clientX, ev.clientY) || [];
          for (var i = 0; i < under.length && !found; ++i)
            found = findTarget(under[i]);
        }

        if (!found) {
          found = findForced(target);
          forced = !!found;
        }

        if (!found) {
          if (problemLogDue()) {
            var chain = [];
            var el = target;
            for (var n = 0; n < 6 && el; ++n) {
              chain.push(describe(el));
              el = el.parentElement || null;
            }
            log('WHEEL sem alvo', chain.join(' < '));
          }
          return;
        }

        switchSnapOff(found);
        var before = found.scrollLeft;
        found.scrollLeft = before + delta;

        if (found.scrollLeft !== before) {
          ev.preventDefault();
          if (!okLogged) {
            okLogged = true;
            log(forced ? 'WHEEL ok (forcado)' : 'WHEEL ok', describe(found));
          }
        } else if (forced && problemLogDue()) {
          log('WHEEL alvo rigido', describe(found));
        }
      } catch (e) { /* the browser keeps the event */ }
    }

    on('wheel', onWheel, { capture: true, passive: false });
    log('SCROLL', 'v3 instalado');
  }

  try { instalarScrollV3(); } catch (e) { /* swallowed */ }

  // ---------------------------------------------------------------------------------------------
  // Diagnostics: page errors and console warnings reach the native log.

  on('error', function (ev) {
    try {
      var what = (ev && ev.message) || (ev && ev.error);
      log('JS ERROR', what + '  @ ' + ((ev && ev.filename) || '?') + ':' + ((ev && ev.lineno) || 0));
    } catch (e) { /* swallowed */ }
  });

  on('unhandledrejection', function (ev) {
    try {
      var reason = ev ? ev.reason : undefined;
      var text = reason && reason.stack ? reason.stack : (reason && reason.message ? reason.message : reason);
      log('PROMISE', text);
    } catch (e) { /* swallowed */ }
  });

  on('contextmenu', function (ev) {
    try { ev.preventDefault(); } catch (e) { /* swallowed */ }
  });

  function argumentText(value) {
    try { return String(value); } catch (e) { return '?'; }
  }

  ['error', 'warn'].forEach(function (level) {
    var con = root.console;
    if (!con || typeof con[level] !== 'function')
      return;
    var original = con[level];
    con[level] = function () {
      try {
        log('console.' + level, Array.prototype.map.call(arguments, argumentText).join(' '));
      } catch (e) { /* swallowed */ }
      return original.apply(con, arguments);
    };
  });

  log('BOOT', 'ponte KtrModule v3 registrada; iniciando bundle');
})();
