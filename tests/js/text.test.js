'use strict';
// Text from outside kept whole: code-point cuts, well-formed strings, the CSV formula guard.
const test = require('node:test');
const assert = require('node:assert/strict');
const TK = require('../../ui-dist/lib/text.js');

test('cuts keep whole code points; ellipsis stays within the limit', () => {
  const cases = [
    ['abc', 5, 'abc'], ['abcdef', 3, 'abc'], ['ab\u{1F600}cd', 3, 'ab\u{1F600}'], ['ab\u{1F600}', 2, 'ab'],
    ['\u{1F600}\u{1F600}\u{1F600}', 2, '\u{1F600}\u{1F600}'], [null, 3, ''], [12345, 2, '12']
  ];
  for (const [s, n, want] of cases) assert.equal(TK.cut(s, n), want, JSON.stringify([s, n]));
  assert.equal(TK.ellipsis('abcdef', 4), 'abc\u2026');
  assert.equal(TK.ellipsis('\u{1F600}'.repeat(5), 5), '\u{1F600}'.repeat(5), 'five code points fit in five');
  assert.equal(TK.ellipsis('\u{1F600}'.repeat(6), 5), '\u{1F600}'.repeat(4) + '\u2026');
});

test('lone surrogates become U+FFFD, with or without the built-in', () => {
  const cases = [['ok \u{1F600}', 'ok \u{1F600}'], ['a\uD800b', 'a\uFFFDb'], ['\uDC00a', '\uFFFDa'], ['a\uD83D', 'a\uFFFD'],
    ['\uDC00\uD800', '\uFFFD\uFFFD'], ['\uD83D\uD83D\uDE00', '\uFFFD\u{1F600}'], [undefined, '']];
  const builtIn = String.prototype.toWellFormed;
  try {
    for (const pass of ['built-in', 'fallback']) {
      if (pass === 'fallback') delete String.prototype.toWellFormed;
      for (const [s, want] of cases) assert.equal(TK.wellFormed(s), want, pass + ' ' + JSON.stringify(s));
    }
  } finally {
    if (builtIn) String.prototype.toWellFormed = builtIn;
  }
});

test('CSV guard: every cell a spreadsheet would run gets the apostrophe, plain numbers do not', () => {
  const guarded = ['=1+1', '@SUM(A1)', '+cmd|x', '-x', '-', '-1+1+HYPERLINK("http://x.test")', "+1+cmd|' /C calc'!A0",
    '\t=1', '\r=1', '+44 20 7946 0000', '-5 min'];
  const plain = ['-5', '+3', '-12.50', '.5', '-1e3', 'a=b', ' =1', '', '12'];
  for (const s of guarded) {
    assert.equal(TK.csvCell(s), "'" + s, JSON.stringify(s));
    assert.equal(TK.csvUnguard(TK.csvCell(s)), s, 'read back: ' + JSON.stringify(s));
  }
  for (const s of plain) {
    assert.equal(TK.csvCell(s), s, JSON.stringify(s));
    assert.equal(TK.csvUnguard(s), s);
  }
  assert.equal(TK.csvCell(-5), '-5');
  assert.equal(TK.csvUnguard("'-5"), "'-5", 'an apostrophe the guard would not add stays');
});

// Reads CSV as a spreadsheet does: quoted cells may hold anything, and outside quotes a row ends
// at CR LF, at a lone LF and at a lone CR alike.
function spreadsheetRows(text) {
  const rows = [];
  let row = [], cell = '', quoted = false, i = 0;
  const s = text.replace(/^\uFEFF/, '');
  const endCell = () => { row.push(cell); cell = ''; };
  const endRow = () => { endCell(); rows.push(row); row = []; };
  while (i < s.length) {
    const c = s[i];
    if (quoted) {
      if (c === '"' && s[i + 1] === '"') { cell += '"'; i += 2; continue; }
      if (c === '"') quoted = false; else cell += c;
    } else if (c === '"' && cell === '') quoted = true;
    else if (c === ',') endCell();
    else if (c === '\r' || c === '\n') { endRow(); if (c === '\r' && s[i + 1] === '\n') i++; }
    else cell += c;
    i++;
  }
  endRow();
  return rows;
}

test('every CSV the app writes keeps a carriage return inside its cell, so no row starts with a formula', () => {
  const TE = require('../../ui-dist/lib/engine.js');
  const RV = require('../../ui-dist/lib/report.js');
  const D = require('../../ui-dist/lib/desk.js');
  const { lib: C } = require('../../ui-dist/js/cues/cuefile.js');
  const TITLE = "Intro\r=cmd|' /C calc'!A0";
  const other = ['a\r\nb', 'x,y', 'say "hi"', '\r=1+1', 'line\nfeed'];
  const state = TE.loadProgramme(null, { title: 'Show', items: [TITLE, ...other].map((t, i) =>
    ({ id: 'i' + i, title: t, speaker: t, description: t, durationSec: 60, timing: 'countdown' })) }, 0);
  const writers = {
    report: [RV.csv(TE.report(state, 1000)), (rows) => rows.slice(1, 7).map((r) => r[1])],
    'programme template': [D.templateCsv([['Date', 'Title', 'Duration'], ...[TITLE, ...other].map((t) => ['2026-03-01', t, 5])]),
      (rows) => rows.slice(1).map((r) => r[1])],
    'cue sheet': [C.csvText([['Title', 'Notes'], ...[TITLE, ...other].map((t) => [t, t])]), (rows) => rows.slice(1).map((r) => r[0])]
  };
  const formula = (cell) => /^[=+\-@\t\r]/.test(cell) && !/^[+-]?\d+(\.\d+)?$/.test(cell);
  for (const [name, [text, titles]] of Object.entries(writers)) {
    const rows = spreadsheetRows(text);
    for (const r of rows) assert.ok(!r.some(formula), `${name}: a row holds a formula cell: ${JSON.stringify(r)}`);
    assert.deepEqual(titles(rows).map(TK.csvUnguard), [TITLE, ...other], `${name}: titles read back`);
  }
});
