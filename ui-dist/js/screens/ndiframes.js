/* NdiFrames: the pixels of one NDI frame for the desk's send loop (js/screens/ndisend.js), read back
 * off the main thread. A full-frame getImageData on the page holds the desk for a frame's time,
 * so workers (js/screens/ndiworker.js) do the read on an OffscreenCanvas: they draw the programme
 * presets themselves (they need only the state and the fonts), and for the layouts that show page
 * images, videos, cameras or NDI pictures (which exist only on the page) the page draws and
 * hands a worker a bitmap to read. The pixels come back as a transferred buffer.
 *
 * Screens are drawn in parallel: each screen has a worker of its own while the pool (half the
 * cores, at most four) has one for it. The read-back, not the drawing, is most of a frame's time (a
 * 4K speaker screen draws in about 7 ms and reads in about 11 in a worker), so a large frame is
 * split in row bands over two workers; each draws the whole frame with the same renderer at the
 * same time and reads its own rows (a clip of the rows would change some pixels), and the page
 * joins the bands into one reused buffer, so the bytes are those of one drawing.
 * When the first worker cannot start, frames are drawn and read on the page, after one warning.
 * A worker that is only slow to start (a busy machine) is waited for: reading on the page there
 * would hold the desk for a frame's time, over and over, just when the machine has the least to
 * spare. */
/* global OutputRender */
var NdiFrames = (function () {
  'use strict';

  var WORKER_URL = 'js/screens/ndiworker.js';
  // Each worker holds its own copy of the renderer and the faces; half the cores, at most four,
  // leaves the rest to the desk, the back end and the sender threads.
  var MAX_WORKERS = Math.max(1, Math.min(4, Math.floor(((typeof navigator !== 'undefined' && navigator.hardwareConcurrency) || 2) / 2)));
  var BAND_PIXELS = 2 * 1920 * 1080; // frames above this size are split in bands
  // Two bands take most of the gain; each more band draws the whole frame once more.
  var BANDS = Math.min(2, MAX_WORKERS);

  var mode = 'off'; // 'off' (not started), 'starting', 'worker', 'page'
  var pool = []; // {worker, ready, screens}
  var started = null; // promise of the first worker's start, resolved either way
  var waiting = new Map(); // seq -> {resolve, reject, entry}
  var homes = new Map(); // screen id -> pool entry that keeps its canvas
  var seq = 0;
  var warned = false;

  function R() { return OutputRender; }

  function fallBack(why) {
    if (!warned) {
      warned = true;
      console.warn('NDI frames: the drawing worker is not available, frames are drawn on the page (' + why + ')');
    }
    mode = 'page';
    pool.forEach(function (e) { try { e.worker.terminate(); } catch (x) { /* gone already */ } });
    pool = [];
    homes.clear();
    var pending = Array.from(waiting.values());
    waiting.clear();
    pending.forEach(function (w) { w.reject('NDI frame worker stopped: ' + why); });
  }

  // A worker that fails after the first one started is left out; the others go on.
  function lose(entry, why) {
    var i = pool.indexOf(entry);
    if (i < 0) return;
    try { entry.worker.terminate(); } catch (x) { /* gone already */ }
    pool.splice(i, 1);
    homes.forEach(function (e, id) { if (e === entry) homes.delete(id); });
    waiting.forEach(function (w, k) {
      if (w.entry !== entry) return;
      waiting.delete(k);
      w.reject('NDI frame worker stopped: ' + why);
    });
    if (!readyList().length) fallBack(why);
  }

  // Starts one worker; resolves once it is ready or has failed.
  function spawn() {
    var entry = { worker: null, ready: false, screens: 0, inHand: 0 };
    return new Promise(function (resolve) {
      var settled = false;
      var settle = function (ok, why) {
        if (settled) return;
        settled = true;
        if (ok) entry.ready = true;
        else {
          var i = pool.indexOf(entry);
          if (i >= 0) pool.splice(i, 1);
          if (entry.worker) { try { entry.worker.terminate(); } catch (x) { /* gone already */ } }
        }
        resolve(ok ? { ok: true } : { ok: false, why: why });
      };
      try {
        entry.worker = new Worker(WORKER_URL);
      } catch (e) {
        settle(false, String(e && e.message || e));
        return;
      }
      pool.push(entry);
      entry.worker.onerror = function (e) {
        var why = (e && e.message) || 'worker error';
        if (!settled) settle(false, why); else lose(entry, why);
      };
      entry.worker.onmessage = function (ev) {
        var m = ev.data || {};
        if (m.op === 'ready') { settle(!!m.ok, m.error || 'worker not ready'); return; }
        if (m.op !== 'frame') return;
        var w = waiting.get(m.seq);
        if (!w) return;
        waiting.delete(m.seq);
        entry.inHand--;
        if (m.ok) w.resolve(new Uint8Array(m.buffer)); else w.reject(m.error);
      };
    });
  }

  function start() {
    if (started) return started;
    mode = 'starting';
    started = spawn().then(function (r) {
      if (mode !== 'starting') return;
      if (r.ok) mode = 'worker'; else fallBack(r.why);
    });
    return started;
  }

  var growing = false;
  // Another worker, in the background, while the pool is short of one worker per screen.
  function grow() {
    if (growing || mode !== 'worker' || pool.length >= MAX_WORKERS) return;
    growing = true;
    spawn().then(function () { growing = false; });
  }

  function readyList() { return pool.filter(function (e) { return e.ready; }); }

  // The worker that keeps a screen's canvas: its own while the pool has one free for it.
  function homeOf(id) {
    var list = readyList();
    var cur = homes.get(id);
    if (cur && list.indexOf(cur) < 0) { homes.delete(id); cur = null; }
    var least = list.reduce(function (a, e) { return !a || e.screens < a.screens ? e : a; }, null);
    if (!cur || (least && least.screens + 1 < cur.screens)) {
      if (cur) cur.screens--;
      cur = least;
      cur.screens++;
      homes.set(id, cur);
    }
    if (cur.screens > 1) grow();
    return cur;
  }

  // Gives a buffer back at once (detached, its bytes freed), where the engine can.
  function release(bytes) {
    var buf = bytes && bytes.buffer;
    if (!buf || buf.detached || typeof buf.transfer !== 'function') return;
    try { buf.transfer(0); } catch (e) { /* cannot be given away: the collector frees it */ }
  }

  // Frees the slot's page canvas and last frame, and the worker canvases, of a screen whose
  // sender stopped or whose slot was replaced.
  function dropSlot(slot) {
    if (!slot) return;
    slot.px = null;
    slot.joined = null;
    if (slot.canvas) { slot.canvas.width = 0; slot.canvas.height = 0; }
    slot.canvas = null;
    slot.context = null;
  }

  // Frees the worker canvases of a screen whose sender stopped.
  function drop(id) {
    var home = homes.get(id);
    if (home) { home.screens--; homes.delete(id); }
    if (mode === 'worker') pool.forEach(function (e) { if (e.ready) e.worker.postMessage({ op: 'drop', id: id }); });
  }

  // The programme presets draw from the state alone; everything else may show page media.
  function workerDraws(layout) {
    var L = R().resolve(layout);
    var entry = R().PRESETS[L.preset] || {};
    return !L.parts && !entry.pages && !entry.lyrics && L.preset !== 'multiview';
  }

  function pageCanvas(slot) {
    if (!slot.canvas) {
      slot.canvas = document.createElement('canvas');
      slot.canvas.width = slot.w;
      slot.canvas.height = slot.h;
      slot.context = slot.canvas.getContext('2d', { willReadFrequently: true });
    }
    return slot.context;
  }

  function ask(entry, msg, transfer) {
    return new Promise(function (resolve, reject) {
      msg.seq = ++seq;
      waiting.set(msg.seq, { resolve: resolve, reject: reject, entry: entry });
      entry.inHand++;
      try {
        entry.worker.postMessage(msg, transfer || []);
      } catch (e) {
        waiting.delete(msg.seq);
        entry.inHand--;
        reject(e);
      }
    });
  }

  function onPage(slot, state, layout, now, media) {
    var ctx = pageCanvas(slot);
    R().draw(ctx, slot.w, slot.h, state, layout, now, media);
    var d = ctx.getImageData(0, 0, slot.w, slot.h).data;
    return new Uint8Array(d.buffer, d.byteOffset, d.byteLength);
  }

  // Row bands of a frame drawn in the workers: one for a frame up to BAND_PIXELS, else one per
  // ready worker up to BANDS, the home worker's first, the others to the workers with the fewest
  // frames in hand (by screens kept alone, two large screens would give their second band to
  // the same worker, and each would wait for the other's).
  function bands(slot, home) {
    var list = readyList();
    if (slot.w * slot.h <= BAND_PIXELS) return [{ entry: home, y0: 0, y1: slot.h }];
    if (list.length < BANDS) grow();
    var n = Math.min(BANDS, list.length);
    if (n < 2) return [{ entry: home, y0: 0, y1: slot.h }];
    var others = list.filter(function (e) { return e !== home; })
      .sort(function (a, b) { return a.inHand - b.inHand || a.screens - b.screens; });
    var use = [home].concat(others).slice(0, n);
    var out = [];
    for (var i = 0; i < n; i++) out.push({ entry: use[i], y0: Math.round(slot.h * i / n), y1: Math.round(slot.h * (i + 1) / n) });
    return out;
  }

  function drawInWorkers(slot, id, state, layout, now) {
    var parts = bands(slot, homeOf(id));
    var jobs = parts.map(function (b) {
      var msg = { op: 'draw', id: id, w: slot.w, h: slot.h, state: state, layout: layout, now: now };
      if (parts.length > 1) { msg.y0 = b.y0; msg.y1 = b.y1; }
      return ask(b.entry, msg);
    });
    if (parts.length === 1) return jobs[0];
    return Promise.all(jobs).then(function (got) {
      // The joined frame is reused: the send loop has one frame of a screen in flight at a time
      // and keeps the last one only to send it again, never while the next one is being joined.
      var size = slot.w * slot.h * 4;
      if (!slot.joined || slot.joined.length !== size) slot.joined = new Uint8Array(size);
      got.forEach(function (px, i) { slot.joined.set(px, parts[i].y0 * slot.w * 4); release(px); });
      return slot.joined;
    });
  }

  // The frame's bytes in the slot's own buffer, and the fresh buffer they came in given back at
  // once. A frame is 3.5 to 33 MB and a moving screen makes 30 a second; the buffers handed to
  // the host's ring can no longer be freed early (the ring pins them), so left to the collector
  // thousands waited at a time and the desk's web process swung by hundreds of MB. One buffer
  // per slot is enough: the send loop has one frame of a screen in flight at a time and keeps
  // the last one only to send it again, never while the next one is being read.
  function intoSlot(slot, bytes) {
    if (slot.joined && bytes.buffer === slot.joined.buffer) return bytes;
    var size = slot.w * slot.h * 4;
    if (bytes.length !== size) return bytes;
    if (!slot.joined || slot.joined.length !== size) slot.joined = new Uint8Array(size);
    slot.joined.set(bytes);
    release(bytes);
    return slot.joined;
  }

  // Answers a promise of the RGBA bytes (w × h × 4, rows from the top) of the screen's frame.
  function pixels(slot, id, state, layout, now, media) {
    return frame(slot, id, state, layout, now, media).then(function (bytes) { return intoSlot(slot, bytes); });
  }
  function frame(slot, id, state, layout, now, media) {
    return start().then(function () {
      if (mode !== 'worker') return onPage(slot, state, layout, now, media);
      if (workerDraws(layout)) {
        return drawInWorkers(slot, id, state, layout, now)
          .catch(function (e) {
            // A state the worker cannot take (not cloneable) is drawn here instead.
            if (e && e.name === 'DataCloneError') return onPage(slot, state, layout, now, media);
            throw e;
          });
      }
      var ctx = pageCanvas(slot);
      R().draw(ctx, slot.w, slot.h, state, layout, now, media);
      var home = homeOf(id);
      return createImageBitmap(slot.canvas).then(function (bitmap) {
        // a bitmap that never reached the worker is closed here (one that did is the worker's)
        return ask(home, { op: 'read', id: id, w: slot.w, h: slot.h, bitmap: bitmap }, [bitmap])
          .catch(function (e) { bitmap.close(); throw e; });
      });
    });
  }

  return { pixels: pixels, drop: drop, dropSlot: dropSlot, start: start, mode: function () { return mode; },
    workers: function () { return readyList().length; } };
})();
