/* Cues: the live running of the timeline (firing cues and heads-ups, time code) and the rehearsal player. */
/* global api, Slides, CuesShared, CueMidi, CueSound, Mixer, Timeline, TimelineSheet, TimerEngine */

(function (root, X) {
  'use strict';

  var TL = Timeline;
  var shared = X.state;
  // from the files above
  var applyShift = X.applyShift, areaName = X.areaName, commitTimelines = X.commitTimelines,
    deptById = X.deptById, deptName = X.deptName, deskName = X.deskName, esc = X.esc, imageMap = X.imageMap,
    isObj = X.isObj, itemById = X.itemById, items = X.items, laneOfDept = X.laneOfDept, liveItem = X.liveItem,
    open = X.open, plural = X.plural, refuseLocked = X.refuseLocked, savePrefs = X.savePrefs,
    sheetOf = X.sheetOf, shownItem = X.shownItem, stored = X.stored, tagLocked = X.tagLocked, toast = X.toast;
  // from the files below, found when called
  var render = X.late('render');

  // ---- live running -------------------------------------------------------------------

  var pass = null;          // {key, prev}
  var firedMarks = {};      // "now:" / "soon:" + id + ":" + at
  var goGuard = {};         // tag id -> ms until which the loop leaves it alone
  var lastFeed = null;      // JSON text of the last cue feed sent
  var audioCtx = null;

  function engine() { return TimerEngine || null; }
  function recOf(it) { return it && shared.state && isObj(shared.state.records) ? shared.state.records[it.id] || null : null; }

  // A call into the cue form, MIDI or sound parts; their faults never stop the loop.
  function call(o, fn, args) {
    if (!o || typeof o[fn] !== 'function') return undefined;
    try { return o[fn].apply(o, args || []); } catch (e) { if (root.console) root.console.error(fn, e); return undefined; }
  }
  function monoNow() { return root.performance && performance.now ? performance.now() : Date.now(); }
  function isLive(it) {
    var l = shared.state && shared.state.status === 'running' ? liveItem() : null;
    return !!(l && it && l.id === it.id);
  }
  // The item whose 0:00 time code is matched to: the live item, else the chosen one, else the first.
  function followedItem() { var l = shared.state && shared.state.status === 'running' ? liveItem() : null; return l || itemById(shared.prefs.sel) || items()[0] || null; }
  // The time-code offset of an item while the timeline follows time code for it, else null.
  // CueMidi.position() answers seconds of time code (or {secs, running}, or {t, running} already
  // relative to the item).
  function extPos(it) {
    var M = CueMidi;
    if (!M || typeof M.position !== 'function') return null;
    if (typeof M.followsTimecode === 'function') { if (!call(CueMidi, 'followsTimecode', [it])) return null; }
    else { var f = followedItem(); if (!f || f.id !== it.id) return null; }
    var p = call(CueMidi, 'position', [it]);
    if (p === null || p === undefined) return null;
    var starts = isObj(shared.prefs.midi.starts) ? shared.prefs.midi.starts : {};
    var start = Number(starts[it.id]) || 0;
    if (typeof p === 'number') return isFinite(p) ? { t: p - start, running: true } : null;
    if (!isObj(p)) return null;
    // Followed, but the player stands before the item's 0:00: no place on the bar yet.
    if (p.t === null && 'item' in p) return { t: null, running: p.running !== false, before: true };
    var t = typeof p.t === 'number' ? p.t : typeof p.secs === 'number' ? p.secs - start : NaN;
    return isFinite(t) ? { t: t, running: p.running !== false } : null;
  }

  function itemPosition(it, now) {
    if (!it) return { t: null, len: 600, base: null, state: 'none' };
    var live = isLive(it);
    var r = recOf(it);
    if (shared.reh && shared.reh.playing && shared.reh.itemId === it.id) {
      return { t: rehClock(), len: it.durationSec || 0, base: null, state: 'rehearse', rpaused: !!shared.reh.paused };
    }
    var v = live && engine() ? engine().view(shared.state, now || Date.now()) : null;
    var x = extPos(it);
    if (x) {
      var xt = typeof x.t === 'number' && isFinite(x.t) ? x.t : null;
      return { t: xt !== null && xt >= 0 ? xt : null, len: v ? Math.max(1, v.allottedMs / 1000) : it.durationSec || 0, base: null,
        state: 'ext', running: !!x.running, before: !!x.before || (xt !== null && xt < 0) };
    }
    if (v) {
      return { t: v.elapsedMs / 1000, len: Math.max(1, v.allottedMs / 1000), base: r ? r.actualStart : null,
        state: shared.state.paused ? 'paused' : 'live', over: v.remainingMs < 0 };
    }
    if (r && r.actualEnd) return { t: null, len: it.durationSec || 0, base: r.actualStart, state: 'done' };
    return { t: null, len: it.durationSec || 0, base: it.plannedStart || null, state: 'planned' };
  }

  // ---- rehearsal ----------------------------------------------------------------------

  var SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2];

  function rehClock() {
    if (!shared.reh) return null;
    return shared.reh.paused || !shared.reh.playing ? shared.reh.t0 : shared.reh.t0 + (monoNow() - shared.reh.start) / 1000 * shared.reh.speed;
  }
  function anchor(t) { shared.reh.t0 = t; shared.reh.start = monoNow(); }
  function stopDeck(deck) { call(Mixer, 'stop', [deck]); }

  function rehPlay(itemId, from) {
    var it = itemById(itemId);
    if (!it) return;
    if (!shared.reh || shared.reh.itemId !== itemId) shared.reh = { itemId: itemId, from: 0, to: null, loop: shared.reh ? shared.reh.loop : false, speed: shared.reh ? shared.reh.speed : 1 };
    if (typeof from === 'number' && isFinite(from)) shared.reh.from = Math.max(0, from);
    if (shared.reh.to !== null && shared.reh.to <= shared.reh.from) shared.reh.to = null;
    if (isLive(it)) toast('Rehearsing the live item: the purple bar is the rehearsal; the live cues still go off with the countdown.', 4500);
    shared.reh.playing = true;
    shared.reh.paused = false;
    anchor(shared.reh.from);
    shared.reh.prevT = shared.reh.from - 0.001;
    shared.prefs.sel = itemId;
    shared.prefs.live = false;
    savePrefs();
    stopDeck('reh');
    render();
  }
  function rehPause() {
    if (!shared.reh || shared.reh.paused) return;
    anchor(rehClock());
    shared.reh.paused = true;
    stopDeck('reh');
    render();
  }
  function rehResume() {
    if (!shared.reh || !shared.reh.paused) return;
    shared.reh.paused = false;
    anchor(shared.reh.t0);
    render();
  }
  function rehStop(quiet) {
    if (!shared.reh) return;
    shared.reh = null;
    stopDeck('reh');
    if (!quiet) render();
  }
  function rehSpeed(x) {
    var n = Number(x);
    if (SPEEDS.indexOf(n) < 0) return;
    if (shared.reh) { anchor(rehClock()); shared.reh.speed = n; } else shared.reh = { itemId: '', from: 0, to: null, loop: false, speed: n, playing: false, paused: false, t0: 0, start: 0, prevT: null };
    render();
  }
  function rehLoop(on) { if (shared.reh) shared.reh.loop = !!on; else shared.reh = { itemId: '', from: 0, to: null, loop: !!on, speed: 1, playing: false, paused: false, t0: 0, start: 0, prevT: null }; render(); }
  // Sets from or to from typed text; answers false (after the toast) for a wrong offset.
  function rehRange(field, textValue) {
    var it = shownItem();
    if (!it) return false;
    var s = String(textValue == null ? '' : textValue).trim();
    var v = s === '' && field === 'to' ? null : TL.parseOffset(s);
    if (v === null && !(field === 'to' && s === '')) { toast('Use minutes:seconds, e.g. 1:30.'); return false; }
    if (!shared.reh || shared.reh.itemId !== it.id) shared.reh = { itemId: it.id, from: 0, to: null, loop: shared.reh ? shared.reh.loop : false, speed: shared.reh ? shared.reh.speed : 1, playing: false, paused: false, t0: 0, start: 0, prevT: null };
    if (field === 'from') shared.reh.from = v;
    else shared.reh.to = v;
    if (shared.reh.to !== null && shared.reh.to <= shared.reh.from) shared.reh.to = null;
    if (!shared.reh.playing) anchor(shared.reh.from);
    render();
    return true;
  }
  function rehEndAt(sec) {
    var it = shownItem();
    if (!it) return;
    if (!shared.reh || shared.reh.itemId !== it.id) shared.reh = { itemId: it.id, from: 0, to: null, loop: shared.reh ? shared.reh.loop : false, speed: shared.reh ? shared.reh.speed : 1, playing: false, paused: false, t0: 0, start: 0, prevT: null };
    shared.reh.to = Math.round(sec) > shared.reh.from ? Math.round(sec) : null;
    render();
  }
  function rehScene(itemId, sceneId) {
    var tags = stored(shared.store.sheets[itemId]);
    var sc = tags.filter(function (t) { return t.id === sceneId && t.kind === 'scene'; })[0];
    if (!sc) return;
    var end = TL.sceneEnd(sc, tags);
    if (!shared.reh || shared.reh.itemId !== itemId) shared.reh = { itemId: itemId, from: 0, to: null, loop: shared.reh ? shared.reh.loop : false, speed: shared.reh ? shared.reh.speed : 1 };
    shared.reh.from = sc.at;
    shared.reh.to = isFinite(end) ? end : null;
    rehPlay(itemId);
  }
  function rehEnd(it) {
    if (shared.reh.to !== null) return shared.reh.to;
    var tags = stored(shared.store.sheets[it.id]);
    var e = it.durationSec || 0;
    TL.placedClips(tags).forEach(function (c) { e = Math.max(e, c.at + c.dur); });
    TL.cuesOf(tags).forEach(function (c) { e = Math.max(e, c.at + (c.dur || 0) + 5); });
    return e;
  }
  function rehearsal() {
    if (!shared.reh) return null;
    return { itemId: shared.reh.itemId, from: shared.reh.from, to: shared.reh.to, loop: !!shared.reh.loop, speed: shared.reh.speed, playing: !!shared.reh.playing, paused: !!shared.reh.paused, t: rehClock() };
  }

  // Mark: a cue where the bar is, in the single followed department.
  function mark() {
    if (!shared.reh || !shared.reh.playing) return null;
    var it = itemById(shared.reh.itemId);
    if (!it) return null;
    var f = shared.prefs.follow.depts;
    var dept = f.length === 1 && deptById(f[0]) ? f[0] : '';
    if (refuseLocked(laneOfDept(dept))) return null;
    var at = Math.max(0, Math.round(rehClock()));
    var sheet = sheetOf(it.id);
    var k = 1 + TL.cuesOf(stored(sheet)).filter(function (t) { return /^Mark \d+$/.test(t.title); }).length;
    var clip = TL.audiosOf(stored(sheet)).filter(function (c) { return c.at <= at && at < c.at + c.dur; })[0];
    var d = deptById(dept);
    var t = TL.normTag({ at: at, title: 'Mark ' + k, dept: dept, clip: clip ? clip.id : '', by: deskName(), updatedAt: Date.now() },
      d ? d.color : '#f59e0b');
    sheet.push(t);
    commitTimelines();
    toast('Cue \u201c' + t.title + '\u201d at ' + TL.fmtOffset(at) + ' (click it to name it)');
    return t;
  }

  function viewer() { return { depts: shared.prefs.follow.depts, name: shared.prefs.follow.name }; }
  function laneName(t) {
    if (!t.dept) return '';
    var a = t.area ? areaName(t.dept, t.area) : '';
    return deptName(t.dept) + (a ? ' \u00b7 ' + a : '');
  }

  function cueFeed() {
    var it = shared.state && shared.state.status === 'running' ? liveItem() : shared.state && shared.state.status === 'ready' ? items()[0] || null : null;
    if (!it) return null;
    var list = TL.cuesOf(stored(shared.store.sheets[it.id])).filter(function (t) { return !t.internal; }).map(function (t) {
      return { id: t.id, at: t.at, dur: t.dur, title: t.title, desc: t.desc, color: t.color, dept: laneName(t) };
    });
    return { item: it.id, list: list };
  }

  function beep(freqs) {
    try {
      var AC = root.AudioContext || root.webkitAudioContext;
      if (!AC) return;
      if (!audioCtx) audioCtx = new AC();
      TL.chime(audioCtx, freqs, { gap: 0.13, peak: 0.08, len: 0.28 });
    } catch (e) { /* no sound */ }
  }

  function popStack() {
    var doc = root.document;
    var el = doc.getElementById('chatPops');
    if (!el) {
      el = doc.createElement('div');
      el.id = 'chatPops';
      doc.body.appendChild(el);
    }
    return el;
  }

  // kind "soon" or "now"; prefix "" (live), "Rehearsal · " or "Ableton · "
  function popUp(kind, tag, it, prefix) {
    var doc = root.document;
    if (!doc || !doc.createElement) return;
    var stack = popStack();
    var el = doc.createElement('div');
    el.className = 'chat-pop tl-pop';
    el.style.borderColor = tag.color;
    var anim = tag.anim && tag.anim.kind === 'icon' ? '<i class="' + esc(tag.anim.icon) + ' fa-' + esc(tag.anim.fx) + '"></i>' : (kind === 'soon' ? '\uD83D\uDD14' : '\u25B6');
    var lane = tag.dept ? deptName(tag.dept) || 'Everyone' : 'Everyone';
    var head = prefix + (kind === 'soon' ? 'Stand by \u00b7 in ' + TL.fmtIn(60 * tag.alertMin) : 'Now') + ' \u00b7 ' + lane + (tag.who ? ' \u00b7 ' + tag.who : '');
    el.innerHTML = '<div class="pop-head">' + anim + ' ' + esc(head) + '<button type="button" class="pop-x" aria-label="Dismiss">\u2715</button></div>' +
      '<div class="pop-body"><b>' + (TL.isIcon(tag.icon) ? '<i class="' + esc(tag.icon) + '"></i> ' : '') + esc(tag.title) + '</b>' +
      (tag.desc ? '<div>' + esc(tag.desc) + '</div>' : '') + '<div class="pop-meta">' + esc(it.title) + ' \u00b7 at ' + TL.fmtOffset(tag.at) + '</div></div>';
    stack.insertBefore(el, stack.firstChild);
    while (stack.querySelectorAll('.tl-pop').length > 4) { var all = stack.querySelectorAll('.tl-pop'); all[all.length - 1].remove(); }
    var life = prefix ? 4000 : kind === 'soon' ? 15000 : 8000;
    var timer = null;
    function leave() { el.style.transition = 'opacity .25s'; el.style.opacity = '0'; setTimeout(function () { el.remove(); }, 250); }
    function arm(ms) { clearTimeout(timer); timer = setTimeout(leave, ms); }
    arm(life);
    el.addEventListener('mouseenter', function () { clearTimeout(timer); });
    el.addEventListener('mouseleave', function () { arm(5000); });
    el.addEventListener('click', function (e) {
      if (e.target.closest && e.target.closest('.pop-x')) { el.remove(); return; }
      open(it.id);
    });
    beep(kind === 'soon' ? [660, 880] : [880, 1320, 1760]);
  }

  function fire(tag, it, how) {
    if (tag.midi && CueMidi && (how === 'live' || shared.prefs.midi.rehearse)) CueMidi.send(tag.midi);
    if (how === 'live') {
      if (tag.screen) api.action('setCue', { id: tag.id, title: tag.title, desc: tag.desc, color: tag.color });
      if (tag.anim && tag.anim.kind === 'media') {
        var lib = imageMap();
        if (lib && lib[tag.anim.media] && typeof Slides.showImage === 'function') Slides.showImage(tag.anim.media, tag.title, 'tl:' + tag.id);
        else toast('The picture for \u201c' + tag.title + '\u201d is no longer in the image library.');
      }
    }
    if (!TL.concerns(tag, viewer())) return;
    if (how === 'live') {
      var mark = 'now:' + tag.id + ':' + tag.at;
      if (firedMarks[mark]) return;
      firedMarks[mark] = true;
    }
    popUp('now', tag, it, how === 'rehearse' ? 'Rehearsal \u00b7 ' : how === 'ext' ? 'Ableton \u00b7 ' : '');
  }
  function guarded(id) { return goGuard[id] && goGuard[id] > Date.now(); }

  // Cues crossed between two offsets fire; heads-ups due in that span pop up once per mark
  // (live) or each time (rehearsal, time code of another item).
  // An item's stored tags, its sorted plain cues and those with a heads-up, kept until the next
  // change so the 250 ms loop does not sort the sheet every time.
  var sortCache = {};
  function sortedOf(id) {
    var sh = shared.store.sheets[id], c = sortCache[id];
    if (c && c.v === shared.version && c.sheet === sh && c.n === (sh ? sh.length : 0)) return c;
    var tags = stored(sh);
    var cues = TL.sortTags(TL.cuesOf(tags));
    c = sortCache[id] = { v: shared.version, sheet: sh, n: sh ? sh.length : 0, tags: tags, cues: cues,
      alerts: cues.filter(function (x) { return x.alertMin > 0; }) };
    return c;
  }
  // The sorted cues that start in (from, to], found by halving instead of a pass over all.
  function startingIn(cues, from, to) {
    var lo = 0, hi = cues.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (cues[mid].at <= from) lo = mid + 1; else hi = mid; }
    var out = [];
    for (var i = lo; i < cues.length && cues[i].at <= to; i++) out.push(cues[i]);
    return out;
  }

  function crossAndAlert(it, prev, t, how) {
    var sc = sortedOf(it.id);
    TL.crossed(startingIn(sc.cues, prev, t), prev, t).forEach(function (c) { if (!guarded(c.id)) fire(c, it, how); });
    TL.alertsDue(sc.alerts, prev, t).forEach(function (c) {
      if (!TL.concerns(c, viewer())) return;
      if (how === 'live') {
        var m = 'soon:' + c.id + ':' + c.at;
        if (firedMarks[m]) return;
        firedMarks[m] = true;
      }
      popUp('soon', c, it, how === 'rehearse' ? 'Rehearsal \u00b7 ' : how === 'ext' ? 'Ableton \u00b7 ' : '');
    });
  }

  var feedKey = null;      // what the last cue feed was built from

  var extPass = null;      // {id, prev} while following time code for an item that is not live
  var midiStepped = false;
  var drawn = null;        // what the last loop redraw showed, when the bar was not known

  function midiStep(it, pos, prev) { midiStepped = true; call(CueMidi, 'step', [it, pos, prev]); }

  function tick() {
    if (!shared.state) return;
    midiStepped = false;
    var live = shared.state.status === 'running' ? liveItem() : null;
    // picture clean-up: a timeline picture with no cue of the live item behind it comes off
    var slideId = shared.state.slide && typeof shared.state.slide.noteId === 'string' ? shared.state.slide.noteId : '';
    if (shared.showNowSlide && slideId !== shared.showNowSlide) shared.showNowSlide = '';
    if (slideId.slice(0, 3) === 'tl:' && slideId !== shared.showNowSlide) {
      var owner = live ? sortedOf(live.id).tags.some(function (c) { return 'tl:' + c.id === slideId; }) : false;
      if (!owner) api.action('setSlide', null);
    }
    // cue feed, rebuilt only when the timelines or the feed's item changed
    var feedItem = live || (shared.state.status === 'ready' ? items()[0] || null : null);
    var fk = shared.version + '|' + (feedItem ? feedItem.id : '');
    if (fk !== feedKey) {
      feedKey = fk;
      var text = JSON.stringify(cueFeed());
      if (text !== lastFeed) { lastFeed = text; lastFeedSent = false; }
    }
    if (!lastFeedSent || !!shared.state.cueFeed !== (lastFeed !== 'null')) {
      lastFeedSent = true;
      api.action('setCueFeed', JSON.parse(lastFeed));
    }
    livePart(live);
    extPart(live);
    rehearsePart();
    if (!midiStepped) midiStep(null, null, null);
    upkeep();
  }
  var lastFeedSent = false;

  function livePart(it) {
    var rpos = it ? itemPosition(it) : null;
    if (!it) { pass = null; call(CueSound, 'step', [null, null, null]); return; }
    var r = recOf(it);
    // the live run's position: time code when it follows this item, else the programme clock
    var pos = rpos && rpos.state === 'rehearse' ? liveOnly(it) : rpos;
    call(CueSound, 'step', [it, pos, pass ? pass.prev : null]);
    if (!r || !r.actualStart || pos.t === null) return;
    var t = pos.t;
    var k = it.id + ':' + r.actualStart + (pos.state === 'ext' ? ':ext' : '');
    if (!pass || pass.key !== k) {
      pass = { key: k, prev: t < 1.5 ? -0.001 : t };
      firedMarks = {};
      return;
    }
    var prev = pass.prev;
    pass.prev = t;
    if (pos.state === 'ext' && Math.abs(t - prev) > 3) {
      Object.keys(firedMarks).forEach(function (m) { if (Number(m.split(':').pop()) > t) delete firedMarks[m]; });
      return;
    }
    if (t > prev && (pos.state !== 'ext' || pos.running)) {
      crossAndAlert(it, prev, t, 'live');
      midiStep(it, pos, prev);
    }
    // a screen cue or a cue's picture whose time is over comes off
    var sorted = null;
    var cue = shared.state.cue;
    if (cue && cue.id) {
      sorted = sortedOf(it.id).cues;
      var shownCue = sorted.filter(function (c) { return c.id === cue.id && c.screen; })[0];
      if (shownCue && TL.endOf(shownCue, sorted, pos.len) <= t) api.action('setCue', null);
    }
    var sid = shared.state.slide && typeof shared.state.slide.noteId === 'string' ? shared.state.slide.noteId : '';
    if (sid.slice(0, 3) === 'tl:' && sid !== shared.showNowSlide) {
      sorted = sorted || sortedOf(it.id).cues;
      var pic = sorted.filter(function (c) { return 'tl:' + c.id === sid; })[0];
      if (pic && TL.endOf(pic, sorted, pos.len) <= t) api.action('setSlide', null);
    }
  }
  // The live item's own position while it is also being rehearsed.
  function liveOnly(it) {
    var saved = shared.reh;
    shared.reh = null;
    try { return itemPosition(it); } finally { shared.reh = saved; }
  }

  // Time code for an item that is not the live one fires its cues as "ext".
  function extPart(live) {
    var f = followedItem();
    if (!f || (live && live.id === f.id)) { extPass = null; return; }
    var x = extPos(f);
    if (!x || !x.running) { if (!x) extPass = null; return; }
    var n = x.t;
    if (!extPass || extPass.id !== f.id || Math.abs(n - extPass.prev) > 3 || n < extPass.prev) { extPass = { id: f.id, prev: n }; return; }
    var prev = extPass.prev;
    extPass.prev = n;
    if (n > prev) {
      crossAndAlert(f, prev, n, 'ext');
      midiStep(f, itemPosition(f), prev);
    }
  }

  function rehearsePart() {
    if (!shared.reh || !shared.reh.playing) return;
    var it = itemById(shared.reh.itemId);
    if (!it) { rehStop(true); return; }
    var pos = itemPosition(it);
    if (shared.reh.paused) { stopDeck('reh'); call(CueSound, 'step', [it, pos, shared.reh.prevT]); return; }
    var t = rehClock();
    var end = rehEnd(it);
    if (t >= end) {
      if (shared.reh.loop && end > shared.reh.from) {
        stopDeck('reh');
        anchor(shared.reh.from);
        shared.reh.prevT = shared.reh.from - 0.001;
        t = shared.reh.from;
        pos = itemPosition(it);
      } else {
        rehStop();
        toast('Rehearsal finished.');
        return;
      }
    }
    // the audio leads: a clip's real position within 2 s re-anchors the clock
    var heard = call(CueSound, 'step', [it, pos, shared.reh.prevT]);
    if (typeof heard === 'number' && isFinite(heard) && Math.abs(heard - t) < 2) { anchor(heard); t = heard; pos = itemPosition(it); }
    var prev = shared.reh.prevT;
    if (prev !== null && t > prev) {
      crossAndAlert(it, prev, t, 'rehearse');
      midiStep(it, pos, prev);
    }
    shared.reh.prevT = t;
  }

  // Redraws by the tab's rule: every tick while the bar is known, else when what it shows changed.
  function upkeep() {
    var S = TimelineSheet;
    if (S && typeof S.busy === 'function' && S.busy()) return;
    if (!shared.pane || shared.pane.classList.contains('hidden')) return;
    var it = shownItem();
    var pos = itemPosition(it);
    var free = !!call(Mixer, 'playing', ['free']);
    var key = [it ? it.id : '', pos.state, pos.len, items().length, shared.state.currentIndex, free].join('|');
    if (pos.t === null && key === drawn) return;
    // A redraw with the bar known says nothing about the bar gone (a stopped player moved
    // before the item's start keeps the same state): the first tick without it redraws.
    drawn = pos.t === null ? key : null;
    render();
  }

  // GO: the context in which the shown item's next cues can be set off now.
  function goContext(it) {
    if (!it) return null;
    var pos = itemPosition(it);
    if (pos.t === null) return null;
    if (pos.state === 'rehearse') return pos.rpaused ? null : { how: 'rehearse', pos: pos };
    if (pos.state === 'ext') return pos.running ? { how: isLive(it) ? 'live' : 'ext', pos: pos } : null;
    if (pos.state === 'live' || pos.state === 'paused') return { how: 'live', pos: pos };
    return null;
  }

  function go() {
    var it = shownItem();
    var ctx = goContext(it);
    if (!ctx) {
      toast('GO works while the item is live, being rehearsed, or following Ableton.', 3500);
      return;
    }
    var pos = ctx.pos;
    var tags = stored(shared.store.sheets[it.id]);
    var up = TL.upcoming(tags, pos.t);
    if (!up.length) { toast('No more cues on this item.'); return; }
    var at = up[0].at;
    var next = up.filter(function (c) { return c.at === at; }).map(function (c) { return tags.filter(function (x) { return x.id === c.id; })[0]; });
    var s = Math.max(0, Math.floor(pos.t));
    var i = s - at;
    next.forEach(function (c) { goGuard[c.id] = Date.now() + 15000; fire(c, it, ctx.how); });
    var candidates = shared.prefs.goPull ? tags.filter(function (x) { return x.kind !== 'audio' && x.at >= at; }) : next;
    var stay = candidates.filter(tagLocked);
    var moving = candidates.filter(function (x) { return !tagLocked(x); });
    var moves = moving.map(function (x) { return { id: x.id, from: x.at, to: Math.max(0, x.at + i) }; }).filter(function (m) { return m.to !== m.from; });
    if (moves.length) {
      moves.forEach(function (m) { goGuard[m.id] = Math.max(goGuard[m.id] || 0, Date.now() + 2000); });
      applyShift(it, { moves: moves, overBy: 0 }, i, shared.prefs.goPull ? 'GO early, with the cues after it' : 'GO early',
        '\u201c' + next[0].title + '\u201d went at ' + TL.fmtOffset(s));
    }
    var extra = shared.prefs.goPull && moves.length > next.length ? '; ' + plural(moves.length - next.length, 'later cue') + ' came forward too' : '';
    toast('GO: ' + next.map(function (c) { return c.title; }).join(' + ') +
      (i < 0 ? ' (' + TL.fmtOffset(-i) + ' early' + extra + ')' : '') +
      (stay.length ? ' \u00b7 ' + stay.length + ' in locked lanes stayed put' : ''), 4000);
  }

  X.add({ call: call, isLive: isLive, itemPosition: itemPosition, SPEEDS: SPEEDS,
    rehPlay: rehPlay, rehPause: rehPause, rehResume: rehResume, rehStop: rehStop, rehSpeed: rehSpeed,
    rehLoop: rehLoop, rehRange: rehRange, rehEndAt: rehEndAt, rehScene: rehScene, rehearsal: rehearsal,
    mark: mark, viewer: viewer, laneName: laneName, popStack: popStack, fire: fire, guarded: guarded,
    tick: tick, liveOnly: liveOnly, goContext: goContext, go: go });
})(typeof window !== 'undefined' ? window : this, CuesShared);
