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
/* global importScripts, XLSX, XmlRead, SvgCheck, RowCap, ProgrammeParser, DeskLogic, DocRead, Contacts, CueFile, AudioMarks, ZipRead, NoteRead, PptxRead */
'use strict';

importScripts('../../vendor/xlsx.full.min.js', '../../vendor/xmldom.js', '../../lib/xmlread.js', '../../lib/svgcheck.js', '../../lib/text.js', '../../lib/engine.js', '../../lib/parser.js', '../../lib/zipread.js', '../../lib/noteread.js',
  '../../lib/desk.js', '../../lib/report.js', '../../lib/sheetrows.js', '../../lib/audiomarks.js', '../../lib/rowcap.js',
  '../../lib/render.js', '../../lib/pptxread.js', '../../lib/docread.js', '../sharing/contacts.js', '../cues/cuefile.js');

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

// A contact list or a cue sheet, far above what a crew or a show has; a cell past what a screen
// or a phone shows is cut.
var LIST_CAP = { contacts: { rows: 10000, cells: 64, chars: 200 }, cues: { rows: 5000, cells: 64, chars: 1000 } };

// SheetJS reads the XML of spreadsheets with a reader of its own: a package (unpacked by the
// zip walk) or a flat XML file that carries a DTD is refused before SheetJS sees it. Text
// lists and binary workbooks carry no XML.
function noDtd(name, b) {
  if (/\.(csv|txt|tsv)$/i.test(name)) return b;
  var i = b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf ? 3 : 0;
  while (b[i] === 0x20 || b[i] === 0x09 || b[i] === 0x0a || b[i] === 0x0d) i++;
  var zip = b[0] === 0x50 && b[1] === 0x4b;
  if ((zip || b[i] === 0x3c) && XmlRead.hasDtdBytes(b)) throw XmlRead.problem(XmlRead.DTD);
  return b;
}

var OPS = {
  // A programme: the desk's import reading, file to {title, items, warnings, columns}.
  programme: function (m, bytes) {
    var file = { name: m.name, arrayBuffer: function () { return Promise.resolve(bytes.buffer); } };
    return DeskLogic.importRead(file, !!(m.opts && m.opts.dayFirst), { ProgrammeParser: ProgrammeParser, DocRead: DocRead, XLSX: Book,
      pdfjs: PDFJS, progress: function () { beat(m.id); } });
  },
  // A contact list: its first sheet's rows of texts, bounded ({rows, emptySheet, notice}).
  contacts: function (m, bytes) {
    return ZipRead.repack(XLSX, bytes).then(function (b) {
      var r = Contacts.readSheet(m.name, noDtd(m.name, b), Book), c = RowCap.cap(r.rows, LIST_CAP.contacts);
      return { rows: c.rows, emptySheet: r.emptySheet, notice: c.notice };
    });
  },
  // A cue sheet: the rows of its cue sheet, bounded ({rows, notice}).
  cues: function (m, bytes) {
    return ZipRead.repack(XLSX, bytes).then(function (b) {
      return RowCap.cap(CueFile.lib.fileRows(Book, ProgrammeParser, m.name, noDtd(m.name, b)), LIST_CAP.cues);
    });
  },
  // A presentation: its pages and the pictures' bytes (lib/pptxread.js).
  pptx: function (m, bytes) { return PptxRead.read(bytes, m.name); },
  // A text to split into slide pages: its pages each way of splitting, bounded.
  text: function (m, bytes) { return NoteRead.text(bytes); },
  // A note file: its JSON, bounded, or {} for text that is not JSON.
  json: function (m, bytes) { return NoteRead.note(bytes); },
  // A picture drawn as SVG, checked before the page draws it: {w, h}; opts.url: the text is a
  // data address (a note file's picture). Whatever else goes wrong in the read is no picture.
  svg: function (m, bytes) {
    try {
      return m.opts && m.opts.url ? SvgCheck.checkUrl(new TextDecoder('utf-8').decode(bytes)) : SvgCheck.check(ProgrammeParser.decodeText(bytes));
    } catch (e) {
      throw e && e.readProblem ? e : XmlRead.problem('not an image');
    }
  },
  // A WAV file's layout and markers, walked by its chunk headers: opts.blob is the file (the
  // samples are never read, nor sent here).
  wav: function (m) {
    var blob = m.opts && m.opts.blob;
    if (!blob || typeof blob.slice !== 'function') throw new Error('no sound file');
    return AudioMarks.readWav(blob.size, function (from, to) { return blob.slice(from, to).arrayBuffer(); });
  },
  // An audio editor's marker list.
  markers: function (m, bytes) { return AudioMarks.readLabels(bytes, ProgrammeParser.decodeText); }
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
    // A presentation's pictures go back as transfers, not copies (each has a buffer of its own).
    var moved = result && Array.isArray(result.images) ? result.images.map(function (f) { return f.bytes.buffer; }) : [];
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
