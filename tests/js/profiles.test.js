'use strict';
// Profiles dialog rules: export file names, typed names, which row buttons a profile gets.
const test = require('node:test');
const assert = require('node:assert/strict');
const Pr = require('../../ui-dist/js/shell/profiles.js');

test('export file names', () => {
  const list = [{ id: 'default', name: 'Default' }, { id: 'p1', name: 'Youth  Service, Hall B!' }, { id: 'p2', name: '!!!' }];
  assert.equal(Pr.exportFileName(list, 'p1'), 'youth-service-hall-b.zqprofile.json');
  assert.equal(Pr.exportFileName(list, 'p2'), 'profile.zqprofile.json');
  assert.equal(Pr.exportFileName(list, 'gone'), 'profile.zqprofile.json');
  assert.equal(Pr.exportFileName(list, 'default'), 'default.zqprofile.json');
});

test('typed names are trimmed; blank ones are no name', () => {
  for (const [v, want] of [['  Venue ', 'Venue'], ['', null], ['   \t', null], [null, null], [undefined, null], ['a b', 'a b']]) {
    assert.equal(Pr.cleanName(v), want, JSON.stringify(v));
  }
});

test('the default and the active profile cannot be deleted; the active one is not switched to', () => {
  const r = (id, act) => Pr.rowActions({ id }, act);
  assert.deepEqual(r('default', 'default'), { inUse: true, switchTo: false, remove: false });
  assert.deepEqual(r('default', 'p1'), { inUse: false, switchTo: true, remove: false });
  assert.deepEqual(r('p1', 'p1'), { inUse: true, switchTo: false, remove: false });
  assert.deepEqual(r('p2', 'p1'), { inUse: false, switchTo: true, remove: true });
});
