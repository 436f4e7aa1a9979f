/* The desk's cue timeline: owns every item's cues, the departments and the
 * timeline prefs, saves them per profile, records each change as an undo
 * step and an activity entry, applies phone edits and publishes the
 * timeline blob. Every change goes through commitTimelines or commitDepts. */
/* global Timeline, ZQStore, UI, api, Activity, Access, Slides */
var Cues = (function (root) {
  'use strict';

  var TL = root.Timeline;
  var UNDO_MAX = 500;
  var LOG_MAX = 50;
  var K_SHEETS = 'zq-timelines', K_DEPTS = 'zq-depts', K_PREFS = 'zq-tl-prefs';

  var store = { sheets: {}, log: {} };
  var depts = [];
  var prefs = null;
  var undoList = [], redoList = [];
  var lastSnap = null;
  var prevSheets = {};
  var version = 0;
  var editor = '';       // the phone user whose edit is being committed
  var adopting = false;
  var applying = false;
  var state = null;      // the programme state from the bridge
  var pane = null;

  // ---- small helpers ------------------------------------------------------------------

  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function ui() { return root.UI || null; }
  function toast(text, ms) { var U = ui(); if (U && U.toast) U.toast(text, ms); }
  function esc(v) { return ui().esc(v); }
  function key(base) { return root.ZQStore && root.ZQStore.key ? root.ZQStore.key(base) : base; }
  function storage() { try { return root.localStorage || null; } catch (e) { return null; } }
  function readJson(base) {
    try {
      var s = storage();
      var t = s ? s.getItem(key(base)) : null;
      return t ? JSON.parse(t) : null;
    } catch (e) { return null; }
  }
  function writeJson(base, value) {
    try {
      storage().setItem(key(base), JSON.stringify(value));
      return true;
    } catch (e) {
      toast('Could not save the timeline (storage is full?)');
      return false;
    }
  }
  function plural(n, noun) { return n + ' ' + noun + (n === 1 ? '' : 's'); }
  function items() { return state && Array.isArray(state.items) ? state.items : []; }
  function itemById(id) {
    var l = items();
    for (var i = 0; i < l.length; i++) if (l[i] && l[i].id === id) return l[i];
    return null;
  }
  function liveItem() {
    var i = state ? state.currentIndex : -1;
    return typeof i === 'number' && i >= 0 ? items()[i] || null : null;
  }
  function stored(tags) { return (Array.isArray(tags) ? tags : []).filter(function (t) { return t && !t._new; }); }
  function sheetOf(id) { return store.sheets[id] || (store.sheets[id] = []); }
  function deptById(id) {
    for (var i = 0; i < depts.length; i++) if (depts[i].id === id) return depts[i];
    return null;
  }

  function deskName() {
    var n = prefs && prefs.follow && String(prefs.follow.name || '').trim();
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
        name: String(raw.follow.name || '').slice(0, 40)
      };
    }
    if (typeof raw.tr === 'boolean') p.tr = raw.tr;
    if (isObj(raw.locks)) Object.assign(p.locks, raw.locks);
    if (isObj(raw.midi)) Object.assign(p.midi, raw.midi);
    if (raw.goPull === true) p.goPull = true;
    return p;
  }
  function savePrefs() { writeJson(K_PREFS, prefs); }

  function load() {
    var s = readJson(K_SHEETS);
    store = isObj(s) && isObj(s.sheets) ? { sheets: s.sheets, log: isObj(s.log) ? s.log : {} } : { sheets: {}, log: {} };
    Object.keys(store.sheets).forEach(function (id) { if (!Array.isArray(store.sheets[id])) delete store.sheets[id]; });
    Object.keys(store.log).forEach(function (id) { if (!Array.isArray(store.log[id])) delete store.log[id]; });
    var d = readJson(K_DEPTS);
    depts = (Array.isArray(d) ? d : TL.DEFAULT_DEPTS()).map(TL.normDept);
    prefs = readPrefs(readJson(K_PREFS));
    prevSheets = copySheets();
    lastSnap = snapshot();
  }

  // ---- snapshots, announcement, undo --------------------------------------------------

  function copySheets() {
    var out = {};
    Object.keys(store.sheets).forEach(function (id) { out[id] = JSON.parse(JSON.stringify(stored(store.sheets[id]))); });
    return out;
  }
  function snapshot() {
    var s = { depts: JSON.stringify(depts) };
    Object.keys(store.sheets).forEach(function (id) { s['s:' + id] = JSON.stringify(stored(store.sheets[id])); });
    Object.keys(store.log).forEach(function (id) { s['l:' + id] = JSON.stringify(store.log[id]); });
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
    var A = root.Activity;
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
      if (entries.length && root.api && api.logActivity) api.logActivity(entries, editor || deskName());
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
    undoList.push({ before: before, after: after, label: label, at: Date.now(), by: editor || deskName() });
    if (undoList.length > UNDO_MAX) undoList.shift();
    redoList = [];
  }

  function publish() { if (root.api && api.publishWeb) api.publishWeb(); }

  function saveAll() {
    var ok = writeJson(K_SHEETS, { sheets: mapSheets(stored), log: store.log });
    return writeJson(K_DEPTS, depts) && ok;
  }
  function mapSheets(fn) {
    var out = {};
    Object.keys(store.sheets).forEach(function (id) { out[id] = fn(store.sheets[id]); });
    return out;
  }

  function commitTimelines(labels) {
    version += 1;
    Object.keys(store.sheets).forEach(function (id) { TL.followCues(store.sheets[id]); });
    writeJson(K_SHEETS, { sheets: mapSheets(stored), log: store.log });
    var texts = announce();
    recordUndo(labels || texts);
    publish();
    render();
  }
  function commitDepts(label) {
    version += 1;
    writeJson(K_DEPTS, depts);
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
        if (Array.isArray(parsed)) depts = parsed.map(TL.normDept);
      } else if (k.slice(0, 2) === 's:') {
        var id = k.slice(2);
        if (Array.isArray(parsed)) store.sheets[id] = parsed.map(function (t) { return TL.normTag(t, t && t.color); });
        else delete store.sheets[id];
      } else if (k.slice(0, 2) === 'l:') {
        if (Array.isArray(parsed)) store.log[k.slice(2)] = parsed;
        else delete store.log[k.slice(2)];
      }
    });
  }

  function undoRedo(dir, n) {
    var from = dir === 'redo' ? redoList : undoList, to = dir === 'redo' ? undoList : redoList;
    if (!from.length) { toast(dir === 'redo' ? 'Nothing to redo.' : 'Nothing to undo.'); return; }
    call('CueForm', 'close');
    call('CueSound', 'closePanel');
    call('TimelineSheet', 'cancelDrag');
    Object.keys(store.sheets).forEach(function (id) { store.sheets[id] = stored(store.sheets[id]); });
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
      version += 1;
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
    if (k === 'sound') return !!prefs.locks.sound;
    if (k === 'everyone') return !!prefs.locks.everyone;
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
      prefs.locks[k] = !prefs.locks[k];
      now = prefs.locks[k];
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
    var S = root.Slides, m = S && S.images;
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
      var tags = stored(store.sheets[it.id]).filter(function (t) { return t.kind !== 'audio'; });
      if (tags.length) {
        sheets[it.id] = tags.map(function (t) {
          var c = Object.assign({}, t);
          c.animName = t.anim && t.anim.kind === 'media' ? pictureName(t.anim.media) : '';
          return c;
        });
      }
      var log = store.log[it.id];
      if (Array.isArray(log) && log.length) {
        shifts[it.id] = log.slice(-5).map(function (e) {
          return { id: e.id, at: e.at, by: e.by, delta: e.delta, scope: e.scope, reason: e.reason || '',
            n: Array.isArray(e.moves) ? e.moves.length : 0, overBy: e.overBy || 0, undoes: !!e.undoes };
        });
      }
    });
    var pd = {};
    try { if (root.Access && typeof Access.deptsForWeb === 'function') pd = Access.deptsForWeb() || {}; } catch (e) { pd = {}; }
    return { depts: depts, sheets: sheets, shifts: shifts, passDepts: pd, locks: { everyone: !!prefs.locks.everyone } };
  }

  function forItems(list) {
    return (Array.isArray(list) ? list : []).map(function (it) {
      return stored(it && store.sheets[it.id]).map(function (t) { return JSON.parse(JSON.stringify(t)); });
    });
  }

  function adopt(list, lists) {
    if (!Array.isArray(lists)) return;
    (Array.isArray(list) ? list : []).forEach(function (it, i) {
      var l = lists[i];
      if (it && it.id && Array.isArray(l) && l.length) {
        store.sheets[it.id] = l.map(function (t) { return TL.normTag(t, t && t.color); });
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
      var d = depts.filter(function (x) { return x.name.toLowerCase() === name.toLowerCase(); })[0];
      if (!d) { d = TL.normDept({ name: name }, depts.length); depts.push(d); }
      out[name.toLowerCase()] = d.id;
    });
    if (l.length) commitDepts();
    return out;
  }

  // Answers {added, locked, full} so a caller can say what was kept out.
  function importCues(entries, replace) {
    var l = Array.isArray(entries) ? entries : [];
    var ok = l.filter(function (e) { return e && itemById(e.item) && !isLaneLocked(laneOfDept(e.dept || '')); });
    var locked = l.length - ok.length;
    if (locked) toast(plural(locked, 'cue') + ' ' + (locked === 1 ? 'was' : 'were') + ' for locked lanes and left out.', 4000);
    if (replace) {
      ok.forEach(function (e) { store.sheets[e.item] = sheetOf(e.item).filter(function (t) { return t.kind === 'audio'; }); });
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
    if (call('CueForm', 'isOpen')) { var f = itemById(call('CueForm', 'itemId')); if (f) return f; }
    if (reh && reh.playing) { var r = itemById(reh.itemId); if (r) return r; }
    var l = state && state.status === 'running' ? liveItem() : null;
    if (prefs.live && l) return l;
    return itemById(prefs.sel) || l || items()[0] || null;
  }
  function selected() { return shownItem(); }

  function sections(scope, followedOnly) {
    var shown = selected();
    var f = prefs.follow;
    var out = [];
    items().forEach(function (it, i) {
      var tags = stored(store.sheets[it.id]).filter(function (t) { return t.kind !== 'audio'; });
      if (followedOnly && f.depts.length) tags = tags.filter(function (t) { return TL.concerns(t, { depts: f.depts, name: f.name }); });
      var sec = { n: i + 1, title: it.title, id: it.id, base: it.actualStart || it.plannedStart || null, len: it.durationSec || 0, tags: tags };
      if (scope === 'all' ? tags.length : shown && shown.id === it.id) out.push(sec);
    });
    return out;
  }

  function open(itemId, tagId) {
    if (!tagId) call('CueForm', 'close');
    if (reh && reh.itemId !== itemId) rehStop(true);
    prefs.sel = itemId;
    prefs.live = isLive(itemById(itemId));
    savePrefs();
    var doc = root.document;
    var btn = doc && doc.querySelector ? doc.querySelector('[data-tab="timeline"]') : null;
    if (btn && btn.click) btn.click();
    if (tagId) call('TimelineSheet', 'select', [String(tagId)]);
    if (tagId && hook('CueForm')) call('CueForm', 'open', [itemId, tagId]);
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
    var sender = String(m.who || '') || 'Crew';
    if (old && !mayEdit(old, m, sender)) return;
    if (m.pass) {
      var pd = root.Access && typeof Access.depts === 'function' ? Access.depts(m.pass) : null;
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
        store.sheets[item.id] = sheet.filter(function (t) { return t !== old; });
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
    var log = store.log[id] || (store.log[id] = []);
    log.push(e);
    if (log.length > LOG_MAX) store.log[id] = log.slice(-LOG_MAX);
    commitTimelines();
    return e;
  }

  function signed(sec) { return (sec < 0 ? '\u2212' : '+') + TL.fmtOffset(Math.abs(sec)); }

  function undoShift(itemId) {
    var log = store.log[itemId] || [];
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

  // ---- live running -------------------------------------------------------------------

  var pass = null;          // {key, prev}
  var firedMarks = {};      // "now:" / "soon:" + id + ":" + at
  var goGuard = {};         // tag id -> ms until which the loop leaves it alone
  var lastFeed = null;      // JSON text of the last cue feed sent
  var audioCtx = null;

  function engine() { return root.TimerEngine || null; }
  function recOf(it) { return it && state && isObj(state.records) ? state.records[it.id] || null : null; }

  function hook(name) { return typeof root[name] !== 'undefined' && root[name] ? root[name] : null; }
  // A call into the cue form, MIDI or sound parts; their faults never stop the loop.
  function call(name, fn, args) {
    var o = hook(name);
    if (!o || typeof o[fn] !== 'function') return undefined;
    try { return o[fn].apply(o, args || []); } catch (e) { if (root.console) root.console.error(name + '.' + fn, e); return undefined; }
  }
  function monoNow() { return root.performance && performance.now ? performance.now() : Date.now(); }
  function isLive(it) {
    var l = state && state.status === 'running' ? liveItem() : null;
    return !!(l && it && l.id === it.id);
  }
  // The item whose 0:00 time code is matched to: the live item, else the chosen one, else the first.
  function followedItem() { var l = state && state.status === 'running' ? liveItem() : null; return l || itemById(prefs.sel) || items()[0] || null; }
  // The time-code offset of an item while the timeline follows time code for it, else null.
  // CueMidi.position() answers seconds of time code (or {secs, running}, or {t, running} already
  // relative to the item).
  function extPos(it) {
    var M = hook('CueMidi');
    if (!M || typeof M.position !== 'function') return null;
    if (typeof M.followsTimecode === 'function') { if (!call('CueMidi', 'followsTimecode', [it])) return null; }
    else { var f = followedItem(); if (!f || f.id !== it.id) return null; }
    var p = call('CueMidi', 'position', [it]);
    if (p === null || p === undefined) return null;
    var starts = isObj(prefs.midi.starts) ? prefs.midi.starts : {};
    var start = Number(starts[it.id]) || 0;
    if (typeof p === 'number') return isFinite(p) ? { t: p - start, running: true } : null;
    if (!isObj(p)) return null;
    var t = typeof p.t === 'number' ? p.t : typeof p.secs === 'number' ? p.secs - start : NaN;
    return isFinite(t) ? { t: t, running: p.running !== false } : null;
  }

  function itemPosition(it, now) {
    if (!it) return { t: null, len: 600, base: null, state: 'none' };
    var live = isLive(it);
    var r = recOf(it);
    if (reh && reh.playing && reh.itemId === it.id) {
      return { t: rehClock(), len: it.durationSec || 0, base: null, state: 'rehearse', rpaused: !!reh.paused };
    }
    var v = live && engine() ? engine().view(state, now || Date.now()) : null;
    var x = extPos(it);
    if (x) {
      var xt = typeof x.t === 'number' && isFinite(x.t) ? x.t : null;
      return { t: xt !== null && xt >= 0 ? xt : null, len: v ? Math.max(1, v.allottedMs / 1000) : it.durationSec || 0, base: null,
        state: 'ext', running: !!x.running, before: xt !== null && xt < 0 };
    }
    if (v) {
      return { t: v.elapsedMs / 1000, len: Math.max(1, v.allottedMs / 1000), base: r ? r.actualStart : null,
        state: state.paused ? 'paused' : 'live', over: v.remainingMs < 0 };
    }
    if (r && r.actualEnd) return { t: null, len: it.durationSec || 0, base: r.actualStart, state: 'done' };
    return { t: null, len: it.durationSec || 0, base: it.plannedStart || null, state: 'planned' };
  }

  // ---- rehearsal ----------------------------------------------------------------------

  var SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2];
  var reh = null;   // {itemId, from, to, loop, speed, playing, paused, start, t0, prevT}

  function rehClock() {
    if (!reh) return null;
    return reh.paused || !reh.playing ? reh.t0 : reh.t0 + (monoNow() - reh.start) / 1000 * reh.speed;
  }
  function anchor(t) { reh.t0 = t; reh.start = monoNow(); }
  function stopDeck(deck) { call('Mixer', 'stop', [deck]); }

  function rehPlay(itemId, from) {
    var it = itemById(itemId);
    if (!it) return;
    if (!reh || reh.itemId !== itemId) reh = { itemId: itemId, from: 0, to: null, loop: reh ? reh.loop : false, speed: reh ? reh.speed : 1 };
    if (typeof from === 'number' && isFinite(from)) reh.from = Math.max(0, from);
    if (reh.to !== null && reh.to <= reh.from) reh.to = null;
    if (isLive(it)) toast('Rehearsing the live item: the purple bar is the rehearsal; the live cues still go off with the countdown.', 4500);
    reh.playing = true;
    reh.paused = false;
    anchor(reh.from);
    reh.prevT = reh.from - 0.001;
    prefs.sel = itemId;
    prefs.live = false;
    savePrefs();
    stopDeck('reh');
    render();
  }
  function rehPause() {
    if (!reh || reh.paused) return;
    anchor(rehClock());
    reh.paused = true;
    stopDeck('reh');
    render();
  }
  function rehResume() {
    if (!reh || !reh.paused) return;
    reh.paused = false;
    anchor(reh.t0);
    render();
  }
  function rehStop(quiet) {
    if (!reh) return;
    reh = null;
    stopDeck('reh');
    if (!quiet) render();
  }
  function rehSpeed(x) {
    var n = Number(x);
    if (SPEEDS.indexOf(n) < 0) return;
    if (reh) { anchor(rehClock()); reh.speed = n; } else reh = { itemId: '', from: 0, to: null, loop: false, speed: n, playing: false, paused: false, t0: 0, start: 0, prevT: null };
    render();
  }
  function rehLoop(on) { if (reh) reh.loop = !!on; else reh = { itemId: '', from: 0, to: null, loop: !!on, speed: 1, playing: false, paused: false, t0: 0, start: 0, prevT: null }; render(); }
  // Sets from or to from typed text; answers false (after the toast) for a wrong offset.
  function rehRange(field, textValue) {
    var it = shownItem();
    if (!it) return false;
    var s = String(textValue == null ? '' : textValue).trim();
    var v = s === '' && field === 'to' ? null : TL.parseOffset(s);
    if (v === null && !(field === 'to' && s === '')) { toast('Use minutes:seconds, e.g. 1:30.'); return false; }
    if (!reh || reh.itemId !== it.id) reh = { itemId: it.id, from: 0, to: null, loop: reh ? reh.loop : false, speed: reh ? reh.speed : 1, playing: false, paused: false, t0: 0, start: 0, prevT: null };
    if (field === 'from') reh.from = v;
    else reh.to = v;
    if (reh.to !== null && reh.to <= reh.from) reh.to = null;
    if (!reh.playing) anchor(reh.from);
    render();
    return true;
  }
  function rehEndAt(sec) {
    var it = shownItem();
    if (!it) return;
    if (!reh || reh.itemId !== it.id) reh = { itemId: it.id, from: 0, to: null, loop: reh ? reh.loop : false, speed: reh ? reh.speed : 1, playing: false, paused: false, t0: 0, start: 0, prevT: null };
    reh.to = Math.round(sec) > reh.from ? Math.round(sec) : null;
    render();
  }
  function rehScene(itemId, sceneId) {
    var tags = stored(store.sheets[itemId]);
    var sc = tags.filter(function (t) { return t.id === sceneId && t.kind === 'scene'; })[0];
    if (!sc) return;
    var end = TL.sceneEnd(sc, tags);
    if (!reh || reh.itemId !== itemId) reh = { itemId: itemId, from: 0, to: null, loop: reh ? reh.loop : false, speed: reh ? reh.speed : 1 };
    reh.from = sc.at;
    reh.to = isFinite(end) ? end : null;
    rehPlay(itemId);
  }
  function rehEnd(it) {
    if (reh.to !== null) return reh.to;
    var tags = stored(store.sheets[it.id]);
    var e = it.durationSec || 0;
    TL.placedClips(tags).forEach(function (c) { e = Math.max(e, c.at + c.dur); });
    TL.cuesOf(tags).forEach(function (c) { e = Math.max(e, c.at + (c.dur || 0) + 5); });
    return e;
  }
  function rehearsal() {
    if (!reh) return null;
    return { itemId: reh.itemId, from: reh.from, to: reh.to, loop: !!reh.loop, speed: reh.speed, playing: !!reh.playing, paused: !!reh.paused, t: rehClock() };
  }

  // Mark: a cue where the bar is, in the single followed department.
  function mark() {
    if (!reh || !reh.playing) return null;
    var it = itemById(reh.itemId);
    if (!it) return null;
    var f = prefs.follow.depts;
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

  function viewer() { return { depts: prefs.follow.depts, name: prefs.follow.name }; }
  function laneName(t) {
    if (!t.dept) return '';
    var a = t.area ? areaName(t.dept, t.area) : '';
    return deptName(t.dept) + (a ? ' \u00b7 ' + a : '');
  }

  function cueFeed() {
    var it = state && state.status === 'running' ? liveItem() : state && state.status === 'ready' ? items()[0] || null : null;
    if (!it) return null;
    var list = TL.cuesOf(stored(store.sheets[it.id])).filter(function (t) { return !t.internal; }).map(function (t) {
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
    if (tag.midi && root.CueMidi && (how === 'live' || prefs.midi.rehearse)) root.CueMidi.send(tag.midi);
    if (how === 'live') {
      if (tag.screen && root.api && api.action) api.action('setCue', { id: tag.id, title: tag.title, desc: tag.desc, color: tag.color });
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
    var sh = store.sheets[id], c = sortCache[id];
    if (c && c.v === version && c.sheet === sh && c.n === (sh ? sh.length : 0)) return c;
    var tags = stored(sh);
    var cues = TL.sortTags(TL.cuesOf(tags));
    c = sortCache[id] = { v: version, sheet: sh, n: sh ? sh.length : 0, tags: tags, cues: cues,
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
  var showNowSlide = '';   // the picture the cue form's Show now put up
  var extPass = null;      // {id, prev} while following time code for an item that is not live
  var midiStepped = false;
  var drawn = null;        // what the last loop redraw showed, when the bar was not known

  function midiStep(it, pos, prev) { midiStepped = true; call('CueMidi', 'step', [it, pos, prev]); }

  function tick() {
    if (!state) return;
    midiStepped = false;
    var live = state.status === 'running' ? liveItem() : null;
    // picture clean-up: a timeline picture with no cue of the live item behind it comes off
    var slideId = state.slide && typeof state.slide.noteId === 'string' ? state.slide.noteId : '';
    if (showNowSlide && slideId !== showNowSlide) showNowSlide = '';
    if (slideId.slice(0, 3) === 'tl:' && slideId !== showNowSlide) {
      var owner = live ? sortedOf(live.id).tags.some(function (c) { return 'tl:' + c.id === slideId; }) : false;
      if (!owner && root.api && api.action) api.action('setSlide', null);
    }
    // cue feed, rebuilt only when the timelines or the feed's item changed
    var feedItem = live || (state.status === 'ready' ? items()[0] || null : null);
    var fk = version + '|' + (feedItem ? feedItem.id : '');
    if (fk !== feedKey) {
      feedKey = fk;
      var text = JSON.stringify(cueFeed());
      if (text !== lastFeed) { lastFeed = text; lastFeedSent = false; }
    }
    if (!lastFeedSent || !!state.cueFeed !== (lastFeed !== 'null')) {
      lastFeedSent = true;
      if (root.api && api.action) api.action('setCueFeed', JSON.parse(lastFeed));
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
    if (!it) { pass = null; call('CueSound', 'step', [null, null, null]); return; }
    var r = recOf(it);
    // the live run's position: time code when it follows this item, else the programme clock
    var pos = rpos && rpos.state === 'rehearse' ? liveOnly(it) : rpos;
    call('CueSound', 'step', [it, pos, pass ? pass.prev : null]);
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
    var cue = state.cue;
    if (cue && cue.id) {
      sorted = sortedOf(it.id).cues;
      var shownCue = sorted.filter(function (c) { return c.id === cue.id && c.screen; })[0];
      if (shownCue && TL.endOf(shownCue, sorted, pos.len) <= t && root.api && api.action) api.action('setCue', null);
    }
    var sid = state.slide && typeof state.slide.noteId === 'string' ? state.slide.noteId : '';
    if (sid.slice(0, 3) === 'tl:' && sid !== showNowSlide) {
      sorted = sorted || sortedOf(it.id).cues;
      var pic = sorted.filter(function (c) { return 'tl:' + c.id === sid; })[0];
      if (pic && TL.endOf(pic, sorted, pos.len) <= t && root.api && api.action) api.action('setSlide', null);
    }
  }
  // The live item's own position while it is also being rehearsed.
  function liveOnly(it) {
    var saved = reh;
    reh = null;
    try { return itemPosition(it); } finally { reh = saved; }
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
    if (!reh || !reh.playing) return;
    var it = itemById(reh.itemId);
    if (!it) { rehStop(true); return; }
    var pos = itemPosition(it);
    if (reh.paused) { stopDeck('reh'); call('CueSound', 'step', [it, pos, reh.prevT]); return; }
    var t = rehClock();
    var end = rehEnd(it);
    if (t >= end) {
      if (reh.loop && end > reh.from) {
        stopDeck('reh');
        anchor(reh.from);
        reh.prevT = reh.from - 0.001;
        t = reh.from;
        pos = itemPosition(it);
      } else {
        rehStop();
        toast('Rehearsal finished.');
        return;
      }
    }
    // the audio leads: a clip's real position within 2 s re-anchors the clock
    var heard = call('CueSound', 'step', [it, pos, reh.prevT]);
    if (typeof heard === 'number' && isFinite(heard) && Math.abs(heard - t) < 2) { anchor(heard); t = heard; pos = itemPosition(it); }
    var prev = reh.prevT;
    if (prev !== null && t > prev) {
      crossAndAlert(it, prev, t, 'rehearse');
      midiStep(it, pos, prev);
    }
    reh.prevT = t;
  }

  // Redraws by the tab's rule: every tick while the bar is known, else when what it shows changed.
  function upkeep() {
    var S = hook('TimelineSheet');
    if (S && typeof S.busy === 'function' && S.busy()) return;
    if (!pane || pane.classList.contains('hidden')) return;
    var it = shownItem();
    var pos = itemPosition(it);
    var free = !!call('Mixer', 'playing', ['free']);
    var key = [it ? it.id : '', pos.state, pos.len, items().length, state.currentIndex, free].join('|');
    if (pos.t === null && key === drawn) return;
    drawn = key;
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
    var tags = stored(store.sheets[it.id]);
    var up = TL.upcoming(tags, pos.t);
    if (!up.length) { toast('No more cues on this item.'); return; }
    var at = up[0].at;
    var next = up.filter(function (c) { return c.at === at; }).map(function (c) { return tags.filter(function (x) { return x.id === c.id; })[0]; });
    var s = Math.max(0, Math.floor(pos.t));
    var i = s - at;
    next.forEach(function (c) { goGuard[c.id] = Date.now() + 15000; fire(c, it, ctx.how); });
    var candidates = prefs.goPull ? tags.filter(function (x) { return x.kind !== 'audio' && x.at >= at; }) : next;
    var stay = candidates.filter(tagLocked);
    var moving = candidates.filter(function (x) { return !tagLocked(x); });
    var moves = moving.map(function (x) { return { id: x.id, from: x.at, to: Math.max(0, x.at + i) }; }).filter(function (m) { return m.to !== m.from; });
    if (moves.length) {
      moves.forEach(function (m) { goGuard[m.id] = Math.max(goGuard[m.id] || 0, Date.now() + 2000); });
      applyShift(it, { moves: moves, overBy: 0 }, i, prefs.goPull ? 'GO early, with the cues after it' : 'GO early',
        '\u201c' + next[0].title + '\u201d went at ' + TL.fmtOffset(s));
    }
    var extra = prefs.goPull && moves.length > next.length ? '; ' + plural(moves.length - next.length, 'later cue') + ' came forward too' : '';
    toast('GO: ' + next.map(function (c) { return c.title; }).join(' + ') +
      (i < 0 ? ' (' + TL.fmtOffset(-i) + ' early' + extra + ')' : '') +
      (stay.length ? ' \u00b7 ' + stay.length + ' in locked lanes stayed put' : ''), 4000);
  }

  // ---- the shift dialog ---------------------------------------------------------------

  function cueCount(n, verb) { return plural(n, 'cue') + (verb ? ' ' + (n === 1 ? verb + 's' : verb) : ''); }

  function shiftDialog() {
    var it = selected();
    if (!it) { toast('Load a programme first.'); return; }
    var all = stored(store.sheets[it.id]);
    if (!TL.cuesOf(all).length) { toast('This item has no cues to shift.'); return; }
    var live = liveItem();
    var liveNow = !!(state && state.status === 'running' && live && live.id === it.id);
    var pos = liveNow ? liveOnly(it) : itemPosition(it);
    if (pos.state === 'rehearse') pos.t = null;
    var hasAudio = all.some(function (t) { return t.kind === 'audio'; });
    var doc = root.document;
    var box = doc.createElement('div');
    box.className = 'modal';
    var startFrom = liveNow && pos.t !== null ? TL.fmtOffset(Math.ceil(pos.t)) : '0:00';
    box.innerHTML = '<div class="box" style="width:520px"><div class="body tl-shiftdlg">' +
      '<h3>Shift cues \u00b7 ' + esc(it.title) + '</h3>' +
      '<label>By <input type="text" id="shBy" value="1:00" title="Minutes:seconds, or minutes (e.g. 2 or 0:30)"></label> ' +
      '<label><input type="radio" name="shDir" value="1" checked> Later</label> <label><input type="radio" name="shDir" value="-1"> Earlier</label>' +
      '<div class="sh-quick">' + [['15 s', '0:15'], ['30 s', '0:30'], ['1 min', '1:00'], ['2 min', '2:00'], ['5 min', '5:00']].map(function (q) {
        return '<button type="button" data-q="' + q[1] + '">' + q[0] + '</button>';
      }).join(' ') + '</div>' +
      '<div><label><input type="radio" name="shScope" value="upcoming" checked> <span data-w="upcoming"></span></label></div>' +
      '<div><label><input type="radio" name="shScope" value="all"> <span data-w="all"></span></label></div>' +
      '<div><label><input type="radio" name="shScope" value="from"> <span data-w="from"></span></label> <input type="text" id="shFrom" value="' + startFrom + '" size="7"></div>' +
      '<div><label><input type="checkbox" id="shSound"' + (hasAudio ? ' checked' : ' disabled') + '> Move the sound clips too (cues stuck to music stay with it)</label></div>' +
      '<label>Why <input type="text" id="shWhy" maxlength="120" placeholder="e.g. Speaker started late"></label>' +
      '<p id="shPreview"></p><div id="shOverBox" class="hidden"><label><input type="checkbox" id="shOver"> <span id="shOverText"></span></label></div>' +
      '<div class="row"><button type="button" id="shCancel">Cancel</button> <button type="button" id="shGo" class="primary">Shift cues</button></div></div></div>';
    doc.body.appendChild(box);
    function q(sel) { return box.querySelector(sel); }
    function scope() { return box.querySelector('input[name=shScope]:checked').value; }
    function offered() {
      var withSound = q('#shSound').checked;
      return stored(store.sheets[it.id]).filter(function (t) {
        if (t.kind === 'audio' && !withSound) return false;
        return !tagLocked(t);
      });
    }
    function options(sc) {
      var by = TL.parseOffset(q('#shBy').value) || 0;
      var dir = Number(box.querySelector('input[name=shDir]:checked').value);
      return { delta: by * dir, scope: sc, from: TL.parseOffset(q('#shFrom').value) || 0, t: pos.t, lengthSec: pos.len };
    }
    function words(sc) {
      return sc === 'all' ? 'all cues' : sc === 'from' ? 'cues from ' + q('#shFrom').value.trim() + ' on' : 'cues not reached yet';
    }
    function update() {
      var sc = scope();
      ['upcoming', 'all', 'from'].forEach(function (k) {
        var n = TL.shiftPlan(offered(), options(k)).moves.length;
        var lbl = k === 'all' ? 'All cues, including ones already passed'
          : k === 'from' ? 'Cues from ' + q('#shFrom').value.trim() + ' on'
            : liveNow ? 'Cues not reached yet' : 'Cues not reached yet (the item isn\u2019t live: all of them)';
        box.querySelector('[data-w="' + k + '"]').textContent = lbl + ' (' + n + ')';
      });
      var o = options(sc);
      var prev = q('#shPreview');
      var go = q('#shGo');
      q('#shOverBox').classList.add('hidden');
      if (!o.delta) { prev.textContent = 'Enter how far to move them, e.g. 1:30 or 2.'; go.disabled = true; return null; }
      var plan = TL.shiftPlan(offered(), o);
      var amount = (o.delta < 0 ? '\u2212' : '+') + TL.fmtOffset(Math.abs(o.delta));
      if (!plan.moves.length) { prev.textContent = 'No cues to move with these settings.'; go.disabled = true; return null; }
      var text = 'Moves ' + cueCount(plan.moves.length) + ' ' + amount + ' (' + words(sc) + ').';
      if (plan.clamped) text += ' ' + plan.clamped + ' can\'t go before 0:00 and stop there.';
      if (plan.behind) text += ' \u26A0 ' + cueCount(plan.behind) + ' would land behind the bar (already passed), so ' + (plan.behind === 1 ? 'it won\u2019t' : 'they won\u2019t') + ' go off or give a heads-up.';
      if (plan.overtime.length) {
        text += ' \u26A0 ' + cueCount(plan.overtime.length) + ' would fall into overtime: after the item\'s end at ' + TL.fmtOffset(pos.len) + ', up to ' + TL.fmtOffset(plan.overBy) + ' over.';
        if (!liveNow) text += ' The item would need to run longer, or shift them less.';
        else {
          q('#shOverText').textContent = 'Also add ' + TL.fmtOffset(plan.overBy) + ' to this item\'s countdown so they fit';
          q('#shOverBox').classList.remove('hidden');
        }
      }
      prev.textContent = text;
      go.disabled = false;
      return plan;
    }
    function close() { box.remove(); doc.removeEventListener('keydown', onKey, true); }
    function submit() {
      var plan = update();
      if (!plan) return;
      var o = options(scope());
      var amount = (o.delta < 0 ? '\u2212' : '+') + TL.fmtOffset(Math.abs(o.delta));
      applyShift(it, plan, o.delta, words(scope()), q('#shWhy').value.trim());
      var added = !q('#shOverBox').classList.contains('hidden') && q('#shOver').checked;
      if (added && root.api && api.action) api.action('addTime', 1000 * Math.ceil(plan.overBy));
      close();
      toast('Shifted ' + cueCount(plan.moves.length) + ' ' + amount + '.' + (added ? ' Added ' + TL.fmtOffset(plan.overBy) + ' to the item.' : ''), 4000);
      if (plan.overtime.length && !added) {
        var el = doc.createElement('div');
        el.className = 'chat-pop tl-pop';
        el.innerHTML = '<div class="pop-head">Cues in overtime<button type="button" class="pop-x" aria-label="Dismiss">\u2715</button></div>' +
          '<div class="pop-body"><b>' + esc(it.title) + '</b><div>' + esc(cueCount(plan.overtime.length, 'now come') + ' after the item\'s end, up to ' +
          TL.fmtOffset(plan.overBy) + ' over. Add time to the item (\uFF0B1 min) or shift them earlier.') + '</div></div>';
        el.addEventListener('click', function (e) {
          el.remove();
          if (!(e.target.closest && e.target.closest('.pop-x'))) open(it.id);
        });
        var stack = popStack();
        stack.insertBefore(el, stack.firstChild);
      }
    }
    function onKey(e) {
      if (e.key === 'Escape') { e.preventDefault(); close(); }
      else if (e.key === 'Enter' && e.target && e.target.tagName === 'INPUT') { e.preventDefault(); submit(); }
    }
    doc.addEventListener('keydown', onKey, true);
    box.addEventListener('input', update);
    box.addEventListener('change', update);
    q('#shFrom').addEventListener('focus', function () { box.querySelector('input[name=shScope][value=from]').checked = true; update(); });
    box.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button') : null;
      if (e.target === box || (b && b.id === 'shCancel')) close();
      else if (b && b.dataset.q) { q('#shBy').value = b.dataset.q; update(); }
      else if (b && b.id === 'shGo') submit();
    });
    update();
  }

  // ---- the tab ------------------------------------------------------------------------

  function undoTitle() { return undoList.length ? 'Undo: ' + undoList[undoList.length - 1].label + ' (\u2318Z / Ctrl+Z)' : 'Nothing to undo'; }
  function redoTitle() { return redoList.length ? 'Redo: ' + redoList[redoList.length - 1].label + ' (\u21e7\u2318Z / Ctrl+Y)' : 'Nothing to redo'; }

  // The tab is drawn by TimelineSheet (js/tlsheet.js); without it the tab stays empty.
  function render() {
    var doc = root.document;
    if (!doc || !doc.getElementById) return;
    pane = pane || doc.getElementById('tabTimeline');
    if (!pane) return;
    var S = hook('TimelineSheet');
    if (S && typeof S.render === 'function') S.render();
  }

  function historyDialog() {
    var doc = root.document;
    var box = doc.createElement('div');
    box.className = 'modal';
    function draw() {
      var h = plural(undoList.length, 'step') + ' to undo' + (redoList.length ? ' \u00b7 ' + redoList.length + ' to redo' : '');
      function row(s, kind, k) {
        var d = new Date(s.at);
        var t = [d.getHours(), d.getMinutes(), d.getSeconds()].map(function (x) { return ('0' + x).slice(-2); }).join(':');
        return '<li><button type="button" data-' + kind + '="' + k + '"' + (kind === 'undo' ? ' title="Undo this' + (k > 1 ? ', and the ' + (k - 1) + ' steps after it' : '') + '"' : '') + '>' +
          t + ' ' + esc(s.label) + ' \u00b7 ' + esc(s.by) + '</button></li>';
      }
      var redo = redoList.map(function (s, i) { return row(s, 'redo', redoList.length - i); });
      var undo = undoList.slice().reverse().map(function (s, i) { return row(s, 'undo', i + 1); });
      box.innerHTML = '<div class="box" style="width:520px"><div class="body"><h3>Timeline history</h3><p>' + h + '</p>' +
        (undoList.length || redoList.length ? (redo.length ? '<p>Undone (click to do again)</p><ul>' + redo.join('') + '</ul>' : '') +
          '<p><b>' + (redo.length ? 'You are here' : 'You are here (the latest)') + '</b></p><ul>' + undo.join('') + '</ul>'
          : '<p>No changes yet in this session.</p>') +
        '<p class="note">Up to ' + UNDO_MAX + ' steps are kept while the app is open: every change, whoever made it (here or from a phone). Undoing is also saved and shows in the activity log.</p>' +
        '<button type="button" data-done="1">Done</button></div></div>';
    }
    draw();
    box.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button') : null;
      if (e.target === box || (b && b.dataset.done)) { box.remove(); return; }
      if (!b) return;
      if (b.dataset.undo) undoRedo('undo', Number(b.dataset.undo));
      else if (b.dataset.redo) undoRedo('redo', Number(b.dataset.redo));
      draw();
    });
    doc.addEventListener('keydown', function onKey(e) {
      if (e.key === 'Escape') { box.remove(); doc.removeEventListener('keydown', onKey); }
    });
    doc.body.appendChild(box);
  }

  function bind() {
    var doc = root.document;
    pane = doc.getElementById('tabTimeline');
    if (!pane) return;
    doc.addEventListener('keydown', function (e) {
      if (pane.classList.contains('hidden') || e.altKey) return;
      var a = doc.activeElement;
      var tag = a && a.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (a && a.isContentEditable)) return;
      if (call('CueForm', 'isOpen') || formBusy()) return;
      var U = ui();
      if (U && U.modalBusy && U.modalBusy(e)) return;
      var k = String(e.key).toLowerCase();
      if (k === 'g' && !e.ctrlKey && !e.metaKey) { go(); return; }
      if (k === 'm' && !e.ctrlKey && !e.metaKey && reh && reh.playing) { mark(); return; }
      if (!(e.ctrlKey || e.metaKey)) return;
      if (k === 'z' && !e.shiftKey) { e.preventDefault(); undoRedo('undo', 1); }
      else if (k === 'y' || (k === 'z' && e.shiftKey)) { e.preventDefault(); undoRedo('redo', 1); }
    });
  }
  // The clip panel holds the keyboard while it is open.
  function formBusy() {
    var doc = root.document;
    var p = doc && doc.querySelector ? doc.querySelector('.clip-panel:not(.hidden), #clipPanel:not(.hidden)') : null;
    return !!p;
  }

  function onState(p) {
    if (p && p.state) state = p.state;
    render();
  }

  function init() {
    load();
    var doc = root.document;
    if (doc && doc.getElementById) bind();
    setInterval(tick, 250);
    if (root.api && api.onState) {
      api.onState(onState);
      Promise.resolve(api.getState()).then(onState, function () {});
    }
  }

  if (TL && root.document) init();

  return {
    open: open, render: render, forWeb: forWeb, addDepts: addDepts, importCues: importCues, sections: sections,
    selected: selected, deptName: deptName, areaName: areaName,
    followed: function () { return prefs.follow.depts.slice(); },
    receive: receive, forItems: forItems, adopt: adopt,
    depts: function () { return depts; },
    version: function () { return version; },
    // used by the tab's own parts (the sheet, the cue form, MIDI and sound)
    commitTimelines: commitTimelines, commitDepts: commitDepts, undoRedo: undoRedo, deskName: deskName,
    isLaneLocked: isLaneLocked, tagLocked: tagLocked, refuseLocked: refuseLocked, toggleLock: toggleLock,
    laneOfTag: laneOfTag, laneOfDept: laneOfDept, laneLabel: laneLabel, laneName: laneName,
    applyShift: applyShift, undoShift: undoShift, itemPosition: itemPosition, go: go, goContext: goContext,
    shiftDialog: shiftDialog, historyDialog: historyDialog, tick: tick, shownItem: shownItem,
    item: itemById, fire: fire,
    undoDepth: function () { return undoList.length; },
    redoDepth: function () { return redoList.length; },
    undoTitle: undoTitle, redoTitle: redoTitle,
    sheet: function (id) { return sheetOf(id); },
    shiftLog: function (id) { return store.log[id] || []; },
    prefs: function () { return prefs; }, savePrefs: savePrefs,
    state: function () { return state; }, items: items, itemById: itemById, liveItem: liveItem, isLive: isLive,
    viewer: viewer, guarded: guarded,
    showNow: function (slideId) { showNowSlide = String(slideId || ''); },
    rehearsal: rehearsal, rehPlay: rehPlay, rehPause: rehPause, rehResume: rehResume, rehStop: rehStop,
    rehSpeed: rehSpeed, rehLoop: rehLoop, rehRange: rehRange, rehEndAt: rehEndAt, rehScene: rehScene, mark: mark,
    SPEEDS: SPEEDS
  };
})(typeof window !== 'undefined' ? window : this);
