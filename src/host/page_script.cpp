#include <string>

namespace host {

// Injected at document start into app pages only. %KEY% and %LABEL% are filled in per window.
extern const char* const kPageScript = R"JS((function () {
  'use strict';
  if (location.protocol !== 'app:' || location.host !== 'localhost' || window.HostApi) return;
  var KEY = '%KEY%', LABEL = %LABEL%, MEDIA_BASE = %MEDIA_BASE%;
  var post = function (msg) {
    return window.webkit.messageHandlers.zqhost.postMessage(JSON.stringify(msg));
  };
  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v) || (typeof Blob !== 'undefined' && v instanceof Blob);
  }
  function invoke(name, args, options) {
    var headers = {}, body;
    if (isBytes(args)) {
      var extra = (options && options.headers) || {};
      Object.keys(extra).forEach(function (k) { headers[k.toLowerCase()] = String(extra[k]); });
      headers['x-zq-raw'] = '1';
      body = args;
    } else {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    }
    headers['x-zq-key'] = KEY;
    return fetch('ipc://localhost/' + encodeURIComponent(String(name)), { method: 'POST', headers: headers, body: body })
      .then(function (r) { return r.json(); }, function (e) { throw 'command channel failed: ' + e; })
      .then(function (env) { if (env && env.ok) return env.value; throw (env && env.error) || 'command failed'; });
  }
  var handlers = Object.create(null), nextId = 1;
  var event = {
    listen: function (name, fn) {
      var id = nextId++;
      (handlers[name] = handlers[name] || new Map()).set(id, fn);
      return Promise.resolve(function () { if (handlers[name]) handlers[name].delete(id); });
    },
    emit: function (name, payload) {
      return post({ op: 'emit', key: KEY, event: String(name), payload: payload === undefined ? null : payload })
        .then(function () { return undefined; });
    }
  };
  Object.defineProperty(window, '__zqDispatch', {
    value: function (name, payload) {
      var set = handlers[name];
      if (!set) return;
      Array.from(set.values()).forEach(function (fn) {
        try { fn({ event: name, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  });
  var win = {
    label: LABEL,
    // times the host reloaded this window after its page's web process ended
    restarts: %RESTARTS%,
    requestAttention: function (kind) { return post({ op: 'attention', key: KEY, kind: kind === undefined ? null : kind }); }
  };
  Object.defineProperty(window, 'HostApi', { value: Object.freeze({ invoke: invoke, event: event, window: win, mediaBase: MEDIA_BASE }) });
  // Native message boxes; confirm answers a promise of true for OK.
  window.alert = function (text) { return post({ op: 'alert', key: KEY, text: String(text === undefined ? '' : text) }).then(function () {}); };
  window.confirm = function (text) { return post({ op: 'confirm', key: KEY, text: String(text === undefined ? '' : text) }).then(function (r) { return r === true || r === 'true'; }); };
  // Links that would open a new window open nothing; web links go through open_external.
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (a && (a.target === '_blank' || e.ctrlKey || e.shiftKey || e.metaKey)) e.preventDefault();
  }, true);
})();)JS";

}  // namespace host
