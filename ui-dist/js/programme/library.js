// Saved programmes (named copies in the profile's storage) and the programme file.
var ProgrammeLibrary = (function (root) {
  'use strict';
  /* global api, Cues, UI, ZQStore */

  var KEY = 'zq-programmes';
  var DAY = 86400000;

  var Kit = typeof root.UI !== 'undefined' ? root.UI
    : typeof require === 'function' ? require('../shell/ui.js') : null;
  var esc = Kit.esc;

  // File-name stem shared by every file the desk saves: ASCII letters, digits, "_", "-", spaces.
  var fileStem = (typeof root.DeskLogic !== 'undefined' ? root.DeskLogic
    : typeof require === 'function' ? require('../../lib/desk.js') : null).deskFileStem;

  function programmeFileName(name) { return fileStem(name, 'programme') + '.json'; }

  function clone(v) { return JSON.parse(JSON.stringify(v)); }

  function withoutIds(items) {
    return (items || []).map(function (it) {
      var c = clone(it);
      delete c.id;
      return c;
    });
  }

  function hasStart(it) { return it && typeof it.plannedStart === 'number' && isFinite(it.plannedStart); }

  function firstStart(items) {
    var it = (items || []).filter(hasStart)[0];
    return it ? it.plannedStart : null;
  }

  function parseDay(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text == null ? '' : text));
    if (!m) return null;
    var d = new Date(+m[1], +m[2] - 1, +m[3]);
    return d.getMonth() === +m[2] - 1 ? d : null;
  }

  function localMidnight(ms) { var d = new Date(ms); return new Date(d.getFullYear(), d.getMonth(), d.getDate()); }

  // Moves the items to another calendar day, keeping each one's local time of day.
  function redate(items, date) {
    var copies = (items || []).map(clone);
    var ref = firstStart(copies);
    var day = parseDay(date);
    if (ref == null || !day) return copies;
    var days = Math.round((day.getTime() - localMidnight(ref).getTime()) / DAY);
    copies.forEach(function (it) {
      if (!hasStart(it)) return;
      var d = new Date(it.plannedStart);
      it.plannedStart = new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, d.getHours(), d.getMinutes(),
        d.getSeconds(), d.getMilliseconds()).getTime();
    });
    return copies;
  }

  // The saved list as stored; anything that is not a JSON list reads as empty.
  function readList(text) {
    try {
      var v = JSON.parse(text);
      return Array.isArray(v) ? v.filter(function (e) { return e && typeof e === 'object' && !Array.isArray(e); }) : [];
    } catch (e) { return []; }
  }

  // Adds or replaces (same name ignoring case) an entry; a replaced entry keeps its id and place.
  function findByName(list, name) {
    var n = String(name).toLowerCase();
    for (var i = 0; i < list.length; i++) if (String(list[i].name).toLowerCase() === n) return i;
    return -1;
  }

  function buildEntry(prev, name, state, timelines, now) {
    var e = {
      id: prev && prev.id ? prev.id : 'p' + now.toString(36),
      name: name,
      title: state.title || '',
      savedAt: now,
      items: withoutIds(state.items)
    };
    if (timelines) e.timelines = timelines;
    return e;
  }

  function putEntry(list, entry) {
    var out = list.slice();
    var i = findByName(out, entry.name);
    if (i >= 0) out[i] = entry; else out.push(entry);
    return out;
  }

  function programmeFileText(title, items, timelines) {
    var f = { app: 'halvicor-countdown', version: 1, title: title || '', items: withoutIds(items) };
    if (timelines) f.timelines = timelines;
    return JSON.stringify(f, null, 2);
  }

  function anyCues(timelines) {
    return Array.isArray(timelines) && timelines.some(function (l) { return Array.isArray(l) && l.length > 0; });
  }

  function sections(items) { return (items || []).filter(function (it) { return it && it.header && it.header.text; }).length; }
  function totalMs(items) {
    return (items || []).reduce(function (s, it) { return s + (Number(it && it.durationSec) || 0) * 1000; }, 0);
  }

  function todayText(now) {
    var d = new Date(now);
    var p = function (n) { return (n < 10 ? '0' : '') + n; };
    return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
  }

  var logic = {
    redate: redate, readList: readList, findByName: findByName, buildEntry: buildEntry, putEntry: putEntry,
    programmeFileText: programmeFileText, programmeFileName: programmeFileName, fileStem: fileStem,
    withoutIds: withoutIds, anyCues: anyCues, firstStart: firstStart, todayText: todayText
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (typeof document === 'undefined') return;

  // Started with the desk (start.js).
  function init() {
    // ---- the page ------------------------------------------------------------

    var byId = UI.$;
    var Engine = typeof root.TimerEngine !== 'undefined' ? root.TimerEngine
      : typeof require === 'function' ? require('../../lib/engine.js') : null;
    function fmtDuration(ms) { return Engine.fmtDuration(ms); }
    function fmtTime(t) { return Engine.fmtTime(t); }

    var state = null;
    api.onState(function (r) { if (r && r.state) state = r.state; });
    function fresh() {
      return Promise.resolve(api.getState()).then(function (r) { if (r && r.state) state = r.state; return state; },
        function () { return state; });
    }
    function hasItems(s) { return !!(s && Array.isArray(s.items) && s.items.length); }

    function load() { try { return readList(ZQStore.get(KEY)); } catch (e) { return []; } }
    function store(list) { ZQStore.put(KEY, JSON.stringify(list)); }

    function writeProgramme(name, title, items, timelines) {
      return api.saveFile({
        name: programmeFileName(name), filterName: 'Programme', extensions: ['json'],
        text: programmeFileText(title, items, timelines), mime: 'application/json'
      });
    }

    var modal = byId('libraryModal');
    var nameEl = byId('libName');
    var saveBtn = byId('btnLibSave');
    var listEl = byId('libList');

    function originally(items) {
      var ps = firstStart(items);
      if (ps == null) return '—';
      return new Date(ps).toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }) + ' ' + fmtTime(ps);
    }

    function draw() {
      if (!listEl) return;
      var list = load().slice().sort(function (x, y) { return (Number(y.savedAt) || 0) - (Number(x.savedAt) || 0); });
      if (!list.length) {
        listEl.innerHTML = '<p class="muted">No saved programmes yet. Load or build a programme, then save it above.</p>';
        return;
      }
      var today = todayText(Date.now());
      listEl.innerHTML = '<table class="grid lib-table"><thead><tr><th>Programme</th><th>Items</th><th>Originally</th><th></th></tr></thead><tbody>' +
        list.map(function (e) {
          var items = Array.isArray(e.items) ? e.items : [];
          var n = sections(items);
          var saved = new Date(Number(e.savedAt) || 0).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
          var dated = firstStart(items) != null;
          return '<tr data-id="' + esc(e.id) + '"><td><div class="lib-name" title="' + esc(e.name) + '">' + esc(e.name) + '</div>' +
            '<div class="muted small">saved ' + esc(saved) + (n ? ' · ' + n + (n === 1 ? ' section' : ' sections') : '') + '</div></td>' +
            '<td>' + items.length + ' · ' + esc(fmtDuration(totalMs(items))) + '</td>' +
            '<td>' + esc(originally(items)) + '</td><td class="lib-acts">' +
            (dated ? '<input type="date" data-date value="' + today + '" title="Run it on this date"> ' : '') +
            '<button type="button" class="btn small primary" data-act="load">' + (dated ? 'Load for date' : 'Load') + '</button> ' +
            '<button type="button" class="btn small" data-act="export" title="Save as a file to share or back up">Export</button> ' +
            '<button type="button" class="btn small danger" data-act="del" title="Delete">✕</button></td></tr>';
        }).join('') + '</tbody></table>';
    }

    function open() {
      return fresh().then(function (s) {
        if (nameEl) nameEl.value = hasItems(s) ? (s.title || '') : '';
        if (saveBtn) saveBtn.disabled = !hasItems(s);
        draw();
        if (modal) modal.classList.remove('hidden');
      });
    }

    function save() {
      return fresh().then(function (s) {
        if (!hasItems(s)) return;
        var name = (nameEl && nameEl.value.trim()) || s.title || 'Programme';
        var list = load();
        var i = findByName(list, name);
        var asked = i >= 0 ? UI.ask('Replace the saved programme "' + list[i].name + '"?', 'Replace', false) : Promise.resolve(true);
        return asked.then(function (yes) {
          if (!yes) return;
          var tl = Cues.forItems(s.items);
          var prev = i >= 0 ? list[i] : null;
          var entry = buildEntry(prev, name, s, tl, Date.now());
          try {
            store(putEntry(list, entry));
          } catch (e) {
            UI.toast('Could not save: ' + (e && e.message ? e.message : String(e)));
            return;
          }
          UI.toast('Saved "' + entry.name + '"');
          draw();
        });
      });
    }

    function entryOf(id) { return load().filter(function (e) { return e.id === id; })[0]; }

    function loadEntry(e, date) {
      var stamp = Date.now().toString(36);
      var items = redate(e.items, date).map(function (it, k) { it.id = 'i' + (k + 1) + '_' + stamp; return it; });
      return fresh().then(function (s) {
        var running = s && s.status !== 'ready';
        return running ? UI.ask('Loading a programme resets the current run and its recorded timings. Continue? (Export the report first if you need it.)',
          'Load and reset', true) : true;
      }).then(function (yes) {
        if (!yes) return;
        return Promise.resolve(api.action('load', { title: e.title || e.name, items: items })).then(function () {
          if (e.timelines) Cues.adopt(items, e.timelines);
          if (modal) modal.classList.add('hidden');
          var day = parseDay(date);
          UI.toast('Loaded "' + e.name + '"' + (day ? ' for ' + day.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' }) : ''));
        });
      });
    }

    if (listEl) {
      listEl.addEventListener('click', function (ev) {
        var b = ev.target.closest('[data-act]');
        var row = b && b.closest('[data-id]');
        if (!row) return;
        var e = entryOf(row.getAttribute('data-id'));
        if (!e) return;
        var act = b.getAttribute('data-act');
        if (act === 'load') {
          var d = row.querySelector('[data-date]');
          loadEntry(e, d ? d.value : '');
        } else if (act === 'export') {
          writeProgramme(e.name, e.title, e.items, e.timelines)
            .then(function (path) { if (path) UI.toast('Exported ' + path); }, function () { /* a failing save stays quiet */ });
        } else if (act === 'del') {
          UI.ask('Delete the saved programme "' + e.name + '"? This can\'t be undone.', 'Delete', true).then(function (yes) {
            if (!yes) return;
            try { store(load().filter(function (x) { return x.id !== e.id; })); } catch (err) { /* kept as it was */ }
            draw();
          });
        }
      });
    }

    function saveAsFile() {
      return fresh().then(function (s) {
        if (!hasItems(s)) { UI.toast('No programme is loaded.'); return; }
        var tl = Cues.forItems(s.items);
        if (!anyCues(tl)) tl = null;
        return writeProgramme(s.title, s.title, s.items, tl).then(function (path) {
          if (path) UI.toast('Saved ' + path + (tl ? ' with its timelines' : ''));
        }, function () { /* a failing save stays quiet */ });
      });
    }

    function wire(id, fn) { var b = byId(id); if (b) b.addEventListener('click', fn); }
    wire('btnLibrary', open);
    wire('btnSaveFile', saveAsFile);
    wire('btnLibSave', save);
    wire('btnLibDone', function () { if (modal) modal.classList.add('hidden'); });
    wire('btnLibOpen', function () {
      if (modal) modal.classList.add('hidden');
      var f = byId('fileInput');
      if (f) f.click();
    });
    if (nameEl) nameEl.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); if (saveBtn && !saveBtn.disabled) save(); } });

  }
  return { init: init };
})(typeof window !== 'undefined' ? window : globalThis);
