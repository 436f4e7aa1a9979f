// Slides imports inside the real app (needs the built binary, ZQ_BUILD_DIR, default build/, and a
// display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/import/app-slides-import.mjs [runs]
// Each file (tests/fixtures/import/hostile-slides.js: good decks of 60 and 200 slides, the refused
// decks, a deck of 20,000 slides, a note file of a million pages, a text of three million lines)
// is handed to the Slides tab's file field through WebDriver, like a chosen file, and timed from
// there to its notice (for the text, to the notice after "Import" in its dialog), with the longest
// stall of the desk's main thread meanwhile (a 5 ms timer's longest gap) and the web process's
// resident memory before, at its peak (sampled every 20 ms) and after. The app is started once in
// its home before the measured start, as on any machine that has run it (see app-import.mjs).
// Goal: no stall over 50 ms on a quiet machine, none over 1 s on a busy one.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { App, BUILD, ROOT, makeHome, sleep, waitFor } from '../../tests/browser/lib/app.mjs';
import { Desk } from '../../tests/browser/lib/desk.mjs';

const require = createRequire(import.meta.url);
const H = require('../../tests/fixtures/import/hostile-slides.js');
const RUNS = Number(process.argv[2]) || 1;
const env = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
const TMP = mkdtempSync(path.join(tmpdir(), 'zq-bench-slides-'));
const write = (name, bytes) => { const f = path.join(TMP, name); writeFileSync(f, bytes); return f; };

// [what, file field, file, the notice that ends it (a start), text dialog]
const CASES = [
  ['good deck, 60 slides', '#pptxFile', write('sixty.pptx', H.manySlides(60)), 'Imported "sixty"'],
  ['good deck, 200 slides', '#pptxFile', write('two-hundred.pptx', H.manySlides(200)), 'Imported "two-hundred"'],
  ...H.hostileDecks().map(([label, name, bytes]) => [label, '#pptxFile', write(name, bytes), `\u201c${name}\u201d could not be read`]),
  ['deck of 20,000 slides', '#pptxFile', write('many.pptx', H.manySlides(20000)), 'Imported "many"'],
  ['note file of a million pages', '#noteFile', write('million.zqnote', H.bigNote(1000000, 1000000)), 'Imported \u201cBig note\u201d'],
  ['text of three million lines', '#txtFile', write('song.txt', H.bigText(3000000)), 'Imported \u201csong\u201d', true]
];

const rssMiB = (pid) => Number((/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8')) || [0, 0])[1]) / 1024;
const load = () => loadavg().map((l) => l.toFixed(1)).join(' / ');

const home = makeHome();
{
  const first = await new App(home, env).start();
  try {
    await waitFor(() => first.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk (first start)', timeout: 120000 });
    await sleep(4000);
  } finally {
    await first.stop();
  }
}
const app = await new App(home, env).start();
const desk = new Desk(app);
try {
  await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk', timeout: 120000 });
  await waitFor(() => app.exec('return Slides.ready()'), { what: 'slides', timeout: 60000 });
  await app.cmd('POST', '/timeouts', { script: 300000 });
  await app.exec(`window.zqStall = { max: 0, last: performance.now() };
    setInterval(() => { const p = window.zqStall, n = performance.now(); p.max = Math.max(p.max, n - p.last); p.last = n; }, 5);`);
  const pid = app.webPids().sort((a, b) => rssMiB(b) - rssMiB(a))[0];
  console.log(`build: ${BUILD}`);
  console.log('| run | file | time to its notice | longest main-thread stall | web process MiB before / peak / after | notice | load average |');
  console.log('|---|---|---|---|---|---|---|');
  for (let run = 1; run <= RUNS; run++) {
    for (const [what, field, file, end, dialog] of CASES) {
      const before = rssMiB(pid);
      let peak = before;
      const timer = setInterval(() => { try { peak = Math.max(peak, rssMiB(pid)); } catch { /* gone */ } }, 20);
      const since = await desk.toastMark();
      await app.exec('window.zqStall.max = 0; window.zqStall.last = performance.now()');
      const t0 = Date.now();
      await desk.type(field, file);
      if (dialog) {
        await waitFor(() => desk.shown('#txtImportModal'), { what: 'the text dialog', timeout: 120000 });
        await desk.click('#txtImportGo');
      }
      let got = '';
      try {
        await waitFor(async () => { got = (await desk.toastsSince(since)).find((x) => x.startsWith(end) || /could not be read|^Could not read/.test(x)) || ''; return !!got; },
          { what: what, timeout: 120000, interval: 20 });
      } catch (e) { got = 'no notice: ' + e.message; }
      const ms = Date.now() - t0;
      const stall = await app.exec('return window.zqStall.max');
      clearInterval(timer);
      peak = Math.max(peak, rssMiB(pid));
      console.log(`| ${run} | ${what} | ${(ms / 1000).toFixed(2)} s | ${stall.toFixed(0)} ms | ${before.toFixed(0)} / ${peak.toFixed(0)} / ${rssMiB(pid).toFixed(0)} | ${got.slice(0, 90)} | ${load()} |`);
      await sleep(1500);
    }
  }
} finally {
  await app.stop();
}
