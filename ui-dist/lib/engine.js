/* Programme timing engine: the programme state record, its transitions, the
 * tick and the view of a moment. Pure logic; it needs only the text helpers
 * (lib/text.js, loaded before it). Every operation that depends on time takes
 * the caller's wall-clock milliseconds, except the page operations, which stamp
 * `slide.at` from the clock. */
var TimerEngine = (function () {
  'use strict';
  /* global TextKit */
  var Text = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('./text.js') : null;

  var DASH = '\u2014';
  var MINUS = '\u2212';
  var OT_DEFAULT = { atZero: 'count', bg: 'flash', blink: true, msg: '', moveAfterSec: 0 };

  // ---- small readers --------------------------------------------------------

  function str(v) { return v == null ? '' : String(v); }
  var cut = Text.cut;
  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function validColor(v) { return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v); }
  function colorOr(v, fallback) { return validColor(v) ? v : fallback; }
  function clamp(n, lo, hi) { return n < lo ? lo : n > hi ? hi : n; }
  function pad2(n) { return n < 10 ? '0' + n : String(n); }

  // A number, or numeric text; anything else reads as NaN.
  function toNum(v) {
    if (typeof v === 'number') return v;
    if (typeof v === 'string' && v.trim() !== '') return Number(v);
    return NaN;
  }
  // Whole number with the fraction cut off; not a number gives 0.
  function whole(v) {
    var n = toNum(v);
    return isNaN(n) ? 0 : Math.trunc(n);
  }
  // Missing, zero or not a number falls back, then the clamp applies.
  function numOr(v, fallback, lo, hi) {
    var n = toNum(v);
    if (!n || isNaN(n)) n = fallback;
    return clamp(n, lo, hi);
  }

  // Records are keyed by item id; own-property access keeps ids such as
  // "constructor" or "__proto__" from reading or writing the object prototype.
  var hasOwn = Object.prototype.hasOwnProperty;
  function recordsOf(state) {
    if (!isRecord(state.records)) state.records = {};
    return state.records;
  }
  function getRec(state, id) {
    var recs = state.records;
    if (!isRecord(recs)) return null;
    var key = str(id);
    return hasOwn.call(recs, key) && isRecord(recs[key]) ? recs[key] : null;
  }
  function setRec(state, id, rec) {
    Object.defineProperty(recordsOf(state), str(id), {
      value: rec, writable: true, enumerable: true, configurable: true
    });
  }

  function itemsOf(state) { return Array.isArray(state.items) ? state.items : []; }
  function liveItem(state) {
    var items = itemsOf(state);
    var i = state.currentIndex;
    return typeof i === 'number' && i >= 0 && i < items.length ? items[i] || null : null;
  }
  function isLive(state, item) {
    var live = liveItem(state);
    return !!live && str(live.id) === str(item.id);
  }
  function hasStart(item) {
    return !!item && typeof item.plannedStart === 'number' && isFinite(item.plannedStart) && item.plannedStart !== 0;
  }
  function durMs(item) { return (Number(item && item.durationSec) || 0) * 1000; }
  function clone(v) { return v == null ? v : JSON.parse(JSON.stringify(v)); }

  // ---- state model ----------------------------------------------------------

  function isClock(item) { return !!item && item.timing === 'clock' && hasStart(item); }

  function normOt(input) {
    var o = isRecord(input) ? input : {};
    var bg;
    if (o.bg === 'flash' || o.bg === 'steady' || o.bg === 'off') bg = o.bg;
    else bg = o.flash === false ? 'steady' : 'flash';
    var blink = typeof o.blink === 'boolean' ? o.blink : o.flash !== false;
    var move = toNum(o.moveAfterSec);
    move = isNaN(move) ? 0 : clamp(Math.round(move), 0, 86400);
    return {
      atZero: o.atZero === 'stop' ? 'stop' : 'count',
      bg: bg,
      blink: blink,
      msg: cut(str(o.msg), 140),
      moveAfterSec: move
    };
  }

  function createState(programme) {
    var p = isRecord(programme) ? programme : {};
    var title = str(p.title);
    return {
      version: 1,
      title: title !== '' ? title : 'Untitled programme',
      items: Array.isArray(p.items) ? p.items.slice() : [],
      mode: 'manual',
      autoStartAtScheduled: false,
      readyAt: null,
      warnAtSec: 120,
      dangerAtSec: 30,
      ot: normOt(OT_DEFAULT),
      endScreen: '',
      currentIndex: -1,
      paused: false,
      pausedAt: null,
      hold: false,
      status: 'ready',
      startedAt: null,
      finishedAt: null,
      message: '',
      cue: null,
      cueFeed: null,
      screen: 'live',
      holdingText: "We'll begin shortly",
      slide: null,
      clickers: 'programme',
      crawlers: [],
      feeds: null,
      lyrics: null,
      records: {}
    };
  }

  function carrySettings(next, old) {
    if (old.slide != null) next.slide = clone(old.slide);
    if (old.lyrics != null) next.lyrics = clone(old.lyrics);
    if (old.feeds != null) next.feeds = clone(old.feeds);
    if (Array.isArray(old.crawlers)) next.crawlers = clone(old.crawlers);
    next.clickers = old.clickers === 'pages' ? 'pages' : 'programme';
    next.screen = old.screen === 'live' || old.screen === 'holding' || old.screen === 'blank' ? old.screen : 'live';
    if (typeof old.holdingText === 'string') next.holdingText = old.holdingText;
  }

  function loadProgramme(old, programme, now) {
    var s = createState(programme);
    s.readyAt = now == null ? null : now;
    if (isRecord(old)) {
      if (old.mode !== undefined) s.mode = old.mode;
      if (old.autoStartAtScheduled !== undefined) s.autoStartAtScheduled = old.autoStartAtScheduled;
      if (old.warnAtSec !== undefined) s.warnAtSec = old.warnAtSec;
      if (old.dangerAtSec !== undefined) s.dangerAtSec = old.dangerAtSec;
      if (old.ot != null) s.ot = normOt(old.ot);
      if (typeof old.endScreen === 'string' && old.endScreen !== '') s.endScreen = old.endScreen;
      carrySettings(s, old);
    }
    return s;
  }

  function updateProgramme(state, programme, now) {
    var p = isRecord(programme) ? programme : {};
    var items = Array.isArray(p.items) ? p.items.slice() : [];
    var title = str(p.title);
    if (title !== '') state.title = title;
    var oldLive = liveItem(state);
    var oldIndex = typeof state.currentIndex === 'number' ? state.currentIndex : -1;

    var keep = Object.create(null);
    var i;
    for (i = 0; i < items.length; i++) if (items[i]) keep[str(items[i].id)] = i;
    var recs = recordsOf(state);
    Object.keys(recs).forEach(function (id) { if (!(id in keep)) delete recs[id]; });
    state.items = items;

    if (state.status === 'ready') { state.currentIndex = -1; return state; }
    if (oldLive && str(oldLive.id) in keep) { state.currentIndex = keep[str(oldLive.id)]; return state; }
    if (state.status === 'running') {
      if (oldIndex >= 0 && oldIndex < items.length) {
        beginItem(state, oldIndex, now);
      } else {
        state.currentIndex = items.length - 1;
        state.paused = false;
        state.pausedAt = null;
        state.status = 'finished';
        state.finishedAt = now;
        state.hold = false;
      }
      return state;
    }
    state.currentIndex = Math.min(oldIndex, items.length - 1);
    return state;
  }

  function cascadeTimes(list) {
    if (!Array.isArray(list)) return list;
    for (var i = 1; i < list.length; i++) {
      var item = list[i], before = list[i - 1];
      if (!item || isClock(item)) continue;
      if (hasStart(before)) item.plannedStart = before.plannedStart + durMs(before);
    }
    return list;
  }

  // ---- transitions ----------------------------------------------------------

  function beginItem(state, i, t) {
    var item = itemsOf(state)[i];
    var old = getRec(state, item.id);
    setRec(state, item.id, {
      actualStart: t, actualEnd: null, pausedMs: 0, extraMs: 0,
      runs: old ? (Number(old.runs) || 0) + 1 : 1, skipped: false
    });
    state.currentIndex = i;
    state.hold = false;
    state.message = '';
    state.messageFlash = false;
    state.cue = null;
    if (state.paused) { state.paused = false; state.pausedAt = null; }
  }

  function closeLiveItem(state, t) {
    var item = liveItem(state);
    if (!item) return;
    var rec = getRec(state, item.id);
    if (rec && rec.actualEnd == null) {
      if (state.paused && state.pausedAt != null) rec.pausedMs = (Number(rec.pausedMs) || 0) + (t - state.pausedAt);
      state.paused = false;
      state.pausedAt = null;
      rec.actualEnd = t;
    }
  }

  function notStarted(state) { return !(state.currentIndex >= 0); }

  function start(state, now) {
    if (state.status === 'finished') return state;
    if (notStarted(state)) {
      if (itemsOf(state).length === 0) return state;
      state.status = 'running';
      state.startedAt = now;
      beginItem(state, 0, now);
    } else if (state.paused) {
      resume(state, now);
    }
    return state;
  }

  function pause(state, now) {
    if (state.status === 'running' && !state.paused && liveItem(state)) {
      state.paused = true;
      state.pausedAt = now;
    }
    return state;
  }

  function resume(state, now) {
    if (!state.paused) return state;
    var item = liveItem(state);
    var rec = item && getRec(state, item.id);
    if (rec && state.pausedAt != null) rec.pausedMs = (Number(rec.pausedMs) || 0) + (now - state.pausedAt);
    // Auto taken over during this pause takes effect when the item runs again.
    if (rec && typeof rec.autoFrom === 'number' && state.pausedAt != null && rec.autoFrom >= state.pausedAt) rec.autoFrom = now;
    state.paused = false;
    state.pausedAt = null;
    return state;
  }

  function togglePause(state, now) {
    if (state.paused) return resume(state, now);
    if (notStarted(state)) return start(state, now);
    return pause(state, now);
  }

  function next(state, now) {
    if (state.status === 'finished') return state;
    if (notStarted(state)) return start(state, now);
    closeLiveItem(state, now);
    if (state.currentIndex >= itemsOf(state).length - 1) finish(state, now);
    else beginItem(state, state.currentIndex + 1, now);
    return state;
  }

  function prev(state, now) {
    if (notStarted(state)) return state;
    return goTo(state, state.currentIndex === 0 ? 0 : state.currentIndex - 1, now);
  }

  function goTo(state, index, now) {
    var items = itemsOf(state);
    if (typeof index !== 'number' || !Number.isInteger(index) || index < 0 || index >= items.length) return state;
    if (state.status === 'finished') { state.status = 'running'; state.finishedAt = null; }
    if (notStarted(state)) {
      state.status = 'running';
      state.startedAt = now;
    } else {
      closeLiveItem(state, now);
    }
    for (var j = Math.max(state.currentIndex + 1, 0); j < index; j++) {
      if (items[j] && !getRec(state, items[j].id)) {
        setRec(state, items[j].id, { actualStart: null, actualEnd: null, pausedMs: 0, extraMs: 0, runs: 0, skipped: true });
      }
    }
    beginItem(state, index, now);
    return state;
  }

  function finish(state, now) {
    closeLiveItem(state, now);
    state.status = 'finished';
    state.finishedAt = now;
    state.hold = false;
    // A finished run is never paused, whatever record the live item had.
    state.paused = false;
    state.pausedAt = null;
    if (state.endScreen === 'holding' || state.endScreen === 'blank') state.screen = state.endScreen;
    return state;
  }

  function addTime(state, ms) {
    if (typeof ms !== 'number' || !isFinite(ms)) return state;
    if (state.status !== 'running') return state;
    var item = liveItem(state);
    var rec = item && getRec(state, item.id);
    if (rec) rec.extraMs = (Number(rec.extraMs) || 0) + ms;
    return state;
  }

  function manualOrHold(state) { return state.mode !== 'auto' || !!state.hold; }

  // Auto taking over from manual mode or a hold: the live item's overtime so far
  // really happened, so an item already past zero ends at the take-over, not back
  // at its zero moment, and the tick never moves it to a moment before this one.
  function takeOver(state, wasManual, now) {
    if (!wasManual || manualOrHold(state) || typeof now !== 'number' || !isFinite(now)) return;
    if (state.status !== 'running') return;
    var item = liveItem(state);
    var rec = item && getRec(state, item.id);
    if (!rec || rec.actualEnd != null) return;
    rec.autoFrom = now;
    if (!state.paused && remainingOf(state, item, now) <= 0) next(state, now);
  }

  function setMode(state, mode, now) {
    var was = manualOrHold(state);
    state.mode = mode === 'auto' ? 'auto' : 'manual';
    state.hold = false;
    takeOver(state, was, now);
    return state;
  }

  function setHold(state, on, now) {
    var was = manualOrHold(state);
    state.hold = !!on;
    takeOver(state, was, now);
    return state;
  }

  function setMessage(state, message, flash) {
    if (isRecord(message)) { flash = message.flash; message = message.text; }
    state.message = message == null || message === false ? '' : String(message);
    state.messageFlash = !!flash && state.message !== '';
    return state;
  }

  function setMessageFlash(state, on) {
    state.messageFlash = !!on && typeof state.message === 'string' && state.message !== '';
    return state;
  }

  function setScreen(state, screen) {
    state.screen = screen === 'live' || screen === 'holding' || screen === 'blank' ? screen : 'live';
    return state;
  }

  function setClickers(state, value) {
    state.clickers = value === 'pages' ? 'pages' : 'programme';
    return state;
  }

  function click(state, direction, now) {
    if (state.clickers === 'pages' && state.slide) return stepPage(state, direction);
    return direction > 0 ? next(state, now) : prev(state, now);
  }

  function slideOk(state) {
    var s = state.slide;
    return isRecord(s) && Array.isArray(s.pages) && s.pages.length > 0;
  }

  function setSlide(state, slide) {
    if (!isRecord(slide) || !Array.isArray(slide.pages) || slide.pages.length === 0) {
      state.slide = null;
      return state;
    }
    var index = clamp(whole(slide.index), 0, slide.pages.length - 1);
    var before = isRecord(state.slide) ? state.slide : null;
    var noteId = str(slide.noteId);
    var at = before && str(before.noteId) === noteId && before.index === index && before.at ? before.at : Date.now();
    var rec = {
      noteId: noteId,
      title: str(slide.title),
      pages: slide.pages,
      index: index,
      rev: before ? (Number(before.rev) || 0) + 1 : 1,
      at: at
    };
    var fx = slide.fx;
    if (isRecord(fx) && str(fx.type) !== '' && str(fx.type) !== 'none') {
      rec.fx = { type: str(fx.type), ms: numOr(fx.ms, 700, 100, 3000) };
    }
    state.slide = rec;
    return state;
  }

  function goPage(state, index) {
    if (!slideOk(state)) return state;
    var s = state.slide;
    var page = clamp(whole(index), 0, s.pages.length - 1);
    if (page !== s.index) {
      s.index = page;
      s.rev = (Number(s.rev) || 0) + 1;
      s.at = Date.now();
    }
    return state;
  }

  function stepPage(state, delta) {
    if (!slideOk(state)) return state;
    var d = toNum(delta);
    if (isNaN(d)) return state;
    return goPage(state, state.slide.index + d);
  }

  function replayPage(state) {
    if (!slideOk(state)) return state;
    state.slide.at = Date.now();
    state.slide.rev = (Number(state.slide.rev) || 0) + 1;
    return state;
  }

  function setCue(state, cue) {
    var title = isRecord(cue) ? str(cue.title).trim() : '';
    if (title === '') { state.cue = null; return state; }
    state.cue = {
      id: cut(str(cue.id), 40),
      title: cut(title, 120),
      desc: cut(str(cue.desc).trim(), 400),
      color: colorOr(cue.color, '#3b82f6')
    };
    return state;
  }

  function cueSec(v) {
    var n = toNum(v);
    if (!isFinite(n)) return 0;
    return Math.max(0, Math.round(n));
  }

  function setCueFeed(state, feed) {
    if (!isRecord(feed) || !Array.isArray(feed.list)) { state.cueFeed = null; return state; }
    var list = feed.list.slice(0, 300).map(function (e) {
      var x = isRecord(e) ? e : {};
      return {
        id: cut(str(x.id).trim(), 40),
        at: cueSec(x.at),
        dur: cueSec(x.dur),
        title: cut(str(x.title).trim(), 120),
        desc: cut(str(x.desc).trim(), 400),
        color: colorOr(x.color, '#64748b'),
        dept: cut(str(x.dept).trim(), 60)
      };
    });
    // Array sort is stable, so entries at the same second keep their order.
    list.sort(function (a, b) { return a.at - b.at; });
    state.cueFeed = { item: cut(str(feed.item).trim(), 64), list: list };
    return state;
  }

  function finiteWhole(v) {
    var n = toNum(v);
    return isFinite(n) ? Math.trunc(n) : 0;
  }
  function textList(v) {
    if (!Array.isArray(v)) return [];
    return v.slice(0, 40).map(function (x) { return str(x); });
  }

  function setLyrics(state, lyrics) {
    if (!isRecord(lyrics) || str(lyrics.source) === '') { state.lyrics = null; return state; }
    var kind = lyrics.kind;
    var hl = toNum(lyrics.highlight);
    var at = toNum(lyrics.at);
    state.lyrics = {
      source: str(lyrics.source),
      kind: kind === 'lyrics' || kind === 'header' || kind === 'clear' || kind === 'none' ? kind : 'none',
      song: str(lyrics.song),
      section: str(lyrics.section),
      nextSection: str(lyrics.nextSection),
      index: finiteWhole(lyrics.index),
      count: finiteWhole(lyrics.count),
      highlight: isFinite(hl) ? hl : -1,
      current: textList(lyrics.current),
      next: textList(lyrics.next),
      at: isFinite(at) ? at : 0,
      stale: !!lyrics.stale
    };
    return state;
  }

  function feedName(v) { var s = str(v); return s === '' ? null : s; }

  function setFeeds(state, feeds) {
    state.feeds = isRecord(feeds)
      ? { lyrics: feedName(feeds.lyrics), ew: feedName(feeds.ew), ewNext: feedName(feeds.ewNext) }
      : null;
    if (!state.feeds || state.feeds.lyrics === null) state.lyrics = null;
    return state;
  }

  function setCrawlers(state, list, now) {
    var before = Array.isArray(state.crawlers) ? state.crawlers : [];
    var given = Array.isArray(list) ? list.slice(0, 20) : [];
    var entries = given.map(function (c) { return isRecord(c) ? c : {}; });
    // Several crawlers may arrive without an id in one call: each gets its own
    // fallback id, distinct from every id given in the list.
    var used = Object.create(null);
    entries.forEach(function (c) { if (str(c.id) !== '') used[str(c.id)] = true; });
    var base = 'c' + Math.floor(Number(now) || 0).toString(36);
    var extra = 0;
    function fallbackId() {
      var id = base;
      while (id in used) id = base + '-' + (++extra);
      used[id] = true;
      return id;
    }
    state.crawlers = entries.map(function (c) {
      var id = str(c.id) !== '' ? str(c.id) : fallbackId();
      var on = !!c.on;
      var old = null;
      for (var i = 0; i < before.length; i++) {
        if (isRecord(before[i]) && str(before[i].id) === id) { old = before[i]; break; }
      }
      return {
        id: id,
        name: cut(str(c.name), 60),
        text: cut(str(c.text), 1000),
        on: on,
        startedAt: on ? (old && old.on && old.startedAt ? old.startedAt : now) : 0,
        speed: numOr(c.speed, 120, 20, 600),
        pos: c.pos === 'top' ? 'top' : 'bottom',
        size: numOr(c.size, 8, 4, 20),
        bg: colorOr(c.bg, '#b91c1c'),
        color: colorOr(c.color, '#ffffff'),
        loops: clamp(finiteWhole(c.loops), 0, 99)
      };
    });
    return state;
  }

  function setOvertime(state, patch) {
    // The current rule is normalised before the patch is laid over it, so an
    // older rule written with `flash` keeps its look when one field changes.
    var merged = normOt(state.ot);
    if (isRecord(patch)) {
      Object.keys(patch).forEach(function (k) { merged[k] = patch[k]; });
    }
    state.ot = normOt(merged);
    return state;
  }

  function reset(state, now) {
    return loadProgramme(state, { title: state.title, items: itemsOf(state) }, now);
  }

  // ---- timing, tick and view ------------------------------------------------

  function elapsedOf(state, item, now) {
    var rec = item ? getRec(state, item.id) : null;
    if (!rec || rec.actualStart == null) return 0;
    var end;
    if (rec.actualEnd != null) end = rec.actualEnd;
    else if (state.paused && state.pausedAt != null && isLive(state, item)) end = state.pausedAt;
    else end = now;
    return Math.max(0, end - rec.actualStart - (Number(rec.pausedMs) || 0));
  }

  function allottedOf(state, item) {
    var rec = item ? getRec(state, item.id) : null;
    return durMs(item) + (rec ? Number(rec.extraMs) || 0 : 0);
  }

  function plannedEndOf(item) {
    return hasStart(item) ? item.plannedStart + durMs(item) : null;
  }

  // Signed overrun of a countdown run against its planned length. Time added or
  // taken off during the run is reported beside it and never moves the measure:
  // added time cannot hide an overrun, and a cut item is not short of its plan
  // until it runs past the plan itself.
  function overrunOf(runMs, plannedMs) {
    return runMs - plannedMs;
  }

  function allowsOvertime(item, state) {
    if (!item) return false;
    if (typeof item.overtime === 'boolean') return item.overtime;
    return !(state && isRecord(state.ot) && state.ot.atZero === 'stop');
  }

  function remainingOf(state, item, now) {
    var rec = item ? getRec(state, item.id) : null;
    if (isClock(item)) {
      var extra = rec ? Number(rec.extraMs) || 0 : 0;
      var end = rec && rec.actualEnd != null ? rec.actualEnd : now;
      return plannedEndOf(item) + extra - end;
    }
    return allottedOf(state, item) - elapsedOf(state, item, now);
  }

  function threshold(v, fallback) {
    var n = toNum(v);
    return isFinite(n) ? n : fallback;
  }

  function phaseOf(state, remaining) {
    if (remaining < 0) return 'over';
    if (remaining <= threshold(state.dangerAtSec, 30) * 1000) return 'danger';
    if (remaining <= threshold(state.warnAtSec, 120) * 1000) return 'warn';
    return 'ok';
  }

  function tick(state, now) {
    var items = itemsOf(state);
    if (state.status === 'ready' && state.autoStartAtScheduled === true && items.length > 0 && hasStart(items[0])) {
      var first = items[0].plannedStart;
      if (now >= first && !(state.readyAt != null && first <= state.readyAt)) {
        start(state, now);
        return true;
      }
    }
    if (state.status !== 'running' || state.paused) return false;
    var item = liveItem(state);
    if (!item) return false;
    var remaining = remainingOf(state, item, now);
    var rule = normOt(state.ot);
    var rec = getRec(state, item.id);
    var changed = false;
    var held = manualOrHold(state);

    if (remaining <= 0 && rule.msg !== '' && rec && !rec.otMsg && held) {
      rec.otMsg = true;
      if (!state.message) { state.message = rule.msg; state.messageFlash = false; }
      changed = true;
    }
    var startAt = rec && typeof rec.actualStart === 'number' ? rec.actualStart : -Infinity;
    if (rule.moveAfterSec > 0 && allowsOvertime(item, state) && remaining <= -rule.moveAfterSec * 1000) {
      next(state, Math.max(startAt, now + remaining + rule.moveAfterSec * 1000));
      return true;
    }
    if (held) return changed;
    if (remaining <= 0) {
      var autoFrom = rec && typeof rec.autoFrom === 'number' ? rec.autoFrom : -Infinity;
      next(state, Math.max(startAt, autoFrom, now + remaining));
      return true;
    }
    return false;
  }

  function view(state, now) {
    var items = itemsOf(state);
    var i = state.currentIndex;
    var item = liveItem(state);
    var v = {
      status: state.status,
      paused: state.paused,
      mode: state.mode,
      hold: state.hold,
      message: state.message,
      title: state.title,
      index: i,
      count: items.length,
      item: item,
      next: i >= 0 ? items[i + 1] || null : items[0] || null,
      remainingMs: 0,
      elapsedMs: 0,
      allottedMs: 0,
      overtimeMs: 0,
      progress: 0,
      phase: 'ok',
      scheduleDelayMs: null,
      projectedEnd: null,
      untilStartMs: null
    };
    if (state.status === 'ready' && hasStart(items[0])) v.untilStartMs = items[0].plannedStart - now;
    var rec = item ? getRec(state, item.id) : null;
    if (item && rec && state.status === 'running') {
      var clock = isClock(item);
      v.elapsedMs = elapsedOf(state, item, now);
      v.remainingMs = remainingOf(state, item, now);
      v.allottedMs = clock
        ? Math.max(1, plannedEndOf(item) + (Number(rec.extraMs) || 0) - rec.actualStart)
        : allottedOf(state, item);
      if (clock) v.elapsedMs = Math.max(0, now - rec.actualStart);
      v.overtimeMs = Math.max(0, -v.remainingMs);
      v.progress = v.allottedMs !== 0 ? Math.min(1, v.elapsedMs / v.allottedMs) : 1;
      v.phase = phaseOf(state, v.remainingMs);
      v.realRemainingMs = v.remainingMs;
      if (!allowsOvertime(item, state) && v.remainingMs < 0) {
        v.remainingMs = 0;
        v.overtimeMs = 0;
        v.timeUp = true;
        v.phase = 'danger';
      }
      if (hasStart(item)) v.scheduleDelayMs = rec.actualStart - item.plannedStart;
      var end = now + Math.max(0, v.remainingMs);
      for (var j = i + 1; j < items.length; j++) {
        var it = items[j];
        if (isClock(it)) end = Math.max(end, plannedEndOf(it));
        else end += durMs(it);
      }
      v.projectedEnd = end;
    }
    return v;
  }

  // ---- formats --------------------------------------------------------------

  function fmtClock(ms, options) {
    var n = Number(ms);
    if (!isFinite(n)) n = 0;
    var neg = n < 0;
    var a = Math.abs(n);
    var s = neg ? Math.floor(a / 1000) : Math.ceil(a / 1000);
    var h = Math.floor(s / 3600);
    var m = Math.floor((s - 3600 * h) / 60);
    var sec = s - 3600 * h - 60 * m;
    var text = h > 0 ? h + ':' + pad2(m) : (options && options.pad === false ? String(m) : pad2(m));
    return (neg ? '+' : '') + text + ':' + pad2(sec);
  }

  function fmtDuration(ms, signed) {
    if (ms == null) return DASH;
    var n = Number(ms);
    if (!isFinite(n)) return DASH;
    var s = Math.round(Math.abs(n) / 1000);
    var h = Math.floor(s / 3600);
    var m = Math.floor((s - 3600 * h) / 60);
    var sec = s - 3600 * h - 60 * m;
    var text = h > 0 ? h + 'h ' + pad2(m) + 'm' : m > 0 ? m + 'm ' + pad2(sec) + 's' : sec + 's';
    if (signed) text = (n < 0 ? MINUS : n > 0 ? '+' : '') + text;
    return text;
  }

  // One formatter for every call: toLocaleTimeString with these options builds a new one each
  // time, and run sheets format a time per row per frame.
  var hmFormat = null;
  function fmtTime(t) {
    if (t == null || t === 0) return DASH;
    var d = new Date(t);
    if (isNaN(d.getTime())) return DASH;
    if (!hmFormat) hmFormat = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });
    return hmFormat.format(d);
  }

  return {
    createState: createState,
    loadProgramme: loadProgramme,
    updateProgramme: updateProgramme,
    normOt: normOt,
    cascadeTimes: cascadeTimes,
    isClock: isClock,
    start: start,
    pause: pause,
    resume: resume,
    togglePause: togglePause,
    next: next,
    prev: prev,
    goTo: goTo,
    finish: finish,
    addTime: addTime,
    setMode: setMode,
    setHold: setHold,
    setMessage: setMessage,
    setMessageFlash: setMessageFlash,
    setScreen: setScreen,
    setClickers: setClickers,
    click: click,
    setSlide: setSlide,
    goPage: goPage,
    stepPage: stepPage,
    replayPage: replayPage,
    setCue: setCue,
    setCueFeed: setCueFeed,
    setLyrics: setLyrics,
    setFeeds: setFeeds,
    setCrawlers: setCrawlers,
    setOvertime: setOvertime,
    reset: reset,
    tick: tick,
    view: view,
    remainingOf: remainingOf,
    allowsOvertime: allowsOvertime,
    // Item timing steps shared with the after-event report.
    elapsedOf: elapsedOf,
    allottedOf: allottedOf,
    plannedEndOf: plannedEndOf,
    overrunOf: overrunOf,
    phaseOf: phaseOf,
    fmtClock: fmtClock,
    fmtDuration: fmtDuration,
    fmtTime: fmtTime
  };
})();

if (typeof module !== 'undefined') module.exports = TimerEngine;
