// Presentation files: reading a .pptx into editable pages (PptxImport) and writing pages out as
// a .pptx of full-slide pictures, a zip of pictures, print and text (PptxExport).
//
// The zip writer is SheetJS's CFB (`XLSX.CFB`); the reader inflates entries with the page's
// DecompressionStream (SheetJS's reader where that is missing). XML parts go through DOMParser.
// `PptxImport.read` and `PptxExport.build` / `PptxExport.zip` touch no desk state, so pages can
// load them on their own.
//
// Hooks into the slides library, reached through the folder's `SlidesShared` when it has them
// (the import and export steps need every member listed; an export entry whose member is missing
// stays hidden):
//   addFolder(name)          -> folder id (or a promise of it): a new image folder
//   addFiles(files, folder)  -> promise of the new image ids, one per file taken
//   newImportNote(title, pages) makes a note of the pages in the selected playlist (or a
//                               new "Imported" one), selects it, stores and redraws
//   selectedNote()           -> the note the Slides tab has selected ({title, pages}) or null
//   exportNoteFile()         saves the selected note as a note file (the fifth entry)
//   readFile(op, file)       -> promise of the reading worker's answer (the desk's FileRead)
//   redrawLibs()             redraws the image library's grids after an import
// `Slides.importPptx(file)` is set here.
(function (root) {
  'use strict';
  /* global api, OutputRender, Slides, SlidesShared, UI, XLSX, TextKit */
  // cuts by whole code points; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('../../lib/text.js') : null;

  var NOT_PPTX = 'this is not a .pptx file (old .ppt files must be saved as .pptx first)';
  var REL_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  var TYPES = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', bmp: 'image/bmp',
    svg: 'image/svg+xml', webp: 'image/webp' };
  var SKIPPED = { emf: 1, wmf: 1, tif: 1, tiff: 1 };
  var PRESET = { black: '000000', white: 'FFFFFF', red: 'FF0000', blue: '0000FF', green: '008000', yellow: 'FFFF00' };

  function xlsx() { return typeof XLSX !== 'undefined' ? XLSX : typeof require === 'function' ? require('@e965/xlsx') : null; }
  function fonts() {
    var R = typeof OutputRender !== 'undefined' ? OutputRender : typeof require === 'function' ? require('../../lib/render.js') : null;
    return (R && R.FONTS) || {};
  }
  function bytesOf(b) {
    if (b instanceof Uint8Array) return b;
    if (b instanceof ArrayBuffer) return new Uint8Array(b);
    if (b && b.buffer instanceof ArrayBuffer) return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
    return new Uint8Array(b || []);
  }

  // ------------------------------------------------------------------ XML by local name

  function kids(el, name) {
    var out = [];
    if (!el) return out;
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 1 && (!name || n.localName === name)) out.push(n);
    }
    return out;
  }
  function kid(el, name) {
    if (!el) return null;
    for (var n = el.firstChild; n; n = n.nextSibling) if (n.nodeType === 1 && n.localName === name) return n;
    return null;
  }
  function at(el, path) {
    var parts = path.split('/');
    for (var i = 0; el && i < parts.length; i++) el = kid(el, parts[i]);
    return el || null;
  }
  function desc(el, name) { return el ? el.getElementsByTagNameNS('*', name)[0] || null : null; }
  function descs(el, name) { return el ? Array.prototype.slice.call(el.getElementsByTagNameNS('*', name)) : []; }
  function attr(el, name) {
    if (!el) return null;
    if (el.hasAttribute(name)) return el.getAttribute(name);
    for (var i = 0; i < el.attributes.length; i++) {
      var a = el.attributes[i];
      if (a.localName === name && a.namespaceURI !== REL_NS) return a.value;
    }
    return null;
  }
  function relAttr(el, name) {
    if (!el) return null;
    var v = el.getAttributeNS(REL_NS, name);
    if (v) return v;
    return el.getAttribute('r:' + name) || null;
  }
  function num(v, d) { var n = parseFloat(v); return v != null && isFinite(n) ? n : d; }

  // ------------------------------------------------------------------ the package

  // The entries of the zip: name -> bytes. Where the page can inflate in the background
  // (DecompressionStream), the zip's directory is read here and each entry inflated off the
  // page's thread: the spreadsheet library's reader inflates a 30 MB deck in one long task.
  // On the desk the package is unpacked in the reading worker, with its bounds: the slides
  // library hands its reading over when the desk starts. Pages that load the reader alone have none.
  var readFile = null;
  function unzip(bytes, unzipName) {
    if (readFile && typeof root.Worker === 'function') {
      var copy = bytes.slice().buffer;
      return readFile('unzip', { name: unzipName, arrayBuffer: function () { return Promise.resolve(copy); } })
        .then(function (r) { return new Map(r.files); });
    }
    var X = xlsx();
    var canStream = typeof root.DecompressionStream === 'function' && typeof root.Response === 'function' && typeof root.Blob === 'function';
    if (!canStream && !(X && X.CFB)) return Promise.reject(new Error('the file reader is missing'));
    if (!canStream) {
      return new Promise(function (res) {
        var cfb = X.CFB.read(bytes, { type: 'array' }), files = new Map();
        (cfb.FullPaths || []).forEach(function (p, i) {
          var e = cfb.FileIndex[i];
          if (e && e.type === 2 && e.content) files.set(String(p), bytesOf(e.content));
        });
        res(files);
      });
    }
    return new Promise(function (res) { res(directory(bytes)); }).then(function (list) {
      var files = new Map();
      return list.reduce(function (p, en) {
        return p.then(function () {
          if (en.method === 0) { files.set(en.name, en.data); return; }
          var s = new root.Blob([en.data]).stream().pipeThrough(new root.DecompressionStream('deflate-raw'));
          return new root.Response(s).arrayBuffer().then(function (buf) { files.set(en.name, new Uint8Array(buf)); },
            function () { throw new Error('the file is damaged (' + en.name + ' cannot be unpacked)'); });
        });
      }, Promise.resolve()).then(function () { return files; });
    });
  }

  function directory(b) {
    var u16 = function (o) { return b[o] | (b[o + 1] << 8); };
    var u32 = function (o) { return (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16)) + b[o + 3] * 16777216; };
    var end = -1;
    for (var i = b.length - 22; i >= 0 && i >= b.length - 65557; i--) {
      if (b[i] === 0x50 && b[i + 1] === 0x4b && b[i + 2] === 5 && b[i + 3] === 6) { end = i; break; }
    }
    if (end < 0) throw new Error('the file is damaged or cut short');
    var count = u16(end + 10), at = u32(end + 16), out = [];
    var dec = new TextDecoder('utf-8');
    for (var n = 0; n < count; n++) {
      if (at + 46 > b.length || u32(at) !== 0x02014b50) throw new Error('the file is damaged (its zip directory cannot be read)');
      var method = u16(at + 10), size = u32(at + 20), nlen = u16(at + 28), xlen = u16(at + 30), clen = u16(at + 32), local = u32(at + 42);
      var name = dec.decode(b.subarray(at + 46, at + 46 + nlen));
      at += 46 + nlen + xlen + clen;
      if (local + 30 > b.length || u32(local) !== 0x04034b50) throw new Error('the file is damaged (' + name + ' is missing)');
      var start = local + 30 + u16(local + 26) + u16(local + 28);
      if (start + size > b.length) throw new Error('the file is damaged or cut short');
      if (/\/$/.test(name)) continue;
      if (method !== 0 && method !== 8) throw new Error('the file is packed in a way that cannot be read (' + name + ')');
      out.push({ name: name, method: method, data: b.subarray(start, start + size) });
    }
    return out;
  }

  function openPackage(entries) {
    var files = new Map();
    entries.forEach(function (content, p) {
      var a = String(p).replace(/^\/+/, '');
      var b = a.indexOf('/') >= 0 ? a.slice(a.indexOf('/') + 1) : null;
      if (!files.has(a)) files.set(a, content);
      if (b && !files.has(b)) files.set(b, content);
    });
    var docs = new Map(), rels = new Map();
    var decoder = typeof TextDecoder !== 'undefined' ? new TextDecoder('utf-8') : null;

    function raw(path) { return files.get(String(path || '').replace(/^\/+/, '')) || null; }
    function xml(path) {
      if (docs.has(path)) return docs.get(path);
      var b = raw(path), doc = null;
      if (b) {
        var text = decoder ? decoder.decode(bytesOf(b)) : String.fromCharCode.apply(null, b);
        doc = new root.DOMParser().parseFromString(text, 'application/xml');
        if (!doc || !doc.documentElement || doc.getElementsByTagName('parsererror').length) {
          throw new Error('part ' + path + ' is not XML');
        }
      }
      docs.set(path, doc);
      return doc;
    }
    function relsOf(part) {
      if (rels.has(part)) return rels.get(part);
      var slash = part.lastIndexOf('/');
      var dir = slash >= 0 ? part.slice(0, slash + 1) : '';
      var doc = xml(dir + '_rels/' + part.slice(slash + 1) + '.rels');
      var map = new Map(), order = [];
      descs(doc && doc.documentElement, 'Relationship').forEach(function (r) {
        var id = r.getAttribute('Id');
        if (!id || map.has(id)) return;
        var ext = r.getAttribute('TargetMode') === 'External';
        var rec = { target: ext ? null : resolve(dir, r.getAttribute('Target') || ''), type: r.getAttribute('Type') || '' };
        map.set(id, rec);
        order.push(rec);
      });
      var out = { byId: map, list: order };
      rels.set(part, out);
      return out;
    }
    function target(part, id) { var r = id ? relsOf(part).byId.get(id) : null; return r ? r.target : null; }
    function relOfKind(part, kind) {
      var hit = relsOf(part).list.filter(function (r) { return r.type.slice(-(kind.length + 1)) === '/' + kind; })[0];
      return hit ? hit.target : null;
    }
    return { raw: raw, xml: xml, target: target, relOfKind: relOfKind };
  }

  // A relationship target inside the package: from the root when it starts with "/", else from
  // the part's folder; "." and ".." never climb out of the package.
  function resolve(dir, t) {
    var segs = (t.charAt(0) === '/' ? t : dir + t).split('/');
    var out = [];
    segs.forEach(function (s) {
      if (s === '' || s === '.') return;
      if (s === '..') out.pop(); else out.push(s);
    });
    return out.join('/');
  }

  function pictureType(path) {
    var ext = String(path).split('.').pop().toLowerCase();
    return TYPES[ext] || 'image/png';
  }
  function skipped(path) { return !!SKIPPED[String(path).split('.').pop().toLowerCase()]; }

  // ------------------------------------------------------------------ colours

  function hex6(v) { return typeof v === 'string' && /^[0-9a-fA-F]{6}$/.test(v) ? v.toLowerCase() : null; }

  function toHsl(h) {
    var r = parseInt(h.slice(0, 2), 16) / 255, g = parseInt(h.slice(2, 4), 16) / 255, b = parseInt(h.slice(4, 6), 16) / 255;
    var mx = Math.max(r, g, b), mn = Math.min(r, g, b), l = (mx + mn) / 2, s = 0, hu = 0, d = mx - mn;
    if (d > 0) {
      s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
      if (mx === r) hu = ((g - b) / d + (g < b ? 6 : 0)) / 6;
      else if (mx === g) hu = ((b - r) / d + 2) / 6;
      else hu = ((r - g) / d + 4) / 6;
    }
    return [hu, s, l];
  }
  function fromHsl(hu, s, l) {
    function f(p, q, t) {
      if (t < 0) t += 1;
      if (t > 1) t -= 1;
      if (t < 1 / 6) return p + (q - p) * 6 * t;
      if (t < 1 / 2) return q;
      if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
      return p;
    }
    var r, g, b;
    if (s === 0) { r = g = b = l; } else {
      var q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
      r = f(p, q, hu + 1 / 3); g = f(p, q, hu); b = f(p, q, hu - 1 / 3);
    }
    return [r, g, b].map(function (c) { var v = Math.round(c * 255).toString(16); return v.length < 2 ? '0' + v : v; }).join('');
  }

  // The colour of a container (solidFill, gs, fillRef …): "#rrggbb", or null for none.
  function colourIn(el, th) {
    var c = null;
    for (var n = el ? el.firstChild : null; n; n = n.nextSibling) {
      if (n.nodeType === 1 && /^(srgbClr|schemeClr|sysClr|prstClr)$/.test(n.localName)) { c = n; break; }
    }
    if (!c) return null;
    var v;
    if (c.localName === 'srgbClr') v = c.getAttribute('val');
    else if (c.localName === 'sysClr') v = c.getAttribute('lastClr') || '000000';
    else if (c.localName === 'prstClr') v = PRESET[c.getAttribute('val')] || '000000';
    else {
      var name = c.getAttribute('val') || '';
      var mapped = Object.prototype.hasOwnProperty.call(th.map, name) ? th.map[name] : name;
      v = Object.prototype.hasOwnProperty.call(th.scheme, mapped) ? th.scheme[mapped] : (mapped === 'lt1' ? 'FFFFFF' : '000000');
    }
    var h = hex6(v);
    if (!h) return null;
    var mods = {};
    kids(c).forEach(function (m) { if (!(m.localName in mods)) mods[m.localName] = num(m.getAttribute('val'), m.localName === 'lumOff' ? 0 : 100000); });
    if (!('shade' in mods || 'tint' in mods || 'lumMod' in mods || 'lumOff' in mods)) return '#' + h;
    var hsl = toHsl(h), L = hsl[2];
    if ('shade' in mods) L = L * mods.shade / 100000;
    if ('tint' in mods) L = L + (1 - L) * (1 - mods.tint / 100000);
    if ('lumMod' in mods) L = L * mods.lumMod / 100000;
    if ('lumOff' in mods) L = L + mods.lumOff / 100000;
    L = Math.min(1, Math.max(0, L));
    return '#' + fromHsl(hsl[0], hsl[1], L);
  }

  // Fill of a properties element: undefined when not given there, null for none, else the colour.
  function fillOf(pr, th) {
    if (!pr) return undefined;
    if (kid(pr, 'noFill')) return null;
    var s = kid(pr, 'solidFill');
    if (s) return colourIn(s, th);
    var g = kid(pr, 'gradFill');
    if (g) return colourIn(desc(g, 'gs'), th);
    return undefined;
  }

  // ------------------------------------------------------------------ themes and masters

  function masterInfo(pkg, path) {
    var info = { path: path, doc: null, scheme: {}, map: { bg1: 'lt1', tx1: 'dk1', bg2: 'lt2', tx2: 'dk2' },
      major: '', minor: '', txStyles: null };
    var doc = path ? pkg.xml(path) : null;
    if (!doc) return info;
    info.doc = doc;
    var cm = desc(doc.documentElement, 'clrMap');
    ['bg1', 'tx1', 'bg2', 'tx2'].forEach(function (k) { var v = attr(cm, k); if (v) info.map[k] = v; });
    info.txStyles = desc(doc.documentElement, 'txStyles');
    var tpath = pkg.relOfKind(path, 'theme');
    var theme = tpath ? pkg.xml(tpath) : null;
    if (theme) {
      kids(desc(theme.documentElement, 'clrScheme')).forEach(function (c) {
        var s = kid(c, 'srgbClr'), y = kid(c, 'sysClr');
        info.scheme[c.localName] = s ? s.getAttribute('val') : y ? (y.getAttribute('lastClr') || '000000') : '000000';
      });
      info.major = attr(at(desc(theme.documentElement, 'majorFont'), 'latin'), 'typeface') || '';
      info.minor = attr(at(desc(theme.documentElement, 'minorFont'), 'latin'), 'typeface') || '';
    }
    return info;
  }

  function fontKey(face) {
    if (!face) return 'inter';
    var want = face.toLowerCase(), F = fonts();
    for (var k in F) {
      var fam = String(F[k].family || '').split(',')[0].replace(/["']/g, '').trim().toLowerCase();
      if (fam === want || String(F[k].label || '').toLowerCase() === want) return k;
    }
    return face;
  }

  // ------------------------------------------------------------------ the reader

  // Each slide is read in a task of its own, so a long deck never holds the page for long.
  function pause() {
    return new Promise(function (r) { if (typeof setTimeout === 'function') setTimeout(r, 0); else r(); });
  }

  function read(input, fileName) {
    return new Promise(function (res) {
      var X = xlsx();
      if (!(X && X.CFB)) throw new Error('the file reader is missing');
      var bytes = bytesOf(input);
      if (bytes.length < 2 || bytes[0] !== 80 || bytes[1] !== 75) throw new Error(NOT_PPTX);
      res(unzip(bytes, fileName || 'the presentation'));
    }).then(function (entries) { return readAll(openPackage(entries), fileName); });
  }

  function readAll(pkg, fileName) {
    var pres = pkg.xml('ppt/presentation.xml');
    if (!pres) throw new Error('no presentation found in this file');
    var sz = desc(pres.documentElement, 'sldSz');
    var cx = num(attr(sz, 'cx'), 0), cy = num(attr(sz, 'cy'), 0);
    if (!(cx > 0)) cx = 12192000;
    if (!(cy > 0)) cy = 6858000;
    var P = Math.min(1600 / cx, 900 / cy), A = (1600 - cx * P) / 2, B = (900 - cy * P) / 2, M = 12700 * P;
    var U = { P: P, A: A, B: B, M: M, pad: Math.round(91440 * P * 0.8) };

    var slides = descs(pres.documentElement, 'sldId').map(function (s) {
      return pkg.target('ppt/presentation.xml', relAttr(s, 'id'));
    }).filter(Boolean);

    var title = String(fileName || '').replace(/\.pptx?$/i, '');
    if (!fileName) title = 'Presentation';
    var core = pkg.xml('docProps/core.xml');
    var ct = core ? desc(core.documentElement, 'title') : null;
    if (ct && ct.textContent.trim()) title = ct.textContent.trim();

    var masters = new Map(), images = new Map(), pages = [];
    function master(path) {
      if (!masters.has(path)) masters.set(path, masterInfo(pkg, path));
      return masters.get(path);
    }
    function picture(part, id) {
      var t = pkg.target(part, id);
      if (!t || skipped(t)) return null;
      var b = pkg.raw(t);
      if (!b) return null;
      if (!images.has(t)) {
        var name = t.split('/').pop(), type = pictureType(t), data = bytesOf(b);
        var blob = typeof root.File === 'function' ? new root.File([data], name, { type: type })
          : { name: name, type: type, bytes: data };
        images.set(t, { key: t, blob: blob });
      }
      return t;
    }

    return slides.reduce(function (p, spath) {
      return p.then(pause).then(function () {
        var sdoc = pkg.xml(spath);
        if (!sdoc || sdoc.documentElement.getAttribute('show') === '0') return;
        var lpath = pkg.relOfKind(spath, 'slideLayout');
        var ldoc = lpath ? pkg.xml(lpath) : null;
        var mi = master(lpath ? pkg.relOfKind(lpath, 'slideMaster') : null);
        pages.push(slidePage({ pkg: pkg, U: U, th: mi, picture: picture,
          slide: { path: spath, doc: sdoc }, layout: { path: lpath, doc: ldoc }, master: { path: mi.path, doc: mi.doc } }));
      });
    }, Promise.resolve()).then(function () {
      var list = [];
      images.forEach(function (v) { list.push(v); });
      return { title: title, pages: pages, images: list };
    });
  }

  function textColour(th) {
    var k = th.map.tx1 || 'dk1';
    return hex6(th.scheme[k]) ? '#' + hex6(th.scheme[k]) : '#000000';
  }

  function phOf(el) {
    return at(el, 'nvSpPr/nvPr/ph') || at(el, 'nvPicPr/nvPr/ph') || at(el, 'nvCxnSpPr/nvPr/ph');
  }
  function group(type) {
    if (type === 'title' || type === 'ctrTitle') return 'title';
    if (!type || type === 'body' || type === 'subTitle' || type === 'obj') return 'body';
    return type;
  }
  function matchIn(doc, ph) {
    if (!doc || !ph) return null;
    var cands = descs(doc.documentElement, 'sp').filter(function (s) { return phOf(s); });
    var idx = ph.getAttribute('idx'), type = ph.getAttribute('type') || '';
    var hit = null;
    if (idx != null) hit = cands.filter(function (s) { return phOf(s).getAttribute('idx') === idx; })[0];
    if (!hit) hit = cands.filter(function (s) { return (phOf(s).getAttribute('type') || '') === type; })[0];
    if (!hit) hit = cands.filter(function (s) { return group(phOf(s).getAttribute('type') || '') === group(type); })[0];
    return hit || null;
  }
  function chainOf(el, C) {
    var ph = phOf(el);
    if (!ph) return [el];
    var chain = [el];
    var lm = matchIn(C.layout.doc, ph);
    if (lm) chain.push(lm);
    var mm = matchIn(C.master.doc, lm ? phOf(lm) : ph);
    if (mm) chain.push(mm);
    return chain;
  }

  function xfrmOf(chain) {
    for (var i = 0; i < chain.length; i++) {
      var x = at(chain[i], 'spPr/xfrm') || kid(chain[i], 'xfrm');
      var off = kid(x, 'off');
      if (off) {
        var ext = kid(x, 'ext');
        return { x: num(off.getAttribute('x'), 0), y: num(off.getAttribute('y'), 0),
          w: num(ext && ext.getAttribute('cx'), 0), h: num(ext && ext.getAttribute('cy'), 0) };
      }
    }
    return null;
  }
  function toPage(b, U) {
    return { x: Math.round(U.A + b.x * U.P), y: Math.round(U.B + b.y * U.P),
      w: Math.max(4, Math.round(b.w * U.P)), h: Math.max(4, Math.round(b.h * U.P)) };
  }

  // ------------------------------------------------------------------ text

  function textOf(chain, C) {
    var body = kid(chain[0], 'txBody');
    if (!body) return null;
    var ph = phOf(chain[0]);
    var g = ph ? group(ph.getAttribute('type') || '') : null;
    var sources = chain.map(function (el) { return at(el, 'txBody/lstStyle'); });
    var ts = C.th.txStyles;
    sources.push(kid(ts, g === 'title' ? 'titleStyle' : g === 'body' ? 'bodyStyle' : 'otherStyle'));
    sources = sources.filter(Boolean);
    var defColour = textColour(C.th);

    var blocks = kids(body, 'p').map(function (p) {
      var pPr = kid(p, 'pPr');
      var lvl = Math.min(8, Math.max(0, Math.floor(num(attr(pPr, 'lvl'), 0))));
      var props = [pPr].concat(sources.map(function (s) { return kid(s, 'lvl' + (lvl + 1) + 'pPr'); })).filter(Boolean);
      var algn = null, list;
      props.some(function (pp) { algn = attr(pp, 'algn'); return algn != null; });
      props.some(function (pp) {
        if (kid(pp, 'buNone')) { list = null; return true; }
        if (kid(pp, 'buAutoNum')) { list = 'ol'; return true; }
        if (kid(pp, 'buChar')) { list = 'ul'; return true; }
        return false;
      });
      var defs = props.map(function (pp) { return kid(pp, 'defRPr'); }).filter(Boolean);
      var runs = [];
      kids(p).forEach(function (n) {
        if (n.localName === 'r' || n.localName === 'fld') {
          var t = kid(n, 't');
          runs.push(runOf(t ? t.textContent : '', kid(n, 'rPr'), defs, C, defColour));
        } else if (n.localName === 'br') {
          runs.push(runOf('\n', kid(n, 'rPr'), defs, C, defColour));
        }
      });
      if (!runs.some(function (r) { return /\S/.test(r.x); })) {
        var e = runOf('', kid(p, 'endParaRPr'), defs, C, defColour);
        return { t: 'p', align: 'left', runs: [{ x: '', s: e.s }], blank: true };
      }
      return { t: 'p', align: algn === 'ctr' ? 'center' : algn === 'r' ? 'right' : 'left', list: list || null, runs: runs };
    });
    while (blocks.length && blocks[blocks.length - 1].blank) blocks.pop();
    if (!blocks.length) return null;
    blocks.forEach(function (b) { delete b.blank; });
    return blocks;
  }

  function runOf(text, rPr, defs, C, defColour) {
    var srcs = [rPr].concat(defs).filter(Boolean);
    function first(fn) { for (var i = 0; i < srcs.length; i++) { var v = fn(srcs[i]); if (v != null) return v; } return null; }
    var sz = num(first(function (s) { return attr(s, 'sz'); }), 1800);
    var b = first(function (s) { return attr(s, 'b'); });
    var i = first(function (s) { return attr(s, 'i'); });
    var u = first(function (s) { return attr(s, 'u'); });
    var c = first(function (s) { var f = kid(s, 'solidFill'); return f ? colourIn(f, C.th) : null; });
    var face = first(function (s) { return attr(kid(s, 'latin'), 'typeface'); }) || '+mn-lt';
    if (face === '+mj-lt') face = C.th.major;
    else if (face === '+mn-lt') face = C.th.minor;
    var run = { x: text, s: Math.max(8, Math.round(sz / 100 * C.U.M)), c: c || defColour, f: fontKey(face) };
    if (b === '1' || b === 'true') run.b = true;
    if (i === '1' || i === 'true') run.i = true;
    if (u != null && u !== 'none') run.u = true;
    return run;
  }

  function anchorOf(chain) {
    for (var i = 0; i < chain.length; i++) {
      var a = attr(at(chain[i], 'txBody/bodyPr'), 'anchor');
      if (a) return a === 'ctr' ? 'middle' : a === 'b' ? 'bottom' : 'top';
    }
    return 'top';
  }

  // ------------------------------------------------------------------ shape trees

  function walk(nodes, T, part, C, out) {
    nodes.forEach(function (el) {
      var n = el.localName;
      if (n === 'sp' || n === 'cxnSp') shape(el, T, C, out);
      else if (n === 'pic') pic(el, T, part, C, out);
      else if (n === 'grpSp') grp(el, T, part, C, out);
      else if (n === 'graphicFrame') table(el, T, C, out);
    });
  }

  function shape(el, T, C, out) {
    var chain = chainOf(el, C), pos = xfrmOf(chain);
    if (!pos) return;
    var U = C.U, box = toPage(T(pos), U);
    var pr = kid(el, 'spPr'), isPh = !!phOf(el), isCxn = el.localName === 'cxnSp';
    var fill = fillOf(pr, C.th);
    if (fill === undefined) {
      var fr = at(el, 'style/fillRef');
      fill = fr && num(fr.getAttribute('idx'), 0) > 0 && !isPh ? colourIn(fr, C.th) : null;
    }
    var stroke = null, sw = 0;
    var ln = kid(pr, 'ln');
    if (ln && !kid(ln, 'noFill')) {
      stroke = colourIn(kid(ln, 'solidFill'), C.th);
      if (stroke) sw = Math.max(1, Math.round(num(ln.getAttribute('w'), 12700) * U.P));
    } else if (!ln && isCxn) {
      stroke = colourIn(at(el, 'style/lnRef'), C.th) || '#ffffff';
      sw = 3;
    }
    var geom = attr(at(pr, 'prstGeom'), 'prst') || 'rect';
    if (isCxn || geom === 'line' || geom === 'straightConnector1') {
      var w = sw || 3;
      out.push({ t: 'line', x: box.x, y: box.y, w: box.w, h: Math.max(box.h, w), stroke: stroke || '#ffffff', sw: w });
      return;
    }
    var r = geom === 'roundRect' ? Math.round(0.16 * Math.min(box.w, box.h)) : null;
    var blocks = textOf(chain, C);
    if (blocks) {
      var o = { t: 'text', x: box.x, y: box.y, w: box.w, h: box.h, blocks: blocks, valign: anchorOf(chain), pad: U.pad };
      if (geom === 'ellipse' && fill) out.push({ t: 'ellipse', x: box.x, y: box.y, w: box.w, h: box.h, fill: fill });
      else if (fill) o.fill = fill;
      if (stroke) { o.stroke = stroke; o.sw = sw; }
      if (r != null) o.r = r;
      out.push(o);
      return;
    }
    if (!fill && !stroke) return;
    var s = { t: geom === 'ellipse' ? 'ellipse' : 'rect', x: box.x, y: box.y, w: box.w, h: box.h, fill: fill || null };
    if (stroke) { s.stroke = stroke; s.sw = sw; }
    if (r != null) s.r = r;
    out.push(s);
  }

  function pic(el, T, part, C, out) {
    var pos = xfrmOf(chainOf(el, C));
    if (!pos) return;
    var blip = desc(el, 'blip');
    var path = blip ? C.picture(part, relAttr(blip, 'embed')) : null;
    if (!path) return;
    var box = toPage(T(pos), C.U);
    var name = attr(at(el, 'nvPicPr/cNvPr'), 'name');
    out.push({ t: 'img', x: box.x, y: box.y, w: box.w, h: box.h, img: path, fit: 'stretch', name: name || 'Picture' });
  }

  function grp(el, T, part, C, out) {
    var x = at(el, 'grpSpPr/xfrm');
    if (!x) { walk(kids(el), T, part, C, out); return; }
    var off = kid(x, 'off'), ext = kid(x, 'ext'), cOff = kid(x, 'chOff'), cExt = kid(x, 'chExt');
    var ox = num(attr(off, 'x'), 0), oy = num(attr(off, 'y'), 0);
    var ex = num(attr(ext, 'cx'), 1), ey = num(attr(ext, 'cy'), 1);
    var cx0 = num(attr(cOff, 'x'), 0), cy0 = num(attr(cOff, 'y'), 0);
    var cw = num(attr(cExt, 'cx'), ex) || 1, ch = num(attr(cExt, 'cy'), ey) || 1;
    walk(kids(el), function (b) {
      return T({ x: ox + (b.x - cx0) * ex / cw, y: oy + (b.y - cy0) * ey / ch, w: b.w * ex / cw, h: b.h * ey / ch });
    }, part, C, out);
  }

  function table(el, T, C, out) {
    var x = kid(el, 'xfrm');
    var rows = descs(el, 'tr');
    if (!x || !kid(x, 'off') || !rows.length) return;
    var pos = xfrmOf([el]), box = toPage(T(pos), C.U);
    var s = Math.round(18 * C.U.M), c = textColour(C.th);
    out.push({ t: 'text', name: 'Table', valign: 'top', x: box.x, y: box.y, w: box.w, h: box.h,
      blocks: rows.map(function (tr) {
        var cells = kids(tr, 'tc').map(function (tc) {
          return descs(tc, 't').map(function (t) { return t.textContent; }).join(' ');
        });
        return { t: 'p', align: 'left', list: null, runs: [{ x: cells.join('   \u00b7   '), s: s, c: c, f: 'inter' }] };
      }) });
  }

  function spTree(doc) { return doc ? desc(doc.documentElement, 'spTree') : null; }

  function background(C) {
    var parts = [C.slide, C.layout, C.master];
    for (var i = 0; i < parts.length; i++) {
      var doc = parts[i].doc;
      var bg = doc ? desc(desc(doc.documentElement, 'cSld'), 'bg') : null;
      if (!bg) continue;
      var colour = null, image = null;
      var pr = kid(bg, 'bgPr'), ref = kid(bg, 'bgRef');
      if (pr) {
        var blip = desc(pr, 'blip');
        if (blip) image = C.picture(parts[i].path, relAttr(blip, 'embed'));
        var f = fillOf(pr, C.th);
        colour = f || colourIn(desc(pr, 'gs'), C.th) || colour;
      } else if (ref) colour = colourIn(ref, C.th);
      if (colour || image) return { colour: colour, image: image };
    }
    return { colour: null, image: null };
  }

  function slidePage(C) {
    var T = function (b) { return b; };
    var objs = [];
    var off = C.slide.doc.documentElement.getAttribute('showMasterSp') === '0' ||
      (C.layout.doc && C.layout.doc.documentElement.getAttribute('showMasterSp') === '0');
    if (!off) {
      [C.master, C.layout].forEach(function (src) {
        kids(spTree(src.doc)).forEach(function (el) {
          var n = el.localName;
          if ((n === 'pic' || n === 'sp' || n === 'grpSp') && !phOf(el)) walk([el], T, src.path, C, objs);
        });
      });
    }
    walk(kids(spTree(C.slide.doc)), T, C.slide.path, C, objs);
    var bg = background(C);
    return { bg: bg.colour || '#ffffff', bgImage: bg.image || null, valign: 'top', blocks: [], objs: objs };
  }

  // ------------------------------------------------------------------ the writer

  var XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
  var NS_A = 'http://schemas.openxmlformats.org/drawingml/2006/main';
  var NS_P = 'http://schemas.openxmlformats.org/presentationml/2006/main';
  var NS = ' xmlns:a="' + NS_A + '" xmlns:r="' + REL_NS + '" xmlns:p="' + NS_P + '"';
  var RT = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';
  var CT = 'application/vnd.openxmlformats-officedocument.';
  var CLR_MAP = '<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3"' +
    ' accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>';
  var EMPTY_TREE = '<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>' +
    '<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>';

  // XML text, not markup for a page: besides escaping, the characters XML 1.0 forbids (control
  // characters a pasted title can carry) go, or the whole package fails to open.
  function xmlText(s) {
    return String(s).replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g, '')
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function relsXml(list) {
    return XML_HEAD + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      list.map(function (r) { return '<Relationship Id="' + r[0] + '" Type="' + r[1] + '" Target="' + r[2] + '"/>'; }).join('') +
      '</Relationships>';
  }
  function utf8(s) {
    if (typeof TextEncoder !== 'undefined') return new TextEncoder().encode(s);
    return new Uint8Array(Buffer.from(s, 'utf8'));
  }

  function theme() {
    var clr = [['dk1', '000000'], ['lt1', 'FFFFFF'], ['dk2', '1F2937'], ['lt2', 'E5E7EB'], ['accent1', '3B82F6'],
      ['accent2', '8B5CF6'], ['accent3', '10B981'], ['accent4', 'F59E0B'], ['accent5', 'EF4444'], ['accent6', 'EC4899'],
      ['hlink', '2563EB'], ['folHlink', '7C3AED']];
    var solid = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>';
    var font = '<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>';
    return XML_HEAD + '<a:theme xmlns:a="' + NS_A + '" name="Halvicor"><a:themeElements>' +
      '<a:clrScheme name="Halvicor">' + clr.map(function (c) { return '<a:' + c[0] + '><a:srgbClr val="' + c[1] + '"/></a:' + c[0] + '>'; }).join('') +
      '</a:clrScheme><a:fontScheme name="Halvicor"><a:majorFont>' + font + '</a:majorFont><a:minorFont>' + font +
      '</a:minorFont></a:fontScheme><a:fmtScheme name="Halvicor"><a:fillStyleLst>' + solid + solid + solid +
      '</a:fillStyleLst><a:lnStyleLst>' + [6350, 12700, 19050].map(function (w) { return '<a:ln w="' + w + '">' + solid + '</a:ln>'; }).join('') +
      '</a:lnStyleLst><a:effectStyleLst>' + '<a:effectStyle><a:effectLst/></a:effectStyle>'.repeat(3) +
      '</a:effectStyleLst><a:bgFillStyleLst>' + solid + solid + solid + '</a:bgFillStyleLst></a:fmtScheme>' +
      '</a:themeElements></a:theme>';
  }

  // The package's entries, in the order they are written.
  function packageEntries(pages, title) {
    var N = pages.length, i, e = [];
    var ct = XML_HEAD + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>' +
      '<Override PartName="/ppt/presentation.xml" ContentType="' + CT + 'presentationml.presentation.main+xml"/>' +
      '<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="' + CT + 'presentationml.slideMaster+xml"/>' +
      '<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="' + CT + 'presentationml.slideLayout+xml"/>' +
      '<Override PartName="/ppt/theme/theme1.xml" ContentType="' + CT + 'theme+xml"/>' +
      '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>';
    for (i = 1; i <= N; i++) ct += '<Override PartName="/ppt/slides/slide' + i + '.xml" ContentType="' + CT + 'presentationml.slide+xml"/>';
    e.push(['[Content_Types].xml', ct + '</Types>']);
    e.push(['_rels/.rels', relsXml([['rId1', RT + 'officeDocument', 'ppt/presentation.xml'],
      ['rId2', 'http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties', 'docProps/core.xml']])]);
    e.push(['docProps/core.xml', XML_HEAD + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"' +
      ' xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>' + xmlText(title || 'Slides') + '</dc:title>' +
      '<dc:creator>Halvicor Zivoridor</dc:creator></cp:coreProperties>']);
    var ids = '';
    for (i = 1; i <= N; i++) ids += '<p:sldId id="' + (255 + i) + '" r:id="rId' + (i + 2) + '"/>';
    e.push(['ppt/presentation.xml', XML_HEAD + '<p:presentation' + NS + ' saveSubsetFonts="1">' +
      '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>' +
      '<p:sldIdLst>' + ids + '</p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>' +
      '</p:presentation>']);
    var pr = [['rId1', RT + 'slideMaster', 'slideMasters/slideMaster1.xml'], ['rId2', RT + 'theme', 'theme/theme1.xml']];
    for (i = 1; i <= N; i++) pr.push(['rId' + (i + 2), RT + 'slide', 'slides/slide' + i + '.xml']);
    e.push(['ppt/_rels/presentation.xml.rels', relsXml(pr)]);
    e.push(['ppt/theme/theme1.xml', theme()]);
    e.push(['ppt/slideMasters/slideMaster1.xml', XML_HEAD + '<p:sldMaster' + NS + '><p:cSld><p:bg><p:bgPr>' +
      '<a:solidFill><a:srgbClr val="000000"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>' + EMPTY_TREE + '</p:spTree></p:cSld>' +
      CLR_MAP + '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>' +
      '<p:txStyles><p:titleStyle/><p:bodyStyle/><p:otherStyle/></p:txStyles></p:sldMaster>']);
    e.push(['ppt/slideMasters/_rels/slideMaster1.xml.rels', relsXml([['rId1', RT + 'slideLayout', '../slideLayouts/slideLayout1.xml'],
      ['rId2', RT + 'theme', '../theme/theme1.xml']])]);
    e.push(['ppt/slideLayouts/slideLayout1.xml', XML_HEAD + '<p:sldLayout' + NS + ' type="blank" preserve="1">' +
      '<p:cSld name="Blank">' + EMPTY_TREE + '</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>']);
    e.push(['ppt/slideLayouts/_rels/slideLayout1.xml.rels', relsXml([['rId1', RT + 'slideMaster', '../slideMasters/slideMaster1.xml']])]);
    for (i = 1; i <= N; i++) {
      e.push(['ppt/slides/slide' + i + '.xml', XML_HEAD + '<p:sld' + NS + '><p:cSld>' + EMPTY_TREE +
        '<p:pic><p:nvPicPr><p:cNvPr id="2" name="Page ' + i + '"/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr/></p:nvPicPr>' +
        '<p:blipFill><a:blip r:embed="rId2"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>' +
        '<p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="12192000" cy="6858000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>' +
        '</p:pic></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>']);
      e.push(['ppt/slides/_rels/slide' + i + '.xml.rels', relsXml([['rId1', RT + 'slideLayout', '../slideLayouts/slideLayout1.xml'],
        ['rId2', RT + 'image', '../media/page' + i + '.png']])]);
      e.push(['ppt/media/page' + i + '.png', bytesOf(pages[i - 1].png)]);
    }
    return e;
  }

  function zip(entries) {
    var X = xlsx();
    if (!X || !X.CFB || !X.CFB.utils) throw new Error('the file writer is missing');
    var C = X.CFB, cfb = C.utils.cfb_new();
    // The container's own placeholder entry stays in memory (taking it out makes the writer put
    // it back and re-sort every entry by name); the zip writer leaves it out of the file.
    entries.forEach(function (en) {
      var data = typeof en[1] === 'string' ? utf8(en[1]) : bytesOf(en[1]);
      // Added as they come, with their tree links set, so the writer keeps this order.
      var f = C.utils.cfb_add(cfb, en[0], data, { unsafe: true });
      f.L = f.R = f.C = -1;
    });
    return bytesOf(C.write(cfb, { fileType: 'zip', type: 'array', compression: true }));
  }

  function build(pages, title) {
    var X = xlsx();
    if (!X || !X.CFB || !X.CFB.utils) throw new Error('the file writer is missing');
    return zip(packageEntries(pages || [], title));
  }

  // ------------------------------------------------------------------ export rules

  function fileBase(title) {
    var s = TK.cut(String(title == null ? '' : title).replace(/[\\/:*?"<>|]/g, '').trim(), 80);
    return s || 'slides';
  }
  function zipNames(base, count) {
    var d = Math.max(2, String(count).length), out = [];
    for (var i = 1; i <= count; i++) { var n = String(i); while (n.length < d) n = '0' + n; out.push(base + ' ' + n + '.png'); }
    return out;
  }
  function pagesText(pages, textBlocks) {
    return pages.map(function (pg) {
      return textBlocks(pg).map(function (b) {
        return (b.runs || []).map(function (r) { return r && typeof r.x === 'string' ? r.x : ''; }).join('');
      }).join('\n').replace(/\n{2,}/g, '\n').trim();
    }).join('\n\n') + '\n';
  }

  var PptxImport = { read: read };
  var PptxExport = { build: build, zip: zip, fileBase: fileBase, zipNames: zipNames, pagesText: pagesText };
  root.PptxImport = PptxImport;
  root.PptxExport = PptxExport;
  if (typeof module !== 'undefined' && module.exports) module.exports = { PptxImport: PptxImport, PptxExport: PptxExport };
  // the Slides tab's presentation buttons, started with the desk
  PptxImport.init = function () {
    if (typeof document === 'undefined') return;
    root.PptxDesk = init();
  };
  return;

  // ------------------------------------------------------------------ desk wiring

  function init() {
    var bindings = {
      btnPptx: document.getElementById('btnPptx'),
      pptxFile: document.getElementById('pptxFile'),
      exportMenu: document.getElementById('mSlExport'),
      btnExPptx: document.getElementById('btnExPptx'),
      btnExPrint: document.getElementById('btnExPrint'),
      btnExZip: document.getElementById('btnExZip'),
      btnExText: document.getElementById('btnExText'),
      btnExNote: document.getElementById('btnExNote'),
      printArea: document.getElementById('printArea'),
    };
    var S = SlidesShared;
    var toast = function (t, ms) { UI.toast(t, ms); };
    function has(names) { return names.every(function (n) { return typeof S[n] === 'function'; }); }
    if (has(['readFile'])) readFile = S.readFile;

    function objId() {
      return 'o' + Date.now().toString(36) + Math.random().toString(36).slice(2, 6).padEnd(4, '0');
    }

    function importPptx(file) {
      if (!file) return Promise.resolve(null);
      var name = String(file.name || '');
      if (!has(['addFolder', 'addFiles', 'newImportNote'])) {
        toast('PowerPoint import is not available'); return Promise.resolve(null);
      }
      if (/\.ppt$/i.test(name)) {
        toast('Old .ppt files can\'t be read. In PowerPoint, use File \u2192 Save As \u2192 .pptx, then try again.', 6000);
        return Promise.resolve(null);
      }
      toast('Reading ' + name + '\u2026');
      return Promise.resolve(file.arrayBuffer()).then(function (buf) { return PptxImport.read(new Uint8Array(buf), name); })
        .then(function (res) {
          var ids = new Map(), added = 0;
          var step = Promise.resolve();
          if (res.images.length) {
            step = Promise.resolve(S.addFolder(res.title)).then(function (folder) {
              return res.images.reduce(function (p, im) {
                return p.then(function () {
                  return Promise.resolve(S.addFiles([im.blob], folder)).then(function (got) {
                    var id = Array.isArray(got) ? got[0] : null;
                    if (id) { ids.set(im.key, id); added++; }
                  }, function () { /* the library reports pictures it cannot take */ });
                });
              }, Promise.resolve());
            });
          }
          return step.then(function () {
            var pages = res.pages.map(function (pg) {
              pg.bgImage = pg.bgImage ? ids.get(pg.bgImage) || null : null;
              pg.objs = pg.objs.filter(function (o) { return o.t !== 'img' || ids.has(o.img); }).map(function (o) {
                if (o.t === 'img') o.img = ids.get(o.img);
                o.id = objId();
                return o;
              });
              return pg;
            });
            if (!pages.length) pages = [{ bg: '#000000', blocks: [] }];
            return Promise.resolve(S.newImportNote(res.title, pages)).then(function () {
              if (has(['redrawLibs'])) S.redrawLibs();
              var n = res.pages.length;
              var msg = 'Imported "' + res.title + '": ' + n + (n === 1 ? ' slide' : ' slides');
              if (res.images.length) {
                msg += ', ' + added + (added === 1 ? ' picture' : ' pictures') + ' in the library folder "' + res.title + '"';
              }
              toast(msg, 5000);
              return res;
            });
          });
        }).catch(function (e) {
          toast(e && e.whole ? e.message : 'Could not read ' + name + ': ' + (e && e.message ? e.message : e), 6000);
          return null;
        });
    }
    Slides.importPptx = importPptx;

    // The Slides tab's own picker and drops call Slides.importPptx.

    // ---------------------------------------------------------------- export

    function note() {
      var n = has(['selectedNote']) ? S.selectedNote() : null;
      if (!n || !Array.isArray(n.pages) || !n.pages.length) { toast('Choose a note with pages first'); return null; }
      return n;
    }
    function usedImages(pages) {
      var ids = [];
      pages.forEach(function (p) {
        if (p.bgImage) ids.push(p.bgImage);
        (p.blocks || []).forEach(function (b) { if (b && b.t === 'img' && b.id) ids.push(b.id); });
        (p.objs || []).forEach(function (o) { if (o && o.t === 'img' && o.img) ids.push(o.img); });
      });
      return ids;
    }
    function encode(canvas, type) {
      return new Promise(function (res, rej) {
        canvas.toBlob(function (b) {
          if (!b) { rej(new Error('the picture could not be made')); return; }
          b.arrayBuffer().then(function (a) { res(type === 'blob' ? b : new Uint8Array(a)); }, rej);
        }, type === 'blob' ? 'image/jpeg' : 'image/png', 0.92);
      });
    }
    // One canvas for every page; each picture is encoded before the next page is drawn.
    function pictures(pages, jpeg) {
      var R = OutputRender;
      var fontsReady = document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve();
      return Promise.all([R.whenMedia(usedImages(pages)), fontsReady]).then(function () {
        var cv = document.createElement('canvas');
        cv.width = 1920; cv.height = 1080;
        var ctx = cv.getContext('2d'), out = [];
        return pages.reduce(function (p, pg) {
          return p.then(function () {
            ctx.clearRect(0, 0, 1920, 1080);
            R.drawPage(ctx, pg, 0, 0, 1920, 1080);
            return encode(cv, jpeg ? 'blob' : 'png').then(function (b) { out.push(b); });
          });
        }, Promise.resolve()).then(function () { return out; });
      });
    }
    function save(f) {
      return Promise.resolve().then(function () { return api.saveFile(f); }).then(function (path) {
        if (path) toast('Saved ' + path);
      }, function (e) { toast('Could not save: ' + (e && e.message ? e.message : e), 5000); });
    }
    function task(label, work) {
      toast(label + '\u2026', 1500);
      return Promise.resolve().then(work).catch(function (e) {
        toast(label + ' failed: ' + (e && e.message ? e.message : e), 5000);
        return null;
      });
    }

    function exportPptx() {
      var n = note();
      if (!n) return Promise.resolve(null);
      var base = fileBase(n.title);
      var bytes = null;
      return task('Making the PowerPoint', function () {
        return pictures(n.pages).then(function (pngs) {
          bytes = build(pngs.map(function (b) { return { png: b }; }), n.title);
        });
      }).then(function () {
        if (!bytes) return null;
        return save({ name: base + '.pptx', filterName: 'PowerPoint', extensions: ['pptx'], bytes: bytes,
          mime: 'application/vnd.openxmlformats-officedocument.presentationml.presentation' });
      });
    }
    function exportZip() {
      var n = note();
      if (!n) return Promise.resolve(null);
      var base = fileBase(n.title);
      var bytes = null;
      return task('Making the pictures', function () {
        return pictures(n.pages).then(function (pngs) {
          var names = zipNames(base, pngs.length);
          bytes = zip(pngs.map(function (b, i) { return [names[i], b]; }));
        });
      }).then(function () {
        if (!bytes) return null;
        return save({ name: base + '.zip', filterName: 'Zip of pictures', extensions: ['zip'], bytes: bytes, mime: 'application/zip' });
      });
    }
    function exportText() {
      var n = note();
      if (!n) return Promise.resolve(null);
      return save({ name: fileBase(n.title) + '.txt', filterName: 'Text', extensions: ['txt'],
        text: pagesText(n.pages, OutputRender.textBlocks), mime: 'text/plain' });
    }
    // The web view prints the whole window, not a frame: the pictures go into the print area
    // with a print style of their own and the window prints.
    function exportPrint() {
      var n = note();
      var pa = bindings.printArea;
      if (!n || !pa) return Promise.resolve(null);
      return task('Preparing to print', function () {
        return pictures(n.pages, true).then(function (jpegs) {
          var urls = jpegs.map(function (b) { return URL.createObjectURL(b); });
          pa.innerHTML = '<style>@media print{@page{size:landscape;margin:0}html,body{margin:0;background:#fff}' +
            '.pp-sheet{display:block;width:100%;height:auto;break-after:page;page-break-after:always}' +
            '.pp-sheet:last-child{break-after:auto;page-break-after:auto}}</style>' +
            urls.map(function (u, i) {
              return '<img class="pp-sheet" alt="' + (UI.esc ? UI.esc(n.title || '') : '') + ' ' + (i + 1) + '" src="' + u + '">';
            }).join('');
          var mine = pa.firstElementChild;
          var imgs = Array.prototype.slice.call(pa.querySelectorAll('img'));
          return Promise.all(imgs.map(function (im) {
            return im.complete ? null : new Promise(function (r) { im.onload = im.onerror = r; });
          })).then(function () { return api.print(); }).then(function () {
            setTimeout(function () {
              urls.forEach(function (u) { URL.revokeObjectURL(u); });
              // The report may have printed through the same area since: only our sheets go.
              if (pa.firstElementChild === mine) pa.innerHTML = '';
            }, 60000);
          });
        });
      });
    }

    // The library may attach its members after this file loads: which entries show is decided
    // again each time the menu opens.
    var entries = [[bindings.btnExPptx, exportPptx, ['selectedNote']], [bindings.btnExPrint, exportPrint, ['selectedNote']],
      [bindings.btnExZip, exportZip, ['selectedNote']], [bindings.btnExText, exportText, ['selectedNote']],
      [bindings.btnExNote, function () { return S.exportNoteFile(); }, ['exportNoteFile']]];
    function refresh() {
      entries.forEach(function (e) { if (e[0]) e[0].classList.toggle('hidden', !has(e[2])); });
    }
    entries.forEach(function (e) {
      if (e[0]) e[0].addEventListener('click', function () { if (has(e[2])) e[1](); });
    });
    document.addEventListener('click', function (ev) {
      var b = ev.target && ev.target.closest ? ev.target.closest('[data-menu="mSlExport"], #mPgExport [data-dd]') : null;
      if (b) refresh();
    }, true);
    refresh();

    return { importPptx: importPptx, exportPptx: exportPptx, exportZip: exportZip, exportText: exportText, exportPrint: exportPrint };
  }
})(typeof window !== 'undefined' ? window : this);
