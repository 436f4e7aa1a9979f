'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');

const N = require('../../ui-dist/js/ndimedia.js');

test('frame numbers and addresses', () => {
  // Only a whole positive number counts; anything else moves the old number on by one.
  const cases = [['12', 5, 12], [null, 5, 6], ['0', 5, 6], ['abc', 5, 6], ['1.5', 5, 6], ['-3', 5, 6], [' 7 ', 5, 7]];
  for (const [header, old, want] of cases) assert.equal(N._nextSeq(header, old), want, String(header));
  assert.equal(N._frameUrl({ source: 'PC (Cam 1)', seq: 3, q: 'high' }), 'ndisrc://localhost/PC%20(Cam%201)?since=3&q=high&full=1');
  global.navigator = { userAgent: 'Mozilla/5.0 (WINDOWS NT 10.0)' };
  assert.equal(N._frameUrl({ source: 'a', seq: 0, q: 'low' }), 'http://ndisrc.localhost/a?since=0&q=low');
  delete global.navigator;
});

test('without a command channel or base path there are no frames and no sources', async () => {
  assert.equal(N.available, false);
  assert.equal(N.get('PC (Cam 1)', 'low'), null);
  assert.deepEqual(await N.sources(), []);
  global.HostApi = { invoke: (name) => name === 'ndi_sources' ? Promise.resolve(['A (1)', 5, 'B (2)']) : Promise.reject(new Error('no')) };
  try {
    assert.equal(N.available, true);
    assert.deepEqual(await N.sources(), ['A (1)', 'B (2)']);
    global.HostApi.invoke = () => Promise.reject(new Error('runtime missing'));
    assert.deepEqual(await N.sources(), []);
  } finally { delete global.HostApi; }
});
