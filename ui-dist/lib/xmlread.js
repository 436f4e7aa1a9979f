/* XmlRead: the one XML parse of every part a file brings in (Word and presentation parts, ODF
 * parts, pictures drawn as SVG), with bounds, for the reading worker and for node. The parser is
 * a script of its own (xmldom, the global `XmlDom`), so it runs where the page's DOMParser does
 * not: in a worker, off the desk's thread. Before any parse a part is refused when it is larger
 * than its bound, holds more elements than its bound, or carries a document type declaration:
 * these formats never do, and one is how an entity bomb is made; nothing is ever fetched.
 *
 * problem(text) -> Error with `readProblem`, whose text is for the operator ("it is damaged")
 * hasDtd(text)  -> true when the text holds "<!DOCTYPE" or "<!ENTITY" (any case)
 * hasDtdBytes(bytes) -> the same over bytes (a package stored unpacked, a flat XML file)
 * check(text, opts) throws a problem when the text passes a bound or has a DTD
 * parse(text, opts) -> the parsed document (its nodes have localName, namespaceURI, childNodes,
 *                  firstChild / nextSibling, getAttribute(NS), getElementsByTagNameNS, textContent)
 *   opts: {maxChars (MAX_CHARS), maxElements (MAX_ELEMENTS), mime ('application/xml')} */
(function (root) {
  'use strict';
  /* global XmlDom */

  // One part: far above a long Word document or a whole deck's largest slide, far below what
  // takes the web process's memory (the parser keeps about 450 bytes an element).
  var MAX_CHARS = 24 * 1024 * 1024;
  var MAX_ELEMENTS = 400000;

  var DTD = 'it holds a document type declaration, which these files never do';
  var DAMAGED = 'it is damaged (its XML cannot be read)';

  function problem(text) { var e = new Error(text); e.readProblem = true; return e; }

  function lib() {
    if (typeof XmlDom !== 'undefined') return XmlDom;
    if (typeof require === 'function') return require('@xmldom/xmldom');
    throw problem('the XML reader is missing');
  }

  function hasDtd(text) { return /<!\s*(?:doctype|entity)/i.test(text); }

  function hasDtdBytes(u) {
    var words = ['doctype', 'entity'];
    for (var i = u.indexOf(0x3c); i >= 0; i = u.indexOf(0x3c, i + 1)) {
      if (u[i + 1] !== 0x21) continue;
      var j = i + 2;
      while (u[j] === 0x20 || u[j] === 0x09 || u[j] === 0x0a || u[j] === 0x0d) j++;
      for (var w = 0; w < words.length; w++) {
        var k = 0;
        while (k < words[w].length && (u[j + k] | 0x20) === words[w].charCodeAt(k)) k++;
        if (k === words[w].length) return true;
      }
    }
    return false;
  }

  // Elements counted by their start tags; stops counting once past the bound.
  function tooManyElements(text, max) {
    var re = /<[^\/!?]/g, n = 0;
    while (re.exec(text)) if (++n > max) return true;
    return false;
  }

  function check(text, opts) {
    var o = opts || {};
    var s = String(text == null ? '' : text);
    if (s.length > (o.maxChars || MAX_CHARS)) throw problem('one of its parts is too large to be read');
    if (hasDtd(s)) throw problem(DTD);
    if (tooManyElements(s, o.maxElements || MAX_ELEMENTS)) throw problem('one of its parts holds too many elements to be read');
    return s;
  }

  function parse(text, opts) {
    var s = check(text, opts);
    var L = lib(), fatal = null;
    var doc;
    try {
      doc = new L.DOMParser({
        onError: function (level, msg) { if (level !== 'warning' && !fatal) fatal = msg; }
      }).parseFromString(s, (opts && opts.mime) || 'application/xml');
    } catch (e) {
      throw problem(DAMAGED);
    }
    if (fatal || !doc || !doc.documentElement) throw problem(DAMAGED);
    return doc;
  }

  var XmlRead = { MAX_CHARS: MAX_CHARS, MAX_ELEMENTS: MAX_ELEMENTS, DTD: DTD, DAMAGED: DAMAGED,
    problem: problem, hasDtd: hasDtd, hasDtdBytes: hasDtdBytes, check: check, parse: parse };
  if (typeof module !== 'undefined' && module.exports) module.exports = XmlRead;
  else root.XmlRead = XmlRead;
})(typeof self !== 'undefined' ? self : typeof globalThis !== 'undefined' ? globalThis : this);
