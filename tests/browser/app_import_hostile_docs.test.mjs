// Crafted and oversized documents opened on the desk of the real app while a programme runs
// (the file given to the import's file field through WebDriver, as a chosen file): Word
// documents with an entity bomb, with and without a body, one paragraph of millions of runs,
// one table row of 100 MB; PDFs of a page that unpacks to a gigabyte, of 20,000 pages, of one
// page of 2 million text runs; a workbook whose first title is 40 MB; an old workbook cut short;
// a CSV of 600,000 rows (made by tests/fixtures/import/hostile-docs.js). Each ends, within a
// deadline of this test's own, in a notice that names the file and says what is wrong, or in
// the editor with a warning of what was left unread, while the desk's clock keeps ticking; the
// running programme stays as it was and the desk's page is the same page of the same web
// process throughout. A PDF being read is ended by Cancel and by the cap, its worker with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { App, ROOT, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const require = createRequire(import.meta.url);
const { hostileDocs, manyPages } = require('../fixtures/import/hostile-docs.js');
const FIX = path.join(ROOT, 'tests', 'fixtures', 'import');
const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-hostile-docs-'));
// Each file must be answered well within the reader's own deadline (30 s without progress).
const ANSWER_MS = 25000;

// The threads of a process that run a worker's script (WebKit gives each worker one, by this name).
const workerThreads = (pid) => fs.readdirSync(`/proc/${pid}/task`)
  .map((t) => { try { return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim(); } catch { return ''; } })
  .filter((n) => n === 'WebCore: Worker').length;

test('hostile documents on the desk of the real app', async (t) => {
  const cases = await hostileDocs();
  const app = await new App().start();
  const desk = new Desk(app);
  try {
    await desk.runningProgramme();
    const before = await desk.state();
    const [web] = app.webPids();
    assert.ok(web, 'the desk\'s web process');

    // The longest gap between ticks of a 20 ms timer on the desk while a file is read (up to the
    // reader's answer: drawing the editor with what was read is the editor's), and the clock
    // texts seen; the marker stays while the page is the same page (the app reloads a page whose
    // process died).
    await app.exec(`window.zqSame = 'same page'; window.zqProbe = { max: 0, last: performance.now(), seen: new Set(), answered: false };
      setInterval(() => { const p = window.zqProbe, n = performance.now(); if (!p.answered) p.max = Math.max(p.max, n - p.last); p.last = n;
        p.seen.add(document.getElementById('clock').textContent); }, 20);
      const read = FileRead.read;
      FileRead.read = function () { return read.apply(this, arguments).finally(() => { window.zqProbe.answered = true; }); };`);
    const probe = () => app.exec(`const p = window.zqProbe, o = { max: p.max, seen: p.seen.size, same: window.zqSame };
      p.max = 0; p.seen.clear(); p.last = performance.now(); p.answered = false; return o;`);
    const rowTitles = () => app.exec('return [...document.querySelectorAll("#editTable tr.itrow [data-f=title]")].map((e) => e.value)');

    for (const [label, name, bytes, want] of cases) {
      await t.test(label, async () => {
        const file = path.join(TMP, name);
        fs.writeFileSync(file, bytes);
        await probe();
        const since = await desk.toastMark();
        await desk.type('#fileInput', file);
        // Handing a large file to the field through WebDriver holds the page by itself (2.7 s
        // for 58 MB): the probe counts from the reading on.
        await probe();
        const t0 = Date.now();
        if (want.refused) {
          const head = `\u201c${name}\u201d could not be read: `;
          let got = null;
          await waitFor(async () => {
            got = (await desk.toastsSince(since)).find((x) => x.startsWith(head) || x.startsWith('Could not read'));
            return !!got;
          }, { what: `the notice for ${name}`, timeout: ANSWER_MS });
          assert.equal(got, head + want.refused, label);
          assert.equal(await desk.shown('#editModal'), false, `${label}: no editor`);
        } else {
          await waitFor(() => desk.shown('#editModal'), { what: `the editor for ${name}`, timeout: ANSWER_MS });
          try {
            const titles = await rowTitles();
            assert.ok(titles.length > 0, `${label}: items`);
            if (want.warning) assert.ok((await desk.text('importWarnings')).includes(want.warning), `${label}: ${await desk.text('importWarnings')}`);
            if (want.first) assert.equal([...titles[0]].length, want.first, `${label}: the first title is cut`);
          } finally {
            await desk.click('#btnEditCancel');
            await desk.until(async () => !(await desk.shown('#editModal')), 'the editor closed');
          }
        }
        const p = await probe();
        // A frozen desk shows no tick at all; a busy machine may stretch one, never to a second.
        assert.ok(p.max < 1000, `${label}: the desk's timer stalled ${Math.round(p.max)} ms`);
        if (Date.now() - t0 > 1500) assert.ok(p.seen > 1, `${label}: the clock moved while the file was read`);
        assert.equal(p.same, 'same page', `${label}: the same page`);
        assert.deepEqual(app.webPids()[0], web, `${label}: the same web process`);
      });
    }

    const pdf = path.join(TMP, 'slow-pages.pdf');
    fs.writeFileSync(pdf, manyPages(20000));
    const ended = async (since, why) => {
      const want = `\u201cslow-pages.pdf\u201d could not be read: ${why}`;
      await waitFor(() => desk.toastSeen(want, since), { what: want, timeout: ANSWER_MS });
      assert.equal(await desk.shown('#editModal'), false);
      assert.equal(await app.exec('return document.querySelectorAll(".readnote").length'), 0, 'the notice is gone');
      // The reading worker and pdf.js's worker inside it are gone with the reading.
      await waitFor(() => workerThreads(web) === 0, { what: 'the workers to end' });
    };

    await t.test('a PDF being read: the notice names it, and Cancel ends pdf.js too', async () => {
      const since = await desk.toastMark();
      await desk.type('#fileInput', pdf);
      await waitFor(() => desk.shown('.readnote'), { what: 'the reading notice', timeout: ANSWER_MS });
      assert.match(await app.exec('return document.querySelector(".readnote").textContent'), /^Reading \u201cslow-pages\.pdf\u201d\u2026 ?Cancel$/);
      await waitFor(() => workerThreads(web) === 2, { what: 'the reading worker and pdf.js\'s own' });
      await desk.click('.readnote button');
      await ended(since, 'reading was cancelled');
    });

    await t.test('a PDF past the cap is ended, and its message does not call it damaged', async () => {
      await app.exec('FileRead.CAP_MS = 2000');
      const since = await desk.toastMark();
      try {
        await desk.type('#fileInput', pdf);
        await ended(since, 'reading stopped after 2 s, the longest a file may take');
      } finally {
        await app.exec('FileRead.CAP_MS = 180000');
      }
    });

    await t.test('the running programme is as it was, and good documents still open', async () => {
      const after = await desk.state();
      assert.deepEqual([after.title, after.status, after.items.map((i) => [i.id, i.title, i.durationSec])],
        [before.title, before.status, before.items.map((i) => [i.id, i.title, i.durationSec])]);
      // (the Japanese one needs the character maps, which pdf.js's worker fetches itself)
      for (const [name, title] of [['runsheet.docx', 'Panel discussion'], ['runsheet.pdf', 'Panel discussion'], ['cjk-runsheet.pdf', '\u3042\u3044\u3046\u3048\u304a']]) {
        await desk.type('#fileInput', path.join(FIX, name));
        await desk.until(() => desk.shown('#editModal'), `the editor for ${name}`);
        assert.ok((await rowTitles()).includes(title), name);
        await desk.click('#btnEditCancel');
        await desk.until(async () => !(await desk.shown('#editModal')), 'the editor closed');
      }
      assert.equal((await desk.state()).title, before.title);
    });
  } finally {
    await app.stop();
  }
});
