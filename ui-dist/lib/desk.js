/* DeskLogic: the control desk's pure helpers (time forms, texts, key map, editor save,
 * import readers) and the one markup escape of the desk. No DOM: the desk feature files
 * and node tests both load it. Load after engine.js, parser.js and zipread.js. */
(function (root) {
  'use strict';

  var Engine = typeof root.TimerEngine !== 'undefined' ? root.TimerEngine
    : typeof require === 'function' ? require('./engine.js') : null;
  var Parser = typeof root.ProgrammeParser !== 'undefined' ? root.ProgrammeParser
    : typeof require === 'function' ? require('./parser.js') : null;
  var Zip = typeof root.ZipRead !== 'undefined' ? root.ZipRead
    : typeof require === 'function' ? require('./zipread.js') : null;
  var Text = typeof root.TextKit !== 'undefined' ? root.TextKit
    : typeof require === 'function' ? require('./text.js') : null;

  var DASH = '\u2014';
  var MINUS = '\u2212';

  // Text into markup: the one escape of the desk (element text and double-quoted attributes).
  function esc(v) {
    return (v == null ? '' : String(v))
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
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
    var p = Parser && Parser.parseDuration ? Parser.parseDuration(t) : null;
    return p == null ? null : p;
  }

  // Seconds → "10", "5:30", "90" (minutes, a colon and two-digit seconds).
  function writeDuration(sec) {
    var s = Math.round(Number(sec) || 0);
    if (s < 0) s = 0;
    var m = Math.floor(s / 60), r = s - 60 * m;
    return r ? m + ':' + (r < 10 ? '0' : '') + r : String(m);
  }

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  // ms → "YYYY-MM-DDTHH:MM" in local time (the value of a datetime-local field).
  function toLocalInput(ms) {
    if (ms == null || ms === 0) return '';
    var d = new Date(Number(ms));
    if (isNaN(d.getTime())) return '';
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) +
      'T' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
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
    if (!Engine || index < 0 || index >= list.length - 1) return list;
    Engine.cascadeTimes(list.slice(index));
    return list;
  }

  // A colour goes into markup only in the "#rrggbb" form.
  function color(c) { return typeof c === 'string' && /^#[0-9a-fA-F]{6}$/.test(c) ? c : ''; }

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
    var n = Engine.overrunOf(rec.actualEnd - rec.actualStart - (Number(rec.pausedMs) || 0),
      (Number(item.durationSec) || 0) * 1000);
    if (n > 999) return { text: Engine.fmtClock(-n), cls: 'over' };
    if (n < -999) return { text: MINUS + Engine.fmtClock(-n), cls: 'under' };
    return { text: 'on time', cls: 'under' };
  }

  // Schedule figure: {text, cls ('' | 'good' | 'bad')}.
  function showSchedule(delta) {
    if (delta == null || !isFinite(delta)) return { text: DASH, cls: '' };
    var a = Math.abs(delta);
    if (a < 60000) return { text: 'On time', cls: 'good' };
    return { text: Engine.fmtDuration(a) + (delta > 0 ? ' behind' : ' ahead'), cls: delta > 0 ? 'bad' : 'good' };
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
    var D = d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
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
    var TK = typeof root.TextKit !== 'undefined' ? root.TextKit : require('./text.js');
    return TK.csvText(rows);
  }

  function randId(n) {
    var s = '';
    while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
    return s;
  }

  /* The editor's save: rows → clean items. `opts`: {edit (bool), knownIds (Set
   * of the current programme's ids)}. Rows without a title and a duration are
   * dropped; ids stay only for edited rows of the current programme. */
  // The rows of the editor that become items: those with a title or a time.
  function keptRows(rows) {
    return (rows || []).filter(function (r) {
      var d = r.durationSec;
      return String(r.title == null ? '' : r.title).trim() !== '' || (d != null && d !== 0);
    });
  }

  function cleanItems(rows, opts) {
    var given = {};
    function assignItemId(row) {
      var id = row.id;
      if (!(opts.edit && id && !given[id] && opts.knownIds && opts.knownIds.has(id))) {
        do { id = 'i' + randId(7); } while (given[id]);
      }
      given[id] = true;
      return id;
    }
    var kept = keptRows(rows);
    // every field through the parser's item table, as a programme file or a sheet is read
    return kept.map(function (r, k) {
      return Parser.cleanItem(Object.assign({}, r, { id: assignItemId(r) }), k + 1);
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
  // Programme import: the reader for each kind of file and the best table of a document or workbook.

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

  // The programme files the import reads, by the names the desk gives them. The menu's hint, the
  // file fields, the drop area, the tour and the README all take their words from this list.
  var IMPORT_FORMATS = [
    { name: 'Excel', ext: ['.xlsx', '.xls', '.ods'] },
    { name: 'CSV', ext: ['.csv', '.txt'] },
    { name: 'Word', ext: ['.docx', '.doc'] },
    { name: 'PDF', ext: ['.pdf'] },
    { name: 'JSON', ext: ['.json'] }
  ];
  // "Excel, CSV, Word, PDF or JSON"
  function importNames() {
    var n = IMPORT_FORMATS.map(function (f) { return f.name; });
    return n.slice(0, -1).join(', ') + ' or ' + n[n.length - 1];
  }
  // what a file field offers: ".xlsx,.xls,…"
  function importAccept() {
    return IMPORT_FORMATS.map(function (f) { return f.ext.join(','); }).join(',');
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
    var h = '<div class="warnbox"><b>Please check:</b><ul style="margin:4px 0 0 18px;padding:0">';
    list.slice(0, 12).forEach(function (w) { h += '<li>' + esc(w) + '</li>'; });
    if (list.length > 12) h += '<li>\u2026and ' + (list.length - 12) + ' more</li>';
    return h + '</ul></div>';
  }

  // The text of each entry of an .xlsx shared-string table: its one <t>, or the <t> of each of its
  // rich-text runs with the phonetic guides left out; entities, CDATA, "_xHHHH_" escapes and CRLF
  // read as SheetJS reads them.
  var SI_RE = /<(?:\w+:)?si(?:\s[^>]*?)?(?:\/>|>([\s\S]*?)<\/(?:\w+:)?si>)/g;
  var RPH_RE = /<(?:\w+:)?rPh\b[\s\S]*?<\/(?:\w+:)?rPh>/g;
  var T_RE = /<(?:\w+:)?t\b[^>]*?(?:\/>|>([\s\S]*?)<\/(?:\w+:)?t>)/g;
  var XML_ENTITIES = { quot: '"', apos: "'", gt: '>', lt: '<', amp: '&' };
  function xmlText(s) {
    var i = s.indexOf('<![CDATA['), j = i < 0 ? -1 : s.indexOf(']]>', i);
    if (j >= 0) return xmlText(s.slice(0, i)) + s.slice(i + 9, j) + xmlText(s.slice(j + 3));
    if (s.indexOf('&') < 0 && s.indexOf('_x') < 0 && s.indexOf('\r') < 0) return s;
    return s.replace(/&(?:(quot|apos|gt|lt|amp)|#x([\da-f]+)|#(\d+));/gi, function (m, name, hex, dec) {
      if (name) return XML_ENTITIES[name.toLowerCase()];
      var code = hex ? parseInt(hex, 16) : parseInt(dec, 10);
      return code <= 0x10ffff ? String.fromCodePoint(code) : m;
    }).replace(/_x([\da-f]{4})_/gi, function (m, hex) { return String.fromCharCode(parseInt(hex, 16)); })
      .replace(/\r\n/g, '\n');
  }
  // Adds the text of each whole entry in `xml` to `out`; answers where the last one ended. An
  // entry holding bytes above ASCII is read again from `utf8(from, to)`, its UTF-8 text.
  var HIGH_RE = /[^\x00-\x7f]/;
  function readEntries(xml, out, utf8) {
    var m, t, end = 0;
    SI_RE.lastIndex = 0;
    while ((m = SI_RE.exec(xml))) {
      end = SI_RE.lastIndex;
      var body = m[1] || '', text = '';
      if (utf8 && HIGH_RE.test(body)) {
        var whole = utf8(m.index, end);
        body = whole.slice(whole.indexOf('>') + 1, whole.lastIndexOf('<'));
      }
      if (body.indexOf('rPh') >= 0) body = body.replace(RPH_RE, '');
      T_RE.lastIndex = 0;
      while ((t = T_RE.exec(body))) if (t[1]) text += t[1];
      out.push(xmlText(text));
      SI_RE.lastIndex = end;
    }
    return end;
  }
  // Whether d[i] is the ">" of an entry's closing tag ("</si>", "</x:si>").
  function closesEntry(d, i) {
    if (d[i] !== 0x3e || d[i - 1] !== 0x69 || d[i - 2] !== 0x73) return false;
    var j = i - 3;
    if (d[j] === 0x3a) while (j > 0 && i - j < 40 && d[j] !== 0x2f && d[j] !== 0x3c) j--;
    return d[j] === 0x2f && d[j - 1] === 0x3c;
  }
  // Reads the table's texts from its bytes as they come, in pieces of any size. Each piece is
  // read up to its last entry's closing tag, the rest kept for the next, as single bytes
  // (windows-1252, one character per byte, which keeps the mostly ASCII text at one byte a
  // character in the web view, where its UTF-8 decoder answers two); only entries with other
  // bytes are decoded as UTF-8. The whole table is never one string.
  function stringsReader() {
    var one = new TextDecoder('windows-1252'), utf8 = new TextDecoder(), out = [], tail = null, started = false, utf16 = false;
    var read = function (b) { readEntries(one.decode(b), out, function (i, j) { return utf8.decode(b.subarray(i, j)); }); };
    var join = function (a, b) { var c = new Uint8Array(a.length + b.length); c.set(a); c.set(b, a.length); return c; };
    return {
      push: function (chunk) {
        if (!started && chunk.length) {
          started = true;
          utf16 = (chunk[0] === 0xff && chunk[1] === 0xfe) || (chunk[0] === 0xfe && chunk[1] === 0xff);
        }
        if (utf16) return;
        var last = chunk.length;
        while (last > 0 && !closesEntry(chunk, last - 1)) last--;
        if (!last) { tail = tail ? join(tail, chunk) : chunk.slice(); return; }
        var first = 0;
        if (tail) {
          for (first = 1; first < last && !closesEntry(chunk, first - 1); first++);
          read(join(tail, chunk.subarray(0, first)));
        }
        read(chunk.subarray(first, last));
        tail = last < chunk.length ? chunk.slice(last) : null;
      },
      // The texts, or null for a table in UTF-16 (a byte-order mark), which SheetJS reads.
      end: function () { if (utf16) return null; if (tail) read(tail); return out; }
    };
  }
  // The table of a packed part, unpacked as a stream (its pieces read as they come, so the
  // unpacked table is never held whole).
  function sharedStrings(f) {
    var rd = stringsReader();
    return Zip.stream(f, function (piece) {
      for (var at = 0; at < piece.length; at += 1 << 20) rd.push(piece.subarray(at, at + (1 << 20)));
    }).then(function () { return rd.end(); });
  }
  // A stand-in table of as many entries, each its own index: SheetJS reads it in no time and
  // marks the cells that use it (their rich-text field), which then take the text read above.
  function sharedStringsStandIn(n) {
    var parts = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="' + n + '" uniqueCount="' + n + '">'];
    for (var i = 0; i < n; i++) parts.push('<si><t>' + i + '</t></si>');
    parts.push('</sst>');
    return new TextEncoder().encode(parts.join(''));
  }
  // Which part of the package is the shared-string table, from [Content_Types].xml.
  function sharedStringsPart(types) {
    var m = /<Override\b[^>]*?PartName="\/?([^"]+)"[^>]*?ContentType="application\/vnd\.openxmlformats-officedocument\.spreadsheetml\.sharedStrings\+xml"/.exec(types) ||
      /<Override\b[^>]*?ContentType="application\/vnd\.openxmlformats-officedocument\.spreadsheetml\.sharedStrings\+xml"[^>]*?PartName="\/?([^"]+)"/.exec(types);
    return m ? m[1] : null;
  }

  // Pictures and other media in a package: SheetJS reads none of them for cell values.
  var MEDIA_RE = /\.(?:png|jpe?g|gif|bmp|tiff?|emf|wmf|svg|webp|wdp|mp3|mp4|wav)$/i;

  // Answers (a promise of) {wb, strings}: the workbook and, where they were read apart, its
  // shared strings. A zip (.xlsx, .ods) is walked here with bounds (ZipRead: a crafted or damaged
  // package is refused before SheetJS sees it) and each part unpacked into a buffer of its
  // listed size (SheetJS's package reader grows every buffer by doubling, since these files
  // give their sizes only after the data); pictures are left packed. An .xlsx's shared strings
  // (most of a large run sheet: every title and note) are read here and SheetJS is handed the
  // stand-in table: SheetJS decodes them in script a character at a time, which took a minute
  // and gigabytes for 50 MB of notes.
  function readBook(X, bytes) {
    var opts = function () { var o = {}; for (var k in BOOK_OPTIONS) o[k] = BOOK_OPTIONS[k]; return o; };
    var U = X.CFB && X.CFB.utils;
    var files = Zip ? Zip.entries(bytes) : null;
    if (!files || !U || !U.cfb_new || !U.cfb_add || !X.parse_zip || typeof TextDecoder !== 'function' ||
      typeof TextEncoder !== 'function') return { wb: X.read(bytes, opts()), strings: null };
    var types = null;
    files.forEach(function (f) { if (f.name === '[Content_Types].xml') types = f; });
    return (types ? Zip.inflate(types) : Promise.resolve(null)).then(function (t) {
      if (t) types.content = t;
      var part = t ? sharedStringsPart(new TextDecoder().decode(t)) : null, table = null;
      files.forEach(function (f) { if (f.name === part) table = f; });
      return (table ? sharedStrings(table) : Promise.resolve(null)).then(function (strings) {
        // One part at a time, in the directory's order, each dropped once handed over.
        var zip = U.cfb_new();
        var next = function (k) {
          if (k >= files.length) return Promise.resolve();
          var f = files[k];
          var got = f === table && strings ? Promise.resolve(sharedStringsStandIn(strings.length)) :
            f.content ? Promise.resolve(f.content) : MEDIA_RE.test(f.name) ? Promise.resolve(new Uint8Array(0)) : Zip.inflate(f);
          return got.then(function (data) {
            f.data = f.content = null;
            U.cfb_add(zip, f.name, data, { unsafe: true });
            return next(k + 1);
          });
        };
        return next(0).then(function () {
          // An .xlsx cell's shown text is SheetJS's formatting of its number, which the grid does
          // itself for the few cells that need it; other readers take it from the file, so keep it.
          var o = opts();
          if (strings) o.cellText = false;
          return { wb: X.parse_zip(zip, o), strings: strings };
        });
      });
    });
  }

  // Workbooks are read for their cell values and number formats only: no styles, formula texts
  // or rich-text markup, and each sheet kept as rows of cells (one array per row).
  // A sheet is read no further than the import's row bound allows (the parser cuts it and says so).
  var BOOK_OPTIONS = { type: 'array', cellNF: true, cellHTML: false, cellFormula: false, cellStyles: false, dense: true,
    sheetRows: Parser ? Parser.MAX_GRID + 1 : 0 };
  // Columns whose cells the parser reads as times of day, dates or both.
  var CLOCK_FIELDS = { datetime: 1, date: 1, time: 1, end: 1 };

  // What a number format makes of a number: 0 a plain number; else a date or time, with
  // `date` when it shows a calendar date (day, month name or year) and `elapsed` for a count
  // of hours, minutes or seconds ("[h]:mm").
  function formatKind(X, z, cache) {
    if (Object.prototype.hasOwnProperty.call(cache, z)) return cache[z];
    var kind = 0;
    try { kind = X.SSF.is_date(z) ? {} : 0; } catch (e) { kind = 0; }
    if (kind) {
      var bare = z.replace(/"[^"]*"/g, '').replace(/\\./g, '').replace(/\[[^\]]*\]/g, '').replace(/A\/P|AM\/PM/gi, '');
      kind.date = /[ydeb]|m{3,}/i.test(bare) || (/m/i.test(bare) && !/[hs]/i.test(bare));
      kind.elapsed = /\[(?:h+|m+|s+)\]/i.test(z);
    }
    cache[z] = kind;
    return kind;
  }

  // A span of a day or more as "h:mm:ss", the form the parser reads as hours.
  function spanText(days) {
    var s = Math.round(days * 86400);
    return Math.floor(s / 3600) + ':' + pad2(Math.floor(s / 60) % 60) + ':' + pad2(s % 60);
  }

  // A worksheet as rows of raw cell values, empty cells as empty text, read in one pass over the
  // cells. A number shown as a date or a time stays a number (day serial, or fraction of a day)
  // in a start, end or date column, and in a duration column while below a day; a longer span
  // there ("25:30") is handed over as hours, and a calendar date as its text (which warns).
  // Anywhere else (a text column, the heading row and the lines above it) it is the text the
  // sheet shows. A workbook kept in the 1904 date system
  // (older Mac spreadsheets) counts from 1904-01-01: its dates are moved on by the 1,462 days to
  // the 1900 count the parser reads; times of day and elapsed times stay as they are.
  function sheetGrid(X, wb, ws, P, strings) {
    if (!ws || ws['!ref'] == null) return [];
    var range = X.utils.decode_range(ws['!ref']);
    var data = ws['!data'];
    var r0 = range.s.r, c0 = range.s.c, width = range.e.c - c0 + 1;
    var props = wb && wb.Workbook && wb.Workbook.WBProps;
    var date1904 = !!(props && props.date1904);
    var kinds = {}, timed = [], grid = [];
    for (var R = r0; R <= range.e.r; R++) {
      var src = data ? data[R] : null, row = new Array(width);
      for (var C = 0; C < width; C++) {
        var c = data ? (src ? src[C + c0] : null) : ws[X.utils.encode_cell({ r: R, c: C + c0 })];
        var v = c ? c.v : '';
        if (!c || v == null || c.t === 'e' || c.t === 'z') v = '';
        else if (strings && c.t === 's' && typeof c.r === 'string') v = strings[+v] || '';
        else if (c.t === 'd') v = (new Date(v).getTime() - Date.UTC(1899, 11, 30)) / 864e5;
        else if (c.t === 'n' && typeof c.z === 'string' && formatKind(X, c.z, kinds)) timed.push([R - r0, C, c]);
        row[C] = v;
      }
      grid.push(row);
    }
    if (!timed.length) return grid;

    var shown = function (c) {
      if (typeof c.w === 'string') return c.w;
      try { return X.SSF.format(c.z, c.v, { date1904: date1904 }); } catch (e) { return String(c.v); }
    };
    var head = P.headerRow(grid).idx;
    var rest = [];
    timed.forEach(function (t) {
      if (t[0] <= head) grid[t[0]][t[1]] = shown(t[2]);
      else rest.push(t);
    });
    var names = grid[head].map(function (c, i) {
      var s = c == null ? '' : String(c).trim();
      return s === '' ? 'Column ' + (i + 1) : s;
    });
    var fieldOf = {}, map = P.mapHeaders(names);
    Object.keys(map).forEach(function (f) { fieldOf[map[f]] = f; });
    rest.forEach(function (t) {
      var c = t[2], kind = kinds[c.z], field = fieldOf[names[t[1]]];
      var v = c.v;
      if (field === 'duration') v = v < 1 ? v : kind.date ? shown(c) : spanText(v);
      else if (CLOCK_FIELDS[field]) v = date1904 && v >= 1 && !kind.elapsed ? v + 1462 : v;
      else v = shown(c);
      grid[t[0]][t[1]] = v;
    });
    return grid;
  }

  // Reads one file into {title, items, warnings, columns}. `file` is a File (or anything with name and
  // arrayBuffer()); `libs` holds the readers so node tests can pass their own.
  // `libs.progress` (optional) is called as a long reading goes on; `libs.pdfjs` is how the
  // document reader reaches pdf.js (DocRead.pdf).
  function importRead(file, dayFirst, libs) {
    var P = libs.ProgrammeParser, D = libs.DocRead, X = libs.XLSX;
    var name = String(file.name || '').toLowerCase();
    var opts = { dayFirst: !!dayFirst };
    var base = importBaseTitle(file.name);
    // what a reader left unread, said first among the warnings
    var notices = [];
    var done = function (result, title) {
      var t = Text.cut(title || '', P.MAX_PROGRAMME_TITLE || 120);
      return { title: t || base, items: result.items, warnings: notices.concat(result.warnings || []), columns: result.columns || {} };
    };
    return Promise.resolve().then(function () {
      if (/\.json$/.test(name)) {
        return file.arrayBuffer().then(P.decodeText).then(function (src) {
          var r = P.parseJSON(src, opts);
          return done(r, r.title);
        });
      }
      if (/\.(csv|txt|tsv)$/.test(name)) {
        return file.arrayBuffer().then(P.decodeText).then(function (src) {
          var set = P.csvRows(src);
          return done(P.normaliseRows(set.rows, opts), set.title);
        });
      }
      if (/\.doc$/.test(name)) throw new Error('old .doc files are not supported. Open it in Word and save it as .docx');
      if (/\.(docx|pdf)$/.test(name)) {
        return file.arrayBuffer().then(function (buf) {
          var bytes = new Uint8Array(buf);
          var how = { progress: libs.progress, notices: notices, pdfjs: libs.pdfjs };
          return /\.pdf$/.test(name) ? D.pdf(bytes, how) : D.docx(bytes, how);
        }).then(function (tables) {
          var best = importBest(tables, { dayFirst: opts.dayFirst, guessPm: true }, P);
          if (!best || !best.result.items.length) throw new Error('no programme items were found in this document');
          return done(best.result, best.table.title);
        });
      }
      if (!X || !X.read) throw new Error('Excel support failed to load');
      return file.arrayBuffer().then(function (buf) {
        return readBook(X, new Uint8Array(buf));
      }).then(function (book) {
        var wb = book.wb, tables = [];
        (wb.SheetNames || []).forEach(function (sn) {
          var ws = wb.Sheets[sn];
          var grid = sheetGrid(X, wb, ws, P, book.strings);
          if (grid.length >= 1) tables.push(P.gridToRows(grid));
        });
        var best = importBest(tables, opts, P);
        if (!best) throw new Error('The workbook is empty');
        return done(best.result, best.table.title);
      });
    });
  }


  // A reading's failure as the operator reads it: {text, whole}. Problems the readers name
  // themselves (a refused package, a bad part: `zipProblem`, `readProblem`) are said as they
  // are, after the file's name (`whole`); the readers' own messages go after the desk's
  // "Could not read that file: "; a library's or the script engine's words (`library`, or an
  // error of the engine's own kinds) never reach the operator: they become plain words by
  // what went wrong and the kind of file.
  var ENGINE_ERRORS = ['TypeError', 'RangeError', 'ReferenceError', 'SyntaxError', 'InternalError', 'EvalError', 'URIError'];
  function readFailure(name, e) {
    var msg = String((e && e.message) || e || '');
    if (e && (e.zipProblem || e.readProblem)) return { text: msg, whole: true };
    if (!(e && (e.library || ENGINE_ERRORS.indexOf(e.name) >= 0))) return { text: msg || 'it could not be read', whole: false };
    var ext = (/\.([a-z0-9]+)$/i.exec(String(name || '')) || ['', ''])[1].toLowerCase();
    var text;
    if (/maximum call stack|too much recursion|out of memory|invalid (?:array|string) length|allocation failed/i.test(msg)) text = 'it is too large or too complex to be read';
    else if (/password|encrypt/i.test(msg)) text = 'it is protected by a password';
    else if (/truncat|cut short|unexpected end|end of (?:file|data|stream|input)/i.test(msg)) text = 'it is damaged (cut short)';
    else if (ext === 'json') text = 'it is not a programme file (its text is not JSON)';
    else if (ext === 'docx') text = 'it is not a Word document, or it is damaged';
    else if (ext === 'pdf') text = 'it is not a PDF document, or it is damaged';
    else if (/^(?:xlsx|xlsm|xls|ods|fods)$/.test(ext)) text = 'it is not a spreadsheet, or it is damaged';
    else text = 'it is damaged';
    return { text: text, whole: true };
  }

  // The spreadsheet library with its readers' failures marked as the library's (readFailure
  // then words them): an old-format workbook (a compound file, whose length is whole sectors
  // of 512 bytes) that is not whole sectors long was cut short.
  function guardBook(X) {
    var wrap = function (fn) {
      return function (data) {
        try { return fn.apply(X, arguments); } catch (e) {
          var b = data instanceof Uint8Array ? data : null;
          var cfb = b && b.length > 8 && b[0] === 0xd0 && b[1] === 0xcf && b[2] === 0x11 && b[3] === 0xe0;
          var x = new Error(cfb && b.length % 512 ? 'cut short' : String((e && e.message) || e));
          x.library = true;
          throw x;
        }
      };
    };
    return Object.create(X, { read: { value: wrap(X.read) }, parse_zip: { value: wrap(X.parse_zip) } });
  }

  var DeskLogic = {
    DASH: DASH, MINUS: MINUS, esc: esc, pad2: pad2, color: color, randId: randId,
    readDuration: readDuration, writeDuration: writeDuration, toLocalInput: toLocalInput, fromLocalInput: fromLocalInput,
    deskFileStem: deskFileStem, reportFileBase: reportFileBase, starterStart: starterStart, cascadeAfter: cascadeAfter,
    addedText: addedText, closeQuestion: closeQuestion, runMark: runMark, showSchedule: showSchedule,
    clockFontSize: clockFontSize, cardClass: cardClass, deskKey: deskKey, templateRows: templateRows,
    templateCsv: templateCsv, cleanItems: cleanItems, keptRows: keptRows, runButtons: runButtons, jumpQuestion: jumpQuestion,
    importBaseTitle: importBaseTitle, importBest: importBest, importDropKind: importDropKind,
    importWarningsHtml: importWarningsHtml, importRead: importRead, readFailure: readFailure, guardBook: guardBook,
    IMPORT_FORMATS: IMPORT_FORMATS, importNames: importNames, importAccept: importAccept
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = DeskLogic;
  else root.DeskLogic = DeskLogic;
})(typeof globalThis !== 'undefined' ? globalThis : this);
