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
  // The server sends the time every 2 s. A stream or polls silent this long have lost it: a
  // phone off the network keeps its connection open without ever hearing that it failed.
  var STALL_MS = 6000;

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
    var stallTimer = null;
    var lastPoll = 0;
    var codeError = '';
    // What the connection went through, for QV.link: a page that never shows "live" can say why.
    var link = { opened: 0, errors: 0, events: 0, lastEventAt: 0, polls: 0, pollErrors: 0, lastPollAt: 0, status: '' };
    var versions = {};
    var values = {};

    function report(s) {
      link.status = s;
      if (s === 'login') signedOut();
      if (onStatus) { try { onStatus(s); } catch (e) { /* page's fault */ } }
    }
    // Signed out (a pass signed out everywhere, a password changed, logged out): nothing read
    // under the old access stays on the page or in the blob cache for the next login.
    function signedOut() {
      versions = {};
      values = {};
      chatSignedOut();
    }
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
      if (stallTimer) { clearT(stallTimer); stallTimer = null; }
    }
    // Each event gives the stream another STALL_MS; a stream that falls silent hands over to
    // polling, which notices the server coming back.
    function heard(src) {
      if (stallTimer) clearT(stallTimer);
      stallTimer = setT(function () {
        stallTimer = null;
        if (src !== es) return;
        report('reconnecting');
        startPolling();
      }, STALL_MS);
    }

    var QV = {};

    QV.now = function () { return phoneNow() + offset; };
    QV.hasToken = function () { return !!token; };
    QV.logout = function () { token = ''; sset(TOKEN_KEY, null); signedOut(); };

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

    // The link-code login runs once, at load; info waits for it. A code link opened in a tab
    // that already shows the page only changes the fragment, so the page loads again for it.
    var linkLogin = (function () {
      var loc = env.location;
      if (loc && typeof env.addEventListener === 'function') {
        env.addEventListener('hashchange', function () { if (stripCode(loc.hash)) loc.reload(); });
      }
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
      link.events++;
      link.lastEventAt = phoneNow();
      heard(src);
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
      link.events++;
      link.lastEventAt = phoneNow();
      heard(src);
      stopPolling();
      sample(Number(e.data));
    }
    function onError(src) {
      if (src !== es) return;
      link.errors++;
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
      src.onopen = function () { if (src === es) link.opened++; };
      src.onerror = function () { onError(src); };
    }

    function pollOnce() {
      if (phoneNow() - lastPoll > STALL_MS) report('reconnecting');
      env.fetch('/api/snapshot' + tokenQuery(), { cache: 'no-store' }).then(function (res) {
        if (!pollTimer) return;
        if (res.status === 401) {
          stopPolling();
          report('login');
          return;
        }
        return res.text().then(function (text) {
          var data = JSON.parse(text);
          lastPoll = phoneNow();
          link.polls++;
          link.lastPollAt = lastPoll;
          sample(data.now);
          deliver(data.snap);
          report('live');
        });
      }).catch(function () { link.pollErrors++; if (pollTimer) report('reconnecting'); });
    }
    function startPolling() {
      if (pollTimer) return;
      closeStream();
      if (reconnectTimer) { clearT(reconnectTimer); reconnectTimer = null; }
      lastPoll = phoneNow();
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

    // What a phone types may hold a lone surrogate, which the server refuses as JSON: it goes as
    // U+FFFD instead, so the message still arrives.
    function wellFormed(k, v) {
      if (typeof v !== 'string') return v;
      return v.toWellFormed ? v.toWellFormed() : v.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
        function (m, lead) { return lead === undefined ? '\uFFFD' : lead + '\uFFFD'; });
    }

    function post(path, body) {
      return env.fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify(body, wellFormed)
      }).then(function (res) {
        if (res.status === 401) {
          QV.logout();
          report('login');
          throw new Error('Please log in again');
        }
        return res.text().then(function (text) { return { ok: res.ok, text: text }; });
      });
    }

    // How the live data reaches the page right now; ages in ms, -1 for never.
    QV.link = function () {
      var t = phoneNow();
      var age = function (at) { return at ? t - at : -1; };
      return {
        stream: es ? ['connecting', 'open', 'closed'][es.readyState] || 'open' : 'none',
        opened: link.opened, errors: link.errors, events: link.events, lastEventAge: age(link.lastEventAt),
        polling: !!pollTimer, polls: link.polls, pollErrors: link.pollErrors, lastPollAge: age(link.lastPollAt),
        status: link.status
      };
    };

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
      var cache = versions;
      return env.fetch('/api/blob/' + key + tokenQuery(), { cache: 'no-store' }).then(function (res) {
        if (!res.ok) throw new Error('could not load ' + key);
        return res.text();
      }).then(function (text) {
        var v = JSON.parse(text);
        // kept only while the access it was fetched with holds
        if (cache === versions) { versions[key] = version; values[key] = v; }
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

    // ---- chat ------------------------------------------------------------------------
    var Lib = env.ChatLib || (typeof root !== 'undefined' && root && root.ChatLib) ||
      (typeof require === 'function' ? require('../lib/chat.js') : null);
    var chat = { list: [], ver: -1, seen: Number(sget('qv-chat-seen')) || 0, me: { id: '', name: '' },
      panel: null, listeners: [], asked: false, loaded: false, access: 0 };
    function escHtml(v) { return Lib.esc(v); }
    function pad2(n) { return (n < 10 ? '0' : '') + n; }
    function storedName() { return String(sget('qv-chat-name') || '').trim(); }
    function identity() {
      var name = chat.me.name;
      if (!name && chat.panel) name = chat.panel.querySelector('.qvc-name').value;
      if (!name) name = storedName();
      return { id: chat.me.id, name: String(name || '').trim() };
    }
    function isMine(m, me) {
      if (!m || m.role === 'desk') return false;
      if (me.id && m.pass === me.id) return true;
      return !!me.name && String(m.who || '').toLowerCase() === me.name.toLowerCase();
    }
    function changed() {
      drawPanel();
      chat.listeners.forEach(function (f) { try { f(chat.list); } catch (e) { /* page's fault */ } });
    }
    function setPlaceholders(text) {
      var d = env.document;
      if (!d) return;
      if (chat.panel) chat.panel.querySelector('.qvc-text').placeholder = text;
      var own = d.getElementById && d.getElementById('chatText');
      if (own) own.placeholder = text;
    }
    function saveSeen() { sset('qv-chat-seen', String(chat.seen)); }
    // The panel closes and empties; the next login loads the list and asks who the viewer is
    // afresh, and answers still on their way from the old access are dropped.
    function chatSignedOut() {
      chat.access++;
      chat.list = [];
      chat.ver = -1;
      chat.me = { id: '', name: '' };
      chat.asked = false;
      chat.loaded = false;
      if (chat.panel) {
        chat.panel.classList.remove('on');
        var nameField = chat.panel.querySelector('.qvc-name');
        if (nameField.readOnly) { nameField.readOnly = false; nameField.value = storedName(); }
      }
      changed();
    }
    function newest() { return chat.list.length ? Number(chat.list[chat.list.length - 1].at) || 0 : null; }

    QV.chat = {
      list: function () { return chat.list; },
      onChange: function (f) { chat.listeners.push(f); },
      me: identity,
      isOpen: function () { return !!chat.panel && chat.panel.classList.contains('on'); },
      name: function (v) {
        if (v !== undefined) sset('qv-chat-name', String(v).trim());
        return storedName();
      },
      send: function (name, text) {
        return post('/api/chat', { name: name, text: text }).then(function (r) {
          if (!r.ok) throw new Error(r.text || 'Could not send');
        });
      },
      msgHtml: function (m, me, names) {
        var mine = isMine(m, me || identity());
        var dm = '';
        if (m.to) dm = '<span class="chl-dm">🔒 ' + (m.to === 'desk' ? 'to the desk' : 'to <bdi>' + escHtml(m.toName || '') + '</bdi>') + '</span>';
        var cls = [mine ? 'me' : '', m.role === 'desk' ? 'desk' : '',
          !mine && Lib.mentions(m, me || identity()) ? 'chl-me' : ''].join(' ');
        Lib.css();
        return { who: Lib.sender(m), dm: dm, cls: cls, style: Lib.style(m.who), text: Lib.html(m.text, names || []) };
      },
      refresh: function (snap) {
        if (!snap || snap.chatVer === undefined || snap.chatVer === null || snap.chatVer === chat.ver) return;
        var access = chat.access;
        if (!chat.asked) {
          chat.asked = true;
          QV.info().then(function (info) {
            if (access !== chat.access) return;
            chat.me = { id: info.pass || '', name: info.name || '' };
            setPlaceholders(info.pass || info.role === 'control'
              ? 'Message · start with @Name to write to one person privately'
              : 'Message everyone · @Name tags someone (everyone sees it)');
            changed();
          }, function () { /* asked once; the chat works without it */ });
        }
        var ver = snap.chatVer;
        QV.blob('chat', ver).then(function (v) {
          if (access !== chat.access) return;
          var last = newest() || 0;
          chat.ver = ver;
          chat.list = Array.isArray(v) ? v : [];
          var me = identity();
          var fresh = chat.loaded ? chat.list.filter(function (m) { return Number(m.at) > last && !isMine(m, me); }) : [];
          chat.loaded = true;
          if (fresh.length) {
            var tagged = fresh.some(function (m) { return Lib.mentions(m, me); });
            var d = env.document;
            var reading = !tagged && d && d.visibilityState === 'visible' && d.hasFocus && d.hasFocus() && QV.chat.isOpen();
            if (!reading) Lib.alert(Lib.colour(fresh[fresh.length - 1].who), tagged);
          }
          changed();
        }, function () { /* the next snapshot tries again */ });
      }
    };

    // The pages' own stack: the bundled symbol and emoji faces draw marks a phone may lack.
    var FONTS = "'QV Sans',system-ui,'QV Symbols','QV Emoji',sans-serif";
    var PANEL_CSS = '.qvc-btn{position:fixed;right:14px;bottom:14px;z-index:50;width:52px;height:52px;border-radius:50%;border:0;' +
      'background:#3b82f6;color:#fff;font-size:24px;font-family:' + FONTS + ';cursor:pointer}' +
      '.qvc-btn .bd{position:absolute;top:-2px;right:-2px;min-width:18px;height:18px;border-radius:9px;background:#ef4444;color:#fff;' +
      'font-size:11px;line-height:18px;padding:0 4px}.qvc-btn .bd:empty{display:none}' +
      '.qvc{position:fixed;right:14px;bottom:76px;z-index:50;width:min(360px,calc(100vw - 28px));height:min(460px,70vh);display:none;' +
      'flex-direction:column;background:#171a21;border:1px solid #2a2f3a;border-radius:14px;color:#e5e7eb;font:14px ' + FONTS + '}' +
      '.qvc.on{display:flex}.qvc h3{margin:0;padding:10px 12px;font-size:15px;border-bottom:1px solid #2a2f3a}' +
      '.qvc .nm{padding:6px 12px;font-size:12px;color:#8a92a3}.qvc input{background:#0f1218;border:1px solid #2a2f3a;border-radius:8px;color:inherit;padding:6px 8px}' +
      '.qvc .l{flex:1;overflow-y:auto;padding:8px 10px}.qvc .m{max-width:85%;background:#1e232d;border-left:4px solid var(--c,#3b82f6);' +
      'border-radius:8px;padding:5px 8px;margin:4px 0;overflow-wrap:anywhere}.qvc .m.me{margin-left:auto}' +
      '.qvc .m small{display:block;color:#8a92a3;font-size:11px}.qvc .none{text-align:center;color:#8a92a3;margin-top:20px}' +
      '.qvc form{display:flex;gap:6px;padding:8px;border-top:1px solid #2a2f3a}.qvc form input{flex:1}' +
      'body.clean .qvc,body.clean .qvc-btn,body.transparent .qvc,body.transparent .qvc-btn{display:none!important}';

    function drawPanel() {
      var p = chat.panel;
      if (!p) return;
      // A pass holder writes under the pass's name; the field shows it and cannot change it.
      var nameField = p.querySelector('.qvc-name');
      if (chat.me.id) { nameField.value = chat.me.name; nameField.readOnly = true; }
      var box = p.querySelector('.l');
      var atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
      var me = identity(), names = Lib.names(chat.list);
      var html = chat.list.map(function (m) {
        var parts = QV.chat.msgHtml(m, me, names);
        var d = new Date(Number(m.at) || 0);
        return '<div class="m ' + escHtml(parts.cls) + '" style="' + escHtml(parts.style) + '"><small>' +
          parts.who + ' ' + parts.dm + ' · ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + '</small><div dir="auto">' + parts.text + '</div></div>';
      }).join('');
      box.innerHTML = html || '<div class="none">No messages yet.</div>';
      if (atBottom) box.scrollTop = box.scrollHeight;
      if (QV.chat.isOpen() && newest() !== null) { chat.seen = Math.max(chat.seen, newest()); saveSeen(); }
      var unread = chat.list.filter(function (m) { return Number(m.at) > chat.seen; });
      var btn = chat.button;
      btn.querySelector('.bd').textContent = unread.length > 9 ? '9+' : unread.length ? String(unread.length) : '';
      btn.classList.toggle('chl-blink', unread.length > 0);
      if (unread.length) btn.style.setProperty('--c', Lib.colour(unread[unread.length - 1].who));
    }

    // `place` lifts the button and panel above a page's own bottom bar: {bottom, panelBottom} in px.
    QV.chatWidget = function (place) {
      var d = env.document;
      if (chat.panel || !d || !d.body) return;
      Lib.css();
      var st = d.createElement('style');
      st.textContent = PANEL_CSS;
      d.head.appendChild(st);
      var btn = d.createElement('button');
      btn.type = 'button';
      btn.className = 'qvc-btn';
      btn.title = 'Chat';
      btn.innerHTML = '💬<span class="bd"></span>';
      var p = d.createElement('div');
      p.className = 'qvc';
      p.innerHTML = '<h3>Chat</h3><label class="nm">Your name <input class="qvc-name" maxlength="40" placeholder="e.g. Sound desk"></label>' +
        '<div class="l"></div><form><input class="qvc-text" maxlength="500" placeholder="Message · @ for one person" autocomplete="off">' +
        '<button type="submit">Send</button></form>';
      if (place && isFinite(place.bottom)) btn.style.bottom = Number(place.bottom) + 'px';
      if (place && isFinite(place.panelBottom)) p.style.bottom = Number(place.panelBottom) + 'px';
      d.body.appendChild(btn);
      d.body.appendChild(p);
      chat.panel = p;
      chat.button = btn;
      var nameField = p.querySelector('.qvc-name'), text = p.querySelector('.qvc-text');
      nameField.value = storedName();
      btn.addEventListener('click', function () {
        p.classList.toggle('on');
        if (p.classList.contains('on')) {
          if (newest() !== null) chat.seen = newest();
          saveSeen();
          drawPanel();
          text.focus();
        }
      });
      Lib.picker(text, function () {
        var mine = identity().name.toLowerCase();
        return Lib.names(chat.list).filter(function (n) { return n.toLowerCase() !== mine; });
      });
      nameField.addEventListener('change', function () { QV.chat.name(nameField.value); });
      p.querySelector('form').addEventListener('submit', function (e) {
        e.preventDefault();
        var t = text.value.trim();
        if (!t) return;
        var name = chat.me.id ? chat.me.name : nameField.value.trim() || 'Guest';
        if (!chat.me.id) QV.chat.name(name);
        QV.chat.send(name, t).then(function () { text.value = ''; }, function (err) { env.alert(err && err.message ? err.message : String(err)); });
      });
      ['keydown', 'keyup', 'keypress'].forEach(function (k) { p.addEventListener(k, function (e) { e.stopPropagation(); }); });
      drawPanel();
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
