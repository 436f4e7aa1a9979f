/* Desk layout: the height of the top area (splitter under it), the split between the clock
 * card and the screen previews, and the programme list shown or hidden. Each is kept in the
 * profile's storage and restored at load. */
var DeskLayout = (function () {
  'use strict';
  /* global UI */
  var $ = UI.$, on = UI.on;

  function init(desk) {
    var card = $('clockcard');
    var top = $('stageTop');
    var sp = $('splitter');
    var hs = $('hsplit');
    var cols = $('screensCol');
    var topDrag = null;
    var splitDrag = false;

    if (sp && top) {
      on(sp, 'pointerdown', topDown);
      on(sp, 'pointermove', function (e) { if (topDrag) setTop(topDrag.h0 + e.clientY - topDrag.y0); });
      on(sp, 'pointerup', topEnd);
      on(sp, 'pointercancel', topEnd);
      on(sp, 'dblclick', resetTop);
      on(sp, 'keydown', topKey);
    }
    if (hs && card) {
      on(hs, 'pointerdown', splitDown);
      on(hs, 'pointermove', splitMove);
      on(hs, 'pointerup', splitEnd);
      on(hs, 'pointercancel', splitEnd);
      on(hs, 'dblclick', resetSplit);
      on(hs, 'keydown', splitKey);
    }
    on($('btnListToggle'), 'click', toggleList);

    setTop(storedNum('zq-top-height'));
    applySplit(storedNum('zq-hero-split'));
    if (desk.store.get('zq-list-hidden') === '1') setListHidden(true);

    return { setTop: setTop, setListHidden: setListHidden, toggleList: toggleList };

    function storedNum(k) {
      var v = parseFloat(desk.store.get(k));
      return isFinite(v) && v !== 0 ? v : 0;
    }

    // ---- the top area's height ----
    function clampTop(h) {
      var stage = document.querySelector('.stage') || document.body;
      return Math.round(Math.max(214, Math.min(h, stage.clientHeight - 140)));
    }
    function setTop(h) {
      if (!top) return;
      var wasCompact = top.classList.contains('compact');
      if (h) {
        var c = clampTop(h);
        top.style.height = c + 'px';
        top.classList.add('sized');
        top.classList.toggle('compact', c < 480);
      } else {
        top.style.height = '';
        top.classList.remove('sized', 'compact');
      }
      if (wasCompact !== top.classList.contains('compact')) requestAnimationFrame(desk.refit);
      desk.refit();
    }
    function resetTop() { setTop(0); desk.store.del('zq-top-height'); }
    function topDown(e) {
      if (e.button !== 0) return;
      topDrag = { y0: e.clientY, h0: top.offsetHeight };
      try { sp.setPointerCapture(e.pointerId); } catch (x) { /* no capture */ }
      document.body.classList.add('resizing');
      e.preventDefault();
    }
    function topEnd() {
      if (!topDrag) return;
      topDrag = null;
      document.body.classList.remove('resizing');
      desk.store.set('zq-top-height', String(Math.round(top.offsetHeight)));
      desk.refit();
    }
    function topKey(e) {
      if (e.key === 'Home') resetTop();
      else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        var step = e.shiftKey ? 60 : 20;
        var h = clampTop(top.offsetHeight + (e.key === 'ArrowUp' ? -step : step));
        setTop(h);
        desk.store.set('zq-top-height', String(h));
      } else return;
      e.preventDefault();
      e.stopPropagation();
    }

    // ---- the clock card / previews split ----
    function clampSplit(f) { return Math.max(0.25, Math.min(0.8, f)); }
    function applySplit(f) {
      var hero = card ? card.parentElement : null;
      if (!hero) return;
      if (f) {
        var c = clampSplit(f);
        hero.style.gridTemplateColumns = 'minmax(0,' + c.toFixed(3) + 'fr) 12px minmax(0,' + (1 - c).toFixed(3) + 'fr)';
      } else hero.style.gridTemplateColumns = '';
      desk.refit();
    }
    function share() {
      var a = card.offsetWidth, b = cols ? cols.offsetWidth : 0;
      return a + b > 0 ? a / (a + b) : 0.57;
    }
    function resetSplit() { applySplit(0); desk.store.del('zq-hero-split'); }
    function splitDown(e) {
      if (e.button !== 0) return;
      splitDrag = true;
      try { hs.setPointerCapture(e.pointerId); } catch (x) { /* no capture */ }
      document.body.classList.add('resizing-x');
      e.preventDefault();
    }
    function splitMove(e) {
      if (!splitDrag) return;
      var r = card.parentElement.getBoundingClientRect();
      applySplit((e.clientX - r.left) / Math.max(1, r.width - hs.offsetWidth));
    }
    function splitEnd() {
      if (!splitDrag) return;
      splitDrag = false;
      document.body.classList.remove('resizing-x');
      desk.store.set('zq-hero-split', clampSplit(share()).toFixed(3));
    }
    function splitKey(e) {
      if (e.key === 'Home') resetSplit();
      else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        var d = e.shiftKey ? 0.06 : 0.02;
        var f = clampSplit(share() + (e.key === 'ArrowLeft' ? -d : d));
        applySplit(f);
        desk.store.set('zq-hero-split', f.toFixed(3));
      } else return;
      e.preventDefault();
      e.stopPropagation();
    }

    // ---- the programme list shown or hidden ----
    function setListHidden(hide) {
      document.body.classList.toggle('list-hidden', hide);
      var b = $('btnListToggle');
      if (b) {
        b.setAttribute('aria-pressed', hide ? 'true' : 'false');
        b.title = hide ? 'Show the programme list (L)' : 'Hide the programme list to make room (L)';
      }
      desk.store.set('zq-list-hidden', hide ? '1' : '0');
      desk.forgetChip(hide);
      setTimeout(desk.refit, 200);
    }
    function toggleList() { setListHidden(!document.body.classList.contains('list-hidden')); }
  }

  return { init: init };
})();
