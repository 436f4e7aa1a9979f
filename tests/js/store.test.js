// The profile store under node with stand-ins for local storage and IndexedDB.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const Store = require('../../ui-dist/js/shell/store.js');
const { fakeStorage, fakeIndexedDB } = require('../fixtures/bridge/fakes.js');

const T = 1_700_000_000_000;
function store(stored = {}, { idb = fakeIndexedDB(), storage = fakeStorage(stored) } = {}) {
  const root = { localStorage: storage, indexedDB: idb, Date: { now: () => T } };
  return { S: Store.create(root), storage, idb, root };
}
// The same storage and database seen by a page loaded again.
const reload = (s) => Store.create(s.root);

test('profile list and active profile as read at load', () => {
  const empty = store();
  assert.deepEqual(empty.S.list(), [{ id: 'default', name: 'Default', created: T }]);
  assert.equal(empty.storage.writes.length, 0, 'reading the list stores nothing');
  const noDefault = store({ 'zq-profiles': JSON.stringify([{ id: 'p1', name: 'Venue', created: 5 }]), 'zq-active-profile': 'p1' });
  assert.deepEqual(noDefault.S.list().map((p) => p.id), ['default', 'p1']);
  assert.equal(noDefault.S.active(), 'p1');
  assert.equal(noDefault.S.activeName(), 'Venue');
  const stale = store({ 'zq-profiles': JSON.stringify([{ id: 'p1', name: 'Venue' }]), 'zq-active-profile': 'gone' });
  assert.equal(stale.S.active(), 'default');
  assert.equal(stale.S.activeName(), 'Default');
  const junk = store({ 'zq-profiles': '{"id":"p1"}' });
  assert.deepEqual(junk.S.list().map((p) => p.id), ['default']);
});

test('keys per profile: bare in the default profile, prefixed in any other', () => {
  const d = store();
  assert.equal(d.S.key('zq-theme'), 'zq-theme');
  const p = store({ 'zq-profiles': JSON.stringify([{ id: 'pk3j9', name: 'B' }]), 'zq-active-profile': 'pk3j9' });
  assert.equal(p.S.key('zq-theme'), 'zq@pk3j9:zq-theme');
  assert.equal(p.S.key('tallowmere-state'), 'zq@pk3j9:tallowmere-state');
});

test('get, set, put and del: the profile\'s keys, the shared ones under app, refusals soft but for put', () => {
  const s = store({ 'zq-profiles': JSON.stringify([{ id: 'p1', name: 'B' }]), 'zq-active-profile': 'p1', 'zq-chat': 'default one' });
  assert.equal(s.S.get('zq-chat'), null, 'the default profile\'s value is not this profile\'s');
  assert.equal(s.S.set('zq-chat', '[1]'), true);
  assert.equal(s.storage.getItem('zq@p1:zq-chat'), '[1]');
  assert.equal(s.S.get('zq-chat'), '[1]');
  assert.equal(s.S.app.get('zq-chat'), 'default one');
  s.S.app.set('zq-hub-jobs', '[]');
  assert.equal(s.storage.getItem('zq-hub-jobs'), '[]');
  s.S.del('zq-chat');
  assert.equal(s.storage.getItem('zq@p1:zq-chat'), null);
  assert.equal(s.storage.getItem('zq-chat'), 'default one');
  // a full storage: set answers false, put throws the storage's own error, get still reads
  const full = new Error('QuotaExceededError');
  s.storage.setItem = () => { throw full; };
  assert.equal(s.S.set('zq-chat', 'x'), false);
  assert.throws(() => s.S.put('zq-chat', 'x'), (e) => e === full);
  assert.equal(s.S.app.get('zq-chat'), 'default one');
  // a window whose storage cannot even be reached
  const none = Store.create({ get localStorage() { throw new Error('denied'); }, Date: { now: () => T } });
  assert.equal(none.get('zq-chat'), null);
  assert.equal(none.set('zq-chat', 'x'), false);
  assert.throws(() => none.put('zq-chat', 'x'));
  none.del('zq-chat');
});

test('IndexedDB: one database "halvicor-countdown" v1 with store "kv", keyed per profile', async () => {
  const s = store({ 'zq-profiles': JSON.stringify([{ id: 'p1', name: 'B' }]), 'zq-active-profile': 'p1' });
  await s.S.idb.set('slides', { playlists: [1] });
  assert.deepEqual(await s.S.idb.get('slides'), { playlists: [1] });
  assert.equal(await s.S.idb.get('images'), undefined);
  const db = s.idb.dbs['halvicor-countdown'];
  assert.equal(db.version, 1);
  assert.deepEqual([...db.stores.kv.keys()], ['zq@p1:slides']);
  await s.S.idb.del('slides');
  assert.equal(await s.S.idb.get('slides'), undefined);

  const none = store({}, { idb: null });
  await assert.rejects(none.S.idb.get('slides'), /IndexedDB is not available/);
  await assert.rejects(none.S.idb.set('slides', 1), /IndexedDB is not available/);
});

async function filledDefault() {
  const s = store({
    'tallowmere-state': '{"version":1,"title":"Gala"}',
    'tallowmere-outputs': '[{"id":"stage"}]',
    'zq-programmes': '[{"id":"x"}]',
    'zq-theme': '{"accent":"#ff0000"}',
    'zq-designs': '[]',
    'zq-activity': '[{"text":"log"}]',
    'zq-passes': '[{"id":"pass"}]',
    'zq-chat': '[{"text":"hi"}]',
    'zq-timelines': '{}',
    'zq-help': '1',
  });
  await s.S.idb.set('slides', { playlists: ['p'] });
  await s.S.idb.set('images', [{ id: 'i1' }]);
  await s.S.idb.set('imageFolders', [{ id: 'f1' }]);
  return s;
}

test('a copy carries the programme, screens, theme, designs, slides and pictures, not the log, chat or passes', async () => {
  const s = await filledDefault();
  const id = await s.S.create('', 'default');
  assert.match(id, /^p[0-9a-z]+$/);
  assert.deepEqual(s.S.list().map((p) => [p.id, p.name]), [['default', 'Default'], [id, 'New profile']]);
  const keys = [...s.storage.map.keys()].filter((k) => k.startsWith('zq@' + id + ':')).map((k) => k.split(':').slice(1).join(':'));
  assert.deepEqual(keys.sort(), ['tallowmere-outputs', 'tallowmere-state', 'zq-designs', 'zq-programmes', 'zq-theme']);
  assert.equal(s.storage.getItem('zq@' + id + ':zq-theme'), '{"accent":"#ff0000"}');
  const kv = s.idb.dbs['halvicor-countdown'].stores.kv;
  assert.deepEqual(kv.get('zq@' + id + ':slides'), { playlists: ['p'] });
  assert.deepEqual(kv.get('zq@' + id + ':images'), [{ id: 'i1' }]);
  assert.equal(kv.has('zq@' + id + ':imageFolders'), false);
  // a second page sees the new profile and can use its keys
  s.storage.setItem('zq-active-profile', id);
  assert.equal(reload(s).key('zq-theme'), 'zq@' + id + ':zq-theme');
});

test('export, then import: texts stay texts, foreign keys are refused, a file without data has no slides', async () => {
  const s = await filledDefault();
  const file = await s.S.exportProfile('default');
  assert.deepEqual(Object.keys(file), ['app', 'kind', 'version', 'name', 'exported', 'local', 'data']);
  assert.deepEqual([file.app, file.kind, file.version, file.name, file.exported], ['halvicor-countdown', 'profile', 1, 'Default', T]);
  assert.equal(file.local['tallowmere-state'], '{"version":1,"title":"Gala"}');
  assert.deepEqual(Object.keys(file.local).sort(), ['tallowmere-outputs', 'tallowmere-state', 'zq-designs', 'zq-programmes', 'zq-theme']);
  assert.deepEqual(file.data, { slides: { playlists: ['p'] }, images: [{ id: 'i1' }] });
  assert.equal((await s.S.exportProfile('nope')).name, 'Profile');

  const round = JSON.parse(JSON.stringify(file));
  round.name = 'Copied venue';
  round.local['zq-passes'] = '[{"id":"sneaky"}]';
  round.local['zq-theme'] = { not: 'a text' };
  const id = await s.S.importProfile(round);
  assert.equal(s.S.list().find((p) => p.id === id).name, 'Copied venue');
  assert.equal(s.storage.getItem('zq@' + id + ':zq-passes'), null);
  assert.equal(s.storage.getItem('zq@' + id + ':zq-theme'), null);
  assert.equal(s.storage.getItem('zq@' + id + ':tallowmere-state'), '{"version":1,"title":"Gala"}');
  const kv = s.idb.dbs['halvicor-countdown'].stores.kv;
  assert.deepEqual(kv.get('zq@' + id + ':slides'), { playlists: ['p'] });

  const bare = await s.S.importProfile({ kind: 'profile', local: { 'zq-theme': '{}' } });
  assert.equal(s.S.list().find((p) => p.id === bare).name, 'Imported profile');
  assert.equal(kv.has('zq@' + bare + ':slides'), false);
  assert.equal(kv.has('zq@' + bare + ':images'), false);

  for (const bad of [null, [], 'x', { kind: 'programme', local: {} }, { kind: 'profile' }]) {
    await assert.rejects(s.S.importProfile(bad), { message: 'This is not an Halvicor Zivoridor profile file.' });
  }
});

test('remove takes everything of the profile with it; the default profile stays', async () => {
  const s = await filledDefault();
  const id = await s.S.create('Venue B', 'default');
  const own = ['zq-activity', 'zq-passes', 'zq-chat', 'zq-chat-name', 'zq-chat-seen', 'zq-timelines', 'zq-depts',
    'zq-tl-prefs', 'zq-dock', 'zq-home-screen', 'zq-quick-looks', 'zq-feeds', 'zq-setup-current'];
  own.forEach((k) => s.storage.setItem('zq@' + id + ':' + k, '1'));
  s.storage.setItem('zq-active-profile', id);
  const b = reload(s);
  await b.idb.set('imageFolders', [1]);
  await b.idb.set('contacts', [2]);
  await b.remove(id);
  assert.deepEqual([...s.storage.map.keys()].filter((k) => k.startsWith('zq@')), []);
  const kv = s.idb.dbs['halvicor-countdown'].stores.kv;
  assert.deepEqual([...kv.keys()].filter((k) => k.startsWith('zq@')), []);
  assert.deepEqual([...kv.keys()].sort(), ['imageFolders', 'images', 'slides'], 'the default profile keeps its own');
  assert.equal(s.storage.getItem('zq-active-profile'), 'default');
  assert.equal(b.active(), id, 'the page goes on with its profile until it is loaded again');
  assert.deepEqual(b.list().map((p) => p.id), ['default']);
  assert.equal(s.storage.getItem('zq-activity'), '[{"text":"log"}]');
  await assert.rejects(b.remove('default'), { message: 'The Default profile cannot be deleted.' });
});

test('rename, setActive and usedElsewhere', async () => {
  const s = store();
  const a = await s.S.create('A');
  const b = await s.S.create('B');
  s.S.rename(a, 'Hall A');
  assert.deepEqual(reload(s).list().map((p) => p.name), ['Default', 'Hall A', 'B']);
  s.S.setActive(b);
  const pageB = reload(s);
  assert.equal(pageB.active(), b);
  await pageB.idb.set('images', [{ file: 'v1.mp4' }]);
  s.S.setActive(a);
  const pageA = reload(s);
  const usesV1 = (list) => list.some((x) => x.file === 'v1.mp4');
  assert.equal(await pageA.usedElsewhere('images', usesV1), true);
  assert.equal(await pageB.usedElsewhere('images', usesV1), false, 'its own entry does not count');
  assert.equal(await store({}, { idb: null }).S.usedElsewhere('images', () => true), false);
});
