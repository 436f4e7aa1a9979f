/* SheetRows: the first sheet of a spreadsheet file as rows of cell texts (empty rows left out),
 * for the contact import; a text file comes as its decoded text. SheetJS reads every format,
 * its formatted texts taken but for text cells and whole numbers in General cells (ownTexts);
 * for a plain .xlsx the rows are read straight from the sheet's XML instead, which gives the
 * same texts (SheetJS's own number formatting, its range and cell rules) without building a
 * workbook of cell objects: a 10,000-row file then costs the page a fraction of the memory.
 * Anything this reader does not know for sure (other formats, 1904 dates, unknown cell types
 * or number formats) goes to SheetJS. No DOM: the contact import and node tests load it. */
(function (root) {
  'use strict';

  function str(v) { return v == null ? '' : String(v); }
  function notEmpty(r) { return r.some(function (c) { return c !== ''; }); }

  // A sheet's cell texts, rows without any text left out.
  function gridOf(X, ws) {
    if (ws) ownTexts(X, ws);
    var grid = ws ? X.utils.sheet_to_json(ws, { header: 1, raw: false, defval: '' }) : [];
    return grid.map(function (r) { return (Array.isArray(r) ? r : []).map(str); }).filter(notEmpty);
  }
  // What a cell holds, where SheetJS's formatted text loses it: a text cell is its own text (a
  // Text format such as Calc's "[$-809]@" comes out with a "$" in front), and a whole number in
  // a General cell is its digits (General writes 12 or more as "4.47701E+11", and a mobile number
  // typed without "+" is such a number). A CSV's or ODS's number keeps the text the file wrote.
  function ownTexts(X, ws) {
    (ws['!data'] || []).forEach(function (row) {
      (row || []).forEach(function (cell) {
        if (!cell) return;
        if (cell.t === 's' && typeof cell.v === 'string') cell.w = cell.v;
        else if (cell.t === 'n' && Number.isSafeInteger(cell.v) && isGeneral(cell.z) && cell.w === X.SSF.format(0, cell.v)) cell.w = cell.v.toString(10);
      });
    });
  }
  function isGeneral(code) { return code == null || code === 0 || /^general$/i.test(code); }

  // A file's bytes, or the text of a text file once decoded (SheetJS would read its bytes as
  // single-byte text), for SheetJS to read.
  function book(data, X, sheets) {
    var opts = { type: typeof data === 'string' ? 'string' : 'array', dense: true, cellHTML: false, cellFormula: false, cellStyles: false, cellNF: true };
    if (sheets != null) opts.sheets = sheets;
    return X.read(data, opts);
  }

  // The reference reading: SheetJS's workbook, first sheet, formatted texts.
  function viaSheetJS(data, X) {
    var wb = book(data, X, 0);
    return gridOf(X, wb.SheetNames.length ? wb.Sheets[wb.SheetNames[0]] : null);
  }

  // The name of the first sheet when it has no rows but a later sheet has some (the file is
  // not empty then, only the sheet that was read); else null.
  function emptyFirst(data, X) {
    var wb = book(data, X);
    var names = wb.SheetNames || [];
    if (!names.length || gridOf(X, wb.Sheets[names[0]]).length) return null;
    for (var i = 1; i < names.length; i++) if (gridOf(X, wb.Sheets[names[i]]).length) return names[0];
    return null;
  }

  function Unsure(why) { this.message = why; }

  var ENT = { '&quot;': '"', '&apos;': "'", '&gt;': '>', '&lt;': '<', '&amp;': '&' };
  var ENT_RE = /&(?:quot|apos|gt|lt|amp|#x?([\da-fA-F]+));/ig;
  var CODE_RE = /_x([\da-fA-F]{4})_/ig;
  function unescape(s, xlsx) {
    if (s.indexOf('&') < 0 && s.indexOf('_x') < 0 && s.indexOf('<') < 0 && (!xlsx || s.indexOf('\r') < 0)) return s;
    if (s.indexOf('<![CDATA[') >= 0) throw new Unsure('CDATA');
    var out = s.replace(ENT_RE, function (m, n) {
      return ENT[m] || String.fromCharCode(parseInt(n, m.indexOf('x') > -1 ? 16 : 10)) || m;
    }).replace(CODE_RE, function (m, c) { return String.fromCharCode(parseInt(c, 16)); });
    return xlsx ? out.replace(/\r\n/g, '\n') : out;
  }
  function attrs(tag) {
    var o = {}, re = /([\w:.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g, m;
    while ((m = re.exec(tag))) {
      var k = m[1];
      var i = k.indexOf(':');
      if (i >= 0 && k.slice(0, i) !== 'xmlns' && k.slice(0, i) !== 'r') k = k.slice(i + 1);
      o[k] = m[2] != null ? m[2] : m[3];
    }
    return o;
  }
  // One attribute of a tag's text (name="v" or name='v'), without building an object: a sheet
  // has tens of thousands of cells.
  function attr(tag, name) {
    var from = 0, n = name.length;
    for (;;) {
      var i = tag.indexOf(name, from);
      if (i < 0) return undefined;
      from = i + n;
      var before = i === 0 ? ' ' : tag.charAt(i - 1);
      if (!(before === ' ' || before === '\t' || before === '\n' || before === '\r')) continue;
      var j = i + n;
      while (tag.charAt(j) === ' ') j++;
      if (tag.charAt(j) !== '=') continue;
      j++;
      while (tag.charAt(j) === ' ') j++;
      var q = tag.charAt(j);
      if (q !== '"' && q !== "'") throw new Unsure('attribute');
      var k = tag.indexOf(q, j + 1);
      if (k < 0) throw new Unsure('attribute');
      return tag.slice(j + 1, k);
    }
  }
  function colIndex(ref) {
    var c = 0, i = 0;
    for (; i < ref.length; i++) {
      var d = ref.charCodeAt(i) - 64;
      if (d < 1 || d > 26) break;
      c = 26 * c + d;
    }
    return c - 1;
  }
  // The row index of a cell reference such as "B12" (letters, then digits).
  function refRow(ref) {
    var i = 0, n = ref.length;
    if (ref.charAt(0) === '$') i++;
    while (i < n && ref.charCodeAt(i) >= 65 && ref.charCodeAt(i) <= 90) i++;
    if (ref.charAt(i) === '$') i++;
    if (i >= n) throw new Unsure('cell reference');
    var row = 0;
    for (; i < n; i++) {
      var d = ref.charCodeAt(i) - 48;
      if (d < 0 || d > 9) throw new Unsure('cell reference');
      row = row * 10 + d;
    }
    return row - 1;
  }
  function cellRef(ref) {
    var m = /^\$?([A-Z]+)\$?(\d+)$/.exec(ref);
    return m ? { c: colIndex(m[1]), r: parseInt(m[2], 10) - 1 } : null;
  }

  function find(cfb, X, path) {
    var e = X.CFB.find(cfb, '/' + path);
    return e && e.content ? new TextDecoder('utf-8').decode(e.content instanceof Uint8Array ? e.content : new Uint8Array(e.content)) : null;
  }
  function joinPath(base, target) {
    if (target.charAt(0) === '/') return target.slice(1);
    var parts = base.split('/');
    parts.pop();
    target.split('/').forEach(function (p) { if (p === '..') parts.pop(); else if (p !== '.') parts.push(p); });
    return parts.join('/');
  }

  // Shared strings, one text per <si>, as SheetJS reads them.
  function sharedStrings(xml) {
    var out = [];
    if (!xml) return out;
    var re = /<(?:\w+:)?si>([\s\S]*?)<\/(?:\w+:)?si>|<(?:\w+:)?si\/>/g, m;
    while ((m = re.exec(xml))) out.push(siText((m[1] || '').trim()));
    return out;
  }
  function siText(x) {
    if (!x) return '';
    if (/^\s*<(?:\w+:)?t[^>]*>/.test(x)) return unescape(x.slice(x.indexOf('>') + 1).split(/<\/(?:\w+:)?t>/)[0] || '', true);
    if (/<(?:\w+:)?r\b[^<>]*>/.test(x)) {
      var y = x.replace(/<(?:\w+:)?rPh\b[\s\S]*?<\/(?:\w+:)?rPh>/g, '');
      var runs = y.match(/<(?:\w+:)?t\b[^<>]*>([^<]*)<\/(?:\w+:)?t>/g) || [];
      return unescape(runs.join('').replace(/<[^<>]*>/g, ''), true);
    }
    throw new Unsure('shared string');
  }

  // Number format of each cell style: a format code, or 0 for General.
  function styleFormats(xml, X) {
    var table = X.SSF.get_table();
    var custom = {};
    if (!xml) return { fmt: [], table: table, custom: custom };
    var nf = /<(?:\w+:)?numFmt\b([^>]*)\/?>/g, m;
    while ((m = nf.exec(xml))) {
      var a = attrs(m[1]);
      var id = parseInt(a.numFmtId, 10);
      if (!(id >= 0) || id > 392) throw new Unsure('format id');
      custom[id] = unescape(a.formatCode || '');
    }
    var fmt = [];
    var xfs = /<(?:\w+:)?cellXfs\b[^>]*>([\s\S]*?)<\/(?:\w+:)?cellXfs>/.exec(xml);
    if (xfs) {
      var xf = /<(?:\w+:)?xf\b([^>]*?)\/?>/g;
      while ((m = xf.exec(xfs[1]))) {
        var b = attrs(m[1]);
        var n = b.numFmtId ? parseInt(b.numFmtId, 10) : 0;
        if (n > 392) throw new Unsure('format id');
        fmt.push(n || 0);
      }
    }
    return { fmt: fmt, table: table, custom: custom };
  }
  // A cell's text as SheetJS writes it, with what ownTexts keeps: a text cell's own text and a
  // whole number's digits in a General cell.
  function formatted(X, st, id, v) {
    if (typeof v === 'string') return v;
    var code = id === 0 ? 0 : Object.prototype.hasOwnProperty.call(st.custom, id) ? st.custom[id] : st.table[id];
    if (code == null) throw new Unsure('format ' + id);
    if (isGeneral(code)) {
      if (typeof v === 'boolean') return v ? 'TRUE' : 'FALSE';
      if (Number.isSafeInteger(v)) return v.toString(10);
      return X.SSF.format(0, v);
    }
    return X.SSF.format(code, v);
  }

  // A plain .xlsx read straight from its XML; null when it is not one (SheetJS reads it then).
  function xlsx(bytes, X) {
    if (!(bytes && bytes.length > 4 && bytes[0] === 0x50 && bytes[1] === 0x4b) || typeof TextDecoder === 'undefined') return null;
    try {
      var cfb = X.CFB.read(bytes, { type: 'buffer' });
      var wbXml = find(cfb, X, 'xl/workbook.xml');
      if (!wbXml) return null;
      if (/<(?:\w+:)?workbookPr\b[^>]*date1904\s*=\s*["'](?:1|true)["']/.test(wbXml)) return null;
      var sheet = /<(?:\w+:)?sheet\b([^>]*)\/?>/.exec(wbXml);
      if (!sheet) return null;
      var rid = attrs(sheet[1])['r:id'];
      var rels = find(cfb, X, 'xl/_rels/workbook.xml.rels') || '';
      var target = null, sstPath = null;
      var rel = /<(?:\w+:)?Relationship\b([^>]*)\/?>/g, m;
      while ((m = rel.exec(rels))) {
        var a = attrs(m[1]);
        if (a.Id === rid) target = a.Target;
        if (/\/sharedStrings$/.test(a.Type || '')) sstPath = joinPath('xl/workbook.xml', a.Target || '');
      }
      if (!target || !/worksheets\//.test(target)) return null;
      var xml = find(cfb, X, joinPath('xl/workbook.xml', target));
      if (xml == null) return null;
      var sst = sharedStrings(find(cfb, X, sstPath || 'xl/sharedStrings.xml'));
      var st = styleFormats(find(cfb, X, 'xl/styles.xml'), X);
      cfb = null;
      return sheetRows(xml, sst, st, X);
    } catch (e) {
      // Not sure, or not readable this way: SheetJS reads it (and reports what is wrong).
      return null;
    }
  }

  function sheetRows(xml, sst, st, X) {
    var sd = /<(?:\w+:)?sheetData\b[^>]*>/.exec(xml);
    if (!sd) return null;
    var head = xml.slice(0, sd.index);
    var range = null;
    var di = head.search(/<(?:\w*:)?dimension/);
    if (di > 0) {
      var dm = /"(\w*:\w*)"/.exec(head.slice(di, di + 50));
      if (dm) {
        var ends = dm[1].split(':').map(cellRef);
        if (ends[0] && ends[1] && ends[0].r <= ends[1].r && ends[0].c <= ends[1].c) range = { s: ends[0], e: ends[1] };
      }
    }
    var guess = { s: { r: 2000000, c: 2000000 }, e: { r: 0, c: 0 } };
    var rows = [];
    var end = xml.search(/<\/(?:\w+:)?sheetData>/);
    var body = xml.slice(sd.index + sd[0].length, end < 0 ? xml.length : end);
    // One match per row tag or whole cell (a self-closed one, or its tag and its content).
    var re = /<(?:\w+:)?row(?=[\s\/>])([^>]*)>|<(?:\w+:)?c(?=[\s\/>])([^>]*?)(?:\/>|>([\s\S]*?)<\/(?:\w+:)?c>)/g, m;
    var r = -1, c = -1;
    while ((m = re.exec(body))) {
      var tag = m[1] !== undefined ? m[1] : m[2];
      if (m[1] !== undefined) {
        var rr = attr(tag, 'r');
        r = rr != null ? parseInt(rr, 10) - 1 : r + 1;
        c = -1;
        if (guess.s.r > r) guess.s.r = r;
        if (guess.e.r < r) guess.e.r = r;
        continue;
      }
      var inner = m[3] || '';
      // The cell's own reference places it; without one it follows the last cell of its row.
      var ar = attr(tag, 'r'), at_ = attr(tag, 't'), as = attr(tag, 's');
      c = ar ? colIndex(ar) : c + 1;
      var at = ar ? refRow(ar) : r;
      var raw;
      if (inner.lastIndexOf('<v>', 0) === 0 && inner.indexOf('<', 3) === inner.length - 4 && inner.slice(-4) === '</v>') {
        raw = inner.length > 7 ? unescape(inner.slice(3, -4)) : undefined;
      } else {
        // A value tag may carry attributes (Excel writes xml:space="preserve" on a formula's text
        // that starts or ends with a space).
        var vm = /<(?:\w+:)?v\b[^<>]*>([\s\S]*?)<\/(?:\w+:)?v>/.exec(inner);
        raw = vm && vm[1] !== '' ? unescape(vm[1]) : undefined;
      }
      if (at_ == null && raw === undefined) continue;
      var t = at_ || 'n';
      if (guess.s.c > c) guess.s.c = c;
      if (guess.e.c < c) guess.e.c = c;
      var v;
      if (t === 'n') { if (raw == null || raw === '') continue; v = parseFloat(raw); }
      else if (t === 's') {
        if (raw === undefined) continue;
        v = sst[parseInt(raw, 10)];
        if (v === undefined) throw new Unsure('shared string index');
      } else if (t === 'str') v = raw != null ? unescape(raw, true) : '';
      else if (t === 'inlineStr') {
        var is = /<(?:\w+:)?is>([\s\S]*?)<\/(?:\w+:)?is>/.exec(inner);
        v = is ? siText(is[1]) : '';
      } else if (t === 'b') v = raw === '1' || raw === 'true';
      else if (t === 'e') v = null;
      else throw new Unsure('cell type ' + t);
      var text = '';
      if (v !== null) {
        var fid = as !== undefined && st.fmt[parseInt(as, 10)] != null ? st.fmt[parseInt(as, 10)] : 0;
        text = str(formatted(X, st, fid, v));
      }
      (rows[at] || (rows[at] = []))[c] = text;
    }
    if (!range) {
      if (!(guess.e.c >= guess.s.c && guess.e.r >= guess.s.r)) return [];
      range = guess;
    }
    var out = [];
    for (var R = range.s.r; R <= range.e.r; R++) {
      var src = rows[R];
      if (!src) continue;
      var row = [];
      for (var C = range.s.c; C <= range.e.c; C++) row.push(src[C] === undefined ? '' : src[C]);
      if (notEmpty(row)) out.push(row);
    }
    return out;
  }

  // The rows of any file SheetJS reads (its bytes, or a text file's decoded text), by the light
  // road when it can take it.
  function read(data, X) {
    var fast = typeof data === 'string' ? null : xlsx(data, X);
    return fast !== null ? fast : viaSheetJS(data, X);
  }

  var api = { read: read, xlsx: xlsx, viaSheetJS: viaSheetJS, emptyFirst: emptyFirst };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.SheetRows = api;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
