// NdiFrames in headless Chromium with the real front-end files served from 127.0.0.1: the
// worker draws a programme screen and reads it back like the page would, the page-media
// layouts are drawn on the page and read in the worker, a large frame read in row bands over
// several workers is the same bytes, and a worker that cannot start leaves the frames to the
// page after one warning.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ROOT, ARGS, haveEngine } from '../fixtures/render/screen-page.mjs';

const UI = path.join(ROOT, 'ui-dist');
// The fonts the asset store takes from node_modules, at their served names.
const VENDOR = new Map(fs.readFileSync(path.join(ROOT, 'tools/vendor.list'), 'utf8').split('\n')
  .filter((l) => l && !l.startsWith('#')).map((l) => l.split(/\s+/)).map(([from, to]) => [to, path.join(ROOT, from)]));

const PAGE = `<!doctype html><meta charset="utf-8"><link rel="stylesheet" href="css/fonts.css">
<script src="lib/text.js"></script><script src="lib/engine.js"></script><script src="lib/render.js"></script><script src="js/screens/ndiframes.js"></script>`;

async function open({ noWorker = false } = {}) {
  const server = http.createServer((req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    if (p === '/') { res.writeHead(200, { 'content-type': 'text/html' }); res.end(PAGE); return; }
    if (noWorker && p === '/js/screens/ndiworker.js') { res.writeHead(404); res.end(); return; }
    const file = VENDOR.get(p) || path.join(UI, path.normalize(p));
    if (!file.startsWith(ROOT) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
    const type = p.endsWith('.js') ? 'text/javascript' : p.endsWith('.css') ? 'text/css' : 'font/woff2';
    res.writeHead(200, { 'content-type': type });
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-ndiframes-chromium-'));
  const context = await chromium.launchPersistentContext(dataDir, { executablePath: '/usr/bin/chromium', headless: true, args: ARGS });
  const page = context.pages()[0] || await context.newPage();
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(() => OutputRender.fontsReady());
  const close = async () => {
    await context.close();
    await new Promise((r) => server.close(r));
    fs.rmSync(dataDir, { recursive: true, force: true });
  };
  return { page, warnings, close };
}

// In the page: one frame through NdiFrames and the same frame drawn and read on a page canvas;
// answers the mode, the length and how many bytes differ.
function frameAndReference([layout, w, h]) {
  const state = { message: 'Doors open', title: 'Welcome' };
  const now = Date.UTC(2026, 0, 1, 10, 0, 0);
  const slot = { w, h, canvas: null, context: null };
  return NdiFrames.pixels(slot, 'scr', state, layout, now).then((px) => {
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    OutputRender.draw(ctx, w, h, state, layout, now);
    const ref = ctx.getImageData(0, 0, w, h).data;
    let diff = 0, lit = 0;
    for (let i = 0; i < ref.length; i++) { if (px[i] !== ref[i]) diff++; if ((i & 3) === 3 && px[i]) lit++; }
    return { mode: NdiFrames.mode(), length: px.length, diff, lit, pageCanvas: !!slot.canvas };
  });
}

// In the page: a 4K frame while the pool has one worker (read whole), then, once the pool has
// grown (the large frame itself asks for more workers), the same frame again, read in bands.
function fourKInBands() {
  const state = { message: 'Doors open', title: 'Welcome', crawlers: [{ id: 'c1', name: 'News', text: 'Doors close at eight',
    on: true, startedAt: Date.UTC(2026, 0, 1, 9, 59, 58), speed: 120, pos: 'top', size: 8, loops: 0 }] };
  const layout = { preset: 'speaker', bg: 'black' };
  const now = Date.UTC(2026, 0, 1, 10, 0, 0);
  const big = { w: 3840, h: 2160, canvas: null, context: null };
  const asked = [];
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (m, tr) { if (m && m.op === 'draw' && m.id === 'big') asked.push(m.seq); return post.call(this, m, tr); };
  const drawsOf = (seqFrom) => asked.filter((s) => s > seqFrom).length;
  let first, firstBands;
  return NdiFrames.pixels(big, 'big', state, layout, now).then((px) => {
    first = px.slice();
    firstBands = drawsOf(0);
    // waits up to 60 s for a second worker to be ready; the assertion then says how many there were
    const until = (n, tries) => (NdiFrames.workers() >= n || !tries ? null
      : new Promise((r) => setTimeout(r, 50)).then(() => until(n, tries - 1)));
    return until(2, 1200);
  }).then(() => {
    const mark = asked.length ? asked[asked.length - 1] : 0;
    return NdiFrames.pixels(big, 'big', state, layout, now).then((px) => {
      Worker.prototype.postMessage = post;
      let diff = 0, lit = 0;
      for (let i = 0; i < px.length; i++) { if (px[i] !== first[i]) diff++; if ((i & 3) === 3 && px[i]) lit++; }
      return { workers: NdiFrames.workers(), length: px.length, firstBands, laterBands: drawsOf(mark), diff, lit };
    });
  });
}

const skip = { skip: haveEngine() ? false : 'ui-dist/lib/engine.js is not present' };

test('NdiFrames reads frames back in its worker', skip, async (t) => {
  const { page, warnings, close } = await open();
  try {
    await t.test('a programme screen is drawn in the worker, as the page draws it', async () => {
      const r = await page.evaluate(frameAndReference, [{ preset: 'speaker', bg: 'black' }, 640, 360]);
      assert.equal(r.mode, 'worker');
      assert.equal(r.length, 640 * 360 * 4);
      assert.equal(r.pageCanvas, false, 'nothing drawn on the page');
      assert.ok(r.lit > 0, 'a picture, not an empty buffer');
      // the same renderer and fonts on both sides: at most a few antialiased edge bytes differ
      assert.ok(r.diff / r.length < 0.005, `${r.diff} of ${r.length} bytes differ`);
    });
    await t.test('a page-media layout is drawn on the page and read in the worker, unchanged', async () => {
      const r = await page.evaluate(frameAndReference, [{ preset: 'page' }, 320, 180]);
      assert.deepEqual([r.mode, r.length, r.pageCanvas, r.diff], ['worker', 320 * 180 * 4, true, 0]);
    });
    await t.test('a 4K frame grows the worker pool and, read in bands, is the one-worker frame byte for byte', async () => {
      const r = await page.evaluate(fourKInBands);
      assert.ok(r.workers >= 2, `${r.workers} workers`);
      assert.deepEqual([r.length, r.firstBands, r.diff], [3840 * 2160 * 4, 1, 0]);
      assert.ok(r.laterBands >= 2, `${r.laterBands} bands`);
      assert.ok(r.lit > 0, 'a picture, not an empty buffer');
    });
    assert.deepEqual(warnings, []);
  } finally { await close(); }
});

test('a worker that cannot start leaves the frames to the page, with one warning', skip, async () => {
  const { page, warnings, close } = await open({ noWorker: true });
  try {
    const a = await page.evaluate(frameAndReference, [{ preset: 'speaker' }, 320, 180]);
    const b = await page.evaluate(frameAndReference, [{ preset: 'lowerthird' }, 320, 180]);
    for (const r of [a, b]) assert.deepEqual([r.mode, r.length, r.pageCanvas, r.diff], ['page', 320 * 180 * 4, true, 0]);
    assert.equal(warnings.length, 1, warnings.join('\n'));
    assert.match(warnings[0], /^NDI frames: the drawing worker is not available, frames are drawn on the page/);
  } finally { await close(); }
});
