/* DocRead: the text and table structure of word-processor documents (.docx) and PDF files, as
 * candidate row sets for the import; all reading of times and headings is the parser's. Pure:
 * it runs in the reading worker (js/shell/readworker.js) and in node, never on the desk's
 * thread. A document's XML goes through the bounded XmlRead (no DTD, bounded size and element
 * count); a PDF through pdf.js in a worker of its own, which the caller hands in.
 *
 * docx(bytes, opts) -> promise of [RowSet]: the document's lines, its main table, further tables
 * pdf(bytes, opts)  -> promise of [RowSet]
 *   opts: {progress(): called as the reading goes on, notices: a list the notices of what was
 *          left unread are pushed to,
 *          pdfjs (pdf only): {load(src) -> promise (loads the library script), worker(src) ->
 *          a Worker running pdf.js's worker script, base: the vendor folder's address, which
 *          pdf.js's worker fetches character maps and fonts from}}
 * Failures the operator should read as they are carry `readProblem` (XmlRead, ZipRead too). */
(function (root) {
  'use strict';
  /* global ProgrammeParser, XmlRead, ZipRead, TextKit */
  var P = typeof ProgrammeParser !== 'undefined' ? ProgrammeParser : typeof require === 'function' ? require('./parser.js') : null;
  var X = typeof XmlRead !== 'undefined' ? XmlRead : typeof require === 'function' ? require('./xmlread.js') : null;
  var Zip = typeof ZipRead !== 'undefined' ? ZipRead : typeof require === 'function' ? require('./zipread.js') : null;
  var T = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('./text.js') : null;

  // One paragraph's or cell's text: far above any line a run sheet holds (the item cleaners
  // cut titles and notes much shorter); past it the rest is passed over.
  var MAX_TEXT = 20000;
  // PDF bounds: pages read, text runs of one page and of the whole file, and what the
  // compressed streams that carry text may unpack to (read from DocRead when a PDF is read).
  var MAX_PAGES = 500;
  var MAX_PAGE_RUNS = 50000;
  var MAX_RUNS = 300000;
  var MAX_INFLATE = 100 * 1024 * 1024;

  function fail(msg) { return new Error(msg); }
  function refuse(msg) { var e = new Error(msg); e.readProblem = true; return e; }

  function bytesOf(data) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (data && data.buffer instanceof ArrayBuffer) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return new Uint8Array(data || []);
  }

  function isBlank(s) { return String(s == null ? '' : s).trim() === ''; }
  function noop() {}

  function kids(el) {
    var out = [];
    for (var n = el.firstChild; n; n = n.nextSibling) if (n.nodeType === 1) out.push(n);
    return out;
  }

  // ---- .docx ---------------------------------------------------------------

  // Text of a paragraph or cell, with tabs and line breaks kept; deleted text of tracked changes,
  // field codes, nested tables and the fallback copies of alternate content stay out. Walked
  // with a list of its own (no recursion), and no further than MAX_TEXT.
  var SKIP = { tbl: 1, del: 1, instrText: 1, Fallback: 1 };

  function elText(el) {
    var out = '';
    var todo = kids(el).reverse();
    while (todo.length && out.length < MAX_TEXT) {
      var c = todo.pop();
      if (c.nodeType === 3 || c.nodeType === 4) { out += c.data; continue; }
      if (c.nodeType !== 1) continue;
      var n = c.localName;
      if (n === 't') {
        for (var k = c.childNodes.length - 1; k >= 0; k--) todo.push(c.childNodes[k]);
        continue;
      }
      if (n === 'tab') out += '\t';
      else if (n === 'br' || n === 'cr') out += '\n';
      else if (!SKIP[n]) {
        if (n === 'p' && out !== '' && out.charAt(out.length - 1) !== '\n') out += '\n';
        var more = kids(c);
        for (var j = more.length - 1; j >= 0; j--) todo.push(more[j]);
      }
    }
    return T.cut(out, MAX_TEXT);
  }

  function spanOf(tc) {
    var g = tc.getElementsByTagNameNS('*', 'gridSpan')[0];
    if (!g) return 1;
    var v = g.getAttribute('w:val');
    if (v == null || v === '') v = g.getAttributeNS(g.namespaceURI, 'val');
    var n = parseInt(v, 10);
    // A span never passes the widest grid a word processor makes (63 columns).
    return n > 0 ? Math.min(n, 64) : 1;
  }

  function tableGrid(tbl) {
    var grid = [];
    kids(tbl).forEach(function (tr) {
      if (tr.localName !== 'tr') return;
      var row = [];
      kids(tr).forEach(function (tc) {
        if (tc.localName !== 'tc') return;
        row.push(elText(tc).replace(/\s*\n\s*/g, ' ').trim());
        // Spanned columns keep their places so the cells after them stay under their headings.
        for (var k = spanOf(tc); k > 1; k--) row.push('');
      });
      if (row.some(function (c) { return c !== ''; })) grid.push(row);
    });
    return grid;
  }

  // The document part: word/document.xml, or that path below a folder.
  function documentPart(files) {
    for (var i = 0; i < files.length; i++) {
      var p = files[i].name;
      if (p === 'word/document.xml' || /\/word\/document\.xml$/.test(p)) return files[i];
    }
    return null;
  }

  // The document's XML cut into pieces of whole children of its body, each wrapped in the
  // document's own root and body tags (their namespaces with them), so each is parsed apart and
  // the parser's tree of one piece is all it holds at a time. A table longer than a piece is cut
  // between its rows: its first piece is marked `opens`, the rest `cont` (each in a copy of the
  // table's own tag), and docxXml joins them again into one table. An XML this cannot follow
  // goes whole, as one piece.
  var PIECE = 262144;
  var TAG_RE = /<(?:!--[\s\S]*?-->|!\[CDATA\[[\s\S]*?\]\]>|\?[\s\S]*?\?>|![^>]*>|(\/?)([^\s\/>!?]+)(?:\s+[^\s=\/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*\s*(\/?)>)/g;
  function localName(q) { var i = q.indexOf(':'); return i < 0 ? q : q.slice(i + 1); }
  function bodyPieces(xml) {
    var m, depth = 0, rootOpen = null, rootName = '', bodyOpen = null, bodyName = '', start = -1, pieces = [], cur = '';
    var child = null, cuts = []; // the body child being read: its open tag and name; ends of its own children
    TAG_RE.lastIndex = 0;
    var flush = function () { if (cur) { pieces.push({ xml: cur }); cur = ''; } };
    while ((m = TAG_RE.exec(xml))) {
      if (!m[2]) continue;
      var close = m[1] === '/', empty = m[3] === '/';
      if (close) {
        depth--;
        if (depth === 3 && start >= 0) cuts.push(TAG_RE.lastIndex);
        else if (depth === 2 && start >= 0) {
          var end = TAG_RE.lastIndex;
          if (end - start > PIECE && localName(child.name) === 'tbl' && cuts.length > 1) {
            // Cut between the table's own children, a piece's worth at a time.
            flush();
            var from = start, shut = '</' + child.name + '>', parts = [];
            for (var k = 0; k < cuts.length - 1; k++) {
              if (cuts[k] - from >= PIECE) { parts.push(xml.slice(from, cuts[k])); from = cuts[k]; }
            }
            parts.push(xml.slice(from, end - shut.length));
            parts.forEach(function (x, i) {
              var body = (i ? child.open : '') + x + shut;
              pieces.push(parts.length === 1 ? { xml: body } : i ? { xml: body, cont: true } : { xml: body, opens: true });
            });
          } else {
            cur += xml.slice(start, end);
            if (cur.length >= PIECE) flush();
          }
          start = -1;
        } else if (depth === 1 && bodyOpen) {
          break;
        }
        continue;
      }
      if (depth === 0) { rootOpen = m[0]; rootName = m[2]; }
      else if (depth === 1 && !bodyOpen && localName(m[2]) === 'body') { bodyOpen = m[0]; bodyName = m[2]; }
      else if (depth === 2 && bodyOpen && start < 0) { start = m.index; child = { open: m[0], name: m[2] }; cuts = []; }
      if (empty) {
        if (depth === 3 && start >= 0) cuts.push(TAG_RE.lastIndex);
        else if (depth === 2 && start >= 0) { cur += xml.slice(start, TAG_RE.lastIndex); start = -1; }
        else if (depth === 1 && bodyOpen && m[0] === bodyOpen) break;
      } else depth++;
    }
    if (!rootOpen || !bodyOpen || /\/>$/.test(bodyOpen)) return [xml];
    flush();
    if (!pieces.length) pieces.push({ xml: '' });
    var open = rootOpen + bodyOpen, tail = '</' + bodyName + '></' + rootName + '>';
    return pieces.map(function (p) {
      var x = open + p.xml + tail;
      return p.opens ? { xml: x, opens: true } : p.cont ? { xml: x, cont: true } : x;
    });
  }

  // A document: its part, its whole, and one piece of it (a paragraph or a table row, or the
  // rows of a table between two cuts) are each bounded; a document type declaration is refused
  // before anything is parsed.
  var MAX_ELEMENTS = 2000000;
  var MAX_PIECE_ELEMENTS = 200000;
  var START_RE = /<[^\/!?]/g;
  function elementCount(text, max) {
    START_RE.lastIndex = 0;
    var n = 0;
    while (START_RE.exec(text)) if (++n > max) break;
    return n;
  }

  // The text of a document's XML to its row sets, a piece at a time; `progress` after each.
  function docxXml(text, progress) {
    X.check(text, { maxElements: MAX_ELEMENTS });
    var lines = [], preamble = [], main = null, mainSig = '', further = [], pending = [];
    var held = null; // the rows of a long table while its pieces come
    var beat = progress || noop;

    function table(grid) {
      if (!grid.length) return;
      var head = P.headerRow(grid);
      var sig = head.score >= 2 ? grid[head.idx].join('\t').toLowerCase() : '';
      if (sig && !main) {
        main = grid; mainSig = sig;
      } else if (main && ((sig && sig === mainSig) ||
                          (!sig && grid[0].length === main[main.length - 1].length))) {
        // The same table running on over a page break, with or without its headings repeated.
        var more = sig ? grid.slice(head.idx + 1) : grid;
        main = main.concat(pending, more);
      } else if (sig) {
        further.push(grid);
      } else {
        grid.forEach(function (r) { lines.push(r.join('\t')); });
      }
      pending = [];
    }
    // Content controls hold body content of their own: walked with a list, not by recursion.
    function take(elements) {
      var todo = elements.slice().reverse();
      while (todo.length) {
        var el = todo.pop(), n = el.localName;
        if (n === 'sdt') {
          var content = kids(el).filter(function (c) { return c.localName === 'sdtContent'; })[0];
          if (content) { var inner = kids(content); for (var j = inner.length - 1; j >= 0; j--) todo.push(inner[j]); }
        } else if (n === 'p') {
          elText(el).split('\n').forEach(function (piece) {
            if (isBlank(piece)) return;
            lines.push(piece);
            if (!main && !further.length) preamble.push(piece);
            // A short line between two parts of the programme table is a row of it.
            if (main && piece.trim().length <= 80) pending.push([piece.trim()]);
          });
        } else if (n === 'tbl') {
          table(tableGrid(el));
        }
      }
    }
    var release = function () { if (held) { var g = held; held = null; table(g); } };
    bodyPieces(text).forEach(function (piece) {
      var xml = typeof piece === 'string' ? piece : piece.xml;
      if (elementCount(xml, MAX_PIECE_ELEMENTS) > MAX_PIECE_ELEMENTS) throw refuse('one of its paragraphs or table rows is too long to be read');
      var body = X.parse(xml, { maxElements: MAX_PIECE_ELEMENTS + 2 }).getElementsByTagNameNS('*', 'body')[0];
      if (!body) throw fail('this Word file has no document body');
      var els = kids(body);
      if (piece.cont && held && els[0] && els[0].localName === 'tbl') held = held.concat(tableGrid(els.shift()));
      else release();
      if (piece.opens && els.length && els[els.length - 1].localName === 'tbl') {
        var last = els.pop();
        take(els);
        held = tableGrid(last);
      } else if (els.length) {
        release();
        take(els);
      }
      beat();
    });
    release();
    var sets = [P.linesToRows(lines)];
    if (main) sets.push(P.withPreamble(P.gridToRows(main), preamble));
    further.forEach(function (g) { sets.push(P.withPreamble(P.tableRows(g), preamble)); });
    return sets;
  }

  function docx(data, opts) {
    var o = opts || {}, progress = o.progress || noop;
    return Promise.resolve().then(function () {
      if (!Zip || !X) throw fail('the file reader is missing');
      var bytes = bytesOf(data);
      if (bytes.length < 2 || bytes[0] !== 80 || bytes[1] !== 75) {
        throw fail('this is not a .docx file (old .doc files must be saved as .docx first)');
      }
      var list = Zip.entries(bytes);
      if (!list) throw refuse('it is damaged (cut short)');
      var entry = documentPart(list);
      if (!entry || !entry.size) throw fail('this Word file has no document text');
      return Zip.inflate(entry).then(function (content) {
        progress();
        return docxXml(new TextDecoder('utf-8').decode(content), progress);
      });
    });
  }

  // ---- PDF -----------------------------------------------------------------

  var PDF_LIB = 'pdfjs/pdf.min.js';
  var PDF_WORKER = 'pdfjs/pdf.worker.min.js';
  // Fonts with a predefined character map (the usual Japanese, Chinese and Korean ones) give
  // no text without the maps; fonts a file names without embedding come from the standard set.
  var PDF_CMAPS = 'pdfjs/cmaps/';
  var PDF_FONTS = 'pdfjs/standard_fonts/';

  var loading = null;

  // The PDF library comes in only with the first PDF; a failed attempt is forgotten so the
  // next PDF tries again.
  function pdfLib(how) {
    if (root.pdfjsLib) return Promise.resolve(root.pdfjsLib);
    if (!loading) {
      loading = Promise.resolve().then(function () { return how.load(how.base + PDF_LIB); }).then(function () {
        if (!root.pdfjsLib) throw new Error('no pdfjsLib');
        return root.pdfjsLib;
      }).catch(function () {
        loading = null;
        throw fail('PDF support failed to load');
      });
    }
    return loading;
  }

  function textItem(it) {
    var m = it.transform || [];
    var h = it.height;
    if (!h) h = Math.hypot(m[2] || 0, m[3] || 0);
    return { str: it.str, x: m[4] || 0, y: m[5] || 0, w: it.width || 0, h: h };
  }

  function latin(bytes, from, to) {
    var s = '';
    for (var i = from; i < to; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(to, i + 8192)));
    return s;
  }

  var FEED = 1024;
  function pieces() {
    return new TransformStream({ transform: function (chunk, out) {
      for (var i = 0; i < chunk.length; i += FEED) out.enqueue(chunk.subarray(i, Math.min(chunk.length, i + FEED)));
    } });
  }

  // What the file's text-bearing compressed streams unpack to, counted (not kept) stream by
  // stream through as many layers as their filters name, stopping once past `max`: a small PDF
  // whose page inflates to a gigabyte is refused before pdf.js, which keeps every byte it
  // unpacks, sees it. Pictures, and streams that do not unpack (encrypted ones), are passed over.
  function inflatedSize(bytes, max) {
    if (typeof DecompressionStream !== 'function' || typeof Blob !== 'function' || typeof TransformStream !== 'function') return Promise.resolve(0);
    var total = 0, at = 0;
    var KEY = [115, 116, 114, 101, 97, 109]; // "stream"
    var find = function (from, word) {
      outer: for (var i = from; i <= bytes.length - word.length; i++) {
        if (bytes[i] !== word[0]) continue;
        for (var k = 1; k < word.length; k++) if (bytes[i + k] !== word[k]) continue outer;
        return i;
      }
      return -1;
    };
    var END = [101, 110, 100, 115, 116, 114, 101, 97, 109]; // "endstream"
    var next = function () {
      if (total > max) return Promise.resolve(total);
      var s = find(at, KEY);
      if (s < 0) return Promise.resolve(total);
      at = s + KEY.length;
      // "endstream" itself, or a keyword that does not open a stream's data
      if (s >= 3 && latin(bytes, s - 3, s) === 'end') return next();
      var from = at;
      if (bytes[from] === 13) from++;
      if (bytes[from] === 10) from++;
      else if (from === at) return next();
      var dict = latin(bytes, Math.max(0, s - 2048), s);
      dict = dict.slice(dict.lastIndexOf('obj') + 1);
      var filters = /\/Filter\s*(\[[^\]]*\]|\/\w+)/.exec(dict);
      var layers = filters ? (/^\[?\s*((?:\/FlateDecode\s*)+)/.exec(filters[1]) || ['', ''])[1].split('/FlateDecode').length - 1 : 0;
      var end = find(from, END);
      if (end < 0) end = bytes.length;
      at = end;
      if (!layers || /\/Subtype\s*\/Image/.test(dict)) return next();
      // Fed in small pieces: the web view's decompressor answers each piece it is given with all
      // that piece unpacks to in one chunk, so a piece is what bounds the memory of one step.
      var stream = new Blob([bytes.subarray(from, end)]).stream().pipeThrough(pieces());
      for (var k = 0; k < layers; k++) stream = stream.pipeThrough(new DecompressionStream('deflate')).pipeThrough(pieces());
      var r = stream.getReader();
      var pump = function () {
        return r.read().then(function (x) {
          if (x.done) return null;
          total += x.value.length;
          if (total > max) return r.cancel().catch(noop);
          return pump();
        });
      };
      return pump().catch(noop).then(next);
    };
    return next();
  }

  // A page's text runs, read as a stream and no further than `room` runs: the pdf.js worker
  // stops making more once the stream is cancelled.
  function pageRuns(page, room, progress) {
    var reader = page.streamTextContent().getReader(), runs = [], cut = false;
    var pump = function () {
      return reader.read().then(function (x) {
        if (x.done) return null;
        progress();
        var items = x.value.items || [];
        for (var i = 0; i < items.length; i++) {
          if (typeof items[i].str !== 'string') continue;
          if (runs.length >= room) { cut = true; break; }
          runs.push(textItem(items[i]));
        }
        // pdf.js wants an error as the reason, and stops its worker's reading of the page with it
        if (cut) return reader.cancel(new Error('enough text')).catch(noop);
        return pump();
      });
    };
    return pump().then(function () { return { runs: runs, cut: cut }; });
  }

  function isPdf(bytes) {
    var head = latin(bytes, 0, Math.min(bytes.length, 1024));
    return head.indexOf('%PDF-') >= 0;
  }

  // What pdf.js's failures mean for the operator.
  function pdfProblem(e) {
    var name = e && e.name;
    if (name === 'PasswordException') return refuse('it is protected by a password');
    if (e && e.readProblem) return e;
    return refuse('it is damaged');
  }

  function pdf(data, opts) {
    var o = opts || {}, how = o.pdfjs, progress = o.progress || noop, notices = o.notices || [];
    var bytes = bytesOf(data);
    if (!isPdf(bytes)) return Promise.reject(refuse('it is not a PDF document'));
    var max = DocRead.MAX_INFLATE;
    return inflatedSize(bytes, max).then(function (size) {
      if (size > max) throw refuse('it unpacks to more than ' + Math.round(max / 1048576) + ' MB');
      progress();
      if (!how) throw fail('PDF support failed to load');
      return pdfLib(how);
    }).then(function (lib) {
      var port = how.worker(how.base + PDF_WORKER);
      var worker = new lib.PDFWorker({ port: port });
      // A copy, so the caller's bytes are never handed over to the library's worker.
      // Generated code stays off: a crafted file must not run script. The worker fetches the
      // character maps and fonts itself, from the desk's own files.
      var task = lib.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false, worker: worker,
        useWorkerFetch: true, cMapUrl: how.base + PDF_CMAPS, cMapPacked: true, standardFontDataUrl: how.base + PDF_FONTS });
      var release = function () {
        return Promise.resolve().then(function () { return task.destroy(); }).catch(noop).then(function () {
          try { worker.destroy(); } catch (e) { /* gone */ }
          try { port.terminate(); } catch (e) { /* gone */ }
        });
      };
      return task.promise.then(function (doc) {
        var pages = [], anyText = false, total = 0, last = Math.min(doc.numPages, MAX_PAGES), cutPages = [];
        var next = function (n) {
          if (n > last || total >= MAX_RUNS) return Promise.resolve(n - 1);
          return doc.getPage(n).then(function (page) {
            return pageRuns(page, Math.min(MAX_PAGE_RUNS, MAX_RUNS - total), progress);
          }).then(function (got) {
            var runs = got.runs;
            total += runs.length;
            if (got.cut && total < MAX_RUNS) cutPages.push(n);
            if (runs.some(function (r) { return !isBlank(r.str); })) anyText = true;
            pages.push(P.textItemsToLines(runs));
            progress();
            return next(n + 1);
          });
        };
        return next(1).then(function (read) {
          if (read < doc.numPages) {
            notices.push('Only the first ' + read.toLocaleString('en-GB') + ' of ' + doc.numPages.toLocaleString('en-GB') + ' pages were read.');
          }
          cutPages.forEach(function (n) {
            notices.push('Page ' + n + ' holds more text than can be read: only its first ' + MAX_PAGE_RUNS.toLocaleString('en-GB') + ' pieces of text were read.');
          });
          return release().then(function () {
            if (!anyText) {
              throw fail('this PDF has no text in it (a scanned page?). Export it from Word or Excel as text, or use the template');
            }
            return [P.pdfRows(pages)];
          });
        }, function (e) {
          return release().then(function () { throw pdfProblem(e); });
        });
      }, function (e) {
        return release().then(function () { throw pdfProblem(e); });
      });
    });
  }

  var DocRead = { docx: docx, docxXml: docxXml, pdf: pdf, inflatedSize: inflatedSize,
    MAX_TEXT: MAX_TEXT, MAX_ELEMENTS: MAX_ELEMENTS, MAX_PIECE_ELEMENTS: MAX_PIECE_ELEMENTS, MAX_PAGES: MAX_PAGES, MAX_PAGE_RUNS: MAX_PAGE_RUNS, MAX_RUNS: MAX_RUNS, MAX_INFLATE: MAX_INFLATE };

  if (typeof module !== 'undefined' && module.exports) module.exports = DocRead;
  else root.DocRead = DocRead;
})(typeof self !== 'undefined' ? self : typeof globalThis !== 'undefined' ? globalThis : this);
