// The renderer's pixels stay exactly as they were: multiviews (nested layouts, element, NDI,
// camera and empty tiles), added parts, the NDI-picture presets and the plain backgrounds are
// drawn in headless Chromium and compared pixel for pixel with reference pictures in
// tests/fixtures/render/same/. ZQ_RENDER_RECORD=1 writes the references instead of comparing
// (only ever from a renderer whose output is known to be right).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openScreenPage, installStates, haveEngine, ROOT } from '../fixtures/render/screen-page.mjs';
import { decodePng } from './lib/png.mjs';

const REF = path.join(ROOT, 'tests/fixtures/render/same');
const OUT = path.join(os.tmpdir(), 'zq-render-same');
const RECORD = process.env.ZQ_RENDER_RECORD === '1';

const nine = ['speaker', 'runsheet', 'clock', 'page', 'lyrics', 'pagetext', 'audience', 'timeofday', 'cues'];
const el = (...names) => names.map((e) => ({ kind: 'element', el: e }));
// [name, width, height, programme case, layout, {message, flash, cue, crawl (true: top, or 'bottom', 'both'), fresh}]
const CASES = [
  ['mv3x3-layouts', 1920, 1080, 'running', { preset: 'multiview', grid: '3x3', tiles: nine.map((p) => ({ kind: 'layout', preset: p })) },
    { message: 'Two minutes left', crawl: true }],
  // The stage message and the cue banner on a multiview: the tiles sit above them.
  ['mv3x3-banners', 1366, 768, 'warning', { preset: 'multiview', grid: '3x3', show: { message: true, cue: true }, tiles: nine.map((p) => ({ kind: 'layout', preset: p })) },
    { message: 'Two minutes left', cue: true, crawl: 'both' }],
  ['mv3x3-elements', 1920, 1080, 'overtime', { preset: 'multiview', grid: '3x3', pos: { tile4: { x: 0.05, y: 0, s: 1.2 } }, font: 'oswald',
    tiles: el('clock', 'title', 'next', 'timeofday', 'message', 'programme', 'page', 'lyricsnext', 'status') }, { message: 'Wrap up', flash: true }],
  ['mv-c4-ndi', 1920, 1080, 'warning', { preset: 'multiview', grid: 'c4', tiles: 'c4' }, { fresh: true }],
  ['mv-c8-stale', 960, 540, 'running', { preset: 'multiview', grid: 'c8', tiles: 'c8', ndiq: 'medium' }, { fresh: false }],
  ['mv-4x4-mixed', 960, 540, 'ready', { preset: 'multiview', grid: '4x4', labels: false, bg: 'green', tiles: [
    { kind: 'layout', preset: 'lowerthird' }, { kind: 'layout', preset: 'multiview' }, { kind: 'ndi', source: '' }, { kind: 'cam', device: 'x', label: 'Door' },
    { kind: 'empty' }, { kind: 'layout', preset: 'nope' }, null, ...el('clock', 'title', 'next', 'programme', 'status', 'nextpage', 'lyrics'),
    { kind: 'layout', preset: 'lyricsndi' }, { kind: 'layout', preset: 'speaker' }] }, { fresh: true }],
  ['speaker-parts', 1280, 720, 'running', { preset: 'speaker', parts: [
    { id: 'p1', kind: 'layout', preset: 'clock', x: 0.6, y: 0.05, w: 0.35, h: 0.3 },
    { id: 'p2', kind: 'element', el: 'message', x: 0.05, y: 0.6, w: 0.3, h: 0.2, bg: false },
    { id: 'p3', kind: 'ndi', source: 'HOST (Cam 1)', x: 0.4, y: 0.6, w: 0.5, h: 0.35 }] }, { message: 'Mic check', fresh: true }],
  ['lyricsndi', 1280, 720, 'running', { preset: 'lyricsndi' }, { fresh: true, message: 'Next song' }],
  ['lyricshybrid', 1280, 720, 'running', { preset: 'lyricshybrid' }, { fresh: true }],
  ['ewcur-stale', 1280, 720, 'running', { preset: 'ewcur' }, { fresh: false }],
  ['ewnext', 1280, 720, 'warning', { preset: 'ewnext', bar: 'top' }, { fresh: true }],
  ['speaker-over', 960, 540, 'overtime', { preset: 'speaker' }, {}],
  ['speaker-green', 960, 540, 'running', { preset: 'speaker', bg: 'green' }, { crawl: true }],
  ['lowerthird', 960, 540, 'running', { preset: 'lowerthird' }, {}],
  ['holding', 960, 540, 'running', { preset: 'audience' }, { screen: 'holding', message: 'Doors open' }],
  ['blank', 960, 540, 'running', { preset: 'clock', bg: 'green' }, { screen: 'blank' }],
  // Crawler bands with the stage message and what sits at the screen's edges: the message, the
  // cue banner, the top line and the info bars move in past the bands and stay readable.
  ['speaker-msg-crawl-bottom', 1024, 600, 'running', { preset: 'speaker' }, { message: 'Two minutes please', crawl: 'bottom' }],
  ['speaker-cue-crawl-both', 640, 375, 'warning', { preset: 'speaker' }, { message: 'Two minutes please', cue: true, crawl: 'both' }],
  ['cues-msg-crawl-bottom', 1280, 720, 'running', { preset: 'cues' }, { message: 'Two minutes please', crawl: 'bottom' }],
  ['runsheet-crawl-top', 960, 540, 'running', { preset: 'runsheet' }, { message: 'Wrap up', flash: true, crawl: 'top' }],
  ['pagenext-crawl-both', 1280, 720, 'running', { preset: 'pagenext' }, { message: 'Two minutes please', crawl: 'both' }],
  ['ewnext-top-crawl-both', 960, 540, 'running', { preset: 'ewnext', bar: 'top' }, { fresh: true, crawl: 'both' }],
];

// Runs in the page: one case drawn on a fresh canvas, answered as a PNG data URL.
async function drawCase([name, w, h, which, layout, o]) {
  const { state, t } = window.ZQCases[which]();
  if (o.message) { state.message = o.message; state.messageFlash = !!o.flash; }
  if (o.screen) state.screen = o.screen;
  const band = (id, pos, text) => ({ id, name: 'News', text, on: true, startedAt: t - 4000, speed: 120, pos, size: 8, loops: 0 });
  if (o.crawl) {
    state.crawlers = [];
    if (o.crawl !== 'bottom') state.crawlers.push(band('c1', 'top', 'Doors close at eight · Drinks in the foyer'));
    if (o.crawl === 'bottom' || o.crawl === 'both') state.crawlers.push(band('c2', 'bottom', 'Livestream on channel 4 · Parking behind the hall'));
  }
  if (o.cue) state.cue = { id: 'q1', title: 'House lights down', desc: 'Slow fade over the reading', color: '#3b82f6' };
  const run = (x, s, c) => ({ t: 'p', align: 'center', list: null, runs: [{ x, s, c, f: 'inter' }] });
  state.slide = { noteId: 'n1', title: 'Gala', index: 0, rev: 3, at: t - 60000, pages: [
    { bg: '#102030', blocks: [run('Welcome', 110, '#ffffff'), run('Please take your seats', 64, '#fde047')], objs: [{ id: 'o1', t: 'rect', x: 60, y: 700, w: 1480, h: 140, fill: '#1d4ed8', r: 20 }] },
    { bg: '#000000', blocks: [run('Intermission', 96, '#ffffff')] }] };
  state.lyrics = { source: 'x', kind: 'lyrics', song: 'Song', section: 'Verse 1', nextSection: 'Chorus', current: ['Line one of the song', 'and the second line'], next: ['The chorus comes', 'right after'], stale: false };
  state.feeds = { lyrics: 'HOST (Lyrics)', ew: 'HOST (EW)', ewNext: 'HOST (EW next)' };
  if (!window.ZQPicture) {
    // A fixed picture with edges, a gradient and flat areas, so scaling shows in the pixels.
    const c = new OffscreenCanvas(640, 360), g = c.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 640, 360);
    grad.addColorStop(0, '#1e3a8a'); grad.addColorStop(1, '#f59e0b');
    g.fillStyle = grad; g.fillRect(0, 0, 640, 360);
    g.fillStyle = '#fff'; g.fillRect(100, 80, 120, 200); g.fillStyle = '#dc2626'; g.fillRect(400, 40, 3, 280);
    window.ZQPicture = await createImageBitmap(c);
  }
  const N = { available: true, get: () => window.ZQPicture, lastFrameAt: () => (o.fresh ? t - 100 : t - 5000), version: () => 7 };
  const L = JSON.parse(JSON.stringify(layout));
  if (typeof L.tiles === 'string') L.tiles = OutputRender.defaultTiles(L.tiles, 'HOST (Cam 1)');
  const canvas = document.getElementById('c');
  canvas.width = w; canvas.height = h;
  OutputRender.draw(canvas.getContext('2d'), w, h, state, L, t, N, null);
  return canvas.toDataURL('image/png');
}

test('drawn pixels match the reference pictures', { skip: haveEngine() ? false : 'ui-dist/lib/engine.js is not present' }, async (t) => {
  fs.mkdirSync(RECORD ? REF : OUT, { recursive: true });
  // Time texts follow the zone and the language; both are fixed so the pictures repeat.
  const { page, errors, close } = await openScreenPage({ timezoneId: 'UTC', locale: 'en-GB' });
  try {
    await page.evaluate(installStates);
    for (const c of CASES) {
      await t.test(c[0], async () => {
        const png = Buffer.from((await page.evaluate(drawCase, c)).split(',')[1], 'base64');
        const file = path.join(REF, c[0] + '.png');
        if (RECORD) { fs.writeFileSync(file, png); return; }
        fs.writeFileSync(path.join(OUT, c[0] + '.png'), png);
        const want = decodePng(fs.readFileSync(file)), got = decodePng(png);
        assert.deepEqual([got.width, got.height], [want.width, want.height]);
        let diff = 0, first = -1;
        for (let i = 0; i < want.data.length; i++) {
          if (want.data[i] !== got.data[i]) { if (first < 0) first = i >> 2; diff++; i |= 3; }
        }
        assert.equal(diff, 0, `${c[0]}: ${diff} pixels differ, the first at (${first % want.width}, ${Math.floor(first / want.width)}); drawn picture in ${OUT}`);
      });
    }
    assert.deepEqual(errors, []);
  } finally { await close(); }
});
