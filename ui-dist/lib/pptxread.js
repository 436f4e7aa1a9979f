/* PptxRead: a presentation file (.pptx) read into editable pages and the pictures they use, with
 * bounds, for the reading worker (js/shell/readworker.js) and node. The package goes through the
 * bounded zip walk (ZipRead) and each part is inflated only when it is read; every XML part goes
 * through the one bounded parse (XmlRead), so a part with a document type declaration, or one too
 * large, is refused. A deck is read up to its bounds (slides, shapes and objects a slide, text a
 * box, pictures, and XML elements over the whole deck); what was left out is said in `notes`.
 *
 * read(bytes, fileName) -> promise of {title, pages, images: [{key, name, type, bytes}], notes: [text]}
 *   pages: one SlidePage a shown slide; picture references are package paths (the images' keys)
 *   fails with an Error carrying `readProblem` (or ZipRead's `zipProblem`), its text the operator's */
(function (root) {
  'use strict';
  /* global XmlRead, ZipRead, TextKit, OutputRender */
  // the readers and helpers; node loads them by path
  var XR = typeof XmlRead !== 'undefined' ? XmlRead : typeof require === 'function' ? require('./xmlread.js') : null;
  var ZR = typeof ZipRead !== 'undefined' ? ZipRead : typeof require === 'function' ? require('./zipread.js') : null;
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('./text.js') : null;
  var OR = typeof OutputRender !== 'undefined' ? OutputRender : typeof require === 'function' ? require('./render.js') : null;

  // Bounds, far above real decks (a 100-slide deck of text and pictures uses a fraction of each).
  var LIMITS = {
    slides: 200,         // slides read (the Slides tab draws every page of a note at once)
    shapes: 1000,        // shape elements walked a slide (its master's and layout's included)
    objs: 500,           // objects a page
    deckObjs: 20000,     // objects in all
    boxText: 10000,      // characters a text box (a table's text too)
    boxParas: 500,       // paragraphs a text box
    boxRuns: 2000,       // runs a text box
    deckText: 2000000,   // characters in all
    pictures: 300,       // pictures taken
    elements: 500000,    // XML elements parsed over the whole deck
    depth: 32,           // groups within groups
    name: 120            // a title, a layer's or a picture's name
  };

  var NOT_PPTX = 'this is not a .pptx file (old .ppt files must be saved as .pptx first)';
  var NO_PRESENTATION = 'no presentation found in this file';
  var NOT_READABLE = 'it is damaged (it cannot be read as a presentation)';
  var REL_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  var TYPES = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', bmp: 'image/bmp',
    svg: 'image/svg+xml', webp: 'image/webp' };
  var SKIPPED = { emf: 1, wmf: 1, tif: 1, tiff: 1 };
  var PRESET = { black: '000000', white: 'FFFFFF', red: 'FF0000', blue: '0000FF', green: '008000', yellow: 'FFFF00' };

  function problem(text) { return XR.problem(text); }
  function fonts() { return (OR && OR.FONTS) || {}; }
  function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }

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
  // The first descendant of that local name, in document order, found without building a list.
  function desc(el, name) {
    if (!el) return null;
    var n = el.firstChild;
    while (n) {
      if (n.nodeType === 1 && n.localName === name) return n;
      if (n.firstChild) { n = n.firstChild; continue; }
      while (n && n !== el && !n.nextSibling) n = n.parentNode;
      if (!n || n === el) return null;
      n = n.nextSibling;
    }
    return null;
  }
  // Descendants of that local name in document order, at most `max`.
  function descs(el, name, max) {
    var out = [];
    if (!el) return out;
    var n = el.firstChild, lim = max || Infinity;
    while (n && out.length < lim) {
      if (n.nodeType === 1 && n.localName === name) out.push(n);
      if (n.firstChild) { n = n.firstChild; continue; }
      while (n && n !== el && !n.nextSibling) n = n.parentNode;
      if (!n || n === el) break;
      n = n.nextSibling;
    }
    return out;
  }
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
  function name(v) { return TK.cut(v, LIMITS.name); }

  // ------------------------------------------------------------------ the package

  // The parts of the zip, found by path (as they come less a leading "/", and without their
  // first segment), each inflated and parsed only when asked for. `budget` counts the XML
  // elements parsed over the whole deck.
  function openPackage(list, budget) {
    var files = new Map();
    list.forEach(function (en) {
      if (/\/$/.test(en.name)) return;
      var a = String(en.name).replace(/^\/+/, '');
      var b = a.indexOf('/') >= 0 ? a.slice(a.indexOf('/') + 1) : null;
      if (!files.has(a)) files.set(a, en);
      if (b && !files.has(b)) files.set(b, en);
    });
    var docs = new Map(), rels = new Map();
    var decoder = new TextDecoder('utf-8');
    function entry(path) { return files.get(String(path || '').replace(/^\/+/, '')) || null; }
    function bytes(path) {
      var en = entry(path);
      return en ? ZR.inflate(en).then(function (b) { return en.method === 0 ? b.slice() : b; }) : Promise.resolve(null);
    }
    // A part parsed (null when missing), with the elements it holds taken from the budget; past
    // the budget it is refused, or, with `soft`, answered as `false` so the reading stops there.
    function load(path, soft) {
      if (docs.has(path)) return Promise.resolve(docs.get(path));
      var en = entry(path);
      if (!en) { docs.set(path, null); return Promise.resolve(null); }
      // A UTF-8 part takes at most three bytes a character: a larger one is refused unread.
      if (en.size > 3 * XR.MAX_CHARS) return Promise.reject(problem('one of its parts is too large to be read'));
      return ZR.inflate(en).then(function (b) {
        var text = XR.check(decoder.decode(b));
        var n = elements(text, budget.elements + 1);
        if (n > budget.elements) {
          if (soft) return false;
          throw problem('one of its parts holds too many elements to be read');
        }
        budget.elements -= n;
        var doc = XR.parse(text);
        docs.set(path, doc);
        return doc;
      });
    }
    function drop(path) { docs.delete(path); }
    function xml(path) { return docs.get(path) || null; }
    function relsPath(part) {
      var slash = part.lastIndexOf('/');
      return (slash >= 0 ? part.slice(0, slash + 1) : '') + '_rels/' + part.slice(slash + 1) + '.rels';
    }
    // A part and its relationships, parsed.
    function prepare(part, soft) {
      if (!part) return Promise.resolve(null);
      return load(part, soft).then(function (doc) {
        if (doc === false) return false;
        return load(relsPath(part), soft).then(function (r) { return r === false ? false : doc; });
      });
    }
    function relsOf(part) {
      if (rels.has(part)) return rels.get(part);
      var slash = part.lastIndexOf('/');
      var dir = slash >= 0 ? part.slice(0, slash + 1) : '';
      var doc = xml(relsPath(part));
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
    function has(path) { return !!entry(path); }
    return { has: has, bytes: bytes, load: load, prepare: prepare, drop: drop, xml: xml, target: target, relOfKind: relOfKind };
  }

  // Elements counted by their start tags, as the XML reader counts them, up to `max`.
  function elements(text, max) {
    var re = /<[^\/!?]/g, n = 0;
    while (n < max && re.exec(text)) n++;
    return n;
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
    return own(TYPES, ext) ? TYPES[ext] : 'image/png';
  }
  function skipped(path) { return own(SKIPPED, String(path).split('.').pop().toLowerCase()); }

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
    else if (c.localName === 'prstClr') v = own(PRESET, c.getAttribute('val')) ? PRESET[c.getAttribute('val')] : '000000';
    else {
      var nm = c.getAttribute('val') || '';
      var mapped = own(th.map, nm) ? th.map[nm] : nm;
      v = own(th.scheme, mapped) ? th.scheme[mapped] : (mapped === 'lt1' ? 'FFFFFF' : '000000');
    }
    var h = hex6(v);
    if (!h) return null;
    var mods = {};
    for (var m = c.firstChild; m; m = m.nextSibling) {
      if (m.nodeType === 1 && !own(mods, m.localName)) mods[m.localName] = num(m.getAttribute('val'), m.localName === 'lumOff' ? 0 : 100000);
    }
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
    return name(face);
  }

  // ------------------------------------------------------------------ the reader

  function read(input, fileName) {
    return Promise.resolve().then(function () {
      var bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
      if (bytes.length < 2 || bytes[0] !== 80 || bytes[1] !== 75) throw problem(NOT_PPTX);
      // Pictures and media unpack at about their packed size, so a deck may unpack to twice its
      // own size on top of the usual bound.
      var list = ZR.entries(bytes, { utf8: true, maxTotal: ZR.MAX_TOTAL + 2 * bytes.length });
      if (!list) throw problem(NOT_PPTX);
      return readAll(openPackage(list, { elements: LIMITS.elements }), fileName);
    }).catch(function (e) {
      // Only the readers' own texts reach the operator.
      if (e && (e.readProblem || e.zipProblem)) throw e;
      throw problem(NOT_READABLE);
    });
  }

  function readAll(pkg, fileName) {
    var P0 = 'ppt/presentation.xml';
    return pkg.prepare(P0).then(function (pres) {
      if (!pres) throw problem(NO_PRESENTATION);
      return pkg.load('docProps/core.xml').then(function (core) { return deck(pkg, pres, core, fileName); });
    });
  }

  function deck(pkg, pres, core, fileName) {
    var sz = desc(pres.documentElement, 'sldSz');
    var cx = num(attr(sz, 'cx'), 0), cy = num(attr(sz, 'cy'), 0);
    if (!(cx > 0)) cx = 12192000;
    if (!(cy > 0)) cy = 6858000;
    var P = Math.min(1600 / cx, 900 / cy), A = (1600 - cx * P) / 2, B = (900 - cy * P) / 2, M = 12700 * P;
    var U = { P: P, A: A, B: B, M: M, pad: Math.round(91440 * P * 0.8) };

    var ids = descs(pres.documentElement, 'sldId');
    var slides = [];
    for (var i = 0; i < ids.length; i++) {
      var t = pkg.target('ppt/presentation.xml', relAttr(ids[i], 'id'));
      if (t) slides.push(t);
    }

    var title = String(fileName || '').replace(/\.pptx?$/i, '');
    if (!fileName) title = 'Presentation';
    var ct = core ? desc(core.documentElement, 'title') : null;
    if (ct && ct.textContent.trim()) title = ct.textContent.trim();
    title = name(title);

    // What the deck may still use, and what was left out.
    var left = { objs: LIMITS.deckObjs, text: LIMITS.deckText };
    var cut = { slides: false, shapes: false, text: false, pictures: false };
    var masters = new Map(), decos = new Map(), images = new Map(), pages = [];
    function master(path) {
      if (!masters.has(path)) masters.set(path, masterInfo(pkg, path));
      return masters.get(path);
    }
    function picture(part, id) {
      var t = pkg.target(part, id);
      if (!t || skipped(t) || !pkg.has(t)) return null;
      if (!images.has(t)) {
        if (images.size >= LIMITS.pictures) { cut.pictures = true; return null; }
        images.set(t, { key: t, name: name(t.split('/').pop()), type: pictureType(t) });
      }
      return t;
    }
    // A layout and its master, with the master's theme, parsed once.
    function prepareLayout(lpath) {
      return pkg.prepare(lpath, true).then(function (ldoc) {
        if (ldoc === false || !ldoc) return ldoc;
        var mpath = pkg.relOfKind(lpath, 'slideMaster');
        return pkg.prepare(mpath, true).then(function (mdoc) {
          if (mdoc === false || !mdoc) return mdoc === false ? false : ldoc;
          var tpath = pkg.relOfKind(mpath, 'theme');
          return (tpath ? pkg.load(tpath, true) : Promise.resolve(null)).then(function (th) { return th === false ? false : ldoc; });
        });
      });
    }

    var k = 0;
    function next() {
      if (k >= slides.length) return Promise.resolve();
      if (k >= LIMITS.slides || left.objs <= 0 || left.text <= 0) { cut.slides = true; return Promise.resolve(); }
      var spath = slides[k];
      return pkg.prepare(spath, true).then(function (sdoc) {
        if (sdoc === false) { cut.slides = true; return false; }
        if (!sdoc || sdoc.documentElement.getAttribute('show') === '0') { pkg.drop(spath); return true; }
        var lpath = pkg.relOfKind(spath, 'slideLayout');
        return prepareLayout(lpath).then(function (ldoc) {
          if (ldoc === false) { cut.slides = true; return false; }
          var mi = master(lpath && ldoc ? pkg.relOfKind(lpath, 'slideMaster') : null);
          var C = { pkg: pkg, U: U, th: mi, picture: picture, left: left, cut: cut, shapes: LIMITS.shapes,
            slide: { path: spath, doc: sdoc }, layout: { path: lpath, doc: ldoc }, master: { path: mi.path, doc: mi.doc } };
          pages.push(slidePage(C, decos));
          // The slide's own part is not needed again (layouts and masters are).
          pkg.drop(spath);
          return true;
        });
      }).then(function (go) {
        // k: the slides read, the one that did not fit left out
        if (!go) return undefined;
        k++;
        return next();
      });
    }

    return next().then(function () {
      var keys = [];
      images.forEach(function (v) { keys.push(v); });
      return keys.reduce(function (p, im) {
        return p.then(function (out) {
          return pkg.bytes(im.key).then(function (b) { im.bytes = b; out.push(im); return out; });
        });
      }, Promise.resolve([])).then(function (list) {
        var notes = [];
        if (cut.slides) notes.push('only the first ' + k + ' slides were read');
        if (cut.shapes) notes.push('slides with more than ' + LIMITS.objs + ' shapes were read up to that many');
        if (cut.text) notes.push('texts longer than ' + LIMITS.boxText.toLocaleString('en') + ' characters a box were cut');
        if (cut.pictures) notes.push('only the first ' + LIMITS.pictures + ' pictures were taken');
        return { title: title, pages: pages, images: list, notes: notes };
      });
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
  // The placeholders of a layout or master by idx, by type and by group (the first of each),
  // found once per document.
  var indexes = typeof WeakMap === 'function' ? new WeakMap() : null;
  function phIndex(doc) {
    var ix = indexes && indexes.get(doc);
    if (ix) return ix;
    ix = { idx: new Map(), type: new Map(), group: new Map() };
    descs(doc.documentElement, 'sp').forEach(function (s) {
      var ph = phOf(s);
      if (!ph) return;
      var idx = ph.getAttribute('idx'), type = ph.getAttribute('type') || '';
      if (idx != null && !ix.idx.has(idx)) ix.idx.set(idx, s);
      if (!ix.type.has(type)) ix.type.set(type, s);
      if (!ix.group.has(group(type))) ix.group.set(group(type), s);
    });
    if (indexes) indexes.set(doc, ix);
    return ix;
  }
  function matchIn(doc, ph) {
    if (!doc || !ph) return null;
    var ix = phIndex(doc);
    var idx = ph.getAttribute('idx'), type = ph.getAttribute('type') || '';
    var hit = idx != null ? ix.idx.get(idx) : null;
    if (!hit) hit = ix.type.get(type);
    if (!hit) hit = ix.group.get(group(type));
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

  // What one text box may still hold; text past it is cut (by code points) and said so.
  function boxBudget(C) {
    return { text: Math.min(LIMITS.boxText, C.left.text), paras: LIMITS.boxParas, runs: LIMITS.boxRuns, C: C };
  }
  function take(bud, text) {
    var s = String(text);
    if (s.length > bud.text) { s = TK.cut(s, bud.text); bud.C.cut.text = true; }
    bud.text -= s.length;
    bud.C.left.text -= s.length;
    return s;
  }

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
    var bud = boxBudget(C);

    var blocks = [];
    for (var p = body.firstChild; p; p = p.nextSibling) {
      if (p.nodeType !== 1 || p.localName !== 'p') continue;
      if (bud.paras-- <= 0 || bud.text <= 0) { C.cut.text = true; break; }
      blocks.push(paragraph(p, sources, C, defColour, bud));
    }
    while (blocks.length && blocks[blocks.length - 1].blank) blocks.pop();
    if (!blocks.length) return null;
    blocks.forEach(function (b) { delete b.blank; });
    return blocks;
  }

  function paragraph(p, sources, C, defColour, bud) {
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
    for (var n = p.firstChild; n; n = n.nextSibling) {
      if (n.nodeType !== 1) continue;
      var ln = n.localName;
      if (ln !== 'r' && ln !== 'fld' && ln !== 'br') continue;
      if (bud.runs-- <= 0 || bud.text <= 0) { C.cut.text = true; break; }
      if (ln === 'br') runs.push(runOf(take(bud, '\n'), kid(n, 'rPr'), defs, C, defColour));
      else {
        var t = kid(n, 't');
        runs.push(runOf(take(bud, t ? t.textContent : ''), kid(n, 'rPr'), defs, C, defColour));
      }
    }
    if (!runs.some(function (r) { return /\S/.test(r.x); })) {
      var e = runOf('', kid(p, 'endParaRPr'), defs, C, defColour);
      return { t: 'p', align: 'left', runs: [{ x: '', s: e.s }], blank: true };
    }
    return { t: 'p', align: algn === 'ctr' ? 'center' : algn === 'r' ? 'right' : 'left', list: list || null, runs: runs };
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

  // Adds an object to the page while the page and the deck may still hold one.
  function put(out, o, C) {
    if (out.length >= LIMITS.objs || C.left.objs <= 0) { C.cut.shapes = true; return; }
    C.left.objs--;
    out.push(o);
  }

  function walk(el0, T, part, C, out, depth) {
    for (var el = el0; el; el = el.nextSibling) {
      if (el.nodeType !== 1) continue;
      var n = el.localName;
      if (n !== 'sp' && n !== 'cxnSp' && n !== 'pic' && n !== 'grpSp' && n !== 'graphicFrame') continue;
      if (C.shapes-- <= 0 || out.length >= LIMITS.objs || C.left.objs <= 0) { C.cut.shapes = true; return; }
      if (n === 'sp' || n === 'cxnSp') shape(el, T, C, out);
      else if (n === 'pic') pic(el, T, part, C, out);
      else if (n === 'grpSp') grp(el, T, part, C, out, depth);
      else table(el, T, C, out);
    }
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
      put(out, { t: 'line', x: box.x, y: box.y, w: box.w, h: Math.max(box.h, w), stroke: stroke || '#ffffff', sw: w }, C);
      return;
    }
    var r = geom === 'roundRect' ? Math.round(0.16 * Math.min(box.w, box.h)) : null;
    var blocks = textOf(chain, C);
    if (blocks) {
      var o = { t: 'text', x: box.x, y: box.y, w: box.w, h: box.h, blocks: blocks, valign: anchorOf(chain), pad: U.pad };
      if (geom === 'ellipse' && fill) put(out, { t: 'ellipse', x: box.x, y: box.y, w: box.w, h: box.h, fill: fill }, C);
      else if (fill) o.fill = fill;
      if (stroke) { o.stroke = stroke; o.sw = sw; }
      if (r != null) o.r = r;
      put(out, o, C);
      return;
    }
    if (!fill && !stroke) return;
    var s = { t: geom === 'ellipse' ? 'ellipse' : 'rect', x: box.x, y: box.y, w: box.w, h: box.h, fill: fill || null };
    if (stroke) { s.stroke = stroke; s.sw = sw; }
    if (r != null) s.r = r;
    put(out, s, C);
  }

  function pic(el, T, part, C, out) {
    var pos = xfrmOf(chainOf(el, C));
    if (!pos) return;
    var blip = desc(el, 'blip');
    var path = blip ? C.picture(part, relAttr(blip, 'embed')) : null;
    if (!path) return;
    var box = toPage(T(pos), C.U);
    var nm = attr(at(el, 'nvPicPr/cNvPr'), 'name');
    put(out, { t: 'img', x: box.x, y: box.y, w: box.w, h: box.h, img: path, fit: 'stretch', name: nm ? name(nm) : 'Picture' }, C);
  }

  function grp(el, T, part, C, out, depth) {
    if ((depth || 0) >= LIMITS.depth) { C.cut.shapes = true; return; }
    var x = at(el, 'grpSpPr/xfrm');
    if (!x) { walk(el.firstChild, T, part, C, out, (depth || 0) + 1); return; }
    var off = kid(x, 'off'), ext = kid(x, 'ext'), cOff = kid(x, 'chOff'), cExt = kid(x, 'chExt');
    var ox = num(attr(off, 'x'), 0), oy = num(attr(off, 'y'), 0);
    var ex = num(attr(ext, 'cx'), 1), ey = num(attr(ext, 'cy'), 1);
    var cx0 = num(attr(cOff, 'x'), 0), cy0 = num(attr(cOff, 'y'), 0);
    var cw = num(attr(cExt, 'cx'), ex) || 1, ch = num(attr(cExt, 'cy'), ey) || 1;
    walk(el.firstChild, function (b) {
      return T({ x: ox + (b.x - cx0) * ex / cw, y: oy + (b.y - cy0) * ey / ch, w: b.w * ex / cw, h: b.h * ey / ch });
    }, part, C, out, (depth || 0) + 1);
  }

  function table(el, T, C, out) {
    var x = kid(el, 'xfrm');
    if (!x || !kid(x, 'off')) return;
    var bud = boxBudget(C);
    var rows = descs(el, 'tr', LIMITS.boxParas + 1);
    if (!rows.length) return;
    if (rows.length > LIMITS.boxParas) { rows.length = LIMITS.boxParas; C.cut.text = true; }
    var pos = xfrmOf([el]), box = toPage(T(pos), C.U);
    var s = Math.round(18 * C.U.M), c = textColour(C.th);
    var blocks = [];
    for (var i = 0; i < rows.length && bud.text > 0; i++) {
      var cells = kids(rows[i], 'tc').map(function (tc) {
        return descs(tc, 't', LIMITS.boxRuns).map(function (t) { return t.textContent; }).join(' ');
      });
      blocks.push({ t: 'p', align: 'left', list: null, runs: [{ x: take(bud, cells.join('   \u00b7   ')), s: s, c: c, f: 'inter' }] });
    }
    if (i < rows.length) C.cut.text = true;
    put(out, { t: 'text', name: 'Table', valign: 'top', x: box.x, y: box.y, w: box.w, h: box.h, blocks: blocks }, C);
  }

  function spTree(doc) { return doc ? desc(doc.documentElement, 'spTree') : null; }

  function bgOf(doc, path, C) {
    var bg = doc ? desc(desc(doc.documentElement, 'cSld'), 'bg') : null;
    if (!bg) return null;
    var colour = null, image = null;
    var pr = kid(bg, 'bgPr'), ref = kid(bg, 'bgRef');
    if (pr) {
      var blip = desc(pr, 'blip');
      if (blip) image = C.picture(path, relAttr(blip, 'embed'));
      var f = fillOf(pr, C.th);
      colour = f || colourIn(desc(pr, 'gs'), C.th) || colour;
    } else if (ref) colour = colourIn(ref, C.th);
    return colour || image ? { colour: colour, image: image } : null;
  }

  // The decorations of a layout (its master's first, each walked by itself), made once per
  // layout: every slide of that layout gets a copy, counted against the deck's bounds.
  function layoutPart(C, decos) {
    var key = C.layout.path || '';
    if (decos.has(key)) return decos.get(key);
    var objs = [], T = function (b) { return b; };
    var deckLeft = C.left, mine = { objs: LIMITS.objs, text: LIMITS.deckText };
    C.left = mine;
    C.shapes = LIMITS.shapes;
    [C.master, C.layout].forEach(function (src) {
      var tree = spTree(src.doc);
      for (var el = tree ? tree.firstChild : null; el; el = el.nextSibling) {
        if (el.nodeType !== 1) continue;
        var n = el.localName;
        if ((n === 'pic' || n === 'sp' || n === 'grpSp') && !phOf(el)) walkOne(el, T, src.path, C, objs);
      }
    });
    C.left = deckLeft;
    // bg: the background the layout or its master gives, found when a slide first needs it
    var rec = { objs: objs, shapes: LIMITS.shapes - C.shapes, text: LIMITS.deckText - mine.text, bg: undefined };
    decos.set(key, rec);
    return rec;
  }
  function walkOne(el, T, part, C, out) {
    if (C.shapes-- <= 0 || out.length >= LIMITS.objs || C.left.objs <= 0) { C.cut.shapes = true; return; }
    var n = el.localName;
    if (n === 'sp') shape(el, T, C, out);
    else if (n === 'pic') pic(el, T, part, C, out);
    else grp(el, T, part, C, out, 0);
  }

  function copy(v) { return JSON.parse(JSON.stringify(v)); }

  function slidePage(C, decos) {
    var T = function (b) { return b; };
    var objs = [];
    var off = C.slide.doc.documentElement.getAttribute('showMasterSp') === '0' ||
      (C.layout.doc && C.layout.doc.documentElement.getAttribute('showMasterSp') === '0');
    var lay = layoutPart(C, decos);
    C.shapes = LIMITS.shapes;
    if (!off) {
      C.shapes -= lay.shapes;
      C.left.text -= lay.text;
      lay.objs.forEach(function (o) { put(objs, copy(o), C); });
    }
    var tree = spTree(C.slide.doc);
    walk(tree ? tree.firstChild : null, T, C.slide.path, C, objs, 0);
    var bg = bgOf(C.slide.doc, C.slide.path, C);
    if (!bg) {
      if (lay.bg === undefined) lay.bg = bgOf(C.layout.doc, C.layout.path, C) || bgOf(C.master.doc, C.master.path, C);
      bg = lay.bg;
    }
    bg = bg || { colour: null, image: null };
    return { bg: bg.colour || '#ffffff', bgImage: bg.image || null, valign: 'top', blocks: [], objs: objs };
  }

  var PptxRead = { read: read, LIMITS: LIMITS, NOT_PPTX: NOT_PPTX };
  if (typeof module !== 'undefined' && module.exports) module.exports = PptxRead;
  else root.PptxRead = PptxRead;
})(typeof self !== 'undefined' ? self : typeof globalThis !== 'undefined' ? globalThis : this);
