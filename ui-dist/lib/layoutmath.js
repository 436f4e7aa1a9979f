/* LayoutMath: the rules of the layout editor on the screens dialog preview, without a page:
 * hit testing in canvas pixels, element positions (rounding, limits, removal at rest), the drag
 * snap, layer order, where new parts go and how parts leave. js/screens/layouteditor.js and node tests
 * both load it. Load after render.js. */
(function (root) {
  'use strict';

  var R = typeof root.OutputRender !== 'undefined' ? root.OutputRender
    : typeof require === 'function' ? require('./render.js') : null;

  var SNAP = 0.012;
  var WHEEL = 1.05;
  var STEP = 1.1;
  var NUDGE = 0.004;
  var NUDGE_BIG = 0.02;

  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function copy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }
  function nonEmpty(o) { return isObj(o) && Object.keys(o).length > 0; }

  // A point on the overlay as the page gives it -> canvas pixels.
  function toCanvas(clientX, clientY, rect, canvasW, canvasH) {
    var sx = rect.width > 0 ? canvasW / rect.width : 1;
    var sy = rect.height > 0 ? canvasH / rect.height : 1;
    return { x: (clientX - rect.left) * sx, y: (clientY - rect.top) * sy };
  }

  // The topmost box under the point: the last drawn one that holds it.
  function hitTest(boxes, x, y) {
    if (!Array.isArray(boxes)) return null;
    for (var i = boxes.length - 1; i >= 0; i--) {
      var b = boxes[i];
      if (b && x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h) return b;
    }
    return null;
  }

  function entry(pos, name) {
    var p = isObj(pos) && isObj(pos[name]) ? pos[name] : null;
    return { x: p ? Number(p.x) || 0 : 0, y: p ? Number(p.y) || 0 : 0, s: p && Number(p.s) ? Number(p.s) : 1 };
  }

  // A copy of the positions with one name's entry changed by `change`, rounded and held in
  // range; an entry back at rest leaves the map.
  function changeEntry(pos, name, change) {
    var out = isObj(pos) ? copy(pos) : {};
    var e = entry(out, name);
    change(e);
    var n = R.normPos(e);
    if (n) out[name] = n; else delete out[name];
    return out;
  }

  function snap(v, free) { return !free && Math.abs(v) < SNAP ? 0 : v; }

  // Where a drag puts the element: its start plus the pointer's travel as fractions of the canvas.
  function dragTo(drag, pt, w, h, free) {
    return { x: snap(drag.x + (pt.x - drag.px) / w, free), y: snap(drag.y + (pt.y - drag.py) / h, free) };
  }

  // The layout with these working positions as its `pos` (absent when empty).
  function withPos(layout, pos) {
    var L = isObj(layout) ? copy(layout) : {};
    if (nonEmpty(pos)) L.pos = copy(pos); else delete L.pos;
    return L;
  }

  // ---- layer order ----

  function order(boxes) {
    var seen = {}, out = [];
    (boxes || []).forEach(function (b) {
      if (b && !Object.prototype.hasOwnProperty.call(seen, b.name)) { seen[b.name] = true; out.push(b.name); }
    });
    return out;
  }
  function place(boxes, name) {
    var o = order(boxes);
    var i = o.indexOf(name);
    if (i < 0) return null;
    if (i === o.length - 1) return 'front';
    if (i === 0) return 'back';
    return 'mid';
  }
  // The new `z` map for moving a name front, back, forward or backward; null when nothing moves
  // (not drawn, or already there).
  function reorder(boxes, name, dir) {
    var o = order(boxes);
    var i = o.indexOf(name);
    if (i < 0) return null;
    var last = o.length - 1;
    var j = dir === 'front' ? last : dir === 'back' ? 0 : dir === 'forward' ? Math.min(last, i + 1)
      : dir === 'backward' ? Math.max(0, i - 1) : i;
    if (j === i) return null;
    o.splice(i, 1);
    o.splice(j, 0, name);
    var z = {};
    o.forEach(function (n, k) { z[n] = k; });
    return z;
  }
  // Which order moves make sense for an element in that place.
  function orderAllowed(where) {
    return { front: where === 'back' || where === 'mid', forward: where === 'back' || where === 'mid',
      backward: where === 'front' || where === 'mid', back: where === 'front' || where === 'mid' };
  }

  // ---- parts ----

  function round3(v) { return Math.round(v * 1000) / 1000; }
  // Four parts added in a row sit staggered; the fifth goes where the first went.
  function newPart(tile, count, id) {
    var k = (Number(count) || 0) % 4;
    return Object.assign(copy(tile), { id: id, x: round3(0.6 - k * 0.04), y: round3(0.06 + k * 0.06), w: 0.34, h: 0.3 });
  }
  function addPart(layout, tile, id) {
    var L = isObj(layout) ? copy(layout) : {};
    var parts = Array.isArray(L.parts) ? L.parts : [];
    var p = newPart(tile, parts.length, id);
    L.parts = parts.concat([p]);
    return L;
  }
  // The part takes the new tile and keeps where it is.
  function retilePart(layout, id, tile) {
    var L = isObj(layout) ? copy(layout) : {};
    if (!Array.isArray(L.parts)) return L;
    L.parts = L.parts.map(function (p) {
      if (!p || p.id !== id) return p;
      var q = Object.assign(copy(tile), { id: p.id, x: p.x, y: p.y, w: p.w, h: p.h });
      if (p.bg === false) q.bg = false;
      return q;
    });
    return L;
  }
  function removePart(layout, id) {
    var L = isObj(layout) ? copy(layout) : {};
    var name = 'part:' + id;
    if (Array.isArray(L.parts)) {
      L.parts = L.parts.filter(function (p) { return !(p && p.id === id); });
      if (!L.parts.length) delete L.parts;
    }
    ['pos', 'z'].forEach(function (k) {
      if (!isObj(L[k])) return;
      delete L[k][name];
      if (!Object.keys(L[k]).length) delete L[k];
    });
    return L;
  }
  function resetAll(layout) {
    var L = isObj(layout) ? copy(layout) : {};
    delete L.pos;
    delete L.z;
    return L;
  }
  function hasPlacement(layout) { return isObj(layout) && (nonEmpty(layout.pos) || nonEmpty(layout.z)); }

  // ---- words and keys ----

  function boxName(box) {
    if (!box) return '';
    if (box.label) return box.label;
    var names = R.ELEMENT_NAMES || {};
    return Object.prototype.hasOwnProperty.call(names, box.name) ? names[box.name] : box.name;
  }
  function hint(multiview) {
    return 'Drag anything on the preview to move it' + (multiview ? ' (tiles too)' : '') +
      ', scroll over it to size it. Right-click for front / back.';
  }
  function keyHints(apple) {
    var m = apple ? '⌘' : 'Ctrl+';
    return { front: m + '⇧]', forward: m + ']', backward: m + '[', back: m + '⇧[' };
  }
  // A key press -> {order} or {dx, dy}, or null. `k` holds key, ctrl, meta and shift.
  function keyCommand(k) {
    var key = String(k.key);
    if (k.ctrl || k.meta) {
      if (key === ']' || key === '}') return { order: k.shift ? 'front' : 'forward' };
      if (key === '[' || key === '{') return { order: k.shift ? 'back' : 'backward' };
      return null;
    }
    var d = k.shift ? NUDGE_BIG : NUDGE;
    if (key === 'ArrowLeft') return { dx: -d, dy: 0 };
    if (key === 'ArrowRight') return { dx: d, dy: 0 };
    if (key === 'ArrowUp') return { dx: 0, dy: -d };
    if (key === 'ArrowDown') return { dx: 0, dy: d };
    return null;
  }

  var api = {
    SNAP: SNAP, WHEEL: WHEEL, STEP: STEP,
    toCanvas: toCanvas, hitTest: hitTest, entry: entry, changeEntry: changeEntry, snap: snap, dragTo: dragTo, withPos: withPos,
    order: order, place: place, reorder: reorder, orderAllowed: orderAllowed,
    newPart: newPart, addPart: addPart, retilePart: retilePart, removePart: removePart, resetAll: resetAll, hasPlacement: hasPlacement,
    boxName: boxName, hint: hint, keyHints: keyHints, keyCommand: keyCommand
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.LayoutMath = api;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
