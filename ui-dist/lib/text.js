/* Text from outside, kept whole: cuts by code points (never half a surrogate pair), strings
 * made well-formed where they come in, and the one formula guard of every CSV the app writes.
 * Pure functions. */
var TextKit = (function () {
  'use strict';

  function str(v) { return v === null || v === undefined ? '' : String(v); }

  // Every lone surrogate becomes U+FFFD; a string that is already well-formed comes back as is.
  function wellFormed(v) {
    var s = str(v);
    if (typeof s.toWellFormed === 'function') return s.toWellFormed();
    return s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/g, function (m, lead) {
      return lead === undefined ? '\uFFFD' : lead + '\uFFFD';
    });
  }

  // The first n code points. Counting UTF-16 units first keeps short texts (nearly all) cheap.
  function cut(v, n) {
    var s = str(v);
    if (s.length <= n) return s;
    var out = '', k = 0;
    for (var ch of s) {
      if (k++ >= n) break;
      out += ch;
    }
    return out;
  }

  // The first n code points with "…" in place of the rest, the whole within n.
  function ellipsis(v, n) {
    var s = str(v);
    if (s.length <= n || Array.from(s).length <= n) return s;
    return cut(s, Math.max(0, n - 1)) + '\u2026';
  }

  // A spreadsheet runs a cell that starts with one of these as a formula (or, after a tab or
  // carriage return, as the formula that follows); a plain number is the one safe exception.
  var FORMULA_START = /^[=+\-@\t\r]/;
  var PLAIN_NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

  function needsGuard(s) { return FORMULA_START.test(s) && !PLAIN_NUMBER.test(s); }

  // A CSV cell as written: the text with a leading apostrophe when a spreadsheet would run it.
  function csvCell(v) {
    var s = str(v);
    return needsGuard(s) ? "'" + s : s;
  }

  // The same cell read back from a file this app wrote: the apostrophe the guard added goes.
  function csvUnguard(v) {
    return typeof v === 'string' && v.charAt(0) === "'" && needsGuard(v.slice(1)) ? v.slice(1) : v;
  }

  return { wellFormed: wellFormed, cut: cut, ellipsis: ellipsis, csvCell: csvCell, csvUnguard: csvUnguard };
})();

if (typeof module !== 'undefined' && module.exports) module.exports = TextKit;
