/* Text from outside, kept whole: cuts by code points (never half a surrogate pair), strings
 * made well-formed where they come in, and the one formula guard and quoting of every CSV the app
 * writes.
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

  // A cell as it stands in the file: guarded, and in double quotes (inner ones doubled) when it
  // holds a quote, a comma, a carriage return or a line feed, since a spreadsheet ends the row at
  // a lone carriage return too; `always` quotes every cell.
  function csvField(v, always) {
    var s = csvCell(v);
    return always || /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  // Rows of cells as the text of a CSV file: a byte-order mark, rows joined by CR LF.
  function csvText(rows, always) {
    return '\ufeff' + rows.map(function (r) {
      return r.map(function (c) { return csvField(c, always); }).join(',');
    }).join('\r\n');
  }

  // The same cell read back from a file this app wrote: the apostrophe the guard added goes.
  function csvUnguard(v) {
    return typeof v === 'string' && v.charAt(0) === "'" && needsGuard(v.slice(1)) ? v.slice(1) : v;
  }

  return { wellFormed: wellFormed, cut: cut, ellipsis: ellipsis, csvCell: csvCell, csvField: csvField,
    csvText: csvText, csvUnguard: csvUnguard };
})();

if (typeof module !== 'undefined' && module.exports) module.exports = TextKit;
