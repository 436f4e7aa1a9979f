// Pictures and sound clips, good and hostile, added on the desk of the real app (needs the
// built binary, ZQ_BUILD_DIR, default build/, and a display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/import/app-media.mjs [runs]
// The shapes come from tests/fixtures/import/hostile-media.js: an SVG entity bomb, an SVG of
// nested `<use>`, a good SVG drawing, a WAV of 700,000 cue points, a WAV of a million empty
// chunks and a good WAV of 20 cue points. Each file is handed to a file field of the desk page
// through WebDriver, like a chosen file, then added by the desk's own roads (`Slides.addFiles`
// for a picture, `CueSound.addSoundFile` for a sound); printed for each: the time until the desk
// answered, the longest gap of a 5 ms timer on the desk meanwhile (the desk's longest task), the
// desk's notice, and the web process's resident memory before, at its peak (sampled every
// 20 ms) and after. A desk that froze shows as a run that ends at the script timeout (60 s).
// The app is started once in its home first, as on any machine that has run it (GStreamer's
// plugin registry is built on the desk's thread at a first start).
// Goal: no task over 50 ms from reading on a quiet machine, none over 1 s on a busy one.
import { writeFileSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { App, BUILD, ROOT, makeHome, sleep, waitFor } from '../../tests/browser/lib/app.mjs';
import { Desk } from '../../tests/browser/lib/desk.mjs';

const require = createRequire(import.meta.url);
const H = require('../../tests/fixtures/import/hostile-media.js');
const RUNS = Number(process.argv[2]) || 2;
const env = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

const SHAPES = [
  ['picture', 'svg-entity-bomb.svg', () => H.svgEntityBomb()],
  ['picture', 'svg-use-bomb.svg', () => H.svgUseBomb()],
  ['picture', 'svg-good.svg', () => H.svgGood()],
  ['sound', 'wav-cue-bomb.wav', () => H.wavCues(700000, { seconds: 60 })],
  ['sound', 'wav-many-chunks.wav', () => H.wavManyChunks(1000000)],
  ['sound', 'wav-good.wav', () => H.wavCues(20, { rate: 44100, seconds: 60 })]
];

const rssMiB = (pid) => Number((/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8')) || [0, 0])[1]) / 1024;
const load = () => loadavg().map((l) => l.toFixed(1)).join(' / ');

async function measured(pid, body) {
  const before = rssMiB(pid);
  let peak = before;
  const timer = setInterval(() => { try { peak = Math.max(peak, rssMiB(pid)); } catch { /* gone */ } }, 20);
  try {
    const out = await body();
    peak = Math.max(peak, rssMiB(pid));
    return [out, before, peak, rssMiB(pid)];
  } finally {
    clearInterval(timer);
  }
}

const files = SHAPES.map(([kind, name, make]) => {
  const file = path.join(ROOT, 'build', 'bench-' + name);
  const bytes = make();
  writeFileSync(file, bytes);
  return { kind, name, file, size: bytes.length };
});

const home = makeHome();
{
  const first = await new App(home, env).start();
  try {
    await waitFor(async () => (await first.url()) === 'app://localhost/index.html', { what: 'desk page (first start)', timeout: 120000 });
    await waitFor(() => first.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk (first start)', timeout: 60000 });
    await sleep(4000);
  } finally {
    await first.stop();
  }
}
const app = await new App(home, env).start();
const desk = new Desk(app);
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page', timeout: 120000 });
  await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready" && Slides.ready()'), { what: 'desk', timeout: 60000 });
  await desk.type('#fileInput', path.join(ROOT, 'tests', 'fixtures', 'import', 'typed.docx'));
  await desk.until(() => desk.shown('#editModal'), 'the editor');
  await desk.click('#btnEditSave');
  await desk.until(async () => (await desk.state()).items.length > 0, 'the programme loaded');
  await app.cmd('POST', '/timeouts', { script: 60000 });
  await app.exec(`const f = document.createElement('input'); f.type = 'file'; f.multiple = true; f.id = 'benchFile';
    document.body.appendChild(f);`);
  await desk.type('#benchFile', files.map((f) => f.file).join('\n'));
  await waitFor(() => app.exec(`return document.getElementById("benchFile").files.length === ${files.length}`), { what: 'the chosen files' });
  const pid = app.webPids().sort((a, b) => rssMiB(b) - rssMiB(a))[0];
  console.log(`build: ${BUILD}`);
  console.log('| run | file | size | time | longest main-thread task | notice | web process MiB before / peak / after | load average (1/5/15 min) |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (let run = 1; run <= RUNS; run++) {
    for (let k = 0; k < files.length; k++) {
      const f = files[k];
      const [out, b, p, a] = await measured(pid, async () => {
        try {
          return await app.execAsync(`const done = arguments[2];
            const file = document.getElementById('benchFile').files[arguments[0]];
            let stall = 0, last = performance.now();
            const probe = setInterval(() => { const n = performance.now(); stall = Math.max(stall, n - last); last = n; }, 5);
            const t = performance.now();
            const road = arguments[1] === 'picture' ? Slides.addFiles([file], null) : CueSound.addSoundFile(CuesShared.selected().id, file);
            const shown = new Set([...document.querySelectorAll('.toast')]);
            Promise.resolve(road).catch(() => null).then((r) => {
              clearInterval(probe);
              const n = performance.now(); stall = Math.max(stall, n - last);
              const toast = [...document.querySelectorAll('.toast:not(.readnote)')].filter((x) => !shown.has(x)).map((x) => x.textContent).pop();
              const taken = Array.isArray(r) ? (r.length ? 'added' : '') : r && r.tag ? 'added, ' + r.marks.length + ' markers' + (r.notice ? '; ' + r.notice : '') : '';
              done({ ms: n - t, stall, toast: taken || toast || '' });
            });`, k, f.kind);
        } catch (e) {
          return { ms: NaN, stall: NaN, toast: 'no answer: ' + String(e.message || e).slice(0, 60) };
        }
      });
      console.log(`| ${run} | ${f.name} | ${(f.size / 1048576).toFixed(2)} MiB | ${(out.ms / 1000).toFixed(2)} s | ${out.stall.toFixed(0)} ms | ${out.toast.slice(0, 110)} | ${b.toFixed(0)} / ${p.toFixed(0)} / ${a.toFixed(0)} | ${load()} |`);
      await sleep(1000);
    }
  }
} finally {
  await app.stop();
}
