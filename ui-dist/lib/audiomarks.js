/* Audio markers: reads the markers an audio editor saved (a label file, a CSV
 * marker list, plain "time title" lines, or the cue points of a WAV file) into
 * one sorted, bounded list of {at, dur, title}. Pure; keeps no state. */
var AudioMarks = (function () {
  'use strict';
  /* global TextKit */
  // cuts by whole code points; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('./text.js') : null;

  var MAX = 500;
  var TITLE_MAX = 80;
  var NUM = /^\d+(?:\.\d+)?$/;

  function tenth(x) {
    // toFixed first so 0.35 (3.4999…) rounds up like the operator expects
    return Math.round(Number((x * 10).toFixed(6))) / 10;
  }

  function secs(text) {
    var t = String(text == null ? '' : text).trim().replace(',', '.');
    if (NUM.test(t)) return Number(t);
    var parts = t.split(':');
    if (parts.length < 2 || parts.length > 3) return null;
    var v = 0;
    for (var i = 0; i < parts.length; i++) {
      if (!NUM.test(parts[i])) return null;
      v = v * 60 + Number(parts[i]);
    }
    return v;
  }

  function normalise(list) {
    var out = [];
    for (var i = 0; i < list.length; i++) {
      var m = list[i];
      if (!m || typeof m.at !== 'number' || !isFinite(m.at) || m.at < 0) continue;
      var dur = typeof m.dur === 'number' && isFinite(m.dur) && m.dur > 0 ? tenth(m.dur) : 0;
      var title = TK.cut(String(m.title == null ? '' : m.title).trim(), TITLE_MAX);
      out.push({ at: tenth(m.at), dur: dur, title: title || 'Marker' });
    }
    out.sort(function (a, b) { return a.at - b.at; });
    return out.slice(0, MAX);
  }

  function csvSplit(line) {
    var fields = [], cur = '', q = false;
    for (var i = 0; i < line.length; i++) {
      var c = line[i];
      if (q) {
        if (c === '"') {
          if (line[i + 1] === '"') { cur += '"'; i++; } else q = false;
        } else cur += c;
      } else if (c === '"') q = true;
      else if (c === ',') { fields.push(cur.trim()); cur = ''; }
      else cur += c;
    }
    fields.push(cur.trim());
    return fields;
  }

  function firstCol(head, names) {
    for (var i = 0; i < head.length; i++) if (names.indexOf(head[i]) >= 0) return i;
    return -1;
  }

  function parseLabels(text) { return labels(text).marks; }

  // {marks, total}: the markers kept and how many the text held.
  function labels(text) {
    var s = String(text == null ? '' : text);
    if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
    var lines = s.split(/\r?\n/).filter(function (l) { return l.trim() !== ''; });
    if (!lines.length) return { marks: [], total: 0 };
    var out = [];
    var track = /^\s*\d+(?:[.,]\d+)?\t\d+(?:[.,]\d+)?(?:\t|$)/;
    if (lines.some(function (l) { return track.test(l); })) {
      lines.forEach(function (l) {
        if (/^\s*\\/.test(l)) return;
        var f = l.split('\t');
        var at = secs(f[0]);
        if (at == null) return;
        var end = f.length > 1 ? secs(f[1]) : null;
        out.push({ at: at, dur: end != null && end > at ? end - at : 0, title: f.slice(2).join(' ') });
      });
      return { marks: normalise(out), total: out.length };
    }
    var head = csvSplit(lines[0]).map(function (h) { return h.toLowerCase(); });
    var cStart = firstCol(head, ['start', 'time', 'position', 'in', 'at', 'start time']);
    var cTitle = firstCol(head, ['name', 'label', 'title', 'marker', 'description']);
    if (cStart >= 0) {
      var cEnd = firstCol(head, ['end', 'out', 'end time']);
      var cLen = firstCol(head, ['length', 'duration', 'dur']);
      for (var i = 1; i < lines.length; i++) {
        var f = csvSplit(lines[i]);
        var at = secs(f[cStart]);
        if (at == null) continue;
        var dur = 0;
        var len = cLen >= 0 ? secs(f[cLen]) : null;
        if (len != null) dur = len;
        else if (cEnd >= 0) {
          var end = secs(f[cEnd]);
          if (end != null && end > at) dur = end - at;
        }
        out.push({ at: at, dur: dur, title: cTitle >= 0 ? f[cTitle] : '' });
      }
      return { marks: normalise(out), total: out.length };
    }
    lines.forEach(function (l) {
      var m = /^\s*([\d:.,]+)[\s,;]+(.*)$/.exec(l);
      if (!m) return;
      var at = secs(m[1].replace(/,$/, ''));
      if (at == null) return;
      out.push({ at: at, dur: 0, title: m[2] });
    });
    return { marks: normalise(out), total: out.length };
  }

  // A marker file of many megabytes is no editor's: its first lines are read, and its bytes
  // cut at a line's end before they are decoded (so the decoder still sees whole characters).
  var MAX_LABEL_BYTES = 4 * 1048576;
  var MAX_LINES = 100000;

  // readLabels(bytes, decode) -> {marks, notice}: the markers of a marker file's bytes, decoded
  // by decode(bytes) (the desk's text decoding), with a notice when some were left out.
  function readLabels(bytes, decode) {
    var u = bytesOf(bytes), cut = false;
    if (u.length > MAX_LABEL_BYTES) {
      var p = u.lastIndexOf(0x0a, MAX_LABEL_BYTES - 2) + 1;
      if (u[0] === 0xff && u[1] === 0xfe) p++;   // UTF-16 LE: the newline's second byte
      u = u.subarray(0, Math.max(p, 2));
      cut = true;
    }
    var s = String(decode(u));
    for (var i = 0, at = -1; i < MAX_LINES; i++) { at = s.indexOf('\n', at + 1); if (at < 0) break; }
    if (at >= 0 && at < s.length - 1) { s = s.slice(0, at); cut = true; }
    var got = labels(s);
    var lines = s.replace(/\r?\n$/, '').split('\n').length;
    var notice = cut ? 'only the first ' + String(lines).replace(/\B(?=(\d{3})+(?!\d))/g, ',') + ' lines were read'
      : got.total > MAX ? 'only the first ' + MAX + ' markers were read' : '';
    return { marks: got.marks, notice: notice };
  }

  function bytesOf(b) {
    if (b instanceof ArrayBuffer) return new Uint8Array(b);
    if (b && ArrayBuffer.isView(b)) return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
    return new Uint8Array(0);
  }

  function tag(u, at) {
    return String.fromCharCode(u[at], u[at + 1], u[at + 2], u[at + 3]);
  }

  function u32(u, at) {
    return (u[at] | (u[at + 1] << 8) | (u[at + 2] << 16) | (u[at + 3] << 24)) >>> 0;
  }

  // Calls fn(id, dataStart, dataEnd) for each chunk in [start, end). A chunk whose data
  // would run more than one byte past the end stops the walk (a lying size); one byte short
  // is a common writer slip and is still read with the bytes present.
  function walk(u, start, end, fn) {
    var pos = start;
    while (pos + 8 <= end) {
      var id = tag(u, pos);
      var size = u32(u, pos + 4);
      var data = pos + 8;
      if (data + size > end + 1) break;
      fn(id, data, Math.min(data + size, end));
      pos = data + size + (size & 1);
    }
  }

  // A label is read up to its NUL or this many bytes (a title keeps 80 code points).
  var LABEL_BYTES = 1024;
  function text(u, from, to) {
    var end = from, stop = Math.min(to, from + LABEL_BYTES);
    while (end < stop && u[end] !== 0) end++;
    var raw = u.subarray(from, end), cut = end === stop && stop < to && u[end] !== 0;
    if (typeof TextDecoder !== 'undefined') {
      try { return new TextDecoder('utf-8', { fatal: !cut }).decode(raw); } catch (e) { /* not UTF-8 */ }
    }
    var s = '';
    for (var i = 0; i < raw.length; i++) s += String.fromCharCode(raw[i]);
    return s;
  }

  // The cue points kept: the first MAX in time order (a file may list them in any order, and
  // an id listed again moves its point), picked by a bounded heap over typed arrays rather than
  // by sorting hundreds of thousands of records.
  function earliest(cueBodies, rate) {
    var n = 0;
    cueBodies.forEach(function (c) { n += Math.min(u32(c, 0), Math.floor((c.length - 4) / 24)); });
    var ids = new Uint32Array(n), offs = new Float64Array(n), m = 0;
    var size = 16;
    while (size < 2 * n) size *= 2;
    var table = new Int32Array(size), mask = size - 1;   // id -> its place + 1, open addressing
    cueBodies.forEach(function (c) {
      var count = Math.min(u32(c, 0), Math.floor((c.length - 4) / 24));
      for (var k = 0; k < count; k++) {
        var id = u32(c, 4 + 24 * k), off = u32(c, 4 + 24 * k + 20);
        var h = Math.imul(id, 0x9e3779b1) >>> 0 & mask;
        while (table[h] && ids[table[h] - 1] !== id) h = (h + 1) & mask;
        if (table[h]) offs[table[h] - 1] = off;
        else { ids[m] = id; offs[m] = off; table[h] = ++m; }
      }
    });
    table = null;
    // tenths as tenth() rounds them, in whole numbers: the order the list is shown in
    var key = function (i) { return Math.floor((offs[i] * 20 + rate) / (2 * rate)); };
    var later = function (i, j) { var a = key(i), b = key(j); return a !== b ? a > b : i > j; };
    var heap = new Int32Array(Math.min(MAX, m)), len = 0;
    for (var i = 0; i < m; i++) {
      var at;
      if (len < heap.length) {
        at = len++;
        while (at > 0 && later(i, heap[(at - 1) >> 1])) { heap[at] = heap[(at - 1) >> 1]; at = (at - 1) >> 1; }
        heap[at] = i;
      } else if (later(heap[0], i)) {
        at = 0;
        for (;;) {
          var l = 2 * at + 1, r = l + 1, big = -1;
          if (l < len && later(heap[l], i)) big = l;
          if (r < len && later(heap[r], big < 0 ? i : heap[l])) big = r;
          if (big < 0) break;
          heap[at] = heap[big]; at = big;
        }
        heap[at] = i;
      }
    }
    var kept = Array.from(heap.subarray(0, len)).sort(function (a, b) { return key(a) - key(b) || a - b; });
    return { list: kept.map(function (i) { return { id: ids[i], off: offs[i] }; }), total: m };
  }

  // The markers of a WAV's chunks (the `cue ` and `LIST` bodies, as many as the file has):
  // {marks, total}.
  function wavMarks(rate, cueBodies, listBodies) {
    if (!rate) return { marks: [], total: 0 };
    var got = earliest(cueBodies, rate), want = new Set(got.list.map(function (e) { return e.id; }));
    var labels = new Map(), lengths = new Map();
    listBodies.forEach(function (u) {
      // walked by hand: the id is looked at before the sub-chunk's name is made a text
      for (var pos = 4; pos + 8 <= u.length; ) {
        var n = u32(u, pos + 4), c = pos + 8, d = Math.min(c + n, u.length);
        if (c + n > u.length + 1) break;
        pos = c + n + (n & 1);
        if (d - c < 4 || !want.has(u32(u, c))) continue;
        var sid = tag(u, pos - n - (n & 1) - 8), cid = u32(u, c);
        if (sid === 'labl') labels.set(cid, text(u, c + 4, d));
        else if (sid === 'ltxt' && d - c >= 8) {
          lengths.set(cid, u32(u, c + 4));
          if (d - c > 20 && !labels.has(cid)) labels.set(cid, text(u, c + 20, d));
        }
      }
    });
    var out = got.list.map(function (e) {
      var label = labels.get(e.id);
      return { at: e.off / rate, dur: (lengths.get(e.id) || 0) / rate, title: label ? label : 'Marker ' + e.id };
    });
    return { marks: normalise(out), total: got.total };
  }

  function parseWavCues(bytes) {
    var u = bytesOf(bytes);
    if (u.length < 12 || tag(u, 0) !== 'RIFF' || tag(u, 8) !== 'WAVE') return [];
    var rate = 0, cueBodies = [], listBodies = [];
    walk(u, 12, u.length, function (id, a, b) {
      var n = b - a;
      if (id === 'fmt ' && n >= 8) rate = u32(u, a + 4);
      else if (id === 'cue ' && n >= 4) cueBodies.push(u.subarray(a, b));
      else if (id === 'LIST' && n >= 4 && tag(u, a) === 'adtl') listBodies.push(u.subarray(a, b));
    });
    return wavMarks(rate, cueBodies, listBodies).marks;
  }

  // Reading a WAV file by its chunk headers, for the reading worker: bounds on the chunks
  // walked and on the bytes of the chunks the markers come from. Real files have a handful.
  var MAX_CHUNKS = 4096;
  var MAX_CUE_POINTS = 1000000;
  var MAX_LIST_BYTES = 32 * 1048576;
  var WINDOW = 65536;

  function problem(t) { var e = new Error(t); e.readProblem = true; return e; }

  // readWav(size, read) -> promise of {fmt, data: {at, size} or null, marks, notice} or null
  // when the file is no WAV; read(from, to) answers a promise of those bytes. The samples are
  // never read; chunk headers come through a window of the file, so small chunks cost no read each.
  function readWav(size, read) {
    var win = null, winAt = 0;
    function bytes(from, n) {
      if (win && from >= winAt && from + n <= winAt + win.length) return Promise.resolve(win.subarray(from - winAt, from - winAt + n));
      var to = Math.min(size, from + Math.max(n, WINDOW));
      return Promise.resolve(read(from, to)).then(function (b) {
        win = bytesOf(b); winAt = from;
        return win.subarray(0, Math.min(n, win.length));
      });
    }
    var fmt = null, data = null, cueBodies = [], listBodies = [], walked = 0, cut = false;
    function body(at, n, keep) {
      return bytes(at, n).then(function (b) { keep(b.length > WINDOW ? b : b.slice()); });
    }
    function next(pos) {
      if (pos + 8 > size) return Promise.resolve();
      if (++walked > MAX_CHUNKS) {
        if (!data) throw problem('it holds too many chunks to be read');
        return Promise.resolve();
      }
      return bytes(pos, 8).then(function (h) {
        if (h.length < 8) return null;
        var id = tag(h, 0), n = u32(h, 4), at = pos + 8;
        if (at + n > size + 1) return null;   // a size past the end ends the walk
        var after = at + n + (n & 1), len = Math.min(n, size - at), step = null;
        if (id === 'data') data = { at: at, size: len };
        else if (id === 'fmt ' && len >= 16) {
          step = body(at, Math.min(len, 40), function (c) {
            fmt = { tag: c[0] | (c[1] << 8), ch: c[2] | (c[3] << 8), rate: u32(c, 4), align: c[12] | (c[13] << 8), bits: c[14] | (c[15] << 8) };
            if (fmt.tag === 0xFFFE && c.length >= 26) fmt.tag = c[24] | (c[25] << 8);
          });
        } else if (id === 'cue ' && len >= 4) {
          var most = 4 + 24 * MAX_CUE_POINTS;
          if (len > most) cut = true;   // more points than are kept in any case
          step = body(at, Math.min(len, most), function (c) { cueBodies.push(c); });
        } else if (id === 'LIST' && len >= 4) {
          step = bytes(at, 4).then(function (t) {
            if (tag(t, 0) !== 'adtl') return null;
            return body(at, Math.min(len, MAX_LIST_BYTES), function (c) { listBodies.push(c); });
          });
        }
        return Promise.resolve(step).then(function () { return next(after); });
      });
    }
    return bytes(0, 12).then(function (h) {
      if (h.length < 12 || tag(h, 0) !== 'RIFF' || tag(h, 8) !== 'WAVE') return null;
      return next(12).then(function () {
        var got = wavMarks(fmt ? fmt.rate : 0, cueBodies, listBodies);
        var notice = got.total > MAX || cut ? 'only the first ' + MAX + ' markers were read' : '';
        return { fmt: fmt, data: data, marks: got.marks, notice: notice };
      });
    });
  }

  return { parseLabels: parseLabels, readLabels: readLabels, parseWavCues: parseWavCues, readWav: readWav, secs: secs, MAX: MAX, MAX_CHUNKS: MAX_CHUNKS };
})();

if (typeof module !== 'undefined') module.exports = AudioMarks;
