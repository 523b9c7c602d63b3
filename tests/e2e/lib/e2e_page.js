// The native bridge as the end-to-end fixture pages use it; each test copies this file beside
// its page, which loads it before its own script. window.ktrE2E holds:
//   backend            the bridge (undefined outside the program);
//   call(name, params) invokes a native function and resolves with its result;
//   ktrCall(cmd, p)    runs a command through "ktr_call";
//   log(line)          writes "E2E <line>" to the native log;
//   sleep(ms)          resolves after ms milliseconds.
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

  window.ktrE2E = {
    backend: backend,
    call: call,
    ktrCall: function (command, params) { return call('ktr_call', [command, params]); },
    log: function (line) { return call('ktr_log', ['E2E ' + line]); },
    sleep: function (ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  };
})();
