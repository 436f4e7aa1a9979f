// Help: feature tips ("?" markers), the guided tour and the keyboard shortcut list.
var Help = (function (root) {
  'use strict';
  /* global DeskLogic, UI, ZQStore */

  var Logic = typeof DeskLogic !== 'undefined' ? DeskLogic
    : typeof require === 'function' ? require('../../lib/desk.js') : null;
  var HELP_KEY = 'zq-help';

  var STEPS = [
    { sel: '#list', title: 'Programme', text: 'Every item with its time. Click an item to jump to it. ⚙ on an item opens its settings: title, time, speaker, notes and what the main screen shows while it is live.' },
    { sel: '#btnListToggle', title: 'Hide the programme', text: 'Hides the programme list to give the rest more room. The live item then shows in the header. Shortcut: L.' },
    { sel: '#clockcard .cc-main', title: 'The countdown', text: 'The live item and its time left. It turns amber, then red, and counts into overtime (+) — set how in Home → When time runs out.' },
    { sel: '#btnStart', title: 'Start / pause', text: 'Starts the programme, or pauses and resumes the live item. Shortcut: Space.' },
    { sel: '#btnNext', title: 'Next', text: 'Ends the live item and starts the next one. ◀ Prev goes back. Shortcuts: → and ←, and presentation clickers.' },
    { sel: '[data-add="60000"]', title: 'Add or remove time', text: 'Gives the live item a minute more (or less) without changing the programme. Shortcuts: + and −.' },
    { sel: '#segScreen', title: 'Live, Holding, Blank', text: 'Switches every screen that follows them: Live shows the countdown, Holding shows your holding text, Blank goes black. Shortcuts: H and B.' },
    { sel: '#mainPrevBox .mp-frame', title: 'Screen previews', text: 'One box per screen (the main one first) showing exactly what it shows right now. Drag the line beside the countdown to give them more room. Click a preview to set up screens and NDI.' },
    { sel: '#mainPrevBox .mp-ms', title: 'What each screen shows', text: 'Each screen has its own menu, so the main and stage screens can show different things. Pick any look: the confidence monitor, slides and pages, lyrics, or one of your screens.' },
    { sel: '#msQuick', title: 'One-click buttons', text: 'Each button puts its look on that screen in one click. A programme item can switch every screen when it goes live (⚙ on the item). ✎ changes their names, colours and looks.' },
    { sel: '#splitter', title: 'Resize the top', text: 'Drag this line up or down. The top keeps its height and Home / Slides scroll underneath. Double-click to reset.' },
    { sel: '#mainTabs [data-tab="slides"]', title: 'Slides', text: 'Notes made of pages: type, add pictures and shapes, import PowerPoint or text, run slideshows. While you work in Slides, the arrow keys move the pages.' },
    { sel: '[data-menu="mScreens"]', title: 'Screens & NDI', text: 'Your displays and NDI outputs: what each shows, where its parts sit, and NDI feeds like Halvicor Lyrics and EasyWorship.' },
    { sel: '#btnShare', title: 'Share', text: 'A live view and a phone remote for other devices, an online link, and sending the link or report to people by WhatsApp or SMS.' },
    { sel: '[data-menu="mProgramme"]', title: 'Programme menu', text: 'Import a programme from ' + Logic.importNames() + ', edit it, save it for next time, and see the report.' }
  ];

  var SHORTCUTS = [
    ['Space', 'Start / pause'],
    ['→  or  Page Down', 'Next item (next page while in Slides)'],
    ['←  or  Page Up', 'Previous item (previous page in Slides)'],
    ['+  /  −', 'Add / remove a minute'],
    ['H', 'Holding screen on / off'],
    ['B', 'Blank screen on / off'],
    ['L', 'Hide / show the programme list'],
    ['⌘/Ctrl  N', 'Start a new programme'],
    ['⌘/Ctrl  ⇧  L', 'Go Live: every screen on its connected display'],
    ['⌘/Ctrl  ⇧  O', 'Take every screen off (also works on a screen)'],
    ['Esc', 'Close a dialog (on a screen: stop covering the display)'],
    ['Presentation clickers', 'Work like → and ←']
  ];

  var Kit = typeof UI !== 'undefined' ? UI
    : typeof require === 'function' ? require('./ui.js') : null;
  var esc = Kit.esc;

  // Runs of two spaces separate the keys; "or" and "/" between them are plain words.
  function keysHtml(text) {
    return String(text).split(/ {2,}/).map(function (p) {
      var t = p.trim();
      return (t === 'or' || t === '/') ? '<span class="muted">' + esc(t) + '</span>' : '<kbd class="kbd">' + esc(t) + '</kbd>';
    }).join(' ');
  }

  function readHelp(storage) {
    try {
      var v = JSON.parse(storage.getItem(HELP_KEY));
      return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    } catch (e) { return {}; }
  }

  function writeHelp(storage, fields) {
    var h = readHelp(storage);
    Object.keys(fields).forEach(function (k) { h[k] = fields[k]; });
    try { storage.setItem(HELP_KEY, JSON.stringify(h)); } catch (e) { /* not remembered */ }
  }

  // From position pos, the next position in direction dir whose step is visible; -1 past the start,
  // the run length past the end.
  function stepFrom(visible, pos, dir) {
    var i = pos + dir;
    while (i >= 0 && i < visible.length && !visible[i]) i += dir;
    return i < 0 ? -1 : i;
  }

  function markerPos(r, vw) {
    return { left: Math.min(vw - 24, r.right - 12), top: Math.max(2, r.top - 8) };
  }

  function popPos(x, y, w, h, vw, vh) {
    return {
      left: Math.max(8, Math.min(vw - w - 8, x - w / 2)),
      top: Math.max(8, Math.min(vh - h - 8, y + 16))
    };
  }

  function cardPos(r, w, h, vw, vh) {
    var top = (r.bottom + 14 + h < vh) ? r.bottom + 14 : Math.max(8, r.top - 14 - h);
    var left = Math.max(8, Math.min(vw - w - 8, r.left + r.width / 2 - w / 2));
    return { left: left, top: top };
  }

  var logic = {
    STEPS: STEPS, SHORTCUTS: SHORTCUTS, keysHtml: keysHtml, readHelp: readHelp, writeHelp: writeHelp,
    stepFrom: stepFrom, markerPos: markerPos, popPos: popPos, cardPos: cardPos
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (typeof document === 'undefined') return;

  // Started with the desk (start.js).
  function init() {
    // ---- the page ------------------------------------------------------------

    // the keys every profile shares, through the one storage helper (it fails softly)
    function storage() { return { getItem: ZQStore.app.get, setItem: ZQStore.app.set }; }
    function targetOf(i) { try { return document.querySelector(STEPS[i].sel); } catch (e) { return null; } }
    function isVisible(el) {
      if (!el) return false;
      var r = el.getBoundingClientRect();
      return r.width > 4 && r.height > 4 && getComputedStyle(el).visibility !== 'hidden';
    }
    function place(el, p) { el.style.left = Math.round(p.left) + 'px'; el.style.top = Math.round(p.top) + 'px'; }

    // ---- feature tips ----

    var layer = null, redraw = null, pop = null;

    // Every redraw measures all targets again; markers that stay are moved rather than rebuilt,
    // so their pop-in animation does not replay every 700 ms.
    function drawMarkers() {
      if (!layer) return;
      var vw = root.innerWidth, vh = root.innerHeight;
      var old = {};
      Array.prototype.forEach.call(layer.querySelectorAll('.tip-dot'), function (d) { old[d.getAttribute('data-i')] = d; });
      var shown = [];
      STEPS.forEach(function (s, i) {
        var el = targetOf(i);
        if (!isVisible(el)) return;
        var r = el.getBoundingClientRect();
        if (r.bottom < 0 || r.top > vh) return;
        shown.push({ i: i, at: markerPos(r, vw) });
      });
      var keep = {};
      shown.forEach(function (m) { keep[m.i] = true; });
      Object.keys(old).forEach(function (k) { if (!keep[k]) { old[k].remove(); delete old[k]; } });
      var cursor = layer.firstChild;
      shown.forEach(function (m) {
        var s = STEPS[m.i];
        var d = old[m.i];
        if (!d) {
          d = document.createElement('button');
          d.type = 'button';
          d.className = 'tip-dot';
          d.setAttribute('data-i', String(m.i));
          d.title = s.title + ' — click to learn more';
          d.setAttribute('aria-label', 'What is ' + s.title + '?');
          d.textContent = '?';
        }
        if (d === cursor) cursor = cursor.nextSibling;
        else layer.insertBefore(d, cursor);
        place(d, m.at);
      });
    }

    function closePop() { if (pop && pop.parentNode) pop.parentNode.removeChild(pop); pop = null; }

    function setTips(on) {
      on = !!on;
      var s = storage();
      if (s) writeHelp(s, { tips: on });
      var btn = document.getElementById('btnHelpTips');
      var word = btn && btn.querySelector('.state');
      if (word) word.textContent = on ? 'On' : 'Off';
      if (redraw) { clearInterval(redraw); redraw = null; }
      if (on) {
        if (!layer) {
          layer = document.createElement('div');
          layer.className = 'tip-layer';
          document.body.appendChild(layer);
        }
        drawMarkers();
        redraw = setInterval(drawMarkers, 700);
      } else {
        if (layer && layer.parentNode) layer.parentNode.removeChild(layer);
        layer = null;
        closePop();
      }
    }

    function openPop(i, x, y) {
      closePop();
      var s = STEPS[i];
      pop = document.createElement('div');
      pop.className = 'tip-pop';
      pop.setAttribute('role', 'dialog');
      pop.innerHTML = '<b>' + esc(s.title) + '</b><p>' + esc(s.text) + '</p>' +
        '<div class="row" style="display:flex;justify-content:flex-end;gap:8px">' +
        '<button type="button" class="btn small" data-tour="' + i + '">Tour from here</button>' +
        '<button type="button" class="btn small primary" data-got>Got it</button></div>';
      pop.style.position = 'fixed';
      document.body.appendChild(pop);
      place(pop, popPos(x, y, pop.offsetWidth, pop.offsetHeight, root.innerWidth, root.innerHeight));
      pop.querySelector('[data-got]').focus();
    }

    // Taken before every other handler: markers and the pop-up's own buttons; any other click
    // closes the pop-up and carries on to its target.
    document.addEventListener('click', function (e) {
      var t = e.target;
      if (pop) {
        if (pop.contains(t)) {
          var tourBtn = t.closest('[data-tour]');
          if (t.closest('[data-got]')) closePop();
          else if (tourBtn) { var k = +tourBtn.getAttribute('data-tour'); closePop(); tour(k); }
          e.stopPropagation();
          return;
        }
        closePop();
      }
      var dot = t && t.closest && t.closest('.tip-dot');
      if (dot && layer && layer.contains(dot)) {
        e.preventDefault();
        e.stopPropagation();
        openPop(+dot.getAttribute('data-i'), e.clientX, e.clientY);
      }
    }, true);

    root.addEventListener('resize', function () { if (layer) drawMarkers(); });

    // ---- guided tour ----

    var run = null;

    function endTour() {
      if (!run) return;
      [run.shade, run.card].forEach(function (el) { if (el.parentNode) el.parentNode.removeChild(el); });
      document.removeEventListener('keydown', run.onKey, true);
      root.removeEventListener('resize', run.onResize);
      run = null;
      var s = storage();
      if (s) writeHelp(s, { toured: true });
    }

    function visibleFlags() { return run.steps.map(function (i) { return isVisible(targetOf(i)); }); }

    function move(dir) {
      if (!run) return;
      var next = stepFrom(visibleFlags(), run.pos, dir);
      if (next < 0) return;
      if (next >= run.steps.length) {
        endTour();
        UI.toast('That\'s the tour. Turn on Help → Feature tips to see "?" markers any time.', 4000);
        return;
      }
      run.pos = next;
      layout();
    }

    function layout() {
      if (!run) return;
      var el = targetOf(run.steps[run.pos]);
      if (!isVisible(el)) { move(1); return; }
      if (el.scrollIntoView) el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      var r = el.getBoundingClientRect();
      var sh = run.shade;
      sh.style.left = Math.round(r.left - 6) + 'px';
      sh.style.top = Math.round(r.top - 6) + 'px';
      sh.style.width = Math.round(r.width + 12) + 'px';
      sh.style.height = Math.round(r.height + 12) + 'px';
      var s = STEPS[run.steps[run.pos]];
      var last = run.pos === run.steps.length - 1;
      run.card.innerHTML = '<div class="muted small">Step ' + (run.pos + 1) + ' of ' + run.steps.length + '</div>' +
        '<b>' + esc(s.title) + '</b><p>' + esc(s.text) + '</p>' +
        '<div class="row" style="display:flex;gap:8px;align-items:center">' +
        '<button type="button" class="btn small" data-t="end">End tour</button><span style="flex:1"></span>' +
        '<button type="button" class="btn small" data-t="back"' + (run.pos === 0 ? ' disabled' : '') + '>◀ Back</button>' +
        '<button type="button" class="btn small primary" data-t="next">' + (last ? 'Finish' : 'Next ▶') + '</button></div>';
      var c = run.card;
      place(c, cardPos(r, c.offsetWidth, c.offsetHeight, root.innerWidth, root.innerHeight));
      c.querySelector('[data-t="next"]').focus();
    }

    function tour(k) {
      endTour();
      closePop();
      k = Math.max(0, Math.min(STEPS.length - 1, Math.floor(Number(k) || 0)));
      var steps = [];
      for (var i = k; i < STEPS.length; i++) steps.push(i);
      var shade = document.createElement('div');
      shade.className = 'tour-shade';
      shade.style.position = 'fixed';
      var card = document.createElement('div');
      card.className = 'tour-card';
      card.setAttribute('role', 'dialog');
      card.style.position = 'fixed';
      card.addEventListener('click', function (e) {
        var b = e.target.closest('[data-t]');
        if (!b || b.disabled) return;
        var what = b.getAttribute('data-t');
        if (what === 'next') move(1);
        else if (what === 'back') move(-1);
        else endTour();
      });
      run = {
        steps: steps, pos: 0, shade: shade, card: card,
        onKey: function (e) {
          if (e.key === 'Escape') endTour();
          else if (e.key === 'ArrowRight' || e.key === 'Enter') move(1);
          else if (e.key === 'ArrowLeft') move(-1);
          else return;
          e.preventDefault();
          e.stopImmediatePropagation();
        },
        onResize: function () { layout(); }
      };
      document.body.appendChild(shade);
      document.body.appendChild(card);
      document.addEventListener('keydown', run.onKey, true);
      root.addEventListener('resize', run.onResize);
      layout();
    }

    // ---- shortcut list ----

    function showShortcuts() {
      var el = Kit.dialog({ z: 85, width: 520, fit: true, head: '<h2>Keyboard shortcuts</h2>',
        body: '<table class="kbd-table">' + SHORTCUTS.map(function (r) {
          return '<tr><td>' + keysHtml(r[0]) + '</td><td>' + esc(r[1]) + '</td></tr>';
        }).join('') + '</table>',
        foot: '<button type="button" class="btn primary" data-close>Close</button>' });
      function close() { if (el.parentNode) el.parentNode.removeChild(el); }
      el.querySelector('[data-close]').addEventListener('click', close);
      el.addEventListener('keydown', function (e) {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        close();
      });
      document.body.appendChild(el);
      el.querySelector('[data-close]').focus();
    }

    function wire(id, fn) { var b = document.getElementById(id); if (b) b.addEventListener('click', fn); }
    wire('btnHelpTour', function () { tour(0); });
    wire('btnHelpTips', function () { setTips(!layer); });
    wire('btnHelpShortcuts', function () { showShortcuts(); });

    var s0 = storage();
    if (s0 && readHelp(s0).tips === true) setTimeout(function () { setTips(true); }, 800);

    root.Help = { tour: tour, setTips: setTips, showShortcuts: showShortcuts };
  }
  return { init: init };
})(typeof window !== 'undefined' ? window : globalThis);
