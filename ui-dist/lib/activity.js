/* Activity log: turns changes of the programme and of the cue sheets into
 * short dated entries and merges them into a list, newest last. Pure
 * functions; the caller keeps the list. */
var Activity = (function () {
  'use strict';
  /* global TextKit */

  var MAX = 300;
  var MERGE_MS = 60000;
  var ICON = {
    dot: '\u2022',
    reset: '\u21BA',
    started: '\uD83C\uDFAC',
    live: '\u25B6',
    paused: '\u23F8',
    resumed: '\u23F5',
    finished: '\uD83C\uDFC1',
    holdOn: '\u23F9',
    holdOff: '\u23CF',
    plus: '\uFF0B',
    minus: '\uFF0D',
    message: '\uD83D\uDCAC',
    load: '\uD83D\uDCCB',
    tag: '\uD83C\uDFF7',
    changed: '\u270E',
    removed: '\uD83D\uDDD1'
  };

  var TK = typeof TextKit !== 'undefined' ? TextKit : require('./text.js');
  var counter = 0;
  var hasOwn = Object.prototype.hasOwnProperty;

  // Titles and names come from files and phones: made well-formed, cut by whole code points, so
  // no entry carries half a character (which the phones' copy of the list could not read).
  function str(v) { return TK.wellFormed(v); }
  function cut(s, n) { return TK.cut(s, n); }
  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function pad2(n) { return n < 10 ? '0' + n : String(n); }
  function quoted(title) { return '\u201C' + cut(str(title), 80) + '\u201D'; }

  function fmtSec(sec) {
    var n = typeof sec === 'number' ? sec : typeof sec === 'string' && sec.trim() !== '' ? Number(sec) : NaN;
    if (!isFinite(n)) n = 0;
    var s = Math.max(0, Math.round(n));
    var h = Math.floor(s / 3600);
    var m = Math.floor((s - 3600 * h) / 60);
    var rest = s - 3600 * h - 60 * m;
    return h > 0 ? h + ':' + pad2(m) + ':' + pad2(rest) : m + ':' + pad2(rest);
  }

  function liveItem(state) {
    var items = Array.isArray(state.items) ? state.items : [];
    var i = state.currentIndex;
    return typeof i === 'number' && i >= 0 && i < items.length && isRecord(items[i]) ? items[i] : null;
  }

  function snapProg(state) {
    if (!isRecord(state)) return null;
    var item = liveItem(state);
    return {
      status: state.status,
      index: state.currentIndex,
      paused: !!state.paused,
      hold: !!state.hold,
      item: item ? str(item.title) : '',
      itemId: item ? str(item.id) : '',
      title: str(state.title)
    };
  }

  function ev(kind, icon, text, key) {
    var e = { kind: kind, icon: icon, text: text };
    if (key !== undefined) e.key = key;
    return e;
  }

  function progEvents(before, after) {
    if (!before || !after) return [];
    if (before.status !== 'ready' && after.status === 'ready') return [ev('prog', ICON.reset, 'Programme reset')];
    var out = [];
    var bothRunning = before.status === 'running' && after.status === 'running';
    if (before.status === 'ready' && after.status === 'running') out.push(ev('prog', ICON.started, 'Programme started'));
    if (after.status === 'running' && after.itemId !== '' && !(before.status === 'running' && before.itemId === after.itemId)) {
      out.push(ev('prog', ICON.live, 'Now live: ' + quoted(after.item), 'live:' + after.itemId));
    }
    if (bothRunning && before.itemId === after.itemId && before.paused !== after.paused) {
      out.push(after.paused
        ? ev('prog', ICON.paused, 'Paused ' + quoted(after.item))
        : ev('prog', ICON.resumed, 'Resumed ' + quoted(after.item)));
    }
    if (before.status !== 'finished' && after.status === 'finished') out.push(ev('prog', ICON.finished, 'Programme finished'));
    if (before.hold !== after.hold) {
      out.push(after.hold ? ev('prog', ICON.holdOn, 'Holding screen on') : ev('prog', ICON.holdOff, 'Holding screen off'));
    }
    return out;
  }

  function actionEvent(name, arg, state) {
    if (name === 'addTime') {
      var ms = typeof arg === 'number' ? arg : typeof arg === 'string' && arg.trim() !== '' ? Number(arg) : NaN;
      if (!isFinite(ms)) ms = 0;
      var item = isRecord(state) && state.status === 'running' ? liveItem(state) : null;
      if (ms === 0 || !item) return null;
      var plus = ms > 0;
      return ev('prog', plus ? ICON.plus : ICON.minus,
        (plus ? 'Added ' : 'Took ') + fmtSec(Math.abs(ms) / 1000) + (plus ? ' to ' : ' from ') + quoted(item.title));
    }
    if (name === 'setMessage') {
      var text = isRecord(arg) ? arg.text : arg;
      var on = text != null && text !== false && String(text) !== '';
      return ev('prog', ICON.message, on ? 'Message sent to the stage' : 'Stage message cleared', 'msg');
    }
    if (name === 'load') {
      var p = isRecord(arg) ? arg : {};
      var title = str(p.title) !== '' ? p.title : 'Untitled programme';
      var count = '';
      if (Array.isArray(p.items)) count = ' (' + p.items.length + ' item' + (p.items.length === 1 ? '' : 's') + ')';
      return ev('note', ICON.load, 'Programme loaded: ' + quoted(title) + count);
    }
    return null;
  }

  // Options may give the look-ups as functions or as plain maps.
  function lookUp(source, key) {
    if (typeof source === 'function') return source(key);
    if (isRecord(source) && hasOwn.call(source, key)) return source[key];
    return undefined;
  }

  function tagEvents(beforeSheets, afterSheets, options) {
    var before = isRecord(beforeSheets) ? beforeSheets : {};
    var after = isRecord(afterSheets) ? afterSheets : {};
    var opts = isRecord(options) ? options : {};
    function listOf(sheets, id) {
      var l = hasOwn.call(sheets, id) ? sheets[id] : null;
      return Array.isArray(l) ? l.filter(isRecord) : [];
    }
    function itemTitle(id) {
      var t = str(lookUp(opts.itemTitle, id));
      return t !== '' ? t : 'an item';
    }
    function deptOf(tag) {
      return str(tag.dept) !== '' ? str(lookUp(opts.deptName, tag.dept)) : '';
    }
    function findById(list, id) {
      for (var i = 0; i < list.length; i++) if (str(list[i].id) === id) return list[i];
      return null;
    }
    // An entry about a department-only cue (before or after the change) names its title, so
    // it carries the departments a reader must hold, and the server leaves it out for others.
    function only(e, tags) {
      var depts = [];
      tags.forEach(function (t) {
        if (t && t.internal === true && depts.indexOf(str(t.dept)) < 0) depts.push(str(t.dept));
      });
      if (depts.length) { e.internal = true; e.depts = depts; }
      return e;
    }
    var ids = Object.keys(before);
    Object.keys(after).forEach(function (id) { if (!hasOwn.call(before, id)) ids.push(id); });

    var out = [];
    ids.forEach(function (itemId) {
      var oldList = listOf(before, itemId);
      var newList = listOf(after, itemId);
      var qItem = quoted(itemTitle(itemId));
      newList.forEach(function (tag) {
        var id = str(tag.id);
        var dept = deptOf(tag);
        var place = qItem + ' at ' + fmtSec(tag.at) + (dept !== '' ? ' \u00B7 ' + dept : '');
        var added = 'Added cue ' + quoted(tag.title) + ' on ' + place;
        var old = findById(oldList, id);
        if (!old) { out.push(only(ev('tag', ICON.tag, added, 'tag:' + id), [tag])); return; }
        var changes = [];
        if (old.at !== tag.at) changes.push('moved to ' + fmtSec(tag.at));
        if (old.title !== tag.title) changes.push('renamed from ' + quoted(old.title));
        if (old.dept !== tag.dept) changes.push(dept !== '' ? 'now for ' + dept : 'now for everyone');
        if (old.dur !== tag.dur || old.desc !== tag.desc || old.who !== tag.who ||
            old.alertMin !== tag.alertMin || old.color !== tag.color ||
            JSON.stringify(old.anim) !== JSON.stringify(tag.anim)) changes.push('details changed');
        if (changes.length) {
          var e = ev('tag', ICON.changed,
            'Changed cue ' + quoted(tag.title) + ' on ' + qItem + ': ' + changes.join(', '), 'tag:' + id);
          e.asAdded = added;
          out.push(only(e, [old, tag]));
        }
      });
      oldList.forEach(function (tag) {
        var id = str(tag.id);
        if (!findById(newList, id)) {
          out.push(only(ev('tag', ICON.removed, 'Removed cue ' + quoted(tag.title) + ' from ' + qItem, 'tag:' + id), [tag]));
        }
      });
    });
    return out;
  }

  function makeEntry(e, who, time) {
    var entry = {
      id: 'a' + Date.now().toString(36) + (counter++).toString(36),
      at: time,
      kind: e.kind === 'prog' || e.kind === 'note' || e.kind === 'tag' ? e.kind : 'prog',
      icon: str(e.icon) !== '' ? str(e.icon) : ICON.dot,
      text: cut(str(e.text), 240),
      who: cut(str(e.who) !== '' ? str(e.who) : str(who), 40)
    };
    if (e.key != null && str(e.key) !== '') entry.key = cut(str(e.key), 80);
    if (e.internal === true && Array.isArray(e.depts)) {
      entry.internal = true;
      entry.depts = e.depts.map(str);
    }
    return entry;
  }

  function push(list, events, who, time) {
    var out = Array.isArray(list) ? list.slice() : [];
    var at = typeof time === 'number' && isFinite(time) ? time : Date.now();
    var evs = Array.isArray(events) ? events : events ? [events] : [];
    evs.forEach(function (e) {
      if (!isRecord(e) || str(e.text) === '') return;
      var entry = makeEntry(e, who, at);
      var last = out.length ? out[out.length - 1] : null;
      var gap = last ? at - last.at : NaN;
      if (entry.key !== undefined && last && last.key === entry.key && last.who === entry.who &&
          gap >= 0 && gap < MERGE_MS) {
        if (last.icon === ICON.tag && str(e.asAdded) !== '') {
          entry.text = cut(str(e.asAdded), 240);
          entry.icon = ICON.tag;
        }
        // the merged entry still names what the earlier one named
        if (last.internal === true) {
          var depts = (entry.depts || []).slice();
          last.depts.forEach(function (d) { if (depts.indexOf(d) < 0) depts.push(d); });
          entry.internal = true;
          entry.depts = depts;
        }
        out[out.length - 1] = entry;
      } else {
        out.push(entry);
      }
    });
    if (out.length > MAX) out = out.slice(out.length - MAX);
    return out;
  }

  return {
    MAX: MAX,
    snapProg: snapProg,
    progEvents: progEvents,
    actionEvent: actionEvent,
    tagEvents: tagEvents,
    push: push,
    fmtSec: fmtSec
  };
})();

if (typeof module !== 'undefined') module.exports = Activity;
