/* LayoutEditor: the screens dialog's preview is also an editor. Drag any drawn element to move
 * it, scroll over it to size it, change what is drawn in front, add parts anywhere. Moves and
 * sizes live in working positions first and are stored at once on release or 120 ms after the
 * last wheel step or key, so a drag stores one change, not one per pointer move. The maths is
 * LayoutMath; the screen list, the tile list and updateScreen are the Screens module's. */
'use strict';

/* global UI, OutputRender, LayoutMath, Screens, NdiMedia */

var LayoutEditor = (function () {
  var R = OutputRender, M = LayoutMath;
  var esc = UI.esc, $ = UI.$;
  var COMMIT_LATER_MS = 120;
  var TAG_FONT = '600 13px -apple-system, "Segoe UI", sans-serif';

  var selected = null;   // box name
  var hovered = null;
  var drag = null;       // {name, px, py, x, y}
  var work = null;       // working positions: a copy of `pos` while an edit is under way
  var workFor = null;    // screen id the working positions belong to
  var lastSig = '';
  var lastDrawn = null;  // what the last forced redraw drew, for its signature later
  var timer = 0;
  var boxes = [];
  var seenScreen = null; // the screen the editor showed at the last dialog render
  var bound = false;

  function S() { return Screens._inner; }
  function screenId() { return S().state().selectedId; }
  function screen() {
    var id = screenId();
    return S().screens().find(function (s) { return s.id === id; }) || null;
  }
  function ndiMedia() { return NdiMedia; }
  function apple() { return typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(String(navigator.platform || '')); }

  // The layout the preview draws: the stored one with the working positions in force.
  function drawnLayout(s) { return work !== null && workFor === s.id ? M.withPos(s.layout, work) : s.layout; }
  function currentPos(s) { return work !== null && workFor === s.id ? work : (s.layout && s.layout.pos) || {}; }

  // ---- drawing ----

  function signature(w) { return R.signature(w[0], w[1], w[2], w[3]) + w[4] + '|' + R.mediaGen() + '|' + w[5] + '|' + w[6]; }

  function redraw(force) {
    var pic = $('scrPrev'), over = $('scrOverlay');
    var s = screen();
    var st = S().state();
    if (!pic || !over || !s || !st.progState) return false;
    var L = drawnLayout(s);
    var now = Date.now();
    var N = ndiMedia();
    var what = [st.progState, L, now, N, pic.height, selected || '', hovered || ''];
    if (force) {
      // A drag forces a redraw at every move; the signature of what was drawn is worked out
      // only when the next unforced pass needs it, so the moves do not pay for it.
      lastSig = null;
      lastDrawn = what;
    } else {
      var sig = signature(what);
      if (lastSig === null && lastDrawn) lastSig = signature(lastDrawn);
      if (sig === lastSig) return false;
      lastSig = sig;
      lastDrawn = null;
    }
    var list = [];
    try { R.draw(pic.getContext('2d'), pic.width, pic.height, st.progState, L, now, N, list); } catch (e) { console.error('draw', e); }
    boxes = list;
    var g = over.getContext('2d');
    if (over.width !== pic.width) over.width = pic.width;
    if (over.height !== pic.height) over.height = pic.height;
    g.clearRect(0, 0, over.width, over.height);
    list.forEach(function (b) {
      var sel = b.name === selected;
      if (!sel && b.name !== hovered) return;
      g.save();
      g.lineWidth = sel ? 3 : 2;
      g.strokeStyle = sel ? '#3b82f6' : 'rgba(255,255,255,.55)';
      g.setLineDash(sel ? [] : [6, 4]);
      g.strokeRect(b.x + 1, b.y + 1, b.w - 2, b.h - 2);
      g.setLineDash([]);
      g.font = TAG_FONT;
      var text = M.boxName(b);
      var tw = g.measureText(text).width + 12;
      var ty = Math.max(0, b.y - 20);
      g.fillStyle = sel ? '#3b82f6' : 'rgba(0,0,0,.75)';
      g.fillRect(b.x, ty, tw, 20);
      g.fillStyle = '#fff';
      g.textBaseline = 'alphabetic';
      g.textAlign = 'left';
      g.fillText(text, b.x + 6, ty + 14);
      g.restore();
    });
    return true;
  }

  // ---- working positions and commits ----

  function changeEntry(name, change) {
    var s = screen();
    if (!s) return;
    if (work === null || workFor !== s.id) startWork(s);
    work = M.changeEntry(work, name, change);
    redraw(true);
  }
  function commitNow() {
    clearTimeout(timer);
    timer = 0;
    if (work === null || !workFor) return;
    var pos = work;
    S().updateScreen(workFor, function (c) { c.layout = M.withPos(c.layout, pos); });
  }
  function commitLater() {
    clearTimeout(timer);
    timer = setTimeout(commitNow, COMMIT_LATER_MS);
  }
  function startWork(s) {
    var p = s.layout && s.layout.pos;
    work = p && typeof p === 'object' ? JSON.parse(JSON.stringify(p)) : {};
    workFor = s.id;
  }

  // Every edit of the layout itself (order, parts, reset) stores any pending move first, so the
  // two never overwrite each other.
  function editLayout(change) {
    var s = screen();
    if (!s) return null;
    if (timer) commitNow();
    return S().updateScreen(s.id, function (c) { c.layout = change(c.layout); });
  }

  // ---- layer order ----

  function orderMove(dir) {
    if (!selected) return;
    var z = M.reorder(boxes, selected, dir);
    if (!z) return;
    editLayout(function (L) { L = Object.assign({}, L); L.z = z; return L; });
    redraw(true);
    renderTools();
  }

  // ---- pointer ----

  function pointAt(e) {
    var over = $('scrOverlay');
    return M.toCanvas(e.clientX, e.clientY, over.getBoundingClientRect(), over.width, over.height);
  }
  function onDown(e) {
    if (e.button !== 0) return;
    var s = screen();
    if (!s) return;
    var pt = pointAt(e);
    var b = M.hitTest(boxes, pt.x, pt.y);
    selected = b ? b.name : null;
    if (b) {
      if (work === null || workFor !== s.id) startWork(s);
      var cur = M.entry(work, b.name);
      drag = { name: b.name, px: pt.x, py: pt.y, x: cur.x, y: cur.y };
    }
    renderTools();
    redraw(true);
  }
  function onMove(e) {
    var over = $('scrOverlay');
    if (drag) {
      if (!over) { drag = null; return; }
      var to = M.dragTo(drag, pointAt(e), over.width, over.height, e.shiftKey);
      changeEntry(drag.name, function (p) { p.x = to.x; p.y = to.y; });
      commitLater();
      return;
    }
    var h = null;
    if (over && e.target === over) {
      var pt = pointAt(e);
      var b = M.hitTest(boxes, pt.x, pt.y);
      h = b ? b.name : null;
      over.style.cursor = b ? 'move' : '';
    }
    if (h !== hovered) { hovered = h; redraw(false); }
  }
  function onUp() {
    if (!drag) return;
    drag = null;
    commitNow();
    renderTools();
  }
  function onWheel(e) {
    var pt = pointAt(e);
    var b = M.hitTest(boxes, pt.x, pt.y);
    if (!b || !e.deltaY) return;
    e.preventDefault();
    selected = b.name;
    var up = e.deltaY < 0;
    changeEntry(b.name, function (p) { p.s = up ? p.s * M.WHEEL : p.s / M.WHEEL; });
    commitLater();
    renderTools();
  }
  function onContext(e) {
    e.preventDefault();
    var pt = pointAt(e);
    var b = M.hitTest(boxes, pt.x, pt.y);
    if (!b) return;
    selected = b.name;
    renderTools();
    redraw(true);
    var ok = M.orderAllowed(M.place(boxes, b.name));
    var k = M.keyHints(apple());
    var name = b.name;
    UI.menu(e.clientX, e.clientY, [
      { label: 'Bring to front', hint: k.front, disabled: !ok.front, fn: function () { orderMove('front'); } },
      { label: 'Bring forward', hint: k.forward, disabled: !ok.forward, fn: function () { orderMove('forward'); } },
      { label: 'Send backward', hint: k.backward, disabled: !ok.backward, fn: function () { orderMove('backward'); } },
      { label: 'Send to back', hint: k.back, disabled: !ok.back, fn: function () { orderMove('back'); } },
      '-',
      { label: 'Centre left to right', fn: function () { setEntryNow(name, function (p) { p.x = 0; }); } },
      { label: 'Reset size and place', fn: function () { setEntryNow(name, function (p) { p.x = 0; p.y = 0; p.s = 1; }); } }
    ]);
  }
  function setEntryNow(name, change) {
    changeEntry(name, change);
    commitNow();
    renderTools();
  }

  // ---- keys ----

  function typingIn(t) {
    var tag = t && t.tagName ? t.tagName.toLowerCase() : '';
    return tag === 'textarea' || tag === 'select' || (t && t.isContentEditable) ||
      (tag === 'input' && !/^(button|checkbox|radio|range|color|submit|reset|file|image)$/i.test(t.type || ''));
  }
  function onKey(e) {
    if (!selected || !S().dialogShown() || !$('scrOverlay') || typingIn(e.target) || e.altKey) return;
    if (document.querySelector('.modal.blocking:not(.hidden)') || document.querySelector('.ctx-menu')) return;
    var c = M.keyCommand({ key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, shift: e.shiftKey });
    if (!c) return;
    e.preventDefault();
    e.stopPropagation();
    if (c.order) { orderMove(c.order); return; }
    changeEntry(selected, function (p) { p.x += c.dx; p.y += c.dy; });
    commitLater();
    renderTools();
  }

  // ---- tools bar ----

  function btn(act, label, title, disabled) {
    return '<button type="button" class="btn small" data-le="' + act + '"' + (title ? ' title="' + esc(title) + '"' : '') +
      (disabled ? ' disabled' : '') + '>' + esc(label) + '</button>';
  }
  function selectedBox() { return boxes.find(function (b) { return b.name === selected; }) || null; }
  function partOf(s, name) {
    if (!name || name.indexOf('part:') !== 0) return null;
    var id = name.slice(5);
    var parts = s.layout && Array.isArray(s.layout.parts) ? s.layout.parts : [];
    return parts.find(function (p) { return p && p.id === id; }) || null;
  }
  function renderTools() {
    var bar = $('scrTools');
    var s = screen();
    if (!bar) return;
    if (!s) { bar.innerHTML = ''; return; }
    var html = '';
    // A part taken off the screen elsewhere (a look, a setup) is no longer selectable.
    if (selected && selected.indexOf('part:') === 0 && !partOf(s, selected)) selected = null;
    if (selected) {
      var part = partOf(s, selected);
      if (part) {
        html += '<select class="field le-tile" data-le="tile" title="What this part shows">' + S().tileOptions(part) + '</select>' +
          btn('remove', '✕ Remove', 'Take this part off the screen');
      } else {
        var b = selectedBox();
        html += '<span class="le-name">' + esc(b ? M.boxName(b) : M.boxName({ name: selected })) + '</span>';
      }
      var ok = M.orderAllowed(M.place(boxes, selected));
      var hasEntry = Object.prototype.hasOwnProperty.call(currentPos(s), selected);
      html += btn('smaller', '− Smaller', 'Smaller (or scroll down over it)') + btn('bigger', '＋ Bigger', 'Bigger (or scroll up over it)') +
        btn('centre', 'Centre', 'Centre it left to right') +
        '<span class="le-group" title="Layer order: what is drawn in front">' + btn('front', '⤒ Front', 'Bring to front (⌘⇧])', !ok.front) +
        btn('forward', '↑', 'Bring forward (⌘])', !ok.forward) + btn('backward', '↓', 'Send backward (⌘[)', !ok.backward) +
        btn('back', '⤓ Back', 'Send to back (⌘⇧[)', !ok.back) + '</span>' + btn('reset', 'Reset', '', !hasEntry);
    } else {
      html += '<span class="help le-hint">' + esc(M.hint(R.resolve(s.layout).preset === 'multiview')) + '</span>';
    }
    if (M.hasPlacement(drawnLayout(s))) html += btn('resetall', 'Reset all positions', '');
    html += '<select class="field le-add" data-le="add" title="Put something more on this screen: a clock, the next item, a page, a camera, an NDI source… Then drag it into place and scroll over it to size it.">' +
      '<option value="" selected>＋ Add a part…</option>' + S().tileOptions(null, true) + '</select>';
    bar.innerHTML = html;
  }

  function onToolClick(e) {
    var t = e.target.closest && e.target.closest('button[data-le]');
    if (!t || t.disabled || !$('scrTools').contains(t)) return;
    var a = t.getAttribute('data-le');
    var name = selected;
    if (a === 'resetall') { resetAll(); return; }
    if (!name) return;
    if (a === 'remove') { removePart(name); return; }
    if (a === 'smaller') setEntryNow(name, function (p) { p.s /= M.STEP; });
    else if (a === 'bigger') setEntryNow(name, function (p) { p.s *= M.STEP; });
    else if (a === 'centre') setEntryNow(name, function (p) { p.x = 0; });
    else if (a === 'reset') setEntryNow(name, function (p) { p.x = 0; p.y = 0; p.s = 1; });
    else if (a === 'front' || a === 'forward' || a === 'backward' || a === 'back') orderMove(a);
  }
  function onToolChange(e) {
    var t = e.target;
    if (!t || !t.getAttribute || !$('scrTools') || !$('scrTools').contains(t)) return;
    var a = t.getAttribute('data-le');
    var v = t.value;
    if (a === 'add') { if (v) addPart(S().tileFromValue(v)); else t.value = ''; return; }
    if (a === 'tile') {
      var s = screen();
      var part = s && partOf(s, selected);
      if (!part || !v || v === 'empty' || v === '-') { renderTools(); return; }
      var tile = S().tileFromValue(v);
      editLayout(function (L) { return M.retilePart(L, part.id, tile); });
      rerender();
    }
  }
  // Parts show in the dialog's "Added parts" chips too, so their changes redraw the dialog.
  function rerender() { S().renderScreensDialog(); }

  function addPart(tile) {
    var id = R.newPartId();
    if (!editLayout(function (L) { return M.addPart(L, tile, id); })) return;
    selected = 'part:' + id;
    rerender();
  }
  function removePart(name) {
    var id = name.slice(5);
    editLayout(function (L) { return M.removePart(L, id); });
    selected = null;
    work = null;
    rerender();
  }
  function resetAll() {
    var s = screen();
    if (!s) return;
    clearTimeout(timer);
    timer = 0;
    work = {};
    workFor = s.id;
    selected = null;
    S().updateScreen(s.id, function (c) { c.layout = M.withPos(M.resetAll(c.layout), {}); });
    redraw(true);
    renderTools();
  }

  // ---- the dialog's hooks ----

  // After every render of the dialog: the preview and overlay are new, uncommitted positions
  // are stored and dropped, and another screen starts with nothing selected. A drag under way
  // on the same screen goes on (the press itself may have ended a text field's edit, which
  // renders the dialog again) and stores at its release.
  function reset() {
    bind();
    var id = screenId();
    if (!(drag && id === seenScreen && workFor === id)) {
      if (timer) commitNow();
      work = null;
      workFor = null;
      drag = null;
    }
    hovered = null;
    if (id !== seenScreen) selected = null;
    seenScreen = id;
    var over = $('scrOverlay');
    if (over && !over._le) {
      over._le = true;
      over.addEventListener('mousedown', onDown);
      over.addEventListener('wheel', onWheel, { passive: false });
      over.addEventListener('contextmenu', onContext);
    }
    redraw(true);
    renderTools();
  }
  function bind() {
    if (bound) return;
    bound = true;
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    window.addEventListener('keydown', onKey, true);
    var m = $('outputsModal');
    m.addEventListener('click', onToolClick);
    m.addEventListener('change', onToolChange);
  }
  // A chip of the dialog's "Added parts" list.
  function selectPart(i) {
    var s = screen();
    var parts = s && s.layout && Array.isArray(s.layout.parts) ? s.layout.parts : [];
    if (!parts[i]) return;
    selected = 'part:' + parts[i].id;
    renderTools();
    redraw(true);
  }

  return {
    redraw: redraw, reset: reset, selectPart: selectPart,
    selected: function () { return selected; },
    boxes: function () { return boxes.map(function (b) { return Object.assign({}, b); }); }
  };
})();
