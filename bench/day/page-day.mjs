// The desk page of the compressed day in headless Chromium, to see what its JavaScript heap keeps,
// run by hand:
//   nice node bench/day/page-day.mjs [minutes] [snapshots-dir]
// The desk (ui-dist/index.html, served from the folder) runs with a stand-in host object in place
// of the app's: commands answer at once (NDI available, every frame taken, no monitors), so the
// page's own work is what runs: the 200 ms tick, saves, publishing, the activity log, the chat,
// the cue timelines, the NDI send loop and its frame workers for three screens, the previews.
// The same actions as bench/day/app-day.mjs are played. Every 30 s it forces a collection over
// the DevTools protocol and prints the heap used, the live objects of a few kinds (queryObjects)
// and the DOM's counters; with a folder it also writes a heap snapshot at the start and at the
// end, to compare in a heap viewer.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ARGS } from '../../tests/fixtures/phone/desk.mjs';

const ROOT = path.resolve(new URL('../..', import.meta.url).pathname);
const MINUTES = Number(process.argv[2]) || 10;
const SNAPS = process.argv[3] || '';
const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.css': 'text/css', '.json': 'application/json',
  '.woff2': 'font/woff2', '.ttf': 'font/ttf', '.png': 'image/png', '.svg': 'image/svg+xml' };
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' / ');

const server = http.createServer((req, res) => {
  const url = decodeURIComponent(req.url.split('?')[0]);
  const file = path.join(ROOT, 'ui-dist', path.normalize(url === '/' ? '/index.html' : url));
  if (!file.startsWith(path.join(ROOT, 'ui-dist')) || !fs.existsSync(file) || !fs.statSync(file).isFile()) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
  res.end(fs.readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;

// The host's commands as the desk sees them, answered at once.
const HOST = () => {
  const senders = new Map();
  const answer = (name, a) => {
    switch (name) {
      case 'ndi_status': return { available: true, version: 'stand-in', error: '', running: [...senders.keys()].map((id) => ({ id, name: senders.get(id), connections: 1 })) };
      case 'ndi_start': senders.set(a.id, a.name); return null;
      case 'ndi_stop': senders.delete(a.id); return null;
      case 'list_monitors': return [];
      case 'web_status': return { running: true, clients: 50, port: 8080, urls: [] };
      default: return null;
    }
  };
  window.__frames = 0;
  window.HostApi = {
    invoke(name, a) { if (name === 'ndi_frame') window.__frames++; return Promise.resolve(answer(name, a || {})); },
    event: { listen: () => Promise.resolve(() => {}), emit: () => Promise.resolve() },
    window: { restarts: 0 },
    mediaBase: '',
  };
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-day-chromium-'));
const context = await chromium.launchPersistentContext(dir, { executablePath: '/usr/bin/chromium', headless: true, args: ARGS,
  viewport: { width: 1600, height: 1000 } });
const page = context.pages()[0] || await context.newPage();
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));
await page.addInitScript(HOST);
await page.goto(base + 'index.html');
await page.waitForFunction(() => document.documentElement.dataset.desk === 'ready' && typeof CuesShared === 'object', null, { timeout: 60000 });
const cdp = await context.newCDPSession(page);
await cdp.send('HeapProfiler.enable');
await cdp.send('Runtime.enable');

const ITEMS = Array.from({ length: 60 }, (_, i) => ({ id: 'i' + i, title: `Session ${i + 1}`, durationSec: 480, speaker: 'Ana' }));
const DECK = Array.from({ length: 6 }, (_, i) => ({ bg: '#101830', blocks: [{ t: 'h', text: `Slide ${i + 1}` }, { t: 'p', text: 'Doors close at eight. '.repeat(4) }] }));
await page.evaluate(async (items) => {
  await api.action('load', { title: 'Conference day', items });
  const list = [];
  items.forEach((it, i) => {
    list.push({ item: it.id, dept: '', tag: { id: 'c' + i, at: 0, title: 'Lights ' + (i + 1) } });
    list.push({ item: it.id, dept: '', tag: { id: 'd' + i, at: 2, title: 'Mics ' + (i + 1) } });
  });
  CuesShared.importCues(list, false);
  const b = api.getOutputs()[0];
  const mk = (id, name, layout, res, main) => Object.assign(JSON.parse(JSON.stringify(b)), { id, name, main, open: false, layout, ndi: { enabled: true, name, res } });
  api.setOutputs([mk('stage', 'Stage', { preset: 'speaker' }, '1280x720', true), mk('hall', 'Hall', { preset: 'multiview', grid: '3x3' }, '1920x1080', false),
    mk('foyer', 'Foyer', { preset: 'page' }, '1920x1080', false)]);
  await Screens._inner.refreshNdiStatus();
  await Screens._inner.syncNdiSenders();
  api.action('setCrawlers', [{ id: 'c1', name: 'News', text: 'Doors close at eight · Drinks in the foyer', on: true, startedAt: Date.now(), speed: 120, pos: 'top', size: 8, loops: 0 }]);
  await api.action('start');
}, ITEMS);

const KINDS = ['HTMLCanvasElement', 'ImageBitmap', 'ImageData', 'Uint8Array', 'ArrayBuffer', 'Promise', 'HTMLDivElement', 'Function', 'Array'];
async function count(ctor) {
  // in a group of its own, released, or the answers would keep what they count
  const { result } = await cdp.send('Runtime.evaluate', { expression: ctor + '.prototype', objectGroup: 'count' });
  const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: result.objectId, objectGroup: 'count' });
  const { result: n } = await cdp.send('Runtime.callFunctionOn', { objectId: objects.objectId, functionDeclaration: 'function () { return this.length; }', returnByValue: true, objectGroup: 'count' });
  await cdp.send('Runtime.releaseObjectGroup', { objectGroup: 'count' });
  return n.value;
}
async function snapshot(name) {
  if (!SNAPS) return;
  fs.mkdirSync(SNAPS, { recursive: true });
  const out = fs.createWriteStream(path.join(SNAPS, name + '.heapsnapshot'));
  const onChunk = (m) => out.write(m.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await new Promise((r) => out.end(r));
}
async function report(t) {
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const dom = await cdp.send('Memory.getDOMCounters').catch(() => ({}));
  const kinds = [];
  for (const k of KINDS) kinds.push(`${k} ${await count(k)}`);
  const own = await page.evaluate(() => ({ frames: window.__frames, chat: Chat.forWeb().length,
    activity: JSON.parse(localStorage.getItem(ZQStore.key('zq-activity')) || '[]').length }));
  console.log(`${t.toFixed(1).padStart(5)} min  heap ${(heap.usedSize / 1048576).toFixed(1)} MB  nodes ${dom.nodes} listeners ${dom.jsEventListeners}  ` +
    `${kinds.join(', ')}  frames ${own.frames} chat ${own.chat} activity ${own.activity}  load ${load()}`);
}

console.log(`Desk page in Chromium, ${MINUTES} min of the compressed day's actions; load ${load()}`);
await snapshot('start');
const t0 = Date.now();
let s = 0, lastReport = -1;
while (Date.now() - t0 < MINUTES * 60000) {
  const at = Date.now();
  const m = (at - t0) / 60000;
  if (Math.floor(m * 2) !== lastReport) { lastReport = Math.floor(m * 2); await report(m); }
  await page.evaluate(async ([s, deck]) => {
    if (s % 5 === 0) {
      const { state } = await api.getState();
      if (state.status === 'finished') { await api.action('reset'); await api.action('start'); } else await api.action('next');
    }
    if (s % 5 === 2) api.action('setMessage', s % 10 === 2 ? { text: 'Five minutes left ' + s } : '');
    if (s % 30 === 10 || s % 30 === 13) api.action('togglePause');
    if (s % 20 === 7) api.action('addTime', s % 40 === 7 ? 60000 : -30000);
    if (s % 15 === 4) api.action('setSlide', { noteId: 'deck', title: 'Deck ' + s, pages: deck, index: 0, fx: { type: 'fade', ms: 500 } });
    else if (s % 4 === 1) api.action('nextPage');
    if (s % 4 === 3) Chat.receive({ who: 'Ann', text: 'Question ' + s, role: 'view', pass: null });
    if (s % 8 === 6) { document.getElementById('chatText').value = 'Desk here ' + s; Chat.send(); }
  }, [s++, DECK]);
  await new Promise((r) => setTimeout(r, Math.max(0, at + 1000 - Date.now())));
}
await report((Date.now() - t0) / 60000);
await snapshot('end');
if (errors.length) console.log('page errors:', [...new Set(errors)].slice(0, 10).join(' | '));
await context.close();
server.close();
fs.rmSync(dir, { recursive: true, force: true });
