'use strict';
// The notice a window shows after its page kept ending: the way back to the page it stood for.
const test = require('node:test');
const assert = require('node:assert/strict');

test('the notice page goes back only to a path of its own origin', () => {
  const P = require('../../ui-dist/js/windows/pagestopped.js');
  const cases = [
    ['?page=%2Findex.html', '/index.html'],
    ['?page=%2Fdisplay.html%3Foutput%3Dstage', '/display.html?output=stage'],
    ['', '/index.html'],
    ['?page=https%3A%2F%2Fexample.com%2F', '/index.html'],
    ['?page=%2F%2Fexample.com%2Fx', '/index.html'],
    ['?page=%2F%5Cexample.com', '/index.html'],
    ['?page=javascript%3Aalert(1)', '/index.html'],
  ];
  for (const [search, want] of cases) assert.equal(P.target(search), want, search);
});
