// Full-height tab panes and the mini countdown that stands in for the live panel meanwhile.
// The panel copies the desk's live panel and presses the desk's own buttons.
var Dock = (function () {
  'use strict';
  /* global UI, ZQStore */

  var DEFAULTS = { max: false, corner: 'br', small: false };
  var CORNERS = ['br', 'bl', 'tr', 'tl'];

  function parseState(text) {
    var s = { max: DEFAULTS.max, corner: DEFAULTS.corner, small: DEFAULTS.small };
    try {
      var v = JSON.parse(text);
      if (v && typeof v === 'object' && !Array.isArray(v)) for (var k in v) s[k] = v[k];
    } catch (e) { /* unreadable: defaults */ }
    return s;
  }

  // Corner from the release point: the exact middle counts as bottom right.
  function cornerFor(x, y, vw, vh) {
    return (y < vh / 2 ? 't' : 'b') + (x < vw / 2 ? 'l' : 'r');
  }

  function startIcon(text) {
    var t = String(text == null ? '' : text).trim().toLowerCase();
    if (t.indexOf('pause') >= 0) return 'fa-pause';
    if (t.indexOf('finished') >= 0) return 'fa-flag-checkered';
    return 'fa-play';
  }

  function clampPanel(left, top, w, h, vw, vh) {
    return {
      left: Math.max(0, Math.min(left, vw - w)),
      top: Math.max(0, Math.min(top, vh - h)),
    };
  }

  function moved(x0, y0, x, y) { return Math.hypot(x - x0, y - y0) >= 5; }

  var logic = { DEFAULTS: DEFAULTS, parseState: parseState, cornerFor: cornerFor, startIcon: startIcon,
    clampPanel: clampPanel, moved: moved };
  if (typeof document === 'undefined') return logic;

  // Started with the desk (start.js); the panel's members are added then.
  var members = { init: init };
  function init() {
    var tabs = document.getElementById('mainTabs');
    if (!tabs) return;

    var state = parseState(ZQStore.get('zq-dock'));
    if (CORNERS.indexOf(state.corner) < 0) state.corner = DEFAULTS.corner;

    var $ = UI.$;

    var maxBtn = document.createElement('button');
    maxBtn.type = 'button';
    maxBtn.className = 'tabs-max';
    maxBtn.innerHTML = '<i class="fa-solid"></i>';
    tabs.appendChild(maxBtn);

    var panel = document.createElement('div');
    panel.className = 'mdock';
    panel.setAttribute('role', 'region');
    panel.setAttribute('aria-label', 'Zivoridor');
    panel.innerHTML =
      '<div class="mdock-h" title="Drag to another corner"><span class="mdock-state"></span>' +
        '<button type="button" class="mdock-ic" data-do="small" title="Smaller / larger"><i class="fa-solid fa-minimize"></i></button>' +
        '<button type="button" class="mdock-ic" data-do="restore" title="Bring the countdown back (full size)"><i class="fa-solid fa-up-right-and-down-left-from-center"></i></button>' +
      '</div>' +
      '<div class="mdock-title"></div>' +
      '<div class="mdock-clock mono" title="Drag to another corner"></div>' +
      '<div class="mdock-bar"><div></div></div>' +
      '<div class="mdock-btns">' +
        '<button type="button" class="btn small" data-do="prev" title="Restart previous item"><i class="fa-solid fa-backward-step"></i></button>' +
        '<button type="button" class="btn small go" data-do="start"><i class="fa-solid fa-play"></i></button>' +
        '<button type="button" class="btn small primary" data-do="next" title="Next item"><i class="fa-solid fa-forward-step"></i></button>' +
        '<button type="button" class="btn small" data-do="minus" title="Remove 1 minute">−1</button>' +
        '<button type="button" class="btn small" data-do="plus" title="Add 1 minute">+1</button>' +
      '</div>';
    document.body.appendChild(panel);

    var el = {
      state: panel.querySelector('.mdock-state'),
      title: panel.querySelector('.mdock-title'),
      clock: panel.querySelector('.mdock-clock'),
      fill: panel.querySelector('.mdock-bar > div'),
      start: panel.querySelector('[data-do="start"]'),
      smallIcon: panel.querySelector('[data-do="small"] i'),
    };
    var startChoice = 'fa-play';

    function save() {
      ZQStore.set('zq-dock', JSON.stringify(state)); // refused: kept until reload
    }

    function timeButton(add) {
      return document.querySelector('.controls [data-add="' + add + '"]');
    }

    function refresh() {
      if (!state.max) return;
      var clock = $('clock'), title = $('nowTitle'), label = $('lblState'), bar = $('bar'), start = $('btnStart');
      if (clock) { el.clock.textContent = clock.textContent; el.clock.style.color = getComputedStyle(clock).color; }
      if (title) el.title.textContent = title.textContent;
      if (label) el.state.textContent = label.textContent;
      if (bar) {
        el.fill.style.width = bar.style.width || '0%';
        el.fill.style.background = getComputedStyle(bar).backgroundColor;
      }
      if (start) {
        var text = start.textContent.trim();
        var icon = startIcon(text);
        if (icon !== startChoice) {
          startChoice = icon;
          el.start.innerHTML = '<i class="fa-solid ' + icon + '"></i>';
        }
        el.start.title = text;
        el.start.disabled = !!start.disabled;
      }
    }

    function apply() {
      document.body.classList.toggle('tabs-max', !!state.max);
      panel.classList.toggle('show', !!state.max);
      panel.classList.toggle('small', !!state.small);
      panel.setAttribute('data-corner', state.corner);
      panel.style.left = panel.style.top = panel.style.right = panel.style.bottom = '';
      el.smallIcon.className = 'fa-solid ' + (state.small ? 'fa-up-right-and-down-left-from-center' : 'fa-minimize');
      maxBtn.classList.toggle('on', !!state.max);
      if (state.max) {
        maxBtn.firstChild.className = 'fa-solid fa-down-left-and-up-right-to-center';
        maxBtn.title = 'Bring the countdown back';
      } else {
        maxBtn.firstChild.className = 'fa-solid fa-up-right-and-down-left-from-center';
        maxBtn.title = 'Full height: give the tabs the whole window (the countdown moves to a small panel in a corner)';
      }
      refresh();
      window.dispatchEvent(new Event('resize'));
    }

    function set(k, v) { state[k] = v; save(); apply(); }

    maxBtn.addEventListener('click', function () { set('max', !state.max); });

    var dragMark = false;

    function press(b) { if (b && !b.disabled) b.click(); }

    panel.addEventListener('click', function (e) {
      if (dragMark) { dragMark = false; return; }
      var b = e.target.closest('[data-do]');
      if (!b || !panel.contains(b)) return;
      switch (b.getAttribute('data-do')) {
        case 'restore': set('max', false); break;
        case 'small': set('small', !state.small); break;
        case 'prev': press($('btnPrev')); break;
        case 'start': press($('btnStart')); break;
        case 'next': press($('btnNext')); break;
        case 'minus': { var m = timeButton('-60000'); if (m) m.click(); break; }
        case 'plus': { var p = timeButton('60000'); if (p) p.click(); break; }
      }
      setTimeout(refresh, 30);
    });

    panel.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      var grab = e.target.closest('.mdock-h, .mdock-title, .mdock-clock');
      if (!grab || e.target.closest('button')) return;
      var r = panel.getBoundingClientRect();
      var x0 = e.clientX, y0 = e.clientY, gx = x0 - r.left, gy = y0 - r.top;
      var dragging = false;
      function move(ev) {
        if (!dragging) {
          if (!moved(x0, y0, ev.clientX, ev.clientY)) return;
          dragging = true;
          panel.classList.add('drag');
          panel.style.right = panel.style.bottom = 'auto';
        }
        var p = clampPanel(ev.clientX - gx, ev.clientY - gy, panel.offsetWidth, panel.offsetHeight,
          window.innerWidth, window.innerHeight);
        panel.style.left = p.left + 'px';
        panel.style.top = p.top + 'px';
      }
      function up(ev) {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
        panel.classList.remove('drag');
        if (!dragging) return;
        // The click this release produces must not count as a button press.
        dragMark = true;
        setTimeout(function () { dragMark = false; }, 0);
        set('corner', cornerFor(ev.clientX, ev.clientY, window.innerWidth, window.innerHeight));
      }
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    });

    apply();
    setInterval(refresh, 200);

    Object.assign(members, {
      toggle: function () { set('max', !state.max); },
      isMax: function () { return !!state.max; },
    });
  }
  return members;
})();
if (typeof module !== 'undefined') module.exports = Dock;
