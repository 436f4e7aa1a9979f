'use strict';
// Saved programmes and the programme file. Times of day are local: pin a zone with daylight saving.
process.env.TZ = 'Europe/London';

const test = require('node:test');
const assert = require('node:assert/strict');
const L = require('../../ui-dist/js/programme/library.js');
const P = require('../../ui-dist/lib/parser.js');
const D = require('../../ui-dist/lib/desk.js');

const local = (y, mo, d, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const hhmm = (ms) => { const d = new Date(ms); return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes()]; };

const ITEMS = [
  { id: 'a1', title: 'Welcome', description: 'Doors', speaker: 'Ann', plannedStart: local(2026, 3, 22, 10, 30),
    durationSec: 300, timing: 'clock', header: { text: 'Opening', color: '#ef4444' } },
  { id: 'a2', title: 'Talk', description: '', speaker: 'Bo', plannedStart: null, durationSec: 1800, timing: 'countdown',
    overtime: false, look: 'conf', looks: { o2: 'slides' } },
  { id: 'a3', title: 'Close', description: 'Thanks', speaker: '', plannedStart: local(2026, 3, 22, 23, 50),
    durationSec: 61, timing: 'countdown', overtime: true }
];

test('redate keeps local times of day across a daylight-saving change', () => {
  // Sunday 22 March is winter time; Wednesday 1 April comes after the clocks went forward.
  const moved = L.redate(ITEMS, '2026-04-01');
  assert.deepEqual(hhmm(moved[0].plannedStart), [2026, 4, 1, 10, 30]);
  assert.deepEqual(hhmm(moved[2].plannedStart), [2026, 4, 1, 23, 50]);
  assert.equal(moved[1].plannedStart, null);
  assert.notEqual(moved[0], ITEMS[0], 'copies, not the items themselves');
  assert.equal(ITEMS[0].plannedStart, local(2026, 3, 22, 10, 30), 'the originals stay');
  // Backwards, and across the autumn change.
  const back = L.redate([{ plannedStart: local(2026, 10, 26, 9, 0) }, { plannedStart: local(2026, 10, 27, 1, 15) }], '2026-10-20');
  assert.deepEqual(hhmm(back[0].plannedStart), [2026, 10, 20, 9, 0]);
  assert.deepEqual(hhmm(back[1].plannedStart), [2026, 10, 21, 1, 15]);
  // No date, a bad date or no planned start at all: plain copies.
  for (const d of ['', undefined, '2026-4-1', '2026-02-31', 'tomorrow']) assert.deepEqual(L.redate(ITEMS, d), ITEMS);
  const none = [{ title: 'x', plannedStart: null, durationSec: 5 }];
  assert.deepEqual(L.redate(none, '2026-04-01'), none);
});

test('the programme file reads back through the import with every field', () => {
  const timelines = [[{ at: 0, text: 'Lights' }], [], [{ at: 5, text: 'Music' }, { at: 9, text: 'Stop' }]];
  const text = L.programmeFileText('Sunday "Live"', ITEMS, timelines);
  assert.match(text, /^\{\n {2}"app": "halvicor-countdown",\n {2}"version": 1,\n {2}"title"/, 'two-space indentation, fixed order');
  const file = JSON.parse(text);
  assert.deepEqual(Object.keys(file), ['app', 'version', 'title', 'items', 'timelines']);
  assert.ok(file.items.every((it) => !('id' in it)), 'items go without ids');

  // Every field of the item table is set in ITEMS, so a field that the writer, the file reader or
  // the editor's save loses fails here.
  const fields = P.ITEM_FIELDS.map((f) => f.name);
  for (const k of fields) assert.ok(ITEMS.some((it) => it[k] !== undefined && it[k] !== null), `ITEMS set ${k}`);
  const back = P.parseJSON(text, {});
  assert.equal(back.title, 'Sunday "Live"');
  assert.deepEqual(back.warnings, []);
  assert.equal(back.items.length, 3);
  const saved = D.cleanItems(back.items, { edit: true, knownIds: new Set(back.items.map((it) => it.id)) });
  back.items.forEach((it, i) => {
    const src = ITEMS[i];
    assert.equal(it.id, 'i' + (i + 1));
    for (const k of fields.filter((f) => f !== 'id')) {
      assert.deepEqual(it[k], src[k], `${k} of item ${i + 1}, read back`);
      assert.deepEqual(saved[i][k], src[k], `${k} of item ${i + 1}, saved by the editor`);
    }
    assert.equal(saved[i].id, it.id, 'the editor keeps the ids of the programme it edits');
  });
  assert.deepEqual(back.items[0].cues, timelines[0]);
  assert.equal(back.items[1].cues, undefined, 'an empty cue list gives the item no cues');
  assert.deepEqual(back.items[2].cues, timelines[2]);

  const plain = JSON.parse(L.programmeFileText('', ITEMS, null));
  assert.deepEqual(Object.keys(plain), ['app', 'version', 'title', 'items']);
  assert.equal(L.anyCues([[], []]), false);
  assert.equal(L.anyCues(timelines), true);
  assert.equal(L.anyCues(null), false);
});

test('file names keep ASCII letters, digits, "_", "-" and spaces', () => {
  const cases = [['Sunday Service', 'sunday-service.json'], ['  Café  Night!!  2026 ', 'caf-night-2026.json'],
    ['a_b-c', 'a_b-c.json'], ['¡¿…', 'programme.json'], ['', 'programme.json'], [null, 'programme.json'],
    ['Tab\tand  spaces', 'taband-spaces.json']];
  for (const [n, want] of cases) assert.equal(L.programmeFileName(n), want, JSON.stringify(n));
});

test('the saved list: bad storage reads as empty, same name in other capitals replaces in place', () => {
  for (const bad of [null, '', '{', '{"a":1}', '"text"', '42']) assert.deepEqual(L.readList(bad), []);
  assert.deepEqual(L.readList('[{"id":"p1"},3,null,[1]]'), [{ id: 'p1' }]);

  const state = { title: 'Sunday', items: ITEMS };
  const first = L.buildEntry(null, 'Sunday', state, null, 1000);
  assert.equal(first.id, 'p' + (1000).toString(36));
  assert.ok(first.items.every((it) => !('id' in it)));
  assert.equal(first.timelines, undefined);
  let list = L.putEntry([], first);
  list = L.putEntry(list, L.buildEntry(null, 'Other', state, [[], [], []], 2000));
  const i = L.findByName(list, 'SUNDAY');
  assert.equal(i, 0);
  const again = L.buildEntry(list[i], 'SUNDAY', { title: 'New title', items: ITEMS.slice(0, 1) }, null, 3000);
  list = L.putEntry(list, again);
  assert.equal(list.length, 2);
  assert.deepEqual([list[0].id, list[0].name, list[0].title, list[0].savedAt, list[0].items.length], [first.id, 'SUNDAY', 'New title', 3000, 1]);
  assert.deepEqual(list[1].timelines, [[], [], []]);
  assert.equal(L.findByName(list, 'nothing'), -1);
});
