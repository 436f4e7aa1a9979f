'use strict';
// After the host reloads a window whose page ended: the desk's notice, and the notice page's way
// back to the page it stood for.
const test = require('node:test');
const assert = require('node:assert/strict');

test('the desk says once that it was reloaded, only when the host counts a restart', () => {
  const R = require('../../ui-dist/js/restart.js');
  for (const [restarts, want] of [[0, []], [1, [R.NOTICE]], [3, [R.NOTICE]], [undefined, []]]) {
    const shown = [];
    globalThis.HostApi = { window: { label: 'main', restarts } };
    R.init({ toast: (text) => shown.push(text) });
    assert.deepEqual(shown, want, `restarts ${restarts}`);
  }
  delete globalThis.HostApi;
  assert.equal(R.NOTICE, 'The window had to be reloaded; the programme carried on.');
});

test('the notice page goes back only to a path of its own origin', () => {
  const P = require('../../ui-dist/js/pagestopped.js');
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
