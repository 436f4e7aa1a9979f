/* RemotePage: the phone remote control ("/web/remote.html"). The clock panel and the
 * controls, the stage message, the programme list, the main screen's look and preview, and
 * the slides tab; every press goes to the desk as an action. What the page shows for a state
 * is pure and exported under node; in the page start() wires it to the markup. */
(function (root) {
  'use strict';
  /* global OutputRender */
  var P = typeof module !== 'undefined' && module.exports ? require('./page.js') : root.PhonePage;
  var esc = P.esc;
  var E = function () { return root.TimerEngine; };
  var R = function () { return root.OutputRender; };

  // ---- clock panel -----------------------------------------------------------------------
  // The clock panel and the buttons' states for a state at a time.
  function clockPanel(state, now) {
    var T = E();
    var v = T.view(state, now);
    var items = Array.isArray(state.items) ? state.items : [];
    var lbl, item, num, cls = 'clk', next = '', prog = 0;
    if (v.status === 'ready') {
      lbl = 'Ready';
      item = items[0] ? items[0].title : 'No programme';
      num = v.untilStartMs > 0 ? T.fmtClock(v.untilStartMs) : items[0] ? T.fmtClock((Number(items[0].durationSec) || 0) * 1000) : '00:00';
    } else if (v.status === 'finished') {
      lbl = 'Finished';
      item = state.title;
      num = '00:00';
    } else {
      lbl = (state.paused ? 'Paused · ' : '') + (v.timeUp ? 'Time up · ' : '') + 'Item ' + (v.index + 1) + ' of ' + v.count + (state.mode === 'auto' ? ' · Auto' : '');
      item = v.item ? v.item.title : '';
      num = T.fmtClock(v.remainingMs);
      prog = v.progress;
      cls += ' ' + v.phase + (state.paused ? ' paused' : '');
      next = v.next ? 'Next: <b>' + esc(v.next.title) + '</b>' : 'Last item';
    }
    var running = v.status === 'running', none = !items.length, fin = v.status === 'finished';
    return {
      cls: cls, lbl: lbl, item: item == null ? '' : item, num: num, progress: prog, next: next,
      play: {
        text: v.status === 'ready' ? 'Start' : fin ? 'Finished' : state.paused ? 'Resume' : 'Pause',
        hi: !running || !!state.paused,
        disabled: none || fin
      },
      prevOff: !running, nextOff: none || fin, addOff: !running,
      hold: { shown: state.mode === 'auto' && running, on: !!state.hold, text: state.hold ? 'Holding ✓' : 'Hold (auto mode)' },
      screen: state.screen === 'holding' || state.screen === 'blank' ? state.screen : 'live'
    };
  }

  // The programme rows: start time (or number), title, duration; live and done marks.
  function listHtml(state) {
    var T = E();
    var items = Array.isArray(state.items) ? state.items : [];
    var recs = state.records && typeof state.records === 'object' ? state.records : {};
    var html = items.map(function (it, i) {
      var live = state.status === 'running' && i === state.currentIndex;
      var done = recs[it.id] && recs[it.id].actualEnd;
      var start = it.plannedStart != null && it.plannedStart !== 0 ? T.fmtTime(it.plannedStart) : String(i + 1);
      return '<div class="it' + (live ? ' live' : '') + (done ? ' done' : '') + '" data-i="' + i + '"><span class="s">' + esc(start) +
        '</span><span class="t">' + esc(it.title) + '</span><span class="d">' + esc(T.fmtDuration((Number(it.durationSec) || 0) * 1000)) + '</span></div>';
    }).join('');
    return html || '<div class="none">No programme loaded in the app.</div>';
  }

  // ---- main screen -----------------------------------------------------------------------
  function resolved(L) { try { return R().resolve(L || {}); } catch (e) { return null; } }
  function isFocus(r) { var G = R().GRIDS; return !!(r && r.preset === 'multiview' && G[r.grid] && G[r.grid].focus); }
  // The look id the main screen shows now: another screen with the very same custom layout,
  // the NDI focus grid, or its preset.
  function lookOf(o, outputs) {
    var L = o.layout || {};
    var r = resolved(L);
    var plain = ['preset', 'font', 'clockFont', 'followScreen'];
    var custom = (r && r.preset === 'multiview') || Object.keys(L).some(function (k) { return plain.indexOf(k) < 0; });
    if (custom) {
      var text = JSON.stringify(o.layout);
      var twin = outputs.filter(function (x) { return x !== o && JSON.stringify(x.layout) === text; })[0];
      if (twin) return 'o:' + twin.id;
    }
    if (isFocus(r)) return 'p:focus';
    return 'p:' + (r ? r.preset : 'speaker');
  }
  function lookLabel(o) {
    var r = resolved(o.layout);
    if (isFocus(r)) return 'NDI focus';
    var PRESETS = R().PRESETS;
    var lbl = r && PRESETS[r.preset] ? PRESETS[r.preset].label : '';
    var cut = lbl.indexOf(' (');
    return cut >= 0 ? lbl.slice(0, cut) : lbl;
  }
  // The preview is 640 wide and takes the screen's NDI shape while NDI is on, else 16:9.
  function previewHeight(m) { return Math.round(640 / P.screenAspect(m)); }

  function start() {
    var $ = P.$, sget = P.sget, sset = P.sset, setHtml = P.setHtml;
    var QV = root.QV, OutputRender = root.OutputRender;

    var snap = null, state = null, library = null, outputs = [];
    var tab = sget('qv-remote-tab') === 'slides' ? 'slides' : 'home';
    var chosenPl = null, chosenNote = null, autoChosen = false;
    var listKey = null, lookKey = null, previewSig = '', slidesKey = null, previewH = 0;
    var toastTimer = null;

    function toast(text) {
      var t = $('toast');
      t.textContent = text;
      t.classList.remove('hidden');
      clearTimeout(toastTimer);
      toastTimer = setTimeout(function () { t.classList.add('hidden'); }, 2200);
    }
    function act(name, arg) {
      return QV.action(name, arg).then(function () {
        try { if (navigator.vibrate) navigator.vibrate(15); } catch (e) { /* no vibration */ }
      }, function (err) { toast(err && err.message); });
    }

    // ---- clock panel -----------------------------------------------------------------------
    function drawClock() {
      if (!state) return;
      var c = clockPanel(state, QV.now());
      $('ptitle').textContent = state.title || 'Zivoridor';
      var box = $('clk');
      if (box.className !== c.cls) box.className = c.cls;
      $('clkLbl').textContent = c.lbl;
      $('clkItem').textContent = c.item;
      $('clkNum').textContent = c.num;
      var fs = Math.floor(Math.max(32, Math.min(110, (box.clientWidth - 28) / (0.62 * Math.max(4, c.num.length)))));
      $('clkNum').style.fontSize = fs + 'px';
      $('clkBar').style.width = (c.progress * 100).toFixed(1) + '%';
      setHtml($('clkNext'), c.next);

      var play = $('bPlay');
      play.textContent = c.play.text;
      play.classList.toggle('hi', c.play.hi);
      play.disabled = c.play.disabled;
      $('bPrev').disabled = c.prevOff;
      $('bNext').disabled = c.nextOff;
      document.querySelectorAll('[data-add]').forEach(function (b) { b.disabled = c.addOff; });
      var hold = $('bHold');
      hold.classList.toggle('hidden', !c.hold.shown);
      hold.textContent = c.hold.text;
      hold.classList.toggle('hi', c.hold.on);
      var strip = $('strip');
      strip.classList.toggle('hidden', !state.message);
      strip.classList.toggle('flash', !!state.messageFlash);
      $('stripText').textContent = 'On stage: ' + (state.message || '');
      $('bFlash').textContent = state.messageFlash ? 'Stop flash' : 'Flash';
      document.querySelectorAll('[data-scr]').forEach(function (b) { b.classList.toggle('on', b.dataset.scr === c.screen); });
      drawList();
    }

    function drawList() {
      var items = Array.isArray(state.items) ? state.items : [];
      var recs = state.records && typeof state.records === 'object' ? state.records : {};
      var key = JSON.stringify([items, state.currentIndex, state.status, Object.keys(recs).length]);
      if (key === listKey) return;
      listKey = key;
      $('list').innerHTML = listHtml(state);
    }
    $('list').onclick = function (e) {
      var row = e.target.closest('.it');
      if (!row || !state) return;
      var i = Number(row.dataset.i);
      if (state.status === 'running' && i === state.currentIndex) return;
      var it = state.items[i];
      Promise.resolve(confirm('Start "' + (it ? it.title : '') + '" now?')).then(function (ok) { if (ok) act('goTo', i); });
    };

    // ---- main screen -----------------------------------------------------------------------
    function mainOut() { return OutputRender.mainOutput(outputs); }
    function drawMain() {
      if (!state) return;
      var m = mainOut();
      var sel = $('look');
      var cur = m ? lookOf(m, outputs) : '';
      var key = JSON.stringify([outputs.map(function (o) { return [o.id, o.name, o.open, o.layout]; }), m && m.id, cur]);
      if (key !== lookKey && document.activeElement !== sel) {
        lookKey = key;
        var html;
        if (!m) html = '<option>No screens set up</option>';
        // the desk's own look list (its designs stay on the desk)
        else html = root.ScreensLogic.lookOptions(m, outputs, [], cur);
        sel.innerHTML = html;
        sel.value = cur;
      }
      if (!m) { $('cap').textContent = ''; return; }
      var h = previewHeight(m);
      var c = $('preview');
      if (h !== previewH) { previewH = h; c.width = 640; c.height = h; previewSig = ''; }
      var now = QV.now();
      try {
        var sig = OutputRender.signature(state, m.layout, now) + m.id + h + OutputRender.mediaGen();
        if (sig !== previewSig) {
          OutputRender.draw(c.getContext('2d'), 640, h, state, m.layout, now);
          previewSig = sig;
        }
      } catch (e) { /* the next turn tries again */ }
      var where = m.open ? (m.screen && m.screen.name ? 'on ' + m.screen.name : 'on screen') : m.ndi && m.ndi.enabled ? 'NDI' : 'not showing';
      $('cap').textContent = (m.name || m.id) + ' · ' + where;
    }
    $('look').onchange = function () {
      var v = $('look').value;
      $('look').blur();
      if (v && mainOut()) act('setMainLook', v);
    };

    // ---- slides ----------------------------------------------------------------------------
    function playlists() { return library && Array.isArray(library.playlists) ? library.playlists : []; }
    function drawSlides() {
      if (!state || tab !== 'slides') return;
      var sl = state.slide && typeof state.slide === 'object' ? state.slide : null;
      var pages = sl && Array.isArray(sl.pages) ? sl.pages : [];
      var live = !!sl;
      $('liveLine').textContent = live ? 'Live: ' + (sl.title || '') + ' — page ' + ((sl.index || 0) + 1) + ' of ' + pages.length : 'No page on the screens';
      $('bPgPrev').disabled = !live || !(sl.index > 0);
      $('bPgNext').disabled = !live || !((sl.index || 0) < pages.length - 1);
      $('bPgClear').disabled = !live;
      var ck = state.clickers || 'programme';
      document.querySelectorAll('[data-ck]').forEach(function (b) { b.classList.toggle('on', b.dataset.ck === ck); });

      var pls = playlists();
      var find = function (id) { return pls.filter(function (p) { return p.id === id; })[0]; };
      if (live && chosenNote == null && !autoChosen) {
        pls.some(function (p) {
          var hit = (p.notes || []).some(function (n) { return n.id === sl.noteId; });
          if (hit) { chosenPl = p.id; chosenNote = sl.noteId; autoChosen = true; }
          return hit;
        });
      }
      var pl = find(chosenPl);
      if (!pl) { pl = pls[0] || null; chosenPl = pl ? pl.id : null; }
      var notes = pl && Array.isArray(pl.notes) ? pl.notes : [];
      var note = notes.filter(function (n) { return n.id === chosenNote; })[0];
      if (!note) { note = notes[0] || null; chosenNote = note ? note.id : null; }

      var key = JSON.stringify([library, chosenPl, chosenNote, sl && sl.noteId, sl && sl.index, OutputRender.mediaGen()]);
      if (key === slidesKey) return;
      slidesKey = key;
      var psel = $('playlist');
      psel.innerHTML = pls.length ? pls.map(function (p) { return '<option value="' + esc(p.id) + '">' + esc(p.name) + '</option>'; }).join('')
        : '<option value="">No playlists in the app yet</option>';
      if (pl) psel.value = pl.id;
      $('notes').innerHTML = notes.length ? notes.map(function (n) {
        return '<div class="n' + (n.id === chosenNote ? ' chosen' : '') + '" data-id="' + esc(n.id) + '"><span class="t">' + esc(n.title) + '</span>' +
          (sl && sl.noteId === n.id ? '<span class="lv">LIVE</span>' : '') + '<span class="pg">' + (Array.isArray(n.pages) ? n.pages.length : 0) + ' pg</span></div>';
      }).join('') : '<div class="none">No notes.</div>';
      $('pagesHead').textContent = note ? note.title + ' — tap a page to show it' : 'Pages';
      var box = $('pages');
      box.innerHTML = '';
      (note && Array.isArray(note.pages) ? note.pages : []).forEach(function (page, i) {
        var d = document.createElement('div');
        var isLive = sl && sl.noteId === note.id && sl.index === i;
        var isNext = sl && sl.noteId === note.id && sl.index + 1 === i;
        d.className = 'pg' + (isLive ? ' live' : isNext ? ' nx' : '');
        d.dataset.i = i;
        var c = document.createElement('canvas');
        c.width = 320; c.height = 180;
        try { OutputRender.drawPage(c.getContext('2d'), page, 0, 0, 320, 180); } catch (e) { /* blank page */ }
        var n = document.createElement('span');
        n.textContent = String(i + 1);
        d.appendChild(c); d.appendChild(n);
        box.appendChild(d);
      });
    }
    $('playlist').onchange = function () { chosenPl = $('playlist').value; chosenNote = null; autoChosen = true; drawSlides(); };
    $('notes').onclick = function (e) { var n = e.target.closest('.n'); if (n) { chosenNote = n.dataset.id; drawSlides(); } };
    $('pages').onclick = function (e) {
      var p = e.target.closest('.pg');
      if (p && chosenNote != null) act('liveNote', { noteId: chosenNote, index: Number(p.dataset.i) });
    };
    $('bPgPrev').onclick = function () { act('prevPage'); };
    $('bPgNext').onclick = function () { act('nextPage'); };
    $('bPgClear').onclick = function () { act('setSlide', null); };
    document.querySelectorAll('[data-ck]').forEach(function (b) { b.onclick = function () { act('setClickers', b.dataset.ck); }; });

    function showTab(t) {
      tab = t;
      sset('qv-remote-tab', t);
      $('home').classList.toggle('hidden', t !== 'home');
      $('slides').classList.toggle('hidden', t !== 'slides');
      $('tHome').classList.toggle('on', t === 'home');
      $('tSlides').classList.toggle('on', t === 'slides');
      slidesKey = null;
      drawSlides();
    }
    $('tHome').onclick = function () { showTab('home'); };
    $('tSlides').onclick = function () { showTab('slides'); };

    // ---- controls --------------------------------------------------------------------------
    $('bPlay').onclick = function () { act('togglePause'); };
    $('bNext').onclick = function () { act('next'); };
    $('bPrev').onclick = function () { act('prev'); };
    document.querySelectorAll('[data-add]').forEach(function (b) { b.onclick = function () { act('addTime', Number(b.dataset.add)); }; });
    $('bHold').onclick = function () { if (state) act('setHold', !state.hold); };
    document.querySelectorAll('[data-scr]').forEach(function (b) { b.onclick = function () { act('setScreen', b.dataset.scr); }; });
    $('bFlash').onclick = function () { if (state) act('setMessageFlash', !state.messageFlash); };
    function sendMessage() {
      var text = $('msg').value.trim();
      if (!text) return;
      toast('Sent to stage');
      act('setMessage', { text: text, flash: $('msgFlash').checked });
    }
    $('msgForm').onsubmit = function (e) { e.preventDefault(); sendMessage(); };
    $('bShow').onclick = sendMessage;
    $('bClear').onclick = function () { $('msg').value = ''; act('setMessage', ''); };
    $('quick').onclick = function (e) {
      if (e.target.tagName !== 'BUTTON') return;
      $('msg').value = e.target.textContent;
      sendMessage();
    };

    // ---- snapshots and access ----------------------------------------------------------------
    function onSnapshot(s) {
      // The library of the last snapshot stays until extras brings this one's.
      snap = s;
      state = s.state || null;
      outputs = Array.isArray(s.outputs) ? s.outputs : [];
      QV.extras(s, true).then(function (x) {
        if (x !== snap) return;
        if (x.library) library = x.library;
        if (x.media && OutputRender.setMedia) OutputRender.setMedia(x.media);
        slidesKey = null; previewSig = '';
        drawSlides(); drawMain();
      });
      drawClock(); drawMain(); drawSlides();
    }
    function onStatus(st) {
      $('dot').classList.toggle('on', st === 'live');
      if (st === 'login') showLogin('Please log in again.');
    }
    function showLogin(msg) {
      $('panel').classList.add('hidden');
      $('login').classList.remove('hidden');
      $('loginErr').textContent = msg || '';
      setTimeout(function () { $('pw').focus(); }, 50);
    }
    function showPanel() {
      $('login').classList.add('hidden');
      $('panel').classList.remove('hidden');
      showTab(tab);
      QV.connect(onSnapshot, onStatus);
    }
    function mayRemote(info) { return info.role === 'control' || (info.role === 'pass' && info.can('remote')); }
    $('loginForm').onsubmit = function (e) {
      e.preventDefault();
      $('loginGo').disabled = true;
      $('loginErr').textContent = '';
      QV.login($('pw').value).then(function (role) {
        if (role === 'control') return true;
        var check = role === 'pass' ? QV.info().then(mayRemote, function () { return false; }) : Promise.resolve(false);
        return check.then(function (ok) {
          if (ok) return true;
          QV.logout();
          $('loginErr').textContent = role === 'pass' ? "Your pass doesn't include the remote control." : 'That is the viewer password. Use the operator password.';
          return false;
        });
      }).then(function (ok) {
        if (ok) { $('pw').value = ''; showPanel(); }
      }, function (err) { $('loginErr').textContent = err.message; })
        .then(function () { $('loginGo').disabled = false; });
    };
    $('logout').onclick = function () { QV.logout(); showLogin(''); };

    setInterval(drawClock, 200);
    setInterval(function () { drawMain(); drawSlides(); }, 300);
    OutputRender.fontsReady().then(function () { previewSig = ''; slidesKey = null; drawMain(); drawSlides(); });

    QV.info().then(function (info) {
      if (mayRemote(info)) { showPanel(); return; }
      var msg = '';
      if (info.codeError) msg = info.codeError;
      else if (info.role === 'pass') msg = "Your pass doesn't include the remote control. Enter the operator password or a code that does.";
      else if (!info.controlEnabled && !info.passesOnly) msg = 'Remote control is switched off in the app (no operator password set). A pass code that includes the remote still works.';
      showLogin(msg);
    }, function () { showLogin('Cannot reach Halvicor Zivoridor.'); });

    if (typeof QV.chatWidget === 'function') QV.chatWidget();
  }

  var RemotePage = { clockPanel: clockPanel, listHtml: listHtml, lookOf: lookOf, lookLabel: lookLabel, previewHeight: previewHeight };
  if (typeof module !== 'undefined' && module.exports) module.exports = RemotePage;
  else { root.RemotePage = RemotePage; start(); }
})(typeof window !== 'undefined' ? window : globalThis);
