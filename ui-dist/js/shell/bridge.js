/* Window bridge: the one way the pages reach the programme state, the screens,
 * the back end and each other (global `api`). The control window owns the state:
 * it ticks it, runs every action through one dispatcher, saves it, sends it to the
 * output windows and publishes it for the phones. Output windows follow: they ask
 * for the state with "hello" and forward their actions to the owner.
 * Without the desktop host the same script works over a broadcast channel. */
var api = (function (global) {
  'use strict';
  /* global Activity, OutputRender, TextKit, TimerEngine, UI, ZQStore */

  var CHANNEL = 'tallowmere';
  var STATE_KEY = 'tallowmere-state';
  var OUTPUTS_KEY = 'tallowmere-outputs';
  var ACTIVITY_KEY = 'zq-activity';
  var TICK_MS = 200;
  var PUBLISH_MS = 40;
  var HELLO_MS = 500;
  // How often the data folder is asked whether it can still keep changes. Up here, not beside
  // the keeping code: the start-up further down arms that check before the code below it runs.
  var KEEP_MS = 3000;
  var TITLE_TAIL = ' \u2014 Halvicor Zivoridor';
  // What `invoke` answers outside the desktop host, where there are no commands.
  var NO_HOST = 'no command channel';

  // The names phones may send; the sharing server refuses all others before they get here.
  var PHONE_ACTIONS = ['start', 'togglePause', 'next', 'prev', 'goTo', 'finish', 'addTime', 'setMode', 'setHold',
    'setMessage', 'setMessageFlash', 'setScreen', 'setSlide', 'goPage', 'nextPage', 'prevPage', 'setClickers',
    'clickNext', 'clickPrev', 'liveNote', 'setMainLook', 'setMainScreen'];

  // Phones post any JSON; these bound what a relayed action may carry into the desk.
  var MESSAGE_MAX = 140;
  var LOOK_ID = /^(p|o|d):[A-Za-z0-9_:.-]{1,64}$/;
  var SCREEN_ID = /^[A-Za-z0-9_-]{1,64}$/;
  var END_LOOK = /^look:[A-Za-z0-9_:.-]+$/;

  var hasOwn = Object.prototype.hasOwnProperty;
  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  // Cuts by whole code points: a cut never leaves half a surrogate pair.
  var cut = (typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('../../lib/text.js') : null).cut;

  function setOption(TE, state, arg, now) {
    if (!isRecord(arg)) return;
    var v = arg.value;
    switch (arg.key) {
      case 'autoStartAtScheduled':
        state.autoStartAtScheduled = v;
        if (v === true && state.status === 'ready') state.readyAt = now;
        break;
      case 'warnAtSec':
      case 'dangerAtSec':
      case 'title':
        state[arg.key] = v;
        break;
      case 'holdingText':
        state.holdingText = cut(v == null ? '' : String(v), 140);
        break;
      case 'endScreen': {
        var s = v == null ? '' : String(v);
        state.endScreen = s === '' || s === 'holding' || s === 'blank' || END_LOOK.test(s) ? s : '';
        break;
      }
      default:
        break;
    }
  }

  // name -> fn(TE, state, arg, now); a returned object replaces the state.
  var TRANSITIONS = {
    load: function (TE, s, a, t) { return TE.loadProgramme(s, a, t); },
    update: function (TE, s, a, t) { TE.updateProgramme(s, a, t); },
    start: function (TE, s, a, t) { TE.start(s, t); },
    togglePause: function (TE, s, a, t) { TE.togglePause(s, t); },
    next: function (TE, s, a, t) { TE.next(s, t); },
    prev: function (TE, s, a, t) { TE.prev(s, t); },
    goTo: function (TE, s, a, t) { TE.goTo(s, a, t); },
    finish: function (TE, s, a, t) { TE.finish(s, t); },
    addTime: function (TE, s, a) { TE.addTime(s, a); },
    setMode: function (TE, s, a, t) { TE.setMode(s, a, t); },
    setOvertime: function (TE, s, a) { TE.setOvertime(s, a); },
    setHold: function (TE, s, a, t) { TE.setHold(s, a, t); },
    setMessage: function (TE, s, a) { TE.setMessage(s, a); },
    setMessageFlash: function (TE, s, a) { TE.setMessageFlash(s, a); },
    setCue: function (TE, s, a) { TE.setCue(s, a); },
    setCueFeed: function (TE, s, a) { TE.setCueFeed(s, a); },
    setScreen: function (TE, s, a) { TE.setScreen(s, a); },
    setSlide: function (TE, s, a) { TE.setSlide(s, a); },
    setLyrics: function (TE, s, a) { TE.setLyrics(s, a); },
    setFeeds: function (TE, s, a) { TE.setFeeds(s, a); },
    setCrawlers: function (TE, s, a, t) { TE.setCrawlers(s, a, t); },
    goPage: function (TE, s, a) { TE.goPage(s, a); },
    replayPage: function (TE, s) { TE.replayPage(s); },
    nextPage: function (TE, s) { TE.stepPage(s, 1); },
    prevPage: function (TE, s) { TE.stepPage(s, -1); },
    setClickers: function (TE, s, a) { TE.setClickers(s, a); },
    clickNext: function (TE, s, a, t) { TE.click(s, 1, t); },
    clickPrev: function (TE, s, a, t) { TE.click(s, -1, t); },
    setOption: function (TE, s, a, t) { setOption(TE, s, a, t); },
    reset: function (TE, s, a, t) { return TE.reset(s, t); }
  };
  // Handed on to the script that registered for it (`api.handles`), which changes the state or
  // the screens through its own actions.
  var CALLS = ['liveNote', 'setMainLook', 'setMainScreen'];
  // Messages the sharing server relays from phones besides actions, each handed to the script
  // that registered for its type (`api.receives`).
  var RECEIVED = ['chat', 'passUsed', 'timeline'];
  // The blobs phones fetch besides the media map: key, its counter in the snapshot (`pub`) and
  // what goes out while no script provides it (`api.publishes`).
  var BLOBS = [{ key: 'library', counter: 'lib', none: 'null' }, { key: 'chat', counter: 'chat', none: '[]' },
    { key: 'timeline', counter: 'tl', none: 'null' }];
  // What the snapshot carries besides the state: the view options the phones honour.
  var PROVIDED = BLOBS.map(function (b) { return b.key; }).concat(['share']);
  var ACTIONS = Object.keys(TRANSITIONS).concat(CALLS);

  // Whether (name, arg) may run, and the argument it runs with.
  // {ok: false} drops the action: nothing changes, is saved, sent or logged.
  function checkAction(name, arg, fromWeb) {
    if (typeof name !== 'string' || ACTIONS.indexOf(name) < 0) return { ok: false };
    if (name === 'goTo' && !(typeof arg === 'number' && isFinite(arg) && Math.floor(arg) === arg)) return { ok: false };
    if (name === 'addTime' && !(typeof arg === 'number' && isFinite(arg))) return { ok: false };
    if (!fromWeb) return { ok: true, arg: arg };
    if (PHONE_ACTIONS.indexOf(name) < 0) return { ok: false };
    switch (name) {
      case 'setMessage':
        if (isRecord(arg)) {
          var t = arg.text == null || arg.text === false ? '' : cut(String(arg.text), MESSAGE_MAX);
          return { ok: true, arg: { text: t, flash: arg.flash } };
        }
        return { ok: true, arg: arg == null || arg === false ? '' : cut(String(arg), MESSAGE_MAX) };
      case 'setMainLook':
        return typeof arg === 'string' && LOOK_ID.test(arg) ? { ok: true, arg: arg } : { ok: false };
      case 'setMainScreen':
        return typeof arg === 'string' && SCREEN_ID.test(arg) ? { ok: true, arg: arg } : { ok: false };
      case 'setSlide':
        // The remote only takes pages off with it; notes go live through liveNote.
        return arg === null ? { ok: true, arg: null } : { ok: false };
      default:
        return { ok: true, arg: arg };
    }
  }

  // Text as UTF-8, typed arrays and blobs as they are, number lists as bytes; nothing is empty.
  function utf8(s) { return new TextEncoder().encode(s); }
  function rawBytes(v) {
    if (v == null) return new Uint8Array(0);
    if (typeof v === 'string') return utf8(v);
    if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) return v;
    if (typeof Blob !== 'undefined' && v instanceof Blob) return v;
    if (Array.isArray(v)) return Uint8Array.from(v);
    return utf8(String(v));
  }
  // JSON with every character past ASCII escaped, as header values carry ASCII only.
  function asciiJson(v) {
    return JSON.stringify(v).replace(/[\u007f-\uffff]/g, function (c) {
      return '\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4);
    });
  }

  function randomId() {
    return Math.random().toString(36).slice(2, 10) + Date.now().toString(36);
  }

  function create(root) {
    // The pages have the libraries as globals (an output window loads no activity log); node
    // loads them by path, and makes the profile store over the storage it hands in.
    var TE = typeof TimerEngine !== 'undefined' ? TimerEngine : typeof require === 'function' ? require('../../lib/engine.js') : null;
    var Log = typeof Activity !== 'undefined' ? Activity : typeof require === 'function' ? require('../../lib/activity.js') : null;
    var ActivityLog = Log && typeof Log.push === 'function' ? Log : null;
    var Renderer = typeof OutputRender !== 'undefined' ? OutputRender : typeof require === 'function' ? require('../../lib/render.js') : null;
    var Store = typeof ZQStore !== 'undefined' ? ZQStore : typeof require === 'function' ? require('./store.js').create(root) : null;
    var host = root.HostApi || null;
    var invoker = host && typeof host.invoke === 'function' ? host : null;
    var isOwner = !/display\.html/.test(String((root.location && root.location.pathname) || ''));
    var windowId = randomId();
    // what the storage was given while the disk may have been full (see watchKeeping)
    var keep = { touched: {}, unkept: {}, set: null, remove: null, check: null };
    function now() { return root.Date ? root.Date.now() : Date.now(); }
    // The page drawing (lib/renderpage.js) adds the media map to the renderer; node has it without.
    function rendererMedia(map) { if (typeof Renderer.setMedia === 'function') Renderer.setMedia(map); }
    // What the features registered at their init (see RECEIVED, PROVIDED, CALLS).
    var seam = { receives: {}, publishes: {}, handles: {} };
    function register(table, names, name, fn) {
      if (names.indexOf(name) < 0 || typeof fn !== 'function') throw new Error('bridge: nothing to register as ' + name);
      table[name] = fn;
    }

    // ---- storage, per profile (a refused write leaves memory going on) ----
    function readJson(base) {
      var t = Store.get(base);
      if (t == null) return undefined;
      try { return JSON.parse(t); } catch (e) { return undefined; }
    }

    // ---- transport ----
    var send = function () {};
    var listen = function () {};
    if (host && host.event && typeof host.event.emit === 'function' && typeof host.event.listen === 'function') {
      send = function (msg) {
        var m = {};
        Object.keys(msg).forEach(function (k) { m[k] = msg[k]; });
        m.from = windowId;
        var p = host.event.emit('qv-sync', m);
        if (p && typeof p.catch === 'function') p.catch(function () {});
      };
      listen = function (fn) {
        host.event.listen('qv-sync', function (e) {
          var m = e && e.payload;
          if (m && m.from !== windowId) fn(m);
        });
      };
    } else if (typeof root.BroadcastChannel === 'function') {
      var channel = new root.BroadcastChannel(CHANNEL);
      send = function (msg) { channel.postMessage(msg); };
      listen = function (fn) {
        channel.onmessage = function (e) { if (e && e.data) fn(e.data); };
      };
    }

    // ---- page memory ----
    var state = TE.createState();
    var outputs = [];
    var media = {};
    // Counters start from the load time, so phones that kept the counters of an
    // earlier desk page (before a reload or a profile switch) fetch the new blobs.
    var loadedAt = now();
    var mediaVer = loadedAt;
    var mediaSent = -1;
    var activity = [];
    var actor = '';
    var lastSnap = null;
    var listeners = [];
    var pub = { media: -1, lib: loadedAt, chat: loadedAt, tl: loadedAt, act: loadedAt,
      libText: '', chatText: '', tlText: '', actText: '' };
    var publishTimer = null;
    var wakeLock = null;
    var wakePending = false;
    var opened = {};
    var closedWatch = null;

    function payload() { return { state: state, outputs: outputs, media: media, now: now() }; }
    function notify() {
      var p = payload();
      listeners.slice().forEach(function (fn) {
        try { fn(p); } catch (e) { if (root.console) root.console.error(e); }
      });
    }

    function sendState(force) {
      var msg = { type: 'state', state: state, outputs: outputs };
      if (force || mediaVer !== mediaSent) { msg.media = media; mediaSent = mediaVer; }
      send(msg);
    }

    function wake() {
      var running = state && state.status === 'running';
      if (running && !wakeLock && !wakePending) {
        var wl = root.navigator && root.navigator.wakeLock;
        if (!wl || typeof wl.request !== 'function') return;
        wakePending = true;
        Promise.resolve().then(function () { return wl.request('screen'); }).then(function (lock) {
          wakePending = false;
          if (!lock) return;
          wakeLock = lock;
          if (typeof lock.addEventListener === 'function') {
            lock.addEventListener('release', function () { if (wakeLock === lock) wakeLock = null; });
          }
          if (!(state && state.status === 'running')) wake();
        }, function () { wakePending = false; });
      } else if (!running && wakeLock) {
        var held = wakeLock;
        wakeLock = null;
        try { Promise.resolve(held.release()).catch(function () {}); } catch (e) { /* gone already */ }
      }
    }

    // ---- activity ----
    function appendLog(entries, who) {
      if (!ActivityLog || !Array.isArray(entries) || entries.length === 0) return;
      activity = ActivityLog.push(activity, entries, who, now());
      Store.set(ACTIVITY_KEY, JSON.stringify(activity));
      schedulePublish();
    }

    // What phones time their cues from: the status, the live item and when its run began.
    function runOf(s) {
      var items = s && Array.isArray(s.items) ? s.items : [];
      var it = s && typeof s.currentIndex === 'number' ? items[s.currentIndex] : null;
      var rec = it && s.records ? s.records[it.id] : null;
      return [s && s.status, it && it.id, rec && rec.actualStart, s && s.paused].join('|');
    }
    var lastRun = null;

    function commit() {
      if (ActivityLog) {
        var snap = ActivityLog.snapProg(state);
        var events = ActivityLog.progEvents(lastSnap, snap);
        lastSnap = snap;
        if (events.length) appendLog(events, actor || 'Automatic');
      }
      Store.set(STATE_KEY, JSON.stringify(state));
      // A run that starts, stops or pauses goes to the phones in this very task, before the
      // desk redraws and before anything the start sets off (a sound clip's player) can hold
      // the page; the crew pages drop a 0:00 cue they first see 1.5 s late. The publish below
      // follows with the blobs as usual.
      var run = runOf(state);
      if (run !== lastRun) { lastRun = run; publishState(); }
      notify();
      sendState(false);
      schedulePublish();
      wake();
    }

    // ---- publishing ----
    function schedulePublish() {
      if (publishTimer !== null) root.clearTimeout(publishTimer);
      publishTimer = root.setTimeout(function () { publishTimer = null; publish(); }, PUBLISH_MS);
    }

    // Phones get the media map without the loopback listener's addresses: they carry its key,
    // and no phone could reach 127.0.0.1 of this machine anyway.
    function phoneMedia(map) {
      var host = root.HostApi && root.HostApi.mediaBase ? String(root.HostApi.mediaBase) : '';
      var out = {};
      Object.keys(map || {}).forEach(function (k) {
        var v = map[k];
        if (!(host && typeof v === 'string' && v.indexOf(host) === 0)) out[k] = v;
      });
      return out;
    }

    function providedJson(key, none) {
      var fn = seam.publishes[key];
      if (!fn) return none;
      var t = JSON.stringify(fn());
      return t === undefined ? 'null' : t;
    }

    function snapshotText() {
      var share = seam.publishes.share ? seam.publishes.share() : null;
      return JSON.stringify({ state: state, outputs: outputs, share: share === undefined ? null : share,
        mediaVer: pub.media, libVer: pub.lib, chatVer: pub.chat, tlVer: pub.tl, actVer: pub.act });
    }

    // The snapshot alone, with the blob counters as last published: phones fetch no blob
    // that has not gone out yet.
    function publishState() {
      if (!isOwner || !invoker) return;
      Promise.resolve(invoker.invoke('web_publish', { json: snapshotText() })).then(function () {}, function () { /* the publish after it sends it again */ });
    }

    function publish() {
      if (!isOwner || !invoker) return Promise.resolve();
      function blob(key, json) { return invoker.invoke('web_publish_blob', { key: key, json: json }); }
      function step(textKey, counter, key, text) {
        if (text === pub[textKey]) return Promise.resolve();
        return blob(key, text).then(function () { pub[textKey] = text; pub[counter] += 1; });
      }
      return Promise.resolve().then(function () {
        if (mediaVer === pub.media) return;
        var v = mediaVer;
        return blob('media', JSON.stringify(phoneMedia(media))).then(function () { pub.media = v; });
      }).then(function () {
        return BLOBS.reduce(function (p, b) {
          return p.then(function () { return step(b.counter + 'Text', b.counter, b.key, providedJson(b.key, b.none)); });
        }, Promise.resolve());
      }).then(function () {
        return step('actText', 'act', 'activity', JSON.stringify(activity));
      }).then(function () {
        return invoker.invoke('web_publish', { json: snapshotText() });
      }).then(function () {}, function () { /* the next publish retries what is still unmarked */ });
    }

    // ---- the dispatcher ----
    function dispatch(name, arg, fromWeb) {
      actor = fromWeb ? 'Phone remote' : 'Control desk';
      try {
        var t = now();
        var checked = checkAction(name, arg, fromWeb);
        if (!checked.ok) return;
        arg = checked.arg;
        if (CALLS.indexOf(name) >= 0) {
          if (seam.handles[name]) seam.handles[name](arg);
          return;
        }
        var replaced = TRANSITIONS[name](TE, state, arg, t);
        if (replaced && typeof replaced === 'object') state = replaced;
        if (ActivityLog) {
          var entry = typeof ActivityLog.actionEvent === 'function' ? ActivityLog.actionEvent(name, arg, state) : null;
          if (name === 'load') lastSnap = ActivityLog.snapProg(state);
          if (entry) appendLog([entry], actor);
        }
        commit();
      } finally {
        actor = '';
      }
    }

    // ---- receiving ----
    function receiveOwner(m) {
      if (!isRecord(m)) return;
      var web = m.from === 'web';
      switch (m.type) {
        case 'action':
          dispatch(m.name, m.arg, web);
          break;
        case 'hello':
          sendState(true);
          break;
        default:
          if (web && RECEIVED.indexOf(m.type) >= 0 && seam.receives[m.type]) seam.receives[m.type](m);
          break;
      }
    }

    function receiveFollower(m) {
      if (!isRecord(m) || m.type !== 'state' || !isRecord(m.state)) return;
      state = m.state;
      if (Array.isArray(m.outputs)) outputs = m.outputs;
      if (isRecord(m.media)) {
        media = m.media;
        rendererMedia(media);
      }
      notify();
    }

    // ---- start-up ----
    if (isOwner) {
      var stored = readJson(STATE_KEY);
      state = isRecord(stored) && stored.version === 1 ? stored : TE.createState();
      if (state.status === 'ready') state.readyAt = now();
      lastRun = runOf(state);
      var outs = readJson(OUTPUTS_KEY);
      if (Array.isArray(outs) && outs.length > 0) outputs = outs;
      else outputs = Renderer.defaultOutputs();
      if (ActivityLog) {
        var acts = readJson(ACTIVITY_KEY);
        activity = Array.isArray(acts) ? acts : [];
        lastSnap = ActivityLog.snapProg(state);
      }
      listen(receiveOwner);
      // The host reloaded this window after its page's web process ended: the state above came
      // back from storage; the operator is told once.
      var host = root.HostApi;
      if (host && host.window && host.window.restarts > 0 && root.document) {
        // the kit loads after the bridge, before the page is ready
        var tell = function () { UI.toast('The window had to be reloaded; the programme carried on.', 5000); };
        if (root.document.readyState === 'loading') root.document.addEventListener('DOMContentLoaded', tell);
        else root.setTimeout(tell, 0);
      }
      root.setInterval(function () {
        if (TE.tick(state, now())) commit();
      }, TICK_MS);
      wake();
      schedulePublish();
      watchKeeping();
    } else {
      listen(receiveFollower);
      var helloTimer = null;
      listeners.push(function () {
        if (helloTimer !== null) { root.clearInterval(helloTimer); helloTimer = null; }
      });
      send({ type: 'hello' });
      helloTimer = root.setInterval(function () { send({ type: 'hello' }); }, HELLO_MS);
    }

    if (root.document && typeof root.document.addEventListener === 'function') {
      root.document.addEventListener('visibilitychange', function () {
        if (root.document.visibilityState === 'visible') wake();
      });
    }

    // ---- keeping changes ----
    // Local storage takes every write, also when the disk under the data folder is full, and
    // loses it later; so the folder is asked every KEEP_MS whether it can keep changes.
    function alertBar(id, text, closable) {
      var doc = root.document, el = doc.getElementById(id);
      if (!text) { if (el) el.remove(); return; }
      if (!el) {
        el = doc.createElement('div');
        el.id = id;
        el.className = 'keep-alert';
        el.setAttribute('role', 'alert');
        doc.body.appendChild(el);
      }
      if (el.firstChild && el.firstChild.textContent === text) return;
      el.textContent = '';
      var span = doc.createElement('span');
      span.textContent = text;
      el.appendChild(span);
      if (closable) {
        var b = doc.createElement('button');
        b.type = 'button';
        b.className = 'btn';
        b.textContent = 'OK';
        b.onclick = function () { el.remove(); };
        el.appendChild(b);
      }
    }
    // While the disk is full the storage takes changes but does not write them, and it never
    // tries again. So every key written is noted; those written since the last check that found
    // room are written once more as soon as there is room again (and before quitting), and only
    // then does the notice go.
    function noteWrites() {
      var P = root.Storage && root.Storage.prototype, ls = null;
      try { ls = root.localStorage; } catch (e) { ls = null; }
      if (!P || !ls || keep.set) return;
      keep.set = P.setItem;
      keep.remove = P.removeItem;
      P.setItem = function (k, v) { keep.set.call(this, k, v); if (this === ls) keep.touched[String(k)] = true; };
      P.removeItem = function (k) { keep.remove.call(this, k); if (this === ls) keep.touched[String(k)] = true; };
    }
    function rewriteUnkept() {
      var ls = root.localStorage;
      Object.keys(keep.unkept).forEach(function (k) {
        try {
          var v = ls.getItem(k);
          // taken away first: the storage skips a write of the value it already holds
          keep.remove.call(ls, k);
          if (v !== null) keep.set.call(ls, k, v);
        } catch (e) { /* a later change writes it */ }
      });
      keep.unkept = {};
    }
    function watchKeeping() {
      if (!invoker || !root.document || typeof root.document.createElement !== 'function') return;
      var toldDamage = false;
      noteWrites();
      function check() {
        return Promise.resolve(invoker.invoke('data_status', {})).then(function (s) {
          if (!s || !root.document.body) return;
          Object.assign(keep.unkept, keep.touched);
          keep.touched = {};
          if (s.keeps !== false && keep.set) rewriteUnkept();
          else if (s.keeps !== false) keep.unkept = {};
          alertBar('keepAlert', s.keeps === false ? 'Changes can no longer be kept: ' + s.error +
            '. Free some space on the disk that holds the app\u2019s data; until then, what you change is lost when the app closes.' : '');
          if (s.damaged && !toldDamage) {
            toldDamage = true;
            alertBar('storeAlert', 'The protected store could not be read. It was kept aside as \u201c' + s.damaged +
              '\u201d in the data folder, and a new one was started: passes, passwords and keys kept in it must be set again.', true);
          }
        }, function () { /* asked again shortly */ });
      }
      keep.check = check;
      check();
      root.setInterval(check, KEEP_MS);
    }
    // Before quitting: what the full disk could not keep is written now if there is room.
    function keepNow() { return keep.check ? keep.check() : Promise.resolve(); }

    // ---- the api object ----
    function invokeCmd(name, args) { return invoker.invoke(name, args === undefined ? {} : args); }

    function watchClosed(fn) {
      if (closedWatch !== null) { closedWatch.fns.push(fn); return; }
      closedWatch = { fns: [fn] };
      root.setInterval(function () {
        Object.keys(opened).forEach(function (id) {
          var w = opened[id];
          if (!w || w.closed) {
            delete opened[id];
            closedWatch.fns.forEach(function (f) { f(id); });
          }
        });
      }, 1000);
    }

    return {
      isDesktop: !!invoker,
      // Always there: outside the desktop host every command is refused with the one message.
      invoke: invoker ? function () { return invoker.invoke.apply(invoker, arguments); }
        : function () { return Promise.reject(new Error(NO_HOST)); },
      keepNow: keepNow,
      getState: function () { return Promise.resolve(payload()); },
      action: function (name, arg) {
        if (!isOwner) {
          var m = { type: 'action', name: name };
          if (arg !== undefined) m.arg = arg;
          send(m);
          return Promise.resolve();
        }
        return new Promise(function (resolve) { dispatch(name, arg, false); resolve(); });
      },
      onState: function (fn) { if (typeof fn === 'function') listeners.push(fn); },
      getOutputs: function () { return outputs; },
      setOutputs: function (list) {
        outputs = list;
        Store.set(OUTPUTS_KEY, JSON.stringify(list));
        notify();
        sendState(false);
        schedulePublish();
      },
      setMedia: function (map) {
        media = map;
        rendererMedia(map);
        mediaVer += 1;
        notify();
        sendState(false);
        schedulePublish();
      },
      publishWeb: function () { schedulePublish(); },
      // The seam: features register at their init; the bridge names none of them.
      // receives(type, fn(message)): a message of that type relayed from a phone.
      receives: function (type, fn) { register(seam.receives, RECEIVED, type, fn); },
      // publishes(key, fn()): what goes out under that blob key, or the snapshot's share options.
      publishes: function (key, fn) { register(seam.publishes, PROVIDED, key, fn); schedulePublish(); },
      // handles(name, fn(arg)): one of CALLS, sent by the desk or a phone.
      handles: function (name, fn) { register(seam.handles, CALLS, name, fn); },
      logActivity: function (entries, who) {
        if (!isOwner) return;
        appendLog(entries, who ? String(who) : actor || 'Control desk');
      },
      listMonitors: function () {
        if (invoker) return invokeCmd('list_monitors');
        var scr = root.screen || {};
        var dpr = root.devicePixelRatio || 1;
        return Promise.resolve([{ index: 0, name: 'This screen', x: 0, y: 0,
          width: Math.round((scr.width || 0) * dpr), height: Math.round((scr.height || 0) * dpr), scale: dpr, primary: true }]);
      },
      openOutput: function (spec) {
        var id = String(spec && spec.id);
        if (invoker) {
          var scr = isRecord(spec.screen) ? spec.screen : {};
          return invokeCmd('open_output', { id: id, title: String(spec.name == null ? '' : spec.name) + TITLE_TAIL,
            monitorName: scr.name == null ? '' : String(scr.name),
            monitorX: Number(scr.x) || 0, monitorY: Number(scr.y) || 0, fill: !!spec.fill });
        }
        var w = root.open('display.html?output=' + encodeURIComponent(id), 'out-' + id, 'width=1024,height=600');
        if (w) opened[id] = w;
        return Promise.resolve();
      },
      closeOutput: function (id) {
        if (invoker) return invokeCmd('close_output', { id: String(id) });
        var w = opened[id];
        if (w) { try { w.close(); } catch (e) { /* already gone */ } }
        return Promise.resolve();
      },
      onOutputClosed: function (fn) {
        if (host && host.event && typeof host.event.listen === 'function') {
          host.event.listen('qv-output-closed', function (e) {
            var p = e && e.payload;
            if (typeof p === 'string' && p.indexOf('out-') === 0) fn(p.slice(4));
          });
          return;
        }
        watchClosed(fn);
      },
      toggleFullscreen: function () {
        if (invoker) return invokeCmd('toggle_fullscreen');
        var d = root.document;
        try {
          if (d.fullscreenElement) return Promise.resolve(d.exitFullscreen()).catch(function () {});
          return Promise.resolve(d.documentElement.requestFullscreen()).catch(function () {});
        } catch (e) { return Promise.resolve(); }
      },
      print: function () {
        if (invoker) return invokeCmd('print_window');
        root.print();
        return Promise.resolve();
      },
      saveFile: function (f) {
        if (invoker) {
          // The content goes as a raw body, the rest as JSON in a header: a number list of
          // megabytes costs seconds and a gigabyte of memory.
          var meta = { name: f.name, filterName: f.filterName, extensions: f.extensions };
          return invoker.invoke('save_file', rawBytes(f.text != null ? f.text : f.bytes),
            { headers: { 'x-args': asciiJson(meta) } });
        }
        var body = f.text != null ? f.text : f.bytes;
        var file = new root.Blob([body], { type: f.mime || 'application/octet-stream' });
        var url = root.URL.createObjectURL(file);
        var a = root.document.createElement('a');
        a.href = url;
        a.download = f.name;
        a.style.display = 'none';
        root.document.body.appendChild(a);
        a.click();
        a.remove();
        root.setTimeout(function () { root.URL.revokeObjectURL(url); }, 3000);
        return Promise.resolve(f.name);
      }
    };
  }

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { create: create, checkAction: checkAction, ACTIONS: ACTIONS, PHONE_ACTIONS: PHONE_ACTIONS };
    return null;
  }
  return create(global);
})(typeof window !== 'undefined' ? window : this);
