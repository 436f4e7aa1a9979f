/* QV: the phone pages' one connection to the sharing server. Login (password or the
 * one-time code of the page link), who the viewer is, the clock kept in step with the
 * server, the live snapshot (event stream, falling back to polling), blobs fetched once per
 * version, actions and cue tags. Pages only draw.
 * On a page it sets the globals QV, QV_NDI_BASE and QV_NDI_QUERY; under node it exports
 * createQV(env) so the logic can be driven with stand-in timers, fetch and streams. */
(function (root) {
  'use strict';

  var TOKEN_KEY = 'qv-web-token';
  var CODE_RE = /(^#|&)code=(\d{6})\b/;
  var STREAM_FALLBACK_MS = 4000;
  var RECONNECT_MS = 2000;
  var POLL_MS = 1000;
  // A phone that fell back to polling after a short outage would otherwise poll every second
  // for as long as the page stays open.
  var STREAM_RETRY_MS = 30000;

  // The fragment after the link-code member is taken out, or null when it has none.
  function stripCode(hash) {
    var m = CODE_RE.exec(hash || '');
    if (!m) return null;
    var rest = hash.slice(0, m.index) + m[1] + hash.slice(m.index + m[0].length);
    if (rest.indexOf('#&') === 0) rest = '#' + rest.slice(2);
    if (rest === '#') rest = '';
    return { code: m[2], hash: rest };
  }

  // The next clock offset after one server time sample.
  function nextOffset(offset, sample, phone) {
    var d = sample - phone;
    if (Math.abs(d - offset) > 5000) return d;
    return Math.max(d, offset - 50);
  }

  function createQV(env) {
    env = env || root;
    var phoneNow = env.phoneNow || function () { return Date.now(); };
    var setT = function (f, ms) { return env.setTimeout(f, ms); };
    var clearT = function (t) { env.clearTimeout(t); };

    function sget(k) { try { return env.localStorage.getItem(k); } catch (e) { return null; } }
    function sset(k, v) {
      try {
        if (v == null) env.localStorage.removeItem(k);
        else env.localStorage.setItem(k, v);
      } catch (e) { /* storage refused: nothing is remembered */ }
    }

    var token = sget(TOKEN_KEY) || '';
    var offset = 0;
    var es = null;
    var onSnap = null;
    var onStatus = null;
    var gotEvent = false;
    var reconnectTimer = null;
    var pollTimer = null;
    var retryTimer = null;
    var codeError = '';
    var versions = {};
    var values = {};

    function report(s) { if (onStatus) { try { onStatus(s); } catch (e) { /* page's fault */ } } }
    function sample(s) {
      var n = Number(s);
      if (s == null || !isFinite(n)) return;
      offset = nextOffset(offset, n, phoneNow());
    }
    function tokenQuery() { return token ? '?token=' + encodeURIComponent(token) : ''; }
    function chatRefresh(snap) {
      // The chat side of this script hooks in here when it is present.
      if (QV.chat && typeof QV.chat.refresh === 'function') { try { QV.chat.refresh(snap); } catch (e) { /* ignore */ } }
    }
    function deliver(snap) {
      if (snap == null) return;
      chatRefresh(snap);
      if (onSnap) onSnap(snap);
    }
    function closeStream() {
      if (es) { try { es.close(); } catch (e) { /* already closed */ } }
      es = null;
    }

    var QV = {};

    QV.now = function () { return phoneNow() + offset; };
    QV.hasToken = function () { return !!token; };
    QV.logout = function () { token = ''; sset(TOKEN_KEY, null); };

    QV.login = function (password) {
      return env.fetch('/api/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ password: String(password) })
      }).then(function (res) {
        return res.text().then(function (text) {
          if (!res.ok) throw new Error(text || 'Login failed');
          var j = JSON.parse(text);
          token = j.token || '';
          sset(TOKEN_KEY, token);
          return j.role;
        });
      });
    };

    // The link-code login runs once, at load; info waits for it.
    var linkLogin = (function () {
      var loc = env.location;
      var found = loc ? stripCode(loc.hash) : null;
      if (!found) return Promise.resolve();
      try { env.history.replaceState(env.history.state, '', loc.pathname + loc.search + found.hash); } catch (e) { /* no history */ }
      return QV.login(found.code).then(function () {}, function (e) {
        codeError = (e && e.message) || 'That code did not work';
      });
    })();

    QV.info = function () {
      return linkLogin.then(function () {
        var headers = {};
        if (token) headers.Authorization = 'Bearer ' + token;
        return env.fetch('/api/info', { headers: headers });
      }).then(function (res) { return res.text(); }).then(function (text) {
        var info = JSON.parse(text);
        if (!info || typeof info !== 'object') info = {};
        sample(info.now);
        if (codeError) { info.codeError = codeError; codeError = ''; }
        info.can = function (perm) {
          return info.role === 'control' || (Array.isArray(info.perms) && info.perms.indexOf(perm) >= 0);
        };
        return info;
      });
    };

    function onState(src, e) {
      if (src !== es) return;
      gotEvent = true;
      stopPolling();
      var data;
      try { data = JSON.parse(e.data); } catch (err) { return; }
      if (!data) return;
      sample(data.now);
      deliver(data.snap);
      report('live');
    }
    function onTime(src, e) {
      if (src !== es) return;
      gotEvent = true;
      stopPolling();
      sample(Number(e.data));
    }
    function onError(src) {
      if (src !== es) return;
      closeStream();
      // A stream tried again while polling just fails quietly; polling carries on.
      if (pollTimer) return;
      report('reconnecting');
      var snapCb = onSnap;
      QV.info().then(function (info) {
        if (info.viewPassword && !info.role) {
          report('login');
          return;
        }
        schedule();
      }, schedule);
      function schedule() {
        if (pollTimer) return;
        if (reconnectTimer) clearT(reconnectTimer);
        reconnectTimer = setT(function () { reconnectTimer = null; QV.connect(snapCb); }, RECONNECT_MS);
      }
    }
    function openStream() {
      var src = new env.EventSource('/api/stream' + tokenQuery());
      es = src;
      src.addEventListener('state', function (e) { onState(src, e); });
      src.addEventListener('time', function (e) { onTime(src, e); });
      src.onerror = function () { onError(src); };
    }

    function pollOnce() {
      env.fetch('/api/snapshot' + tokenQuery(), { cache: 'no-store' }).then(function (res) {
        if (!pollTimer) return;
        if (res.status === 401) {
          stopPolling();
          report('login');
          return;
        }
        return res.text().then(function (text) {
          var data = JSON.parse(text);
          sample(data.now);
          deliver(data.snap);
          report('live');
        });
      }).catch(function () { if (pollTimer) report('reconnecting'); });
    }
    function startPolling() {
      if (pollTimer) return;
      closeStream();
      if (reconnectTimer) { clearT(reconnectTimer); reconnectTimer = null; }
      pollTimer = env.setInterval(pollOnce, POLL_MS);
      retryTimer = env.setInterval(function () {
        // A stream left open from the last try that never spoke is dropped for a fresh one.
        closeStream();
        openStream();
      }, STREAM_RETRY_MS);
      pollOnce();
    }
    function stopPolling() {
      if (pollTimer) env.clearInterval(pollTimer);
      if (retryTimer) env.clearInterval(retryTimer);
      pollTimer = null;
      retryTimer = null;
    }

    QV.connect = function (snapCb, statusCb) {
      onSnap = snapCb;
      if (statusCb) onStatus = statusCb;
      if (pollTimer) return;
      closeStream();
      if (reconnectTimer) { clearT(reconnectTimer); reconnectTimer = null; }
      gotEvent = false;
      setT(function () { if (!gotEvent) startPolling(); }, STREAM_FALLBACK_MS);
      openStream();
    };

    function post(path, body) {
      return env.fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify(body)
      }).then(function (res) {
        if (res.status === 401) {
          QV.logout();
          report('login');
          throw new Error('Please log in again');
        }
        return res.text().then(function (text) { return { ok: res.ok, text: text }; });
      });
    }

    QV.action = function (name, arg) {
      var body = { name: name };
      if (arg !== undefined) body.arg = arg;
      return post('/api/action', body).then(function (r) { if (!r.ok) throw new Error(r.text); });
    };

    QV.timeline = function (op, item, tag, name) {
      return post('/api/timeline', { op: op, item: item, tag: tag, name: name == null ? '' : name })
        .then(function (r) { if (!r.ok) throw new Error(r.text || 'Could not save'); });
    };

    QV.blob = function (key, version) {
      if (version === undefined || version === null || version === versions[key]) return Promise.resolve(values[key]);
      return env.fetch('/api/blob/' + key + tokenQuery(), { cache: 'no-store' }).then(function (res) {
        if (!res.ok) throw new Error('could not load ' + key);
        return res.text();
      }).then(function (text) {
        var v = JSON.parse(text);
        versions[key] = version;
        values[key] = v;
        return v;
      });
    };

    QV.extras = function (snap, withLibrary) {
      if (!snap || typeof snap !== 'object' || 'media' in snap) return Promise.resolve(snap);
      return QV.blob('media', snap.mediaVer).then(function (m) {
        if (m != null) snap.media = m;
        if (!withLibrary) return;
        return QV.blob('library', snap.libVer).then(function (l) { if (l != null) snap.library = l; });
      }).catch(function () {
        delete versions.media;
        delete versions.library;
      }).then(function () { return snap; });
    };

    QV._token = function () { return token; };
    return QV;
  }

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { createQV: createQV, stripCode: stripCode, nextOffset: nextOffset };
  } else if (root) {
    root.QV = createQV(root);
    root.QV_NDI_BASE = '/api/ndi/';
    root.QV_NDI_QUERY = function () {
      var t = root.QV._token();
      return t ? '&token=' + encodeURIComponent(t) : '';
    };
  }
})(typeof window !== 'undefined' ? window : this);
