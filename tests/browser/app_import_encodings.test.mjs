// Files written by other programs, given to the real desk's own file fields: PDFs in Japanese,
// Chinese and Korean fonts, LibreOffice's UTF-16 "Unicode text" and UTF-8 CSV, workbooks in the
// 1904 date system, a contact workbook whose first sheet is empty, and contact lists typed in
// Calc with mobile numbers stored as numbers. Each is read by the importer it belongs to: the
// programme, cue sheets, contact lists and marker files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, ROOT, makeHome, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const FIX = path.join(ROOT, 'tests', 'fixtures', 'import');
const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

// The web view reads a UTF-16 file with its byte-order mark as text by itself; these copies of
// LibreOffice's files have none, as other programs write them.
const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-encodings-'));
const unmarked = (name, out, bigEndian) => {
  const le = fs.readFileSync(path.join(FIX, name)).subarray(2);
  fs.writeFileSync(path.join(TMP, out), bigEndian ? Buffer.from(le).swap16() : le);
  return path.join(TMP, out);
};

const toasts = (app) => app.exec('return [...document.querySelectorAll(".toast")].map(t => t.textContent)');
const rows = (app) => app.exec(`return [...document.querySelectorAll('#editTable tr.itrow')].map((r) =>
  ['title', 'speaker', 'start'].map((f) => r.querySelector('[data-f="' + f + '"]').value))`);

test('files from other programs in the real desk', async (t) => {
  const app = await new App(makeHome(), BASE_ENV).start();
  const desk = new Desk(app);
  // among the notices since the last mark, so an earlier one with the same text does not count
  let since = 0;
  const toast = (text) => waitFor(() => desk.toastSeen(text, since), { what: `notice "${text}"` });
  try {
    await desk.ready();

    await t.test('programmes: CJK PDFs, Unicode text, 1904 workbooks', async () => {
      const today = (hm) => { const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}T${hm}`; };
      const unicode = [['Ouverture – Chœur', 'Zoë Ødegård', today('19:00')], ['日本語の歌', 'ʤun, "the choir"', today('19:15')],
        ['Finale 🎺', '', today('19:35')]];
      const cases = [
        ['cjk-runsheet.pdf', '春の集い 2026', [['あいうえお', '', today('10:00')], ['日本語', '', today('10:30')],
          ['中文讲座', '', today('11:00')], ['한국어', '', today('11:30')]]],
        ['cjk-mixed.pdf', 'Spring ABC', [['ABC 日本語', '', today('09:00')], ['お茶 Tea', '', today('09:45')]]],
        ['programme-unicode.txt', 'Fête de la musique', unicode],
        [unmarked('programme-unicode.txt', 'programme-be.txt', true), 'Fête de la musique', unicode],
        ...['xlsx', 'xls'].map((ext) => [`programme-1904.${ext}`, 'Harvest Weekend', [['Welcome', '', '2026-03-14T10:00'],
          ['Harvest hymn', '', '2026-03-14T10:10'], ['Thanksgiving', '', '2026-03-15T09:30']]])
      ];
      for (const [name, title, want] of cases) {
        await desk.type('#fileInput', path.isAbsolute(name) ? name : path.join(FIX, name));
        await waitFor(async () => (await desk.shown('#editModal')) &&
          (await app.exec('return document.getElementById("editTitle").value')) === title, { what: `the editor with ${name}` });
        assert.deepEqual(await rows(app), want, name);
        assert.deepEqual(await toasts(app), [], name);
        await desk.click('#btnEditCancel');
        await desk.until(async () => !(await desk.shown('#editModal')), 'the editor closed');
      }
    });

    await t.test('cue sheets: Unicode text through the import dialog', async () => {
      const seven = new Date(); seven.setHours(19, 0, 0, 0);
      await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`, { title: 'Gala',
        items: [{ id: 'a', title: 'Welcome', durationSec: 600, plannedStart: seven.getTime() },
          { id: 'b', title: 'Talk', durationSec: 600, plannedStart: seven.getTime() + 600000 }] });
      await waitFor(() => app.exec(`return !!CuesShared.selected() && CuesShared.selected().id === 'a'`), { what: 'programme in Cues' });
      const lines = () => app.exec(`return [...document.querySelector('.modal.cuefile .body').children].map((e) => e.textContent.trim())`);
      const give = async (file) => {
        await app.exec('CueFile.importDialog()');
        await desk.until(() => app.exec(`return !!document.querySelector('.modal.cuefile .cf-file')`), 'import dialog');
        await desk.type('.modal.cuefile .cf-file', file);
        await desk.until(() => app.exec(`return !!document.querySelector('.modal.cuefile [data-a="import"]')`), 'import confirmation');
      };
      await give(path.join(FIX, 'cues-unicode.txt'));
      assert.deepEqual(await lines(), ['cues-unicode.txt', '1 for Welcome', '1 for Talk', 'New departments that will be added: Éclairage']);
      await desk.click('.modal.cuefile [data-a="import"]');
      await toast('Imported 2 cues and 1 new department.');
      const cues = () => app.exec(`return ['a', 'b'].map((id) => CuesShared.sheet(id).map((c) => [c.at, c.title, c.desc, CuesShared.deptName(c.dept)]))`);
      const want = [[30, 'Lumière – scène', 'Zoë, "doucement"', 'Éclairage'], [75, '字幕：日本語', 'ʤ 🎤', '']];
      assert.deepEqual(await cues(), [[want[0]], [want[1]]]);
      // Without its mark, in place of the cues already there; the department exists by now.
      await give(unmarked('cues-unicode.txt', 'cues-le.txt', false));
      assert.deepEqual((await lines()).slice(0, 3), ['cues-le.txt', '1 for Welcome', '1 for Talk']);
      await desk.click('.modal.cuefile input[value="replace"]');
      await desk.click('.modal.cuefile [data-a="import"]');
      await toast('Imported 2 cues.');
      assert.deepEqual(await cues(), [[want[0]], [want[1]]]);
    });

    await t.test('marker files: UTF-16 label and marker lists in the sound dialog', async () => {
      for (const [name, want] of [['markers-utf16.txt', ['Intro – Ouvertüre', '日本語のコーラス']], ['markers-utf16be.csv', ['Refrain ʤ', 'Brücke']]]) {
        await app.exec(`CueSound.dialog('a')`);
        await desk.until(() => desk.shown('.tl-sounddlg'), 'sound dialog');
        await desk.type('.tl-sounddlg .sd-file', path.join(FIX, name));
        await desk.until(() => app.exec(`return document.querySelectorAll('.tl-sounddlg .sd-marklist li').length === 2`), `markers of ${name}`);
        const shown = await app.exec(`return [...document.querySelectorAll('.tl-sounddlg .sd-marklist li')].map((li) => li.textContent)`);
        for (let k = 0; k < 2; k++) assert.ok(shown[k].includes(want[k]), `${name}: ${shown[k]}`);
        await desk.click('.tl-sounddlg [data-s="done"]');
        await desk.until(async () => !(await desk.shown('.tl-sounddlg')), 'sound dialog closed');
      }
    });

    await t.test('contact lists: UTF-8 and UTF-16 text, and an empty first sheet named', async () => {
      await desk.openPeople();
      await desk.newContactList('Chœur');
      const names = () => app.exec('return [...document.querySelectorAll("#pplRows .ppl-row")].map(r => r.querySelector(".ppl-name").textContent + " " + r.querySelector(".ppl-phone").textContent)');
      const people = ['ʤon Ødegård +233241234567', 'Łucja Żółć +233201112222', '山田 花子 +442079460958'];
      await desk.type('#pplFile', path.join(FIX, 'contacts-utf8.csv'));
      await toast('Imported 3 contacts, skipped 1 without a usable number');
      assert.deepEqual(await names(), people);
      // The same people again from the UTF-16 file: already in the list, nothing doubled.
      await app.exec('document.querySelectorAll(".toast").forEach((e) => e.remove())');
      since = await desk.toastMark();
      await desk.type('#pplFile', path.join(FIX, 'contacts-unicode.txt'));
      await toast('Imported 3 contacts, skipped 1 without a usable number');
      assert.deepEqual(await names(), people);
      await desk.type('#pplFile', path.join(FIX, 'contacts-cover.xlsx'));
      await toast('Could not import contacts-cover.xlsx: the first sheet, \u201cCover\u201d, is empty');
      assert.deepEqual(await names(), people);
    });

    await t.test('contact lists typed in Calc: numbers stored as numbers keep every digit', async () => {
      const numbers = () => app.exec('return [...document.querySelectorAll("#pplRows .ppl-row .ppl-phone")].map(e => e.textContent)');
      const want = ['+447700900555', '+971501234567', '+972501234567', '+491701234567890', '+447700900666', '+233241234567', '+233201112222'];
      for (const ext of ['xlsx', 'ods']) {
        await desk.newContactList('Parents ' + ext);
        since = await desk.toastMark();
        await desk.type('#pplFile', path.join(FIX, 'contacts-numbers.' + ext));
        await toast('Imported 7 contacts');
        assert.deepEqual(await numbers(), want, ext);
      }
    });
  } finally {
    await app.stop();
    fs.rmSync(TMP, { recursive: true, force: true });
  }
});
