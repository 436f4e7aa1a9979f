// Damaged and crafted run sheets opened on the desk of the real app while a programme runs
// (Programme → Import: the file given to the import's file field through WebDriver, as a chosen
// file): listed sizes too small and too large, a cut stream, one part listed again and again,
// a ZIP64 size and a bomb, for .xlsx, .ods and .docx (made by tests/fixtures/import/hostile.js).
// Each must end in a notice that names the file and the problem, within a deadline of this
// test's own, while the desk's clock keeps ticking, and leave the running programme as it was.
// A slow file shows its notice with Cancel, which ends the reading (the desk's buttons working
// meanwhile); one past the deadline is ended too. A good file opens as before afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { App, ROOT, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const require = createRequire(import.meta.url);
const { hostileFiles, cutPackage, slowBook } = require('../fixtures/import/hostile.js');
const FIX = path.join(ROOT, 'tests', 'fixtures', 'import');
const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-hostile-'));
// Each file must be answered well within the reader's own deadline (30 s).
const ANSWER_MS = 25000;

test('hostile files on the desk of the real app', async (t) => {
  const app = await new App().start();
  const desk = new Desk(app);
  try {
    await desk.runningProgramme();
    let since = await desk.toastMark();
    const before = await desk.state();

    // The longest gap between ticks of a 20 ms timer on the desk, and the clock texts seen.
    await app.exec(`window.zqProbe = { max: 0, last: performance.now(), seen: new Set() };
      setInterval(() => { const p = window.zqProbe, n = performance.now(); p.max = Math.max(p.max, n - p.last); p.last = n;
        p.seen.add(document.getElementById('clock').textContent); }, 20);`);
    const probe = () => app.exec('const p = window.zqProbe, o = { max: p.max, seen: p.seen.size }; p.max = 0; p.seen.clear(); return o;');

    for (const [label, name, bytes, problem] of hostileFiles()) {
      await t.test(label, async () => {
        const file = path.join(TMP, name);
        fs.writeFileSync(file, bytes);
        await probe();
        since = await desk.toastMark();
        const t0 = Date.now();
        await desk.type('#fileInput', file);
        const head = `\u201c${name}\u201d could not be read: `;
        let got = null;
        await waitFor(async () => {
          got = (await desk.toastsSince(since)).find((x) => x.startsWith(head) || x.startsWith('Could not read'));
          return !!got;
        }, { what: `the notice for ${name}`, timeout: ANSWER_MS });
        assert.ok(got.startsWith(head) && got.includes(problem), `${label}: ${got}`);
        const p = await probe();
        // A frozen desk shows no tick at all; a busy machine may stretch one, never to a second.
        assert.ok(p.max < 1000, `${label}: the desk's timer stalled ${Math.round(p.max)} ms`);
        if (Date.now() - t0 > 1500) assert.ok(p.seen > 1, `${label}: the clock moved while the file was read`);
        assert.equal(await desk.shown('#editModal'), false, `${label}: no editor`);
      });
    }

    const slow = path.join(TMP, 'slow-book.xlsx');
    fs.writeFileSync(slow, slowBook(100000));
    // the notice that names a refused file and its problem, shown since `since`
    const refused = async (name, problem) => {
      const want = `\u201c${name}\u201d could not be read: ${problem}`;
      await waitFor(() => desk.toastSeen(want, since), { what: want, timeout: ANSWER_MS });
    };
    const ended = async (why) => {
      await refused('slow-book.xlsx', why);
      assert.equal(await desk.shown('#editModal'), false);
      assert.equal(await app.exec('return document.querySelectorAll(".readnote").length'), 0, 'the notice is gone');
    };

    await t.test('a slow file: the notice names it, and Cancel ends the reading', async () => {
      since = await desk.toastMark();
      await desk.type('#fileInput', slow);
      await waitFor(() => desk.shown('.readnote'), { what: 'the reading notice', timeout: ANSWER_MS });
      assert.match(await app.exec('return document.querySelector(".readnote").textContent'), /^Reading \u201cslow-book\.xlsx\u201d\u2026 ?Cancel$/);
      // The desk's buttons work while the file is read: Next moves the running programme on, and
      // Prev brings it back.
      const at = (await desk.state()).currentIndex;
      await desk.click('#btnNext');
      await desk.until(async () => (await desk.state()).currentIndex === at + 1, 'the next item while reading');
      await desk.click('#btnPrev');
      await desk.until(async () => (await desk.state()).currentIndex === at, 'back while reading');
      assert.ok(await desk.shown('.readnote'), 'still reading');
      await desk.click('.readnote button');
      await ended('reading was cancelled');
    });

    await t.test('a reading past the deadline is ended', async () => {
      await app.exec('FileRead.DEADLINE_MS = 1000');
      since = await desk.toastMark();
      try {
        await desk.type('#fileInput', slow);
        await ended('reading stopped after 1 s without progress');
      } finally {
        await app.exec('FileRead.DEADLINE_MS = 30000');
      }
    });

    await t.test('a cue sheet, a contact list and a presentation cut short are refused by name', async () => {
      const write = (name, kind) => { const [bytes, problem] = cutPackage(kind); fs.writeFileSync(path.join(TMP, name), bytes); return problem; };

      // Cue sheet, through the Timeline's import dialog: no confirmation, no cue.
      let problem = write('cues-cut.xlsx', 'xlsx');
      const cuesBefore = await app.exec('return JSON.stringify(CuesShared.sheet(CuesShared.selected().id))');
      since = await desk.toastMark();
      await app.exec('CueFile.importDialog()');
      await desk.until(() => app.exec(`return !!document.querySelector('.modal.cuefile .cf-file')`), 'import dialog');
      await desk.type('.modal.cuefile .cf-file', path.join(TMP, 'cues-cut.xlsx'));
      await refused('cues-cut.xlsx', problem);
      assert.equal(await app.exec(`return !!document.querySelector('.modal.cuefile [data-a="import"]')`), false, 'no confirmation');
      assert.equal(await app.exec('return JSON.stringify(CuesShared.sheet(CuesShared.selected().id))'), cuesBefore);

      // Contact list, into a new list that stays empty.
      problem = write('people-cut.xlsx', 'xlsx');
      await desk.openPeople();
      await desk.newContactList('Crew');
      since = await desk.toastMark();
      await desk.type('#pplFile', path.join(TMP, 'people-cut.xlsx'));
      await refused('people-cut.xlsx', problem);
      assert.equal(await app.exec('return document.querySelectorAll("#pplRows .ppl-row").length'), 0);
      await desk.click('#btnShareClose');
      await desk.until(async () => !(await desk.shown('#shareModal')), 'the sharing dialog closed');

      // Presentation, through the Slides tab: no note made.
      problem = write('talk-cut.pptx', 'pptx');
      await desk.until(() => app.exec('return Slides.ready()'), 'slides loaded');
      const notes = () => app.exec('return document.querySelectorAll("#noteList .sl-row").length');
      const before = await notes();
      since = await desk.toastMark();
      await desk.type('#pptxFile', path.join(TMP, 'talk-cut.pptx'));
      await refused('talk-cut.pptx', problem);
      assert.equal(await notes(), before);
    });

    await t.test('the running programme is as it was, and a good file still opens', async () => {
      const after = await desk.state();
      assert.deepEqual([after.title, after.status, after.items.map((i) => [i.id, i.title, i.durationSec])],
        [before.title, before.status, before.items.map((i) => [i.id, i.title, i.durationSec])]);
      await desk.type('#fileInput', path.join(FIX, 'runsheet-times.xlsx'));
      await desk.until(() => desk.shown('#editModal'), 'the editor');
      assert.ok((await app.exec('return document.querySelectorAll("#editTable tr.itrow").length')) > 0);
      await desk.click('#btnEditCancel');
      assert.equal((await desk.state()).title, before.title);
    });
  } finally {
    await app.stop();
  }
});
