/* RowCap: the bound on the rows a list file (a contact list, a cue sheet) brings in, applied in
 * the reading worker before the rows leave it: so many rows, so many cells a row, each cell's
 * text cut by code points. Pure; keeps no state.
 *
 * cap(rows, {rows, cells, chars}) -> {rows, notice}: the notice ("only the first 5,000 rows were
 * read") is '' when nothing was left out; cut texts are not noticed (a cell longer than any
 * screen shows is no list's content). */
(function (root) {
  'use strict';
  /* global TextKit */
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('./text.js') : null;

  function grouped(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }

  function cap(rows, o) {
    var list = Array.isArray(rows) ? rows : [];
    var out = list.slice(0, o.rows).map(function (r) {
      if (!Array.isArray(r)) return r;
      return r.slice(0, o.cells).map(function (c) { return typeof c === 'string' && c.length > o.chars ? TK.cut(c, o.chars) : c; });
    });
    return { rows: out, notice: list.length > o.rows ? 'only the first ' + grouped(o.rows) + ' rows were read' : '' };
  }

  var RowCap = { cap: cap };
  if (typeof module !== 'undefined' && module.exports) module.exports = RowCap;
  else root.RowCap = RowCap;
})(typeof self !== 'undefined' ? self : typeof globalThis !== 'undefined' ? globalThis : this);
