/* The desk's cue timeline is one module in four files (cues.js, rehearse.js, shiftdialog.js,
 * tab.js, loaded in that order; global `Cues` is made by tab.js). They share CuesShared: the
 * module state, and each file's functions that another file calls.
 * This file is the cue store: it owns every item's cues, the departments and the timeline prefs,
 * saves them per profile, records each change as an undo step and an activity entry, applies
 * phone edits and publishes the timeline blob. Every change goes through commitTimelines or
 * commitDepts. */
/* global api, Access, Chat, ZQStore, Activity, CueForm, CueSound, Slides, Timeline, TimelineSheet, UI, TextKit */

var CuesShared = (function () {
  var X = {
    state: {
      store: { sheets: {}, log: {} },
      depts: [],
      prefs: null,
      undoList: [], redoList: [],
      version: 0,
      state: null,      // the programme state from the bridge
      pane: null,
      reh: null,   // {itemId, from, to, loop, speed, playing, paused, start, t0, prevT}
      showNowSlide: ''   // the picture the cue form's Show now put up
    },
    add: function (fns) { Object.keys(fns).forEach(function (k) { X[k] = fns[k]; }); },
    // A function of a file loaded later, looked up when it is called.
    late: function (name) { return function () { return X[name].apply(null, arguments); }; }
  };
  return X;
})();

(function (root, X) {
  'use strict';

  var TL = Timeline;
  var UNDO_MAX = 500;
  var LOG_MAX = 50;
  var K_SHEETS = 'zq-timelines', K_DEPTS = 'zq-depts', K_PREFS = 'zq-tl-prefs';
  var shared = X.state;
  // from the files below, found when called
  var call = X.late('call'), isLive = X.late('isLive'), rehStop = X.late('rehStop'),
    render = X.late('render');

  var lastSnap = null;
  var prevSheets = {};

  var editor = '';       // the phone user whose edit is being committed
  var adopting = false;
  var applying = false;

  // ---- small helpers ------------------------------------------------------------------

  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function ui() { return UI || null; }
  function toast(text, ms) { var U = ui(); if (U && U.toast) U.toast(text, ms); }
  function esc(v) { return ui().esc(v); }
  function readJson(base) {
    try {
      var t = ZQStore.get(base);
      return t ? JSON.parse(t) : null;
    } catch (e) { return null; }
  }
  function writeJson(base, value) {
    try {
      ZQStore.put(base, JSON.stringify(value));
      return true;
    } catch (e) {
      toast('Could not save the timeline (storage is full?)');
      return false;
    }
  }
  function plural(n, noun) { return n + ' ' + noun + (n === 1 ? '' : 's'); }
  function items() { return shared.state && Array.isArray(shared.state.items) ? shared.state.items : []; }
  function itemById(id) {
    var l = items();
    for (var i = 0; i < l.length; i++) if (l[i] && l[i].id === id) return l[i];
    return null;
  }
  function liveItem() {
    var i = shared.state ? shared.state.currentIndex : -1;
    return typeof i === 'number' && i >= 0 ? items()[i] || null : null;
  }
  function stored(tags) { return (Array.isArray(tags) ? tags : []).filter(function (t) { return t && !t._new; }); }
  function sheetOf(id) { return shared.store.sheets[id] || (shared.store.sheets[id] = []); }
  function deptById(id) {
    for (var i = 0; i < shared.depts.length; i++) if (shared.depts[i].id === id) return shared.depts[i];
    return null;
  }

  function deskName() {
    var n = shared.prefs && shared.prefs.follow && String(shared.prefs.follow.name || '').trim();
    if (n) return n;
    var doc = root.document;
    var chat = doc && doc.getElementById ? doc.getElementById('chatName') : null;
    var c = chat && chat.value ? String(chat.value).trim() : '';
    return c || 'Control desk';
  }

  // ---- prefs and loading --------------------------------------------------------------

  function defaultPrefs() {
    return {
      sel: '', live: true, follow: { depts: [], name: '' }, tr: true,
      locks: { everyone: false, sound: false },
      midi: { out: '', in: '', follow: false, rehearse: true, starts: {} }
    };
  }
  function readPrefs(raw) {
    var p = defaultPrefs();
    if (!isObj(raw)) return p;
    if (typeof raw.sel === 'string') p.sel = raw.sel;
    if (typeof raw.live === 'boolean') p.live = raw.live;
    if (isObj(raw.follow)) {
      p.follow = {
        depts: Array.isArray(raw.follow.depts) ? raw.follow.depts.filter(function (d) { return typeof d === 'string'; }) : [],
        name: TextKit.cut(String(raw.follow.name || ''), 40)
      };
    }
    if (typeof raw.tr === 'boolean') p.tr = raw.tr;
    if (isObj(raw.locks)) Object.assign(p.locks, raw.locks);
    if (isObj(raw.midi)) Object.assign(p.midi, raw.midi);
    if (raw.goPull === true) p.goPull = true;
    return p;
  }
  function savePrefs() { writeJson(K_PREFS, shared.prefs); }

  function load() {
    var s = readJson(K_SHEETS);
    shared.store = isObj(s) && isObj(s.sheets) ? { sheets: s.sheets, log: isObj(s.log) ? s.log : {} } : { sheets: {}, log: {} };
    Object.keys(shared.store.sheets).forEach(function (id) { if (!Array.isArray(shared.store.sheets[id])) delete shared.store.sheets[id]; });
    Object.keys(shared.store.log).forEach(function (id) { if (!Array.isArray(shared.store.log[id])) delete shared.store.log[id]; });
    var d = readJson(K_DEPTS);
    shared.depts = (Array.isArray(d) ? d : TL.DEFAULT_DEPTS()).map(TL.normDept);
    shared.prefs = readPrefs(readJson(K_PREFS));
    prevSheets = copySheets();
    lastSnap = snapshot();
  }

  // ---- snapshots, announcement, undo --------------------------------------------------

  function copySheets() {
    var out = {};
    Object.keys(shared.store.sheets).forEach(function (id) { out[id] = JSON.parse(JSON.stringify(stored(shared.store.sheets[id]))); });
    return out;
  }
  function snapshot() {
    var s = { depts: JSON.stringify(shared.depts) };
    Object.keys(shared.store.sheets).forEach(function (id) { s['s:' + id] = JSON.stringify(stored(shared.store.sheets[id])); });
    Object.keys(shared.store.log).forEach(function (id) { s['l:' + id] = JSON.stringify(shared.store.log[id]); });
    return s;
  }

  function withoutAudio(sheets) {
    var out = {};
    Object.keys(sheets).forEach(function (id) { out[id] = sheets[id].filter(function (t) { return t.kind !== 'audio'; }); });
    return out;
  }
  // Many changes at once become one line, and one more for those on department-only cues, so
  // the public count says nothing of them.
  function summed(entries) {
    var open = entries.filter(function (e) { return !e.internal; }), only = entries.filter(function (e) { return e.internal; });
    var depts = [];
    only.forEach(function (e) { e.depts.forEach(function (d) { if (depts.indexOf(d) < 0) depts.push(d); }); });
    var line = function (n) { return { kind: 'tag', icon: '\u270E', text: n + ' cue change' + (n === 1 ? '' : 's') + ' on the timelines' }; };
    var out = open.length ? [line(open.length)] : [];
    if (only.length) { var e = line(only.length); e.internal = true; e.depts = depts; out.push(e); }
    return out;
  }
  function announce() {
    var now = copySheets();
    var before = prevSheets;
    prevSheets = now;
    var A = Activity;
    var entries = A && A.tagEvents ? A.tagEvents(withoutAudio(before), withoutAudio(now), {
      itemTitle: function (id) { var it = itemById(id); return it ? it.title : ''; },
      deptName: function (id) { return deptName(id); }
    }) : [];
    var sound = [];
    var ids = Object.keys(before);
    Object.keys(now).forEach(function (id) { if (ids.indexOf(id) < 0) ids.push(id); });
    ids.forEach(function (id) {
      var o = (before[id] || []).filter(function (t) { return t.kind === 'audio'; });
      var n = (now[id] || []).filter(function (t) { return t.kind === 'audio'; });
      n.forEach(function (c) {
        var old = o.filter(function (x) { return x.id === c.id; })[0];
        if (!old) sound.push('Added sound \u201c' + c.title + '\u201d');
        else if (old.at !== c.at) sound.push('Moved sound \u201c' + c.title + '\u201d to ' + TL.fmtOffset(c.at));
        else if (JSON.stringify(old) !== JSON.stringify(c)) sound.push('Changed sound \u201c' + c.title + '\u201d');
      });
      o.forEach(function (c) {
        if (!n.some(function (x) { return x.id === c.id; })) sound.push('Removed sound \u201c' + c.title + '\u201d');
      });
    });
    if (!adopting) {
      if (entries.length > 6) entries = summed(entries);
      if (entries.length) api.logActivity(entries, editor || deskName());
    }
    return entries.map(function (e) { return e.text; }).concat(sound);
  }

  function recordUndo(labels) {
    var next = snapshot();
    var prev = lastSnap || next;
    lastSnap = next;
    if (applying || adopting) return;
    var before = {}, after = {}, keys = Object.keys(prev), changed = [];
    Object.keys(next).forEach(function (k) { if (keys.indexOf(k) < 0) keys.push(k); });
    keys.forEach(function (k) {
      var a = k in prev ? prev[k] : null, b = k in next ? next[k] : null;
      if (a !== b) { before[k] = a; after[k] = b; changed.push(k); }
    });
    if (!changed.length || changed.every(function (k) { return k.slice(0, 2) === 'l:'; })) return;
    var l = Array.isArray(labels) ? labels : [];
    var label = l.length === 0 ? 'A change on the timeline'
      : l.length === 1 ? l[0] : l[0] + ' (and ' + (l.length - 1) + ' more)';
    shared.undoList.push({ before: before, after: after, label: label, at: Date.now(), by: editor || deskName() });
    if (shared.undoList.length > UNDO_MAX) shared.undoList.shift();
    shared.redoList = [];
  }

  function publish() { api.publishWeb(); }

  function saveAll() {
    var ok = writeJson(K_SHEETS, { sheets: mapSheets(stored), log: shared.store.log });
    return writeJson(K_DEPTS, shared.depts) && ok;
  }
  function mapSheets(fn) {
    var out = {};
    Object.keys(shared.store.sheets).forEach(function (id) { out[id] = fn(shared.store.sheets[id]); });
    return out;
  }

  function commitTimelines(labels) {
    shared.version += 1;
    Object.keys(shared.store.sheets).forEach(function (id) { TL.followCues(shared.store.sheets[id]); });
    writeJson(K_SHEETS, { sheets: mapSheets(stored), log: shared.store.log });
    var texts = announce();
    recordUndo(labels || texts);
    publish();
    render();
  }
  function commitDepts(label) {
    shared.version += 1;
    writeJson(K_DEPTS, shared.depts);
    recordUndo([label || 'Changed the departments']);
    publish();
    render();
  }

  function applyMap(map) {
    Object.keys(map).forEach(function (k) {
      var v = map[k];
      var parsed = null;
      try { parsed = v === null ? null : JSON.parse(v); } catch (e) { parsed = null; }
      if (k === 'depts') {
        if (Array.isArray(parsed)) shared.depts = parsed.map(TL.normDept);
      } else if (k.slice(0, 2) === 's:') {
        var id = k.slice(2);
        if (Array.isArray(parsed)) shared.store.sheets[id] = parsed.map(function (t) { return TL.normTag(t, t && t.color); });
        else delete shared.store.sheets[id];
      } else if (k.slice(0, 2) === 'l:') {
        if (Array.isArray(parsed)) shared.store.log[k.slice(2)] = parsed;
        else delete shared.store.log[k.slice(2)];
      }
    });
  }

  function undoRedo(dir, n) {
    var from = dir === 'redo' ? shared.redoList : shared.undoList, to = dir === 'redo' ? shared.undoList : shared.redoList;
    if (!from.length) { toast(dir === 'redo' ? 'Nothing to redo.' : 'Nothing to undo.'); return; }
    call(CueForm, 'close');
    call(CueSound, 'closePanel');
    call(TimelineSheet, 'cancelDrag');
    Object.keys(shared.store.sheets).forEach(function (id) { shared.store.sheets[id] = stored(shared.store.sheets[id]); });
    applying = true;
    var saved = editor;
    editor = deskName() + (dir === 'redo' ? ' \u00b7 redo' : ' \u00b7 undo');
    var steps = Math.max(1, n || 1), done = 0, last = null;
    try {
      while (done < steps && from.length) {
        last = from.pop();
        applyMap(dir === 'redo' ? last.after : last.before);
        to.push(last);
        done++;
      }
      shared.version += 1;
      saveAll();
      announce();
      publish();
      lastSnap = snapshot();
    } finally {
      applying = false;
      editor = saved;
    }
    render();
    toast((dir === 'redo' ? 'Redone' : 'Undone') + (done > 1 ? ' (' + done + ' steps)' : '') + ': ' + last.label, 3500);
  }

  // ---- locks --------------------------------------------------------------------------

  function laneOfTag(t) { return t.kind === 'audio' ? 'sound' : t.dept ? 'dept:' + t.dept : 'everyone'; }
  function laneOfDept(id) { return id ? 'dept:' + id : 'everyone'; }
  function isLaneLocked(k) {
    if (k === 'sound') return !!shared.prefs.locks.sound;
    if (k === 'everyone') return !!shared.prefs.locks.everyone;
    if (typeof k === 'string' && k.slice(0, 5) === 'dept:') { var d = deptById(k.slice(5)); return !!(d && d.locked); }
    return false;
  }
  function tagLocked(t) { return isLaneLocked(laneOfTag(t)); }
  function laneLabel(k) {
    if (k === 'sound') return 'The Sound column';
    if (k === 'everyone') return 'Everyone\u2019s lane';
    var d = deptById(String(k).slice(5));
    return d ? d.name : 'That department';
  }
  function refuseLocked(k) {
    if (!isLaneLocked(k)) return false;
    toast(laneLabel(k) + ' is locked. Unlock it with \uD83D\uDD12 at the top of its lane to change it.', 3500);
    return true;
  }
  function toggleLock(k) {
    var now;
    if (k === 'sound' || k === 'everyone') {
      shared.prefs.locks[k] = !shared.prefs.locks[k];
      now = shared.prefs.locks[k];
      savePrefs();
      publish();
      render();
    } else {
      var d = deptById(String(k).slice(5));
      if (!d) return;
      d.locked = !d.locked;
      now = d.locked;
      commitDepts((d.locked ? 'Locked' : 'Unlocked') + ' ' + d.name);
    }
    toast(laneLabel(k) + ' ' + (now ? 'locked' : 'unlocked') + '.');
  }

  // ---- members used by the rest of the desk -------------------------------------------

  function deptName(id) { var d = deptById(id); return d ? d.name : ''; }
  function areaName(did, aid) {
    var d = deptById(did);
    var a = d ? d.areas.filter(function (x) { return x.id === aid; })[0] : null;
    return a ? a.name : '';
  }

  // the picture library's records by id (Slides.images is a function answering the map)
  function imageMap() {
    var S = Slides, m = S && S.images;
    return (typeof m === 'function' ? m.call(S) : m) || null;
  }
  function pictureName(id) {
    var lib = imageMap();
    if (!lib || !lib[id]) return 'missing picture';
    return lib[id].name || 'Picture';
  }

  function forWeb() {
    var sheets = {}, shifts = {};
    items().forEach(function (it) {
      if (!it || !it.id) return;
      var tags = stored(shared.store.sheets[it.id]).filter(function (t) { return t.kind !== 'audio'; });
      if (tags.length) {
        sheets[it.id] = tags.map(function (t) {
          var c = Object.assign({}, t);
          c.animName = t.anim && t.anim.kind === 'media' ? pictureName(t.anim.media) : '';
          return c;
        });
      }
      var log = shared.store.log[it.id];
      if (Array.isArray(log) && log.length) {
        shifts[it.id] = log.slice(-5).map(function (e) {
          return { id: e.id, at: e.at, by: e.by, delta: e.delta, scope: e.scope, reason: e.reason || '',
            n: Array.isArray(e.moves) ? e.moves.length : 0, overBy: e.overBy || 0, undoes: !!e.undoes };
        });
      }
    });
    var pd = {};
    try { if (Access && typeof Access.deptsForWeb === 'function') pd = Access.deptsForWeb() || {}; } catch (e) { pd = {}; }
    return { depts: shared.depts, sheets: sheets, shifts: shifts, passDepts: pd, locks: { everyone: !!shared.prefs.locks.everyone } };
  }

  function forItems(list) {
    return (Array.isArray(list) ? list : []).map(function (it) {
      return stored(it && shared.store.sheets[it.id]).map(function (t) { return JSON.parse(JSON.stringify(t)); });
    });
  }

  function adopt(list, lists) {
    if (!Array.isArray(lists)) return;
    (Array.isArray(list) ? list : []).forEach(function (it, i) {
      var l = lists[i];
      if (it && it.id && Array.isArray(l) && l.length) {
        shared.store.sheets[it.id] = l.map(function (t) { return TL.normTag(t, t && t.color); });
      }
    });
    adopting = true;
    try { commitTimelines(); } finally { adopting = false; }
  }

  function addDepts(names) {
    var out = {};
    var l = Array.isArray(names) ? names : [];
    l.forEach(function (n) {
      var name = String(n);
      var d = shared.depts.filter(function (x) { return x.name.toLowerCase() === name.toLowerCase(); })[0];
      if (!d) { d = TL.normDept({ name: name }, shared.depts.length); shared.depts.push(d); }
      out[name.toLowerCase()] = d.id;
    });
    if (l.length) commitDepts();
    return out;
  }

  // Answers {added, locked, full} so a caller can say what was kept out. Entries for an item
  // that is not in the programme are dropped; only those for locked lanes count as locked.
  function importCues(entries, replace) {
    var l = (Array.isArray(entries) ? entries : []).filter(function (e) { return e && itemById(e.item); });
    var ok = l.filter(function (e) { return !isLaneLocked(laneOfDept(e.dept || '')); });
    var locked = l.length - ok.length;
    if (locked) toast(plural(locked, 'cue') + ' ' + (locked === 1 ? 'was' : 'were') + ' for locked lanes and left out.', 4000);
    if (replace) {
      // a lock holds against an import too: only unlocked lanes' cues of the named items go
      ok.forEach(function (e) {
        shared.store.sheets[e.item] = sheetOf(e.item).filter(function (t) { return t.kind === 'audio' || tagLocked(t); });
      });
    }
    var added = 0, full = 0;
    ok.forEach(function (e) {
      var sheet = sheetOf(e.item);
      if (TL.cuesOf(stored(sheet)).length >= TL.MAX_TAGS && !(e.tag && e.tag.kind)) { full++; return; }
      var raw = Object.assign({}, e.tag, { dept: e.dept || '', by: deskName(), updatedAt: Date.now() });
      var d = deptById(raw.dept);
      var color = raw.color || (d && d.color) || TL.COLORS[sheet.length % 10];
      sheet.push(TL.normTag(raw, color));
      added++;
    });
    commitTimelines();
    return { added: added, locked: locked, full: full };
  }

  // The item the tab shows: the open cue form's, the rehearsed one, the live one while following
  // live, the chosen one, the live one, the first.
  function shownItem() {
    if (call(CueForm, 'isOpen')) { var f = itemById(call(CueForm, 'itemId')); if (f) return f; }
    if (shared.reh && shared.reh.playing) { var r = itemById(shared.reh.itemId); if (r) return r; }
    var l = shared.state && shared.state.status === 'running' ? liveItem() : null;
    if (shared.prefs.live && l) return l;
    return itemById(shared.prefs.sel) || l || items()[0] || null;
  }
  function selected() { return shownItem(); }

  function sections(scope, followedOnly) {
    var shown = selected();
    var f = shared.prefs.follow;
    var out = [];
    items().forEach(function (it, i) {
      var tags = stored(shared.store.sheets[it.id]).filter(function (t) { return t.kind !== 'audio'; });
      if (followedOnly && f.depts.length) tags = tags.filter(function (t) { return TL.concerns(t, { depts: f.depts, name: f.name }); });
      var sec = { n: i + 1, title: it.title, id: it.id, base: it.actualStart || it.plannedStart || null, len: it.durationSec || 0, tags: tags };
      if (scope === 'all' ? tags.length : shown && shown.id === it.id) out.push(sec);
    });
    return out;
  }

  function open(itemId, tagId) {
    if (!tagId) call(CueForm, 'close');
    if (shared.reh && shared.reh.itemId !== itemId) rehStop(true);
    shared.prefs.sel = itemId;
    shared.prefs.live = isLive(itemById(itemId));
    savePrefs();
    var doc = root.document;
    var btn = doc && doc.querySelector ? doc.querySelector('[data-tab="timeline"]') : null;
    if (btn && btn.click) btn.click();
    if (tagId) call(TimelineSheet, 'select', [String(tagId)]);
    if (tagId && CueForm) call(CueForm, 'open', [itemId, tagId]);
    else render();
  }

  // ---- phone edits --------------------------------------------------------------------

  // Who made a cue: "" (desk or file), "web" (a typed name only) or "pass:" + id.
  function originOf(m) { return m.pass ? 'pass:' + m.pass : m.role === 'control' ? '' : 'web'; }

  function mayEdit(old, m, sender) {
    if (m.role === 'control') return true;
    if (String(old.by || '').toLowerCase() !== sender.toLowerCase()) return false;
    // a typed name is no identity: only cues made under the same kind of caller qualify
    return (old.origin || '') === originOf(m) && old.origin !== '';
  }

  // The name a phone edit is made under. A sender without a pass who takes the desk's name (or
  // one that reads the same) is marked as the chat marks them; the server has marked those who
  // take a pass holder's name or "Control desk".
  function senderOf(m) {
    var who = { who: String(m.who || '') || 'Crew', role: m.role };
    if (m.pass) return who.who;
    [deskName(), Chat.deskName()].forEach(function (n) { Chat.asGuestIfDesk(who, n); });
    return who.who;
  }

  function receive(m) {
    try { receiveChecked(m); } catch (e) { if (root.console) root.console.error('timeline edit', e); }
  }
  function receiveChecked(m) {
    if (!isObj(m) || (m.op !== 'save' && m.op !== 'delete')) return;
    var item = typeof m.item === 'string' ? itemById(m.item) : null;
    if (!item) return;
    var tag = isObj(m.tag) ? m.tag : {};
    var sheet = sheetOf(item.id);
    var tid = tag.id === undefined || tag.id === null ? '' : String(tag.id);
    var old = tid ? sheet.filter(function (t) { return t.id === tid && !t._new; })[0] || null : null;
    if (old && old.kind) return;
    var target = m.op === 'save' ? laneOfDept(typeof tag.dept === 'string' ? tag.dept : '') : null;
    if (old && tagLocked(old)) return;
    if (target && isLaneLocked(target)) return;
    var sender = senderOf(m);
    if (old && !mayEdit(old, m, sender)) return;
    if (m.pass) {
      var pd = Access && typeof Access.depts === 'function' ? Access.depts(m.pass) : null;
      if (!Array.isArray(pd)) return;
      if (pd.length) {
        if (old && pd.indexOf(old.dept) < 0) return;
        if (m.op === 'save' && pd.indexOf(typeof tag.dept === 'string' ? tag.dept : '') < 0) return;
      }
    }
    var saved = editor;
    editor = sender;
    try {
      if (m.op === 'delete') {
        if (!old) return;
        shared.store.sheets[item.id] = sheet.filter(function (t) { return t !== old; });
        commitTimelines();
        return;
      }
      if (!old && TL.cuesOf(stored(sheet)).length >= TL.MAX_TAGS) return;
      var anim = isObj(tag.anim) && (tag.anim.kind === 'flash' || tag.anim.kind === 'icon') ? tag.anim
        : old && old.anim && old.anim.kind === 'media' ? old.anim : null;
      var raw = {
        id: old ? old.id : tag.id, kind: '', at: tag.at, dur: tag.dur, title: tag.title, desc: tag.desc,
        color: tag.color, dept: tag.dept, area: tag.area, internal: tag.internal, icon: tag.icon,
        midi: old ? old.midi : null, screen: old ? old.screen : false,
        clip: old ? old.clip : '', play: old ? old.play : '', playHow: old ? old.playHow : 'auto',
        who: tag.who, by: old ? old.by : sender, editedBy: old ? sender : '',
        shift: old ? old.shift : 0, alertMin: tag.alertMin, anim: anim, updatedAt: Date.now(),
        origin: old ? old.origin : originOf(m)
      };
      var d = deptById(typeof tag.dept === 'string' ? tag.dept : '');
      var t = TL.normTag(raw, d ? d.color : undefined);
      if (t.area && !(d && d.areas.some(function (a) { return a.id === t.area; }))) t.area = '';
      if (old) {
        var keepId = old.id;
        Object.keys(old).forEach(function (k) { delete old[k]; });
        Object.assign(old, t, { id: keepId });
      } else {
        sheet.push(t);
      }
      commitTimelines();
      toast(sender + ' ' + (old ? 'changed' : 'added') + ' a cue on \u201c' + item.title + '\u201d: ' + t.title, 4000);
    } finally {
      editor = saved;
    }
  }

  // ---- shifts -------------------------------------------------------------------------

  function applyShift(item, plan, delta, scope, reason, undoes) {
    var id = typeof item === 'string' ? item : item.id;
    var sheet = sheetOf(id);
    var who = deskName();
    (plan.moves || []).forEach(function (mv) {
      var t = sheet.filter(function (x) { return x.id === mv.id; })[0];
      if (!t) return;
      t.shift = (t.shift || 0) + (mv.to - t.at);
      t.at = mv.to;
      t.editedBy = who;
      t.updatedAt = Date.now();
    });
    var e = { id: TL.uid('s'), at: Date.now(), by: who, delta: delta, scope: scope, reason: reason || '',
      moves: (plan.moves || []).map(function (mv) { return [mv.id, mv.from, mv.to]; }), overBy: plan.overBy || 0 };
    if (undoes) e.undoes = undoes;
    var log = shared.store.log[id] || (shared.store.log[id] = []);
    log.push(e);
    if (log.length > LOG_MAX) shared.store.log[id] = log.slice(-LOG_MAX);
    commitTimelines();
    return e;
  }

  function signed(sec) { return (sec < 0 ? '\u2212' : '+') + TL.fmtOffset(Math.abs(sec)); }

  function undoShift(itemId) {
    var log = shared.store.log[itemId] || [];
    var e = log[log.length - 1];
    if (!e || e.undoes) return;
    var sheet = sheetOf(itemId);
    var moves = [];
    e.moves.forEach(function (mv) {
      var t = sheet.filter(function (x) { return x.id === mv[0]; })[0];
      if (t && t.at === mv[2]) moves.push({ id: mv[0], from: mv[2], to: mv[1] });
    });
    if (!moves.length) { toast('Those cues have been moved since: nothing to undo.'); return; }
    applyShift(itemId, { moves: moves, overBy: 0 }, -e.delta, 'undo', '', e.id);
    var skipped = e.moves.length - moves.length;
    toast('Put ' + plural(moves.length, 'cue') + ' back' + (skipped ? ' (' + skipped + ' moved by hand since, left alone)' : '') + '.');
  }

  X.add({ isObj: isObj, ui: ui, toast: toast, esc: esc, plural: plural, items: items, itemById: itemById,
    liveItem: liveItem, stored: stored, sheetOf: sheetOf, deptById: deptById, deskName: deskName,
    savePrefs: savePrefs, load: load, commitTimelines: commitTimelines, commitDepts: commitDepts,
    undoRedo: undoRedo, laneOfTag: laneOfTag, laneOfDept: laneOfDept, isLaneLocked: isLaneLocked,
    tagLocked: tagLocked, laneLabel: laneLabel, refuseLocked: refuseLocked, toggleLock: toggleLock,
    deptName: deptName, areaName: areaName, imageMap: imageMap, forWeb: forWeb, forItems: forItems,
    adopt: adopt, addDepts: addDepts, importCues: importCues, shownItem: shownItem, selected: selected,
    sections: sections, open: open, receive: receive, applyShift: applyShift, undoShift: undoShift });
})(typeof window !== 'undefined' ? window : this, CuesShared);
