/* The desk's one way to the online service (global `HubKey`): the account record, this
 * computer's device id, and `call`, which adds the account key and the device id to every
 * request and never rejects.
 * The account record "zq-hub" is one for all profiles. The account key itself lives in the
 * protected store (entry "zq-hub"), never in local storage: a key found in the local record
 * (written by an older build) is moved there and removed from the record. `load` answers the
 * key from the copy read when the page loaded; `call` and `status` wait for that read. */
var HubKey = (function (root) {
  'use strict';
  /* global api, ZQStore */

  var Store = typeof ZQStore !== 'undefined' ? ZQStore
    : typeof require === 'function' ? require('../shell/store.js').create(root) : null;
  var RECORD = 'zq-hub';
  var SECURE_ENTRY = 'zq-hub';
  var TIMEOUT_TEXT = 'Halvicor Hub did not answer in time.';
  var NEEDS_DESKTOP = 'Halvicor Hub needs the desktop app.';

  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function invoke(name, args) { return api.invoke(name, args); }

  function readLocal() {
    try {
      var t = Store.app.get(RECORD);
      var v = t == null ? null : JSON.parse(t);
      return isRecord(v) ? v : {};
    } catch (e) { return {}; }
  }
  function writeLocal(rec) {
    Store.app.set(RECORD, JSON.stringify(rec)); // refused: ignored
  }

  // ---- the key in the protected store ----
  var key = '';
  function secureWrite(value) {
    if (!api.isDesktop) return Promise.resolve();
    return Promise.resolve()
      .then(function () { return invoke('secure_set', { key: SECURE_ENTRY, value: value === '' ? null : value }); })
      .catch(function () { /* the store refused: the key stays for this page */ });
  }
  var keyRead = (function () {
    var local = readLocal();
    var stray = typeof local.key === 'string' ? local.key.trim() : null;
    if (!api.isDesktop) {
      if (stray !== null) key = stray;
      return Promise.resolve();
    }
    return Promise.resolve()
      .then(function () { return invoke('secure_get', { key: SECURE_ENTRY }); })
      .then(function (v) { key = typeof v === 'string' ? v.trim() : ''; }, function () { key = ''; })
      .then(function () {
        if (stray === null) return undefined;
        // A key left in the record by an older build: the protected copy wins when there is one.
        var move = key === '' && stray !== '' ? stray : null;
        if (move !== null) key = move;
        return (move !== null ? secureWrite(move) : Promise.resolve()).then(function () {
          var rec = readLocal();
          delete rec.key;
          writeLocal(rec);
        });
      });
  })();

  function load() {
    var rec = readLocal();
    delete rec.key;
    if (key !== '') rec.key = key;
    return rec;
  }

  function save(members) {
    var m = isRecord(members) ? members : {};
    var rec = readLocal();
    delete rec.key;
    Object.keys(m).forEach(function (k) { if (k !== 'key') rec[k] = m[k]; });
    writeLocal(rec);
    if (Object.prototype.hasOwnProperty.call(m, 'key')) {
      key = typeof m.key === 'string' ? m.key.trim() : '';
      HubKey.keySaved = keyRead.then(function () { return secureWrite(key); });
    }
    if (key !== '') rec.key = key;
    return rec;
  }

  // ---- device identity ----
  function randomId() {
    return 'd' + Math.random().toString(36).slice(2) + Date.now().toString(36);
  }
  function deviceId() {
    var rec = load();
    if (typeof rec.deviceId === 'string' && rec.deviceId !== '') return rec.deviceId;
    var id = randomId();
    save({ deviceId: id });
    return id;
  }
  function deviceName() {
    var rec = load();
    if (typeof rec.deviceName === 'string' && rec.deviceName !== '') return rec.deviceName;
    var nav = root.navigator;
    var p = nav && typeof nav.platform === 'string' && nav.platform !== '' ? nav.platform : 'Computer';
    return p + ' \u00b7 Halvicor Zivoridor';
  }

  function hex(buf) {
    var b = new Uint8Array(buf);
    var s = '';
    for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? '0' : '') + b[i].toString(16);
    return s;
  }
  // The derived id: the first 32 hex digits of SHA-256 of hostname|user|platform|arch.
  function deriveId(seed, subtle) {
    var text = [seed.hostname, seed.user, seed.platform, seed.arch].map(function (v) { return v == null ? '' : String(v); }).join('|');
    return Promise.resolve(subtle.digest('SHA-256', new TextEncoder().encode(text))).then(function (d) { return hex(d).slice(0, 32); });
  }

  var devicePromise = null;
  function ensureDevice() {
    if (devicePromise) return devicePromise;
    devicePromise = Promise.resolve().then(function () {
      var rec = load();
      if (rec.deviceV === 2 && typeof rec.deviceId === 'string' && rec.deviceId !== '') return rec.deviceId;
      var subtle = root.crypto && root.crypto.subtle;
      if (!api.isDesktop || !subtle || typeof subtle.digest !== 'function') return deviceId();
      return Promise.resolve(invoke('hub_device_seed', {}))
        .then(function (seed) {
          var s = isRecord(seed) ? seed : {};
          return deriveId(s, subtle).then(function (id) {
            save({ deviceId: id, deviceName: typeof s.hostname === 'string' ? s.hostname : '', deviceV: 2 });
            return id;
          });
        })
        .catch(function () { return deviceId(); });
    });
    return devicePromise;
  }

  function withTimeout(promise, ms) {
    return new Promise(function (resolve, reject) {
      var t = setTimeout(function () { reject(new Error(TIMEOUT_TEXT)); }, ms);
      Promise.resolve(promise).then(function (v) { clearTimeout(t); resolve(v); },
        function (e) { clearTimeout(t); reject(e); });
    });
  }

  function errorText(e) {
    if (e && typeof e.message === 'string') return e.message;
    return typeof e === 'string' ? e : String(e);
  }

  // Query for GET and DELETE: key and device id under the caller's members; for the rest the
  // key alone. The body, when there is one, carries key, device id and name under the caller's.
  function shape(method, query, body, ids) {
    var q;
    if (method === 'GET' || method === 'DELETE') {
      q = { subscriber_key: ids.key, device_id: ids.deviceId };
      if (isRecord(query)) Object.keys(query).forEach(function (k) { q[k] = query[k]; });
    } else {
      q = { subscriber_key: ids.key };
    }
    var out = { method: method, query: q };
    if (body !== undefined && body !== null) {
      var b = { subscriber_key: ids.key, device_id: ids.deviceId, device_name: ids.deviceName };
      if (isRecord(body)) Object.keys(body).forEach(function (k) { b[k] = body[k]; });
      out.body = b;
    }
    return out;
  }

  function call(method, path, query, body, timeout) {
    if (!api.isDesktop) return Promise.resolve({ success: false, error: NEEDS_DESKTOP });
    var ms = typeof timeout === 'number' && timeout > 0 ? timeout : 15000;
    return Promise.all([ensureDevice(), keyRead]).then(function () {
      var args = shape(method, query, body, { key: key, deviceId: deviceId(), deviceName: deviceName() });
      args.path = path;
      return withTimeout(invoke('hub_request', args), ms);
    }).then(function (r) {
      return isRecord(r) ? r : { success: false, error: 'Unexpected reply from Halvicor Hub.' };
    }, function (e) {
      return { success: false, network: true, error: errorText(e) };
    });
  }

  function status(reload, timeout) {
    if (!api.isDesktop) return Promise.resolve({ configured: false, desktop: false });
    var ms = typeof timeout === 'number' && timeout > 0 ? timeout : 4000;
    return keyRead.then(function () {
      return withTimeout(invoke('hub_status', { reload: !!reload }), ms);
    }).then(function (s) {
      var out = isRecord(s) ? s : { configured: false };
      out.desktop = true;
      return out;
    }, function () { return { configured: false, desktop: true }; });
  }

  var HubKey = {
    init: function () { if (root.document) ensureDevice(); },
    load: load,
    save: save,
    ensureDevice: ensureDevice,
    deviceId: deviceId,
    deviceName: deviceName,
    withTimeout: withTimeout,
    call: call,
    status: status,
    keyRead: keyRead,
    keySaved: keyRead,
    // for tests in node
    shape: shape,
    deriveId: deriveId
  };
  return HubKey;
})(typeof globalThis !== 'undefined' ? globalThis : this);
if (typeof module !== 'undefined') module.exports = HubKey;
