/* NoteRead: text files and note files read into slide pages, with bounds, for the reading worker
 * (js/shell/readworker.js), the Slides rules (js/slides/slides.js) and node. What reaches the
 * desk is bounded before it leaves the worker: pages, the text of a page, the values a page
 * holds, and a note file's pictures (taken only as `data:image/` URLs); what was left out is said
 * in `notes`. Pure functions.
 *
 * splitText(text, mode) -> the page texts of "blank", "line" or "one"
 * noteFileError(v)      -> 'kind' when v is not a note file of this app, else null
 * pictureEntry(e)       -> a picture record {name, url, w, h} of a note file's entry, or null
 * text(bytes)           -> {empty, pieces: {blank, line, one}, notes, cuts: {blank, line, one}}: a text
 *                          file's pages each way; notes of the file, cuts of each way's pages
 * note(bytes)           -> {value, notes}: value the note file bounded, null for JSON that is not
 *                          one, undefined for text that is not JSON; throws `readProblem` when too large */
var NoteRead = (function () {
  'use strict';
  /* global TextKit */
  // cuts by whole code points; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('./text.js') : null;

  var NOTE_APP = 'halvicor-countdown';
  // Far above a real note (a song's lines, a talk's slides, a hundred full-size pictures).
  var LIMITS = {
    pages: 200,                    // pages a note (the Slides tab draws every page at once)
    pageText: 2000,                // characters a page's text (a text file's piece): more is unreadable on a screen and slow to draw
    pageValues: 5000,              // values (objects, runs, fields) a page of a note file
    pageChars: 4000,               // characters of all the texts of a page of a note file
    noteValues: 200000,            // values of all pages
    noteChars: 2000000,            // characters of all pages
    depth: 12,                     // objects within objects
    pictures: 300,                 // pictures of a note file
    pictureChars: 32 * 1024 * 1024, // one picture's data URL
    textBytes: 8 * 1024 * 1024,    // a text file read
    noteBytes: 160 * 1024 * 1024,  // a note file
    title: 120                     // a note's title
  };

  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }
  function problem(text) { var e = new Error(text); e.readProblem = true; return e; }
  function count(n) { return n.toLocaleString('en'); }

  function splitText(text, mode) {
    var t = String(text == null ? '' : text).replace(/\r\n?/g, '\n');
    if (t.charCodeAt(0) === 0xfeff) t = t.slice(1);
    function clean(piece) {
      return piece.split('\n').map(function (l) { return l.trim(); }).filter(Boolean).join('\n');
    }
    if (mode === 'one') { var all = t.trim(); return all ? [all] : []; }
    if (mode === 'line') return t.split('\n').map(function (l) { return l.trim(); }).filter(Boolean);
    return t.split(/\n[ \t]*\n+/).map(clean).filter(Boolean);
  }

  // Checks a parsed note file: answers an error word or null.
  function noteFileError(v) {
    if (!isRecord(v) || v.app !== NOTE_APP || v.kind !== 'note' || !isRecord(v.note) || !Array.isArray(v.note.pages)) return 'kind';
    return null;
  }
  function pictureEntry(e) {
    if (!isRecord(e) || typeof e.url !== 'string' || e.url.indexOf('data:image/') !== 0) return null;
    var w = Number(e.w), h = Number(e.h);
    return { name: typeof e.name === 'string' && e.name ? TK.cut(e.name, LIMITS.title) : 'Image', url: e.url,
      w: isFinite(w) && w > 0 ? w : 1920, h: isFinite(h) && h > 0 ? h : 1080 };
  }

  // The file's text as UTF-8, at most `max` bytes of it (a character cut in two at the end goes).
  function decode(bytes, max) {
    var b = bytes.length > max ? bytes.subarray(0, max) : bytes;
    var d = new TextDecoder('utf-8');
    return bytes.length > max ? d.decode(b, { stream: true }) : d.decode(b);
  }

  // The pages of one mode as splitText gives them, at most `max` + 1 of them (so a longer list
  // shows), each cut to the page's text: the text is walked only as far as those pages reach.
  function boundedSplit(t, mode, max, len, flags) {
    var cut = function (p) {
      if (p.length <= len) return p;
      var c = TK.cut(p, len);
      if (c.length < p.length) flags.long = true;
      return c;
    };
    if (mode === 'one') { var all = t.trim(); return all ? [cut(all)] : []; }
    var out = [], at = 0, m;
    if (mode === 'line') {
      while (at <= t.length && out.length <= max) {
        var nl = t.indexOf('\n', at);
        if (nl < 0) nl = t.length;
        var l = t.slice(at, nl).trim();
        if (l) out.push(cut(l));
        at = nl + 1;
      }
      return out;
    }
    var re = /\n[ \t]*\n+/g;
    while (at <= t.length && out.length <= max) {
      m = re.exec(t);
      var end = m ? m.index : t.length;
      // Lines only get shorter when trimmed: four pages' worth of the piece is more than enough.
      var piece = TK.cut(t.slice(at, end), 4 * len).split('\n').map(function (x) { return x.trim(); }).filter(Boolean).join('\n');
      if (piece) out.push(cut(piece));
      if (!m) break;
      at = re.lastIndex;
    }
    return out;
  }

  function text(bytes) {
    var notes = [];
    if (bytes.length > LIMITS.textBytes) notes.push('only the first ' + (LIMITS.textBytes / 1048576) + ' MB of the file were read');
    var t = decode(bytes, LIMITS.textBytes).replace(/\r\n?/g, '\n');
    if (t.charCodeAt(0) === 0xfeff) t = t.slice(1);
    var pieces = {}, cuts = {};
    ['blank', 'line', 'one'].forEach(function (mode) {
      var flags = { long: false }, mine = [];
      var list = boundedSplit(t, mode, LIMITS.pages, LIMITS.pageText, flags);
      if (list.length > LIMITS.pages) { list.length = LIMITS.pages; mine.push('only the first ' + LIMITS.pages + ' pages were read'); }
      if (flags.long) mine.push('pages longer than ' + count(LIMITS.pageText) + ' characters were cut');
      pieces[mode] = list;
      cuts[mode] = mine;
    });
    return { empty: !/\S/.test(t), pieces: pieces, notes: notes, cuts: cuts };
  }

  // A copy of a JSON value within a budget of values and characters (strings cut by code points,
  // objects deeper than the bound left out); `bud.cut` tells whether anything was left out.
  function bounded(v, bud, depth) {
    if (typeof v === 'string') {
      if (v.length > bud.chars) { v = TK.cut(v, Math.max(0, bud.chars)); bud.cut = true; }
      bud.chars -= v.length;
      return v;
    }
    if (v === null || typeof v !== 'object') return v;
    if (depth >= LIMITS.depth) { bud.cut = true; return null; }
    var out, i;
    if (Array.isArray(v)) {
      out = [];
      for (i = 0; i < v.length; i++) {
        if (--bud.values < 0 || bud.chars <= 0) { bud.cut = true; break; }
        out.push(bounded(v[i], bud, depth + 1));
      }
      return out;
    }
    out = {};
    for (var k in v) {
      if (!own(v, k)) continue;
      if (--bud.values < 0 || bud.chars <= k.length) { bud.cut = true; break; }
      bud.chars -= k.length;
      out[k] = bounded(v[k], bud, depth + 1);
    }
    return out;
  }

  function note(bytes) {
    if (bytes.length > LIMITS.noteBytes) throw problem('it is larger than ' + (LIMITS.noteBytes / 1048576) + ' MB, more than a note file holds');
    var v;
    try { v = JSON.parse(new TextDecoder('utf-8').decode(bytes)); } catch (e) { return { value: undefined, notes: [] }; }
    if (noteFileError(v)) return { value: null, notes: [] };
    var notes = [], left = { values: LIMITS.noteValues, chars: LIMITS.noteChars }, cutPage = false;
    var pages = [], src = v.note.pages;
    for (var i = 0; i < src.length; i++) {
      if (pages.length >= LIMITS.pages || left.values <= 0 || left.chars <= 0) {
        notes.push('only the first ' + pages.length + ' pages were read');
        break;
      }
      if (!isRecord(src[i])) continue;
      var bud = { values: Math.min(LIMITS.pageValues, left.values), chars: Math.min(LIMITS.pageChars, left.chars), cut: false };
      var page = bounded(src[i], bud, 0);
      left.values -= Math.min(LIMITS.pageValues, left.values) - Math.max(0, bud.values);
      left.chars -= Math.min(LIMITS.pageChars, left.chars) - Math.max(0, bud.chars);
      if (bud.cut) cutPage = true;
      pages.push(page);
    }
    if (cutPage) notes.push('pages holding more than a page can show were cut');
    // The pictures the file carries as pictures; other entries are skipped as before.
    var images = {}, taken = 0, pics = isRecord(v.images) ? v.images : {};
    for (var key in pics) {
      if (!own(pics, key)) continue;
      var rec = pictureEntry(pics[key]);
      if (!rec) continue;
      if (rec.url.length > LIMITS.pictureChars || key.length > LIMITS.title) continue;
      if (taken >= LIMITS.pictures) { notes.push('only the first ' + LIMITS.pictures + ' pictures were taken'); break; }
      images[key] = rec;
      taken++;
    }
    var show = isRecord(v.note.show) ? bounded(v.note.show, { values: 50, chars: 1000 }, 0) : null;
    var title = typeof v.note.title === 'string' ? TK.cut(v.note.title, LIMITS.title) : '';
    return { value: { app: v.app, kind: v.kind, version: v.version, note: { title: title, pages: pages, show: show }, images: images }, notes: notes };
  }

  var NR = { NOTE_APP: NOTE_APP, LIMITS: LIMITS, splitText: splitText, noteFileError: noteFileError,
    pictureEntry: pictureEntry, text: text, note: note };
  if (typeof module !== 'undefined' && module.exports) module.exports = NR;
  return NR;
})();
