'use strict';
// The camera listing under node with a stand-in of the web view's media devices (there is no
// camera or web view here): callers while a listing runs share it, a later call lists afresh,
// and cameras without labels get the one short opening that reveals them.
const test = require('node:test');
const assert = require('node:assert/strict');

function load(devices) {
  const calls = { enumerate: 0, open: 0, stopped: 0 };
  let granted = false;
  let release = null;
  const mediaDevices = {
    enumerateDevices() {
      calls.enumerate++;
      const list = devices.map((d) => ({ ...d, label: granted ? d.label : '' }));
      // the first listing waits until the test lets it go, as the device monitor's start does
      return calls.enumerate === 1 ? new Promise((r) => { release = () => r(list); }) : Promise.resolve(list);
    },
    getUserMedia() {
      calls.open++;
      granted = true;
      return Promise.resolve({ getTracks: () => [{ stop() { calls.stopped++; } }] });
    }
  };
  // the script reads the devices from the global object when it lists
  Object.defineProperty(globalThis, 'navigator', { value: { mediaDevices }, configurable: true });
  delete require.cache[require.resolve('../../ui-dist/js/screens/cammedia.js')];
  const CamMedia = require('../../ui-dist/js/screens/cammedia.js');
  return { CamMedia, calls, release: () => release() };
}

test('a warm-up listing is shared by the dialog that asks meanwhile; later calls list afresh', async () => {
  const cams = [{ kind: 'videoinput', deviceId: 'd1', label: 'Desk cam' }, { kind: 'audioinput', deviceId: 'm1', label: 'Mic' },
    { kind: 'videoinput', deviceId: 'd2', label: 'Capture card' }];
  const { CamMedia, calls, release } = load(cams);
  CamMedia.warm();
  const asked = CamMedia.list();
  assert.equal(calls.enumerate, 1, 'one listing for both');
  release();
  const want = [{ id: 'd1', label: 'Desk cam' }, { id: 'd2', label: 'Capture card' }];
  assert.deepEqual(await asked, want);
  // no labels at first: one short opening, stopped at once, then the labels
  assert.deepEqual([calls.open, calls.stopped, calls.enumerate], [1, 1, 2]);
  assert.deepEqual(await CamMedia.list(), want);
  assert.deepEqual([calls.open, calls.enumerate], [1, 3], 'a new listing, no second opening');
});

test('no cameras: an empty list and no opening', async () => {
  const { CamMedia, calls, release } = load([{ kind: 'audioinput', deviceId: 'm1', label: 'Mic' }]);
  const p = CamMedia.list();
  release();
  assert.deepEqual(await p, []);
  assert.equal(calls.open, 0);
});
