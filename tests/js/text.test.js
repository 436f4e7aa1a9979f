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
