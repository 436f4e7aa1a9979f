// Reads the text and table structure out of word-processor documents (.docx) and PDF files,
// and hands candidate row sets to the import. All reading of times and headings is the parser's.
// A .docx is unpacked and cut into pieces without the page (docxParts: the reading worker),
// then parsed on the page a piece at a time (docxRows: DOMParser is the page's alone).
(function (root) {
  'use strict';
  /* global ProgrammeParser, XLSX, ZipRead */

  var PDF_WORKER = 'vendor/pdfjs/pdf.worker.min.js';
  var PDF_LIB = 'vendor/pdfjs/pdf.min.js';
  // Fonts with a predefined character map (the usual Japanese, Chinese and Korean ones) give
  // no text without the maps; fonts a file names without embedding come from the standard set.
  var PDF_CMAPS = 'vendor/pdfjs/cmaps/';
  var PDF_FONTS = 'vendor/pdfjs/standard_fonts/';

  function fail(msg) { return new Error(msg); }

  function bytesOf(data) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (data && data.buffer instanceof ArrayBuffer) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return new Uint8Array(data || []);
  }

  function isBlank(s) { return String(s == null ? '' : s).trim() === ''; }

  function kids(el) {
    var out = [];
    for (var n = el.firstChild; n; n = n.nextSibling) if (n.nodeType === 1) out.push(n);
    return out;
  }

  // ---- .docx ---------------------------------------------------------------

  // Text of a paragraph or cell, with tabs and line breaks kept; deleted text of tracked changes,
  // field codes, nested tables and the fallback copies of alternate content stay out.
  var SKIP = { tbl: 1, del: 1, instrText: 1, Fallback: 1 };

  function elText(el) {
    var out = '';
    (function walk(node) {
      kids(node).forEach(function (c) {
        var n = c.localName;
        if (n === 't') out += c.textContent;
        else if (n === 'tab') out += '\t';
        else if (n === 'br' || n === 'cr') out += '\n';
        else if (n === 'p') {
          if (out !== '' && out.charAt(out.length - 1) !== '\n') out += '\n';
          walk(c);
        } else if (!SKIP[n]) walk(c);
      });
    })(el);
    return out;
  }

  function spanOf(tc) {
    var g = tc.getElementsByTagNameNS('*', 'gridSpan')[0];
    if (!g) return 1;
    var v = g.getAttribute('w:val');
    if (v == null) v = g.getAttributeNS(g.namespaceURI, 'val');
    var n = parseInt(v, 10);
    return n > 0 ? n : 1;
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
  // document's own root and body tags (their namespaces with them), so the page parses them a
  // piece per task. A table longer than a piece is cut between its rows: its first piece is
  // marked `opens`, the rest `cont` (each in a copy of the table's own tag), and the page joins
  // them again into one table. An XML this cannot follow goes whole, as one piece.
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

  // The bytes of a .docx to the pieces of its document's XML (no page needed: the reading
  // worker does this). A package that is damaged or crafted is refused by the zip walk.
  function docxParts(data) {
    var Zip = ZipRead, X = XLSX;
    return Promise.resolve().then(function () {
      if (!Zip || !X || !X.CFB) throw fail('the file reader is missing');
      var bytes = bytesOf(data);
      if (bytes.length < 2 || bytes[0] !== 80 || bytes[1] !== 75) {
        throw fail('this is not a .docx file (old .doc files must be saved as .docx first)');
      }
      var entry = documentPart(Zip.entries(bytes));
      if (!entry || !entry.size) throw fail('this Word file has no document text');
      return Zip.inflate(entry).then(function (content) {
        return bodyPieces(new TextDecoder('utf-8').decode(content));
      });
    });
  }

  // The pieces of a document's XML (texts, or {xml, opens | cont} for the pieces of a long
  // table) to its candidate row sets, a piece per task so a long document never holds the
  // page. `stopped()` ends the walk early (the read was cancelled).
  function docxRows(pieces, stopped) {
    var P = ProgrammeParser;
    var lines = [], preamble = [], main = null, mainSig = '', further = [], pending = [];
    var held = null; // the rows of a long table while its pieces come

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
    function take(elements) {
      elements.forEach(function (el) {
        var n = el.localName;
        if (n === 'sdt') {
          var content = kids(el).filter(function (c) { return c.localName === 'sdtContent'; })[0];
          if (content) take(kids(content));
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
      });
    }
    var release = function () { if (held) { var g = held; held = null; table(g); } };
    var step = function (k) {
      if (stopped && stopped()) return Promise.reject(fail('the reading was stopped'));
      if (k >= pieces.length) { release(); return Promise.resolve(); }
      var piece = pieces[k], text = typeof piece === 'string' ? piece : piece.xml;
      var doc = new DOMParser().parseFromString(text, 'application/xml');
      var body = doc.getElementsByTagNameNS('*', 'body')[0];
      if (!body) return Promise.reject(fail('this Word file has no document body'));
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
      return new Promise(function (ok) { setTimeout(ok, 0); }).then(function () { return step(k + 1); });
    };
    return step(0).then(function () {
      var sets = [P.linesToRows(lines)];
      if (main) sets.push(P.withPreamble(P.gridToRows(main), preamble));
      further.forEach(function (g) { sets.push(P.withPreamble(P.tableRows(g), preamble)); });
      return sets;
    });
  }

  function docx(data) {
    return docxParts(data).then(function (pieces) { return docxRows(pieces); });
  }

  // ---- PDF -----------------------------------------------------------------

  var loading = null;

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      var s = document.createElement('script');
      s.src = src;
      s.onload = function () { resolve(); };
      s.onerror = function () { s.remove(); reject(new Error('could not load ' + src)); };
      document.head.appendChild(s);
    });
  }

  // The PDF library is large, so it comes in only with the first PDF; a failed attempt is
  // forgotten so the next PDF tries again.
  function pdfLib() {
    if (root.pdfjsLib) return Promise.resolve(root.pdfjsLib);
    if (!loading) {
      loading = loadScript(PDF_WORKER).then(function () { return loadScript(PDF_LIB); }).then(function () {
        if (!root.pdfjsLib) throw new Error('no pdfjsLib');
        root.pdfjsLib.GlobalWorkerOptions.workerSrc = PDF_WORKER;
        return root.pdfjsLib;
      }).catch(function (e) {
        loading = null;
        if (typeof console !== 'undefined') console.error(e);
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

  function pdf(data) {
    return pdfLib().then(function (lib) {
      // A copy, so the caller's bytes are never handed over to the library's worker.
      // Generated code stays off: a crafted file must not run script in the desk.
      var task = lib.getDocument({ data: new Uint8Array(bytesOf(data)), isEvalSupported: false,
        cMapUrl: PDF_CMAPS, cMapPacked: true, standardFontDataUrl: PDF_FONTS });
      return task.promise.then(function (doc) {
        var pages = [], anyText = false;
        var next = function (n) {
          if (n > doc.numPages) return Promise.resolve();
          return doc.getPage(n).then(function (page) { return page.getTextContent(); }).then(function (tc) {
            var runs = (tc.items || []).filter(function (it) { return typeof it.str === 'string'; }).map(textItem);
            if (runs.some(function (r) { return !isBlank(r.str); })) anyText = true;
            pages.push(ProgrammeParser.textItemsToLines(runs));
            return next(n + 1);
          });
        };
        var release = function () { try { return Promise.resolve(doc.destroy()).catch(function () {}); } catch (e) { return Promise.resolve(); } };
        return next(1).then(function () {
          return release().then(function () {
            if (!anyText) {
              throw fail('this PDF has no text in it (a scanned page?). Export it from Word or Excel as text, or use the template');
            }
            return [ProgrammeParser.pdfRows(pages)];
          });
        }, function (e) {
          return release().then(function () { throw e; });
        });
      }, function (e) {
        try { task.destroy(); } catch (x) { /* already gone */ }
        throw e;
      });
    });
  }

  var DocRead = { docx: docx, docxParts: docxParts, docxRows: docxRows, pdf: pdf };

  if (typeof module !== 'undefined' && module.exports) module.exports = DocRead;
  else root.DocRead = DocRead;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
