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

  function parseLabels(text) {
    var s = String(text == null ? '' : text);
    if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
    var lines = s.split(/\r?\n/).filter(function (l) { return l.trim() !== ''; });
    if (!lines.length) return [];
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
      return normalise(out);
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
      return normalise(out);
    }
    lines.forEach(function (l) {
      var m = /^\s*([\d:.,]+)[\s,;]+(.*)$/.exec(l);
      if (!m) return;
      var at = secs(m[1].replace(/,$/, ''));
      if (at == null) return;
      out.push({ at: at, dur: 0, title: m[2] });
    });
    return normalise(out);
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

  function text(u, from, to) {
    var end = from;
    while (end < to && u[end] !== 0) end++;
    var raw = u.subarray(from, end);
    if (typeof TextDecoder !== 'undefined') {
      try { return new TextDecoder('utf-8', { fatal: true }).decode(raw); } catch (e) { /* not UTF-8 */ }
    }
    var s = '';
    for (var i = 0; i < raw.length; i++) s += String.fromCharCode(raw[i]);
    return s;
  }

  function parseWavCues(bytes) {
    var u = bytesOf(bytes);
    if (u.length < 12 || tag(u, 0) !== 'RIFF' || tag(u, 8) !== 'WAVE') return [];
    var rate = 0;
    var offsets = new Map(), labels = new Map(), lengths = new Map();
    walk(u, 12, u.length, function (id, a, b) {
      var n = b - a;
      if (id === 'fmt ' && n >= 8) rate = u32(u, a + 4);
      else if (id === 'cue ' && n >= 4) {
        var count = Math.min(u32(u, a), Math.floor((n - 4) / 24));
        for (var k = 0; k < count; k++) {
          var p = a + 4 + 24 * k;
          offsets.set(u32(u, p), u32(u, p + 20));
        }
      } else if (id === 'LIST' && n >= 4 && tag(u, a) === 'adtl') {
        walk(u, a + 4, b, function (sid, c, d) {
          var m = d - c;
          if (sid === 'labl' && m >= 4) labels.set(u32(u, c), text(u, c + 4, d));
          else if (sid === 'ltxt' && m >= 8) {
            var cid = u32(u, c);
            lengths.set(cid, u32(u, c + 4));
            if (m > 20 && !labels.has(cid)) labels.set(cid, text(u, c + 20, d));
          }
        });
      }
    });
    if (!rate) return [];
    var out = [];
    offsets.forEach(function (off, id) {
      var label = labels.get(id);
      out.push({ at: off / rate, dur: (lengths.get(id) || 0) / rate, title: label ? label : 'Marker ' + id });
    });
    return normalise(out);
  }

  return { parseLabels: parseLabels, parseWavCues: parseWavCues, secs: secs };
})();

if (typeof module !== 'undefined') module.exports = AudioMarks;
