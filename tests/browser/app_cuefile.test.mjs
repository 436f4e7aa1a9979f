// Cue sheets in and out of the real desk under Xvfb: a LibreOffice-written workbook given to the
// import dialog's file field, and a CSV export saved through the real GTK save dialog, read
// from disk and imported again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { App, ROOT, makeHome, waitFor } from './lib/app.mjs';
import { Desk, toastsSince } from './lib/desk.mjs';
import { saveAs } from './lib/dialog.mjs';

const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
const WORKBOOK = path.join(ROOT, 'tests', 'fixtures', 'cuesheet', 'cuesheet.xlsx');

// Welcome planned for 19:00 today, Keynote ten minutes later: the workbook's "7:15 PM" clock
// cell lands 5 minutes into the keynote.
const seven = new Date(); seven.setHours(19, 0, 0, 0);
const PROGRAMME = { title: 'Gala night', items: [
  { id: 'a', title: 'Welcome', durationSec: 600, plannedStart: seven.getTime() },
  { id: 'b', title: 'Keynote', durationSec: 600, plannedStart: seven.getTime() + 600000 }] };

let app, desk, dir;
before(async () => {
  app = await new App(makeHome(), BASE_ENV).start();
  desk = new Desk(app);
  dir = mkdtempSync(path.join(tmpdir(), 'zq-cuefile-'));
  await desk.ready();
  await waitFor(() => app.exec(`return typeof CueFile === 'object' && typeof Cues === 'object'`), { what: 'cue sheets on the desk' });
  await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`, PROGRAMME);
  await waitFor(() => app.exec(`return CuesShared.selected() && CuesShared.selected().id === 'a'`), { what: 'programme in Cues' });
});
after(async () => {
  if (app) await app.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const sheet = (item) => app.exec(`return CuesShared.sheet(arguments[0]).map((t) => ({ kind: t.kind, at: t.at, title: t.title, dept: t.dept,
  alertMin: t.alertMin, desc: t.desc }))`, item);
const confirmText = () => app.exec(`const b = document.querySelector('.modal.cuefile .body');
  return b ? [...b.children].map((e) => e.textContent.trim()).filter(Boolean) : null`);
async function giveFile(file) {
  await app.exec(`CueFile.importDialog()`);
  await desk.until(() => app.exec(`return !!document.querySelector('.modal.cuefile .cf-file')`), 'import dialog');
  await desk.type('.modal.cuefile .cf-file', file);
  await desk.until(() => app.exec(`return !!document.querySelector('.modal.cuefile [data-a="import"]')`), 'import confirmation');
}

test('a LibreOffice workbook with a cover sheet goes in through the file field', async () => {
  // one cue on Welcome, 298 on Keynote: two of the workbook's three keynote cues still fit
  await app.exec(`CuesShared.importCues([{ item: 'a', dept: '', tag: { at: 400, title: 'Already here' } },
    ...Array.from({ length: 298 }, (_, i) => ({ item: 'b', dept: '', tag: { at: 540, title: 'Filler ' + i } }))], false)`);
  await giveFile(WORKBOOK);
  assert.equal(await app.exec(`return document.querySelector('.modal.cuefile h2').textContent`), 'Import 5 cues');
  assert.deepEqual(await confirmText(), ['cuesheet.xlsx', '2 for Welcome', '3 for Keynote',
    'New departments that will be added: Stage FX',
    '\u26a0 Row 9: \u201cApplause cue\u201d has no time it happens (At), so it was left out.',
    '\u26a0 Rows for items that aren\'t in this programme were left out: \u201c9\u201d. Use the item\'s number or exact title.',
    'Add to the 299 cues already on those items', 'Replace them']);
  assert.equal(await app.exec(`return document.querySelector('.modal.cuefile input[value="add"]').checked`), true);
  await desk.click('.modal.cuefile [data-a="import"]');
  await desk.untilToast('Imported 4 cues and 1 new department. 1 cue left out: an item holds at most 300 cues.');
  assert.equal(await app.exec(`return !!document.querySelector('.modal.cuefile')`), false);

  const fx = await app.exec(`return (Cues.depts().find((d) => d.name === 'Stage FX') || {}).id`);
  assert.ok(fx, 'the new department exists');
  const a = (await sheet('a')).filter((t) => t.title !== 'Already here');
  assert.deepEqual(a, [
    { kind: '', at: 0, title: 'Walk-in music', dept: 'sound', alertMin: 0, desc: '' },
    // a time cell shown as 02:30, markup in a cell kept as text
    { kind: '', at: 150, title: 'Welcome <b>slide</b>', dept: 'projection', alertMin: 0.5, desc: 'Logo, then the host\'s name' }]);
  const b = (await sheet('b')).filter((t) => !t.title.startsWith('Filler'));
  assert.deepEqual(b, [
    { kind: '', at: 75, title: 'Speaker mic live', dept: fx, alertMin: 2, desc: '' },
    { kind: '', at: 300, title: 'Keynote slides', dept: 'graphics', alertMin: 0, desc: '' }]);
  assert.equal((await sheet('b')).length, 300);
  await app.exec(`CuesShared.sheet('a').length = 0; CuesShared.sheet('b').length = 0; CuesShared.commitTimelines()`);
});

test('cues saved as CSV through the save dialog read back from disk, then imported again in place', async () => {
  await app.exec(`CuesShared.importCues([
    { item: 'a', dept: 'sound', tag: { at: 30, title: '=x', who: '@sam' } },
    { item: 'a', dept: '', tag: { at: 90, title: 'Say "go"', shift: 60 } },
    { item: 'a', dept: '', tag: { kind: 'audio', at: 0, title: 'Intro music', audio: { file: 'intro.wav' } } }], false)`);
  await app.exec(`CueFile.exportDialog()`);
  await desk.until(() => desk.shown('.modal.cuefile [data-a="export"]'), 'export dialog');
  assert.match(await app.exec(`return document.querySelector('.modal.cuefile .body').textContent`), /This item: Welcome \(2 cues\)/);
  await desk.click('.modal.cuefile input[name="cf-fmt"][value="csv"]');
  const file = path.join(dir, 'welcome cues.csv');
  await saveAs(() => desk.click('.modal.cuefile [data-a="export"]'), file);
  await desk.untilToast('Saved ' + file);

  const text = readFileSync(file, 'utf8');
  assert.ok(text.startsWith('\ufeff"Item","At","Clock","Lasts","Title","Department",'), text.slice(0, 80));
  assert.ok(!text.endsWith('\r\n'));
  const lines = text.slice(1).split('\r\n');
  assert.equal(lines.length, 3, 'the header and two cues; the audio clip is no cue');
  const cells = (l) => l.slice(1, -1).split('","');
  const head = cells(lines[0]);
  const row = (n) => Object.fromEntries(cells(lines[n]).map((c, i) => [head[i], c]));
  // a phone's title and person are no formulas in a spreadsheet; nor is a signed shift, which is
  // no plain number (the import takes the apostrophe off again)
  assert.deepEqual([row(1).At, row(1).Title, row(1).For, row(1).Department, row(1).Shifted], ['00:30', '\'=x', '\'@sam', 'Sound crew', '']);
  assert.deepEqual([row(2).At, row(2).Title, row(2).Shifted], ['01:30', 'Say ""go""', '\'+01:00']);

  // the same file back in, replacing the item's cues: the titles come back as they were and
  // the audio clip stays
  await giveFile(file);
  assert.deepEqual((await confirmText()).slice(1), ['2 for Welcome', 'Add to the 2 cues already on that item', 'Replace them']);
  await desk.click('.modal.cuefile input[value="replace"]');
  await desk.click('.modal.cuefile [data-a="import"]');
  await desk.untilToast('Imported 2 cues.');
  const back = await sheet('a');
  assert.deepEqual(back.map((t) => [t.kind, t.at, t.title, t.dept]),
    [['audio', 0, 'Intro music', ''], ['', 30, '=x', 'sound'], ['', 90, 'Say "go"', '']]);
});

test('the desk\'s own export without its Item column goes on the shown item; Replace keeps a locked lane', async () => {
  await app.exec(`Cues.open('b')`);
  await waitFor(() => app.exec(`return Cues.selected() && Cues.selected().id === 'b'`), { what: 'Keynote shown' });
  await app.exec(`Cues.importCues([
    { item: 'b', dept: 'projection', tag: { at: 10, title: 'Slides up' } },
    { item: 'b', dept: 'projection', tag: { at: 70, title: 'Slides down' } },
    { item: 'b', dept: 'sound', tag: { at: 0, title: 'Mic on' } },
    { item: 'b', dept: 'sound', tag: { at: 300, title: 'Mic off' } },
    { item: 'b', dept: '', tag: { at: 120, title: 'Applause' } },
    { item: 'b', dept: '', tag: { kind: 'audio', at: 0, title: 'Walk-on', audio: { file: 'walk.wav' } } }], false)`);
  // the export as the desk writes it, less the Item column
  const csv = await app.exec(`const rows = CueFile.rows(Cues.sections('item', false));
    const k = rows[0].indexOf('Item');
    return CueFile.lib.csvText(rows.map((r) => r.filter((c, i) => i !== k)));`);
  assert.ok(!csv.includes('"Item"'));
  const file = path.join(dir, 'no item column.csv');
  writeFileSync(file, csv);
  await app.exec(`CuesShared.toggleLock('dept:projection')`);
  assert.equal(await app.exec(`return CuesShared.isLaneLocked('dept:projection')`), true);

  await giveFile(file);
  assert.equal(await app.exec(`return document.querySelector('.modal.cuefile h2').textContent`), 'Import 5 cues');
  assert.deepEqual((await confirmText()).slice(1), ['5 for Keynote', 'Add to the 5 cues already on that item',
    'Replace them (2 in locked lanes stay)']);
  const since = await desk.toastMark();
  await desk.click('.modal.cuefile input[value="replace"]');
  await desk.click('.modal.cuefile [data-a="import"]');
  await desk.untilToast('Imported 3 cues.', since);
  const toasts = await toastsSince(app, since);
  assert.ok(toasts.includes('2 cues were for locked lanes and left out.'), toasts.join(' | '));
  // the locked lane's cues are the ones that were there; the others came in once, from the file
  const b = await sheet('b');
  assert.deepEqual(b.map((t) => [t.kind, t.at, t.title, t.dept]).sort((x, y) => x[1] - y[1] || x[2].localeCompare(y[2])), [
    ['', 0, 'Mic on', 'sound'], ['audio', 0, 'Walk-on', ''], ['', 10, 'Slides up', 'projection'],
    ['', 70, 'Slides down', 'projection'], ['', 120, 'Applause', ''], ['', 300, 'Mic off', 'sound']]);
  await app.exec(`CuesShared.toggleLock('dept:projection'); CuesShared.sheet('b').length = 0; CuesShared.commitTimelines()`);
});
