/* NdiFrames: the pixels of one NDI frame for the desk's send loop (js/screens/ndisend.js), read back
 * off the main thread. A full-frame getImageData on the page holds the desk for a frame's time,
 * so a worker (js/screens/ndiworker.js) does the read on an OffscreenCanvas: it draws the programme
 * presets itself (they need only the state and the fonts), and for the layouts that show page
 * images, videos, cameras or NDI pictures (which exist only on the page) the page draws and
 * hands the worker a bitmap to read. The pixels come back as a transferred buffer.
 * When the worker cannot start, frames are drawn and read on the page, after one warning. */
/* global OutputRender */
var NdiFrames = (function () {
  'use strict';

  var WORKER_URL = 'js/screens/ndiworker.js';
  var START_TIMEOUT = 10000;

  var mode = 'off'; // 'off' (not started), 'starting', 'worker', 'page'
  var worker = null;
  var started = null; // promise of the start, resolved either way
  var waiting = new Map(); // seq -> {resolve, reject}
  var seq = 0;
  var warned = false;

  function R() { return OutputRender; }

  function fallBack(why) {
    if (!warned) {
      warned = true;
      console.warn('NDI frames: the drawing worker is not available, frames are drawn on the page (' + why + ')');
    }
    mode = 'page';
    if (worker) { try { worker.terminate(); } catch (e) { /* gone already */ } }
    worker = null;
    var pending = Array.from(waiting.values());
    waiting.clear();
    pending.forEach(function (w) { w.reject('NDI frame worker stopped: ' + why); });
  }

  function start() {
    if (started) return started;
    mode = 'starting';
    started = new Promise(function (resolve) {
      var timer = null;
      var finish = function (ok, why) {
        if (timer) clearTimeout(timer);
        timer = null;
        if (mode !== 'starting') return resolve();
        if (ok) mode = 'worker'; else fallBack(why);
        resolve();
      };
      try {
        worker = new Worker(WORKER_URL);
      } catch (e) {
        finish(false, String(e && e.message || e));
        return;
      }
      timer = setTimeout(function () { finish(false, 'no answer in ' + START_TIMEOUT / 1000 + ' s'); }, START_TIMEOUT);
      worker.onerror = function (e) {
        var why = (e && e.message) || 'worker error';
        if (mode === 'starting') finish(false, why); else if (mode === 'worker') fallBack(why);
      };
      worker.onmessage = function (ev) {
        var m = ev.data || {};
        if (m.op === 'ready') { finish(!!m.ok, m.error || 'worker not ready'); return; }
        if (m.op !== 'frame') return;
        var w = waiting.get(m.seq);
        if (!w) return;
        waiting.delete(m.seq);
        if (m.ok) w.resolve(new Uint8Array(m.buffer)); else w.reject(m.error);
      };
    });
    return started;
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

  function ask(msg, transfer) {
    return new Promise(function (resolve, reject) {
      msg.seq = ++seq;
      waiting.set(msg.seq, { resolve: resolve, reject: reject });
      try {
        worker.postMessage(msg, transfer || []);
      } catch (e) {
        waiting.delete(msg.seq);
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

  // Answers a promise of the RGBA bytes (w × h × 4, rows from the top) of the screen's frame.
  function pixels(slot, id, state, layout, now, media) {
    return start().then(function () {
      if (mode !== 'worker') return onPage(slot, state, layout, now, media);
      if (workerDraws(layout)) {
        return ask({ op: 'draw', id: id, w: slot.w, h: slot.h, state: state, layout: layout, now: now })
          .catch(function (e) {
            // A state the worker cannot take (not cloneable) is drawn here instead.
            if (e && e.name === 'DataCloneError') return onPage(slot, state, layout, now, media);
            throw e;
          });
      }
      var ctx = pageCanvas(slot);
      R().draw(ctx, slot.w, slot.h, state, layout, now, media);
      return createImageBitmap(slot.canvas).then(function (bitmap) {
        return ask({ op: 'read', id: id, w: slot.w, h: slot.h, bitmap: bitmap }, [bitmap]);
      });
    });
  }

  // Frees the worker's canvas of a screen whose sender stopped.
  function drop(id) {
    if (worker && mode === 'worker') worker.postMessage({ op: 'drop', id: id });
  }

  return { pixels: pixels, drop: drop, start: start, mode: function () { return mode; } };
})();
