/* Crew timeline page: follows the live item's cues for the viewer's
 * departments, alerts before and at each cue, draws the lane sheet and,
 * with the tag permission, edits cues through the timeline route. The
 * timeline maths are Timeline's; the timing is TimerEngine's. */
/* global QV, Timeline, TimerEngine, PhonePage, TextKit */
(function () {
  'use strict';
  var TL = Timeline;
  var PREFS_KEY = 'qv-crew';
  var DEFAULT_SCENE_ICON = 'fa-solid fa-clapperboard';

  var $ = PhonePage.$, esc = PhonePage.esc;
  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

  // ---- prefs ----
  function readPrefs() {
    var p = { name: '', depts: [], sel: '', all: false, sound: true };
    try {
      var s = JSON.parse(PhonePage.sget(PREFS_KEY) || 'null');
      if (isObj(s)) {
        if (typeof s.name === 'string') p.name = s.name;
        if (Array.isArray(s.depts)) p.depts = s.depts.filter(function (d) { return typeof d === 'string'; });
        if (typeof s.sel === 'string') p.sel = s.sel;
        if (typeof s.all === 'boolean') p.all = s.all;
        if (typeof s.sound === 'boolean') p.sound = s.sound;
      }
    } catch (e) { /* defaults */ }
    return p;
  }
  var prefs = readPrefs();
  function savePrefs() { PhonePage.sset(PREFS_KEY, JSON.stringify(prefs)); }
  try {
    var q = new URLSearchParams(location.search).get('item');
    if (q) prefs.sel = q;
  } catch (e) { /* no address */ }

  // ---- page state ----
  var state = null, info = null, tl = { depts: [], sheets: {}, shifts: {}, passDepts: {}, locks: {} };
  var tlVersion = -1, firstBlob = true, knownShifts = {};
  var alertMem = null, fired = {};
  var lastScroll = 0, nowKey = '', connected = false, sheetHtml = '', sheetKey = null;
  var alertTimer = null, wakeLock = null;

  // A pass holder acts under the pass's name, whatever was typed on this phone before.
  function myName() { return info && info.pass ? info.name || prefs.name : prefs.name; }
  function canTag() { return !!info && (info.role === 'control' || (Array.isArray(info.perms) && info.perms.indexOf('tag') >= 0)); }
  function items() { return state && Array.isArray(state.items) ? state.items : []; }
  function liveItem() {
    if (!state || state.status !== 'running') return null;
    return items()[state.currentIndex] || null;
  }
  function itemById(id) { return items().filter(function (i) { return i.id === id; })[0] || null; }
  function shownItem() {
    var live = liveItem();
    if (!prefs.sel && live) return live;
    return itemById(prefs.sel) || live || items()[0] || null;
  }
  function rec(it) { return it && state && isObj(state.records) ? state.records[it.id] || null : null; }
  function timing(it) {
    if (!it) return { t: null, length: 600, base: null };
    var live = liveItem();
    if (live && live.id === it.id) {
      var v = TimerEngine.view(state, QV.now());
      var r = rec(it);
      return { t: v.elapsedMs / 1000, length: Math.max(1, v.allottedMs / 1000), remaining: v.remainingMs, paused: !!state.paused, base: r ? r.actualStart : null, live: true };
    }
    var r2 = rec(it);
    if (r2 && r2.actualEnd) return { t: null, length: it.durationSec || 0, base: r2.actualStart };
    return { t: null, length: it.durationSec || 0, base: it.plannedStart || null };
  }
  function passDepts() {
    var p = info && info.pass;
    var l = p && isObj(tl.passDepts) ? tl.passDepts[p] : null;
    return Array.isArray(l) ? l : null;
  }
  function deptById(id) { return tl.depts.filter(function (d) { return d.id === id; })[0] || null; }
  // What a viewer sees of an item, kept until the blob, the item or the viewer changes: the
  // 250 ms tick then only compares offsets.
  var seenMap = {};
  function seenOf(it) {
    var sheet = it && Array.isArray(tl.sheets[it.id]) ? tl.sheets[it.id] : [];
    var key = [it ? it.id : '', prefs.depts.join(), prefs.name, prefs.all, info && info.role, it ? it.durationSec : 0].join('|');
    var seen = seenMap[it ? it.id : ''];
    if (seen && seen.key === key && seen.tl === tl && seen.sheet === sheet) return seen;
    var viewer = { depts: prefs.depts, name: prefs.name, all: !!info && info.role === 'control' };
    var vis = sheet.filter(function (t) { return isObj(t) && t.kind !== 'audio' && TL.visibleTo(t, viewer); });
    var me = { depts: prefs.depts, name: prefs.name };
    var mine = vis.filter(function (t) { return TL.concerns(t, me); });
    seen = { key: key, tl: tl, sheet: sheet, vis: vis, mine: mine, visCues: TL.sortTags(TL.cuesOf(vis)), mineCues: TL.sortTags(TL.cuesOf(mine)) };
    seenMap[it ? it.id : ''] = seen;
    return seen;
  }
  function visibleTags(it) { return seenOf(it).vis; }
  // Timeline.sceneAt of the whole timeline, from the cached scene list.
  function sceneIn(sn, t) {
    if (t === null || t === undefined) return null;
    if (!sn.scenes) sn.scenes = TL.scenes(sn.vis);
    var found = null;
    sn.scenes.forEach(function (x) { if (!x.scene.dept && x.from <= t && t < x.to) found = x.scene; });
    return found;
  }
  function myTags(it) { return seenOf(it).mine; }
  // Ends of sorted cues for an item length, cached with the cue list.
  function endsOf(list, len) {
    if (list._endsLen === len && list._ends) return list._ends;
    list._ends = list.map(function (c) { return TL.endOf(c, list, len); });
    list._endsLen = len;
    return list._ends;
  }
  function activeIn(list, t, len) {
    if (t === null) return [];
    var e = endsOf(list, len), out = [];
    for (var i = list.length - 1; i >= 0; i--) if (list[i].at <= t && t < e[i]) out.push(list[i]);
    return out;
  }
  function upcomingIn(list, t, n) {
    var p = t === null ? -1 : t, out = [];
    for (var i = 0; i < list.length && out.length < n; i++) {
      if (list[i].at > p) { var o = Object.assign({}, list[i]); o.inSec = list[i].at - Math.max(0, p); out.push(o); }
    }
    return out;
  }
  function html(el, h) { if (el._html !== h) { el.innerHTML = h; el._html = h; return true; } return false; }
  function laneLocked(dept) {
    if (!dept) return !!(tl.locks && tl.locks.everyone);
    var d = deptById(dept);
    return !!(d && d.locked);
  }
  function laneLabel(t) {
    var d = t.dept ? deptById(t.dept) : null;
    if (!d) return 'Everyone';
    var a = t.area ? (d.areas || []).filter(function (x) { return x.id === t.area; })[0] : null;
    return d.name + (a ? ' \u00b7 ' + a.name : '');
  }
  function iconHtml(icon) { return TL.isIcon(icon) ? '<i class="' + esc(icon) + '"></i> ' : ''; }

  // ---- header, me bar, item menu ----
  function renderHead() {
    var it = shownItem(), live = liveItem(), tm = timing(it);
    $('title').textContent = it ? it.title : !state ? 'Nothing loaded yet' : state.title || 'No programme';
    var sub;
    if (!state) sub = 'Nothing loaded yet';
    else if (tm.live) sub = (tm.paused ? 'Paused \u00b7 ' : 'Live \u00b7 ') + TL.fmtOffset(tm.t) + ' in';
    else if (live) sub = 'Live now: ' + live.title;
    else sub = state.status === 'finished' ? 'Programme finished' : 'Not started';
    $('sub').textContent = sub;
    var c = $('clock');
    c.textContent = tm.live ? TimerEngine.fmtClock(tm.remaining) : '';
    c.classList.toggle('neg', !!tm.live && tm.remaining < 0);
    var chips = prefs.depts.map(deptById).filter(Boolean);
    if (html($('me'), '<b>' + esc(prefs.name || 'No name') + '</b> ' +
      (chips.length ? chips.map(function (d) { return '<span class="chip" style="background:' + esc(d.color) + '">' + esc(d.name) + '</span>'; }).join(' ')
        : '<span class="chip">All departments</span>') + ' <button type="button" id="btnChange">Change</button>')) $('btnChange').onclick = setupDialog;
  }
  function renderMenu() {
    var sel = $('itemSel'), live = liveItem();
    var opts = ['<option value="">Follow live' + (live ? ': ' + esc(live.title) : '') + '</option>'];
    items().forEach(function (it, i) {
      var n = Array.isArray(tl.sheets[it.id]) ? tl.sheets[it.id].length : 0;
      opts.push('<option value="' + esc(it.id) + '">' + (i + 1) + '. ' + esc(it.title) + (n ? ' (' + n + ')' : '') + '</option>');
    });
    var html = opts.join('');
    if (sel.innerHTML !== html) sel.innerHTML = html;
    sel.value = prefs.sel;
    $('btnAll').classList.toggle('on', prefs.all);
  }

  // ---- now card and next list ----
  function sceneText(it, t) {
    var s = sceneIn(seenOf(it), t);
    return s ? ' \u00b7 <span style="color:' + esc(s.color) + '">' + iconHtml(s.icon || DEFAULT_SCENE_ICON) + esc(s.title) + '</span>' : '';
  }
  function renderNow() {
    var it = shownItem(), tm = timing(it), card = $('nowcard');
    var mine = myTags(it);
    var now = tm.t === null ? null : activeIn(seenOf(it).mineCues, tm.t, tm.length)[0] || null;
    if (now) {
      var k = now.id + ':' + now.updatedAt;
      var anim = now.anim || null;
      card.style.borderLeftColor = now.color;
      html(card, (anim && anim.kind === 'icon' ? '<div style="font-size:34px"><i class="' + esc(anim.icon) + ' fa-' + esc(anim.fx) + '"></i></div>' : '') +
        '<div class="line">Now \u00b7 ' + esc(laneLabel(now)) + (now.who ? ' \u00b7 for <bdi>' + esc(now.who) + '</bdi>' : '') + sceneText(it, tm.t) + '</div>' +
        '<div class="big">' + iconHtml(now.icon) + esc(now.title) + '</div>' + (now.desc ? '<div>' + esc(now.desc) + '</div>' : ''));
      if (k !== nowKey && anim && anim.kind === 'flash') {
        card.classList.remove('flash');
        void card.offsetWidth;
        card.classList.add('flash');
      }
      nowKey = k;
    } else {
      nowKey = '';
      card.style.borderLeftColor = '#64748b';
      var n = TL.cuesOf(mine).length;
      html(card, '<div class="line">' + (tm.live ? 'Now' : 'When it is live') + sceneText(it, tm.t) + '</div>' +
        '<div class="big">' + (tm.live ? 'Nothing for you right now' : n + (n === 1 ? ' cue' : ' cues') + ' for you on this item') + '</div>');
    }
    var next = upcomingIn(seenOf(it).mineCues, tm.t, 3);
    html($('next'), next.map(function (c) {
      var soon = tm.live && c.inSec <= Math.max(30, 60 * (c.alertMin || 0));
      var when = tm.live ? (soon ? 'Stand by ' : 'in ') + TL.fmtIn(c.inSec) : TL.fmtOffset(c.at);
      return '<li data-id="' + esc(c.id) + '" class="' + (soon ? 'soon' : '') + '" style="border-left-color:' + esc(c.color) + '">' +
        '<span class="when">' + esc(when) + '</span><span>' + iconHtml(c.icon) + esc(c.title) + ' <small>' + esc(laneLabel(c)) + '</small></span></li>';
    }).join(''));
  }

  // ---- the sheet ----
  function lanesFor() {
    var ids;
    if (prefs.all) ids = tl.depts.map(function (d) { return d.id; });
    else if (prefs.depts.length) ids = prefs.depts;
    else if (passDepts() && passDepts().length) ids = passDepts();
    else ids = tl.depts.map(function (d) { return d.id; });
    var lanes = [{ key: '', dept: '', area: '', name: 'Everyone', color: '#64748b' }];
    tl.depts.forEach(function (d) {
      if (ids.indexOf(d.id) < 0) return;
      var mine = prefs.depts.indexOf(d.id) >= 0;
      if (!d.areas || !d.areas.length) lanes.push({ key: d.id, dept: d.id, area: '', name: d.name, color: d.color, mine: mine });
      else {
        lanes.push({ key: d.id, dept: d.id, area: '', name: d.name + ' \u00b7 Main', color: d.color, mine: mine });
        d.areas.forEach(function (a) { lanes.push({ key: d.id + '/' + a.id, dept: d.id, area: a.id, name: d.name + ' \u00b7 ' + a.name, color: d.color, mine: mine, isArea: true }); });
      }
    });
    return lanes;
  }
  function renderSheet() {
    var el = $('sheet'), it = shownItem();
    // Before any snapshot (signed out, or still connecting) nothing is known of the desk.
    if (!it) { setSheet(el, state ? '<p style="padding:12px">No programme is loaded on the control desk yet.</p>' : ''); return; }
    var tm = timing(it);
    var sn = seenOf(it);
    // lanes, the shown tags and the busiest lane stay as long as the blob and the viewer do
    var prep = sn.prep;
    if (!prep) {
      var lanes0 = lanesFor();
      var idx = {};
      lanes0.forEach(function (l, i) { idx[l.key] = i; });
      var viewer = { depts: prefs.depts, name: prefs.name };
      var shown0 = (prefs.all ? sn.vis : sn.mine).filter(function (t) {
        return !t.dept || idx[t.dept] !== undefined || TL.concerns(t, viewer);
      });
      var laneOf0 = function (t) {
        if (t.dept && t.area && idx[t.dept + '/' + t.area] !== undefined) return idx[t.dept + '/' + t.area];
        if (t.dept && idx[t.dept] !== undefined) return idx[t.dept];
        return 0;
      };
      var latest0 = 0;
      shown0.forEach(function (t) { latest0 = Math.max(latest0, t.at + (t.dur || 0)); });
      var cues0 = TL.sortTags(TL.cuesOf(shown0));
      var perLane = {};
      cues0.forEach(function (c) { var k = laneOf0(c); perLane[k] = (perLane[k] || 0) + 1; });
      var busiest0 = 0;
      Object.keys(perLane).forEach(function (k) { busiest0 = Math.max(busiest0, perLane[k]); });
      prep = sn.prep = { lanes: lanes0, laneIdx: idx, shown: shown0, laneOf: laneOf0, latest: latest0, cues: cues0, busiest: busiest0 };
    }
    var lanes = prep.lanes, shown = prep.shown, laneOf = prep.laneOf, cues = prep.cues, latest = prep.latest, busiest = prep.busiest;
    var vis = sn.vis;
    var h = Math.max(tm.length, shown.length ? latest + 15 : 0, tm.live && tm.t + 10 > tm.length ? 60 * Math.ceil((tm.t + 10) / 60) : 0, 60);
    var room = chatRoom(el);
    var b = Math.max(240, el.clientHeight - 66 - room, 46 * busiest);
    var y = function (s) { return 12 + s / h * b; };
    var laneW = Math.max(118, (el.clientWidth - 66) / lanes.length);
    var left = function (i) { return 64 + i * laneW; };
    var activeIds = {};
    var sortedVis = sn.visCues;
    var visEnds = endsOf(sortedVis, tm.length);
    activeIn(sortedVis, tm.t, tm.length).forEach(function (c) { activeIds[c.id] = true; });
    // the static sheet is built again only when a cue's state or the layout changed; the now
    // line and the past shading move by style
    var stateKey = '';
    if (tm.live) for (var q = 0; q < sortedVis.length; q++) stateKey += activeIds[sortedVis[q].id] ? 'a' : visEnds[q] <= tm.t ? 'd' : '-';
    var key = [sn.key, tm.length, h, b, laneW, tm.base, lanes.length, room].join('|');
    if (key === sheetKey && el.firstChild) { applyStates(sortedVis, stateKey); moveNow(el, tm, y); return; }
    sheetKey = key;
    var out = [];
    var step = TL.tickStep(h, b, 40);
    var ruler = [];
    for (var s = 0; s <= h; s += step) {
      ruler.push('<div class="tick" style="top:' + (30 + y(s)) + 'px">' + TL.fmtOffset(s) +
        (tm.base ? '<br>' + esc(TimerEngine.fmtTime(tm.base + 1000 * s)) : '') + '</div>');
    }
    lanes.forEach(function (l, i) {
      out.push('<div class="lane' + (l.isArea ? ' area' : '') + (l.mine ? ' mine' : '') + '" style="left:' + left(i) + 'px;width:' + laneW + 'px;height:' + (b + 60) + 'px">' +
        '<div class="lh" title="' + esc(l.name) + '" style="color:' + esc(l.color) + '">' + (laneLocked(l.dept) ? '<i class="fa-solid fa-lock"></i> ' : '') + esc(l.name) + '</div></div>');
    });
    TL.scenes(shown).forEach(function (sc, k) {
      var sd = sc.scene.dept || '';
      var idx = sd ? lanes.map(function (l, i) { return l.dept === sd ? i : -1; }).filter(function (i) { return i >= 0; }) : null;
      if (sd && !idx.length) return;
      var x0 = sd ? left(idx[0]) : 64, x1 = sd ? left(idx[idx.length - 1]) + laneW : 64 + laneW * lanes.length;
      var to = Math.min(sc.to, h);
      out.push('<div class="scene' + (k % 2 ? ' alt' : '') + '" style="left:' + x0 + 'px;width:' + (x1 - x0) + 'px;top:' + (30 + y(sc.from)) + 'px;height:' + (y(to) - y(sc.from)) + 'px">' +
        iconHtml(sc.scene.icon || DEFAULT_SCENE_ICON) + esc(sc.scene.title) + '</div>');
    });
    if (h > tm.length) out.push('<div class="overtime" style="top:' + (30 + y(tm.length)) + 'px;height:' + (y(h) - y(tm.length)) + 'px"></div>');
    out.push('<div class="endline" style="top:' + (30 + y(tm.length)) + 'px">end ' + TL.fmtOffset(tm.length) + '</div>');
    var bottom = {}, lowest = 0;
    cues.forEach(function (c) {
      var li = laneOf(c);
      var top = 30 + y(c.at);
      var place = bottom[li] !== undefined && bottom[li] + 41 > top ? bottom[li] + 41 : top;
      bottom[li] = place;
      lowest = Math.max(lowest, place + 38);
      var x = left(li);
      if (place > top) out.push('<div class="leader" style="left:' + (x + 8) + 'px;top:' + top + 'px;height:' + (place - top) + 'px"></div>');
      if (c.dur > 0) out.push('<div class="durbar" style="left:' + (x + 1) + 'px;top:' + top + 'px;height:' + Math.max(3, y(c.at + c.dur) - y(c.at)) + 'px;background:' + esc(c.color) + '"></div>');
      var over = c.at > tm.length || c.at + (c.dur || 0) > tm.length;
      var a = c.anim || null;
      var marks = (c.internal ? '<i class="fa-solid fa-lock"></i>' : '') + (a && a.kind === 'flash' ? '<i class="fa-solid fa-bolt"></i>' : '') +
        (a && a.kind === 'icon' ? '<i class="' + esc(a.icon) + '" data-fx="fa-' + esc(a.fx) + '"></i>' : '') +
        (a && a.kind === 'media' ? '<i class="fa-solid fa-photo-film"></i>' : '') + (c.alertMin > 0 ? '<i class="fa-solid fa-bell"></i>' : '') +
        (c.who ? '<i class="fa-solid fa-user"></i>' : '');
      out.push('<div class="tag' + (over ? ' over' : '') + '" data-id="' + esc(c.id) + '" title="' + esc(c.title) + '" style="left:' + (x + 4) + 'px;width:' + (laneW - 8) + 'px;top:' + place + 'px;border-left-color:' + esc(c.color) + '">' +
        '<div>' + TL.fmtOffset(c.at) + (c.dur ? ' \u00b7 ' + TL.fmtOffset(c.dur) : '') + (c.shift ? ' ' + (c.shift > 0 ? '+' : '\u2212') + TL.fmtOffset(Math.abs(c.shift)) : '') + ' ' + marks + '</div>' +
        '<div class="tt">' + iconHtml(c.icon) + esc(c.title) + '</div></div>');
    });
    out.push('<div class="past hidden"></div><div class="nowline hidden"></div>');
    var markup = '<div class="grid" style="height:' + (Math.max(b + 60, lowest) + room) + 'px;width:' + (64 + laneW * lanes.length) + 'px"><div class="ruler" style="height:' + (b + 60) + 'px">' + ruler.join('') + '</div>' + out.join('') + '</div>';
    setSheet(el, markup);
    tagEls = {};
    el.querySelectorAll('.tag').forEach(function (t) { tagEls[t.dataset.id] = t; });
    applied = '';
    applyStates(sortedVis, stateKey);
    moveNow(el, tm, y);
  }
  // The floating chat button sits over the foot of the sheet: the lanes end above it, and the
  // sheet scrolls on far enough to bring its lowest chips up past it.
  function chatRoom(el) {
    var btn = document.querySelector('.qvc-btn');
    if (!btn || !btn.getClientRects().length) return 0;
    var c = btn.getBoundingClientRect(), r = el.getBoundingClientRect();
    if (c.top >= r.bottom || c.bottom <= r.top) return 0;
    return Math.ceil(r.bottom - c.top) + 8;
  }
  // Active and done marks change only on the tags whose state moved since the last tick.
  var tagEls = {}, applied = '';
  function applyStates(list, st) {
    if (st === applied) return;
    for (var i = 0; i < list.length; i++) {
      var now = st.charAt(i) || '-', was = applied.charAt(i) || '-';
      if (now === was) continue;
      var t = tagEls[list[i].id];
      if (!t) continue;
      t.classList.toggle('active', now === 'a');
      t.classList.toggle('done', now === 'd');
      var icon = t.querySelector('i[data-fx]');
      if (icon) icon.classList.toggle(icon.dataset.fx, now === 'a');
    }
    applied = st;
  }
  function moveNow(el, tm, y) {
    var past = el.querySelector('.past'), line = el.querySelector('.nowline');
    if (!past || !line) return;
    past.classList.toggle('hidden', !tm.live);
    line.classList.toggle('hidden', !tm.live);
    if (!tm.live) return;
    var top = (30 + y(tm.t)).toFixed(1) + 'px';
    if (line.style.top !== top) { line.style.top = top; past.style.height = top; }
    var cls = 'nowline' + (tm.remaining < 0 ? ' neg' : '') + (tm.paused ? ' paused' : '');
    if (line.className !== cls) line.className = cls;
    var text = TL.fmtOffset(tm.t);
    if (line.textContent !== text) line.textContent = text;
    if (!prefs.sel && Date.now() - lastScroll > 8000) {
      var ly = 30 + y(tm.t) - el.scrollTop;
      if (ly < 30 || ly > el.clientHeight - 80) el.scrollTop = Math.max(0, 30 + y(tm.t) - el.clientHeight / 3);
    }
  }
  function setSheet(el, html) {
    if (html === sheetHtml) return;
    var top = el.scrollTop, l = el.scrollLeft;
    el.innerHTML = html;
    sheetHtml = html;
    el.scrollTop = top;
    el.scrollLeft = l;
  }

  function render() {
    renderHead();
    renderNow();
    renderSheet();
  }

  // ---- alerts ----
  var audioCtx = null;
  function beep(freqs) {
    try {
      if (!audioCtx) audioCtx = new (window.AudioContext || window.webkitAudioContext)();
      if (audioCtx.state === 'suspended') audioCtx.resume();
      TL.chime(audioCtx, freqs, { gap: 0.14, peak: 0.2, len: 0.3 });
    } catch (e) { /* no audio */ }
  }
  function showAlert(kind, color, head, title, text) {
    var el = $('alert');
    el.style.background = color || '#3b82f6';
    el.innerHTML = '<div class="h">' + esc(head) + '</div><div class="t">' + esc(title) + '</div>' +
      (text ? '<div style="white-space:pre-line">' + esc(text) + '</div>' : '') + '<button type="button" class="x" aria-label="Close">\u2715</button>';
    el.classList.remove('hidden');
    el.dataset.kind = kind;
    el.querySelector('.x').onclick = function () { el.classList.add('hidden'); };
    if (alertTimer) clearTimeout(alertTimer);
    alertTimer = setTimeout(function () { el.classList.add('hidden'); }, kind === 'soon' ? 15000 : 8000);
    try { if (navigator.vibrate) navigator.vibrate(kind === 'soon' ? [200, 100, 200] : [400]); } catch (e) { /* none */ }
    if (prefs.sound) beep(kind === 'soon' ? [660, 880] : [880, 1320, 1760]);
  }
  function cueAlert(kind, c, t) {
    var d = c.dept ? deptById(c.dept) : null;
    var head = (kind === 'soon' ? '\uD83D\uDD14 Stand by \u00b7 in ' + TL.fmtIn(c.at - t) : '\u25B6 Now') + ' \u00b7 ' + (d ? d.name : 'Everyone');
    showAlert(kind, c.color, head, c.title, c.desc);
  }
  function alertTick() {
    var live = liveItem(), r = rec(live);
    if (!live || !r) { alertMem = null; return; }
    var tm = timing(live);
    var k = live.id + ':' + r.actualStart;
    if (!alertMem || alertMem.key !== k) {
      alertMem = { key: k, prev: tm.t < 1.5 ? -0.001 : tm.t };
      fired = {};
      return;
    }
    var prev = alertMem.prev;
    alertMem.prev = tm.t;
    if (!(tm.t > prev)) return;
    var mine = seenOf(live).mineCues;
    TL.alertsDue(mine, prev, tm.t).forEach(function (c) {
      var id = 'soon:' + c.id + ':' + c.at;
      if (!fired[id]) { fired[id] = true; cueAlert('soon', c, tm.t); }
    });
    TL.crossed(mine, prev, tm.t).forEach(function (c) {
      var id = 'now:' + c.id + ':' + c.at;
      if (!fired[id]) { fired[id] = true; cueAlert('now', c, tm.t); }
    });
  }
  function shiftAlerts() {
    var it = shownItem();
    Object.keys(tl.shifts || {}).forEach(function (iid) {
      (Array.isArray(tl.shifts[iid]) ? tl.shifts[iid] : []).forEach(function (e) {
        if (!e || knownShifts[e.id]) return;
        knownShifts[e.id] = true;
        if (firstBlob || !it || iid !== it.id) return;
        var dt = (e.delta < 0 ? '\u2212' : '+') + TL.fmtOffset(Math.abs(e.delta));
        var title = e.undoes ? 'Cues put back (' + dt + ')' : 'Cues moved ' + (e.delta < 0 ? 'earlier' : 'later') + ' ' + dt;
        var text = e.n + (e.n === 1 ? ' cue' : ' cues') + ' \u00b7 ' + e.scope + (e.reason ? ' \u00b7 ' + e.reason : '') + ' \u00b7 by ' + e.by +
          (e.overBy > 0 ? '\n\u26A0 Some now fall into overtime (up to ' + TL.fmtOffset(e.overBy) + ' past the end)' : '');
        showAlert('shift', '#f59e0b', '\u21C5 Timing changed', title, text);
      });
    });
    firstBlob = false;
  }

  // ---- dialogs ----
  function dialog(html, center) {
    var d = document.createElement('div');
    d.className = 'dlg' + (center ? ' center' : '');
    d.innerHTML = '<div class="box">' + html + '</div>';
    document.body.appendChild(d);
    d.close = function () { d.remove(); };
    d.addEventListener('click', function (e) { if (e.target === d) d.close(); });
    return d;
  }

  function setupDialog() {
    if (document.querySelector('.dlg')) return;
    var pass = info && info.pass, pd = passDepts();
    var locked = !!(pd && pd.length);
    var chosen = prefs.depts.slice();
    var d = dialog('<h3>Who\'s following?</h3>' +
      (pass ? '<p>Signed in as <b>' + esc(info.name || prefs.name) + '</b> (your pass)</p>'
        : '<label>Your name<input type="text" id="suName" maxlength="40" placeholder="Sam (sound)" value="' + esc(prefs.name) + '"></label>') +
      '<label>Your department' + (tl.depts.length ? 's' : '') + ' (none = all)</label><div id="suDepts">' +
      (tl.depts.length ? '' : 'The control desk hasn\'t set up departments yet.') + '</div>' +
      '<label><input type="checkbox" id="suSound"' + (prefs.sound ? ' checked' : '') + '> Sound with heads-ups</label>' +
      '<p class="note">You get a heads-up before tags for your departments, tags for you by name, and tags you made. Keep this page open (and the screen on).</p>' +
      '<div class="row"><button type="button" class="primary" id="suGo">Follow</button></div>');
    function drawDepts() {
      if (!tl.depts.length) return;
      d.querySelector('#suDepts').innerHTML = tl.depts.map(function (x) {
        var on = chosen.indexOf(x.id) >= 0;
        return '<button type="button" class="deptt' + (on ? ' on' : '') + '" data-id="' + esc(x.id) + '" style="border-color:' + esc(x.color) + (on ? ';background:' + esc(x.color) : '') + '"' + (locked ? ' disabled' : '') + '>' + esc(x.name) + '</button>';
      }).join('');
    }
    drawDepts();
    d.querySelector('#suDepts').onclick = function (e) {
      var b = e.target.closest('button');
      if (!b || locked) return;
      var i = chosen.indexOf(b.dataset.id);
      if (i >= 0) chosen.splice(i, 1); else chosen.push(b.dataset.id);
      drawDepts();
    };
    d.querySelector('#suGo').onclick = function () {
      var n = d.querySelector('#suName');
      if (n) prefs.name = TextKit.cut(n.value.trim(), 40);
      prefs.depts = chosen;
      prefs.sound = d.querySelector('#suSound').checked;
      savePrefs();
      if (prefs.sound) beep([660]);
      d.close();
      renderMenu();
      render();
      askWake();
    };
  }

  function passwordDialog(msg) {
    var old = document.querySelector('.dlg.pw');
    if (old) { old.querySelector('.err').textContent = msg || ''; return; }
    var d = dialog('<div class="note">Halvicor Zivoridor \u00b7 Crew</div><form id="pwForm"><label>Password<input type="password" id="pw" placeholder="Password or pass code"></label>' +
      '<div class="err">' + esc(msg || '') + '</div><div class="row"><button type="submit" class="primary">Continue</button></div></form>', true);
    d.classList.add('pw');
    d.querySelector('form').onsubmit = function (e) {
      e.preventDefault();
      // a new login follows the stream again (the last one ended with the old access)
      QV.login(d.querySelector('#pw').value).then(function () { d.close(); connected = false; start(); },
        function (err) { d.querySelector('.err').textContent = (err && err.message) || 'Login failed'; });
    };
  }

  function editor(tag) {
    var it = shownItem();
    if (!it || document.querySelector('.dlg')) return;
    var tm = timing(it);
    var isNew = !tag;
    var t = tag || { id: '', at: tm.live ? Math.round(tm.t + 60) : 0, dur: 0, title: '', desc: '', dept: prefs.depts[0] || '', who: '', alertMin: 0, color: '', anim: null, area: '', internal: false, icon: '', by: '' };
    var pd = passDepts();
    var lockedLane = !isNew && laneLocked(t.dept);
    var may = canTag() && !lockedLane;
    var noEveryone = (pd && pd.length) || (laneLocked('') && t.dept !== '');
    var opts = noEveryone ? [] : ['<option value="">Everyone' + (laneLocked('') ? ' (locked)' : '') + '</option>'];
    tl.depts.forEach(function (dep) {
      var allowed = !pd || !pd.length || pd.indexOf(dep.id) >= 0 || dep.id === t.dept;
      if (!allowed || (dep.locked && dep.id !== t.dept)) return;
      opts.push('<option value="' + esc(dep.id) + '">' + esc(dep.name) + (dep.locked ? ' (locked)' : '') + '</option>');
    });
    var alerts = [0, 0.5, 1, 2, 3, 5, 10].map(function (m) {
      return '<option value="' + m + '">' + (m === 0 ? 'None' : m === 0.5 ? '30 s before' : m + ' min before') + '</option>';
    }).join('');
    var notes = [];
    if (t.anim && t.anim.kind === 'icon') notes.push('Its icon moves when it starts (set at the control desk). Ticking Flash replaces it.');
    if (t.anim && t.anim.kind === 'media') notes.push('\uD83C\uDFAC Shows \u201c' + (t.animName || 'a picture') + '\u201d on the screens (set at the control desk).');
    if (!isNew && t.by && t.by.toLowerCase() !== String(myName()).toLowerCase()) notes.push('Made by ' + t.by + ': only they or the control desk can change it.');
    if (lockedLane) notes.push('This lane is locked at the control desk, so this cue can\u2019t be changed for now.');
    var d = dialog('<h3>' + (isNew ? 'New tag' : 'Tag') + '</h3><div class="note">' + esc(it.title) + (!isNew && t.by ? ' \u00b7 by ' + esc(t.by) : '') + '</div>' +
      '<label>Title<input type="text" id="edTitle" maxlength="80" placeholder="e.g. Switch to keys patch 2"></label>' +
      '<label>At (min:sec into the item)<input type="text" id="edAt"></label>' +
      '<label>Lasts<input type="text" id="edDur" placeholder="until next"></label>' +
      '<label>Department<select id="edDept">' + opts.join('') + '</select></label>' +
      '<label>Heads-up<select id="edAlert">' + alerts + '</select></label>' +
      '<label id="edAreaL">Area<select id="edArea"></select></label>' +
      '<label id="edIntL"><input type="checkbox" id="edInt"> Only this department sees it</label>' +
      '<label>For a person (optional)<input type="text" id="edWho" maxlength="40"></label>' +
      '<label>Notes<textarea id="edDesc" rows="3" maxlength="600"></textarea></label>' +
      '<label><input type="checkbox" id="edFlash"> Flash when it starts</label>' +
      notes.map(function (n) { return '<p class="note">' + esc(n) + '</p>'; }).join('') +
      '<div class="err"></div><div class="row">' +
      (!isNew && may ? '<button type="button" id="edDel">Delete</button>' : '') +
      '<button type="button" id="edCancel">' + (lockedLane ? 'Close' : 'Cancel') + '</button>' +
      (may ? '<button type="button" class="primary" id="edSave">Save</button>' : '') + '</div>');
    var q = function (s) { return d.querySelector(s); };
    q('#edTitle').value = t.title || '';
    q('#edAt').value = TL.fmtOffset(t.at || 0);
    q('#edDur').value = t.dur ? TL.fmtOffset(t.dur) : '';
    q('#edDept').value = t.dept || '';
    if (q('#edDept').value !== (t.dept || '') && q('#edDept').options.length) q('#edDept').selectedIndex = 0;
    q('#edAlert').value = String(t.alertMin || 0);
    q('#edWho').value = t.who || '';
    q('#edDesc').value = t.desc || '';
    q('#edFlash').checked = !!(t.anim && t.anim.kind === 'flash');
    q('#edInt').checked = !!t.internal;
    function deptChanged() {
      var dep = deptById(q('#edDept').value);
      var areas = dep && dep.areas ? dep.areas : [];
      q('#edArea').innerHTML = '<option value="">Main</option>' + areas.map(function (a) { return '<option value="' + esc(a.id) + '">' + esc(a.name) + '</option>'; }).join('');
      q('#edArea').value = t.area && areas.some(function (a) { return a.id === t.area; }) ? t.area : '';
      q('#edAreaL').classList.toggle('hidden', !areas.length);
      q('#edIntL').classList.toggle('hidden', !dep);
    }
    deptChanged();
    q('#edDept').onchange = deptChanged;
    q('#edCancel').onclick = d.close;
    var err = q('.err');
    if (q('#edSave')) q('#edSave').onclick = function () {
      var at = TL.parseOffset(q('#edAt').value);
      if (at === null) { err.textContent = 'At needs a time like 2:30'; return; }
      var dept = q('#edDept').value;
      if (laneLocked(dept)) { err.textContent = 'That lane is locked at the control desk.'; return; }
      var dep = deptById(dept);
      var out = {
        id: t.id || '', at: at, dur: TL.parseOffset(q('#edDur').value) || 0, title: q('#edTitle').value.trim() || 'Cue',
        desc: q('#edDesc').value.trim(), dept: dept, who: q('#edWho').value.trim(), alertMin: Number(q('#edAlert').value) || 0,
        color: t.color || (dep ? dep.color : '') || '',
        anim: q('#edFlash').checked ? { kind: 'flash' } : t.anim && t.anim.kind === 'icon' ? t.anim : null,
        area: dept ? q('#edArea').value : '', internal: !!dept && q('#edInt').checked, icon: t.icon || ''
      };
      var btn = q('#edSave');
      btn.disabled = true;
      QV.timeline('save', it.id, out, myName()).then(d.close, function (e) { err.textContent = (e && e.message) || 'Could not save'; btn.disabled = false; });
    };
    if (q('#edDel')) q('#edDel').onclick = function () {
      if (!window.confirm('Delete \u201c' + t.title + '\u201d?')) return;
      QV.timeline('delete', it.id, { id: t.id }, myName()).then(d.close, function (e) { err.textContent = (e && e.message) || 'Could not delete'; });
    };
  }

  function tagById(id) {
    var it = shownItem();
    return visibleTags(it).filter(function (t) { return t.id === id; })[0] || null;
  }

  // ---- wake lock ----
  function askWake() {
    try {
      if (!navigator.wakeLock || wakeLock) return;
      navigator.wakeLock.request('screen').then(function (l) {
        wakeLock = l;
        l.addEventListener('release', function () { wakeLock = null; });
      }, function () {});
    } catch (e) { /* none */ }
  }
  document.addEventListener('visibilitychange', function () { if (document.visibilityState === 'visible' && wakeLock === null && prefs.name) askWake(); });

  // ---- data and connection ----
  function takeBlob(b) {
    if (b === null || b === undefined) {
      tl = { depts: [], sheets: {}, shifts: {}, passDepts: {}, locks: {} };
      setSheet($('sheet'), '<p style="padding:12px">The control desk publishes no timelines.</p>');
      return;
    }
    if (!isObj(b)) return;
    tl = {
      depts: Array.isArray(b.depts) ? b.depts.filter(isObj) : [], sheets: isObj(b.sheets) ? b.sheets : {},
      shifts: isObj(b.shifts) ? b.shifts : {}, passDepts: isObj(b.passDepts) ? b.passDepts : {}, locks: isObj(b.locks) ? b.locks : {}
    };
    shiftAlerts();
    prefs.depts = prefs.depts.filter(deptById);
    if (info && info.pass) {
      if (info.name) prefs.name = info.name;
      var pd = passDepts();
      if (pd && pd.length) prefs.depts = pd.filter(deptById);
    }
    savePrefs();
    renderMenu();
    render();
    if (!prefs.name && !document.querySelector('.dlg')) setupDialog();
    $('btnTag').classList.toggle('hidden', !canTag());
  }
  function onSnapshot(snap) {
    if (!isObj(snap)) return;
    state = isObj(snap.state) ? snap.state : null;
    if (snap.tlVer !== undefined && snap.tlVer !== tlVersion) {
      var v = snap.tlVer;
      QV.blob('timeline', v).then(function (b) { tlVersion = v; takeBlob(b); }, function () {});
    }
    renderMenu();
    render();
  }
  // Signed out (a pass signed out everywhere, a password changed): what was shown goes.
  function forget() {
    state = null;
    tl = { depts: [], sheets: {}, shifts: {}, passDepts: {}, locks: {} };
    tlVersion = -1;
    seenMap = {};
    sheetKey = null;
    $('alert').classList.add('hidden');
    renderMenu();
    render();
  }
  function onStatus(s) {
    $('badge').classList.toggle('hidden', s !== 'reconnecting');
    if (s === 'login') { forget(); passwordDialog('Please enter the password.'); }
  }
  function connect() {
    if (connected) return;
    connected = true;
    QV.connect(onSnapshot, onStatus);
  }
  function start() {
    QV.info().then(function (i) {
      info = i;
      if (i.codeError) { passwordDialog(i.codeError); return; }
      if (i.viewPassword && !i.role) { passwordDialog(''); return; }
      if (i.pass && !i.can('crew')) { passwordDialog('Signed in as ' + (i.name || '') + ', but your pass doesn\'t include the crew timeline.'); return; }
      if (i.pass && i.name) { prefs.name = i.name; savePrefs(); }
      $('btnTag').classList.toggle('hidden', !canTag());
      connect();
    }, function () { connect(); });
  }

  $('itemSel').onchange = function () { prefs.sel = this.value; savePrefs(); sheetHtml = ''; sheetKey = null; render(); };
  $('btnAll').onclick = function () { prefs.all = !prefs.all; savePrefs(); renderMenu(); render(); };
  $('btnTag').onclick = function () { if (!prefs.name) setupDialog(); else editor(null); };
  $('sheet').addEventListener('click', function (e) {
    var c = e.target.closest('.tag');
    if (c) { var t = tagById(c.dataset.id); if (t) editor(t); }
  });
  $('next').addEventListener('click', function (e) {
    var r = e.target.closest('li');
    if (r) { var t = tagById(r.dataset.id); if (t) editor(t); }
  });
  ['touchstart', 'pointerdown', 'wheel'].forEach(function (ev) {
    $('sheet').addEventListener(ev, function () { lastScroll = Date.now(); }, { passive: true });
  });
  window.addEventListener('resize', function () { sheetHtml = ''; sheetKey = null; render(); });
  setInterval(function () {
    alertTick();
    if (liveItem() || shownItem()) { renderHead(); renderNow(); renderSheet(); }
  }, 250);

  start();
  if (typeof QV.chatWidget === 'function') QV.chatWidget({ bottom: 70, panelBottom: 132 });
})();
