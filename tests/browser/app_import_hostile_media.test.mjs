// Crafted pictures, sounds and small lists opened on the desk of the real app while a programme
// runs (made by tests/fixtures/import/hostile-media.js), each through the desk's own file field:
// SVGs added to the image library (an entity bomb, nested `<use>`, a foreignObject, an outside
// picture), WAVs added as sound clips (700,000 cue points, a million empty chunks), a marker file
// of 150,000 lines, a cue sheet and contact lists whose XML carries an entity bomb. Each must
// end, within a deadline of this test's own, in a notice that names the file and says what is
// wrong (or what was left out), while the desk's clock keeps ticking in the same web process,
// and leave the running programme as it was. Good files of the same kinds still open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { App, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const require = createRequire(import.meta.url);
const H = require('../fixtures/import/hostile-media.js');
const FIX = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'fixtures', 'import');
const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-hostile-media-'));
// Each file must be answered well within the reader's own deadline (30 s).
const ANSWER_MS = 25000;

const DTD = 'it holds a document type declaration, which these files never do';
const OUTSIDE = "pictures that load web content or other files can't be used";

test('hostile pictures, sounds and lists on the desk of the real app', async (t) => {
  const app = await new App().start();
  const desk = new Desk(app);
  try {
    await desk.runningProgramme();
    await desk.until(() => app.exec('return Slides.ready()'), 'slides loaded');
    const before = await desk.state();
    const cuesBefore = await app.exec('return JSON.stringify(CuesShared.sheet(CuesShared.selected().id).filter((c) => !c.kind))');

    // The longest gap between ticks of a 20 ms timer on the desk, the clock texts seen, and a
    // mark of this web process (the app reloads a page whose process was killed).
    await app.exec(`window.zqProcess = Math.random().toString(36).slice(2);
      window.zqProbe = { max: 0, last: performance.now(), seen: new Set() };
      setInterval(() => { const p = window.zqProbe, n = performance.now(); p.max = Math.max(p.max, n - p.last); p.last = n;
        p.seen.add(document.getElementById('clock').textContent); }, 20);`);
    const mark = await app.exec('return window.zqProcess');
    const probe = () => app.exec('const p = window.zqProbe, o = { max: p.max, seen: p.seen.size }; p.max = 0; p.seen.clear(); return o;');

    // Opens one file by `open(file)` and waits for the notice `want` (text, or a test of it).
    const opened = async (label, name, bytes, open, want) => {
      const file = path.join(TMP, name);
      fs.writeFileSync(file, bytes);
      await probe();
      const since = await desk.toastMark();
      const t0 = Date.now();
      await open(file);
      let got = null;
      const ok = typeof want === 'string' ? (x) => x === want : want;
      await waitFor(async () => { got = (await desk.toastsSince(since)).find(ok); return !!got; },
        { what: `${label}: the notice for ${name}`, timeout: ANSWER_MS });
      const p = await probe();
      // A frozen desk shows no tick at all; a busy machine may stretch one, never to a second.
      assert.ok(p.max < 1000, `${label}: the desk's timer stalled ${Math.round(p.max)} ms`);
      if (Date.now() - t0 > 1500) assert.ok(p.seen > 1, `${label}: the clock moved while the file was read`);
      assert.equal(await app.exec('return window.zqProcess'), mark, `${label}: the same web process`);
      return got;
    };

    await t.test('pictures: SVG bombs and SVGs that reach outside are refused by name', async () => {
      await app.exec('ImageLib.show()');
      await desk.until(() => desk.shown('#imgLibModal'), 'the image library');
      const count = () => app.exec('return Object.keys(Slides.images()).length');
      const n0 = await count();
      const add = (file) => desk.type('#imgLibGrid input[type=file]', file);
      for (const [label, name, bytes, problem] of [
        ['entity bomb', 'laughs.svg', H.svgEntityBomb(), DTD],
        ['nested <use>', 'copies.svg', H.svgUseBomb(), 'the picture repeats its shapes too many times to be drawn'],
        ['foreignObject', 'page.svg', H.svgForeignObject(), OUTSIDE],
        ['outside picture', 'tracker.svg', H.svgOutsideImage(), OUTSIDE],
        ['SVG named as a PNG', 'laughs.png', H.svgEntityBomb(), DTD]
      ]) {
        await opened(label, name, bytes, add, `Could not add ${name}: ${problem}`);
      }
      assert.equal(await count(), n0, 'no picture was added');
      await opened('a good SVG', 'logo.svg', H.svgGood(), add, 'Added 1 image');
      const rec = await app.exec('const m = Slides.images(); return Object.values(m).find((r) => r.name === "logo")');
      assert.deepEqual([rec.w, rec.h, rec.url.slice(0, 22)], [320, 120, 'data:image/png;base64,']);
      await desk.click('#imgLibDone');
    });

    await t.test('sounds: a WAV of 700,000 cue points keeps 500, one of a million chunks is refused', async () => {
      await app.exec('CueSound.dialog(CuesShared.selected().id)');
      await desk.until(() => desk.shown('.tl-sounddlg'), 'sound dialog');
      const add = (file) => desk.type('.tl-sounddlg .sd-file', file);
      const clips = () => app.exec('return CuesShared.sheet(CuesShared.selected().id).filter((c) => c.kind === "audio").length');
      const got = await opened('cue bomb', 'cue-bomb.wav', H.wavCues(700000, { seconds: 60 }), add, (x) => x.startsWith('Added \u201ccue-bomb\u201d'));
      assert.match(got, /^Added “cue-bomb” \(01:00\), with 500 markers; only the first 500 markers were read$/);
      assert.equal(await app.exec(`return document.querySelectorAll('.tl-sounddlg .sd-marklist li').length`), 60, 'the first 60 shown');
      assert.equal(await clips(), 1);
      await opened('many chunks', 'many-chunks.wav', H.wavManyChunks(1000000), add,
        '\u201cmany-chunks.wav\u201d could not be read: it holds too many chunks to be read');
      assert.equal(await clips(), 1, 'no clip for the refused file');
      await opened('huge marker file', 'markers-huge.txt', H.markerFile(150000), add,
        '\u201cmarkers-huge.txt\u201d: only the first 100,000 lines were read');
      assert.match(await app.exec(`return document.querySelector('.tl-sounddlg [data-s="make"]').textContent`), /^Make 500 cues$/);
      await desk.click('.tl-sounddlg [data-s="done"]');
      await desk.until(async () => !(await desk.shown('.tl-sounddlg')), 'sound dialog closed');
    });

    await t.test('lists: a cue sheet and contact lists carrying an entity bomb are refused by name', async () => {
      await app.exec('CueFile.importDialog()');
      await desk.until(() => app.exec(`return !!document.querySelector('.modal.cuefile .cf-file')`), 'import dialog');
      await opened('cue sheet', 'cues-bomb.fods', H.fodsBomb('cues-unicode.fods'), (f) => desk.type('.modal.cuefile .cf-file', f),
        `\u201ccues-bomb.fods\u201d could not be read: ${DTD}`);
      assert.equal(await app.exec(`return !!document.querySelector('.modal.cuefile [data-a="import"]')`), false, 'no confirmation');
      await app.exec(`document.querySelectorAll('.modal.cuefile').forEach((e) => e.remove())`);

      await desk.openPeople();
      await desk.newContactList('Crew');
      for (const [name, bytes] of [['people-bomb.fods', H.fodsBomb('contacts.fods')], ['people-bomb.ods', H.odsBomb()]]) {
        await opened(name, name, bytes, (f) => desk.type('#pplFile', f), `\u201c${name}\u201d could not be read: ${DTD}`);
      }
      assert.equal(await app.exec('return document.querySelectorAll("#pplRows .ppl-row").length'), 0);
      // the good flat file still reads (without its empty cover sheet)
      const people = fs.readFileSync(path.join(FIX, 'contacts.fods'), 'utf8').replace(/<table:table table:name="Cover">[\s\S]*?<\/table:table>/, '');
      await opened('good contacts', 'people.fods', Buffer.from(people), (f) => desk.type('#pplFile', f),
        'Imported 3 contacts, skipped 1 without a usable number');
      await desk.click('#btnShareClose');
      await desk.until(async () => !(await desk.shown('#shareModal')), 'the sharing dialog closed');
    });

    await t.test('the running programme is as it was', async () => {
      const after = await desk.state();
      assert.deepEqual([after.title, after.status, after.items.map((i) => [i.id, i.title, i.durationSec])],
        [before.title, before.status, before.items.map((i) => [i.id, i.title, i.durationSec])]);
      assert.equal(await app.exec('return JSON.stringify(CuesShared.sheet(CuesShared.selected().id).filter((c) => !c.kind))'), cuesBefore);
      assert.equal(await app.exec('return window.zqProcess'), mark);
    });
  } finally {
    await app.stop();
    fs.rmSync(TMP, { recursive: true, force: true });
  }
});
