// Shared desk kit: element helpers, escaping, passing notices, blocking questions, context
// menus, and the raise / drag behaviour of every floating dialog.
var UI = (function (root) {
  'use strict';
  /* global DeskLogic */

  var Logic = typeof DeskLogic !== 'undefined' ? DeskLogic
    : typeof require === 'function' ? require('../../lib/desk.js') : null;
  var esc = Logic.esc;

  // Keeps a box of size (w, h) inside the window with a margin.
  function placeInside(x, y, w, h, vw, vh, margin) {
    return {
      left: Math.max(margin, Math.min(x, vw - w - margin)),
      top: Math.max(margin, Math.min(y, vh - h - margin)),
    };
  }

  // Drag offset for a floating box: at least 80 px stay visible left and right,
  // never above the window top, never lower than 40 px above its bottom.
  function clampDrag(nx, ny, baseLeft, baseTop, width, vw, vh) {
    var left = Math.max(80 - width, Math.min(baseLeft + nx, vw - 80));
    var top = Math.max(0, Math.min(baseTop + ny, vh - 40));
    return { dx: left - baseLeft, dy: top - baseTop };
  }

  // A date or time in the operator's own style, through one formatter per set of options (the
  // options are the callers' literals, so the formatters are a handful). toLocaleTimeString and
  // its kin build a new formatter on every call, which this web engine gives back only long
  // after: the desk's clock, redrawn ten times a second, grew its web process all day. An
  // invalid time gives an empty text.
  var formats = new Map();
  function dateText(ms, opts) {
    var d = new Date(ms);
    if (isNaN(d.getTime())) return '';
    var key = JSON.stringify(opts || {});
    var f = formats.get(key);
    if (!f) { f = new Intl.DateTimeFormat([], opts); formats.set(key, f); }
    return f.format(d);
  }

  var api = { esc: esc, placeInside: placeInside, clampDrag: clampDrag, dateText: dateText };
  if (typeof document === 'undefined') return api;

  function $(id) { return document.getElementById(id); }
  function on(el, type, fn) { if (el) el.addEventListener(type, fn); }
  function show(el, yes) { if (el) el.classList.toggle('hidden', !yes); }
  // Both write only on a change, so a redraw ten times a second leaves unchanged parts alone.
  function setText(el, text) { if (el && el.textContent !== text) el.textContent = text; }
  function setHTML(el, html) { if (el && el._uiHtml !== html) { el.innerHTML = html; el._uiHtml = html; } }

  function toast(text, ms) {
    var el = document.createElement('div');
    el.className = 'toast';
    el.textContent = text == null ? '' : String(text);
    document.body.appendChild(el);
    setTimeout(function () { el.remove(); }, ms == null ? 2800 : ms);
  }

  // Every built dialog's skeleton. `dialogBox(o)` is the box's markup: `o.width` px wide (`o.fit`:
  // never wider than the window; `o.maxWidth` px instead of a width; `o.boxCls` adds to its class)
  // holding the head, body and foot markup given, each left out when absent (`o.bodyCls` adds to
  // the body's class). `dialog(o)` is that box in its backdrop `.modal` (with `o.cls`, `o.id`,
  // and `o.z` as its z-index), not yet on the page: the caller wires it and appends it.
  function dialogBox(o) {
    var style = o.maxWidth ? 'max-width:' + o.maxWidth + 'px' : o.width ? 'width:' + o.width + 'px' + (o.fit ? ';max-width:100%' : '') : '';
    return '<div class="box' + (o.boxCls ? ' ' + o.boxCls : '') + '"' + (style ? ' style="' + style + '"' : '') + '>' +
      (o.head != null ? '<div class="head">' + o.head + '</div>' : '') +
      (o.body != null ? '<div class="body' + (o.bodyCls ? ' ' + o.bodyCls : '') + '">' + o.body + '</div>' : '') +
      (o.foot != null ? '<div class="foot">' + o.foot + '</div>' : '') + '</div>';
  }
  function dialog(o) {
    var wrap = document.createElement('div');
    wrap.className = 'modal' + (o.cls ? ' ' + o.cls : '');
    if (o.id) wrap.id = o.id;
    if (o.z != null) wrap.style.zIndex = String(o.z);
    wrap.innerHTML = dialogBox(o);
    return wrap;
  }

  // `opts.buttonsOnly`: the desk's own questions, answered by their two buttons alone (Escape
  // leaves them standing).
  function ask(message, confirmLabel, danger, defaultValue, opts) {
    var buttonsOnly = !!(opts && opts.buttonsOnly);
    return new Promise(function (resolve) {
      var hasField = defaultValue !== undefined && defaultValue !== null;
      var wrap = dialog({ cls: 'blocking ask' + (buttonsOnly ? ' desk-ask' : ''), width: 460, bodyCls: 'ask-body',
        body: '<div class="ask-msg">' + esc(message) + '</div>' + (hasField ? '<input class="field ask-field" type="text" maxlength="80">' : ''),
        foot: '<button type="button" class="btn" data-a="0">Cancel</button>' +
          '<button type="button" class="btn ' + (danger ? 'danger' : 'primary') + '" data-a="1">' +
          esc(confirmLabel == null ? 'OK' : confirmLabel) + '</button>' });
      wrap.style.zIndex = String(questionLayer(wrap));
      var field = wrap.querySelector('.ask-field');
      if (field) field.value = String(defaultValue);
      var done = false;
      function finish(yes) {
        if (done) return;
        done = true;
        var text = field ? field.value.trim() : '';
        wrap.remove();
        if (field) resolve(yes && text !== '' ? text : null);
        else resolve(!!yes);
      }
      wrap.addEventListener('click', function (e) {
        var b = e.target.closest('[data-a]');
        if (b && wrap.contains(b)) finish(b.getAttribute('data-a') === '1');
      });
      wrap.addEventListener('keydown', function (e) {
        if (e.key === 'Escape' && !buttonsOnly) { e.preventDefault(); e.stopPropagation(); finish(false); }
        else if (e.key === 'Enter' && field) { e.preventDefault(); e.stopPropagation(); finish(true); }
      });
      document.body.appendChild(wrap);
      if (field) { field.focus(); field.select(); }
      else wrap.querySelector('[data-a="1"]').focus();
    });
  }

  var closeOpenMenu = null;

  function menu(x, y, items) {
    if (closeOpenMenu) closeOpenMenu();
    var el = document.createElement('div');
    el.className = 'ctx-menu';
    el.setAttribute('role', 'menu');
    var fns = [];
    (items || []).forEach(function (it) {
      if (it === '-') { var s = document.createElement('div'); s.className = 'ctx-sep'; el.appendChild(s); return; }
      if (!it) return;
      var b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.className = 'ctx-item' + (it.danger ? ' danger' : '');
      b.innerHTML = '<span class="ctx-label">' + esc(it.label) + '</span>' +
        (it.hint ? '<span class="ctx-hint">' + esc(it.hint) + '</span>' : '');
      if (it.disabled) b.disabled = true;
      b.setAttribute('data-i', String(fns.length));
      fns.push(it.fn);
      el.appendChild(b);
    });
    document.body.appendChild(el);
    var pos = placeInside(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight, 4);
    el.style.left = pos.left + 'px';
    el.style.top = pos.top + 'px';

    function entries() { return Array.prototype.slice.call(el.querySelectorAll('.ctx-item:not([disabled])')); }
    var first = entries()[0];
    if (first) first.focus({ preventScroll: true });

    var open = true;
    var timer = 0;
    function close() {
      if (!open) return;
      open = false;
      clearTimeout(timer);
      el.remove();
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
      if (closeOpenMenu === close) closeOpenMenu = null;
    }
    function choose(b) {
      if (!b || b.disabled) return;
      var fn = fns[+b.getAttribute('data-i')];
      close();
      if (typeof fn === 'function') fn();
    }
    function onDown(e) { if (!el.contains(e.target)) close(); }
    function onKey(e) {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); return; }
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault(); e.stopPropagation();
        var list = entries();
        if (!list.length) return;
        var i = list.indexOf(document.activeElement);
        var n = e.key === 'ArrowDown' ? (i + 1) % list.length : (i <= 0 ? list.length - 1 : i - 1);
        list[n].focus({ preventScroll: true });
        return;
      }
      if ((e.key === 'Enter' || e.key === ' ') && el.contains(document.activeElement) &&
          document.activeElement.classList.contains('ctx-item')) {
        e.preventDefault(); e.stopPropagation();
        choose(document.activeElement);
      }
    }
    el.addEventListener('click', function (e) { choose(e.target.closest('.ctx-item')); });
    // Listen only after the opening event is over, so its own press does not close the menu.
    timer = setTimeout(function () {
      if (!open) return;
      document.addEventListener('mousedown', onDown, true);
      document.addEventListener('keydown', onKey, true);
    }, 0);
    closeOpenMenu = close;
    return close;
  }

  function blockingOpen() {
    var list = document.querySelectorAll('.modal.blocking');
    for (var i = 0; i < list.length; i++) if (!list[i].classList.contains('hidden')) return true;
    return false;
  }

  function modalBusy(e) {
    if (blockingOpen()) return true;
    var t = e && e.target;
    return !!(t && t.closest && t.closest('.modal'));
  }

  // ---- layers: raised dialogs and questions ----
  // Raised dialogs count up from 101; once the count nears the context menu (200) the raised
  // ones are renumbered from 101 in their current order, so a dialog pressed a hundred times
  // never covers a menu and questions always find room above it.
  var raise = 100;
  var RAISE_TOP = 180;
  function zOf(el) { return parseInt(el.style.zIndex || getComputedStyle(el).zIndex, 10) || 0; }
  function raiseDialog(modal) {
    if (raise >= RAISE_TOP) {
      var list = Array.prototype.slice.call(document.querySelectorAll('.modal:not(.blocking)'))
        .filter(function (m) { return (parseInt(m.style.zIndex, 10) || 0) > 100; })
        .sort(function (a, b) { return parseInt(a.style.zIndex, 10) - parseInt(b.style.zIndex, 10); });
      raise = 100;
      list.forEach(function (m) { if (m !== modal) { raise += 1; m.style.zIndex = String(raise); } });
    }
    raise += 1;
    modal.style.zIndex = String(raise);
  }
  // The one rule for every question of the desk: level 90, or just above the highest dialog
  // or question already shown, so a question never opens behind the dialog that asked it.
  function questionLayer(self) {
    var top = 89;
    var list = document.querySelectorAll('.modal');
    for (var i = 0; i < list.length; i++) {
      var m = list[i];
      if (m === self || m.classList.contains('hidden')) continue;
      top = Math.max(top, zOf(m));
    }
    return Math.min(top + 1, 199);
  }
  // Questions that features build themselves get their layer from the same rule.
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      r.addedNodes.forEach(function (n) {
        if (n.nodeType === 1 && n.classList.contains('modal') && n.classList.contains('blocking')) {
          n.style.zIndex = String(questionLayer(n));
        }
      });
    });
  }).observe(document.body, { childList: true });

  // ---- floating dialogs: raise on press, drag by head or foot ----
  var NO_DRAG = 'button, input, select, textarea, a, label, [contenteditable=""], [contenteditable="true"], [data-no-drag]';

  document.addEventListener('pointerdown', function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    var modal = t.closest('.modal');
    if (!modal || modal.classList.contains('blocking')) return;
    var box = t.closest('.box');
    if (!box || !modal.contains(box)) return;
    raiseDialog(modal);
    if (e.button !== 0) return;
    var bar = t.closest('.head, .foot');
    if (!bar || !box.contains(bar)) return;
    var stop = t.closest(NO_DRAG);
    if (stop && bar.contains(stop)) return;
    e.preventDefault();
    var dx0 = parseFloat(box.dataset.dx) || 0;
    var dy0 = parseFloat(box.dataset.dy) || 0;
    var r = box.getBoundingClientRect();
    var baseLeft = r.left - dx0, baseTop = r.top - dy0;
    var x0 = e.clientX, y0 = e.clientY;
    document.body.classList.add('modal-dragging');
    function move(ev) {
      var c = clampDrag(dx0 + ev.clientX - x0, dy0 + ev.clientY - y0, baseLeft, baseTop, r.width,
        window.innerWidth, window.innerHeight);
      box.dataset.dx = String(c.dx);
      box.dataset.dy = String(c.dy);
      box.style.transform = 'translate(' + c.dx + 'px, ' + c.dy + 'px)';
    }
    function up() {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
      document.removeEventListener('pointercancel', up);
      document.body.classList.remove('modal-dragging');
    }
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
    document.addEventListener('pointercancel', up);
  }, true);

  // Copies a text to the clipboard, falling back to a hidden text area where the clipboard is
  // refused; the toast says "Link copied", or shows the text itself when both fail.
  function copyText(text, ms) {
    function fallback() {
      var ta = document.createElement('textarea');
      ta.value = text;
      ta.style.cssText = 'position:fixed;opacity:0';
      document.body.appendChild(ta);
      ta.select();
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      ta.remove();
      toast(ok ? 'Link copied' : text, ms);
    }
    var clip = root.navigator && root.navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') {
      Promise.resolve().then(function () { return clip.writeText(text); }).then(function () { toast('Link copied', ms); }, fallback);
    } else fallback();
  }

  // Escape hides every shown markup dialog (those with an id) unless a blocking question is up.
  // Questions and context menus stop the key themselves before it gets here.
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape' || blockingOpen()) return;
    document.querySelectorAll('.modal[id]:not(.hidden)').forEach(function (m) { m.classList.add('hidden'); });
  });

  api.$ = $;
  api.on = on;
  api.show = show;
  api.setText = setText;
  api.setHTML = setHTML;
  api.toast = toast;
  api.copyText = copyText;
  api.ask = ask;
  api.dialog = dialog;
  api.dialogBox = dialogBox;
  api.menu = menu;
  api.modalBusy = modalBusy;
  api.questionLayer = function () { return questionLayer(null); };
  return api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
if (typeof module !== 'undefined') module.exports = UI;
