'use strict';
process.env.TZ = 'UTC';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const XLSX = require('@e965/xlsx');
const TE = require('../../ui-dist/lib/engine.js');
global.api = require('../fixtures/bridge/fakes.js').plainBridge();
const Hub = require('../../ui-dist/js/hub/hub.js');
const Contacts = require('../../ui-dist/js/sharing/contacts.js');
const HubKey = require('../../ui-dist/js/hub/hubkey.js');

const T0 = Date.UTC(2026, 5, 7, 9, 0);
const MIN = 60000;
const item = (id, min, extra = {}) => ({ id, title: id.toUpperCase(), description: '', speaker: '', durationSec: min * 60,
  timing: 'countdown', ...extra });
const load = (items, title = 'Show') => TE.loadProgramme(null, { title, items }, T0 - MIN);

test('normPhone with and without a country code', () => {
  const cases = [
    ['024 123 4567', '233', '233241234567'],
    ['+233 24 123 4567', '233', '233241234567'],
    ['0044 20 7946 0958', '233', '442079460958'],
    ['24 123 4567', '233', '233241234567'],
    ['12345', '233', ''],
    ['', '233', ''],
    ['   ', '233', ''],
    ['44123456789', '233', '44123456789'], // 11 digits, neither 0 nor the code: kept as it is
    ['233241234567', '233', '233241234567'], // already has the code
    ['024 123 4567', '', ''], // nine digits without a code
    ['+1 (555) 010-9999', '233', '15550109999'],
    ['+12345678901234567', '233', ''], // 17 digits
  ];
  for (const [raw, cc, want] of cases) assert.equal(Contacts.normPhone(raw, cc), want, `${raw} with ${cc}`);
});

test('SMS parts and the counter line', () => {
  for (const [n, parts] of [[0, 1], [160, 1], [161, 2], [306, 2], [307, 3], [459, 3], [460, 4]]) {
    assert.equal(Hub.smsParts('x'.repeat(n)), parts, `${n} characters`);
  }
  // UTF-16 units: one emoji is two
  assert.equal(Hub.smsParts('\u{1F600}'.repeat(81)), 2);
  assert.equal(Contacts.counterText('x'.repeat(161)), '161 characters · 2 SMS messages each');
  assert.equal(Contacts.counterText('hi'), '2 characters · 1 SMS each');
});

// The reference hash with exact integers, to check the 32-bit wrapping of the real one.
function refHash(text) {
  let h = 0n;
  for (let i = 0; i < text.length; i++) h = (31n * h + BigInt(text.charCodeAt(i))) % (1n << 32n);
  return h.toString(36);
}

test('bulk request: member order, SMS-only members and the dedupe key window', () => {
  const people = [{ name: 'Ama', phone: '233241234567', text: 'Hello Ama' }, { name: 'Kofi', phone: '233201112222', text: 'Hi' }];
  const cfg = { sms: { default: 'mnotify', mnotify: true }, whatsapp: { configured: true } };
  const t = 300000 * 5900000 + 10;
  const sms = Hub.bulkRequest('sms', people, cfg, 'CHURCH', t);
  assert.deepEqual(Object.keys(sms), ['channel', 'messages', 'provider', 'sender_id', 'dedupe_key']);
  assert.deepEqual(Object.keys(sms.messages[0]), ['to', 'name', 'text']);
  const { dedupe_key: key, ...rest } = sms;
  assert.equal(key, 'zq-' + refHash(JSON.stringify(rest) + '|' + Math.floor(t / 300000)));
  assert.equal(Hub.bulkRequest('sms', people, cfg, 'CHURCH', t + 299000).dedupe_key, key, 'same window');
  assert.notEqual(Hub.bulkRequest('sms', people, cfg, 'CHURCH', t + 300000).dedupe_key, key, 'next window');
  const wa = Hub.bulkRequest('whatsapp', people, cfg, 'CHURCH', t);
  assert.deepEqual(Object.keys(wa), ['channel', 'messages', 'dedupe_key']);
  // Non-ASCII text hashes by UTF-16 units
  const long = [{ name: 'É', phone: '1', text: '\u{1F600}é'.repeat(400) }];
  const r = Hub.bulkRequest('whatsapp', long, cfg, '', t);
  const { dedupe_key: k2, ...rest2 } = r;
  assert.equal(k2, 'zq-' + refHash(JSON.stringify(rest2) + '|' + Math.floor(t / 300000)));
});

test('share id from the title', () => {
  assert.equal(Hub.shareId('Sunday Service!'), 'zq-sunday-service-');
  assert.equal(Hub.shareId(''), 'zq-programme');
  assert.equal(Hub.shareId('a'.repeat(60)), 'zq-' + 'a'.repeat(40));
  assert.equal(Hub.shareId('  Été 2026 — Gala  '), 'zq--t-2026-gala-');
});

test('share payload: sections, offsets and slot states', () => {
  const s = load([item('a', 10), item('b', 5, { header: { text: 'Word', color: '#ff0000' } }), item('c', 20), item('d', 3)]);
  let p = Hub.sharePayload(s, T0);
  assert.deepEqual(p.programme.sections.map((x) => [x.id, x.label, x.order, x.color, x.slots.map((y) => y.id)]),
    [['s0', '', 0, '', ['a']], ['s1', 'Word', 1, '#ff0000', ['b', 'c', 'd']]]);
  const slots = p.programme.sections.flatMap((x) => x.slots);
  assert.deepEqual(slots.map((x) => [x.startOffsetSec, x.endOffsetSec, x.status]),
    [[0, 600, 'pending'], [600, 900, 'pending'], [900, 2100, 'pending'], [2100, 2280, 'pending']]);
  assert.deepEqual(p.runtime, { status: 'idle', elapsedSec: 0, pausedAt: null, pauseOffsetSec: 0, activeSlotId: null, startedAt: null });
  assert.equal(slots[0].capture, 'A');

  // a ran 12 min, b skipped, c live with 2 minutes added, 1 minute in
  TE.start(s, T0);
  TE.goTo(s, 2, T0 + 12 * MIN);
  TE.addTime(s, 2 * MIN);
  p = Hub.sharePayload(s, T0 + 13 * MIN);
  const sl = p.programme.sections.flatMap((x) => x.slots);
  assert.deepEqual(sl.map((x) => [x.id, x.startOffsetSec, x.endOffsetSec, x.status, x.overtimeSec]),
    [['a', 0, 720, 'completed', 120], ['b', 720, 720, 'skipped', 0], ['c', 720, 2040, 'running', 0], ['d', 2040, 2220, 'pending', 0]]);
  assert.equal(sl[0].actualStartAt, new Date(T0).toISOString());
  assert.equal(sl[0].actualEndAt, new Date(T0 + 12 * MIN).toISOString());
  assert.equal(sl[1].actualStartAt, null);
  assert.equal(p.runtime.status, 'running');
  assert.equal(p.runtime.activeSlotId, 'c');
  assert.equal(p.runtime.elapsedSec, 720 + 60);
  assert.equal(p.runtime.startedAt, new Date(T0 + 13 * MIN - 780000).toISOString());
  assert.equal(p.programme.anchorStart, new Date(T0).toISOString());

  TE.pause(s, T0 + 14 * MIN);
  p = Hub.sharePayload(s, T0 + 15 * MIN);
  assert.equal(p.runtime.status, 'paused');
  assert.equal(p.runtime.pausedAt, new Date(T0 + 14 * MIN).toISOString());
  assert.equal(p.runtime.startedAt, null);
  assert.equal(p.runtime.elapsedSec, 720 + 120, 'paused time does not count');

  TE.finish(s, T0 + 20 * MIN);
  p = Hub.sharePayload(s, T0 + 30 * MIN);
  const last = p.programme.sections.flatMap((x) => x.slots).pop();
  assert.equal(p.runtime.status, 'finished');
  assert.equal(p.runtime.elapsedSec, last.endOffsetSec);
});

test('share payload: a header on the first item leaves no empty leading section; clock items', () => {
  const start = T0 + 3600000;
  const s = load([item('a', 10, { header: { text: 'Opening' }, plannedStart: start, timing: 'clock' }), item('b', 5)]);
  const p = Hub.sharePayload(s, T0);
  assert.deepEqual(p.programme.sections.map((x) => [x.id, x.label, x.order]), [['s0', 'Opening', 0]]);
  const a = p.programme.sections[0].slots[0];
  assert.equal(a.countdownMode, 'time');
  assert.equal(a.countdownToTime, new Date(start + 600000).toISOString());
  assert.equal(p.programme.sections[0].slots[1].countdownMode, 'duration');
  assert.equal(p.programme.sections[0].slots[1].countdownToTime, '');
  assert.equal(p.programme.eventDate, '2026-06-07');
  assert.equal(p.programme.anchorStart, new Date(start).toISOString());
});

test('share signature changes with the active item and about 5 s of elapsed time only', () => {
  const s = load([item('a', 10), item('b', 5)]);
  TE.start(s, T0);
  const sig = (t) => Hub.shareSignature(Hub.sharePayload(s, t));
  assert.equal(sig(T0 + 1000), sig(T0 + 2000));
  assert.notEqual(sig(T0 + 1000), sig(T0 + 9000));
  const before = sig(T0 + 1000);
  TE.next(s, T0 + 1000);
  assert.notEqual(sig(T0 + 1000), before);
});

test('report text: its lines and never two empty lines in a row', () => {
  assert.equal(Contacts.reportText(null, T0), '');
  assert.equal(Contacts.reportText(load([]), T0), '');
  const s = load([item('a', 10), item('b', 5), item('c', 5)], 'Gala');
  TE.start(s, T0);
  TE.next(s, T0 + 12 * MIN); // a overran by 2 minutes
  TE.next(s, T0 + 15 * MIN); // b 3 minutes, 2 saved
  TE.finish(s, T0 + 20 * MIN);
  const text = Contacts.reportText(s, T0 + 21 * MIN);
  const lines = text.split('\n');
  assert.equal(lines[0], '*Gala* — programme report');
  assert.match(lines[2], /^Planned —–— · Actual [^—–]+–[^—–]+$/);
  assert.equal(lines[3], 'Items: 3/3 done · 1 overran (total 2m 00s) · 2m 00s saved');
  assert.equal(lines[4], 'Biggest overruns: A (+2m 00s)');
  assert.deepEqual(lines.slice(5), ['', '1. A — 12m 00s (+2m 00s)', '2. B — 3m 00s', '3. C — 5m 00s', '', '— Halvicor Zivoridor']);
  assert.doesNotMatch(text, /\n\n\n/);
  // Nothing ran: no rows, and the two empty lines fold into one
  const idle = Contacts.reportText(load([item('a', 10)]), T0);
  assert.doesNotMatch(idle, /\n\n\n/);
  assert.ok(idle.endsWith('\n\n— Halvicor Zivoridor'));
});

test('personal message and chat links', () => {
  assert.equal(Contacts.personalMessage('  Hi {Name}, see you. {NAME}!  ', 'Ama Mensah'), 'Hi Ama, see you. Ama!');
  assert.equal(Contacts.personalMessage('Hi {name}', ''), 'Hi ');
  assert.equal(Contacts.chatLink('wa', '233241234567', 'a b&c'), 'https://wa.me/233241234567?text=a%20b%26c');
  assert.equal(Contacts.chatLink('sms', '233241234567', 'é?'), 'sms:+233241234567?&body=%C3%A9%3F');
});

test('import rows: header words, headerless search and failures', () => {
  assert.deepEqual(Contacts.importRows([], '233'), { error: 'the file is empty' });
  assert.deepEqual(Contacts.importRows([['x', 'y'], ['1', '2']], '233'), { error: 'no phone number column found' });
  const withHeads = Contacts.importRows([['ID', 'Full Name', 'Mobile No'], ['1', 'Ama', '024 123 4567'], ['2', 'Kofi', ''], ['3', 'Yaw', 'n/a']], '233');
  assert.deepEqual(withHeads.people, [{ name: 'Ama', raw: '024 123 4567' }, { name: 'Yaw', raw: 'n/a' }]);
  const bare = Contacts.importRows([['7', 'Ama', '0241234567'], ['8', 'Kofi', '0201112222']], '233');
  assert.deepEqual(bare.people, [{ name: 'Ama', raw: '0241234567' }, { name: 'Kofi', raw: '0201112222' }]);
});

test('contact files: UTF-8 CSV without a mark, UTF-16 "Unicode text", a workbook with an empty cover sheet', () => {
  const fix = (name) => new Uint8Array(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'import', name)));
  const people = [{ name: 'ʤon Ødegård', raw: '024 123 4567' }, { name: 'Łucja Żółć', raw: '+233 20 111 2222' },
    { name: '山田 花子', raw: '0044 20 7946 0958' }, { name: 'Zoë "Z" Brontë', raw: '12' }];
  const book = (sheets) => {
    const wb = XLSX.utils.book_new();
    for (const [n, rows] of sheets) XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), n);
    return new Uint8Array(XLSX.write(wb, { bookType: 'xlsx', type: 'array' }));
  };
  const cases = [
    ['contacts-utf8.csv', fix('contacts-utf8.csv'), { people }],
    ['contacts-unicode.txt', fix('contacts-unicode.txt'), { people }],
    ['contacts-cover.xlsx', fix('contacts-cover.xlsx'), { error: 'the first sheet, \u201cCover\u201d, is empty' }],
    // nothing in any sheet, or nothing in the file: the file is empty
    ['blank.xlsx', book([['Cover', []], ['People', []]]), { error: 'the file is empty' }],
    ['blank.csv', new Uint8Array(0), { error: 'the file is empty' }],
    // the light reader of a plain .xlsx takes the first sheet as before
    ['two.xlsx', book([['People', [['Name', 'Phone'], ['Ama', '024 123 4567']]], ['Cover', []]]), { people: [{ name: 'Ama', raw: '024 123 4567' }] }]
  ];
  for (const [name, bytes, want] of cases) {
    const got = Contacts.readSheet(name, bytes, XLSX);
    assert.deepEqual(Contacts.importRows(got.rows, '233', got.emptySheet), want, name);
  }
});

test('contact lists typed in Calc: numbers stored as numbers keep every digit, in .xlsx, .xls and .ods', () => {
  // made by tests/fixtures/import/make-contacts.py; the last row's cells are formatted as Text
  const want = [['Aisha Rahman', '447700900555'], ['\u0623\u062d\u0645\u062f \u0627\u0644\u0632\u0647\u0631\u0627\u0621', '971501234567'],
    ['\u05e0\u05d5\u05e2\u05d4 \u05dc\u05d5\u05d9', '972501234567'], ['Tomasz Nowak', '491701234567890'], ['Linh Tr\u1ea7n', '447700900666'],
    ['Ama Mensah', '233241234567'], ['Yaw Boateng', '233201112222']];
  for (const ext of ['xlsx', 'xls', 'ods']) {
    const name = 'contacts-numbers.' + ext;
    const got = Contacts.readSheet(name, new Uint8Array(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'import', name))), XLSX);
    const people = Contacts.importRows(got.rows, '233', got.emptySheet).people;
    assert.deepEqual(people.map((p) => [p.name, Contacts.normPhone(p.raw, '233')]), want, name);
  }
});

test('link choices in their order', () => {
  const web = { running: true, tunnel: { state: 'on', url: 'https://t.example' }, lan_urls: ['http://192.0.2.5:7878'] };
  assert.deepEqual(Contacts.linkChoices('https://hub/p/1', web).map((c) => c.url),
    ['https://hub/p/1', 'https://t.example/web/view.html', 'http://192.0.2.5:7878/web/view.html']);
  assert.deepEqual(Contacts.linkChoices('', { running: false, tunnel: { state: 'on', url: 'x' }, lan_urls: ['y'] }), []);
  assert.deepEqual(Contacts.linkChoices('', { running: true, tunnel: { state: 'off' }, lan_urls: [] }), []);
});

test('request shaping: query and body members by method', () => {
  const ids = { key: 'K', deviceId: 'D', deviceName: 'N' };
  assert.deepEqual(HubKey.shape('GET', { a: 1, device_id: 'mine' }, undefined, ids),
    { method: 'GET', query: { subscriber_key: 'K', device_id: 'mine', a: 1 } });
  assert.deepEqual(HubKey.shape('DELETE', null, null, ids), { method: 'DELETE', query: { subscriber_key: 'K', device_id: 'D' } });
  assert.deepEqual(HubKey.shape('POST', { a: 1 }, undefined, ids), { method: 'POST', query: { subscriber_key: 'K' } },
    'no body for a POST without one; the caller query is not sent');
  assert.deepEqual(HubKey.shape('get', { a: 1 }, { port: 7879 }, ids),
    { method: 'get', query: { subscriber_key: 'K' }, body: { subscriber_key: 'K', device_id: 'D', device_name: 'N', port: 7879 } },
    'only the upper-case names carry the device id in the query');
});

test('derived device id is the first 32 hex digits of SHA-256 of the seed', async () => {
  const { createHash, webcrypto } = require('node:crypto');
  const id = await HubKey.deriveId({ hostname: 'PC1', user: 'ann', platform: 'win32', arch: 'x64' }, webcrypto.subtle);
  assert.equal(id, createHash('sha256').update('PC1|ann|win32|x64').digest('hex').slice(0, 32));
});

test('job list: the last three of the day, words, counts and bar', () => {
  const now = T0;
  const jobs = [
    { id: 'old', channel: 'sms', list: 'Old', total: 2, at: now - 86400000 },
    { id: 'j1', channel: 'sms', list: 'Choir', total: 4, at: now - 5000 },
    { id: 'j2', channel: 'whatsapp', list: '<b>x</b>', total: 3, at: now - 4000 },
    { id: 'j3', channel: 'sms', list: 'Ushers', total: 10, at: now - 3000 },
    { id: 'j4', channel: 'whatsapp', list: 'Pastors', total: 5, at: now - 2000 },
  ];
  const states = { j4: { status: 'sending', total: 5, sent: 2, failed: 1 }, j3: { status: 'gone' }, j2: { status: 'weird' } };
  const html = Hub.queueHtml(jobs, states, now);
  const ids = [...html.matchAll(/data-job="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(ids, ['j4', 'j3', 'j2']);
  assert.match(html, /WhatsApp to "Pastors": <b>Sending<\/b> 2\/5 · <span[^>]*>1 failed<\/span>/);
  assert.match(html, /width:60%/);
  assert.match(html, /data-hub-stop="j4"/);
  assert.match(html, /SMS to "Ushers": <b>Finished<\/b> 0\/10/);
  assert.doesNotMatch(html, /data-hub-stop="j3"/);
  assert.match(html, /"&lt;b&gt;x&lt;\/b&gt;": <b>weird<\/b>/);
  assert.equal(Hub.queueHtml(jobs.slice(0, 1), {}, now), '');
});
