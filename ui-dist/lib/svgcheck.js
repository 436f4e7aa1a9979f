/* SvgCheck: whether a picture drawn as SVG may reach the page. The page's own SVG drawing
 * expands whatever the file asks of it (entities, `<use>` copies of copies) on the desk's
 * thread, and a picture that loads other files or web content cannot be drawn to a canvas; so
 * every SVG is read here first, in the reading worker (XmlRead: bounded, no DTD), and refused
 * past a bound or when it reaches outside itself. Pure; keeps no state.
 *
 * check(text) -> {w, h} (the picture's own size, 0 when it has none) or throws an Error with
 *                `readProblem`, whose text is for the operator
 * checkUrl(url) -> the same for the SVG a data address carries ({w: 0, h: 0} for any other) */
(function (root) {
  'use strict';
  /* global XmlRead */
  var XR = typeof XmlRead !== 'undefined' ? XmlRead : typeof require === 'function' ? require('./xmlread.js') : null;

  // A large drawing (a map, a detailed logo) has tens of thousands of elements; the page draws
  // each `<use>` as a copy of what it points at, so what counts is the copies' total.
  var MAX_CHARS = 16 * 1024 * 1024;
  var MAX_ELEMENTS = 200000;
  var MAX_DRAWN = 250000;
  var MAX_USE_DEPTH = 16;
  // A picture inside a picture (an `<image>` of an SVG data address) is checked in turn.
  var MAX_NESTED = 3;

  var OUTSIDE = "pictures that load web content or other files can't be used";
  var TOO_COMPLEX = 'the picture repeats its shapes too many times to be drawn';
  var NOT_PICTURE = 'not an image';
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var XLINK_NS = 'http://www.w3.org/1999/xlink';

  function problem(text) { return XR.problem(text); }

  // An address a picture may hold: a part of itself, or data carried inline.
  function local(ref) { return /^\s*#/.test(ref); }
  function inline(ref) { return /^\s*data:/i.test(ref); }

  // The SVG text of an inline picture address, or null when the address holds no SVG.
  function dataSvg(ref) {
    var m = /^\s*data:([^,]*),([\s\S]*)$/i.exec(ref);
    if (!m || !/image\/svg\+xml/i.test(m[1])) return null;
    var body = m[2].trim();
    try {
      if (/;\s*base64\s*$/i.test(m[1])) {
        var bin = typeof atob === 'function' ? atob(body.replace(/\s+/g, '')) : Buffer.from(body, 'base64').toString('binary');
        var u = new Uint8Array(bin.length);
        for (var i = 0; i < bin.length; i++) u[i] = bin.charCodeAt(i);
        return new TextDecoder('utf-8').decode(u);
      }
      return decodeURIComponent(body);
    } catch (e) {
      throw problem(NOT_PICTURE);
    }
  }

  // Every url(…) in a style text or an attribute: only parts of the picture or inline data;
  // an @import always loads another file.
  function checkStyle(text, nest) {
    if (/@import/i.test(text)) throw problem(OUTSIDE);
    var re = /url\(\s*(['"]?)([^'")]*)\1\s*\)/gi, m;
    while ((m = re.exec(text))) {
      if (local(m[2])) continue;
      if (!inline(m[2])) throw problem(OUTSIDE);
      nested(m[2], nest);
    }
  }

  function nested(ref, nest) {
    var svg = dataSvg(ref);
    if (svg === null) return;
    if (nest >= MAX_NESTED) throw problem(TOO_COMPLEX);
    read(svg, nest + 1);
  }

  // A DOCTYPE line naming the SVG grammar, without declarations of its own, is how older
  // drawing programs began every file; it is dropped before the read. Any declaration (the
  // entities of a bomb) is refused by XmlRead.
  function withoutPlainDoctype(text) {
    return text.replace(/^(\s*(?:<\?xml[^>]*\?>)?\s*(?:<!--[\s\S]*?-->\s*)*)<!DOCTYPE\s+svg\b[^\[>]*>/i, '$1');
  }

  function read(text, nest) {
    var doc = XR.parse(withoutPlainDoctype(String(text)), { maxChars: MAX_CHARS, maxElements: MAX_ELEMENTS });
    var top = doc.documentElement;
    if (!top || top.localName !== 'svg') throw problem(NOT_PICTURE);

    // Every element in document order, walked without recursion (nesting may be deep).
    var els = [], ids = Object.create(null);
    for (var n = doc.firstChild; n; ) {
      if (n.nodeType === 7 && /stylesheet/i.test(n.target || n.nodeName || '')) throw problem(OUTSIDE);
      if (n.nodeType === 1) {
        els.push(n);
        var id = n.getAttribute('id');
        if (id && !(id in ids)) ids[id] = n;
      }
      if (n.firstChild) { n = n.firstChild; continue; }
      while (n && !n.nextSibling) n = n.parentNode;
      if (n) n = n.nextSibling;
    }

    for (var i = 0; i < els.length; i++) {
      var el = els[i], name = el.localName;
      if (name === 'foreignObject' || name === 'script' || name === 'iframe' || name === 'object' || name === 'embed') throw problem(OUTSIDE);
      if (name === 'style') checkStyle(el.textContent || '', nest);
      var attrs = el.attributes;
      for (var k = 0; k < attrs.length; k++) {
        var a = attrs[k], v = String(a.value);
        if (a.localName === 'href') {
          // a link is only followed when clicked, and a picture is never clicked
          if (name === 'a' || local(v)) continue;
          if (!inline(v) || name === 'use') throw problem(OUTSIDE);
          nested(v, nest);
        } else if (/url\(|@import/i.test(v)) checkStyle(v, nest);
      }
    }
    drawnSize(els, ids);
    var num = function (k) { var v = parseFloat(top.getAttribute(k)); return isFinite(v) && v > 0 ? v : 0; };
    return { w: num('width'), h: num('height') };
  }

  // What the page draws: each element once, and each `<use>` as a copy of what it points at
  // (which may hold more copies). Counted bottom-up over that graph without recursion; a copy
  // of itself, past the depth or past the total is refused.
  function drawnSize(els, ids) {
    var index = new Map();
    els.forEach(function (el, i) { index.set(el, i); });
    var size = new Float64Array(els.length), depth = new Int32Array(els.length), state = new Uint8Array(els.length);
    function deps(i) {
      var el = els[i], out = [];
      for (var c = el.firstChild; c; c = c.nextSibling) if (c.nodeType === 1) out.push(index.get(c));
      if (el.localName === 'use' && (!el.namespaceURI || el.namespaceURI === SVG_NS)) {
        var ref = el.getAttributeNS(XLINK_NS, 'href') || el.getAttribute('href') || '';
        var t = local(ref) ? ids[ref.trim().slice(1)] : null;
        if (t) out.push(-1 - index.get(t));   // marks the pointed-at element
      }
      return out;
    }
    for (var s = 0; s < els.length; s++) {
      if (state[s]) continue;
      var stack = [[s, deps(s), 0]];
      state[s] = 1;
      while (stack.length) {
        var top = stack[stack.length - 1], list = top[1];
        if (top[2] < list.length) {
          var d = list[top[2]++], j = d < 0 ? -1 - d : d;
          if (state[j] === 1) throw problem(TOO_COMPLEX);   // a copy of itself
          if (!state[j]) { state[j] = 1; stack.push([j, deps(j), 0]); }
          continue;
        }
        var i = top[0], total = 1, deep = 0;
        for (var q = 0; q < list.length; q++) {
          var e = list[q];
          if (e < 0) { total += size[-1 - e]; deep = Math.max(deep, depth[-1 - e] + 1); }
          else { total += size[e]; deep = Math.max(deep, depth[e]); }
        }
        if (total > MAX_DRAWN || deep > MAX_USE_DEPTH) throw problem(TOO_COMPLEX);
        size[i] = total; depth[i] = deep; state[i] = 2;
        stack.pop();
      }
    }
    return size[0];
  }

  function check(text) { return read(text, 0); }
  function checkUrl(url) {
    var svg = dataSvg(String(url));
    return svg === null ? { w: 0, h: 0 } : read(svg, 0);
  }

  var SvgCheck = { check: check, checkUrl: checkUrl, OUTSIDE: OUTSIDE, TOO_COMPLEX: TOO_COMPLEX,
    MAX_DRAWN: MAX_DRAWN, MAX_USE_DEPTH: MAX_USE_DEPTH };
  if (typeof module !== 'undefined' && module.exports) module.exports = SvgCheck;
  else root.SvgCheck = SvgCheck;
})(typeof self !== 'undefined' ? self : typeof globalThis !== 'undefined' ? globalThis : this);
