/* Programme import parser: spreadsheets, CSV, typed lists, PDF text and
 * programme files into ProgrammeItem lists. Pure functions, no state. */
(function (root) {
  'use strict';

  var TextKit = root.TextKit || require('./text.js');

  // What one import reads at most: rows (a run sheet of 10,000 items with long notes reads
  // whole), and the texts of an item as the screens, the phones and the editor's fields can
  // show them (cut by code points, before the result leaves the reading worker).
  var MAX_ROWS = 10000;
  var MAX_TITLE = 200;
  var MAX_SPEAKER = 120;
  var MAX_NOTES = 10000;
  var MAX_PROGRAMME_TITLE = 120;
  // A heading row is looked for among the first 15 rows; a table is read up to the bound
  // below it, with one row more so the cut is seen.
  var MAX_GRID = MAX_ROWS + 16;
  function rowsCut() { return 'Only the first ' + MAX_ROWS.toLocaleString('en-GB') + ' rows were read.'; }
  // A text of the file quoted in a warning.
  function quote(v) { return TextKit.ellipsis(text(v), 80); }

  var HEADER_COLORS = ['#3b82f6', '#7c3aed', '#0d9488', '#ca8a04', '#db2777', '#16a34a', '#ea580c'];

  var COLOR_NAMES = {
    red: '#dc2626', orange: '#ea580c', yellow: '#ca8a04', gold: '#ca8a04', green: '#16a34a',
    teal: '#0d9488', blue: '#3b82f6', navy: '#1e3a8a', purple: '#7c3aed', violet: '#7c3aed',
    pink: '#db2777', grey: '#64748b', gray: '#64748b', black: '#111827'
  };

  // Field order matters: a column goes to the first free field that lists its name.
  var FIELDS = [
    ['datetime', ['datetime', 'dateandtime', 'datetimestart', 'startdatetime', 'when', 'timestamp']],
    ['date', ['date', 'day', 'eventdate', 'startdate']],
    ['time', ['time', 'start', 'starttime', 'starts', 'begin', 'begins', 'from', 'scheduledtime', 'timestart']],
    ['end', ['end', 'endtime', 'ends', 'finish', 'finishtime', 'to', 'until', 'timeend']],
    ['title', ['title', 'item', 'session', 'activity', 'programme', 'program', 'event', 'name', 'segment',
      'agenda', 'topic', 'itemtitle', 'programmeitem', 'programitem', 'activities', 'items']],
    ['duration', ['duration', 'length', 'mins', 'minutes', 'min', 'timeallotted', 'allotted', 'allottedtime',
      'durationmins', 'durationminutes', 'durationmin', 'dur']],
    ['description', ['description', 'notes', 'note', 'details', 'desc', 'info', 'remarks', 'comments']],
    ['overtime', ['overtime', 'runover', 'runovertime', 'allowovertime', 'canrunover', 'overrun', 'overrunallowed']],
    ['timing', ['timing', 'timer', 'timertype', 'countdowntype', 'fixed', 'fixedtime', 'clock', 'countto']],
    ['kind', ['type', 'kind', 'rowtype', 'itemtype', 'row']],
    ['color', ['color', 'colour', 'headercolor', 'headercolour', 'sectioncolor', 'sectioncolour']],
    ['speaker', ['speaker', 'presenter', 'host', 'lead', 'by', 'responsible', 'owner', 'facilitator', 'person',
      'minister', 'mc']]
  ];

  var MONTHS = { jan: 1, feb: 2, mar: 3, apr: 4, may: 5, jun: 6, jul: 7, aug: 8, sep: 9, oct: 10, nov: 11, dec: 12 };
  var DAY_MS = 86400000;
  var SERIAL_EPOCH = Date.UTC(1899, 11, 30);

  // ---- cells ---------------------------------------------------------------

  function isDate(v) { return Object.prototype.toString.call(v) === '[object Date]'; }
  function isBlank(c) { return c == null || (typeof c === 'string' && c.trim() === ''); }
  function text(c) { return isBlank(c) ? '' : String(c).trim(); }
  function normName(s) { return String(s == null ? '' : s).toLowerCase().replace(/[^a-z0-9]/g, ''); }
  function isRecognisedName(s) {
    var n = normName(s);
    for (var i = 0; i < FIELDS.length; i++) if (FIELDS[i][1].indexOf(n) >= 0) return true;
    return false;
  }
  function validDate(y, m, d) {
    if (!(m >= 1 && m <= 12 && d >= 1)) return null;
    var last = new Date(Date.UTC(y, m, 0)).getUTCDate();
    return d <= last ? { y: y, m: m, d: d } : null;
  }
  function localDateOf(dt) {
    return isNaN(dt.getTime()) ? null : { y: dt.getFullYear(), m: dt.getMonth() + 1, d: dt.getDate() };
  }
  function localTimeOf(dt) {
    return isNaN(dt.getTime()) ? null : dt.getHours() * 3600 + dt.getMinutes() * 60 + dt.getSeconds();
  }

  // Spreadsheet serial: days since 1899-12-30 (UTC), fraction = time of day.
  function serial(n) {
    var days = Math.floor(n);
    var secs = Math.round((n - days) * 86400);
    if (secs >= 86400) { days += 1; secs -= 86400; }
    var dt = new Date(SERIAL_EPOCH + days * DAY_MS);
    return {
      date: days > 0 ? { y: dt.getUTCFullYear(), m: dt.getUTCMonth() + 1, d: dt.getUTCDate() } : null,
      time: secs > 0 ? secs : null
    };
  }

  function parseColor(cell) {
    var t = text(cell).toLowerCase();
    var m = /^#?([0-9a-f]{6})$/.exec(t);
    if (m) return '#' + m[1];
    m = /^#?([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(t);
    if (m) return '#' + m[1] + m[1] + m[2] + m[2] + m[3] + m[3];
    return Object.prototype.hasOwnProperty.call(COLOR_NAMES, t) ? COLOR_NAMES[t] : null;
  }

  function mapHeaders(names) {
    var map = {};
    (names || []).forEach(function (name) {
      var n = normName(name);
      for (var i = 0; i < FIELDS.length; i++) {
        var f = FIELDS[i][0];
        if (!(f in map) && FIELDS[i][1].indexOf(n) >= 0) { map[f] = name; return; }
      }
    });
    return map;
  }

  // ---- times, dates, durations ---------------------------------------------

  var TIME_TEXT = /(\d{1,2})(?:[:.h](\d{2}))?(?:[:.](\d{2}))?(?:\s*(a\.m\.|p\.m\.|am|pm|a|p))?(?!\d)/;

  function parseTime(cell) {
    if (isBlank(cell)) return null;
    if (isDate(cell)) return localTimeOf(cell);
    if (typeof cell === 'number') {
      if (!isFinite(cell)) return null;
      if (cell >= 0 && cell < 1) return Math.round(cell * 86400) % 86400;
      if (Number.isInteger(cell) && cell >= 1 && cell <= 23) return cell * 3600;
      if (Number.isInteger(cell) && cell >= 100 && cell <= 2359 && cell % 100 < 60) {
        return Math.floor(cell / 100) * 3600 + (cell % 100) * 60;
      }
      return serial(cell).time;
    }
    var t = String(cell).toLowerCase().trim();
    var m = TIME_TEXT.exec(t);
    if (!m) return null;
    var h = +m[1], mi = m[2] != null ? +m[2] : 0, s = m[3] != null ? +m[3] : 0, mark = m[4];
    if (m[2] == null && !mark) {
      if (/^\d{3,4}$/.test(t) && +t.slice(-2) < 60 && +t <= 2359) {
        h = Math.floor(+t / 100); mi = +t % 100;
      } else if (!/^\d{1,2}$/.test(t)) {
        return null;
      }
    }
    if (mark) {
      if (mark.charAt(0) === 'p' && h < 12) h += 12;
      else if (mark.charAt(0) === 'a' && h === 12) h = 0;
    }
    if (h > 23 || mi > 59 || s > 59) return null;
    return h * 3600 + mi * 60 + s;
  }

  function monthOf(word) {
    var k = String(word).slice(0, 3).toLowerCase();
    return Object.prototype.hasOwnProperty.call(MONTHS, k) ? MONTHS[k] : 0;
  }

  function parseDate(cell, dayFirst) {
    if (isBlank(cell)) return null;
    if (isDate(cell)) return localDateOf(cell);
    if (typeof cell === 'number') {
      if (!(cell >= 1) || !isFinite(cell)) return null;
      return serial(cell).date;
    }
    var t = String(cell).trim();
    var m = /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})/.exec(t);
    if (m) { var r1 = validDate(+m[1], +m[2], +m[3]); if (r1) return r1; }
    m = /^(\d{1,2})[-/.](\d{1,2})[-/.](\d{2,4})(?!\d)/.exec(t);
    if (m) {
      var a = +m[1], b = +m[2], y = +m[3];
      if (y < 100) y += 2000;
      var d, mo;
      if (a > 12) { d = a; mo = b; } else if (b > 12) { d = b; mo = a; } else if (dayFirst !== false) { d = a; mo = b; } else { d = b; mo = a; }
      var r2 = validDate(y, mo, d);
      if (r2) return r2;
    }
    var re3 = /(?<!\d)(\d{1,2})(?:st|nd|rd|th)?\s+([a-z]{3,9})\.?,?\s+(\d{4})(?!\d)/gi;
    while ((m = re3.exec(t))) {
      var r3 = monthOf(m[2]) ? validDate(+m[3], monthOf(m[2]), +m[1]) : null;
      if (r3) return r3;
    }
    var re4 = /(?<![a-z])([a-z]{3,9})\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})(?!\d)/gi;
    while ((m = re4.exec(t))) {
      var r4 = monthOf(m[1]) ? validDate(+m[3], monthOf(m[1]), +m[2]) : null;
      if (r4) return r4;
    }
    return localDateOf(new Date(t));
  }

  var UNIT_PAIR = /(\d+(?:\.\d+)?)\s*(hours|hour|hrs|hr|h|minutes|minute|mins|min|m|seconds|second|secs|sec|s)(?![a-z])/g;

  function parseDuration(cell) {
    if (isBlank(cell)) return null;
    if (typeof cell === 'number') {
      if (!isFinite(cell) || cell <= 0) return null;
      var n = cell < 1 ? Math.round(cell * 86400) : Math.round(cell * 60);
      return n > 0 ? n : null;
    }
    if (isDate(cell)) return null;
    var t = String(cell).toLowerCase().trim();
    var m = /^(\d+):(\d{1,2}):(\d{1,2})$/.exec(t);
    if (m) return (+m[1] * 3600 + +m[2] * 60 + +m[3]) || null;
    m = /^(\d+):(\d{1,2})$/.exec(t);
    if (m) return (+m[1] * 3600 + +m[2] * 60) || null;
    var sum = 0, found = false;
    UNIT_PAIR.lastIndex = 0;
    while ((m = UNIT_PAIR.exec(t))) {
      found = true;
      var u = m[2].charAt(0);
      sum += +m[1] * (u === 'h' ? 3600 : u === 'm' ? 60 : 1);
    }
    if (found) { sum = Math.round(sum); return sum > 0 ? sum : null; }
    if (/^\d+(?:\.\d+)?$/.test(t)) { var mins = Math.round(+t * 60); return mins > 0 ? mins : null; }
    return null;
  }

  var ENDING_TIME = /(?<![\d.:])(?:\d{1,2}[:.]\d{2}(?:[:.]\d{2})?\s*(?:a\.m\.|p\.m\.|am|pm)?|\d{1,2}\s*(?:am|pm))$/i;

  function parseDateTime(cell, dayFirst) {
    if (isBlank(cell)) return { date: null, time: null };
    if (isDate(cell)) return { date: localDateOf(cell), time: localTimeOf(cell) };
    if (typeof cell === 'number') return isFinite(cell) ? serial(cell) : { date: null, time: null };
    var t = String(cell).trim();
    var m = /^(\d{4}-\d{1,2}-\d{1,2})(?:T|\s+)(.*)$/i.exec(t);
    if (m) return { date: parseDate(m[1], dayFirst), time: parseTime(m[2]) };
    m = ENDING_TIME.exec(t);
    if (m) {
      var before = t.slice(0, m.index).replace(/(?:[\s,@]|(?<![a-z])at)+$/i, '');
      return { date: before ? parseDate(before, dayFirst) : null, time: parseTime(m[0]) };
    }
    return { date: parseDate(t, dayFirst), time: null };
  }

  function parseAdjust(txt) {
    var t = String(txt == null ? '' : txt).trim();
    var sign = 1;
    if (t.charAt(0) === '+') t = t.slice(1);
    else if (t.charAt(0) === '-' || t.charAt(0) === '\u2212') { sign = -1; t = t.slice(1); }
    t = t.trim();
    var secs;
    var m = /^(\d+):(\d{1,2})$/.exec(t);
    if (m) secs = +m[2] >= 60 ? null : +m[1] * 60 + +m[2];
    else secs = parseDuration(t);
    return secs ? sign * secs : null;
  }

  // ---- text files ----------------------------------------------------------

  // Which encoding a text file's bytes are in: its byte-order mark, else UTF-16 when the zero
  // bytes that Latin letters leave in it fall mostly on one side of each pair (UTF-8 text has
  // none), else UTF-8.
  function textEncoding(b) {
    if (b.length >= 3 && b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return 'utf-8';
    if (b.length >= 2 && b[0] === 0xff && b[1] === 0xfe) return 'utf-16le';
    if (b.length >= 2 && b[0] === 0xfe && b[1] === 0xff) return 'utf-16be';
    var n = Math.min(b.length, 4096) & ~1, even = 0, odd = 0;
    for (var i = 0; i < n; i += 2) {
      if (b[i] === 0) even++;
      if (b[i + 1] === 0) odd++;
    }
    var pairs = n / 2;
    if (odd > 3 * even && odd >= pairs / 8) return 'utf-16le';
    if (even > 3 * odd && even >= pairs / 8) return 'utf-16be';
    return 'utf-8';
  }

  // Windows-1252 at 0x80 to 0x9F (the rest is Latin-1), by hand: not every engine's decoder
  // has this table.
  var CP1252 = '\u20ac\x81\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\x8d\u017d\x8f' +
    '\x90\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\x9d\u017e\u0178';
  function cp1252(b) {
    var out = '';
    for (var i = 0; i < b.length; i += 8192) {
      var part = Array.prototype.map.call(b.subarray(i, i + 8192), function (c) {
        return c >= 0x80 && c < 0xa0 ? CP1252.charAt(c - 0x80) : String.fromCharCode(c);
      });
      out += part.join('');
    }
    return out;
  }

  // The text of a text file's bytes, without its byte-order mark. Bytes that are not UTF-8 are
  // read as Windows-1252, which older programs still write.
  function decodeText(data) {
    var b = data instanceof Uint8Array ? data
      : data instanceof ArrayBuffer ? new Uint8Array(data)
        : data && data.buffer instanceof ArrayBuffer ? new Uint8Array(data.buffer, data.byteOffset || 0, data.byteLength)
          : new Uint8Array(0);
    var enc = textEncoding(b);
    if (enc !== 'utf-8') return new TextDecoder(enc).decode(b);
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(b);
    } catch (e) {
      return cp1252(b);
    }
  }

  // ---- CSV and grids -------------------------------------------------------

  function csvToGrid(src) {
    var s = String(src == null ? '' : src);
    if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
    var first = s.split(/[\r\n]/, 1)[0];
    var delim = ',', best = -1;
    [',', ';', '\t'].forEach(function (d) {
      var c = first.split(d).length - 1;
      if (c > best) { best = c; delim = d; }
    });
    var rows = [], row = [], cell = '', quoted = false, filled = 0;
    var full = function (r) { return r.some(function (c) { return !isBlank(c); }) && ++filled > MAX_GRID; };
    for (var i = 0; i < s.length; i++) {
      var ch = s.charAt(i);
      if (quoted) {
        if (ch === '"') {
          if (s.charAt(i + 1) === '"') { cell += '"'; i++; } else quoted = false;
        } else cell += ch;
      } else if (ch === '"') {
        quoted = true;
      } else if (ch === delim) {
        row.push(cell); cell = '';
      } else if (ch === '\n' || ch === '\r') {
        row.push(cell); cell = '';
        rows.push(row);
        if (full(row)) { row = []; break; }
        row = [];
        if (ch === '\r' && s.charAt(i + 1) === '\n') i++;
      } else cell += ch;
    }
    if (cell !== '' || row.length) { row.push(cell); rows.push(row); }
    return rows.filter(function (r) { return r.some(function (c) { return !isBlank(c); }); });
  }

  function scoreRow(row) {
    return Object.keys(mapHeaders((row || []).map(text))).length;
  }

  function headerRow(grid) {
    var best = { idx: 0, score: 0 };
    for (var i = 0; i < Math.min(15, (grid || []).length); i++) {
      var sc = scoreRow(grid[i]);
      if (sc > best.score) best = { idx: i, score: sc };
    }
    return best;
  }

  function gridToRows(grid) {
    grid = grid || [];
    if (!grid.length) return { rows: [], title: '' };
    var h = headerRow(grid).idx;
    var names = (grid[h] || []).map(function (c, i) { return isBlank(c) ? 'Column ' + (i + 1) : TextKit.cut(text(c), MAX_TITLE); });
    var title = '';
    for (var r = 0; r < h && !title; r++) {
      var cells = grid[r] || [];
      for (var k = 0; k < cells.length; k++) if (!isBlank(cells[k])) { title = TextKit.cut(text(cells[k]), MAX_PROGRAMME_TITLE); break; }
    }
    var rows = [];
    for (var j = h + 1; j < grid.length && j <= h + MAX_ROWS + 1; j++) {
      var src = grid[j] || [], obj = {};
      names.forEach(function (n, i) { obj[n] = src[i] === undefined || src[i] === null ? '' : src[i]; });
      rows.push(obj);
    }
    return { rows: rows, title: title };
  }

  function tableRows(grid) {
    grid = grid || [];
    if (headerRow(grid).score >= 2) return gridToRows(grid);
    return linesToRows(grid.map(function (r) { return (r || []).map(text).join('\t'); }));
  }

  function csvRows(src) { return gridToRows(csvToGrid(src)); }

  // ---- typed lines ---------------------------------------------------------

  var MARK = '[ap]\\.?\\s?m\\.?';
  var TIME = '(?:12(?:[:.]00)?\\s?noon|\\d{1,2}[:.]\\d{2}(?:\\s?' + MARK + ')?|\\d{1,2}\\s?' + MARK +
    '|noon|midday)(?![.:/]?\\d)(?![a-z])';
  var RANGE = '(' + TIME + ')(?:\\s*(?:-|\u2013|\u2014|to|till|until)\\s*(' + TIME + '))?';
  var RANGE_START = new RegExp('^' + RANGE, 'i');
  var RANGE_END = new RegExp('(^|\\t\\s*|\\.{2,}\\s*|\u2026+\\s*|\\s+)' + RANGE + '$', 'i');
  var DURATION = new RegExp('(?<![\\d.])\\(?(\\d+(?:\\.\\d+)?\\s*(?:hours|hour|hrs|hr|h)(?![a-z])' +
    '(?:\\s*\\d+\\s*(?:minutes|minute|mins|min|m)(?![a-z]))?|\\d+\\s*(?:minutes|minute|mins|min)(?![a-z]))\\.?\\)?', 'i');
  var MON = '(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\\.?';
  var HAS_DATE = new RegExp('\\d{1,2}[-/.]\\d{1,2}[-/.]\\d{2,4}|\\d{4}-\\d{1,2}-\\d{1,2}|(?<![a-z])' + MON +
    '\\s*\\d{1,2}|\\d{1,2}(?:st|nd|rd|th)?\\s*' + MON + '(?![a-z])', 'i');
  var MARKED = new RegExp(MARK + '|noon|midday', 'i');
  var PAGE_NO = /^(?:page\s*)?\d+(?:\s*(?:of|\/)\s*\d+)?$/i;
  var WEEKDAY = /^[a-z]*day,?\s*/i;

  function noonFix(t) {
    return t && /noon|midday/i.test(t) ? '12:00' : t;
  }

  function lineToRow(line) {
    var s = String(line == null ? '' : line).replace(/\u00a0/g, ' ').trim();
    s = s.replace(/^(?:\d{1,2}[.)]\s+|[\u2022*\u00b7\u25aa\u25cf\u25cb\u25a0\u25a1\u27a2\u25ba\u2713]\s*|[-\u2013\u2014]\s+)/, '');
    var time = '', end = '', duration = '', m;
    if ((m = RANGE_START.exec(s))) {
      time = m[1]; end = m[2] || ''; s = s.slice(m[0].length);
    } else if ((m = RANGE_END.exec(s))) {
      var sep = m[1];
      var plain = sep === ' ';
      if (!plain || MARKED.test(m[2] + ' ' + (m[3] || ''))) {
        time = m[2]; end = m[3] || ''; s = s.slice(0, m.index);
      }
    }
    if ((m = DURATION.exec(s))) {
      duration = m[1].trim();
      s = s.slice(0, m.index) + '\t' + s.slice(m.index + m[0].length);
    }
    s = s.replace(/\.{3,}|\u2026+|_{3,}/g, '\t').replace(/^[\s\-\u2013\u2014:|.,]+|[\s\-\u2013\u2014:|.,]+$/g, '');
    var parts = s.split(/\t|\s[-\u2013\u2014|]\s|\s{3,}/).map(function (p) {
      return p.trim().replace(/^[-\u2013\u2014:|,]+|[-\u2013\u2014:|,]+$/g, '').trim();
    }).filter(function (p) { return p !== ''; });
    var title = parts[0] || '', notes = '';
    var pm = /^(.*?)\s*\(([^()]*)\)$/.exec(title);
    if (pm) { title = pm[1].trim(); notes = pm[2].trim(); }
    return {
      time: noonFix(time.trim()), end: noonFix(end.trim()), title: title,
      speaker: parts.slice(1).join(' \u2013 '), duration: duration, notes: notes
    };
  }

  function readsAsDateLine(t) {
    var stripped = t.replace(WEEKDAY, '');
    if (t.length > 80 || !HAS_DATE.test(stripped) || !parseDate(stripped, true)) return null;
    return stripped;
  }

  var LINE_COLS = ['Date', 'Time', 'End', 'Title', 'Speaker', 'Duration', 'Notes'];

  function linesToRows(lines) {
    lines = (lines || []).map(function (l) { return String(l == null ? '' : l).trim(); });
    var parsed = lines.map(function (l) { return l ? lineToRow(l) : null; });
    var timed = parsed.some(function (f) { return f && (f.time || f.duration); });
    var rows = [], title = '', date = '', begun = false;
    lines.forEach(function (l, i) {
      if (!l || PAGE_NO.test(l)) return;
      var f = parsed[i], hasTime = !!(f.time || f.duration);
      if (!hasTime) {
        var d = readsAsDateLine(l);
        if (d != null) {
          date = d;
          if (begun) rows.push({ Title: l });
          return;
        }
      }
      if (timed && !begun && !hasTime) { if (!title) title = l; return; }
      if (!hasTime && l.length > 80) return;
      begun = true;
      rows.push({
        Date: hasTime ? date : '', Time: f.time, End: f.end, Title: f.title,
        Speaker: f.speaker, Duration: f.duration, Notes: f.notes
      });
    });
    var cols = LINE_COLS.filter(function (c) {
      return c === 'Title' || rows.some(function (r) { return r[c]; });
    });
    return {
      rows: rows.map(function (r) {
        var o = {};
        cols.forEach(function (c) { o[c] = r[c] || ''; });
        return o;
      }),
      title: title
    };
  }

  function withPreamble(set, lines) {
    var list = lines || [];
    for (var i = 0; i < list.length; i++) {
      var l = String(list[i] == null ? '' : list[i]).trim();
      if (!l) continue;
      var d = readsAsDateLine(l);
      if (d != null) {
        for (var r = 0; r < set.rows.length; r++) {
          var row = set.rows[r];
          var filled = Object.keys(row).filter(function (k) { return !isBlank(row[k]); }).length;
          if (filled >= 2) {
            var cm = mapHeaders(Object.keys(row));
            if (!cm.date && !cm.datetime) row.Date = d;
            break;
          }
        }
        break;
      }
      if (!set.title) set.title = l;
    }
    return set;
  }

  // ---- PDF text ------------------------------------------------------------

  function textItemsToLines(items) {
    var runs = (items || []).filter(function (it) { return it && !isBlank(it.str); });
    runs.sort(function (a, b) { return b.y - a.y || a.x - b.x; });
    var lines = [];
    runs.forEach(function (r) {
      var h = r.h || 10, last = lines[lines.length - 1];
      if (last && Math.abs(r.y - last.y) <= Math.max(2, h / 2)) last.items.push(r);
      else lines.push({ y: r.y, h: h, items: [r], cells: [] });
    });
    lines.forEach(function (ln) {
      ln.items.sort(function (a, b) { return a.x - b.x; });
      var right = -Infinity;
      ln.items.forEach(function (r, i) {
        var gap = r.x - right, w = r.w || 0, t = String(r.str).trim();
        var cell = ln.cells[ln.cells.length - 1];
        if (i === 0 || gap > 1.2 * ln.h) {
          ln.cells.push({ x: r.x, end: r.x + w, text: t });
        } else {
          cell.text += (gap > ln.h / 10 && !/\s$/.test(r.str) ? ' ' : '') + t;
          cell.end = Math.max(cell.end, r.x + w);
        }
        right = Math.max(right, r.x + w);
      });
    });
    return lines;
  }

  function cellTexts(line) { return line.cells.map(function (c) { return c.text; }); }

  function isHeadingLine(line) {
    if (Object.keys(mapHeaders(cellTexts(line))).length >= 2) return true;
    return Object.keys(mapHeaders(line.items.map(function (r) { return String(r.str).trim(); }))).length >= 2;
  }

  function isPageLine(line) { return PAGE_NO.test(cellTexts(line).join(' ').trim()); }

  function buildColumns(head, body) {
    var xs = [];
    body.forEach(function (l) { l.items.forEach(function (r) { xs.push(r.x); }); });
    xs.sort(function (a, b) { return a - b; });
    var groups = [];
    xs.forEach(function (x) {
      var g = groups[groups.length - 1];
      if (g && x <= g.prev + 4) { g.n++; g.prev = x; } else groups.push({ x: x, prev: x, n: 1 });
    });
    var min = body.length === 1 ? 1 : 2;
    var cols = groups.filter(function (g) { return g.n >= min; }).map(function (g) { return { x: g.x, name: '' }; });
    if (!cols.length) cols = head.cells.map(function (c) { return { x: c.x, name: '' }; });
    head.cells.forEach(function (c) {
      var mid = (c.x + c.end) / 2, idx = 0;
      for (var i = 0; i < cols.length; i++) if (cols[i].x <= mid) idx = i;
      var col = cols[idx];
      if (col.name && c.x > col.x) {
        var at = 0;
        while (at < cols.length && cols[at].x <= c.x) at++;
        cols.splice(at, 0, { x: c.x, name: c.text });
      } else {
        col.name = col.name ? col.name + ' ' + c.text : c.text;
      }
    });
    var firstNamed = cols.filter(function (c) { return c.name; })[0];
    cols.forEach(function (c, i) {
      if (c.name) return;
      for (var j = i - 1; j >= 0; j--) if (cols[j].name) { c.name = cols[j].name; return; }
      c.name = firstNamed ? firstNamed.name : 'Column ' + (i + 1);
    });
    return cols;
  }

  function columnOf(cols, x) {
    var idx = 0;
    for (var i = 0; i < cols.length; i++) if (cols[i].x <= x + 2) idx = i;
    return idx;
  }

  function pdfRows(pages) {
    var lines = [];
    (pages || []).forEach(function (pg, p) { (pg || []).forEach(function (l) { lines.push({ line: l, page: p }); }); });
    var heads = lines.map(function (e) { return isHeadingLine(e.line); });
    if (heads.indexOf(true) < 0) {
      return linesToRows(lines.map(function (e) { return cellTexts(e.line).join('\t'); }));
    }
    var rows = [], preamble = [], cols = null, firstIsTitle = false, cont = null;
    lines.forEach(function (e, i) {
      var line = e.line;
      if (heads[i]) {
        var body = [];
        for (var j = i + 1; j < lines.length && !heads[j]; j++) if (!isPageLine(lines[j].line)) body.push(lines[j].line);
        cols = buildColumns(line, body);
        firstIsTitle = normName(cols[0].name) !== '' && FIELDS[4][1].indexOf(normName(cols[0].name)) >= 0;
        cont = null;
        return;
      }
      if (isPageLine(line)) return;
      if (!cols) { preamble.push(cellTexts(line).join(' ')); return; }
      var vals = cols.map(function () { return ''; });
      line.items.forEach(function (r) {
        var k = columnOf(cols, r.x), t = String(r.str).trim();
        vals[k] = vals[k] ? vals[k] + ' ' + t : t;
      });
      if (cont && !vals[0] && cont.page === e.page &&
          (firstIsTitle || cont.y - line.y <= 1.6 * line.h)) {
        vals.forEach(function (v, k) { if (v) cont.vals[k] = cont.vals[k] ? cont.vals[k] + ' ' + v : v; });
        cont.y = line.y;
        return;
      }
      cont = { cols: cols, vals: vals, page: e.page, y: line.y };
      rows.push(cont);
    });
    var out = rows.map(function (r) {
      var o = {};
      r.cols.forEach(function (c, k) {
        var v = r.vals[k];
        if (!(c.name in o)) o[c.name] = v;
        else if (v) o[c.name] = o[c.name] ? o[c.name] + ' ' + v : v;
      });
      return o;
    });
    return withPreamble({ rows: out, title: '' }, preamble);
  }

  // ---- the row normaliser --------------------------------------------------

  var HEAD_WORDS = /^(head|section|heading|group|part|divider)/;
  var CLOCK_WORDS = ['clock', 'fixed', 'time', 'until', 'end', 'ends', 'yes', 'y', 'true', '1', 'x', '\u2713'];
  var NO_OT = ['no', 'n', 'false', '0', 'off', 'stop', 'hold', 'none', '-'];

  function sameDate(a, b) {
    if (!a || !b) return !a && !b;
    return a.y === b.y && a.m === b.m && a.d === b.d;
  }

  function baseDay(v) {
    var dt = v == null ? new Date() : isDate(v) ? v : new Date(v);
    return localDateOf(dt) || localDateOf(new Date());
  }

  // Local wall-clock time on that day; built from parts so a daylight-saving
  // change on the day does not shift the time of day.
  function atLocal(date, secs, dayShift) {
    return new Date(date.y, date.m - 1, date.d + (dayShift || 0), 0, 0, secs).getTime();
  }

  function normaliseRows(rows, opts) {
    opts = opts || {};
    rows = Array.isArray(rows) ? rows : [];
    var cut = rows.length > MAX_ROWS;
    if (cut) rows = rows.slice(0, MAX_ROWS);
    var dayFirst = opts.dayFirst !== false;
    var base = baseDay(opts.baseDate);
    var defMin = Number(opts.defaultDurationMin);
    if (!(defMin > 0) || !isFinite(defMin)) defMin = 10;
    var warnings = [];

    var columns = [];
    rows.forEach(function (r) {
      if (r && typeof r === 'object') Object.keys(r).forEach(function (k) { if (columns.indexOf(k) < 0) columns.push(k); });
    });
    var cm = mapHeaders(columns);
    var titleCol = cm.title;
    if (!titleCol) {
      for (var c = 0; c < columns.length; c++) {
        if (!isRecognisedName(columns[c])) {
          titleCol = columns[c];
          warnings.push('No "Title" column found \u2014 using "' + quote(titleCol) + '" as the title.');
          break;
        }
      }
    }
    var timed = !!(cm.time || cm.datetime || cm.duration || cm.end);
    var kindOf = {};
    Object.keys(cm).forEach(function (f) { kindOf[cm[f]] = f; });

    function readsAsKind(col, v) {
      switch (kindOf[col]) {
        case 'duration': return parseDuration(v) != null;
        case 'time': case 'end': return parseTime(v) != null;
        case 'datetime': return parseDateTime(v, dayFirst).time != null;
        case 'date': return parseDate(v, dayFirst) != null;
        default: return false;
      }
    }

    var entries = [], pending = null, headings = 0, colourTurn = 0, curDate = null;
    rows.forEach(function (row, n) {
      if (!row || typeof row !== 'object') row = {};
      function cell(col) { return col == null ? undefined : row[col]; }
      var filled = columns.filter(function (k) {
        return k !== cm.color && k !== cm.kind && !isBlank(row[k]);
      });
      var kindText = text(cell(cm.kind)).toLowerCase();
      var marked = HEAD_WORDS.test(kindText);
      var lone = filled.length === 1 && timed && typeof row[filled[0]] === 'string' && !readsAsKind(filled[0], row[filled[0]]);
      if (marked || lone) {
        var htext = marked ? text(cell(titleCol)) : text(row[filled[0]]);
        if (htext) {
          var colr = parseColor(cell(cm.color));
          if (!colr) colr = HEADER_COLORS[colourTurn++ % HEADER_COLORS.length];
          pending = { text: htext, color: colr };
          headings++;
          return;
        }
      }
      var title = text(cell(titleCol));
      var description = text(cell(cm.description));
      var speaker = text(cell(cm.speaker));
      var tw = text(cell(cm.timing)).toLowerCase();
      var clock = CLOCK_WORDS.some(function (w) { return tw !== '' && tw.indexOf(w) === 0; });
      var noOt = NO_OT.indexOf(text(cell(cm.overtime)).toLowerCase()) >= 0;

      var date = null, start = null, startText = null;
      if (!isBlank(cell(cm.datetime))) {
        var dt = parseDateTime(cell(cm.datetime), dayFirst);
        date = dt.date; start = dt.time;
      }
      if (!isBlank(cell(cm.date))) {
        var dd = parseDate(cell(cm.date), dayFirst);
        if (dd) date = dd;
      }
      var tc = cell(cm.time);
      if (!isBlank(tc)) {
        if (typeof tc === 'number' && tc >= 1 && !(Number.isInteger(tc) && tc < 24) &&
            !(Number.isInteger(tc) && tc >= 100 && tc <= 2359)) {
          var sr = serial(tc);
          start = sr.time;
          if (!date) date = sr.date;
        } else if (typeof tc === 'string' && /\d{4}-\d{1,2}-\d{1,2}|\d{1,2}\/\d{1,2}\/\d{2,4}/.test(tc)) {
          var dt2 = parseDateTime(tc, dayFirst);
          start = dt2.time;
          if (!date) date = dt2.date;
        } else {
          start = parseTime(tc);
          if (typeof tc === 'string') startText = tc.trim();
        }
        if (start == null) warnings.push('Row ' + (n + 2) + ': could not read the start time "' + quote(tc) + '".');
      }
      var endSecs = null;
      if (!isBlank(cell(cm.end))) endSecs = parseDateTime(cell(cm.end), dayFirst).time;
      var dur = parseDuration(cell(cm.duration));
      if (dur == null && !isBlank(cell(cm.duration))) {
        warnings.push('Row ' + (n + 2) + ': could not read the duration "' + quote(cell(cm.duration)) + '".');
      }
      if (!title && start == null && dur == null && !description) return;

      var ownDate = !!date;
      if (date) curDate = date; else date = curDate;

      var guess = !!opts.guessPm && startText != null && start != null &&
        !MARKED.test(startText) && !/\d\s*[ap](?![a-z])/i.test(startText) &&
        !/^0\d/.test(startText) && start >= 3600 && start < 43200;
      var moved = false;
      if (dur == null && start != null && endSecs != null) {
        dur = endSecs - start;
        var endAfter = dur > 0;
        if (dur <= 0) dur += 86400;
        if (opts.guessPm) {
          if (dur > 43200) dur -= 43200;
          if (endAfter && guess) { start += 43200; moved = true; }
        }
      }
      if (guess && !moved && start < 43200) {
        for (var p = entries.length - 1; p >= 0; p--) {
          if (entries[p].start != null) {
            if (sameDate(entries[p].date, date) && start < entries[p].start) start += 43200;
            break;
          }
        }
      }
      entries.push({
        title: title || 'Item ' + (entries.length + 1), description: description, speaker: speaker,
        date: date, ownDate: ownDate, start: start, dur: dur, clock: clock, noOt: noOt, header: pending
      });
      pending = null;
    });

    entries.forEach(function (e) {
      e.planned = e.start != null ? atLocal(e.date || base, e.start) : null;
    });
    // Past midnight: a start far before the one above it belongs to the next day.
    var prev = null;
    entries.forEach(function (e) {
      if (e.planned == null) return;
      if (!e.ownDate && prev && e.planned < prev.planned - 21600000) {
        var shift = 1;
        while (atLocal(e.date || base, e.start, shift) < prev.planned - 21600000) shift++;
        e.planned = atLocal(e.date || base, e.start, shift);
      }
      prev = e;
    });
    entries.forEach(function (e, i) {
      if (e.dur == null) {
        var nx = entries[i + 1];
        if (nx && nx.planned != null && e.planned != null && nx.planned > e.planned) {
          e.dur = Math.round((nx.planned - e.planned) / 1000);
        } else {
          e.dur = Math.round(defMin * 60);
          warnings.push('"' + quote(e.title) + '": no duration given \u2014 using ' + defMin + ' min.');
        }
      }
      var pv = entries[i - 1];
      if (e.planned == null && pv && pv.planned != null) e.planned = pv.planned + pv.dur * 1000;
    });

    var items = entries.map(function (e, i) {
      return cleanItem({ id: 'i' + (i + 1), title: e.title, description: e.description, speaker: e.speaker,
        plannedStart: e.planned, durationSec: e.dur, timing: e.clock ? 'clock' : 'countdown',
        overtime: e.noOt ? false : undefined, header: e.header }, i + 1);
    });
    if (headings) {
      warnings.unshift('Found ' + headings + ' section heading' + (headings > 1 ? 's' : '') +
        '. Check them in the list below; you can change their colours.');
    }
    if (!items.length) warnings.push('No programme items were found in the file.');
    if (cut) warnings.unshift(rowsCut());
    return { items: items, warnings: warnings, columns: cm };
  }

  // ---- the item record -----------------------------------------------------

  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function textOf(v) { return v == null ? '' : String(v).trim(); }

  // A ProgrammeItem's fields in the order an item carries them: the one list by which the
  // editor's save, the programme file reader and the table readers make items, so a field added
  // here survives every one of them. `kind` says what it holds; `clean` takes what a reader found
  // and answers the value kept, or undefined when there is none or it is not valid; `dflt` is then
  // the value (a function of the item's place, counted from 1), or undefined to leave it out.
  var ITEM_FIELDS = [
    { name: 'id', kind: 'text', dflt: function (n) { return 'i' + n; },
      clean: function (v) { return typeof v === 'string' && v !== '' ? v : undefined; } },
    { name: 'title', kind: 'text', dflt: function (n) { return 'Item ' + n; },
      clean: function (v) { return TextKit.cut(textOf(v), MAX_TITLE) || undefined; } },
    { name: 'description', kind: 'text', dflt: '', clean: function (v) { return TextKit.cut(textOf(v), MAX_NOTES); } },
    { name: 'speaker', kind: 'text', dflt: '', clean: function (v) { return TextKit.cut(textOf(v), MAX_SPEAKER); } },
    { name: 'plannedStart', kind: 'time', dflt: null,
      clean: function (v) { return typeof v === 'number' && isFinite(v) && v !== 0 ? v : undefined; } },
    { name: 'durationSec', kind: 'seconds', dflt: 1,
      clean: function (v) { var n = Math.round(Number(v)); return isFinite(n) && n >= 1 ? n : undefined; } },
    { name: 'timing', kind: '"clock" or "countdown"', dflt: 'countdown',
      clean: function (v, it) { return v === 'clock' && it.plannedStart != null ? 'clock' : undefined; } },
    { name: 'overtime', kind: 'boolean', dflt: undefined,
      clean: function (v) { return typeof v === 'boolean' ? v : undefined; } },
    { name: 'look', kind: 'look id', dflt: undefined,
      clean: function (v) { return typeof v === 'string' && v !== '' ? v : undefined; } },
    { name: 'looks', kind: 'screen id to look id', dflt: undefined,
      clean: function (v) {
        if (!isObj(v)) return undefined;
        var out = {}, any = false;
        Object.keys(v).forEach(function (k) { if (typeof v[k] === 'string' && v[k] !== '') { out[k] = v[k]; any = true; } });
        return any ? out : undefined;
      } },
    { name: 'header', kind: 'SectionHeader', dflt: undefined,
      clean: function (v) {
        var t = isObj(v) ? TextKit.cut(textOf(v.text), MAX_TITLE) : '';
        return t ? { text: t, color: parseColor(v.color) || HEADER_COLORS[0] } : undefined;
      } }
  ];

  // Texts of a file may hold lone surrogates (an .xlsx entity &#xD800;, a hand-edited programme);
  // they become U+FFFD here, where rows and files become items, so nothing later has to cope.
  function whole(v) {
    if (typeof v === 'string') return TextKit.wellFormed(v);
    if (v && typeof v === 'object') Object.keys(v).forEach(function (k) { v[k] = whole(v[k]); });
    return v;
  }

  // The item at place n (from 1) made from what a reader found in `src`, field by field.
  function cleanItem(src, n) {
    var it = {};
    ITEM_FIELDS.forEach(function (f) {
      var v = f.clean(src[f.name], it);
      if (v === undefined) v = typeof f.dflt === 'function' ? f.dflt(n) : f.dflt;
      if (v !== undefined) it[f.name] = whole(v);
    });
    return it;
  }

  // ---- programme files -----------------------------------------------------

  function parseJSON(src, opts) {
    var v = JSON.parse(src);
    var list = Array.isArray(v) ? v
      : Array.isArray(v.items) ? v.items
        : Array.isArray(v.programme) ? v.programme
          : Array.isArray(v.program) ? v.program : [];
    var title = '';
    if (isObj(v)) {
      if (typeof v.title === 'string' && v.title) title = v.title;
      else if (typeof v.name === 'string' && v.name) title = v.name;
    }
    title = TextKit.cut(title, MAX_PROGRAMME_TITLE);
    var cut = list.length > MAX_ROWS;
    if (cut) list = list.slice(0, MAX_ROWS);
    var isFile = list.length > 0 && list.every(function (e) {
      return isObj(e) && typeof e.durationSec === 'number' && isFinite(e.durationSec) && typeof e.title === 'string';
    });
    if (!isFile) {
      var res = normaliseRows(list.map(function (e) { return isObj(e) ? e : {}; }), opts);
      res.title = TextKit.wellFormed(title);
      if (cut) res.warnings.unshift(rowsCut());
      return res;
    }
    var timelines = isObj(v) && Array.isArray(v.timelines) ? v.timelines : null;
    var items = list.map(function (e, i) {
      // every field the file writer keeps is read back, the item's own overtime rule and looks too
      var it = cleanItem(Object.assign({}, e, { id: 'i' + (i + 1) }), i + 1);
      if (timelines && Array.isArray(timelines[i]) && timelines[i].length) it.cues = timelines[i];
      return it;
    });
    return { items: items, warnings: cut ? [rowsCut()] : [], columns: {}, title: TextKit.wellFormed(title) };
  }

  // ---- writing a grid ------------------------------------------------------

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  function itemsToGrid(items, title) {
    items = Array.isArray(items) ? items : [];
    var cols = ['Date', 'Time', 'Title', 'Duration', 'Timer', 'Speaker', 'Description'];
    var runOver = items.some(function (it) { return it && it.overtime === false; });
    var heads = items.some(function (it) { return it && it.header; });
    if (runOver) cols.push('Run over');
    if (heads) cols.push('Type', 'Colour');
    var grid = [];
    if (title) grid.push([title]);
    grid.push(cols.slice());
    function blank() { return cols.map(function () { return ''; }); }
    items.forEach(function (it) {
      if (!it) return;
      if (it.header) {
        var h = blank();
        h[2] = it.header.text || '';
        h[cols.indexOf('Type')] = 'Header';
        h[cols.indexOf('Colour')] = it.header.color || '';
        grid.push(h);
      }
      var r = blank();
      if (it.plannedStart) {
        var d = new Date(it.plannedStart);
        r[0] = d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
        r[1] = pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + (d.getSeconds() ? ':' + pad2(d.getSeconds()) : '');
      }
      r[2] = it.title == null ? '' : it.title;
      var secs = Math.round(Number(it.durationSec) || 0);
      if (secs > 0) {
        r[3] = secs % 60 === 0 ? secs / 60
          : Math.floor(secs / 3600) + ':' + pad2(Math.floor(secs % 3600 / 60)) + ':' + pad2(secs % 60);
      }
      r[4] = it.timing === 'clock' ? 'Clock' : 'Zivoridor';
      r[5] = it.speaker || '';
      r[6] = it.description || '';
      if (runOver) r[7] = it.overtime === false ? 'No' : '';
      grid.push(r);
    });
    return grid;
  }

  var ProgrammeParser = {
    HEADER_COLORS: HEADER_COLORS,
    ITEM_FIELDS: ITEM_FIELDS,
    MAX_ROWS: MAX_ROWS,
    MAX_GRID: MAX_GRID,
    MAX_TITLE: MAX_TITLE,
    MAX_SPEAKER: MAX_SPEAKER,
    MAX_NOTES: MAX_NOTES,
    MAX_PROGRAMME_TITLE: MAX_PROGRAMME_TITLE,
    cleanItem: cleanItem,
    parseColor: parseColor,
    mapHeaders: mapHeaders,
    parseTime: parseTime,
    parseDate: parseDate,
    parseDuration: parseDuration,
    parseDateTime: parseDateTime,
    parseAdjust: parseAdjust,
    decodeText: decodeText,
    csvToGrid: csvToGrid,
    headerRow: headerRow,
    gridToRows: gridToRows,
    tableRows: tableRows,
    csvRows: csvRows,
    lineToRow: lineToRow,
    linesToRows: linesToRows,
    withPreamble: withPreamble,
    textItemsToLines: textItemsToLines,
    pdfRows: pdfRows,
    normaliseRows: normaliseRows,
    parseJSON: parseJSON,
    itemsToGrid: itemsToGrid
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = ProgrammeParser;
  else root.ProgrammeParser = ProgrammeParser;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
