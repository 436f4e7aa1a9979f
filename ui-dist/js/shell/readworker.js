/* Worker of the file reading (started by js/shell/fileread.js): every imported file's bytes
 * are read here to rows, items or text, with the same readers the page has, so a large or
 * crafted file never holds the desk's main thread, and a reader that never ends is ended from
 * the page (terminate). Word documents are parsed here (lib/docread.js over lib/xmlread.js);
 * PDFs are read by pdf.js, loaded here with the first PDF, whose own worker this worker starts
 * (so it ends with this one).
 *
 * Message in:   {id, op, name, file (a File, read here) or bytes (ArrayBuffer), opts}
 * Message out:  {op: 'ready'}, then per read {id, beat: true} while the reading goes on (the
 *               page's deadline counts from the last), {id, piece} for each part of a long list,
 *               then {id, ok: true, result, pieced: the list's key ('' for the result itself) or null}
 *               or {id, ok: false, error, refused} (refused: the error is said after the file's
 *               name, see DeskLogic.readFailure) */
/* global importScripts, XLSX, XmlRead, ProgrammeParser, DeskLogic, DocRead, Contacts, CueFile, AudioMarks, ZipRead, Slides */
'use strict';

importScripts('../../vendor/xlsx.full.min.js', '../../vendor/xmldom.js', '../../lib/xmlread.js', '../../lib/text.js', '../../lib/engine.js', '../../lib/parser.js', '../../lib/zipread.js',
  '../../lib/desk.js', '../../lib/report.js', '../../lib/sheetrows.js', '../../lib/audiomarks.js',
  '../../lib/docread.js', '../sharing/contacts.js', '../cues/cuefile.js', '../slides/slides.js');

var PIECE = 200;
// The spreadsheet library as the readers get it: its failures worded for the operator.
var Book = DeskLogic.guardBook(XLSX);

// Beats of the reading with this id, at most one a quarter second. Every return to the worker's
// own loop beats too (the readers that unpack wait on streams), so a reading that goes on keeps
// its deadline off; one held in a single step does not.
var beating = new Map(); // id -> time of the last beat
function beat(id) {
  var now = Date.now(), last = beating.get(id);
  if (last === undefined || now - last < 250) return;
  beating.set(id, now);
  self.postMessage({ id: id, beat: true });
}
setInterval(function () { beating.forEach(function (t, id) { beat(id); }); }, 250);

// How the document reader reaches pdf.js: the library loaded into this worker with the first
// PDF, and its worker started from here. The vendor folder by its address: pdf.js's worker
// fetches the character maps and fonts from it.
var PDFJS = {
  base: new URL('../../vendor/', self.location.href).href,
  load: function (src) { importScripts(src); },
  worker: function (src) { return new Worker(src); }
};

var OPS = {
  // A programme: the desk's import reading, file to {title, items, warnings, columns}.
  programme: function (m, bytes) {
    var file = { name: m.name, arrayBuffer: function () { return Promise.resolve(bytes.buffer); } };
    return DeskLogic.importRead(file, !!(m.opts && m.opts.dayFirst), { ProgrammeParser: ProgrammeParser, DocRead: DocRead, XLSX: Book,
      pdfjs: PDFJS, progress: function () { beat(m.id); } });
  },
  // A contact list: its first sheet's rows of texts.
  contacts: function (m, bytes) {
    return ZipRead.repack(XLSX, bytes).then(function (b) { return Contacts.readSheet(m.name, b, Book); });
  },
  // A cue sheet: the rows of its cue sheet.
  cues: function (m, bytes) {
    return ZipRead.repack(XLSX, bytes).then(function (b) { return CueFile.lib.fileRows(Book, ProgrammeParser, m.name, b); });
  },
  // A presentation's package: its parts unpacked ({files: [[name, bytes]]}, folders left out),
  // the XML of which the page parses. Pictures and media unpack at about their packed size,
  // so a deck may unpack to twice its own size on top of the usual bound.
  unzip: function (m, bytes) {
    var list = ZipRead.entries(bytes, { utf8: true, maxTotal: ZipRead.MAX_TOTAL + 2 * bytes.length });
    if (!list) throw new Error('the file is damaged or cut short');
    var files = [];
    var next = function (k) {
      if (k >= list.length) return Promise.resolve({ files: files });
      var en = list[k];
      if (/\/$/.test(en.name)) return next(k + 1);
      return ZipRead.inflate(en).then(function (data) {
        files.push([en.name, en.method === 0 ? data.slice() : data]);
        en.data = null;
        return next(k + 1);
      });
    };
    return next(0);
  },
  // A text to split into slide pages: the text as the page reads a file's text, and the pages
  // each way of splitting gives.
  text: function (m, bytes) {
    var text = new TextDecoder('utf-8').decode(bytes);
    return { text: text, counts: { blank: Slides.splitText(text, 'blank').length, line: Slides.splitText(text, 'line').length, one: Slides.splitText(text, 'one').length } };
  },
  // A note file's JSON ({} for text that is not JSON).
  json: function (m, bytes) {
    try { return { value: JSON.parse(new TextDecoder('utf-8').decode(bytes)) }; } catch (e) { return {}; }
  },
  // An audio editor's marker list.
  markers: function (m, bytes) { return AudioMarks.parseLabels(ProgrammeParser.decodeText(bytes)); }
};

self.onmessage = function (ev) {
  var m = ev.data || {};
  var op = OPS[m.op];
  beating.set(m.id, 0);
  Promise.resolve().then(function () {
    if (!op) throw new Error('unknown reading ' + m.op);
    return m.file ? m.file.arrayBuffer() : m.bytes;
  }).then(function (buf) {
    return op(m, new Uint8Array(buf));
  }).then(function (result) {
    // A long list (items, rows) goes back a few hundred at a time: the page takes each message
    // in one task, and 10,000 items with their notes in one would hold it for a tenth of a second.
    var key = Array.isArray(result) ? '' : result && Array.isArray(result.items) ? 'items' : result && Array.isArray(result.rows) ? 'rows' : null;
    var list = key === null ? null : key ? result[key] : result;
    if (list && list.length > PIECE) {
      for (var at = 0; at < list.length; at += PIECE) self.postMessage({ id: m.id, piece: list.slice(at, at + PIECE) });
      if (key) result[key] = [];
      else result = [];
    } else key = null;
    // Unpacked parts go back as transfers, not copies.
    var moved = result && Array.isArray(result.files) ? result.files.map(function (f) { return f[1].buffer; }) : [];
    beating.delete(m.id);
    self.postMessage({ id: m.id, ok: true, result: result, pieced: key }, moved);
  }, function (e) {
    // Refused packages and parts, and whatever a library said, are worded for the operator;
    // the page names the file before them.
    var f = DeskLogic.readFailure(m.name, e);
    beating.delete(m.id);
    self.postMessage({ id: m.id, ok: false, error: f.text, refused: f.whole });
  });
};

self.postMessage({ op: 'ready' });
