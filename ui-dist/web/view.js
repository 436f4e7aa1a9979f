/* LiveView: the live view page ("/web/view.html"). Home with the shared screens, the now card
 * and the activity/chat panel; watching one screen or standard layout on the full-window
 * canvas with its head-up bar and drawer. What the page decides (who sees which screen,
 * what the address asks for, the now card, the feed, where the canvas goes) is pure and
 * exported under node; in the page start() wires it to the markup. */
(function (root) {
  'use strict';
  /* global TimerEngine, OutputRender, ChatLib, NdiMedia */
  var P = typeof module !== 'undefined' && module.exports ? require('./page.js') : root.PhonePage;
  var esc = P.esc, has = P.has, pad2 = P.pad2, screenAspect = P.screenAspect;

  // ---- who may see what -------------------------------------------------------------------
  // The screens offered: a pass's own list, else every screen before sharing settings exist,
  // else those flagged for the web, else (no flags at all) the main screen or the first.
  function sharedScreens(outputs, share, passScreens) {
    if (passScreens) return outputs.filter(function (o) { return passScreens.indexOf(o.id) >= 0; });
    if (!share) return outputs.slice();
    if (outputs.some(function (o) { return o && has(o, 'web'); })) return outputs.filter(function (o) { return o.web === true; });
    var main = outputs.filter(function (o) { return o.main === true; })[0] || outputs[0];
    return main ? [main] : [];
  }
  function layoutsOffered(outputs, share, passScreens) {
    return !share || share.layouts === true || sharedScreens(outputs, share, passScreens).length === 0;
  }

  // What the address asks for. w: { outputs, share, passScreens, chrome, presets }.
  function targetOf(search, w) {
    var p = new URLSearchParams(search);
    var cands = w.chrome || w.passScreens ? sharedScreens(w.outputs, w.share, w.passScreens) : w.outputs;
    if (p.has('output')) {
      var id = p.get('output');
      var hit = cands.filter(function (o) { return String(o.id) === id; })[0];
      if (hit) return { kind: 'screen', out: hit };
      return w.outputs.length && w.chrome ? { kind: 'missing', value: id } : { kind: 'wait', value: id };
    }
    if (p.has('layout') && has(w.presets, p.get('layout'))) {
      var key = p.get('layout');
      return layoutsOffered(w.outputs, w.share, w.passScreens) || !w.chrome ? { kind: 'layout', key: key } : { kind: 'missing', value: key };
    }
    return { kind: 'nothing' };
  }

  // ---- now card ----------------------------------------------------------------------------
  // The card from the engine's view: its markup and the status pill.
  function nowCard(v) {
    var pill = { cls: '', text: 'Not started' }, big, small, clock = '', cls = '', bar = '';
    var count = v.count;
    if (v.status === 'running') {
      pill = v.paused ? { cls: 'paused', text: 'Paused' } : v.remainingMs < 0 ? { cls: 'over', text: 'Overtime' } : { cls: 'live', text: 'Live' };
      big = v.item ? v.item.title : '';
      small = 'Now · item ' + (v.index + 1) + ' of ' + count;
      clock = root.TimerEngine.fmtClock(v.remainingMs);
      cls = v.phase === 'over' || v.remainingMs < 0 ? 'over' : v.phase === 'danger' || v.phase === 'warn' ? 'warn' : '';
      bar = '<div class="bar ' + cls + '"><i style="width:' + Math.round(100 * Math.min(1, v.progress)) + '%"></i></div>';
    } else if (v.status === 'finished') {
      pill = { cls: '', text: 'Finished' };
      big = 'The programme has finished';
      small = 'Thank you';
    } else {
      big = v.untilStartMs > 0 ? 'Starting soon' : 'Waiting to start';
      small = count === 0 ? 'No programme yet' : count + ' item' + (count === 1 ? '' : 's') + ' on the programme';
      if (v.status === 'ready' && v.untilStartMs > 0) clock = root.TimerEngine.fmtClock(v.untilStartMs);
    }
    var next = '';
    if (v.status !== 'finished' && v.next) {
      next = '<div class="next">Next <b>' + esc(v.next.title) + '</b>' + (v.next.speaker ? ' · ' + esc(v.next.speaker) : '') + '</div>';
    }
    var html = '<div class="row"><div style="min-width:0"><div class="small">' + esc(small) + '</div><div class="big">' + esc(big) +
      '</div></div><div class="clock ' + cls + '">' + esc(clock) + '</div></div>' + bar + next;
    return { html: html, pill: pill };
  }

  // ---- activity feed -----------------------------------------------------------------------
  var KIND_ICON = { prog: '▶', tag: '🏷', note: '📋' };
  function rel(at, now) {
    var s = Math.max(0, Math.round((now - at) / 1000));
    if (s < 45) return 'just now';
    if (s < 3600) return Math.round(s / 60) + ' min ago';
    if (s < 86400) return Math.round(s / 3600) + ' h ago';
    return Math.round(s / 86400) + ' d ago';
  }
  function dayText(d, now) {
    var t = new Date(now);
    if (d.getFullYear() === t.getFullYear() && d.getMonth() === t.getMonth() && d.getDate() === t.getDate()) return 'Today';
    return d.toLocaleDateString([], { weekday: 'long', day: 'numeric', month: 'short' });
  }
  // Newest first under day headings; "tag" shows only cue entries, "prog" everything else.
  function feedHtml(activity, filter, now, seen, fresh) {
    var list = activity.filter(function (e) {
      return filter === 'all' || (filter === 'tag' ? e.kind === 'tag' : e.kind !== 'tag');
    }).slice().reverse();
    var html = '', lastDay = '';
    list.forEach(function (e) {
      var at = Number(e.at) || 0, d = new Date(at);
      var day = dayText(d, now);
      if (day !== lastDay) { html += '<div class="day">' + esc(day) + '</div>'; lastDay = day; }
      html += '<div class="e' + (fresh && fresh[e.id] ? ' fresh' : '') + '"><span class="ic">' + esc(e.icon || KIND_ICON[e.kind] || '•') +
        '</span><div><div class="tx">' + esc(e.text) + '</div><div class="meta">' + pad2(d.getHours()) + ':' + pad2(d.getMinutes()) +
        ' · ' + rel(at, now) + (e.who ? ' · <bdi>' + esc(e.who) + '</bdi>' : '') + '</div></div>' + (at > seen ? '<span class="new"></span>' : '') + '</div>';
    });
    if (!list.length) html = '<div class="none">Nothing yet. Starts, pauses, time added and cue changes show here as they happen.</div>';
    return html;
  }
  function unseen(list, mark) { return list.filter(function (e) { return (Number(e.at) || 0) > mark; }).length; }
  function countText(n) { return n > 9 ? '9+' : String(n); }

  // ---- where the watched screen goes -------------------------------------------------------
  // The canvas box in CSS pixels. A landscape window, or one without the bar (clean and
  // transparent modes), is covered whole. A portrait phone shows the screen at its own shape
  // below the bar: a landscape layout squeezed into a tall window hid its top line under the
  // bar and cut its texts.
  function watchBox(winW, winH, barH, aspect, chrome) {
    if (!chrome || winH <= winW) return { x: 0, y: 0, w: winW, h: winH };
    var top = Math.max(0, barH), avail = Math.max(1, winH - top);
    var w = winW, h = w / aspect;
    if (h > avail) { h = avail; w = h * aspect; }
    w = Math.round(w); h = Math.round(h);
    return { x: Math.round((winW - w) / 2), y: Math.round(top + (avail - h) / 2), w: w, h: h };
  }

  function start() {
    var $ = P.$, sget = P.sget, sset = P.sset, setHtml = P.setHtml;
    var QV = root.QV, OutputRender = root.OutputRender, TimerEngine = root.TimerEngine;
    function ndi() { return typeof NdiMedia !== 'undefined' ? NdiMedia : undefined; } // eslint-disable-line no-undef
    function hasChat() { return !!(QV.chat && typeof QV.chat.list === 'function'); }

    var FIRST = new URLSearchParams(location.search);
    var TRANSPARENT = FIRST.get('bg') === 'transparent';
    var CLEAN = FIRST.get('clean') === '1';
    var CHROME = !TRANSPARENT && !CLEAN;
    var PRESETS = OutputRender.PRESETS;
    if (TRANSPARENT) { document.documentElement.classList.add('transparent'); document.body.classList.add('transparent'); }
    if (CLEAN) document.body.classList.add('clean');
    if (!CHROME) document.getElementById('home').classList.add('hidden');

    var state = null, outputs = [], share = null;
    var activity = [], actVer = -1, actLoaded = false, filter = 'all', fresh = {};
    var actSeen = Number(sget('qv-act-seen')) || 0;
    var chatSeen = Number(sget('qv-chat-seen')) || 0;
    var passScreens = null, chatAllowed = true, tab = 'act';
    var fontsReady = false, drawnSig = '', thumbSigs = {};
    var routed = false, appChecked = false, watching = false, target = { kind: 'nothing' }, targetKey = '';
    var installAsked = false, deferredPrompt = null, connected = false;
    var drawerOpen = false, homeKey = null;

    // ---- who may see what -------------------------------------------------------------------
    function shared() { return sharedScreens(outputs, share, passScreens); }
    function offered() { return layoutsOffered(outputs, share, passScreens); }
    function layoutKeys() { return Object.keys(PRESETS).filter(function (k) { return k !== 'multiview'; }); }
    function logAllowed() { return !share || share.log !== false; }
    function installOffered() { return !!share && share.install !== false && CHROME; }
    function presetLabel(layout) {
      try { var r = OutputRender.resolve(layout || {}); return PRESETS[r.preset] ? PRESETS[r.preset].label : ''; } catch (e) { return ''; }
    }

    // ---- address and routing -------------------------------------------------------------
    function readTarget() {
      return targetOf(location.search, { outputs: outputs, share: share, passScreens: passScreens, chrome: CHROME, presets: PRESETS });
    }
    function addr(params) { var q = params.toString(); return location.pathname + (q ? '?' + q : '') + location.hash; }
    function navParams() {
      var q = new URLSearchParams();
      if (FIRST.has('bg')) q.set('bg', FIRST.get('bg'));
      if (FIRST.has('clean')) q.set('clean', FIRST.get('clean'));
      return q;
    }
    function go(params) { history.pushState(null, '', addr(params)); route(); }

    function route() {
      if (!state) return;
      target = readTarget();
      if (!appChecked) {
        appChecked = true;
        var p0 = new URLSearchParams(location.search);
        if (target.kind === 'nothing' && p0.get('app') === '1') {
          p0.delete('app');
          var last = sget('qv-last-screen');
          if (last && shared().some(function (o) { return String(o.id) === last; })) p0.set('output', last);
          history.replaceState(null, '', addr(p0));
          target = readTarget();
        }
      }
      if (!routed) {
        routed = true;
        var sh = shared();
        var p1 = new URLSearchParams(location.search);
        if (target.kind === 'nothing' && sh.length === 1 && !(share && share.layouts === true) && !p1.has('home')) {
          p1.set('output', sh[0].id);
          history.replaceState(null, '', addr(p1));
          target = readTarget();
        }
      }
      watching = target.kind === 'screen' || target.kind === 'layout';
      var showHome = !watching && target.kind !== 'wait' && CHROME;
      $('watch').classList.toggle('hidden', !watching);
      $('home').classList.toggle('hidden', !showHome);
      var key = target.kind + ':' + (target.out ? target.out.id : target.key || target.value || '');
      if (watching) {
        if (target.kind === 'screen') sset('qv-last-screen', String(target.out.id));
        var name = target.kind === 'screen' ? String(target.out.name || target.out.id) : PRESETS[target.key].label;
        $('wname').textContent = name;
        document.title = name + ' — Halvicor Zivoridor';
        var choices = shared().length + (offered() ? 1 : 0);
        $('back').classList.toggle('hidden', !(choices > 1 || logAllowed()));
        $('actBtn').classList.toggle('hidden', !logAllowed());
        $('chatBtn').classList.toggle('hidden', !chatAllowed);
        $('bar').classList.toggle('hidden', !CHROME);
        $('drawer').classList.toggle('hidden', !CHROME);
        if (key !== targetKey) wake();
      } else if (showHome) {
        if (drawerOpen) closeDrawer(true);
        document.title = (state.title || 'Live') + ' — Halvicor Zivoridor';
        var notice = $('notice');
        notice.classList.toggle('hidden', target.kind !== 'missing');
        notice.textContent = "That screen isn't shared at the moment. Pick one of the screens below.";
        buildHome();
        if (!logAllowed() && tab === 'act') selectTab('chat');
        drawNow();
        drawThumbs();
      }
      if (key !== targetKey) drawnSig = '';
      targetKey = key;
      updatePanel();
    }

    // ---- home ------------------------------------------------------------------------------
    function buildHome() {
      $('ptitle').textContent = state ? state.title || 'Untitled programme' : 'Connecting…';
      var sh = shared();
      var lays = offered() ? layoutKeys() : [];
      var k = JSON.stringify([sh.map(function (o) { return [o.id, o.name, presetLabel(o.layout)]; }), lays.length, logAllowed(), chatAllowed]);
      $('scount').textContent = sh.length ? String(sh.length) : '';
      var both = !logAllowed() && !chatAllowed;
      $('side').classList.toggle('hidden', both);
      $('cols').classList.toggle('one', both);
      if (k === homeKey) return;
      homeKey = k;
      thumbSigs = {};
      var html = sh.map(function (o) {
        return '<a class="scr" href="?output=' + esc(encodeURIComponent(o.id)) + '" data-id="' + esc(o.id) + '">' +
          '<div class="thumb"><canvas data-id="' + esc(o.id) + '"></canvas><span class="play">▶</span></div>' +
          '<div class="name">' + esc(o.name || o.id) + '</div><div class="lay">' + esc(presetLabel(o.layout)) + '</div></a>';
      }).join('');
      if (!sh.length) {
        html = '<div class="empty">No screens are shared right now.' +
          (lays.length ? ' Pick a layout below.' : ' Ask the person running the countdown to share one.') + '</div>';
      }
      $('grid').innerHTML = html;
      $('layoutsWrap').classList.toggle('hidden', !lays.length);
      $('layouts').innerHTML = lays.map(function (key) {
        return '<a class="lay" href="?layout=' + esc(encodeURIComponent(key)) + '" data-layout="' + esc(key) + '"><b>' +
          esc(PRESETS[key].label) + '</b><span>' + esc(PRESETS[key].desc) + '</span></a>';
      }).join('');
      $('tip').classList.toggle('hidden', !sh.length);
    }

    function drawNow() {
      if (!state || watching) return;
      var card = nowCard(TimerEngine.view(state, QV.now()));
      setHtml($('now'), card.html);
      var pill = card.pill;
      var p = $('pill');
      p.className = 'pill ' + pill.cls;
      p.textContent = pill.text;
    }

    function drawThumbs() {
      if (!fontsReady || !state || watching || $('home').classList.contains('hidden')) return;
      var now = QV.now();
      var dpr = Math.min(2, window.devicePixelRatio || 1);
      var canvases = $('grid').querySelectorAll('canvas');
      for (var i = 0; i < canvases.length; i++) {
        var c = canvases[i];
        var o = outputs.filter(function (x) { return String(x.id) === c.dataset.id; })[0];
        if (!o) continue;
        var w = Math.max(1, Math.round(c.clientWidth * dpr)), h = Math.max(1, Math.round(c.clientHeight * dpr));
        if (c.width !== w || c.height !== h) { c.width = w; c.height = h; delete thumbSigs[o.id]; }
        try {
          var sig = OutputRender.signature(state, o.layout, now, ndi()) + w + 'x' + h;
          if (thumbSigs[o.id] === sig) continue;
          OutputRender.draw(c.getContext('2d'), w, h, state, o.layout, now, ndi());
          thumbSigs[o.id] = sig;
        } catch (e) { /* this thumbnail stays as it was */ }
      }
    }

    // ---- watching --------------------------------------------------------------------------
    function watchLayout() {
      var L = target.kind === 'screen' ? target.out.layout || {} : { preset: target.key };
      if (TRANSPARENT) { L = Object.assign({}, L); L.bg = 'transparent'; }
      return L;
    }
    function frame() {
      requestAnimationFrame(frame);
      if (!watching || !fontsReady || !state) return;
      var c = $('full');
      var box = watchBox(window.innerWidth, window.innerHeight, CHROME ? $('bar').offsetHeight : 0,
        target.kind === 'screen' ? screenAspect(target.out) : 16 / 9, CHROME);
      var place = box.x + ',' + box.y + ',' + box.w + ',' + box.h;
      if (c.__box !== place) {
        c.__box = place;
        c.style.left = box.x + 'px'; c.style.top = box.y + 'px';
        c.style.width = box.w + 'px'; c.style.height = box.h + 'px';
      }
      var dpr = window.devicePixelRatio || 1;
      var w = Math.max(1, Math.round(box.w * dpr)), h = Math.max(1, Math.round(box.h * dpr));
      if (c.width !== w || c.height !== h) { c.width = w; c.height = h; drawnSig = ''; }
      var now = QV.now(), L = watchLayout();
      try {
        var sig = OutputRender.signature(state, L, now, ndi()) + w + 'x' + h;
        if (sig === drawnSig) return;
        OutputRender.draw(c.getContext('2d'), w, h, state, L, now, ndi());
        drawnSig = sig;
      } catch (e) { /* the next frame tries again */ }
    }

    var idleTimer = null;
    function wake() {
      $('watch').classList.remove('idle');
      clearTimeout(idleTimer);
      idleTimer = setTimeout(function () { if (!drawerOpen) $('watch').classList.add('idle'); }, 3000);
    }
    ['mousemove', 'touchstart', 'keydown'].forEach(function (ev) {
      document.addEventListener(ev, function () { if (watching) wake(); }, { passive: true });
    });
    function toggleFull() {
      try {
        if (document.fullscreenElement) document.exitFullscreen().catch(function () {});
        else document.documentElement.requestFullscreen().catch(function () {});
      } catch (e) { /* refused */ }
    }
    $('fsBtn').onclick = toggleFull;
    $('watch').addEventListener('dblclick', function (e) {
      if (!watching || $('bar').contains(e.target) || $('drawer').contains(e.target)) return;
      toggleFull();
    });
    $('back').onclick = function () { var q = new URLSearchParams(); q.set('home', '1'); go(q); };

    // ---- panel and drawer --------------------------------------------------------------------
    function panelVisible() { return drawerOpen || !$('home').classList.contains('hidden'); }
    function selectTab(t) {
      if (t === 'chat' && !chatAllowed) t = 'act';
      if (t === 'act' && !logAllowed() && chatAllowed) t = 'chat';
      tab = t;
      if (panelVisible()) markSeen(t);
      updatePanel();
    }
    function openDrawer(t) {
      if (drawerOpen && tab === t) { closeDrawer(); return; }
      drawerOpen = true;
      $('drawerSlot').appendChild($('panel'));
      $('drawer').classList.add('open');
      selectTab(t);
      wake();
      if (t === 'chat' && window.matchMedia && matchMedia('(pointer: fine)').matches) $('chatText').focus();
    }
    function closeDrawer(now) {
      drawerOpen = false;
      $('drawer').classList.remove('open');
      var back = function () { if (!drawerOpen) $('side').appendChild($('panel')); };
      if (now) back(); else setTimeout(back, 300);
      updatePanel();
    }
    $('actBtn').onclick = function () { openDrawer('act'); };
    $('chatBtn').onclick = function () { openDrawer('chat'); };
    $('drawerClose').onclick = function () { closeDrawer(); };
    $('tabAct').onclick = function () { selectTab('act'); };
    $('tabChat').onclick = function () { selectTab('chat'); };
    $('side').addEventListener('pointerenter', function () { markSeen(tab); updatePanel(); });
    $('panel').addEventListener('keydown', function (e) { if (e.key !== 'Escape') e.stopPropagation(); });
    document.addEventListener('keydown', function (e) {
      var t = e.target;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA')) { if (e.key === 'Escape' && drawerOpen) closeDrawer(); return; }
      if (e.key === 'Escape' && drawerOpen) closeDrawer();
      else if ((e.key === 'f' || e.key === 'F') && watching) toggleFull();
    });
    $('filters').onclick = function (e) {
      var f = e.target.dataset && e.target.dataset.f;
      if (!f) return;
      filter = f;
      Array.prototype.forEach.call($('filters').children, function (b) { b.classList.toggle('sel', b.dataset.f === f); });
      renderFeed();
    };

    function markSeen(t) {
      if (t === 'act' && activity.length) {
        var at = Number(activity[activity.length - 1].at) || 0;
        if (at > actSeen) { actSeen = at; sset('qv-act-seen', String(at)); }
      }
      if (t === 'chat' && hasChat()) {
        var list = QV.chat.list();
        var ct = list.length ? Number(list[list.length - 1].at) || 0 : 0;
        if (ct > chatSeen) { chatSeen = ct; sset('qv-chat-seen', String(ct)); }
      }
    }
    function setCount(el, n) { el.textContent = n ? countText(n) : ''; el.classList.toggle('hidden', !n); }
    function updatePanel() {
      var allowLog = logAllowed();
      $('tabAct').classList.toggle('hidden', !allowLog);
      $('tabChat').classList.toggle('hidden', !chatAllowed);
      if (tab === 'chat' && !chatAllowed) tab = 'act';
      $('tabAct').classList.toggle('sel', tab === 'act');
      $('tabChat').classList.toggle('sel', tab === 'chat');
      $('paneAct').classList.toggle('hidden', tab !== 'act' || !allowLog);
      $('paneChat').classList.toggle('hidden', tab !== 'chat' || !chatAllowed);
      var actN = allowLog ? unseen(activity, actSeen) : 0;
      var chatList = chatAllowed && hasChat() ? QV.chat.list() : [];
      var chatN = unseen(chatList, chatSeen);
      var vis = panelVisible();
      setCount($('cntAct'), tab === 'act' && vis ? 0 : actN);
      setCount($('cntChat'), tab === 'chat' && vis ? 0 : chatN);
      setCount($('dotAct'), drawerOpen ? 0 : actN);
      setCount($('dotChat'), drawerOpen ? 0 : chatN);
      var blink = !drawerOpen && chatN > 0;
      $('chatBtn').classList.toggle('blink', blink);
      if (blink && typeof ChatLib !== 'undefined') $('chatBtn').style.setProperty('--qvc', ChatLib.colour(chatList[chatList.length - 1].who || '')); // eslint-disable-line no-undef
    }

    // ---- activity --------------------------------------------------------------------------
    function renderFeed() {
      var html = feedHtml(activity, filter, QV.now(), actSeen, fresh);
      setHtml($('feed'), html);
    }
    function loadActivity(snap) {
      if (snap.actVer === undefined || snap.actVer === actVer) return;
      var ver = snap.actVer;
      QV.blob('activity', ver).then(function (v) {
        var list = Array.isArray(v) ? v : [];
        var before = {};
        activity.forEach(function (e) { before[e.id] = true; });
        var f = {};
        if (actLoaded) list.forEach(function (e) { if (!before[e.id]) f[e.id] = true; });
        actLoaded = true;
        activity = list;
        actVer = ver;
        fresh = f;
        if (Object.keys(f).length) setTimeout(function () { if (fresh === f) { fresh = {}; renderFeed(); } }, 600);
        if (tab === 'act' && panelVisible() && document.hasFocus()) markSeen('act');
        renderFeed();
        updatePanel();
      }, function () { /* the next snapshot tries again */ });
    }

    // ---- chat tab (when the chat side of the client is present) -----------------------------------
    function renderChat() {
      if (!hasChat()) return;
      var list = QV.chat.list(), me = QV.chat.me();
      // A pass holder writes under the pass's name; the field shows it and cannot change it.
      if (me.id) { $('chatName').value = me.name; $('chatName').readOnly = true; }
      else if ($('chatName').readOnly) { $('chatName').readOnly = false; $('chatName').value = QV.chat.name() || ''; }
      var names = typeof ChatLib !== 'undefined' ? ChatLib.names(list) : []; // eslint-disable-line no-undef
      var box = $('msgs');
      var atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
      var html = '', prev = null;
      list.forEach(function (m) {
        var parts = QV.chat.msgHtml(m, me, names);
        var cont = prev && prev.who === m.who && prev.role === m.role && (prev.to || '') === (m.to || '') && (Number(m.at) - Number(prev.at)) < 120000;
        if (!cont) {
          var d = new Date(Number(m.at) || 0);
          html += '<div class="hd">' + parts.who + ' ' + parts.dm + ' · ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + '</div>';
        }
        html += '<div class="b ' + esc(parts.cls) + '" style="' + esc(parts.style) + '" dir="auto">' + parts.text + '</div>';
        prev = m;
      });
      if (!list.length) html = '<div class="none">No messages yet. Say hello to the control desk and everyone watching.</div>';
      setHtml(box, html);
      if (atBottom) box.scrollTop = box.scrollHeight;
    }
    function setupChat() {
      if (!hasChat()) return;
      QV.chat.isOpen = function () { return tab === 'chat' && panelVisible(); };
      $('chatName').value = QV.chat.name() || '';
      $('chatName').onchange = function () { QV.chat.name($('chatName').value); };
      if (typeof ChatLib !== 'undefined') { // eslint-disable-line no-undef
        ChatLib.picker($('chatText'), function () { // eslint-disable-line no-undef
          var mine = String(QV.chat.name() || '').toLowerCase();
          return ChatLib.names(QV.chat.list()).filter(function (n) { return String(n).toLowerCase() !== mine; }); // eslint-disable-line no-undef
        });
      }
      $('chatForm').onsubmit = function (e) {
        e.preventDefault();
        var me = QV.chat.me();
        var text = $('chatText').value.trim(), name = me.id ? me.name : $('chatName').value.trim();
        if (!text) return;
        if (!name && !me.id) { $('chatErr').textContent = 'Add your name first, so people know who wrote.'; $('chatName').focus(); return; }
        if (!me.id) QV.chat.name(name);
        $('chatSend').disabled = true;
        $('chatErr').textContent = '';
        QV.chat.send(name, text).then(function () { $('chatText').value = ''; }, function (err) { $('chatErr').textContent = err.message; })
          .then(function () { $('chatSend').disabled = false; $('chatText').focus(); });
      };
      QV.chat.onChange(function () {
        if (tab === 'chat' && panelVisible() && document.hasFocus()) markSeen('chat');
        renderChat();
        updatePanel();
      });
      renderChat();
    }

    // ---- install ---------------------------------------------------------------------------
    function standalone() {
      return (window.matchMedia && matchMedia('(display-mode: standalone)').matches) || navigator.standalone === true;
    }
    function setupInstall() {
      var offered = installOffered();
      $('install').classList.toggle('hidden', !(offered && !standalone()));
      if (!offered || installAsked) return;
      installAsked = true;
      var link = document.createElement('link');
      link.rel = 'manifest';
      link.href = '/web/manifest.json';
      document.head.appendChild(link);
      if ('serviceWorker' in navigator && window.isSecureContext) {
        navigator.serviceWorker.register('/web/sw.js', { scope: '/web/' }).catch(function () {});
      }
    }
    window.addEventListener('beforeinstallprompt', function (e) { e.preventDefault(); deferredPrompt = e; });
    window.addEventListener('appinstalled', function () { deferredPrompt = null; });
    $('install').onclick = function () {
      if (deferredPrompt) {
        var p = deferredPrompt;
        p.prompt();
        p.userChoice.then(function () {}, function () {}).then(function () { deferredPrompt = null; });
        return;
      }
      var apple = /iPhone|iPad|iPod/.test(navigator.userAgent) || (navigator.platform === 'MacIntel' && navigator.maxTouchPoints > 1);
      var steps;
      if (apple) steps = '<ol><li>Tap the <b>Share</b> button in Safari (the square with an arrow).</li><li>Choose <b>Add to Home Screen</b>, then <b>Add</b>.</li></ol>';
      else if (window.isSecureContext) steps = '<ol><li>Open your browser\'s menu (⋮ or ⋯).</li><li>Choose <b>Install app</b> or <b>Add to Home screen</b>.</li></ol>';
      else steps = '<p>Installing needs the secure online link (it starts with <b>https://</b>). Ask for that link, or add a bookmark to this page for now.</p>';
      $('steps').innerHTML = steps;
      $('instcard').classList.remove('hidden');
    };
    $('instOk').onclick = function () { $('instcard').classList.add('hidden'); };

    // ---- snapshots, status and login -----------------------------------------------------
    function onSnapshot(snap) {
      state = snap.state || null;
      outputs = Array.isArray(snap.outputs) ? snap.outputs : [];
      share = snap.share && typeof snap.share === 'object' ? snap.share : null;
      drawnSig = '';
      if (snap.media && OutputRender.setMedia) OutputRender.setMedia(snap.media);
      else {
        QV.extras(snap).then(function (s) {
          if (s.media && OutputRender.setMedia) { OutputRender.setMedia(s.media); drawnSig = ''; thumbSigs = {}; }
        });
      }
      if (logAllowed()) loadActivity(snap);
      setupInstall();
      route();
    }
    function onStatus(s) {
      connected = s !== 'reconnecting';
      $('badge').classList.toggle('hidden', connected || !CHROME);
      ['dot', 'wdot'].forEach(function (id) {
        $(id).classList.toggle('on', connected);
        $(id).title = connected ? 'Connected' : 'Reconnecting…';
      });
      if (s === 'login') {
        // signed out: the chat drawer closes (the client has emptied the chat already)
        if (drawerOpen) closeDrawer(true);
        showPassword('Please enter the viewer password.');
      }
    }
    function applyInfo(info) {
      chatAllowed = hasChat() && (!info || info.role === 'control' || !Array.isArray(info.perms) || info.perms.indexOf('chat') >= 0);
      passScreens = info && info.role === 'pass' && Array.isArray(info.screens) && info.screens.length ? info.screens.map(String) : null;
      if (!chatAllowed && tab === 'chat') tab = 'act';
      homeKey = null;
      route();
      updatePanel();
    }
    function connect() { QV.connect(onSnapshot, onStatus); }
    function showPassword(msg) {
      $('pwErr').textContent = msg || '';
      $('pwcard').classList.remove('hidden');
      setTimeout(function () { $('pw').focus(); }, 50);
    }
    $('pwForm').onsubmit = function (e) {
      e.preventDefault();
      $('pwGo').disabled = true;
      QV.login($('pw').value).then(function () {
        $('pwcard').classList.add('hidden');
        $('pw').value = '';
        return QV.info().then(applyInfo, function () {}).then(connect);
      }, function (err) {
        $('pwErr').textContent = err.message;
      }).then(function () { $('pwGo').disabled = false; });
    };

    window.addEventListener('popstate', route);
    document.addEventListener('click', function (e) {
      var a = e.target.closest && e.target.closest('a.scr, a.lay');
      if (!a || e.metaKey || e.ctrlKey || e.shiftKey || e.button !== 0) return;
      e.preventDefault();
      var q = navParams();
      if (a.dataset.id != null) q.set('output', a.dataset.id); else q.set('layout', a.dataset.layout);
      go(q);
    });
    $('grid').addEventListener('dblclick', function (e) {
      var a = e.target.closest && e.target.closest('a.scr');
      if (!a) return;
      var q = navParams();
      q.set('output', a.dataset.id);
      go(q);
      try { document.documentElement.requestFullscreen().catch(function () {}); } catch (err) { /* refused */ }
    });

    OutputRender.fontsReady().then(function () { fontsReady = true; drawnSig = ''; thumbSigs = {}; drawThumbs(); });
    setInterval(function () { if (state && !watching) { drawNow(); drawThumbs(); } }, 250);
    setInterval(renderFeed, 30000);
    requestAnimationFrame(frame);
    if (!CHROME) $('badge').classList.add('hidden');
    setupChat();
    renderFeed();
    updatePanel();

    QV.info().then(function (info) {
      applyInfo(info);
      if (info.codeError) showPassword(info.codeError);
      else if (info.viewPassword && !info.role) showPassword('');
      else connect();
    }, function () { connect(); });
  }

  var LiveView = {
    sharedScreens: sharedScreens, layoutsOffered: layoutsOffered, targetOf: targetOf, nowCard: nowCard,
    feedHtml: feedHtml, rel: rel, unseen: unseen, countText: countText, watchBox: watchBox
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = LiveView;
  else { root.LiveView = LiveView; start(); }
})(typeof window !== 'undefined' ? window : globalThis);
