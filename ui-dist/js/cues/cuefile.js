/* Cue sheets: brings cues in from a spreadsheet or CSV file, saves the template
 * (with its sheet of instructions), and writes the cues out as a spreadsheet or
 * CSV. How rows become cues and cues become rows is the timeline library's
 * (Timeline.parseCueRows / Timeline.cueRows); this file reads and writes files. */
var CueFile = (function () {
  'use strict';
  /* global api, CuesShared, FileRead, OutputRender, ReportPdf, TextKit, Timeline, TimerEngine, UI, XLSX */

  // node and the reading worker load the pure part without the page's report drawing
  var Report = typeof ReportPdf !== 'undefined' ? ReportPdf
    : typeof require === 'function' ? require('../../lib/reportpdf.js') : null;
  var XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
  var EXPORT_WIDTHS = [22, 8, 8, 8, 34, 16, 14, 14, 12, 40, 14, 9];
  var TPL_WIDTHS = [10, 8, 8, 30, 16, 12, 14, 12, 30, 8, 12, 16, 14];
  var HELP_WIDTHS = [16, 110];
  var TPL_HEAD = ['Item', 'At', 'Lasts', 'Title', 'Department', 'For', 'Heads-up (min)', 'Animation', 'Notes', 'Type',
    'Area', 'Icon', 'Department only'];
  var ICON_CATALOGUE = 'https://fontawesome.com/search?ic=free';
  var SHEET_WORDS = ['title', 'cue', 'tag', 'what', 'action', 'task', 'cue title'];

  // ---- pure helpers (no page needed) -------------------------------------------
  function slug(title) {
    var s = String(title == null ? '' : title).replace(/[^A-Za-z0-9_\- ]/g, '').trim().replace(/\s+/g, '-').toLowerCase();
    return s || 'cues';
  }

  // The formula guard every CSV of the app shares (lib/text.js); the import takes it off again,
  // so an exported sheet imports with the titles it had.
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('../../lib/text.js') : null;
  var unguardCell = TK.csvUnguard;

  // A cue sheet quotes every cell.
  function csvText(rows) { return TK.csvText(rows, true); }

  // A "Clock" cell (19:15, 7.15 pm, 19:15:30) as seconds after the item's base; null when
  // it is no clock time, there is no base, or it lies before the base.
  function clockOffset(text, base) {
    if (typeof base !== 'number' || !isFinite(base)) return null;
    var m = /^(\d{1,2})[:.](\d{2})(?::(\d{2}))?(?:\s*(am|pm))?$/i.exec(String(text == null ? '' : text).trim());
    if (!m) return null;
    var h = Number(m[1]), min = Number(m[2]), sec = m[3] ? Number(m[3]) : 0;
    if (m[4]) h = h % 12 + (m[4].toLowerCase() === 'pm' ? 12 : 0);
    var d = new Date(base);
    d.setHours(h, min, sec, 0);
    var off = Math.round((d.getTime() - base) / 1000);
    return off < 0 ? null : off;
  }

  function deptNames(depts) {
    return (depts || []).map(function (d) { return d && d.name; }).filter(Boolean);
  }

  function templateRows(items, depts) {
    var names = deptNames(depts);
    var D = function (k) { return names.length ? names[k % names.length] : 'Everyone'; };
    var i2 = items && items.length > 1 ? '2' : '1';
    return [TPL_HEAD,
      ['1', '0:00', '', 'Opening', '', '', '', '', 'Walk-in to first song', 'Scene', '', 'clapperboard', ''],
      ['1', '0:00', '', 'Band starts: pad in', D(5), '', '0', '', 'Keys pad in E', 'Cue', '', 'music', ''],
      ['1', '0:30', '', 'Lead vocal mic on', D(0), 'Sam', '1', '', 'Mic 3', 'Cue', '', 'microphone', ''],
      ['1', '0:45', '', 'Swap RF pack 2', D(0), '', '0', '', 'Spare in the rack', 'Cue', '', '', 'Yes'],
      ['1', '1:00', '0:20', 'Lyrics: song 1', D(1), '', '0.5', 'Flash', '', 'Cue', '', '', ''],
      [i2, '2:00', '', 'Lower third: speaker name', D(2), '', '2', 'Icon beat', 'Name + title, bottom left', 'Cue', '', 'closed-captioning', ''],
      [i2, '25:00', '', 'Wrap-up signal', D(3), '', '5', '', 'Flash light at the back', 'Cue', '', 'lightbulb', '']];
  }

  function helpRows(items, depts) {
    var titles = (items && items.length ? items.map(function (it) { return it.title; }) : ['Worship', 'Sermon']);
    var list = titles.slice(0, 12).map(function (t, i) { return (i + 1) + '. ' + t; }).join(' · ');
    var names = deptNames(depts);
    return [['Column', 'What to put in it'],
      ['Item', 'The programme item: its number in the list (1, 2, …) or its exact title. Leave the column out to import every cue into the item shown in the Timeline tab. This programme: ' + list],
      ['At', 'When it happens, counted from the start of the item: minutes:seconds (2:30) or just minutes (2). Instead, a “Clock” column (10:05) works when the item has a start time.'],
      ['Lasts', 'Optional. How long it stays “now” (0:20). Empty = until the next cue in its lane.'],
      ['Title', 'Required. What happens, short.'],
      ['Department', 'Who it is for: ' + (names.length ? names.join(', ') : 'your departments') + '. Empty or “Everyone” = everyone. A new name adds that department.'],
      ['For', 'Optional. A person’s name: they get the heads-up too.'],
      ['Heads-up (min)', 'Minutes of warning before it (0.5 = 30 seconds). Empty or 0 = none.'],
      ['Animation', '“Flash” to flash it when it starts, or “Icon beat” (beat, bounce, shake, spin, fade, beat-fade, flip) to move its icon. (Pictures on the screens are chosen in the app.)'],
      ['Notes', 'Optional details.'],
      ['Type', '“Cue” (or empty) for something that happens; “Scene” for a named section that runs until the next scene (no Department = the whole timeline).'],
      ['Area', 'Optional. One of the department’s areas (set them in Timeline → Departments), e.g. Monitors. Empty = its main lane.'],
      ['Icon', 'Optional. A Font Awesome icon name, e.g. microphone, video, lightbulb, music (' + ICON_CATALOGUE + ', free set).'],
      ['Department only', '“Yes” if only that department should see the cue.']];
  }

  // The rows of the first worksheet that looks like a cue sheet (a cell naming the cue
  // column), else of the first worksheet; formatted texts, so a time cell reads "2:30".
  function sheetRows(X, wb) {
    var names = (wb && wb.SheetNames) || [];
    var grids = names.map(function (n) {
      return X.utils.sheet_to_json(wb.Sheets[n], { header: 1, raw: false, defval: '' });
    });
    for (var i = 0; i < grids.length; i++) {
      var hit = grids[i].some(function (row) {
        return row.some(function (c) { return SHEET_WORDS.indexOf(String(c).trim().toLowerCase()) >= 0; });
      });
      if (hit) return grids[i];
    }
    return grids[0] || [];
  }

  // The rows of a cue-sheet file's bytes. A .csv or .txt file is text in whatever encoding it
  // was saved in (P.decodeText), read in raw mode; any other file is a workbook (sheetRows).
  function fileRows(X, P, name, bytes) {
    if (/\.(csv|txt)$/i.test(name || '') || !X) {
      var t = P.decodeText(bytes);
      var rows;
      if (!X) rows = P.csvToGrid(t);
      else {
        var wb = X.read(t, { type: 'string', raw: true });
        var ws = wb.Sheets[wb.SheetNames[0]];
        rows = ws ? X.utils.sheet_to_json(ws, { header: 1, raw: true, defval: '' }) : [];
      }
      return rows.map(function (r) { return Array.isArray(r) ? r.map(unguardCell) : r; });
    }
    return sheetRows(X, X.read(bytes, { type: 'array' }));
  }

  function book(X, sheets) {
    var wb = X.utils.book_new();
    sheets.forEach(function (s) {
      var ws = X.utils.aoa_to_sheet(s.rows, { dense: true });   // dense: several times quicker for thousands of rows
      ws['!cols'] = s.widths.map(function (w) { return { wch: w }; });
      X.utils.book_append_sheet(wb, ws, s.name);
    });
    // compressed: smaller, and quicker to pack than the stored form
    return new Uint8Array(X.write(wb, { bookType: 'xlsx', type: 'array', compression: true }));
  }

  function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

  // A clock text that shows hours and minutes, worked out once per minute: the locale's
  // time formatting is slow enough to dominate an export of thousands of cues.
  function minuteClock(fmt) {
    var memo = new Map();
    return function (t) {
      var k = Math.floor(t / 60000);
      var v = memo.get(k);
      if (v === undefined) { v = fmt(t); memo.set(k, v); }
      return v;
    };
  }

  // ---- the printable sheet ------------------------------------------------------
  var PDF = { M: 70, INK: '#0f172a', MUTED: '#64748b', SEC: '#334155', BAND: '#0f1115', SUB: '#cbd5e1', RULE: '#e2e8f0',
    STRIPE: '#f8fafc', CUE: '#3b82f6', MONO: 'ui-monospace, Menlo, monospace' };
  var PDF_COLS = [['At', 90], ['Clock', 90], ['Title', 420], ['Department', 170], ['For', 120], ['Heads-up', 100]];

  function wrap(ctx, text, width) {
    var words = String(text == null ? '' : text).split(/\s+/).filter(Boolean), lines = [], line = '';
    words.forEach(function (w) {
      var next = line ? line + ' ' + w : w;
      if (!line || ctx.measureText(next).width <= width) line = next;
      else { lines.push(line); line = w; }
    });
    if (line) lines.push(line);
    return lines;
  }
  // A cell shown whole: in narrower type (down to 70 % of its size), else on two lines of
  // that type; only when even that cannot hold it is the text before the mark cut.
  // setSize(px) sets the context's font. Answers {size, lines}.
  function fitCell(ctx, text, mark, width, setSize, size) {
    text = String(text == null ? '' : text);
    var whole = text + mark, min = Math.max(11, Math.round(size * 0.7));
    var fits = function (t) { return ctx.measureText(t).width <= width; };
    for (var s = size; s >= min; s--) {
      setSize(s);
      if (fits(whole)) return { size: s, lines: [whole] };
    }
    var lines = wrap(ctx, whole, width);
    if (lines.length <= 2 && lines.every(fits)) return { size: min, lines: lines };
    return { size: min, lines: [Report.ellipsize(ctx, text, width - ctx.measureText(mark).width) + mark] };
  }
  function headsUp(min) {
    var m = Number(min) || 0;
    if (!m) return '\u2014';
    return m < 1 ? Math.round(m * 60) + ' s' : m + ' min';
  }

  // Draws the cue sheet onto pages made by newCanvas() (W x H); answers the canvases.
  // o: {title, date (ms), family, W, H, fmtOffset, fmtTime, fmtDuration, sortTags, deptName, areaName}
  function drawSheet(sections, o, newCanvas) {
    var W = o.W, H = o.H, F = o.family, M = PDF.M;
    var pages = [], ctx = null, y = 0, shifted = false;
    function font(weight, size, fam) { ctx.font = weight + ' ' + size + 'px ' + (fam || F); }
    function put(t, x, yy, color, weight, size, align, fam) {
      font(weight, size, fam);
      ctx.fillStyle = color;
      ctx.textAlign = align || 'left';
      ctx.textBaseline = 'middle';
      ctx.fillText(t, x, yy);
    }
    function page() {
      var c = newCanvas();
      pages.push(c);
      ctx = c.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, W, H);
      ctx.fillStyle = PDF.BAND;
      ctx.fillRect(0, 0, W, 110);
      font(700, 34);
      put(Report.ellipsize(ctx, o.title, W - 140 - 260), M, 46, '#ffffff', 700, 34);
      put('Cue sheet \u00b7 Halvicor Zivoridor', M, 80, PDF.SUB, 400, 20);
      put(new Date(o.date).toLocaleDateString([], { day: 'numeric', month: 'long', year: 'numeric' }), W - M, 46, '#ffffff', 400, 20, 'right');
      y = 150;
    }
    function head() {
      var x = M;
      PDF_COLS.forEach(function (c) { put(c[0].toUpperCase(), x + 6, y, PDF.MUTED, 600, 17); x += c[1]; });
      y += 16;
      ctx.fillStyle = PDF.RULE;
      ctx.fillRect(M, y, W - 140, 2);
      y += 10;
    }
    page();
    sections.forEach(function (sec) {
      if (y > H - 260) page();
      font(700, 26);
      put(Report.ellipsize(ctx, sec.n + '. ' + sec.title, W - 140 - 220), M, y + 14, PDF.INK, 700, 26);
      var tags = o.sortTags(sec.tags || []);
      var right = o.fmtDuration(1000 * (sec.len || 0)) + (sec.base ? ' \u00b7 from ' + o.fmtTime(sec.base) : '') + ' \u00b7 ' + tags.length + ' cue' + (tags.length === 1 ? '' : 's');
      put(right, W - M, y + 14, PDF.MUTED, 400, 18, 'right');
      y += 48;
      head();
      tags.forEach(function (t, i) {
        font(400, 16);
        var notes = wrap(ctx, t.desc, 408).slice(0, 3);
        var hgt = 38 + 20 * notes.length;
        if (y + hgt > H - 90) {
          page();
          put(sec.n + '. ' + sec.title + ' (continued)', M, y, PDF.MUTED, 600, 18);
          y += 30;
          head();
          font(400, 16);
        }
        if (i % 2 === 1) { ctx.fillStyle = PDF.STRIPE; ctx.fillRect(M, y, W - 140, hgt); }
        ctx.fillStyle = /^#[0-9a-fA-F]{6}$/.test(t.color || '') ? t.color : PDF.CUE;
        ctx.fillRect(M, y + 4, 5, hgt - 8);
        if (t.shift) shifted = true;
        var scene = t.kind === 'scene';
        var anim = t.anim && t.anim.kind;
        var dept = t.dept ? o.deptName(t.dept) : '';
        var area = t.dept && t.area ? o.areaName(t.dept, t.area) : '';
        // [text, weight, size, colour, family, mark kept whole]; only the title is ever cut
        var cells = [
          [o.fmtOffset(t.at) + (t.shift ? ' *' : ''), 600, 18, PDF.INK, PDF.MONO],
          [sec.base ? o.fmtTime(sec.base + 1000 * t.at) : '', 400, 17, PDF.SEC],
          [(scene ? '\u25B6 ' : '') + t.title + (t.dur ? ' (' + o.fmtOffset(t.dur) + ')' : '') +
            (anim === 'flash' ? '  \u2726 flash' : anim === 'icon' ? '  \u2726 icon' : anim === 'media' ? '  \u25A3 screens' : ''), 600, 18, PDF.INK],
          [scene ? 'Scene' + (dept ? ' \u00b7 ' + dept : '') : (dept || 'Everyone') + (area ? ' \u00b7 ' + area : ''), 400, 17, PDF.SEC, null,
            !scene && t.internal ? ' (only)' : ''],
          [t.who || '', 400, 17, PDF.SEC],
          [headsUp(t.alertMin), 400, 17, PDF.SEC]];
        var x = M;
        cells.forEach(function (c, k) {
          var colX = k === 0 ? x + 12 : x + 6, w = PDF_COLS[k][1] - 12;
          if (k === 2) {
            font(c[1], c[2], c[4]);
            put(Report.ellipsize(ctx, c[0], w), colX, y + 19, c[3], c[1], c[2], 'left', c[4]);
          } else {
            var f = fitCell(ctx, c[0], c[5] || '', w, function (size) { font(c[1], size, c[4]); }, c[2]);
            f.lines.forEach(function (l, n) {
              put(l, colX, y + 19 + (n - (f.lines.length - 1) / 2) * (f.size + 3), c[3], c[1], f.size, 'left', c[4]);
            });
          }
          x += PDF_COLS[k][1];
        });
        notes.forEach(function (l, n) { put(l, 256, y + 40 + 20 * n, PDF.MUTED, 400, 16); });
        y += hgt;
      });
      y += 30;
    });
    if (shifted) put('* moved by a shift for a delay', M, Math.min(y, H - 70), PDF.MUTED, 400, 15);
    pages.forEach(function (c, k) {
      ctx = c.getContext('2d');
      put('Page ' + (k + 1) + ' of ' + pages.length, W - M, H - 40, PDF.MUTED, 400, 15, 'right');
      font(400, 15);
      put(Report.ellipsize(ctx, o.title, W - 140 - 200), M, H - 40, PDF.MUTED, 400, 15);
    });
    return pages;
  }

  var lib = { drawSheet: drawSheet, fitCell: fitCell, headsUp: headsUp, minuteClock: minuteClock, unguardCell: unguardCell, slug: slug, csvText: csvText, clockOffset: clockOffset, templateRows: templateRows, helpRows: helpRows,
    sheetRows: sheetRows, fileRows: fileRows, book: book, EXPORT_WIDTHS: EXPORT_WIDTHS, TPL_WIDTHS: TPL_WIDTHS, HELP_WIDTHS: HELP_WIDTHS };
  if (typeof document === 'undefined') return { lib: lib };

  // ---- the desk ---------------------------------------------------------------
  var state = null;
  var esc = UI.esc;
  function items() { return (state && state.items) || []; }
  function depts() { return CuesShared.depts ? CuesShared.depts() : []; }
  function baseOf(item) {
    var rec = state && state.records && state.records[item.id];
    if (rec && typeof rec.actualStart === 'number') return rec.actualStart;
    return typeof item.plannedStart === 'number' && item.plannedStart ? item.plannedStart : null;
  }
  function save(rec) {
    return Promise.resolve(api.saveFile(rec)).then(function (path) {
      if (path) UI.toast('Saved ' + path);
      return path;
    });
  }

  function init() {
    // the bridge hands {state, …} reports; keep the programme state itself
    var take = function (rep) { if (rep) state = rep.state || rep; };
    api.onState(take);
    Promise.resolve(api.getState()).then(take, function () { /* the desk shows its own error */ });
  }

  // parts: the head, body and foot markup of UI.dialog
  function dialog(parts) {
    var wrap = UI.dialog(Object.assign({ cls: 'blocking cuefile', width: 620 }, parts));
    function close() { wrap.remove(); document.removeEventListener('keydown', onKey, true); }
    function onKey(e) { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); } }
    wrap.addEventListener('click', function (e) {
      if (e.target === wrap || (e.target.closest && e.target.closest('[data-a="cancel"]'))) close();
    });
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(wrap);
    return { el: wrap, close: close };
  }

  // the item the Timeline tab shows, as this programme's item
  function shownItem() {
    var s = CuesShared.selected ? CuesShared.selected() : null;
    var id = s && typeof s === 'object' ? s.id : s;
    return items().find(function (i) { return i.id === id; }) || null;
  }
  function shownTitle() { var it = shownItem(); return it ? it.title : ''; }

  function importDialog() {
    if (!items().length) { UI.toast('Load a programme first: cues belong to its items.'); return; }
    var shown = shownTitle() || 'the item shown';
    var d = dialog({ head: '<h2>Import cues</h2>',
      body: '<p>From an <b>Excel</b> or <b>CSV</b> file, one row per cue. Easiest: start from the template.</p>' +
      '<div class="drop cf-drop">Drop a file here, or <button type="button" class="btn cf-choose">Choose a file…</button>' +
      '<input type="file" class="hidden cf-file" accept=".xlsx,.xls,.ods,.csv,.txt"></div>' +
      '<p class="muted">Columns: <b>Item</b> (its number or title; leave it out to put every cue on “' + esc(shown) + '”), ' +
      '<b>At</b> (minutes:seconds into the item, e.g. 2:30), <b>Title</b>, and optionally Lasts, Department, Area, For, ' +
      'Heads-up (min), Animation (Flash, or Icon spin…), Icon, Type (Cue / Scene), Department only, Notes. ' +
      'Departments that don’t exist yet are added.</p>' +
      '<p>Template: <button type="button" class="btn" data-t="xlsx">Excel template</button> ' +
      '<button type="button" class="btn" data-t="csv">CSV template</button></p>',
      foot: '<button type="button" class="btn" data-a="cancel">Cancel</button>' });
    var el = d.el, file = el.querySelector('.cf-file'), drop = el.querySelector('.cf-drop');
    function take(f) { if (f) { d.close(); readFile(f); } }
    el.querySelector('.cf-choose').addEventListener('click', function () { file.click(); });
    file.addEventListener('change', function () { take(file.files && file.files[0]); });
    drop.addEventListener('dragover', function (e) { e.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', function () { drop.classList.remove('over'); });
    drop.addEventListener('drop', function (e) {
      e.preventDefault(); e.stopPropagation();
      take(e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0]);
    });
    el.querySelectorAll('[data-t]').forEach(function (b) {
      b.addEventListener('click', function () { template(b.getAttribute('data-t')); });
    });
  }

  function readRows(f) {
    // fileRows, run in the reading worker: {rows, notice}
    return FileRead.read('cues', f);
  }

  function readFile(f) {
    return readRows(f).then(function (got) {
      var rows = got.rows;
      var its = items();
      var byId = new Map(its.map(function (i) { return [i.id, i]; }));
      var parsed = Timeline.parseCueRows(rows, {
        items: its.map(function (i) { return { id: i.id, title: i.title }; }),
        depts: depts(),
        defaultItem: (function () { var it = shownItem(); return it ? it.id : null; })(),
        clockToAt: function (item, text) {
          var it = byId.get(item && typeof item === 'object' ? item.id : item);
          return it ? clockOffset(text, baseOf(it)) : null;
        }
      });
      if (got.notice && parsed) parsed.warnings = [got.notice].concat(parsed.warnings || []);
      confirmImport(f.name || '', parsed);
    }, function (e) {
      UI.toast(e && e.whole ? e.message : 'Could not read that file: ' + (e && e.message || e), 5000);
    });
  }

  function confirmImport(name, parsed) {
    var cues = (parsed && parsed.cues) || [], fresh = (parsed && parsed.newDepts) || [], warns = (parsed && parsed.warnings) || [];
    var per = new Map();
    cues.forEach(function (c) { per.set(c.item, (per.get(c.item) || 0) + 1); });
    var its = items().filter(function (i) { return per.has(i.id); });
    var existing = 0, kept = 0;
    var web = CuesShared.forWeb ? CuesShared.forWeb() : null;
    its.forEach(function (i) {
      ((web && web.sheets && web.sheets[i.id]) || []).forEach(function (t) {
        if (t.kind === 'audio') return;
        existing++;
        if (CuesShared.tagLocked && CuesShared.tagLocked(t)) kept++;
      });
    });
    var lines = its.length ? its.map(function (i) { return '<div><b>' + per.get(i.id) + '</b> for ' + esc(i.title) + '</div>'; }).join('')
      : '<div>No cues were found in this file.</div>';
    var body = '<div class="muted small">' + esc(name) + '</div>' + lines +
      (fresh.length ? '<div>New departments that will be added: ' + fresh.map(function (n) { return '<b>' + esc(n) + '</b>'; }).join(', ') + '</div>' : '') +
      warns.map(function (w) { return '<div>⚠ ' + esc(w) + '</div>'; }).join('') +
      (cues.length && existing > 0 ? '<label><input type="radio" name="cf-mode" value="add" checked> Add to the ' + plural(existing, 'cue') +
        ' already on ' + (its.length === 1 ? 'that item' : 'those items') + '</label><label><input type="radio" name="cf-mode" value="replace"> Replace them' +
        (kept ? ' (' + kept + ' in locked lanes stay)' : '') + '</label>' : '');
    var d = dialog({ head: '<h2>Import ' + plural(cues.length, 'cue') + '</h2>', body: body,
      foot: '<button type="button" class="btn" data-a="cancel">Cancel</button>' +
        (cues.length ? '<button type="button" class="btn primary" data-a="import">Import</button>' : '') });
    var go = d.el.querySelector('[data-a="import"]');
    if (go) go.addEventListener('click', function () {
      var repl = d.el.querySelector('input[name="cf-mode"][value="replace"]');
      var ids = fresh.length ? CuesShared.addDepts(fresh) : {};
      cues.forEach(function (c) {
        if (typeof c.dept === 'string' && c.dept.charAt(0) === '+') c.dept = (ids instanceof Map ? ids.get(c.dept.slice(1)) : ids[c.dept.slice(1)]) || '';
      });
      var res = CuesShared.importCues(cues, !!(repl && repl.checked));
      d.close();
      var n = typeof res === 'number' ? res : res && typeof res.added === 'number' ? res.added : cues.length;
      var left = res && typeof res.full === 'number' ? res.full : 0;
      UI.toast('Imported ' + plural(n, 'cue') + (fresh.length ? ' and ' + plural(fresh.length, 'new department') : '') + '.' +
        (left > 0 ? ' ' + plural(left, 'cue') + ' left out: an item holds at most 300 cues.' : ''), 4000);
    });
  }

  function exportRows(sections) { return Timeline.cueRows(sections, CuesShared.deptName, minuteClock(TimerEngine.fmtTime), CuesShared.areaName); }

  // The printable sheet as PDF bytes, drawn once the document's fonts are ready.
  function pdfBytes(sections, title) {
    var R = Report, E = TimerEngine;
    var family = OutputRender.fontStack ? OutputRender.fontStack('inter') : 'Helvetica, Arial, sans-serif';
    var ready = document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve();
    return Promise.resolve(ready).then(function () {
      var pages = drawSheet(sections, {
        title: title, date: Date.now(), family: family, W: R.W, H: R.H, fmtOffset: Timeline.fmtOffset, sortTags: Timeline.sortTags,
        fmtTime: minuteClock(E.fmtTime), fmtDuration: E.fmtDuration, deptName: CuesShared.deptName, areaName: CuesShared.areaName
      }, function () { var c = document.createElement('canvas'); c.width = R.W; c.height = R.H; return c; });
      return Promise.all(pages.map(function (c) {
        return new Promise(function (ok, bad) {
          c.toBlob(function (b) { if (b) b.arrayBuffer().then(function (x) { ok(new Uint8Array(x)); }, bad); else bad(new Error('The page could not be encoded.')); }, 'image/jpeg', 0.9);
        });
      }));
    }).then(function (jpegs) { return R.pack(jpegs, title); });
  }

  function template(kind) {
    var its = items(), ds = depts();
    var p;
    if (kind === 'csv') {
      p = save({ name: 'cue-sheet-template.csv', filterName: 'CSV', extensions: ['csv'], text: csvText(templateRows(its, ds)), mime: 'text/csv' });
    } else {
      p = save({ name: 'cue-sheet-template.xlsx', filterName: 'Excel', extensions: ['xlsx'], mime: XLSX_MIME,
        bytes: book(XLSX, [{ name: 'Cues', rows: templateRows(its, ds), widths: TPL_WIDTHS },
          { name: 'How to fill it in', rows: helpRows(its, ds), widths: HELP_WIDTHS }]) });
    }
    return p.catch(function (e) { UI.toast('Could not export: ' + (e && e.message || e), 5000); return null; });
  }

  function exportDialog() {
    var item = shownItem();
    if (!item) { UI.toast('Load a programme first.'); return; }
    var count = function (scope) { return CuesShared.sections(scope, false).reduce(function (n, s) { return n + (s.tags || s.cues || []).length; }, 0); };
    var followed = CuesShared.followed ? CuesShared.followed() : [];
    var nItems = items().length;
    var d = dialog({ head: '<h2>Export cues</h2>',
      body: '<div class="lbl">Format</div><div class="seg cf-fmt"><label><input type="radio" name="cf-fmt" value="xlsx" checked> Excel</label>' +
      '<label><input type="radio" name="cf-fmt" value="csv"> CSV</label><label><input type="radio" name="cf-fmt" value="pdf"> PDF</label></div>' +
      '<label><input type="radio" name="cf-scope" value="item" checked> This item: ' + esc(item.title) + ' (' + count('item') + ' cues)</label>' +
      '<label><input type="radio" name="cf-scope" value="all"> The whole programme (' + count('all') + ' cues on ' + plural(nItems, 'item') + ')</label>' +
      (followed.length ? '<label><input type="checkbox" class="cf-only"> Only the departments you follow (' +
        esc(followed.map(function (f) { return CuesShared.deptName(f); }).join(', ')) + ')</label>' : '') +
      '<p class="muted">Excel and CSV files can be edited and imported again. The PDF is for printing (A4).</p>',
      foot: '<button type="button" class="btn" data-a="cancel">Cancel</button>' +
        '<button type="button" class="btn primary" data-a="export">Export</button>' });
    d.el.querySelector('[data-a="export"]').addEventListener('click', function () {
      var fmt = d.el.querySelector('input[name="cf-fmt"]:checked').value;
      var scope = d.el.querySelector('input[name="cf-scope"]:checked').value;
      var only = d.el.querySelector('.cf-only');
      var sections = CuesShared.sections(scope, !!(only && only.checked));
      if (!sections.some(function (s) { return (s.tags || s.cues || []).length; })) { UI.toast('No cues to export.'); return; }
      d.close();
      var title = scope === 'all' ? (state && state.title) || 'programme' : item.title;
      var base = 'cues-' + slug(title);
      Promise.resolve().then(function () {
        var rows = exportRows(sections);
        if (fmt === 'csv') return save({ name: base + '.csv', filterName: 'CSV', extensions: ['csv'], text: csvText(rows), mime: 'text/csv' });
        if (fmt === 'pdf') {
          UI.toast('Making the PDF\u2026');
          return pdfBytes(sections, title).then(function (bytes) {
            return save({ name: base + '.pdf', filterName: 'PDF', extensions: ['pdf'], mime: 'application/pdf', bytes: bytes });
          });
        }
        return save({ name: base + '.xlsx', filterName: 'Excel', extensions: ['xlsx'], mime: XLSX_MIME,
          // cells of a workbook are typed: a text is never run as a formula, so it stays as it is
          bytes: book(XLSX, [{ name: 'Cues', rows: rows, widths: EXPORT_WIDTHS }]) });
      }).catch(function (e) { UI.toast('Could not export: ' + (e && e.message || e), 5000); });
    });
  }

  return { init: init, importDialog: importDialog, exportDialog: exportDialog, template: template, readFile: readFile, pdf: pdfBytes, rows: exportRows, lib: lib };
})();

if (typeof module !== 'undefined') module.exports = CueFile;
