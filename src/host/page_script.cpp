#include <string>

namespace host {

// Injected at document start into app pages only. %KEY% and %LABEL% are filled in per window.
extern const char* const kPageScript = R"JS((function () {
  'use strict';
  if (location.protocol !== 'app:' || location.host !== 'localhost' || window.HostApi) return;
  var KEY = '%KEY%', LABEL = %LABEL%, MEDIA_BASE = %MEDIA_BASE%, RAW_SOCKET = %RAW_SOCKET%, RING = %RING%;
  var post = function (msg) {
    return window.webkit.messageHandlers.zqhost.postMessage(JSON.stringify(msg));
  };
  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v) || (typeof Blob !== 'undefined' && v instanceof Blob);
  }
  // Raw bodies go over the host's loopback WebSocket when there is one: a large body crosses
  // it far faster than a POST to the "ipc" scheme. Same commands, same answers; a socket that
  // cannot be opened leaves the calls on the scheme, and is tried again 5 s later.
  var sock = null, sockFailedAt = 0, sockNextId = 1, sockCalls = new Map();
  function socket() {
    if (!RAW_SOCKET || typeof WebSocket === 'undefined' || Date.now() - sockFailedAt < 5000) return Promise.resolve(null);
    if (sock) return sock;
    sock = new Promise(function (resolve) {
      var ws, opened = false;
      try { ws = new WebSocket(RAW_SOCKET + encodeURIComponent(LABEL)); } catch (e) { sockFailedAt = Date.now(); sock = null; resolve(null); return; }
      ws.binaryType = 'arraybuffer';
      ws.onopen = function () { opened = true; resolve(ws); };
      ws.onmessage = function (ev) {
        var env;
        try { env = JSON.parse(ev.data); } catch (e) { return; }
        var done = env && sockCalls.get(env.id);
        if (done) { sockCalls.delete(env.id); done(env); }
      };
      ws.onclose = function () {
        sock = null;
        if (!opened) { sockFailedAt = Date.now(); resolve(null); }
        var left = Array.from(sockCalls.values());
        sockCalls.clear();
        left.forEach(function (done) { done({ ok: false, error: 'command channel failed: socket closed' }); });
      };
    });
    return sock;
  }
  function viaSocket(ws, name, headers, body) {
    var id = sockNextId++;
    var length = body instanceof ArrayBuffer || ArrayBuffer.isView(body) ? body.byteLength : body.size;
    return new Promise(function (resolve) {
      sockCalls.set(id, resolve);
      ws.send(JSON.stringify({ id: id, name: String(name), headers: headers, length: length }));
      ws.send(body);
    }).then(function (env) { if (env && env.ok) return env.value; throw (env && env.error) || 'command failed'; });
  }
  // Raw bodies leave this process fastest through the host's web-process extension: its native
  // function copies the bytes into a shared-memory ring the host reads. Its answer comes outside
  // any task of the page, so it is handed on through a message port to run as one.
  var ringFn, ringWarned = false, hopQueue = [], hopPort = null;
  function ring() {
    if (ringFn === undefined) {
      ringFn = typeof window.__zqRing === 'function' ? window.__zqRing : null;
      if (!ringFn && RING && !ringWarned) {
        ringWarned = true;
        console.warn('raw-body commands: this page has no web-process road, they go over the ' +
          (RAW_SOCKET ? 'loopback socket' : '"ipc" scheme'));
      }
    }
    return ringFn;
  }
  function hop(fn, arg) {
    if (!hopPort) {
      var mc = new MessageChannel();
      mc.port1.onmessage = function () { var q = hopQueue; hopQueue = []; q.forEach(function (e) { e[0](e[1]); }); };
      hopPort = mc.port2;
    }
    hopQueue.push([fn, arg]);
    hopPort.postMessage(0);
  }
  function viaRing(fn, name, headers, body) {
    var bytes = body instanceof Blob ? body.arrayBuffer() : Promise.resolve(body);
    return bytes.then(function (b) {
      var u8 = b instanceof Uint8Array ? b : ArrayBuffer.isView(b) ? new Uint8Array(b.buffer, b.byteOffset, b.byteLength) : new Uint8Array(b);
      return new Promise(function (resolve) { fn(String(name), JSON.stringify(headers), u8, function (text) { hop(resolve, text); }); });
    }).then(function (text) {
      var env;
      try { env = JSON.parse(text); } catch (e) { throw 'command channel failed: ' + e; }
      if (env && env.ok) return env.value;
      throw (env && env.error) || 'command failed';
    });
  }
  function invoke(name, args, options) {
    var headers = {}, body;
    if (isBytes(args)) {
      var extra = (options && options.headers) || {};
      Object.keys(extra).forEach(function (k) { headers[k.toLowerCase()] = String(extra[k]); });
      var fn = ring();
      if (fn) return viaRing(fn, name, headers, args);
      if (RAW_SOCKET) {
        return socket().then(function (ws) {
          if (ws && ws.readyState === 1) return viaSocket(ws, name, headers, args);
          return viaScheme(name, Object.assign({ 'x-zq-raw': '1' }, headers), args);
        });
      }
      headers['x-zq-raw'] = '1';
      body = args;
    } else {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    }
    return viaScheme(name, headers, body);
  }
  function viaScheme(name, headers, body) {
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
