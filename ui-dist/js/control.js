/* Control desk: the programme list, the live panel, live controls, the item
 * editor, the item settings dialog, desk keys, the close question and the
 * report dialog. The desk never changes the programme itself: every control
 * sends an action through api.action and the desk redraws from api.onState.
 *
 * The pure helpers at the top also load under node for the tests; the page
 * wiring runs only where the desk markup exists. */
'use strict';

/* global TimerEngine, ProgrammeParser, ReportView, ReportPdf, api, UI, Screens, Cues, XLSX, OutputRender, HostApi */

var DESK_DASH = '\u2014';
var DESK_MINUS = '\u2212';

function deskDep(name, file) {
  var g = typeof globalThis !== 'undefined' ? globalThis : this;
  if (g && typeof g[name] !== 'undefined') return g[name];
  if (typeof require === 'function') { try { return require(file); } catch (e) { return null; } }
  return null;
}
var DeskTE = deskDep('TimerEngine', '../lib/engine.js');
var DeskPP = deskDep('ProgrammeParser', '../lib/parser.js');
var DeskRV = deskDep('ReportView', '../lib/report.js');

// ---------------------------------------------------------------------------
// Time forms shared by the editor and the item settings dialog

// Typed duration → whole seconds, or null. "10" is minutes, "5:30" minutes and
// seconds, "1:02:03" hours too; the rest goes to the import parser's forms.
function readDuration(text) {
  var t = String(text == null ? '' : text).trim().toLowerCase();
  if (!t) return null;
  var m = /^(\d+):(\d{1,2}):(\d{1,2})$/.exec(t);
  if (m) return +m[1] * 3600 + +m[2] * 60 + +m[3];
  m = /^(\d+(?:\.\d*)?|\.\d+):(\d{1,2})$/.exec(t);
  if (m) return Math.round(60 * parseFloat(m[1])) + +m[2];
  m = /^(\d+(?:[.,]\d*)?|[.,]\d+)$/.exec(t);
  if (m) return Math.round(60 * parseFloat(m[1].replace(',', '.')));
  var p = DeskPP && DeskPP.parseDuration ? DeskPP.parseDuration(t) : null;
  return p == null ? null : p;
}

// Seconds → "10", "5:30", "90" (minutes, a colon and two-digit seconds).
function writeDuration(sec) {
  var s = Math.round(Number(sec) || 0);
  if (s < 0) s = 0;
  var m = Math.floor(s / 60), r = s - 60 * m;
  return r ? m + ':' + (r < 10 ? '0' : '') + r : String(m);
}

function deskPad2(n) { return (n < 10 ? '0' : '') + n; }

// ms → "YYYY-MM-DDTHH:MM" in local time (the value of a datetime-local field).
function toLocalInput(ms) {
  if (ms == null || ms === 0) return '';
  var d = new Date(Number(ms));
  if (isNaN(d.getTime())) return '';
  return d.getFullYear() + '-' + deskPad2(d.getMonth() + 1) + '-' + deskPad2(d.getDate()) +
    'T' + deskPad2(d.getHours()) + ':' + deskPad2(d.getMinutes());
}

function fromLocalInput(text) {
  var t = String(text == null ? '' : text).trim();
  if (!t) return null;
  var m = /^(\d{4,})-(\d{1,2})-(\d{1,2})[T ](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$/.exec(t);
  var d;
  if (m) d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0), 0);
  else d = new Date(t);
  var ms = d.getTime();
  return isNaN(ms) ? null : ms;
}

// File-name stem of the files the desk saves.
function deskFileStem(name, fallback) {
  var s = String(name == null ? '' : name).replace(/[^A-Za-z0-9_\- ]/g, '').trim()
    .replace(/\s+/g, '-').toLowerCase();
  return s || (fallback == null ? 'programme' : fallback);
}

// Report file stem: the title (or "programme") cleaned, then "-report".
function reportFileBase(title) {
  var t = String(title == null ? '' : title) || 'programme';
  return deskFileStem(t, '') + '-report';
}

// The starter row's time: now with the minutes moved up to the next quarter.
function starterStart(now) {
  var d = new Date(now);
  d.setSeconds(0, 0);
  var m = d.getMinutes();
  if (m % 15) d.setMinutes(m + (15 - m % 15));
  return d.getTime();
}

// Re-times the items after `index` so each follows on from the one above;
// the edited item and everything before it keep their own starts.
function cascadeAfter(list, index) {
  if (!DeskTE || index < 0 || index >= list.length - 1) return list;
  DeskTE.cascadeTimes(list.slice(index));
  return list;
}

// A colour goes into markup only in the "#rrggbb" form.
function deskColor(c) { return typeof c === 'string' && /^#[0-9a-fA-F]{6}$/.test(c) ? c : ''; }

// ---------------------------------------------------------------------------
// Texts the desk builds

// "Added 2m 30s to the live item" / "Took 1h 30m off the live item".
function addedText(ms) {
  var s = Math.round(Math.abs(ms) / 1000);
  var out = '';
  if (s >= 3600) out += Math.floor(s / 3600) + 'h ';
  if (s % 3600 >= 60) out += Math.floor((s % 3600) / 60) + 'm ';
  if (s % 60) out += (s % 60) + 's';
  out = out.trim();
  return (ms < 0 ? 'Took ' : 'Added ') + out + (ms < 0 ? ' off' : ' to') + ' the live item';
}

// The question asked when the main window's close is requested.
function closeQuestion(state, outputs) {
  var reasons = [];
  if (state && state.status === 'running') reasons.push('the programme is running');
  var n = (Array.isArray(outputs) ? outputs : []).filter(function (o) { return o && o.open === true; }).length;
  if (n > 0) reasons.push(n + ' screen' + (n === 1 ? ' is' : 's are') + ' showing');
  reasons.push('sharing and NDI stop');
  var s = reasons.join(', ');
  return 'Close Halvicor Zivoridor? ' + s.charAt(0).toUpperCase() + s.slice(1) + '.';
}

// The run mark of a list row that is not live: {text, cls} or null.
function runMark(item, rec) {
  if (!rec) return null;
  if (rec.skipped && rec.actualStart == null) return { text: 'skipped', cls: 'skip' };
  if (rec.actualEnd == null || rec.actualStart == null) return null;
  // Added time does not excuse an overrun; time taken off shortens the item.
  var n = rec.actualEnd - rec.actualStart - (Number(rec.pausedMs) || 0) - (Number(item.durationSec) || 0) * 1000 -
    Math.min(0, Number(rec.extraMs) || 0);
  if (n > 999) return { text: DeskTE.fmtClock(-n), cls: 'over' };
  if (n < -999) return { text: DESK_MINUS + DeskTE.fmtClock(-n), cls: 'under' };
  return { text: 'on time', cls: 'under' };
}

// Schedule figure: {text, cls ('' | 'good' | 'bad')}.
function showSchedule(delta) {
  if (delta == null || !isFinite(delta)) return { text: DESK_DASH, cls: '' };
  var a = Math.abs(delta);
  if (a < 60000) return { text: 'On time', cls: 'good' };
  return { text: DeskTE.fmtDuration(a) + (delta > 0 ? ' behind' : ' ahead'), cls: delta > 0 ? 'bad' : 'good' };
}

// The big clock's font size for N characters in W × H pixels.
function clockFontSize(n, w, h) {
  var N = Math.max(4, n);
  return Math.floor(Math.max(24, Math.min(150, (w - 8) / (0.62 * N), h / 1.08)));
}

// Class list of the clock card for a view and the overtime settings.
function cardClass(state, v, ot) {
  var c = 'clockcard phase-' + v.phase;
  if (state.paused) c += ' paused';
  if (ot.blink === false) c += ' no-flash';
  if (v.phase === 'over') c += ' ot-bg-' + ot.bg;
  return c;
}

/* Desk keys. `e` carries key and modifier flags; `ctx` says what the page is
 * doing: {dialogShown, blocking, busy, typing, startDisabled, screen}. The
 * answer names what to do, or null when the key is left alone. */
function deskKey(e, ctx) {
  var k = e.key;
  if (k === 'Escape') {
    if (ctx.dialogShown && !ctx.blocking) return { kind: 'escape' };
  }
  if (ctx.busy) return null;
  var lower = typeof k === 'string' && k.length === 1 ? k.toLowerCase() : k;
  if (lower === 'n' && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey) return { kind: 'new', prevent: true };
  if (ctx.typing) return null;
  switch (lower) {
    case ' ':
      return ctx.startDisabled ? { kind: 'none', prevent: true } : { kind: 'action', name: 'togglePause', prevent: true };
    case 'ArrowRight': case 'PageDown': return { kind: 'action', name: 'clickNext', prevent: true };
    case 'ArrowLeft': case 'PageUp': return { kind: 'action', name: 'clickPrev', prevent: true };
    case '+': case '=': return { kind: 'action', name: 'addTime', arg: 60000 };
    case '-': case '_': return { kind: 'action', name: 'addTime', arg: -60000 };
    case 'h': return { kind: 'action', name: 'setScreen', arg: ctx.screen === 'holding' ? 'live' : 'holding' };
    case 'b': return { kind: 'action', name: 'setScreen', arg: ctx.screen === 'blank' ? 'live' : 'blank' };
    case 'l': return e.ctrlKey || e.metaKey ? null : { kind: 'list' };
  }
  return null;
}

// The template's rows: a header and six items dated tomorrow.
function templateRows(now) {
  var d = new Date(now == null ? Date.now() : now);
  d.setDate(d.getDate() + 1);
  var D = d.getFullYear() + '-' + deskPad2(d.getMonth() + 1) + '-' + deskPad2(d.getDate());
  return [
    ['Date', 'Time', 'Title', 'Duration', 'Timer', 'Speaker', 'Description'],
    [D, '09:00', 'Welcome & opening prayer', 10, 'Zivoridor', 'MC', 'Welcome guests, housekeeping notices'],
    [D, '09:10', 'Opening hymn', 5, 'Zivoridor', 'Choir', ''],
    [D, '09:15', 'Keynote address', 45, 'Zivoridor', 'Guest speaker', 'Main talk followed by short Q&A'],
    [D, '10:00', 'Break', 15, 'Clock', '', 'Refreshments in the hall'],
    [D, '10:15', 'Panel discussion', 40, 'Zivoridor', 'Panel', ''],
    [D, '10:55', 'Closing remarks', 5, 'Zivoridor', 'Host', 'Thank-yous and announcements']
  ];
}

function templateCsv(rows) {
  return '\ufeff' + rows.map(function (r) {
    return r.map(function (c) {
      if (typeof c === 'number') return String(c);
      var s = String(c == null ? '' : c);
      return /["\n,]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
    }).join(',');
  }).join('\r\n');
}

function deskRandId(n) {
  var s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

/* The editor's save: rows → clean items. `opts`: {edit (bool), knownIds (Set
 * of the current programme's ids)}. Rows without a title and a duration are
 * dropped; ids stay only for edited rows of the current programme. */
function cleanItems(rows, opts) {
  var given = {};
  function assignItemId(row) {
    var id = row.id;
    if (!(opts.edit && id && !given[id] && opts.knownIds && opts.knownIds.has(id))) {
      do { id = 'i' + deskRandId(7); } while (given[id]);
    }
    given[id] = true;
    return id;
  }
  var kept = rows.filter(function (r) {
    var d = r.durationSec;
    return String(r.title == null ? '' : r.title).trim() !== '' || (d != null && d !== 0);
  });
  return kept.map(function (r, k) {
    var ps = typeof r.plannedStart === 'number' && isFinite(r.plannedStart) && r.plannedStart !== 0 ? r.plannedStart : null;
    var it = {
      id: assignItemId(r),
      title: String(r.title == null ? '' : r.title).trim() || 'Item ' + (k + 1),
      description: String(r.description == null ? '' : r.description).trim(),
      speaker: String(r.speaker == null ? '' : r.speaker).trim(),
      plannedStart: ps,
      durationSec: Math.max(1, Math.round(Number(r.durationSec) || 0)),
      timing: r.timing === 'clock' && ps != null ? 'clock' : 'countdown'
    };
    if (typeof r.overtime === 'boolean') it.overtime = r.overtime;
    if (r.look) it.look = r.look;
    if (r.looks && typeof r.looks === 'object' && Object.keys(r.looks).length) it.looks = Object.assign({}, r.looks);
    if (r.header && String(r.header.text == null ? '' : r.header.text).trim() !== '') {
      it.header = { text: String(r.header.text).trim(), color: r.header.color };
    }
    return it;
  });
}

// The run-button labels and enabling for a state.
function runButtons(state) {
  var has = !!(state && state.items && state.items.length);
  var st = state ? state.status : 'ready';
  var running = st === 'running';
  return {
    startLabel: st === 'ready' ? 'Start' : st === 'finished' ? 'Finished' : state.paused ? 'Resume' : 'Pause',
    startGo: !(running && !state.paused),
    startEnabled: has && st !== 'finished',
    nextEnabled: has && st !== 'finished',
    prevEnabled: running,
    finishEnabled: running
  };
}

// The row question before a jump, by status.
function jumpQuestion(status, title) {
  var q = '"' + title + '"';
  if (status === 'running') return 'Jump to ' + q + ' and start it now?';
  if (status === 'finished') return 'Re-open the programme and start ' + q + ' now?';
  return 'Start the programme from ' + q + '?';
}

// ---------------------------------------------------------------------------
// The page

var CountdownReport = {
  fileBase: function () {
    var st = typeof deskCurrentState === 'function' ? deskCurrentState() : null;
    return reportFileBase(st ? st.title : '');
  },
  pdf: function () {
    var st = deskCurrentState();
    var logo = new Promise(function (resolve) {
      if (typeof Image === 'undefined') return resolve(null);
      var img = new Image();
      img.onload = function () { resolve(img); };
      img.onerror = function () { resolve(null); };
      img.src = 'icon.png';
    });
    var fonts = typeof document !== 'undefined' && document.fonts && document.fonts.ready
      ? document.fonts.ready.catch(function () {}) : Promise.resolve();
    return Promise.all([logo, fonts]).then(function (got) {
      var opts = { logo: got[0] };
      if (typeof OutputRender !== 'undefined' && OutputRender.fontStack) opts.font = OutputRender.fontStack('inter', false);
      return ReportPdf.build(TimerEngine.report(st, Date.now()), opts);
    });
  }
};

var deskState = null;
function deskCurrentState() { return deskState; }

function deskEsc(v) {
  if (typeof UI !== 'undefined' && UI.esc) return UI.esc(v);
  return String(v == null ? '' : v).replace(/[&<>"']/g, function (c) {
    return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
  });
}

// The desk's passing notice.
function deskToast(text, ms) {
  var t = document.createElement('div');
  t.className = 'toast';
  t.textContent = String(text);
  document.body.appendChild(t);
  setTimeout(function () { t.remove(); }, ms == null ? 2600 : ms);
}

// The desk's blocking yes/no question: only its two buttons answer it.
function deskAsk(text, label, red) {
  return new Promise(function (resolve) {
    var m = document.createElement('div');
    m.className = 'modal blocking desk-ask';
    // Level 90, but above any floating dialog raised past it (the editor asks from inside itself).
    var top = 89;
    document.querySelectorAll('.modal:not(.hidden)').forEach(function (d) { top = Math.max(top, parseInt(d.style.zIndex, 10) || 0); });
    m.style.zIndex = String(top + 1);
    m.innerHTML = '<div class="box" style="max-width:460px"><div class="body"><div class="ask-body" style="font-size:15px"></div></div>' +
      '<div class="foot"><button type="button" class="btn" data-a="0">Cancel</button>' +
      '<button type="button" class="btn ' + (red ? 'danger' : 'primary') + '" data-a="1"></button></div></div>';
    m.querySelector('.ask-body').textContent = String(text);
    var ok = m.querySelector('[data-a="1"]');
    ok.textContent = label || 'OK';
    m.addEventListener('click', function (e) {
      var b = e.target.closest('[data-a]');
      if (!b) return;
      m.remove();
      resolve(b.getAttribute('data-a') === '1');
    });
    document.body.appendChild(m);
    ok.focus();
  });
}

// Entries other scripts call; set once the desk is wired.
var renderDesk, tickHero, openEditor, newProgramme, openItemSettings, openReport;

function deskInit() {
  var $ = function (id) { return document.getElementById(id); };
  var TE = TimerEngine;
  var card = $('clockcard');
  var store = {
    get: function (k) { try { return localStorage.getItem(k); } catch (e) { return null; } },
    set: function (k, v) { try { localStorage.setItem(k, v); } catch (e) { /* kept for the page's life */ } },
    del: function (k) { try { localStorage.removeItem(k); } catch (e) { /* ignored */ } }
  };
  function act(name, arg) {
    try {
      var p = api.action(name, arg);
      if (p && p.catch) p.catch(function (e) { console.error('action ' + name, e); });
    } catch (e) { console.error('action ' + name, e); }
  }
  function setText(el, t) { if (el && el.textContent !== t) el.textContent = t; }
  function setHTML(el, h) { if (el && el._deskHtml !== h) { el.innerHTML = h; el._deskHtml = h; } }
  function setCls(el, c) { if (el && el.className !== c) el.className = c; }
  function focused(el) { return el && document.activeElement === el; }
  function setVal(el, v) { if (el && !focused(el) && el.value !== v) el.value = v; }
  function show(el, on) { if (el) el.classList.toggle('hidden', !on); }
  function on(el, ev, fn) { if (el) el.addEventListener(ev, fn); }
  function items() { return deskState && Array.isArray(deskState.items) ? deskState.items : []; }
  function screensOk() { return typeof Screens !== 'undefined' && Screens; }
  function anyDialogShown() {
    return !!document.querySelector('.modal:not(.hidden), .item-set');
  }

  var listSig = '';
  var fitKey = '';
  var chipKey = '';

  // ---- figures ------------------------------------------------------------
  function figure(el, text, cls, tip) {
    if (!el) return;
    setText(el, text);
    el.classList.toggle('bad', cls === 'bad');
    el.classList.toggle('good', cls === 'good');
    var t = tip || '';
    if (el.title !== t) el.title = t;
  }

  // ---- the list -----------------------------------------------------------
  function dayLabel(ms) {
    try { return new Date(ms).toLocaleDateString([], { weekday: 'short', day: 'numeric', month: 'short' }); } catch (e) { return ''; }
  }

  function mark(text, cls, tip) {
    return '<span class="chip' + (cls ? ' ' + cls : '') + '"' + (tip ? ' title="' + deskEsc(tip) + '"' : '') + '>' + deskEsc(text) + '</span>';
  }

  function renderList() {
    var box = $('list');
    if (!box) return;
    var list = items();
    var st = deskState;
    if (!list.length) {
      box.innerHTML = '<div class="list-empty"><p><b>No programme loaded.</b></p>' +
        '<p class="muted">Import a CSV, Excel or JSON file, or build one by hand.</p>' +
        '<button type="button" class="btn primary" id="emptyImport">Import programme\u2026</button> ' +
        '<button type="button" class="btn" id="emptyCreate">Create by hand</button></div>';
      on($('emptyImport'), 'click', function () { var f = $('fileInput'); if (f) f.click(); });
      on($('emptyCreate'), 'click', function () { openEditor(null, false); });
      return;
    }
    var running = st.status === 'running';
    var ot = TE.normOt(st.ot);
    var html = '';
    var lastDay = '';
    var scr = screensOk();
    list.forEach(function (it, i) {
      var r = st.records ? st.records[it.id] : null;
      if (typeof it.plannedStart === 'number' && it.plannedStart) {
        var dl = dayLabel(it.plannedStart);
        if (dl && dl !== lastDay) html += '<div class="day">' + deskEsc(dl) + '</div>';
        if (dl) lastDay = dl;
      }
      if (it.header && it.header.text) {
        var hc = deskColor(it.header.color) || 'var(--accent)';
        html += '<div class="sec-head" style="--sec:' + hc + ';color:' + hc + '" title="' + deskEsc(it.header.text) + '">' +
          deskEsc(String(it.header.text).toUpperCase()) + '</div>';
      }
      var live = i === st.currentIndex && running;
      var cls = 'item';
      if (live) cls += ' current' + (st.paused ? ' paused' : '');
      if (running && i === st.currentIndex + 1) cls += ' upnext';
      if (r && r.actualEnd != null) cls += ' done';
      var sub = [];
      if (it.plannedStart) sub.push('<span class="it-time">' + deskEsc(TE.fmtTime(it.plannedStart)) + '</span>');
      if (TE.isClock(it)) {
        var to = TE.fmtTime(it.plannedStart + it.durationSec * 1000);
        sub.push(mark('\ud83d\udd50 to ' + to, 'skip', 'Counts down to ' + to));
      }
      if (it.overtime === false && ot.atZero !== 'stop') sub.push(mark('\u23f9 stops at 0', 'skip', 'Stops at 00:00 (no overtime)'));
      else if (it.overtime === true && ot.atZero === 'stop') sub.push(mark('\uff0b runs over', 'skip', 'Counts into overtime (+), unlike the programme setting'));
      if (it.look && scr && Screens.lookName) {
        var ln = String(Screens.lookName(it.look) || '');
        var cut = ln.indexOf(' (');
        sub.push(mark('\ud83d\udda5 ' + (cut >= 0 ? ln.slice(0, cut) : ln), 'skip', 'The main screen switches to this while the item is live'));
      }
      if (it.looks && scr && Object.keys(it.looks).length) {
        var keys = Object.keys(it.looks);
        var outs = Screens.list ? Screens.list() || [] : [];
        var tip = keys.map(function (id) {
          var o = outs.filter(function (x) { return x && x.id === id; })[0];
          return (o ? o.name : 'Screen') + ': ' + (Screens.lookName ? Screens.lookName(it.looks[id]) : it.looks[id]);
        }).join('\n');
        sub.push(mark('\ud83d\udda5 +' + keys.length + (keys.length === 1 ? ' screen' : ' screens'), 'skip', tip));
      }
      if (it.speaker) sub.push('<span class="it-speaker">' + deskEsc(it.speaker) + '</span>');
      if (live) sub.push(mark(st.paused ? 'PAUSED' : '\u25cf LIVE', 'live' + (st.paused ? ' paused' : '')));
      else {
        var rm = runMark(it, r);
        if (rm) sub.push(mark(rm.text, rm.cls));
      }
      html += '<div class="' + cls + '" data-i="' + i + '"><div class="it-top"><span class="it-num">' + (i + 1) + '</span>' +
        '<span class="it-title" title="' + deskEsc(it.title) + '">' + deskEsc(it.title) + '</span>' +
        '<span class="it-dur">' + deskEsc(TE.fmtDuration(it.durationSec * 1000)) + '</span>' +
        '<button type="button" class="it-gear it-cue" data-cue="1" title="Open this item\u2019s timeline: tags for each department along its time" aria-label="Item timeline">\ud83d\udd58</button>' +
        '<button type="button" class="it-gear" data-gear="1" title="Settings for this item: title, time, speaker, notes\u2026" aria-label="Item settings">\u2699</button>' +
        '</div>' + (sub.length ? '<div class="it-sub">' + sub.join(' ') + '</div>' : '') + '</div>';
    });
    box.innerHTML = html;
    var liveRow = box.querySelector('.item.current');
    if (liveRow && liveRow.scrollIntoView) liveRow.scrollIntoView({ block: 'nearest' });
  }

  on($('list'), 'click', function (e) {
    var row = e.target.closest('.item[data-i]');
    if (!row || !deskState) return;
    var i = +row.getAttribute('data-i');
    if (e.target.closest('[data-gear]')) { openItemSettings(i); return; }
    if (e.target.closest('[data-cue]')) {
      var it0 = items()[i];
      if (typeof Cues !== 'undefined' && Cues && Cues.open && it0) Cues.open(it0.id);
      return;
    }
    var st = deskState;
    if (i === st.currentIndex && st.status === 'running') return;
    var it = items()[i];
    if (!it) return;
    deskAsk(jumpQuestion(st.status, it.title), 'Start item').then(function (yes) { if (yes) act('goTo', i); });
  });

  // ---- the live panel -----------------------------------------------------
  function tip(el) {
    if (!el) return;
    var t = (el.textContent || '').trim();
    if (el.title !== t) el.title = t;
  }

  tickHero = function () {
    var st = deskState;
    if (!st || !card) return;
    var now = Date.now();
    var v = TE.view(st, now);
    var ot = TE.normOt(st.ot);
    var list = items();
    setCls(card, cardClass(st, v, ot));
    var nowText;
    try { nowText = new Date(now).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' }); } catch (e) { nowText = ''; }
    setText($('stNow'), nowText);
    var label, title, speaker, clock, over = '', pct, next = '';
    var sched, overFig, endFig;
    if (st.status === 'ready') {
      var first = list[0];
      var until = v.untilStartMs;
      label = !list.length ? 'No programme' : st.autoStartAtScheduled && until > 0 ? 'Starts automatically in' : 'Ready';
      title = first ? first.title : DESK_DASH;
      speaker = first ? first.speaker || '' : '';
      clock = until > 0 ? TE.fmtClock(until) : first ? TE.fmtClock(first.durationSec * 1000) : '00:00';
      pct = 0;
      next = list[1] ? 'Then: <b>' + deskEsc(list[1].title) + '</b>' : '';
      sched = !first || !first.plannedStart ? { text: DESK_DASH, cls: '' }
        : until > 0 ? { text: 'starts ' + TE.fmtTime(first.plannedStart), cls: '' } : { text: 'due now', cls: '' };
      overFig = { text: DESK_DASH, cls: '' };
      var total = list.reduce(function (a, it) { return a + (Number(it.durationSec) || 0) * 1000; }, 0);
      endFig = !list.length ? DESK_DASH : first.plannedStart ? TE.fmtTime(first.plannedStart + total) : TE.fmtDuration(total) + ' total';
    } else {
      var rep = TE.report(st, now);
      if (st.status === 'finished') {
        label = 'Programme finished';
        title = st.title;
        speaker = ReportView.summaryLine(rep);
        clock = TE.fmtDuration(rep.totals.wallMs);
        pct = 100;
        next = '<button type="button" class="btn primary small" id="finReport">View report</button>';
        sched = showSchedule(rep.totals.finishDelayMs);
        overFig = { text: TE.fmtDuration(rep.totals.overtimeMs), cls: rep.totals.overtimeMs ? 'bad' : '' };
        endFig = TE.fmtTime(st.finishedAt);
      } else {
        label = (st.paused ? 'Paused \u00b7 ' : '') + 'Item ' + (v.index + 1) + ' of ' + list.length +
          (st.mode === 'auto' ? ' \u00b7 Auto' + (st.hold ? ' (holding)' : '') : '');
        title = v.item ? v.item.title : DESK_DASH;
        speaker = v.item ? v.item.speaker || '' : '';
        clock = TE.fmtClock(v.remainingMs);
        over = v.remainingMs < 0 ? 'Overtime' : v.timeUp ? 'Time up' : '';
        pct = Math.round(v.progress * 1000) / 10;
        var nx = list[v.index + 1];
        next = nx ? 'Next: <b>' + deskEsc(nx.title) + '</b> <span class="mono">(' + deskEsc(TE.fmtDuration(nx.durationSec * 1000)) + ')</span>' : 'Last item';
        if (rep.totals.plannedEnd != null && v.projectedEnd != null) {
          sched = showSchedule(v.projectedEnd - rep.totals.plannedEnd);
          if (sched.text !== DESK_DASH) sched.tip = 'Projected finish compared with the planned finish';
        } else sched = showSchedule(v.scheduleDelayMs);
        overFig = { text: TE.fmtDuration(rep.totals.overtimeMs), cls: rep.totals.overtimeMs ? 'bad' : '' };
        endFig = TE.fmtTime(v.projectedEnd);
      }
    }
    setText($('lblState'), label);
    setText($('nowTitle'), title);
    setText($('nowSpeaker'), speaker);
    setText($('clock'), clock);
    setText($('overline'), over);
    var bar = $('bar');
    if (bar) { var w = pct + '%'; if (bar.style.width !== w) bar.style.width = w; }
    var nu = $('nextUp');
    setHTML(nu, next);
    var fr = $('finReport');
    if (fr && !fr._wired) { fr._wired = true; fr.addEventListener('click', function () { openReport(); }); }
    figure($('stDelay'), sched.text, sched.cls, sched.tip);
    figure($('stOver'), overFig.text, overFig.cls);
    figure($('stEnd'), endFig, '');
    chip(st, v, list);
    fitClock();
    [$('nowTitle'), nu, $('stageMsgText'), $('screenStateText')].forEach(tip);
  };

  function chip(st, v, list) {
    var el = $('hdrLive');
    if (!el) return;
    var hidden = document.body.classList.contains('list-hidden');
    show(el, hidden);
    if (!hidden) return;
    var cls, html;
    if (st.status === 'running' && v.item) {
      cls = 'hdr-live' + (st.paused ? ' paused' : '') + (v.remainingMs < 0 ? ' over' : '');
      var nx = list[v.index + 1];
      html = '<span class="dot"></span><span class="t">' + (v.index + 1) + '. ' + deskEsc(v.item.title) + '</span>' +
        '<span class="c mono">' + deskEsc(TE.fmtClock(v.remainingMs)) + '</span>' +
        (nx ? '<span class="n">Next: ' + deskEsc(nx.title) + '</span>' : '');
    } else {
      cls = 'hdr-live idle';
      html = '<span class="dot"></span><span class="t">' + (st.status === 'finished' ? 'Programme finished'
        : list.length ? 'Ready \u00b7 ' + deskEsc(list[0].title) : 'No programme') + '</span>';
    }
    var key = cls + '|' + html;
    if (key === chipKey) return;
    chipKey = key;
    el.className = cls;
    el.innerHTML = html;
  }
  on($('hdrLive'), 'click', function () { setListHidden(false); });

  function fitClock() {
    var clk = $('clock');
    if (!clk || !card) return;
    var N = Math.max(4, (clk.textContent || '').length);
    var barEl = card.querySelector('.bar');
    var W = barEl && barEl.clientWidth ? barEl.clientWidth : card.clientWidth - 40;
    W = Math.max(80, W);
    var H = window.innerHeight * 0.2;
    var top = $('stageTop');
    if (top && top.classList.contains('sized')) {
      var boxEl = clk.parentElement;
      var S = 0;
      Array.prototype.forEach.call(boxEl.children, function (c) {
        if (c !== clk && c.offsetParent !== null) S += c.offsetHeight;
      });
      var ctl = card.querySelector('.cc-controls');
      var A = top.classList.contains('compact') ? boxEl.clientHeight
        : card.clientHeight - (ctl ? ctl.offsetHeight : 0) - 40;
      H = Math.max(28, A - S - 12);
    }
    var key = N + '|' + W + '|' + Math.round(H);
    if (key === fitKey) return;
    fitKey = key;
    clk.style.fontSize = clockFontSize(N, W, H) + 'px';
  }
  function refit() { fitKey = ''; fitClock(); }
  window.addEventListener('resize', function () {
    var top = $('stageTop');
    if (top && top.classList.contains('sized')) setTop(top.offsetHeight);
    refit();
  });
  if (typeof ResizeObserver !== 'undefined' && card) new ResizeObserver(function () { refit(); }).observe(card);

  // ---- run buttons and live controls -----------------------------------------
  function renderControls() {
    var st = deskState;
    var rb = runButtons(st);
    var bs = $('btnStart');
    if (bs) {
      setText(bs, rb.startLabel);
      bs.classList.toggle('go', rb.startGo);
      bs.disabled = !rb.startEnabled;
    }
    if ($('btnNext')) $('btnNext').disabled = !rb.nextEnabled;
    if ($('btnPrev')) $('btnPrev').disabled = !rb.prevEnabled;
    if ($('btnFinish')) $('btnFinish').disabled = !rb.finishEnabled;
    var running = st.status === 'running';
    document.querySelectorAll('[data-add]').forEach(function (b) { b.disabled = !running; });
    document.querySelectorAll('[data-adj]').forEach(function (b) { b.disabled = !running; });
    if ($('addAmt')) $('addAmt').disabled = !running;
    var hold = $('btnHold');
    if (hold) {
      show(hold, st.mode === 'auto');
      hold.classList.toggle('on', !!st.hold);
      setText(hold, st.hold ? 'Holding \u2713' : 'Hold');
    }
    setVal($('progTitle'), st.title || '');
    liveControls(st);
  }

  renderDesk = function (rep) {
    if (!rep || !rep.state) return;
    deskState = rep.state;
    deskOutputs = rep.outputs || deskOutputs;
    var st = deskState;
    var sig = JSON.stringify([st.items, st.records, st.currentIndex, st.status, st.paused]);
    if (sig !== listSig) { listSig = sig; renderList(); }
    renderControls();
    tickHero();
  };
  var deskOutputs = [];

  on($('btnStart'), 'click', function () { act('togglePause'); });
  on($('btnNext'), 'click', function () { act('next'); });
  on($('btnPrev'), 'click', function () { act('prev'); });
  on($('btnFinish'), 'click', function () {
    deskAsk('End the programme now? Remaining items will be marked as not reached.', 'End programme').then(function (yes) {
      if (!yes) return;
      act('finish');
      setTimeout(function () { openReport(); }, 300);
    });
  });
  on($('btnReset'), 'click', function () {
    deskAsk('Reset all timings? The recorded times for this run will be cleared (the programme itself is kept).', 'Reset', true)
      .then(function (yes) { if (yes) act('reset'); });
  });

  // ---- layout: top height, hero split, list toggle ---------------------------
  function storedNum(k) {
    var v = parseFloat(store.get(k));
    return isFinite(v) && v !== 0 ? v : 0;
  }
  function clampTop(h) {
    var stage = document.querySelector('.stage') || document.body;
    return Math.round(Math.max(214, Math.min(h, stage.clientHeight - 140)));
  }
  function setTop(h) {
    var top = $('stageTop');
    if (!top) return;
    var wasCompact = top.classList.contains('compact');
    if (h) {
      var c = clampTop(h);
      top.style.height = c + 'px';
      top.classList.add('sized');
      top.classList.toggle('compact', c < 480);
    } else {
      top.style.height = '';
      top.classList.remove('sized', 'compact');
    }
    if (wasCompact !== top.classList.contains('compact')) requestAnimationFrame(refit);
    refit();
  }
  setTop(storedNum('zq-top-height'));
  (function () {
    var sp = $('splitter'), top = $('stageTop');
    if (!sp || !top) return;
    var y0 = 0, h0 = 0, drag = false;
    sp.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      drag = true; y0 = e.clientY; h0 = top.offsetHeight;
      try { sp.setPointerCapture(e.pointerId); } catch (x) { /* no capture */ }
      document.body.classList.add('resizing');
      e.preventDefault();
    });
    sp.addEventListener('pointermove', function (e) { if (drag) setTop(h0 + e.clientY - y0); });
    function end() {
      if (!drag) return;
      drag = false;
      document.body.classList.remove('resizing');
      store.set('zq-top-height', String(Math.round(top.offsetHeight)));
      refit();
    }
    sp.addEventListener('pointerup', end);
    sp.addEventListener('pointercancel', end);
    sp.addEventListener('dblclick', function () { setTop(0); store.del('zq-top-height'); });
    sp.addEventListener('keydown', function (e) {
      if (e.key === 'Home') { setTop(0); store.del('zq-top-height'); }
      else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        var step = e.shiftKey ? 60 : 20;
        var h = clampTop(top.offsetHeight + (e.key === 'ArrowUp' ? -step : step));
        setTop(h);
        store.set('zq-top-height', String(h));
      } else return;
      e.preventDefault();
      e.stopPropagation();
    });
  })();

  function clampSplit(f) { return Math.max(0.25, Math.min(0.8, f)); }
  function applySplit(f) {
    var hero = card ? card.parentElement : null;
    if (!hero) return;
    if (f) {
      var c = clampSplit(f);
      hero.style.gridTemplateColumns = 'minmax(0,' + c.toFixed(3) + 'fr) 12px minmax(0,' + (1 - c).toFixed(3) + 'fr)';
    } else hero.style.gridTemplateColumns = '';
    refit();
  }
  applySplit(storedNum('zq-hero-split'));
  (function () {
    var hs = $('hsplit'), cols = $('screensCol');
    if (!hs || !card) return;
    var hero = card.parentElement;
    var drag = false;
    function share() {
      var a = card.offsetWidth, b = cols ? cols.offsetWidth : 0;
      return a + b > 0 ? a / (a + b) : 0.57;
    }
    hs.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      drag = true;
      try { hs.setPointerCapture(e.pointerId); } catch (x) { /* no capture */ }
      document.body.classList.add('resizing-x');
      e.preventDefault();
    });
    hs.addEventListener('pointermove', function (e) {
      if (!drag) return;
      var r = hero.getBoundingClientRect();
      applySplit((e.clientX - r.left) / Math.max(1, r.width - hs.offsetWidth));
    });
    function end() {
      if (!drag) return;
      drag = false;
      document.body.classList.remove('resizing-x');
      store.set('zq-hero-split', clampSplit(share()).toFixed(3));
    }
    hs.addEventListener('pointerup', end);
    hs.addEventListener('pointercancel', end);
    hs.addEventListener('dblclick', function () { applySplit(0); store.del('zq-hero-split'); });
    hs.addEventListener('keydown', function (e) {
      if (e.key === 'Home') { applySplit(0); store.del('zq-hero-split'); }
      else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        var d = e.shiftKey ? 0.06 : 0.02;
        var f = clampSplit(share() + (e.key === 'ArrowLeft' ? -d : d));
        applySplit(f);
        store.set('zq-hero-split', f.toFixed(3));
      } else return;
      e.preventDefault();
      e.stopPropagation();
    });
  })();

  function setListHidden(hide) {
    document.body.classList.toggle('list-hidden', hide);
    var b = $('btnListToggle');
    if (b) {
      b.setAttribute('aria-pressed', hide ? 'true' : 'false');
      b.title = hide ? 'Show the programme list (L)' : 'Hide the programme list to make room (L)';
    }
    store.set('zq-list-hidden', hide ? '1' : '0');
    chipKey = '';
    if (deskState) tickHero();
    else show($('hdrLive'), hide);
    setTimeout(refit, 200);
  }
  function toggleList() { setListHidden(!document.body.classList.contains('list-hidden')); }
  if (store.get('zq-list-hidden') === '1') setListHidden(true);
  on($('btnListToggle'), 'click', toggleList);

  // ---- live controls --------------------------------------------------------
  var lastOtMin = 2;
  var lastOtMsg = 'Please wrap up';
  var endPair = '';
  var flashPref = store.get('qv-msg-flash') === '1';
  if ($('chkMsgFlash')) $('chkMsgFlash').checked = flashPref;

  function segOn(seg, attr, val) {
    if (!seg) return;
    seg.querySelectorAll('[' + attr + ']').forEach(function (b) { b.classList.toggle('on', b.getAttribute(attr) === val); });
  }
  function segDisable(seg, off) {
    if (seg) seg.querySelectorAll('button').forEach(function (b) { b.disabled = off; });
  }
  function fmtMin(sec) { return String(Math.round(sec / 6) / 10); }

  function endOptions(st) {
    var sel = $('endScreenSel');
    if (!sel || focused(sel)) return;
    var scr = screensOk() && Screens.lookOptionsHtml;
    var mainId = '';
    if (scr && Screens.list) { var l = Screens.list() || []; mainId = l[0] ? l[0].id : ''; }
    var plain = scr ? String(Screens.lookOptionsHtml('', mainId) || '') : '';
    var pair = (st.endScreen || '') + '|' + plain.length;
    if (pair === endPair) return;
    endPair = pair;
    var look = /^look:/.test(st.endScreen || '') ? st.endScreen.slice(5) : '';
    var opts = scr ? String(Screens.lookOptionsHtml(look || '', mainId) || '') : '';
    // Every look option goes out as "look:<id>"; nested groups are relabelled for the main screen.
    opts = opts.replace(/<option([^>]*?)value="([^"]*)"/g, function (m0, pre, v) { return '<option' + pre + 'value="look:' + v + '"'; })
      .replace(/<\/optgroup>/g, '').replace(/<optgroup label="([^"]*)">/g, '</optgroup><optgroup label="Main screen: $1">');
    if (!look) opts = opts.replace(/ selected(="[^"]*")?/g, '');
    sel.innerHTML = '<option value="">"Programme finished" with the summary</option>' +
      '<option value="holding">The Holding screen (your holding text)</option>' +
      '<option value="blank">Black (Blank)</option>' +
      '<optgroup label="Switch the main screen to">' + opts + '</optgroup>';
    sel.value = st.endScreen || '';
    if (sel.selectedIndex < 0) sel.value = '';
  }

  function liveControls(st) {
    var shown = st.screen === 'holding' || st.screen === 'blank' ? st.screen : 'live';
    segOn($('segScreen'), 'data-screen', shown);
    setVal($('holdingText'), st.holdingText == null ? "We'll begin shortly" : st.holdingText);
    var ss = $('screenState');
    if (ss) {
      show(ss, shown !== 'live');
      ss.setAttribute('data-screen', shown);
      setText($('screenStateLbl'), shown === 'blank' ? 'Screens blank' : 'Screens holding');
      setText($('screenStateText'), shown === 'blank' ? 'Following outputs are black' : st.holdingText || '');
    }
    // Mode panel.
    segOn($('segMode'), 'data-mode', st.mode === 'auto' ? 'auto' : 'manual');
    if ($('chkAutoStart')) $('chkAutoStart').checked = !!st.autoStartAtScheduled;
    var ot = TE.normOt(st.ot);
    setText($('modeHelp'), st.mode === 'auto'
      ? 'Auto: when an item reaches zero the next one starts by itself. Press Hold to let the current item run into overtime instead.'
      : ot.atZero === 'stop' ? 'Manual: when an item reaches zero the clock stops at 00:00 (Time up) until you press Next.'
        : 'Manual: when an item reaches zero the clock keeps going into overtime (+) until you press Next.');
    setVal($('warnAt'), String(st.warnAtSec == null ? '' : st.warnAtSec));
    setVal($('dangerAt'), String(st.dangerAtSec == null ? '' : st.dangerAtSec));
    // Message to stage.
    setVal($('msgText'), st.message || '');
    var sm = $('stageMsg');
    if (sm) {
      show(sm, !!st.message);
      sm.classList.toggle('flashing', !!st.messageFlash);
      setText($('stageMsgText'), st.message || '');
      var fb = $('stageMsgFlash');
      if (fb) { setText(fb, st.messageFlash ? 'Stop flashing' : 'Flash'); fb.classList.toggle('on', !!st.messageFlash); }
    }
    // When time runs out.
    var stop = ot.atZero === 'stop';
    segOn($('segAtZero'), 'data-z', ot.atZero);
    segOn($('segOtBg'), 'data-bg', ot.bg);
    segDisable($('segOtBg'), stop);
    var bl = $('chkOtBlink');
    if (bl) { bl.checked = ot.blink; bl.disabled = stop; }
    var mv = $('chkOtMove');
    if (mv) { mv.checked = ot.moveAfterSec > 0; mv.disabled = stop; }
    var mm = $('otMoveMin');
    if (mm) {
      setVal(mm, ot.moveAfterSec > 0 ? fmtMin(ot.moveAfterSec) : String(lastOtMin));
      mm.disabled = !(ot.moveAfterSec > 0) || stop;
    }
    if ($('chkOtMsg')) $('chkOtMsg').checked = ot.msg !== '';
    setVal($('otMsgText'), ot.msg || lastOtMsg);
    var def = !stop;
    var N = items().filter(function (it) { return typeof it.overtime === 'boolean' && it.overtime !== def; }).length;
    setText($('otHelp'), (st.mode === 'auto' ? 'In Auto these apply while an item is on Hold. ' : '') +
      (N > 0 ? N + ' item' + (N === 1 ? ' has' : 's have') + ' its own setting (\u2699 on the item).'
        : 'Each item can choose differently in its \u2699 settings.'));
    endOptions(st);
  }

  document.querySelectorAll('[data-add]').forEach(function (b) {
    b.addEventListener('click', function () { act('addTime', Number(b.getAttribute('data-add'))); });
  });
  function addTyped(sign) {
    var f = $('addAmt');
    if (!f) return;
    var a = ProgrammeParser.parseAdjust(f.value);
    if (!a) { deskToast('Type a time like 5, 2:30, 1h 15m or 90s.'); f.focus(); return; }
    var ms = 1000 * (sign ? sign * Math.abs(a) : a);
    act('addTime', ms);
    deskToast(addedText(ms));
    f.value = '';
  }
  document.querySelectorAll('[data-adj]').forEach(function (b) {
    b.addEventListener('click', function () { addTyped(Number(b.getAttribute('data-adj'))); });
  });
  on($('addAmt'), 'keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); addTyped(0); }
    else if (e.key === 'Escape') { e.stopPropagation(); e.target.blur(); }
  });
  on($('btnHold'), 'click', function () { act('setHold', !(deskState && deskState.hold)); });
  on($('segScreen'), 'click', function (e) {
    var b = e.target.closest('[data-screen]');
    if (b) act('setScreen', b.getAttribute('data-screen'));
  });
  on($('screenGoLive'), 'click', function () { act('setScreen', 'live'); });
  function enterLeaves(el) { on(el, 'keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); el.blur(); } }); }
  on($('holdingText'), 'change', function (e) { act('setOption', { key: 'holdingText', value: e.target.value.trim() }); });
  enterLeaves($('holdingText'));
  on($('segMode'), 'click', function (e) {
    var b = e.target.closest('[data-mode]');
    if (b) act('setMode', b.getAttribute('data-mode'));
  });
  on($('chkAutoStart'), 'change', function (e) { act('setOption', { key: 'autoStartAtScheduled', value: e.target.checked }); });
  function threshold(key) {
    return function (e) {
      var n = Number(e.target.value);
      if (!isFinite(n) || e.target.value.trim() === '') n = 0;
      act('setOption', { key: key, value: Math.max(0, n) });
    };
  }
  on($('warnAt'), 'change', threshold('warnAtSec'));
  on($('dangerAt'), 'change', threshold('dangerAtSec'));

  function sendMessage(text) {
    if (!text) return;
    act('setMessage', { text: text, flash: !!($('chkMsgFlash') && $('chkMsgFlash').checked) });
    deskToast('Sent to stage: "' + text + '"');
  }
  function clearMessage() {
    if ($('msgText')) $('msgText').value = '';
    act('setMessage', '');
  }
  on($('btnMsgShow'), 'click', function () { sendMessage($('msgText').value.trim()); });
  on($('msgText'), 'keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); sendMessage(e.target.value.trim()); }
  });
  document.querySelectorAll('[data-msg]').forEach(function (b) {
    b.addEventListener('click', function () {
      var t = b.getAttribute('data-msg');
      if ($('msgText')) $('msgText').value = t;
      sendMessage(t);
    });
  });
  on($('btnMsgClear'), 'click', clearMessage);
  on($('stageMsgClear'), 'click', clearMessage);
  on($('chkMsgFlash'), 'change', function (e) {
    store.set('qv-msg-flash', e.target.checked ? '1' : '0');
    if (deskState && deskState.message) act('setMessageFlash', e.target.checked);
  });
  on($('stageMsgFlash'), 'click', function () { act('setMessageFlash', !(deskState && deskState.messageFlash)); });

  on($('segAtZero'), 'click', function (e) {
    var b = e.target.closest('[data-z]');
    if (b) act('setOvertime', { atZero: b.getAttribute('data-z') });
  });
  on($('segOtBg'), 'click', function (e) {
    var b = e.target.closest('[data-bg]');
    if (b && !b.disabled) act('setOvertime', { bg: b.getAttribute('data-bg') });
  });
  on($('chkOtBlink'), 'change', function (e) { act('setOvertime', { blink: e.target.checked }); });
  function moveMinutes() {
    var m = Number($('otMoveMin') ? $('otMoveMin').value : '');
    if (!isFinite(m) || !m) m = lastOtMin;
    m = Math.max(0.5, Math.min(120, m));
    lastOtMin = m;
    return m;
  }
  on($('chkOtMove'), 'change', function (e) {
    var m = moveMinutes();
    act('setOvertime', { moveAfterSec: e.target.checked ? Math.round(60 * m) : 0 });
  });
  on($('otMoveMin'), 'change', function () {
    var m = moveMinutes();
    if ($('chkOtMove') && $('chkOtMove').checked) act('setOvertime', { moveAfterSec: Math.round(60 * m) });
  });
  on($('chkOtMsg'), 'change', function (e) {
    var t = ($('otMsgText') ? $('otMsgText').value.trim() : '') || lastOtMsg;
    lastOtMsg = t;
    act('setOvertime', { msg: e.target.checked ? t : '' });
  });
  on($('otMsgText'), 'change', function (e) {
    var t = e.target.value.trim();
    if (t) lastOtMsg = t;
    if ($('chkOtMsg') && $('chkOtMsg').checked) act('setOvertime', { msg: t });
  });
  enterLeaves($('otMsgText'));
  on($('endScreenSel'), 'change', function (e) {
    act('setOption', { key: 'endScreen', value: e.target.value });
    e.target.blur();
  });

  // ---- programme title --------------------------------------------------------
  on($('progTitle'), 'change', function (e) {
    act('setOption', { key: 'title', value: e.target.value.trim() || 'Untitled programme' });
  });

  // ---- programme editor -----------------------------------------------------
  var draft = null;
  function cascadeOn() { return store.get('qv-cascade') !== '0'; }
  function editBox() { return $('chkCascade'); }
  function editTBody() { var t = $('editTable'); return t ? t.tBodies[0] || t : null; }

  openEditor = function (prog, fresh) {
    if (!deskState) return;
    var mode = prog ? 'imported' : fresh ? 'new' : 'edit';
    var src = prog || (fresh ? { title: '', items: [] } : { title: deskState.title, items: items() });
    draft = {
      fromFile: mode === 'imported',
      fresh: mode === 'new',
      title: src.title || '',
      items: JSON.parse(JSON.stringify(src.items || [])),
      warnings: mode === 'imported' && Array.isArray(src.warnings) ? src.warnings.slice() : []
    };
    if (!draft.items.length && mode !== 'imported') {
      draft.items.push({ id: 'n1', title: '', description: '', speaker: '', plannedStart: starterStart(Date.now()), durationSec: 600, timing: 'countdown' });
    }
    setText($('editHeading'), mode === 'imported' ? 'Imported programme \u2014 check and confirm' : mode === 'new' ? 'New programme' : 'Edit programme');
    setText($('btnEditSave'), mode === 'imported' ? 'Use this programme' : mode === 'new' ? 'Start this programme' : 'Save changes');
    if ($('editTitle')) $('editTitle').value = draft.title;
    show($('dropZone'), mode === 'new' || (mode === 'edit' && !items().length));
    // The import flow fills the day/month box and the warnings; outside it they stay hidden and empty.
    show($('dayFirstWrap'), mode === 'imported');
    if (mode !== 'imported' && $('importWarnings')) $('importWarnings').innerHTML = '';
    if (editBox()) editBox().checked = mode === 'imported' ? false : cascadeOn();
    if (editBox() && editBox().checked) TE.cascadeTimes(draft.items);
    renderEditTable();
    show($('editModal'), true);
  };

  newProgramme = function () {
    if (!deskState || anyDialogShown()) return;
    openEditor(null, true);
    setTimeout(function () { if ($('editTitle')) $('editTitle').focus(); }, 0);
  };

  function rowHtml(it, i) {
    var h = '';
    if (it.header) {
      var c = deskColor(it.header.color) || '#8b5cf6';
      h += '<tr class="hdrrow" data-i="' + i + '" style="--sec:' + deskEsc(c) + '"><td colspan="10">' +
        '<input type="color" class="hdr-color" data-f="hcolor" title="Heading colour" value="' + deskEsc(c) + '">' +
        '<input type="text" class="hdr-text" data-f="htext" placeholder="Section heading, e.g. Morning session" value="' + deskEsc(it.header.text || '') + '" style="color:' + deskEsc(c) + '">' +
        '<button type="button" class="btn small danger" data-b="hdel" title="Remove this heading">\u2715</button></td></tr>';
    }
    var ot = TE.allowsOvertime(it, deskState);
    h += '<tr class="itrow' + (it.timing === 'clock' ? ' clockrow' : '') + '" data-i="' + i + '">' +
      '<td class="num">' + (i + 1) + '</td>' +
      '<td><input type="datetime-local" data-f="start" value="' + deskEsc(toLocalInput(it.plannedStart)) + '"></td>' +
      '<td><input type="text" data-f="title" placeholder="Title" value="' + deskEsc(it.title || '') + '"></td>' +
      '<td><input type="text" data-f="dur" class="mono" style="text-align:right" inputmode="decimal" placeholder="m:ss" title="Minutes (10) or minutes:seconds (5:30). Also 1h 15m, 90s." value="' + deskEsc(writeDuration(it.durationSec)) + '"></td>' +
      '<td><select data-f="timing" class="timing"><option value="countdown">\u23f1 Zivoridor</option><option value="clock"' + (it.timing === 'clock' ? ' selected' : '') + '>\ud83d\udd50 Clock</option></select></td>' +
      '<td style="text-align:center"><input type="checkbox" data-f="over" title="Ticked: counts into overtime (+). Unticked: stops at 00:00 (TIME UP)."' + (ot ? ' checked' : '') + '></td>' +
      '<td class="ends"></td>' +
      '<td><input type="text" data-f="speaker" value="' + deskEsc(it.speaker || '') + '"></td>' +
      '<td><textarea rows="1" data-f="desc">' + deskEsc(it.description || '') + '</textarea></td>' +
      '<td class="btns">' + (it.header ? '' : '<button type="button" class="btn small" data-b="hadd" title="Add a section heading above this item">\u00a7</button>') +
      '<button type="button" class="btn small" data-b="up" title="Move up">\u2191</button>' +
      '<button type="button" class="btn small" data-b="down" title="Move down">\u2193</button>' +
      '<button type="button" class="btn small danger" data-b="del" title="Remove">\u2715</button></td></tr>';
    return h;
  }

  function renderEditTable() {
    var tb = editTBody();
    if (!tb || !draft) return;
    tb.innerHTML = draft.items.map(rowHtml).join('');
    refreshEditTable();
  }

  function refreshEditTable() {
    var tb = editTBody();
    if (!tb || !draft) return;
    var casc = editBox() && editBox().checked;
    if (casc) TE.cascadeTimes(draft.items);
    var rows = tb.querySelectorAll('tr.itrow');
    var prevEnd = null, prevStart = false;
    Array.prototype.forEach.call(rows, function (tr) {
      var i = +tr.getAttribute('data-i');
      var it = draft.items[i];
      var f = tr.querySelector('[data-f="start"]');
      var want = toLocalInput(it.plannedStart);
      if (!focused(f) && f.value !== want) f.value = want;
      var derived = casc && i > 0 && it.timing !== 'clock';
      f.readOnly = derived;
      f.classList.toggle('derived', derived);
      f.title = derived ? 'Worked out from the item above. Untick "Work out start times" or set this item to Clock to type a time.' : '';
      var hasStart = typeof it.plannedStart === 'number' && it.plannedStart !== 0;
      var end = hasStart ? it.plannedStart + (Number(it.durationSec) || 0) * 1000 : null;
      var ends = tr.querySelector('.ends');
      ends.textContent = end == null ? DESK_DASH : TE.fmtTime(end);
      ends.title = it.timing === 'clock' ? 'Counts down to this time' : '';
      tr.classList.toggle('overlap', !!(prevStart && hasStart && prevEnd != null && it.plannedStart < prevEnd - 999));
      tr.classList.toggle('clockrow', it.timing === 'clock');
      prevStart = hasStart;
      prevEnd = end;
    });
    var total = draft.items.reduce(function (a, it) { return a + (Number(it.durationSec) || 0) * 1000; }, 0);
    var last = draft.items[draft.items.length - 1];
    var line = draft.items.length + ' items \u00b7 ' + TE.fmtDuration(total) + ' total';
    if (last && typeof last.plannedStart === 'number' && last.plannedStart) line += ' \u00b7 finishes ' + TE.fmtTime(last.plannedStart + (Number(last.durationSec) || 0) * 1000);
    setText($('editTotals'), line);
  }

  function rowOf(el) { var tr = el.closest('tr[data-i]'); return tr ? +tr.getAttribute('data-i') : -1; }
  function otDefault() { return TE.normOt(deskState && deskState.ot).atZero !== 'stop'; }
  function setRunOver(it, v) { if (v === otDefault()) delete it.overtime; else it.overtime = v; }

  on($('editTable'), 'input', function (e) {
    if (!draft) return;
    var f = e.target.getAttribute('data-f');
    var i = rowOf(e.target);
    var it = draft.items[i];
    if (!it || !f) return;
    if (f === 'title') it.title = e.target.value;
    else if (f === 'speaker') it.speaker = e.target.value;
    else if (f === 'desc') it.description = e.target.value;
    else if (f === 'htext') it.header.text = e.target.value;
    else if (f === 'hcolor') {
      it.header.color = e.target.value;
      var tr = e.target.closest('tr');
      tr.style.setProperty('--sec', e.target.value);
      tr.querySelector('.hdr-text').style.color = e.target.value;
    } else if (f === 'dur') {
      var d = readDuration(e.target.value);
      var bad = e.target.value.trim() !== '' && d == null;
      e.target.classList.toggle('bad', bad);
      if (d != null) { it.durationSec = d; refreshEditTable(); }
    }
  });
  on($('editTable'), 'change', function (e) {
    if (!draft) return;
    var f = e.target.getAttribute('data-f');
    var it = draft.items[rowOf(e.target)];
    if (!it || !f) return;
    if (f === 'start') { it.plannedStart = fromLocalInput(e.target.value); refreshEditTable(); }
    else if (f === 'timing') { it.timing = e.target.value === 'clock' ? 'clock' : 'countdown'; refreshEditTable(); }
    else if (f === 'over') setRunOver(it, e.target.checked);
  });
  on($('editTable'), 'click', function (e) {
    if (!draft) return;
    var th = e.target.closest('th[data-col="over"]');
    if (th) {
      var all = draft.items.every(function (it) { return TE.allowsOvertime(it, deskState); });
      draft.items.forEach(function (it) { setRunOver(it, !all); });
      renderEditTable();
      return;
    }
    var b = e.target.closest('[data-b]');
    if (!b) return;
    var i = rowOf(b), list = draft.items, it = list[i];
    if (!it) return;
    var casc = editBox() && editBox().checked;
    var kind = b.getAttribute('data-b');
    if (kind === 'hdel') { delete it.header; renderEditTable(); }
    else if (kind === 'hadd') {
      var n = list.filter(function (x) { return x.header; }).length;
      var colors = ProgrammeParser.HEADER_COLORS;
      it.header = { text: '', color: colors[n % colors.length] };
      renderEditTable();
      var hf = editTBody().querySelector('tr.hdrrow[data-i="' + i + '"] .hdr-text');
      if (hf) hf.focus();
    } else if (kind === 'up' || kind === 'down') {
      var j = kind === 'up' ? i - 1 : i + 1;
      if (j < 0 || j >= list.length) return;
      var firstStart = list[0].plannedStart;
      var tmp = list[i]; list[i] = list[j]; list[j] = tmp;
      if (casc && (i === 0 || j === 0) && list[0].timing !== 'clock') list[0].plannedStart = firstStart;
      renderEditTable();
    } else if (kind === 'del') {
      list.splice(i, 1);
      if (i === 0 && list.length && casc && list[0].timing !== 'clock') list[0].plannedStart = it.plannedStart;
      renderEditTable();
    }
  });
  on($('btnAddRow'), 'click', function () {
    if (!draft) return;
    var last = draft.items[draft.items.length - 1];
    var ps = last && typeof last.plannedStart === 'number' && last.plannedStart ? last.plannedStart + (Number(last.durationSec) || 0) * 1000 : null;
    draft.items.push({ id: '', title: '', description: '', speaker: '', plannedStart: ps, durationSec: 600, timing: 'countdown' });
    renderEditTable();
    var rows = editTBody().querySelectorAll('tr.itrow');
    var f = rows[rows.length - 1] && rows[rows.length - 1].querySelector('[data-f="title"]');
    if (f) f.focus();
  });
  on(editBox(), 'change', function (e) { store.set('qv-cascade', e.target.checked ? '1' : '0'); refreshEditTable(); });
  on($('btnRecalc'), 'click', function () {
    if (!draft) return;
    TE.cascadeTimes(draft.items);
    renderEditTable();
    deskToast('Start times recalculated from durations');
  });
  on($('editTitle'), 'input', function (e) { if (draft) draft.title = e.target.value; });
  on($('btnEditCancel'), 'click', function () { show($('editModal'), false); });
  on($('btnEditExcel'), 'click', function () {
    if (!draft) return;
    var rows = draft.items.filter(function (r) { return String(r.title || '').trim() !== '' || (r.durationSec != null && r.durationSec !== 0); });
    if (!rows.length) { deskToast('Nothing to save yet.'); return; }
    var t = draft.title.trim();
    writeSheet(ProgrammeParser.itemsToGrid(rows, t), deskFileStem(t || 'programme') + '.xlsx').then(function (path) {
      if (path) deskToast('Saved as Excel. Edit it there and import it back, or use this programme now.');
    }, function (e) { deskToast('Could not save: ' + (e && e.message || e)); });
  });

  function saveEditor() {
    if (!draft || !deskState) return;
    var st = deskState;
    var known = new Set(items().map(function (it) { return it.id; }));
    var clean = cleanItems(draft.items, { edit: !draft.fresh && !draft.fromFile, knownIds: known });
    var title = draft.title.trim();
    if (!title) title = draft.fresh ? 'Untitled programme' : st.title || '';
    if (!title) title = 'Untitled programme';
    if (!clean.length) { deskToast('Add at least one item.'); return; }
    if (draft.fromFile) {
      // Saving an imported programme belongs to the import flow.
      if (typeof deskSaveImported === 'function') deskSaveImported(clean, title, draft);
      return;
    }
    if (!draft.fresh) {
      act('update', { title: title, items: clean });
      show($('editModal'), false);
      deskToast(st.status !== 'ready' ? 'Programme updated \u2014 the countdown carries on.' : 'Saved ' + clean.length + ' items.');
      return;
    }
    var go = function () {
      act('load', { title: title, items: clean });
      show($('editModal'), false);
      deskToast('Started "' + title + '" with ' + clean.length + (clean.length === 1 ? ' item.' : ' items.'));
    };
    if (!items().length) { go(); return; }
    var live = st.status !== 'ready';
    deskAsk('Start "' + title + '" in place of "' + st.title + '"?' +
      (live ? ' Times recorded so far will be cleared. (Export the report first if you need it.)' : '') +
      ' To keep the current one for later, save it in Saved programmes first.', 'Start new programme', live)
      .then(function (yes) { if (yes) go(); });
  }
  on($('btnEditSave'), 'click', saveEditor);

  on($('btnNew'), 'click', function () { newProgramme(); });
  on($('btnEdit'), 'click', function () { openEditor(null, false); });
  on($('btnClearProg'), 'click', function () {
    if (!deskState) return;
    var st = deskState;
    if (!items().length) { deskToast('No programme is loaded.'); return; }
    deskAsk('Clear "' + st.title + '"? Every item comes off the list' +
      (st.status !== 'ready' ? ' and the times recorded so far are lost (export the Report first if you need it)' : '') +
      ". This can't be undone. To keep it for later, save it in Saved programmes first.", 'Clear programme', true)
      .then(function (yes) {
        if (!yes) return;
        act('load', { title: 'Untitled programme', items: [] });
        deskToast('Programme cleared.');
      });
  });

  // ---- template and spreadsheets -------------------------------------------
  function writeSheet(rows, name) {
    if (typeof XLSX === 'undefined') return Promise.reject(new Error('Excel support failed to load'));
    var ws = XLSX.utils.aoa_to_sheet(rows);
    ws['!cols'] = [12, 8, 30, 10, 11, 16, 40].map(function (w) { return { wch: w }; });
    var wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, ws, 'Programme');
    var bytes = new Uint8Array(XLSX.write(wb, { bookType: 'xlsx', type: 'array' }));
    return api.saveFile({ name: name, filterName: 'Excel', extensions: ['xlsx'], bytes: bytes,
      mime: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' });
  }
  on($('btnTemplate'), 'click', function () { show($('templateModal'), true); });
  on($('btnTplClose'), 'click', function () { show($('templateModal'), false); });
  on($('btnTplCsv'), 'click', function () {
    api.saveFile({ name: 'programme-template.csv', filterName: 'CSV', extensions: ['csv'], text: templateCsv(templateRows()), mime: 'text/csv' })
      .then(function (p) { if (p) deskToast('Template saved'); }, function (e) { deskToast('Could not save: ' + (e && e.message || e)); });
  });
  on($('btnTplXlsx'), 'click', function () {
    writeSheet(templateRows(), 'programme-template.xlsx')
      .then(function (p) { if (p) deskToast('Template saved'); }, function (e) { deskToast('Could not save: ' + (e && e.message || e)); });
  });

  // ---- item settings dialog -------------------------------------------------
  openItemSettings = function (index) {
    var st = deskState;
    var it0 = st && items()[index];
    if (!it0) return;
    var live = index === st.currentIndex && st.status === 'running';
    var ot = TE.normOt(st.ot);
    var scrList = screensOk() && Screens.list ? Screens.list() || [] : [];
    var hasLooks = !!(it0.look || (it0.looks && Object.keys(it0.looks).length));
    var m = document.createElement('div');
    m.className = 'modal item-set';
    // Its backdrop takes the whole window until it closes.
    m.style.cssText = 'z-index:70;pointer-events:auto;background:rgba(0,0,0,.45)';
    var screensHtml;
    if (!scrList.length || !Screens.lookOptionsHtml) screensHtml = '<p class="muted">No screens set up yet. Add them in Screens &amp; NDI.</p>';
    else {
      screensHtml = '<p class="muted">While this item is live, each screen can switch to another look. They go back to how they were set when the item ends.</p>' +
        scrList.map(function (o, k) {
          var cur = it0.looks && it0.looks[o.id] ? it0.looks[o.id] : k === 0 && it0.look ? it0.look : '-';
          return '<label class="scr-pick">' + (k === 0 ? '\u2605 ' : '') + deskEsc(o.name) + (k === 0 ? ' <span class="muted">main</span>' : '') +
            '<select data-out="' + deskEsc(o.id) + '"><option value="-">No change (as the screen is set)</option>' +
            Screens.lookOptionsHtml(cur, o.id) + '</select></label>';
        }).join('');
    }
    var hdr = it0.header || null;
    m.innerHTML = '<div class="box" style="max-width:560px">' +
      '<div class="head"><h2>Item ' + (index + 1) + (live ? ' <span class="chip live">\u25cf LIVE</span>' : '') + '</h2></div>' +
      '<div class="body"><div class="it-tabs subtabs">' +
      '<button type="button" class="on" data-t="basics">Basics</button>' +
      '<button type="button" data-t="timing">Timing</button>' +
      '<button type="button" data-t="screens"' + (hasLooks ? ' title="This item changes what screens show"' : '') + '>Screens' + (hasLooks ? ' <span class="dot">\u25cf</span>' : '') + '</button>' +
      '<button type="button" data-t="notes">Notes &amp; heading</button></div>' +
      '<div class="it-pane" data-p="basics">' +
      '<label>Title <input type="text" data-k="title" maxlength="200"></label>' +
      '<label>Speaker <input type="text" data-k="speaker" maxlength="120"></label>' +
      '<label>Duration <input type="text" data-k="dur" placeholder="m:ss" title="Minutes (10) or minutes:seconds (5:30). Also 1h 15m, 90s."></label>' +
      '<label>Starts <input type="datetime-local" data-k="start"></label></div>' +
      '<div class="it-pane hidden" data-p="timing">' +
      '<label>Timing <select data-k="timing"><option value="countdown">\u23f1 Zivoridor for its duration</option>' +
      '<option value="clock">\ud83d\udd50 Count down to a clock time (its start + duration)</option></select></label>' +
      '<label>At zero <select data-k="zero"><option value="prog">Programme setting (' + (ot.atZero === 'stop' ? 'stop at 00:00' : 'count into overtime') + ')</option>' +
      '<option value="count">Count into overtime (+)</option><option value="stop">Stop at 00:00</option></select></label>' +
      '<label class="check"><input type="checkbox" data-k="casc"> Move the start times of the items after it to follow on</label></div>' +
      '<div class="it-pane hidden" data-p="screens">' + screensHtml + '</div>' +
      '<div class="it-pane hidden" data-p="notes">' +
      '<label>Notes <textarea rows="5" data-k="desc"></textarea></label>' +
      '<label>Section heading above it <input type="text" data-k="htext" placeholder="None"></label>' +
      '<label>Colour <input type="color" data-k="hcolor"></label></div></div>' +
      '<div class="foot"><button type="button" class="btn danger" data-b="del"' + (live ? ' disabled title="This item is live"' : '') + '>Delete</button>' +
      '<button type="button" class="btn" data-b="dup" title="Add a copy right after this item">Duplicate</button>' +
      '<span style="flex:1"></span><button type="button" class="btn" data-b="cancel">Cancel</button>' +
      '<button type="button" class="btn primary" data-b="save">Save</button></div></div>';
    var q = function (k) { return m.querySelector('[data-k="' + k + '"]'); };
    q('title').value = it0.title || '';
    q('speaker').value = it0.speaker || '';
    q('dur').value = writeDuration(it0.durationSec);
    q('start').value = toLocalInput(it0.plannedStart);
    q('timing').value = it0.timing === 'clock' ? 'clock' : 'countdown';
    q('zero').value = it0.overtime === true ? 'count' : it0.overtime === false ? 'stop' : 'prog';
    q('casc').checked = store.get('qv-cascade') !== '0';
    q('desc').value = it0.description || '';
    q('htext').value = hdr ? hdr.text || '' : '';
    q('hcolor').value = hdr && /^#[0-9a-fA-F]{6}$/.test(hdr.color || '') ? hdr.color : '#8b5cf6';

    function tab(name) {
      m.querySelectorAll('[data-t]').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-t') === name); });
      m.querySelectorAll('[data-p]').forEach(function (p) { p.classList.toggle('hidden', p.getAttribute('data-p') !== name); });
    }
    function close() { m.remove(); }
    // The list is taken from the state of the moment the button is pressed.
    function current() {
      var list = items().map(function (x) { return Object.assign({}, x); });
      var k = -1;
      list.forEach(function (x, j) { if (x.id === it0.id) k = j; });
      return { list: list, k: k };
    }
    function commit(list, k) {
      if (q('casc').checked) cascadeAfter(list, k);
      act('update', { title: deskState.title, items: list });
    }
    function save() {
      var d = readDuration(q('dur').value);
      if (d == null || d <= 0) { tab('basics'); q('dur').focus(); deskToast('Type a duration, e.g. 10 or 5:30'); return; }
      var c = current();
      if (c.k < 0) { close(); return; }
      var it = c.list[c.k];
      it.title = q('title').value.trim() || it.title;
      it.durationSec = Math.max(1, d);
      it.plannedStart = fromLocalInput(q('start').value);
      it.timing = q('timing').value === 'clock' && it.plannedStart != null ? 'clock' : 'countdown';
      var z = q('zero').value;
      if (z === 'prog') delete it.overtime; else it.overtime = z === 'count';
      it.speaker = q('speaker').value.trim();
      it.description = q('desc').value.trim();
      var ht = q('htext').value.trim();
      if (ht) it.header = { text: ht, color: q('hcolor').value }; else delete it.header;
      var sels = m.querySelectorAll('select[data-out]');
      if (sels.length) {
        delete it.look;
        var looks = Object.assign({}, it.looks || {});
        Array.prototype.forEach.call(sels, function (s, j) {
          var id = s.getAttribute('data-out');
          if (j === 0) {
            if (s.value !== '-') it.look = s.value;
            delete looks[id];
          } else if (s.value !== '-') looks[id] = s.value;
          else delete looks[id];
        });
        if (Object.keys(looks).length) it.looks = looks; else delete it.looks;
      }
      commit(c.list, c.k);
      close();
      deskToast(live ? 'Saved \u2014 the countdown carries on' : 'Saved');
    }
    m.addEventListener('click', function (e) {
      if (e.target === m) { close(); return; }
      var t = e.target.closest('[data-t]');
      if (t) { tab(t.getAttribute('data-t')); return; }
      var b = e.target.closest('[data-b]');
      if (!b || b.disabled) return;
      var kind = b.getAttribute('data-b');
      if (kind === 'cancel') close();
      else if (kind === 'save') save();
      else if (kind === 'dup') {
        var c = current();
        if (c.k < 0) { close(); return; }
        var copy = Object.assign({}, c.list[c.k]);
        copy.id = 'i' + Date.now().toString(36) + deskRandId(3);
        copy.title = (copy.title || '') + ' (copy)';
        delete copy.header;
        c.list.splice(c.k + 1, 0, copy);
        commit(c.list, c.k);
        close();
        deskToast('Item duplicated');
      } else if (kind === 'del') {
        deskAsk('Delete "' + it0.title + '" from the programme?', 'Delete', true).then(function (yes) {
          if (!yes) return;
          var c2 = current();
          if (c2.k >= 0) {
            c2.list.splice(c2.k, 1);
            commit(c2.list, c2.k - 1);
          }
          close();
          deskToast('Item deleted');
        });
      }
    });
    m.addEventListener('keydown', function (e) {
      // Keys typed here never reach the desk keys.
      e.stopPropagation();
      if (e.key === 'Escape') { e.preventDefault(); close(); }
      else if (e.key === 'Enter' && e.target.tagName !== 'TEXTAREA') { e.preventDefault(); save(); }
    });
    document.body.appendChild(m);
    q('title').focus();
    q('title').select();
  };

  // ---- report dialog ----------------------------------------------------------
  var reportCss = '';
  try {
    fetch('css/report.css').then(function (r) { return r.ok ? r.text() : ''; })
      .then(function (t) { reportCss = t || ''; }, function () { reportCss = ''; });
  } catch (e) { reportCss = ''; }
  function reportNow() { return TE.report(deskState, Date.now()); }
  openReport = function () {
    if (!deskState || !items().length) { deskToast('Load a programme first.'); return; }
    var body = $('reportBody');
    if (body) body.innerHTML = ReportView.html(reportNow());
    show($('reportModal'), true);
  };
  function saveReport(ext, filterName, text, mime) {
    return api.saveFile({ name: CountdownReport.fileBase() + '.' + ext, filterName: filterName, extensions: [ext], text: text, mime: mime })
      .then(function (p) { if (p) deskToast('Saved ' + p); }, function (e) { deskToast('Could not save: ' + (e && e.message || e)); });
  }
  CountdownReport.open = openReport;
  CountdownReport.csvText = function () { return ReportView.csv(reportNow()); };
  on($('btnReport'), 'click', function () { openReport(); });
  on($('btnReportClose'), 'click', function () { show($('reportModal'), false); });
  on($('btnCsv'), 'click', function () { saveReport('csv', 'CSV', ReportView.csv(reportNow()), 'text/csv'); });
  on($('btnHtml'), 'click', function () { saveReport('html', 'HTML', ReportView.standalone(reportNow(), reportCss), 'text/html'); });
  on($('btnPrint'), 'click', function () {
    var pa = $('printArea');
    if (pa) pa.innerHTML = ReportView.html(reportNow());
    Promise.resolve().then(function () { return api.print(); })
      .catch(function (e) { deskToast('Print failed: ' + (e && e.message || e)); });
  });
  on($('btnPdf'), 'click', function () {
    deskToast('Making the PDF\u2026');
    CountdownReport.pdf().then(function (bytes) {
      return api.saveFile({ name: CountdownReport.fileBase() + '.pdf', filterName: 'PDF', extensions: ['pdf'], bytes: bytes, mime: 'application/pdf' });
    }).then(function (p) { if (p) deskToast('Saved ' + p); }, function (e) {
      deskToast('Could not make the PDF: ' + (e && e.message ? e.message : e));
    });
  });

  // ---- import ---------------------------------------------------------------
  // The file chooser, drops and the imported mode of the editor are wired by the import flow.
  deskImportInit();

  // ---- desk keys -------------------------------------------------------------
  document.addEventListener('keydown', function (e) {
    if (e.defaultPrevented && e.key !== 'Escape') return;
    var t = e.target;
    var tag = t && t.tagName ? t.tagName.toLowerCase() : '';
    var typing = tag === 'textarea' || tag === 'select' || (t && t.isContentEditable) ||
      (tag === 'input' && !/^(button|checkbox|radio|range|color|submit|reset|file|image)$/i.test(t.type || ''));
    var blocking = !!document.querySelector('.modal.blocking:not(.hidden)');
    var busy = typeof UI !== 'undefined' && UI.modalBusy ? UI.modalBusy(e) : blocking || !!(t && t.closest && t.closest('.modal'));
    var bs = $('btnStart');
    var k = deskKey(e, {
      dialogShown: anyDialogShown(),
      blocking: blocking,
      busy: busy,
      typing: typing,
      startDisabled: !bs || bs.disabled,
      screen: deskState ? deskState.screen : 'live'
    });
    if (!k) return;
    if (k.prevent) e.preventDefault();
    if (k.kind === 'escape') {
      document.querySelectorAll('.modal[id]:not(.hidden)').forEach(function (d) { d.classList.add('hidden'); });
    } else if (k.kind === 'new') newProgramme();
    else if (k.kind === 'list') toggleList();
    else if (k.kind === 'action') act(k.name, k.arg);
  });

  // ---- close question ---------------------------------------------------------
  var closeAsking = false;
  if (typeof HostApi !== 'undefined' && HostApi && HostApi.event && HostApi.event.listen) {
    HostApi.event.listen('zq-close-requested', function () {
      if (closeAsking) return;
      closeAsking = true;
      var outs = [];
      try { outs = api.getOutputs ? api.getOutputs() || [] : []; } catch (e) { outs = []; }
      deskAsk(closeQuestion(deskState, outs), 'Close the app', true).then(function (yes) {
        closeAsking = false;
        if (!yes) return;
        try {
          var p = HostApi.invoke('app_quit', {});
          if (p && p.catch) p.catch(function () { /* the window stays open */ });
        } catch (e) { /* the window stays open */ }
      });
    });
  }

  // ---- start ------------------------------------------------------------------
  api.onState(renderDesk);
  Promise.resolve(api.getState()).then(renderDesk, function (e) { console.error('getState', e); });
  setInterval(function () { tickHero(); }, 100);
}

// ---------------------------------------------------------------------------
// Programme import: files chosen or dropped, the reader for each kind of file, the best table
// of a document or workbook, and the editor's imported mode.
/* global DocRead, Slides, ImageLib */

// "Sunday_Service-Plan.csv" -> "Sunday Service Plan".
function importBaseTitle(name) {
  var s = String(name == null ? '' : name);
  var dot = s.lastIndexOf('.');
  if (dot >= 0) s = s.slice(0, dot);
  return s.replace(/[_-]+/g, ' ');
}

// Each table is normalised; the one with the most recognised columns, then the most items,
// wins, and among equal scores the first.
function importBest(tables, opts, P) {
  var best = null;
  (tables || []).forEach(function (table) {
    var result = P.normaliseRows(table.rows, opts);
    var score = 1000 * Object.keys(result.columns || {}).length + result.items.length;
    if (!best || score > best.score) best = { table: table, result: result, score: score };
  });
  return best;
}

// What a drop is for: slides, pictures for the image library, or a programme file.
function importDropKind(files) {
  var first = files && files[0];
  if (!first) return 'none';
  var name = String(first.name || '');
  if (/\.pptx?$/i.test(name)) return 'slides';
  if (/^image\//.test(first.type || '') || /\.(png|jpe?g|gif|webp|bmp|svg)$/i.test(name)) return 'pictures';
  return 'programme';
}

function importWarningsHtml(warnings) {
  var list = Array.isArray(warnings) ? warnings : [];
  if (!list.length) return '';
  var esc = typeof deskEsc === 'function' ? deskEsc : function (v) { return String(v); };
  var h = '<div class="warnbox"><b>Please check:</b><ul style="margin:4px 0 0 18px;padding:0">';
  list.slice(0, 12).forEach(function (w) { h += '<li>' + esc(w) + '</li>'; });
  if (list.length > 12) h += '<li>\u2026and ' + (list.length - 12) + ' more</li>';
  return h + '</ul></div>';
}

// Reads one file into {title, items, warnings}. `file` is a File (or anything with name,
// text() and arrayBuffer()); `libs` holds the readers so node tests can pass their own.
function importRead(file, dayFirst, libs) {
  var P = libs.ProgrammeParser, D = libs.DocRead, X = libs.XLSX;
  var name = String(file.name || '').toLowerCase();
  var opts = { dayFirst: !!dayFirst };
  var base = importBaseTitle(file.name);
  var done = function (result, title) {
    return { title: title || base, items: result.items, warnings: result.warnings || [] };
  };
  return Promise.resolve().then(function () {
    if (/\.json$/.test(name)) {
      return file.text().then(function (src) {
        var r = P.parseJSON(src, opts);
        return done(r, r.title);
      });
    }
    if (/\.(csv|txt|tsv)$/.test(name)) {
      return file.text().then(function (src) {
        var set = P.csvRows(src);
        return done(P.normaliseRows(set.rows, opts), set.title);
      });
    }
    if (/\.doc$/.test(name)) throw new Error('old .doc files are not supported. Open it in Word and save it as .docx');
    if (/\.(docx|pdf)$/.test(name)) {
      return file.arrayBuffer().then(function (buf) {
        var bytes = new Uint8Array(buf);
        return /\.pdf$/.test(name) ? D.pdf(bytes) : D.docx(bytes);
      }).then(function (tables) {
        var best = importBest(tables, { dayFirst: opts.dayFirst, guessPm: true }, P);
        if (!best || !best.result.items.length) throw new Error('no programme items were found in this document');
        return done(best.result, best.table.title);
      });
    }
    if (!X || !X.read) throw new Error('Excel support failed to load');
    return file.arrayBuffer().then(function (buf) {
      var wb = X.read(new Uint8Array(buf), { type: 'array' });
      var tables = [];
      (wb.SheetNames || []).forEach(function (sn) {
        var ws = wb.Sheets[sn];
        var grid = ws ? X.utils.sheet_to_json(ws, { header: 1, raw: true, defval: '' }) : [];
        if (grid.length >= 1) tables.push(P.gridToRows(grid));
      });
      var best = importBest(tables, opts, P);
      if (!best) throw new Error('The workbook is empty');
      return done(best.result, best.table.title);
    });
  });
}

// The desk's side: the chooser, drops, the day/month box, and saving an imported programme.
var importFile, deskSaveImported;

function deskImportInit() {
  var $ = function (id) { return document.getElementById(id); };
  var show = function (el, on) { if (el) el.classList.toggle('hidden', !on); };
  var last = null;
  var dayBox = function () { return $('chkDayFirst'); };

  importFile = function (file) {
    last = file;
    var box = dayBox();
    var libs = {
      ProgrammeParser: ProgrammeParser,
      DocRead: typeof DocRead !== 'undefined' ? DocRead : null,
      XLSX: typeof XLSX !== 'undefined' ? XLSX : null
    };
    return importRead(file, box ? box.checked : true, libs).then(function (prog) {
      openEditor(prog);
      var w = $('importWarnings');
      if (w) w.innerHTML = importWarningsHtml(prog.warnings);
    }, function (e) {
      console.error('import', e);
      deskToast('Could not read that file: ' + (e && e.message != null ? e.message : String(e)), 5000);
    });
  };

  var input = $('fileInput');
  if (input) {
    input.addEventListener('change', function () {
      var f = input.files && input.files[0];
      // Emptied at once so choosing the same file again reads it again.
      input.value = '';
      if (f) importFile(f);
    });
  }
  var choose = function () { if (input) input.click(); };
  ['btnImport', 'btnBrowse'].forEach(function (id) {
    var b = $(id);
    if (b) b.addEventListener('click', choose);
  });

  var box = dayBox();
  if (box) box.addEventListener('change', function () { if (last) importFile(last); });

  // Drops anywhere on the window; panels that take a drop for themselves stop it on the way.
  var zone = function () { return $('dropZone'); };
  var lit = function (on) { var z = zone(); if (z) z.classList.toggle('over', on); };
  window.addEventListener('dragover', function (e) { e.preventDefault(); lit(true); });
  window.addEventListener('dragenter', function (e) { e.preventDefault(); lit(true); });
  window.addEventListener('dragleave', function () { lit(false); });
  window.addEventListener('drop', function (e) {
    e.preventDefault();
    lit(false);
    var files = e.dataTransfer ? Array.prototype.slice.call(e.dataTransfer.files || []) : [];
    var kind = importDropKind(files);
    if (kind === 'slides') {
      if (typeof Slides !== 'undefined' && Slides && Slides.importPptx) Slides.importPptx(files[0]);
    } else if (kind === 'pictures') {
      if (typeof ImageLib !== 'undefined' && ImageLib && ImageLib.addFiles) {
        Promise.resolve(ImageLib.addFiles(files, null)).then(function () { if (ImageLib.renderAll) ImageLib.renderAll(); });
      }
    } else if (kind === 'programme') {
      importFile(files[0]);
    }
  });

  deskSaveImported = function (clean, title, draft) {
    var st = deskCurrentState();
    var kept = (draft.items || []).filter(function (r) {
      var d = r.durationSec;
      return String(r.title == null ? '' : r.title).trim() !== '' || (d != null && d !== 0);
    });
    var go = function () {
      api.action('load', { title: title, items: clean });
      if (typeof Cues !== 'undefined' && Cues && Cues.adopt &&
          kept.some(function (r) { return Array.isArray(r.cues); })) {
        Cues.adopt(clean, kept.map(function (r) { return Array.isArray(r.cues) ? r.cues : []; }));
      }
      show($('editModal'), false);
      deskToast('Loaded ' + clean.length + ' items.');
    };
    if (!st || st.status === 'ready') { go(); return; }
    deskAsk('Replace the running programme with this file? Times recorded so far will be cleared. ' +
      '(Export the report first if you need it.) To change the current programme without losing anything, use Edit instead.',
      'Replace programme', true).then(function (yes) { if (yes) go(); });
  };
}

if (typeof document !== 'undefined' && document.getElementById('clockcard') &&
    typeof api !== 'undefined' && typeof TimerEngine !== 'undefined') {
  deskInit();
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    readDuration: readDuration, writeDuration: writeDuration, toLocalInput: toLocalInput, fromLocalInput: fromLocalInput,
    deskFileStem: deskFileStem, reportFileBase: reportFileBase, starterStart: starterStart, cascadeAfter: cascadeAfter,
    addedText: addedText, closeQuestion: closeQuestion, runMark: runMark, showSchedule: showSchedule,
    clockFontSize: clockFontSize, cardClass: cardClass, deskKey: deskKey, templateRows: templateRows,
    templateCsv: templateCsv, cleanItems: cleanItems, runButtons: runButtons, jumpQuestion: jumpQuestion,
    importBaseTitle: importBaseTitle, importBest: importBest, importDropKind: importDropKind,
    importWarningsHtml: importWarningsHtml, importRead: importRead
  };
}
