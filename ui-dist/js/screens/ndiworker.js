/* Worker of the NDI frame road (started by js/screens/ndiframes.js): draws a screen's frame on an
 * OffscreenCanvas with the same renderer as the page, or takes a bitmap the page drew, and reads
 * the RGBA pixels back here, so the costly read never holds the desk's main thread. The pixel
 * buffer goes back to the page as a transfer, not a copy.
 *
 * Messages in:  {op: 'draw', seq, id, w, h, state, layout, now, y0?, y1?} (rows y0 to y1 only, when given)
 *               {op: 'read', seq, id, w, h, bitmap}
 *               {op: 'drop', id}
 * Messages out: {op: 'ready', ok, error}, then per frame {op: 'frame', seq, ok, buffer | error}. */
/* global OutputRender, importScripts */
'use strict';

var canvases = new Map(); // screen id -> {canvas, ctx}

function canvasFor(id, w, h) {
  var c = canvases.get(id);
  if (!c || c.canvas.width !== w || c.canvas.height !== h) {
    // the old size's pixels go now, not when the collector finds the canvas
    if (c) { c.canvas.width = 0; c.canvas.height = 0; }
    var canvas = new OffscreenCanvas(w, h);
    c = { canvas: canvas, ctx: canvas.getContext('2d', { willReadFrequently: true }) };
    canvases.set(id, c);
  }
  return c;
}

// The screen faces, from the same style sheet the pages use, so worker frames and page
// frames use the same letters. Loaded before the worker says it is ready.
function loadFonts() {
  return fetch('../../css/fonts.css').then(function (r) { return r.text(); }).then(function (css) {
    var base = new URL('../../css/fonts.css', self.location.href);
    var faces = [];
    css.replace(/@font-face\s*{([^}]*)}/g, function (_, body) {
      var get = function (k) { var m = new RegExp(k + '\\s*:\\s*([^;]+);').exec(body); return m ? m[1].trim() : ''; };
      var family = get('font-family').replace(/^['"]|['"]$/g, '');
      var src = /url\(['"]?([^'")]+)['"]?\)/.exec(get('src'));
      if (!family || !src) return '';
      var desc = {};
      if (get('font-weight')) desc.weight = get('font-weight');
      if (get('font-style')) desc.style = get('font-style');
      if (get('unicode-range')) desc.unicodeRange = get('unicode-range');
      var face = new FontFace(family, 'url(' + new URL(src[1], base).href + ')', desc);
      self.fonts.add(face);
      faces.push(face.load().catch(function () {}));
      return '';
    });
    return Promise.all(faces);
  });
}

function frame(msg) {
  var c = canvasFor(msg.id, msg.w, msg.h);
  if (msg.op === 'draw') {
    // A band is drawn whole: under a clip of its rows, shapes that cross its edges are
    // rasterised differently (some bytes of glyphs and rows differ from the one-worker frame).
    OutputRender.draw(c.ctx, msg.w, msg.h, msg.state, msg.layout, msg.now);
    if (msg.y1 > msg.y0) return c.ctx.getImageData(0, msg.y0, msg.w, msg.y1 - msg.y0).data.buffer;
  } else {
    c.ctx.save();
    c.ctx.globalCompositeOperation = 'copy';
    c.ctx.drawImage(msg.bitmap, 0, 0);
    c.ctx.restore();
    msg.bitmap.close();
  }
  return c.ctx.getImageData(0, 0, msg.w, msg.h).data.buffer;
}

var ready;
try {
  if (typeof OffscreenCanvas === 'undefined' || !new OffscreenCanvas(1, 1).getContext('2d')) throw new Error('no OffscreenCanvas 2D in workers');
  importScripts('../../lib/text.js', '../../lib/engine.js', '../../lib/render.js');
  ready = loadFonts().then(function () { return OutputRender.fontsReady(); });
  ready.then(function () { self.postMessage({ op: 'ready', ok: true }); },
    function (e) { self.postMessage({ op: 'ready', ok: false, error: String(e && e.message || e) }); });
} catch (e) {
  ready = null;
  self.postMessage({ op: 'ready', ok: false, error: String(e && e.message || e) });
}

self.onmessage = function (ev) {
  var msg = ev.data || {};
  if (msg.op === 'drop') {
    var c = canvases.get(msg.id);
    if (c) { c.canvas.width = 0; c.canvas.height = 0; }
    canvases.delete(msg.id);
    return;
  }
  if (msg.op !== 'draw' && msg.op !== 'read') return;
  try {
    var buf = frame(msg);
    self.postMessage({ op: 'frame', seq: msg.seq, ok: true, buffer: buf }, [buf]);
  } catch (e) {
    if (msg.bitmap && msg.bitmap.close) msg.bitmap.close();
    self.postMessage({ op: 'frame', seq: msg.seq, ok: false, error: String(e && e.message || e) });
  }
};
