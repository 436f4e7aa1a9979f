// Importing programmes on the desk of the real app: files given to the import's file field
// through WebDriver, the imported mode of the editor, loading, the replace question while a
// programme runs, failures that leave the programme alone, drops on the window, and a workbook
// whose starts and durations are time cells.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, ROOT } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const FIX = path.join(ROOT, 'tests', 'fixtures', 'import');
const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-import-'));

const toasts = (app) => app.exec('return [...document.querySelectorAll(".toast")].map(t => t.textContent)');
const rowTitles = (app) => app.exec('return [...document.querySelectorAll("#editTable [data-f=\\"title\\"]")].map(f => f.value)');
const rowStarts = (app) => app.exec('return [...document.querySelectorAll("#editTable [data-f=\\"start\\"]")].map(f => f.value)');

test('import on the desk of the real app', async (t) => {
  const app = await new App().start();
  const desk = new Desk(app);
  // Notices are looked for among those since the last file given, so an earlier one with the
  // same text does not count.
  let since = 0;
  const give = async (file) => { since = await desk.toastMark(); await desk.type('#fileInput', file); };
  const editorOpen = () => desk.until(() => desk.shown('#editModal'), 'the editor');
  const toast = (text) => desk.until(() => desk.toastSeen(text, since), `notice "${text}"`);
  try {
    await desk.ready();

    await t.test('a LibreOffice run sheet opens in the editor in imported mode and loads', async () => {
      await give(path.join(FIX, 'runsheet.docx'));
      await editorOpen();
      assert.equal(await desk.text('editHeading'), 'Imported programme \u2014 check and confirm');
      assert.equal(await desk.text('btnEditSave'), 'Use this programme');
      assert.equal(await app.exec('return document.getElementById("editTitle").value'), 'Spring Conference 2026');
      assert.ok(await desk.shown('#dayFirstWrap'), 'day/month box shown');
      assert.equal(await desk.shown('#dropZone'), false, 'drop area hidden');
      // the menu's hint, the drop area and the file field say what the import reads
      assert.deepEqual(await app.exec(`return [document.querySelector('#btnImport .hint').textContent,
        document.getElementById('dropZone').textContent, document.getElementById('fileInput').accept]`),
      ['Excel, CSV, Word, PDF or JSON', 'Drop a Excel, CSV, Word, PDF or JSON file here, or browse…',
        '.xlsx,.xls,.ods,.csv,.txt,.docx,.doc,.pdf,.json']);
      assert.equal(await app.exec('return document.getElementById("chkCascade").checked'), false);
      // The file chooser is emptied so the same file can be chosen again.
      assert.equal(await app.exec('return document.getElementById("fileInput").value'), '');
      assert.deepEqual(await rowTitles(app), ['Welcome', 'Keynote', 'Coffee break', 'Panel discussion', 'Closing remarks']);
      // The file's own times stand: the date from the line above the table, the times from the table.
      assert.deepEqual(await rowStarts(app), ['2026-03-14T09:00', '2026-03-14T09:10', '2026-03-14T09:55',
        '2026-03-14T10:15', '2026-03-14T10:55']);
      // The line between the two parts of the table became a section heading, which the reader warns about.
      assert.ok(await desk.shown('#importWarnings'));
      assert.match(await desk.text('importWarnings'), /^Please check:Found 1 section heading\./);

      await desk.click('#btnEditSave');
      const st = await desk.state();
      assert.equal(st.title, 'Spring Conference 2026');
      assert.equal(st.status, 'ready');
      await toast(`Loaded ${st.items.length} items.`);
      assert.equal(await desk.shown('#editModal'), false);
      assert.deepEqual(st.items.map((i) => [i.title, i.durationSec / 60, i.header ? i.header.text : '']), [
        ['Welcome', 10, ''], ['Keynote', 45, ''], ['Coffee break', 20, ''], ['Panel discussion', 40, 'Session two'],
        ['Closing remarks', 5, '']]);
    });

    await t.test('files that cannot be read leave the programme untouched', async () => {
      const before = await desk.state();
      const cases = [
        // the PDF library's own words ("Invalid PDF structure.") are not the operator's
        ['broken.pdf', '\u201cbroken.pdf\u201d could not be read: it is damaged'],
        ['scanned.pdf', 'Could not read that file: this PDF has no text in it (a scanned page?). Export it from Word or Excel as text, or use the template'],
        ['runsheet.doc', 'Could not read that file: old .doc files are not supported. Open it in Word and save it as .docx']
      ];
      for (const [name, msg] of cases) {
        await give(path.join(FIX, name));
        await toast(msg);
        assert.equal(await desk.shown('#editModal'), false, name);
      }
      const after = await desk.state();
      assert.deepEqual([after.title, after.items.map((i) => i.id)], [before.title, before.items.map((i) => i.id)]);
    });

    await t.test('the printed PDF, chosen twice, reads twice', async () => {
      for (let n = 0; n < 2; n++) {
        await give(path.join(FIX, 'runsheet.pdf'));
        await editorOpen();
        assert.ok((await rowTitles(app)).includes('Panel discussion'));
        await desk.click('#btnEditCancel');
        assert.equal(await desk.shown('#editModal'), false);
      }
    });

    await t.test('the day/month box reads the last file again', async () => {
      const csv = path.join(TMP, 'Harvest_Supper-Plan.csv');
      fs.writeFileSync(csv, 'Date,Time,Title,Duration\n03/04/2026,10:00,Grace,5\n03/04/2026,10:05,Supper,60\n');
      await give(csv);
      await editorOpen();
      assert.equal(await app.exec('return document.getElementById("editTitle").value'), 'Harvest Supper Plan');
      assert.deepEqual(await rowStarts(app), ['2026-04-03T10:00', '2026-04-03T10:05']);
      // A change in the table is replaced by the new reading.
      await desk.clear('#editTable tr.itrow:nth-of-type(1) [data-f="title"]');
      await desk.type('#editTable tr.itrow:nth-of-type(1) [data-f="title"]', 'Changed');
      await desk.click('#chkDayFirst');
      await desk.until(async () => (await rowStarts(app))[0] === '2026-03-04T10:00', 'month-first reading');
      assert.deepEqual(await rowTitles(app), ['Grace', 'Supper']);
      await desk.click('#chkDayFirst');
      await desk.until(async () => (await rowStarts(app))[0] === '2026-04-03T10:00', 'day-first reading');
      // A file that fails leaves the open editor as it was.
      await give(path.join(FIX, 'broken.docx'));
      // A damaged package is refused by name.
      await desk.until(async () => (await desk.toastsSince(since)).some((x) => x.startsWith('\u201cbroken.docx\u201d could not be read: ')), 'the failure notice');
      assert.ok(await desk.shown('#editModal'));
      assert.deepEqual(await rowTitles(app), ['Grace', 'Supper']);
      await desk.click('#btnEditCancel');
    });

    await t.test('while a programme runs, loading a file asks first', async () => {
      await desk.click('#btnStart');
      await desk.until(async () => (await desk.state()).status === 'running', 'running');
      await give(path.join(FIX, 'typed.docx'));
      await editorOpen();
      await desk.click('#btnEditSave');
      await desk.until(() => desk.shown('.desk-ask'), 'the replace question');
      assert.equal(await app.exec('return document.querySelector(".desk-ask .ask-body").textContent'),
        'Replace the running programme with this file? Times recorded so far will be cleared. (Export the report first if you need it.) ' +
        'To change the current programme without losing anything, use Edit instead.');
      assert.equal(await app.exec('return document.querySelector(".desk-ask [data-a=\\"1\\"]").textContent'), 'Replace programme');
      await desk.answer(false);
      assert.ok(await desk.shown('#editModal'), 'the editor stays open');
      assert.equal((await desk.state()).title, 'Spring Conference 2026');

      await desk.click('#btnEditSave');
      await desk.answer(true);
      await desk.until(async () => (await desk.state()).title === 'Evening Concert', 'the new programme');
      const st = await desk.state();
      assert.equal(st.status, 'ready');
      assert.deepEqual(st.items.map((i) => i.title), ['Doors and welcome', 'First half', 'Interval', 'Second half', 'Encore']);
      await toast('Loaded 5 items.');
    });

    await t.test('drops on the window: the highlight, a programme file, pictures without a library', async () => {
      const drop = (files) => app.execAsync(`const done = arguments[arguments.length - 1];
        const dt = new DataTransfer();
        for (const [name, type, text] of arguments[0]) dt.items.add(new File([text], name, { type }));
        const zone = document.getElementById('dropZone');
        document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
        const lit = zone.classList.contains('over');
        const ev = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
        document.body.dispatchEvent(ev);
        done({ lit, after: zone.classList.contains('over'), prevented: ev.defaultPrevented });`, files);
      const csv = 'Time,Title,Duration\n18:00,Arrivals,30\n18:30,Dinner,90\n';
      // A picture first: the picture goes to the image library (not in this build) and the CSV is ignored.
      let r = await drop([['photo.JPG', '', 'x'], ['late.csv', 'text/csv', csv]]);
      assert.deepEqual(r, { lit: true, after: false, prevented: true });
      assert.equal(await desk.shown('#editModal'), false);
      // A CSV first: it is imported, the picture after it ignored.
      r = await drop([['Gala_Dinner.csv', 'text/csv', csv], ['photo.png', 'image/png', 'x']]);
      await editorOpen();
      assert.equal(await app.exec('return document.getElementById("editTitle").value'), 'Gala Dinner');
      assert.deepEqual(await rowTitles(app), ['Arrivals', 'Dinner']);
      await desk.click('#btnEditCancel');
    });

    await t.test('a run sheet typed in LibreOffice with time cells keeps its starts, durations and notes', async () => {
      await give(path.join(FIX, 'runsheet-times.xlsx'));
      await editorOpen();
      assert.equal(await app.exec('return document.getElementById("editTitle").value'), 'Harvest Weekend');
      assert.deepEqual(await rowStarts(app), ['2026-03-14T09:00', '2026-03-14T09:15', '2026-03-14T10:00',
        '2026-03-14T10:15', '2026-03-14T13:30', '2026-03-15T18:00', '2026-03-16T09:30']);
      assert.deepEqual(await app.exec('return [...document.querySelectorAll("#editTable [data-f=\\"dur\\"]")].map(f => f.value)'),
        ['15', '45', '2:30', '70', '45', '1530', '30']);
      // Every duration was read: no warnings.
      assert.equal(await desk.text('importWarnings'), '');
      await desk.click('#btnEditSave');
      await desk.until(async () => (await desk.state()).title === 'Harvest Weekend', 'the run sheet loaded');
      const st = await desk.state();
      assert.deepEqual(st.items.map((i) => [i.title, i.durationSec, i.description]), [
        ['Welcome', 900, 'Doors open at 8:30'], ['Harvest hymn', 2700, '13/03/2026'], ['Notices', 150, ''],
        ['Talk', 4200, '12:30'], ['Lunch', 2700, '08:30 AM'], ['Camp night', 91800, ''], ['Breakfast', 1800, '']]);
      await toast('Loaded 7 items.');
    });
  } finally {
    await app.stop();
  }
});
