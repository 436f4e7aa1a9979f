// The screens a renderer change is about, drawn by two renderers in one headless Chromium, frame
// batches taking turns, so both columns see the same load. Run by hand:
//   ZQ_UI_LIB_BEFORE=<folder with the earlier engine.js, render.js, renderpage.js> node bench/render/before-after.mjs [frames]
// (for instance: mkdir /tmp/before && for f in engine render renderpage; do git show main:ui-dist/lib/$f.js > /tmp/before/$f.js; done)
// Rows: a 3x3 multiview of nine layouts, a c4 multiview with a live NDI tile, the four
// NDI-picture presets with a stand-in frame source that always has a fresh 1920x1080 picture,
// and the speaker preset; p50 and p95 of draw in ms, before and after.
import { loadavg } from 'node:os';
import { openScreenPage, installStates } from '../../tests/fixtures/render/screen-page.mjs';

const FRAMES = Number(process.argv[2]) || 60;
const BATCH = 5;
const ONLY = process.env.ZQ_CASES ? process.env.ZQ_CASES.split(',') : null;
const CASES = [['multiview 3x3', 1920, 1080], ['multiview 3x3', 3840, 2160], ['multiview c4 + NDI', 1920, 1080], ['multiview c4 + NDI', 3840, 2160],
  ['lyricsndi', 3840, 2160], ['lyricshybrid', 3840, 2160], ['ewcur', 3840, 2160], ['ewnext', 3840, 2160], ['speaker', 1920, 1080]]
  .filter((c) => !ONLY || ONLY.includes(c[0]));

if (!process.env.ZQ_UI_LIB_BEFORE) { console.error('set ZQ_UI_LIB_BEFORE'); process.exit(1); }

// Page side: sets the case up once (window.ZQBench), then draws `n` frames and answers their times.
async function setup([name, w, h]) {
  if (!window.ZQPicture) {
    const c = new OffscreenCanvas(1920, 1080), g = c.getContext('2d');
    g.fillStyle = '#246'; g.fillRect(0, 0, 1920, 1080); g.fillStyle = '#fff'; g.fillRect(600, 300, 700, 480);
    window.ZQPicture = await createImageBitmap(c);
  }
  const { state, t } = window.ZQCases.running();
  state.message = 'Two minutes left';
  state.feeds = { lyrics: 'HOST (Lyrics)', ew: 'HOST (EW)', ewNext: 'HOST (EW next)' };
  state.lyrics = { source: 'x', kind: 'lyrics', song: 'Song', section: 'Verse 1', nextSection: 'Chorus', current: ['Line one', 'and two'], next: ['The chorus', 'comes'], stale: false };
  const nine = ['speaker', 'runsheet', 'clock', 'page', 'lyrics', 'pagetext', 'audience', 'timeofday', 'cues'];
  let layout = { preset: name };
  if (name === 'multiview 3x3') layout = { preset: 'multiview', grid: '3x3', tiles: nine.map((p) => ({ kind: 'layout', preset: p })) };
  if (name === 'multiview c4 + NDI') layout = { preset: 'multiview', grid: 'c4', tiles: OutputRender.defaultTiles('c4', 'HOST (Cam 1)') };
  const c = document.getElementById('c');
  c.width = w; c.height = h;
  const N = { available: true, get: () => window.ZQPicture, lastFrameAt: () => Date.now(), version: () => Math.floor(Date.now() / 33) };
  window.ZQBench = { ctx: c.getContext('2d'), w, h, state, t, layout, N, i: 0 };
}
function frames(n) {
  const B = window.ZQBench, out = [];
  for (let k = 0; k < n; k++) {
    const s = performance.now();
    OutputRender.draw(B.ctx, B.w, B.h, B.state, B.layout, B.t + (B.i++) * 1000, B.N);
    B.ctx.getImageData(0, 0, 1, 1);
    out.push(performance.now() - s);
  }
  return out;
}

const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];
const { page, close, before } = await openScreenPage();
try {
  const old = await before();
  for (const p of [page, old]) await p.evaluate(installStates);
  const l = loadavg();
  console.log(`headless Chromium (software raster), ${FRAMES} frames per row, batches of ${BATCH} in turn; load average ${l.map((x) => x.toFixed(1)).join(' / ')}`);
  console.log('case                 size        before p50 / p95   after p50 / p95');
  for (const c of CASES) {
    await page.evaluate(setup, c); await old.evaluate(setup, c);
    await page.evaluate(frames, BATCH); await old.evaluate(frames, BATCH); // warm-up
    const a = [], b = [];
    for (let k = 0; k < FRAMES; k += BATCH) {
      b.push(...await old.evaluate(frames, BATCH));
      a.push(...await page.evaluate(frames, BATCH));
    }
    const f = (x) => `${q(x, 0.5).toFixed(1).padStart(6)} / ${q(x, 0.95).toFixed(1).padStart(5)}`;
    console.log(c[0].padEnd(20), `${c[1]}x${c[2]}`.padEnd(11), f(b).padEnd(18), f(a));
  }
  const l2 = loadavg();
  console.log(`load average at the end ${l2.map((x) => x.toFixed(1)).join(' / ')}`);
} finally {
  await close();
}
