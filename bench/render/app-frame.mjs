// Time of one frame of each programme preset at 1080p and 2160p inside the real app, where
// WebKitGTK draws the output windows and the NDI frames. Needs the built binary (ZQ_BUILD_DIR,
// default build/) and a display; run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/render/app-frame.mjs [frames] [screens]
// Same states and same table as frame.mjs (headless Chromium), so the two compare row by row.
// With "screens" as the second argument the rows are instead a 3x3 multiview of nine layouts and
// the four NDI-picture presets, fed a stand-in frame source that always has a fresh 1920x1080
// picture (as bench/render/pages.mjs does). ZQ_CASES (names, comma-separated) and ZQ_SIZES
// (widths: 1920, 3840) pick rows.
// ZQ_UI_LIB_BEFORE=<folder with an earlier engine.js, render.js and renderpage.js> loads that
// renderer too, beside the app's own in the same page, and draws each row with both, five frames
// at a time in turn (as before-after.mjs does in Chromium): both columns see the same load and
// the same web process, whose speed drifts from one start of the app to the next by more than
// a renderer change.
import fs from 'node:fs';
import path from 'node:path';
import { loadavg } from 'node:os';
import { App, waitFor } from '../../tests/browser/lib/app.mjs';
import { installStates } from '../../tests/fixtures/render/screen-page.mjs';

const FRAMES = Number(process.argv[2]) || 120;
const PRESETS = process.argv[3] === 'screens' ? ['multiview 3x3', 'lyricsndi', 'lyricshybrid', 'ewcur', 'ewnext']
  : ['speaker', 'audience', 'clock', 'runsheet', 'lowerthird', 'cues', 'timeofday'];
const ONLY = process.env.ZQ_CASES ? process.env.ZQ_CASES.split(',') : null;
const SIZES = [[1920, 1080], [3840, 2160]].filter(([w]) => !process.env.ZQ_SIZES || process.env.ZQ_SIZES.split(',').includes(String(w)));
const BEFORE = process.env.ZQ_UI_LIB_BEFORE
  ? ['engine.js', 'render.js', 'renderpage.js'].map((f) => fs.readFileSync(path.join(process.env.ZQ_UI_LIB_BEFORE, f), 'utf8')) : null;

// Runs in the desk page: a canvas that is never attached (the NDI frames are drawn that
// way), a running programme with a stage message and a crawler, one frame per countdown
// second so the clock text really changes; getImageData forces the raster to finish inside
// the measured time.
// WebKit rounds performance.now() to whole milliseconds, so each span starts on a tick edge
// and the part of the last tick still left when it ends is read off a spin loop whose rate
// per tick is measured first; that gives the span to a few hundredths of a millisecond.
async function measure(preset, w, h, n, before, done) {
  try {
    const now = () => performance.now();
    const edge = () => { const a = now(); let b; while ((b = now()) === a); return b; };
    const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];
    const spins = [], ticks = [];
    for (let i = 0; i < 21; i++) {
      const a = edge(); let k = 0, b;
      while ((b = now()) === a) k++;
      spins.push(k); ticks.push(b - a);
    }
    const perTick = q(spins, 0.5), tick = q(ticks, 0.5);
    const span = (fn) => {
      const s = edge();
      fn();
      const e = now(); let k = 0;
      while (now() === e) k++;
      return e - s + tick * Math.max(0, 1 - k / perTick);
    };
    const { state, t } = window.ZQCases.running();
    state.message = 'Two minutes left';
    state.crawlers = [{ id: 'c1', name: 'News', text: 'Doors close at eight · Drinks in the foyer', on: true, startedAt: t, speed: 120, pos: 'top', size: 8, loops: 0 }];
    const nine = ['speaker', 'runsheet', 'clock', 'page', 'lyrics', 'pagetext', 'audience', 'timeofday', 'cues'];
    const layout = preset === 'multiview 3x3' ? { preset: 'multiview', grid: '3x3', tiles: nine.map((p) => ({ kind: 'layout', preset: p })) } : { preset };
    state.feeds = { lyrics: 'HOST (Lyrics)', ew: 'HOST (EW)', ewNext: 'HOST (EW next)' };
    const pic = new OffscreenCanvas(1920, 1080), g = pic.getContext('2d');
    g.fillStyle = '#246'; g.fillRect(0, 0, 1920, 1080); g.fillStyle = '#fff'; g.fillRect(600, 300, 700, 480);
    const bmp = await createImageBitmap(pic);
    const N = { available: true, get: () => bmp, lastFrameAt: () => Date.now(), version: () => Math.floor(Date.now() / 33) };
    const canvas = () => { const c = document.createElement('canvas'); c.width = w; c.height = h; return c.getContext('2d'); };
    // One renderer's frames: draw and signature times, the first five left out as warm-up.
    const run = (R) => ({ R, ctx: canvas(), i: 0, draws: [], sigs: [] });
    const frames = (r, k) => {
      for (let j = 0; j < k; j++, r.i++) {
        const at = t + r.i * 1000;
        const sig = span(() => r.R.signature(state, layout, at, N));
        const draw = span(() => { r.R.draw(r.ctx, w, h, state, layout, at, N); r.ctx.getImageData(0, 0, 1, 1); });
        if (r.i >= 5) { r.sigs.push(sig); r.draws.push(draw); }
      }
    };
    const figures = (r) => [q(r.draws, 0.5), q(r.draws, 0.95), q(r.sigs, 0.5), q(r.sigs, 0.95)];
    const after = run(OutputRender);
    if (!before) { frames(after, n + 5); done({ r: figures(after) }); return; }
    // The earlier scripts run against a root of their own, so both renderers live in the page.
    const root = {};
    for (const src of before) new Function('window', src + '\n;if (typeof TimerEngine !== "undefined") window.TimerEngine = TimerEngine;')(root);
    await root.OutputRender.fontsReady();
    const old = run(root.OutputRender);
    for (let k = 0; k < n + 5; k += 5) {
      const pair = k % 10 ? [old, after] : [after, old];
      for (const r of pair) frames(r, Math.min(5, n + 5 - k));
    }
    done({ r: figures(after), before: figures(old) });
  } catch (e) {
    done({ error: String(e && e.stack || e) });
  }
}

// ZQ_APP names another build of the program (say, one with the earlier scripts) to measure instead.
const app = await new App(undefined, {}, process.env.ZQ_APP || undefined).start();
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec('return typeof OutputRender === "object" && typeof TimerEngine === "object"'),
    { what: 'renderer and engine on the desk page' });
  // A 4K row of software raster can outlast the driver's default 30 s script limit.
  await app.cmd('POST', '/timeouts', { script: 600000 });
  await app.exec(`(${installStates})()`);
  await app.execAsync('OutputRender.fontsReady().then(() => arguments[arguments.length - 1](true))');
  const ua = await app.exec('return navigator.userAgent');
  const load = () => loadavg().map((x) => x.toFixed(1)).join(' / ');
  console.log(`WebKitGTK in the app (${ua.match(/AppleWebKit\/\S+/)?.[0] || ua}), ${FRAMES} frames per row, ms; load average ${load()}`);
  if (BEFORE) console.log('preset       size        before: draw p50  draw p95   sig p50   sig p95   after: draw p50  draw p95   sig p50   sig p95');
  else console.log('preset       size        draw p50  draw p95   sig p50   sig p95');
  const cols = (r) => r.map((v) => v.toFixed(2).padStart(9)).join(' ');
  for (const [w, h] of SIZES) {
    for (const preset of PRESETS) {
      if (ONLY && !ONLY.includes(preset)) continue;
      const { r, before, error } = await app.execAsync(`(${measure})(...arguments)`, preset, w, h, FRAMES, BEFORE);
      if (error) throw new Error(`${preset} ${w}x${h}: ${error}`);
      if (BEFORE) console.log(preset.padEnd(14), `${w}x${h}`.padEnd(11), '       ', cols(before), '       ', cols(r));
      else console.log(preset.padEnd(14), `${w}x${h}`.padEnd(11), cols(r));
    }
  }
  console.log(`load average at the end ${load()}`);
} finally {
  await app.stop();
}
