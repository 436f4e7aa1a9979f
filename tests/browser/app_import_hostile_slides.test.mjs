// Crafted presentations, note files and text files opened through the Slides tab of the real app
// while a programme runs (made by tests/fixtures/import/hostile-slides.js, given to the tab's file
// fields through WebDriver, as chosen files): entity bombs in a slide and in presentation.xml,
// 150 MB of empty elements, a text run of 100 MB, a deck of 20,000 slides, a note file of a
// million pages and a text of three million lines. Each must end in a clear notice within a
// deadline of this test's own while the desk's clock keeps ticking, leave the running programme
// and (for a refused file) the slides library as they were, in the same web process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { App, ROOT, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const require = createRequire(import.meta.url);
const H = require('../fixtures/import/hostile-slides.js');
const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-hostile-slides-'));
// Each file must be answered well within the reader's own deadline (30 s); a step that does not
// end within STEP (a desk frozen in a WebDriver call) fails on its own.
const ANSWER_MS = 25000;
const STEP = { timeout: 90000 };

test('hostile slides files on the desk of the real app', { timeout: 20 * 60000 }, async (t) => {
  const app = await new App().start();
  const desk = new Desk(app);
  try {
    await desk.runningProgramme();
    await desk.until(() => app.exec('return Slides.ready()'), 'slides loaded');
    const before = await desk.state();

    // A page that was killed and reloaded by the window loses this mark.
    await app.exec('window.zqSame = "same page"');
    const samePage = async (what) => assert.equal(await app.exec('return window.zqSame || null'), 'same page', `${what}: the same web process`);
    // The longest gap between ticks of a 20 ms timer on the desk, and the clock texts seen.
    await app.exec(`window.zqProbe = { max: 0, last: performance.now(), seen: new Set() };
      setInterval(() => { const p = window.zqProbe, n = performance.now(); p.max = Math.max(p.max, n - p.last); p.last = n;
        p.seen.add(document.getElementById('clock').textContent); }, 20);`);
    const probe = () => app.exec('const p = window.zqProbe, o = { max: p.max, seen: p.seen.size }; p.max = 0; p.seen.clear(); return o;');
    const library = () => app.exec('return JSON.stringify([SlidesShared.state.lib, Object.keys(SlidesShared.state.images)])');
    const noteCount = () => app.exec('return SlidesShared.state.lib.playlists.reduce((a, p) => a + p.notes.length, 0)');
    const write = (name, bytes) => { const f = path.join(TMP, name); fs.writeFileSync(f, bytes); return f; };

    // Opens the file through a file field and waits for a notice matching `want`; checks the desk
    // kept its clock and its page meanwhile.
    // Making a note of 200 pages (its tiles, the store, the phones' copy) is the page's own work
    // after the reading; its pauses are measured by bench/import/app-slides-import.mjs. Here it
    // may stretch a tick on a loaded test machine, but never freeze the desk.
    const NOTE_MS = 3000;
    async function open(label, field, file, want, limit = 1000) {
      await probe();
      const since = await desk.toastMark();
      const t0 = Date.now();
      await desk.type(field, file);
      let got = null;
      await waitFor(async () => {
        got = (await desk.toastsSince(since)).find((x) => want.test(x) || /^Could not read/.test(x));
        return !!got;
      }, { what: `the notice for ${label}`, timeout: ANSWER_MS });
      const p = await probe();
      // A frozen desk shows no tick at all; a busy machine may stretch one, never to a second.
      assert.ok(p.max < limit, `${label}: the desk's timer stalled ${Math.round(p.max)} ms`);
      if (Date.now() - t0 > 1500) assert.ok(p.seen > 1, `${label}: the clock moved while the file was read`);
      await samePage(label);
      return got;
    }

    for (const [label, name, bytes, problem] of H.hostileDecks()) {
      await t.test(label, STEP, async () => {
        const lib = await library();
        const got = await open(label, '#pptxFile', write(name, bytes), /could not be read: /);
        assert.equal(got, `\u201c${name}\u201d could not be read: ${problem}`);
        assert.equal(await library(), lib, `${label}: the slides library is as it was`);
      });
    }

    await t.test('a deck of 20,000 slides becomes a note of its first 200, with a notice', STEP, async () => {
      const notes = await noteCount();
      const got = await open('20,000 slides', '#pptxFile', write('many.pptx', H.manySlides(20000)), /^Imported "many"/, NOTE_MS);
      assert.equal(got, 'Imported "many": 200 slides, 1 picture in the library folder "many"; only the first 200 slides were read');
      assert.equal(await noteCount(), notes + 1);
      assert.deepEqual(await app.exec('const n = Slides.note(); return [n.title, n.pages.length, n.pages[199].objs.find(o => o.t === "text").blocks[0].runs[0].x]'),
        ['many', 200, 'Slide 200']);
      // The page grid draws 200 tiles without holding the desk either.
      await desk.click('#mainTabs [data-tab="slides"]');
      await desk.until(() => app.exec('return document.querySelectorAll("#pageGrid .pg-tile[data-i]").length === 200'), 'the 200 tiles');
      assert.ok((await probe()).max < NOTE_MS, 'the grid drew without a stall');
    });

    await t.test('a note file of a million pages becomes a note of its first 200, with a notice', STEP, async () => {
      const got = await open('a million pages', '#noteFile', write('million.zqnote', H.bigNote(1000000, 1000000)), /^Imported \u201cBig note\u201d/, NOTE_MS);
      assert.equal(got, 'Imported \u201cBig note\u201d: 200 pages; only the first 200 pages were read; pages holding more than a page can show were cut');
      assert.deepEqual(await app.exec('const n = Slides.note(); return [n.title, n.pages.length, n.pages[0].blocks[0].runs[0].x.length < 20000]'), ['Big note', 200, true]);
    });

    await t.test('a text of three million lines offers its first 200 pages each way, with a notice', STEP, async () => {
      await probe();
      const file = write('song.txt', H.bigText(3000000));
      await desk.type('#txtFile', file);
      await waitFor(() => desk.shown('#txtImportModal'), { what: 'the text import dialog', timeout: ANSWER_MS });
      assert.deepEqual(await app.exec('return [...document.querySelectorAll("#txtImportModal .chip")].map(c => c.textContent)'), ['200 pages', '200 pages', '1 page']);
      const since = await desk.toastMark();
      await desk.click('#txtImportGo');
      await desk.until(() => desk.toastSeen('Imported \u201csong\u201d: 200 pages; only the first 8 MB of the file were read; only the first 200 pages were read', since), 'the import notice');
      const p = await probe();
      assert.ok(p.max < NOTE_MS, `the desk's timer stalled ${Math.round(p.max)} ms`);
      await samePage('the text');
      assert.equal(await app.exec('return Slides.note().pages.length'), 200);
    });

    await t.test('the running programme is as it was, and a good deck still imports', STEP, async () => {
      const after = await desk.state();
      assert.deepEqual([after.title, after.status, after.items.map((i) => [i.id, i.title, i.durationSec])],
        [before.title, before.status, before.items.map((i) => [i.id, i.title, i.durationSec])]);
      const since = await desk.toastMark();
      await desk.type('#pptxFile', path.join(ROOT, 'tests', 'fixtures', 'pptx', 'wide.pptx'));
      const title = 'Welcome & <hello>';
      await desk.until(() => desk.toastSeen(`Imported "${title}": 2 slides, 2 pictures in the library folder "${title}"`, since), 'the good deck');
      await samePage('the good deck');
    });
  } finally {
    await app.stop();
    fs.rmSync(TMP, { recursive: true, force: true });
  }
});
