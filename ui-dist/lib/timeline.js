/* Cue timeline records and maths, shared by the control desk and the crew
 * page so both normalise and compute the same. Pure functions and
 * constants; nothing here keeps state, touches storage or the page.
 * Offsets are whole seconds from the start of the item; wall-clock values
 * are milliseconds. */
var Timeline = (function () {
  'use strict';
  /* global TextKit */
  // cuts by whole code points; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('./text.js') : null;

  var COLORS = ['#3b82f6', '#22c55e', '#f59e0b', '#ef4444', '#a855f7',
    '#06b6d4', '#ec4899', '#84cc16', '#f97316', '#64748b'];
  var MAX_TAGS = 300;
  var ICON_FX = ['beat', 'bounce', 'shake', 'spin', 'fade', 'beat-fade', 'flip'];
  var CUE_COLUMNS = ['Item', 'At', 'Clock', 'Lasts', 'Title', 'Department', 'For',
    'Heads-up (min)', 'Animation', 'Notes', 'By', 'Shifted', 'Type', 'Area', 'Icon',
    'Department only'];
  var FAR = 1000000000;

  var ID_RE = /^[A-Za-z0-9_-]{1,40}$/;
  var ID0_RE = /^[A-Za-z0-9_-]{0,40}$/;
  var MEDIA_RE = /^[A-Za-z0-9_-]{1,64}$/;
  var COLOR_RE = /^#[0-9a-fA-F]{6}$/;
  var ICON_RE = /^fa-(solid|regular|brands) fa-[a-z0-9-]{1,48}$/;
  var FILE_RE = /^[A-Za-z0-9_-]{1,64}\.(mp3|wav|m4a|aac|ogg|flac)$/i;
  var PEAKS_RE = /^[A-Za-z0-9+/]{0,6000}$/;
  var B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  var NOTES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

  function clamp(v, a, b, d) {
    var n = Number(v);
    if (!isFinite(n)) return d;
    return n < a ? a : n > b ? b : n;
  }
  function text(v, n) {
    var s = v === null || v === undefined ? '' : String(v);
    if (s.length <= n) return s.trim();
    var out = '', k = 0;  // whole code points: never half a surrogate pair
    for (var ch of s) { if (k++ >= n) break; out += ch; }
    return out.trim();
  }
  function idOr(v, prefix) {
    var s = typeof v === 'string' || typeof v === 'number' ? String(v) : '';
    return ID_RE.test(s) ? s : uid(prefix);
  }
  function id0(v) {
    var s = typeof v === 'string' ? v : '';
    return ID0_RE.test(s) ? s : '';
  }
  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

  function uid(prefix) {
    var r = '';
    for (var i = 0; i < 4; i++) r += Math.floor(Math.random() * 36).toString(36);
    return String(prefix || '') + Date.now().toString(36) + r;
  }

  function isIcon(s) { return typeof s === 'string' && ICON_RE.test(s); }
  function isScene(t) { return !!t && t.kind === 'scene'; }

  function normMidi(m) {
    if (!isObj(m) || (m.type !== 'note' && m.type !== 'cc' && m.type !== 'pc')) return null;
    return {
      type: m.type,
      ch: Math.round(clamp(m.ch, 1, 16, 1)),
      num: Math.round(clamp(m.num, 0, 127, 60)),
      val: Math.round(clamp(m.val, 0, 127, 127))
    };
  }

  function normAnim(a) {
    if (!isObj(a)) return null;
    if (a.kind === 'flash') return { kind: 'flash' };
    if (a.kind === 'icon') {
      if (!isIcon(a.icon)) return null;
      return { kind: 'icon', icon: a.icon, fx: ICON_FX.indexOf(a.fx) >= 0 ? a.fx : 'beat' };
    }
    if (a.kind === 'media') {
      var m = typeof a.media === 'string' ? a.media : '';
      return MEDIA_RE.test(m) ? { kind: 'media', media: m } : null;
    }
    return null;
  }

  function normAudio(a) {
    var o = isObj(a) ? a : {};
    var file = typeof o.file === 'string' && FILE_RE.test(o.file) ? o.file : '';
    var peaks = typeof o.peaks === 'string' && PEAKS_RE.test(o.peaks) ? o.peaks : '';
    var mode = o.mode === 'live' || o.mode === 'rehearse' ? o.mode : (o.live === true ? 'live' : 'rehearse');
    return {
      file: file,
      peaks: peaks,
      len: clamp(o.len, 0, 21600, 0),
      in: clamp(o.in, 0, 21600, 0),
      vol: clamp(o.vol === undefined ? 1 : o.vol, 0, 1, 1),
      fadeIn: clamp(o.fadeIn, 0, 600, 0),
      fadeOut: clamp(o.fadeOut, 0, 600, 0),
      mode: mode,
      live: mode === 'live'
    };
  }

  // Missing numbers take the default; null/false/"" convert to 0 like Number() does.
  function num(v, a, b, d) { return v === undefined ? d : clamp(v, a, b, d); }

  // The field order is part of the contract: tag lists are compared as JSON text.
  // `origin` records who made the cue ("" desk or file, "web", "pass:" + id) so a
  // typed phone name alone never grants edits over others' cues.
  function normTag(raw, fallback) {
    var r = isObj(raw) ? raw : {};
    var kind = r.kind === 'scene' || r.kind === 'audio' ? r.kind : '';
    var plain = kind === '';
    var dept = id0(r.dept);
    var t = {};
    t.id = idOr(r.id, 't');
    t.kind = kind;
    t.at = Math.round(num(r.at, 0, 86400, 0));
    t.dur = Math.round(num(r.dur, 0, 21600, 0));
    t.title = text(r.title, 80) || 'Cue';
    t.desc = text(r.desc, 600);
    t.color = typeof r.color === 'string' && COLOR_RE.test(r.color) ? r.color
      : (typeof fallback === 'string' && COLOR_RE.test(fallback) ? fallback : '#3b82f6');
    t.dept = dept;
    t.area = dept ? id0(r.area) : '';
    t.internal = !!dept && r.internal === true;
    t.icon = isIcon(r.icon) ? r.icon : '';
    if (plain) {
      t.midi = normMidi(r.midi);
      t.screen = r.screen === true;
      t.clip = id0(r.clip);
      t.play = id0(r.play);
      t.playHow = r.playHow === 'manual' ? 'manual' : 'auto';
    }
    t.who = text(r.who, 40);
    t.by = text(r.by, 40);
    t.editedBy = text(r.editedBy, 40);
    t.shift = Math.round(num(r.shift, -86400, 86400, 0));
    t.alertMin = plain ? num(r.alertMin, 0, 60, 0) : 0;
    t.anim = plain ? normAnim(r.anim) : null;
    if (kind === 'audio') t.audio = normAudio(r.audio);
    t.updatedAt = typeof r.updatedAt === 'number' && r.updatedAt !== 0 && isFinite(r.updatedAt) ? r.updatedAt : Date.now();
    t.origin = typeof r.origin === 'string' && (r.origin === 'web' || /^pass:.{1,80}$/.test(r.origin)) ? r.origin : '';
    return t;
  }

  function normDept(raw, index) {
    var r = isObj(raw) ? raw : {};
    var areas = Array.isArray(r.areas) ? r.areas.slice(0, 12) : [];
    var i = Number(index) || 0;
    return {
      id: idOr(r.id, 'd'),
      name: text(r.name, 40) || 'Department',
      color: typeof r.color === 'string' && COLOR_RE.test(r.color) ? r.color : COLORS[((i % 10) + 10) % 10],
      areas: areas.map(function (a) {
        var o = isObj(a) ? a : {};
        return { id: idOr(o.id, 'a'), name: text(o.name, 40) || 'Area' };
      }),
      locked: r.locked === true
    };
  }

  function DEFAULT_DEPTS() {
    return [
      ['sound', 'Sound crew', '#22c55e'], ['projection', 'Projection', '#3b82f6'],
      ['graphics', 'Graphics', '#a855f7'], ['comms', 'Communication', '#f59e0b'],
      ['broadcast', 'Broadcast', '#ef4444'], ['musicians', 'Musicians', '#06b6d4']
    ].map(function (d) { return { id: d[0], name: d[1], color: d[2], areas: [], locked: false }; });
  }

  function list(tags) { return Array.isArray(tags) ? tags.filter(isObj) : []; }

  function sortTags(tags) {
    return list(tags).slice().sort(function (a, b) {
      if (a.at !== b.at) return a.at - b.at;
      return String(a.title || '').localeCompare(String(b.title || ''));
    });
  }
  function cuesOf(tags) { return list(tags).filter(function (t) { return !t.kind; }); }
  function audioOf(tags) {
    var l = list(tags);
    for (var i = 0; i < l.length; i++) if (l[i].kind === 'audio') return l[i];
    return null;
  }
  function audiosOf(tags) { return sortTags(list(tags).filter(function (t) { return t.kind === 'audio'; })); }

  function sceneEnd(scene, tags) {
    var s = sortTags(tags);
    for (var i = 0; i < s.length; i++) {
      var o = s[i];
      if (o.kind === 'scene' && o !== scene && o.at > scene.at && (o.dept || '') === (scene.dept || '')) return o.at;
    }
    return Infinity;
  }
  function scenes(tags) {
    return sortTags(tags).filter(isScene).map(function (s) { return { scene: s, from: s.at, to: sceneEnd(s, tags) }; });
  }
  function sceneAt(tags, t, dept) {
    if (t === null || t === undefined) return null;
    var d = dept || '';
    var found = null;
    scenes(tags).forEach(function (s) {
      if ((s.scene.dept || '') === d && s.from <= t && t < s.to) found = s.scene;
    });
    return found;
  }

  function endOf(cue, sorted, len) {
    if (cue.dur > 0) return cue.at + cue.dur;
    var s = list(sorted);
    for (var i = 0; i < s.length; i++) {
      var o = s[i];
      if (o.at > cue.at && !o.kind && (o.dept || '') === (cue.dept || '') &&
          (o.area || '') === (cue.area || '') && !(o.dur > 0)) return o.at;
    }
    return Math.max(Number(len) || 0, cue.at + 1) + FAR;
  }

  function activeAt(tags, t, len) {
    if (t === null || t === undefined) return [];
    var s = sortTags(cuesOf(tags));
    return s.filter(function (c) { return c.at <= t && t < endOf(c, s, len); }).reverse();
  }

  function upcoming(tags, t, horizon) {
    var p = t === null || t === undefined ? -1 : t;
    var h = horizon === null || horizon === undefined ? null : Number(horizon);
    return sortTags(cuesOf(tags)).filter(function (c) {
      return c.at > p && (h === null || c.at - p <= h);
    }).map(function (c) {
      var o = Object.assign({}, c);
      o.inSec = c.at - Math.max(0, p);
      return o;
    });
  }

  function badRange(from, to) {
    return from === null || from === undefined || to === null || to === undefined || to <= from;
  }
  function crossed(tags, from, to) {
    if (badRange(from, to)) return [];
    return sortTags(cuesOf(tags)).filter(function (c) { return from < c.at && c.at <= to; });
  }
  function alertsDue(tags, from, to) {
    if (badRange(from, to)) return [];
    return sortTags(cuesOf(tags)).filter(function (c) {
      if (!(c.alertMin > 0)) return false;
      var h = c.at - 60 * c.alertMin;
      return from < h && h <= to && c.at > to;
    });
  }

  function viewerName(v) { return String((v && v.name) || '').trim().toLowerCase(); }
  function nameIs(n, s) { return !!n && n === String(s || '').toLowerCase(); }
  function deptsOf(v) { return v && Array.isArray(v.depts) ? v.depts : []; }

  function visibleTo(tag, viewer) {
    if (!tag.internal || !viewer || viewer.all) return true;
    var n = viewerName(viewer);
    if (nameIs(n, tag.who) || nameIs(n, tag.by)) return true;
    return deptsOf(viewer).indexOf(tag.dept) >= 0;
  }
  function concerns(tag, viewer) {
    if (!viewer) return true;
    if (!visibleTo(tag, viewer)) return false;
    var n = viewerName(viewer);
    if (nameIs(n, tag.who) || nameIs(n, tag.by) || nameIs(n, tag.editedBy)) return true;
    var d = deptsOf(viewer);
    if (!d.length || !tag.dept) return true;
    return d.indexOf(tag.dept) >= 0;
  }

  function tickStep(len, height, gap) {
    var i = Number(len) / Math.max(1, Number(height) || 0) * (gap === undefined || gap === null ? 44 : gap);
    var steps = [5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];
    for (var k = 0; k < steps.length; k++) if (steps[k] >= i) return steps[k];
    return 7200;
  }

  function two(n) { return (n < 10 ? '0' : '') + n; }
  function fmtOffset(sec) {
    var s = Math.max(0, Math.round(Number(sec) || 0));
    var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    return h ? h + ':' + two(m) + ':' + two(r) : two(m) + ':' + two(r);
  }
  function fmtIn(sec) {
    var s = Math.max(0, Math.round(Number(sec) || 0));
    return s < 60 ? s + ' s' : fmtOffset(s);
  }
  function parseOffset(v) {
    var s = String(v === null || v === undefined ? '' : v).trim();
    if (!s) return null;
    if (/^\d+(\.\d+)?$/.test(s)) return Math.round(60 * Number(s));
    var parts = s.split(':').map(function (p) { return p === '' ? 0 : Number(p); });
    for (var i = 0; i < parts.length; i++) if (!isFinite(parts[i]) || parts[i] < 0) return null;
    if (parts.length === 3) return Math.round(3600 * parts[0] + 60 * parts[1] + parts[2]);
    if (parts.length === 2) return Math.round(60 * parts[0] + parts[1]);
    return null;
  }
  function parseMinutes(v) {
    var s = String(v === null || v === undefined ? '' : v).toLowerCase().trim();
    if (!s) return null;
    if (['none', 'no', 'off', '-', '0'].indexOf(s) >= 0) return 0;
    var m = /^(\d+(?:\.\d+)?|\.\d+)\s?(s|sec|secs|second|seconds|m|min|mins|minute|minutes)?$/.exec(s);
    if (!m) return null;
    var n = Number(m[1]);
    return m[2] && m[2][0] === 's' ? n / 60 : n;
  }

  function noteName(n) {
    var k = Math.round(Number(n) || 0);
    return NOTES[((k % 12) + 12) % 12] + (Math.floor(k / 12) - 2);
  }
  function midiBytes(m) {
    var x = normMidi(m);
    if (!x) return [];
    var c = x.ch - 1;
    if (x.type === 'note') return [[0x90 | c, x.num, Math.max(1, x.val)], [0x80 | c, x.num, 0]];
    if (x.type === 'cc') return [[0xB0 | c, x.num, x.val]];
    return [[0xC0 | c, x.num]];
  }
  function midiText(m) {
    var x = normMidi(m);
    if (!x) return '';
    var s = x.type === 'note' ? 'Note ' + noteName(x.num)
      : x.type === 'cc' ? 'CC ' + x.num + ' = ' + x.val : 'Program ' + (x.num + 1);
    return s + ' \u00b7 ch ' + x.ch;
  }

  function packPeaks(vals) {
    return (Array.isArray(vals) ? vals : []).map(function (v) {
      var i = Math.round(63 * (Number(v) || 0));
      return B64[i < 0 ? 0 : i > 63 ? 63 : i];
    }).join('');
  }
  function unpackPeaks(s) {
    return String(s || '').split('').map(function (c) {
      var i = B64.indexOf(c);
      return i < 0 ? 0 : i / 63;
    });
  }

  function fileLen(tag) {
    var a = (tag && tag.audio) || {};
    return a.len ? a.len : (a.in || 0) + (tag.dur || 0);
  }
  function clipGain(tag, p) {
    var dur = tag.dur || 0;
    if (!(p >= 0 && p < dur)) return 0;
    var a = tag.audio || {};
    var fi = Math.min(a.fadeIn || 0, dur), fo = Math.min(a.fadeOut || 0, dur);
    var ga = fi > 0 ? Math.min(1, p / fi) : 1;
    var gb = fo > 0 ? Math.min(1, (dur - p) / fo) : 1;
    return (a.vol === undefined ? 1 : a.vol) * ga * gb;
  }
  function clipLanes(clips) {
    var ends = [], lane = {};
    sortTags(clips).forEach(function (c) {
      var k = 0;
      while (k < ends.length && ends[k] > c.at) k++;
      ends[k] = c.at + (c.dur || 0);
      lane[c.id] = k;
    });
    return { lane: lane, n: Math.max(1, ends.length) };
  }

  function byId(tags, id) {
    var l = list(tags);
    for (var i = 0; i < l.length; i++) if (l[i].id === id) return l[i];
    return null;
  }
  function moveClip(tags, id, at) {
    var c = byId(tags, id);
    if (!c) return 0;
    var d = Math.max(0, Math.round(Number(at) || 0)) - c.at;
    if (!d) return 0;
    c.at = Math.max(0, c.at + d);
    list(tags).forEach(function (t) { if (!t.kind && t.clip === id) t.at = Math.max(0, t.at + d); });
    return d;
  }
  function trimClip(tags, id, edge, offset) {
    var c = byId(tags, id);
    if (!c) return false;
    if (!c.audio) c.audio = normAudio({});
    var L = fileLen(c);
    var inn = c.audio.in || 0;
    if (edge === 'start') {
      var lo = Math.max(0, c.at - inn), hi = c.at + c.dur - 1;
      var ns = Math.round(Math.min(hi, Math.max(lo, Number(offset) || 0)));
      var mv = ns - c.at;
      c.at = ns;
      c.audio.in = Math.max(0, inn + mv);
      c.dur -= mv;
    } else {
      c.dur = Math.round(Math.max(1, Math.min(L - inn, (Number(offset) || 0) - c.at)));
    }
    c.audio.len = L;
    return true;
  }
  function splitClip(tags, id, cut, newId) {
    var c = byId(tags, id);
    if (!c) return null;
    var r = Math.round(Number(cut) || 0) - c.at;
    if (!(r >= 1 && r <= c.dur - 1)) return null;
    var L = fileLen(c);
    var raw = JSON.parse(JSON.stringify(c));
    raw.id = newId || uid('t');
    raw.at = c.at + r;
    raw.dur = c.dur - r;
    raw.audio.in = (c.audio.in || 0) + r;
    raw.audio.len = L;
    raw.audio.fadeIn = 0;
    var n = normTag(raw, c.color);
    c.dur = r;
    c.audio.fadeOut = 0;
    c.audio.len = fileLen(c);
    list(tags).forEach(function (t) { if (!t.kind && t.clip === id && t.at >= n.at) t.clip = n.id; });
    tags.push(n);
    return n;
  }
  function followCues(tags) {
    var moved = [];
    cuesOf(tags).forEach(function (c) {
      if (c.play && c.playHow !== 'manual') {
        var clip = byId(tags, c.play);
        if (clip && clip.kind === 'audio' && moveClip(tags, c.play, c.at) && moved.indexOf(c.play) < 0) moved.push(c.play);
      }
    });
    return moved;
  }
  function placedClips(tags) {
    var manual = {};
    cuesOf(tags).forEach(function (c) { if (c.play && c.playHow === 'manual') manual[c.play] = true; });
    return audiosOf(tags).filter(function (a) { return !manual[a.id]; });
  }

  function shiftPlan(tags, opts) {
    var o = opts || {};
    var d = typeof o.delta === 'number' && isFinite(o.delta) ? Math.round(o.delta) : 0;
    var t = o.t === null || o.t === undefined ? null : o.t;
    var sorted = sortTags(tags);
    var sel = o.scope === 'all' ? sorted
      : o.scope === 'from' ? sorted.filter(function (x) { return x.at >= (Number(o.from) || 0); })
        : sorted.filter(function (x) { return t === null || x.at > t; });
    var clamped = 0, behind = 0, overtime = [], overBy = 0;
    var all = sel.map(function (x) {
      if (x.at + d < 0) clamped++;
      return { id: x.id, from: x.at, to: Math.max(0, x.at + d) };
    });
    var len = Number(o.lengthSec) || 0;
    sel.forEach(function (x, i) {
      var to = all[i].to;
      var end = to + (x.dur > 0 ? x.dur : 0);
      if (len && (to > len || (x.dur > 0 && end > len))) {
        overtime.push({ id: x.id, end: end });
        overBy = Math.max(overBy, end - len);
      }
      if (t !== null && all[i].from > t && to <= t) behind++;
    });
    return {
      moves: all.filter(function (m) { return m.to !== m.from; }),
      clamped: clamped, overtime: overtime, overBy: Math.max(0, overBy), behind: behind
    };
  }

  // ---- cue sheets ------------------------------------------------------------------

  var HEADS = [
    ['item', ['item', 'programme item', 'program item', 'segment', 'section', 'item no', 'item no.', 'item #', '#']],
    ['at', ['at', 'time', 'offset', 'start', 'starts at', 'start at', 'cue time', 'when', 'minute in', 'minutes in', 'time in']],
    ['clock', ['clock', 'clock time', 'time of day']],
    ['dur', ['lasts', 'duration', 'length', 'dur', 'for how long']],
    ['title', ['title', 'cue', 'tag', 'what', 'action', 'task', 'cue title']],
    ['dept', ['department', 'dept', 'team', 'group', 'crew']],
    ['area', ['area', 'subgroup', 'sub-group', 'lane', 'position', 'station']],
    ['type', ['type', 'kind']],
    ['icon', ['icon', 'symbol']],
    ['internal', ['department only', 'internal', 'private', /^only (for )?(the )?department$/]],
    ['who', ['for', 'person', 'who', 'assigned to', 'owner', 'responsible']],
    ['alert', [/^(heads-up|heads up|headsup|alert|warn|reminder|notify)/]],
    ['anim', ['animation', 'flash', 'effect']],
    ['desc', ['note', 'notes', 'description', 'details', 'desc', 'instruction', 'instructions']],
    ['color', ['color', 'colour']]
  ];
  function headFits(h, pats) {
    return pats.some(function (p) { return typeof p === 'string' ? p === h : p.test(h); });
  }
  var YES = ['yes', 'y', 'true', '1', '\u2713', 'x'];

  function parseCueRows(rows, options) {
    var o = options || {};
    var items = Array.isArray(o.items) ? o.items : [];
    var depts = Array.isArray(o.depts) ? o.depts : [];
    var out = { cues: [], newDepts: [], warnings: [] };
    var rs = Array.isArray(rows) ? rows : [];
    function cellText(c) { return String(c === null || c === undefined ? '' : c).trim(); }
    var hi = -1;
    for (var i = 0; i < rs.length && hi < 0; i++) {
      var r0 = Array.isArray(rs[i]) ? rs[i] : [];
      if (r0.some(function (c) { return headFits(cellText(c).toLowerCase(), HEADS[4][1]); })) hi = i;
    }
    if (hi < 0) {
      out.warnings.push('No \u201cTitle\u201d column was found. Use the template: its first row names the columns.');
      return out;
    }
    var head = rs[hi].map(function (c) { return cellText(c).toLowerCase(); });
    var col = {};
    HEADS.forEach(function (f) {
      for (var k = 0; k < head.length; k++) if (headFits(head[k], f[1])) { col[f[0]] = k; break; }
    });
    var missing = [], newLower = {};
    for (var n = hi + 1; n < rs.length; n++) {
      var row = Array.isArray(rs[n]) ? rs[n] : [];
      var get = function (f) { return col[f] === undefined ? '' : cellText(row[col[f]]); };
      var title = get('title'), atCell = get('at');
      if (!title && !atCell) continue;
      var rowNo = n + 1;
      var itemText = get('item'), item = null;
      if (!itemText) item = o.defaultItem || null;
      else {
        var m = /^(\d+)(\.?\s.*|\.)?$/.exec(itemText);
        if (m && items[Number(m[1]) - 1]) item = items[Number(m[1]) - 1].id;
        else {
          for (var q = 0; q < items.length && !item; q++) {
            if (items[q].id === itemText || String(items[q].title || '').trim().toLowerCase() === itemText.toLowerCase()) item = items[q].id;
          }
        }
      }
      if (!item) {
        var lbl = itemText || '(no item)';
        if (missing.indexOf(lbl) < 0) missing.push(lbl);
        continue;
      }
      var at = parseOffset(atCell);
      var clock = get('clock');
      if (at === null && clock && typeof o.clockToAt === 'function') at = o.clockToAt(item, clock);
      if (at === null || at === undefined) {
        out.warnings.push('Row ' + rowNo + ': \u201c' + (title || '?') + '\u201d has no time it happens (At), so it was left out.');
        continue;
      }
      var dcell = get('dept'), dept = '', deptObj = null;
      if (dcell && ['everyone', 'all', 'everybody', '-'].indexOf(dcell.toLowerCase()) < 0) {
        var name = TK.cut(dcell, 40);
        for (var k2 = 0; k2 < depts.length && !deptObj; k2++) {
          if (String(depts[k2].name).toLowerCase() === name.toLowerCase() || depts[k2].id === name) deptObj = depts[k2];
        }
        if (deptObj) dept = deptObj.id;
        else {
          if (!newLower[name.toLowerCase()]) { newLower[name.toLowerCase()] = true; out.newDepts.push(name); }
          dept = '+' + name.toLowerCase();
        }
      }
      var alertMin = parseMinutes(get('alert'));
      var scene = /^scene/i.test(get('type'));
      var icon = iconOf(get('icon'));
      var animCell = get('anim').toLowerCase(), anim = null;
      if (YES.indexOf(animCell) >= 0 || animCell === 'flash') anim = { kind: 'flash' };
      else {
        var am = /^icon\s*(.*)$/.exec(animCell);
        if (am && isIcon(icon)) anim = { kind: 'icon', icon: icon, fx: ICON_FX.indexOf(am[1].trim()) >= 0 ? am[1].trim() : 'beat' };
      }
      var area = '', acell = get('area');
      if (deptObj && acell) {
        var areas = Array.isArray(deptObj.areas) ? deptObj.areas : [];
        for (var z = 0; z < areas.length && !area; z++) {
          if (String(areas[z].name).toLowerCase() === acell.toLowerCase() || areas[z].id === acell) area = areas[z].id;
        }
        if (!area) out.warnings.push('Row ' + rowNo + ': ' + deptObj.name + ' has no area \u201c' + acell + '\u201d, so it went in the department\'s main lane.');
      }
      var cm = /^#?([0-9a-fA-F]{6})$/.exec(get('color'));
      out.cues.push({
        item: item,
        dept: dept,
        tag: {
          kind: scene ? 'scene' : '', at: at, dur: parseOffset(get('dur')) || 0,
          title: title || (scene ? 'Scene' : 'Cue'), desc: get('desc'), who: get('who'),
          alertMin: alertMin === null ? 0 : alertMin, anim: anim, color: cm ? '#' + cm[1] : '',
          area: area, icon: icon, internal: YES.indexOf(get('internal').toLowerCase()) >= 0
        }
      });
    }
    if (missing.length) {
      out.warnings.push('Rows for items that aren\'t in this programme were left out: ' +
        missing.slice(0, 5).map(function (s) { return '\u201c' + s + '\u201d'; }).join(', ') +
        (missing.length > 5 ? '\u2026' : '') + '. Use the item\'s number or exact title.');
    }
    return out;
  }
  function iconOf(cell) {
    var v = String(cell || '').toLowerCase();
    if (!v) return '';
    if (isIcon(v)) return v;
    v = v.replace(/^fa-/, '');
    var m = /^(solid|regular|brands) (.+)$/.exec(v);
    var r = m ? 'fa-' + m[1] + ' fa-' + m[2] : 'fa-solid fa-' + v.replace(/\s+/g, '-');
    return isIcon(r) ? r : '';
  }

  function cueRows(sections, deptName, clock, areaName) {
    var rows = [CUE_COLUMNS.slice()];
    (Array.isArray(sections) ? sections : []).forEach(function (sec) {
      sortTags(sec.tags).filter(function (t) { return t.kind !== 'audio'; }).forEach(function (t) {
        var a = t.anim;
        var animTxt = !a ? '' : a.kind === 'flash' ? 'Flash' : a.kind === 'icon' ? 'Icon ' + a.fx
          : a.kind === 'media' ? 'Picture on screens' : '';
        var icon = t.icon || (a && a.kind === 'icon' ? a.icon : '') || '';
        rows.push([
          sec.n + '. ' + sec.title,
          fmtOffset(t.at),
          sec.base !== null && sec.base !== undefined && typeof clock === 'function' ? clock(sec.base + 1000 * t.at) : '',
          t.dur ? fmtOffset(t.dur) : '',
          t.title,
          (t.dept && deptName ? deptName(t.dept) : '') || 'Everyone',
          t.who || '',
          t.alertMin || 0,
          animTxt,
          t.desc || '',
          t.by || '',
          t.shift ? (t.shift > 0 ? '+' : '-') + fmtOffset(Math.abs(t.shift)) : '',
          t.kind === 'scene' ? 'Scene' : 'Cue',
          t.area && typeof areaName === 'function' ? areaName(t.dept, t.area) : '',
          icon.replace(/^fa-solid fa-/, ''),
          t.internal ? 'Yes' : ''
        ]);
      });
    });
    return rows;
  }

  // Short rising tones for cue alerts on an audio context the caller owns: `gap` between tones,
  // `peak` gain, each tone `len` seconds.
  function chime(ctx, freqs, o) {
    freqs.forEach(function (f, n) {
      var t0 = ctx.currentTime + o.gap * n;
      var osc = ctx.createOscillator(), g = ctx.createGain();
      osc.frequency.value = f;
      g.gain.setValueAtTime(0.0001, t0);
      g.gain.exponentialRampToValueAtTime(o.peak, t0 + 0.02);
      g.gain.exponentialRampToValueAtTime(0.0001, t0 + o.len);
      osc.connect(g);
      g.connect(ctx.destination);
      osc.start(t0);
      osc.stop(t0 + o.len + 0.02);
    });
  }

  return {
    chime: chime,
    normTag: normTag, normDept: normDept, normMidi: normMidi, uid: uid,
    COLORS: COLORS, DEFAULT_DEPTS: DEFAULT_DEPTS, MAX_TAGS: MAX_TAGS, ICON_FX: ICON_FX, CUE_COLUMNS: CUE_COLUMNS,
    isIcon: isIcon, isScene: isScene, sortTags: sortTags, cuesOf: cuesOf, audioOf: audioOf, audiosOf: audiosOf,
    scenes: scenes, sceneEnd: sceneEnd, sceneAt: sceneAt, endOf: endOf, activeAt: activeAt, upcoming: upcoming,
    crossed: crossed, alertsDue: alertsDue, visibleTo: visibleTo, concerns: concerns, tickStep: tickStep,
    fmtOffset: fmtOffset, fmtIn: fmtIn, parseOffset: parseOffset, parseMinutes: parseMinutes,
    midiBytes: midiBytes, midiText: midiText, noteName: noteName, packPeaks: packPeaks, unpackPeaks: unpackPeaks,
    fileLen: fileLen, clipGain: clipGain, clipLanes: clipLanes, moveClip: moveClip, trimClip: trimClip,
    splitClip: splitClip, followCues: followCues, placedClips: placedClips, shiftPlan: shiftPlan,
    parseCueRows: parseCueRows, cueRows: cueRows
  };
})();

if (typeof module !== 'undefined') module.exports = Timeline;
