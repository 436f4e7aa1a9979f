// Page drawing, page media and the frame sources in headless Chromium, served from 127.0.0.1:
// pictures through setMedia, the NDI poll loop against a real HTTP frame route, cameras on
// Chromium's fake capture device, and page text to markup and back on a real surface.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';
import { ROOT, ARGS, ENGINE, haveEngine } from '../fixtures/render/screen-page.mjs';

const UI = path.join(ROOT, 'ui-dist');
const FONTS = path.join(ROOT, 'node_modules/@fontsource-variable');

// A solid-colour PNG, w × h.
function png(w, h, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (buf) => { let c = 0xffffffff; for (const x of buf) c = crcTable[(c ^ x) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: w }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const PAGE = `<!doctype html><meta charset="utf-8"><style>
@font-face { font-family: 'QV Sans'; font-weight: 100 900; font-display: block; src: url('/sans.woff2') format('woff2'); }
</style><canvas id="c" width="1600" height="900"></canvas><div id="surface" style="width:1440px;font:64px 'QV Sans';color:#fff;text-align:center"></div>
<script src="/ui/lib/text.js"></script><script src="/engine.js"></script><script src="/ui/lib/render.js"></script><script src="/ui/lib/renderpage.js"></script>
<script>window.QV_NDI_BASE = location.origin + '/ndi/'; window.QV_NDI_QUERY = () => '&token=t%20k';</script>
<script src="/ui/lib/desk.js"></script><script src="/ui/js/shell/ui.js"></script>
<script src="/ui/js/ndimedia.js"></script><script src="/ui/js/screens/cammedia.js"></script><script src="/ui/js/slides/pageeditor.js"></script>`;

async function open() {
  const ndi = { requests: [], seq: 0, silent: false, noSeq: false, noSeqOnce: null };
  const frames = { low: png(32, 18, [255, 0, 0]), high: png(64, 36, [0, 0, 255]) };
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    if (u.pathname === '/') { res.writeHead(200, { 'content-type': 'text/html' }); res.end(PAGE); return; }
    if (u.pathname.startsWith('/ndi/')) {
      const q = Object.fromEntries(u.searchParams);
      ndi.requests.push({ name: decodeURIComponent(u.pathname.slice(5)), ...q });
      if (ndi.silent || String(ndi.seq) === q.since) { res.writeHead(204, { 'x-seq': String(ndi.seq) }); res.end(); return; }
      const h = { 'content-type': 'image/png' };
      const once = ndi.noSeqOnce === q.q;
      // the page should count this frame as the next one; the server agrees from then on
      if (once) { ndi.noSeqOnce = null; ndi.seq = Number(q.since) + 1; }
      if (!ndi.noSeq && !once) h['x-seq'] = String(ndi.seq);
      res.writeHead(200, h);
      res.end(q.full === '1' ? frames.high : frames.low);
      return;
    }
    if (u.pathname === '/clip.webm' && CLIP) {
      const all = fs.readFileSync(CLIP);
      const m = /bytes=(\d+)-(\d*)/.exec(req.headers.range || '');
      if (!m) { res.writeHead(200, { 'content-type': 'video/webm', 'accept-ranges': 'bytes', 'content-length': all.length }); res.end(all); return; }
      const a = Number(m[1]), b = m[2] ? Number(m[2]) : all.length - 1;
      res.writeHead(206, { 'content-type': 'video/webm', 'accept-ranges': 'bytes', 'content-range': `bytes ${a}-${b}/${all.length}`, 'content-length': b - a + 1 });
      res.end(all.subarray(a, b + 1));
      return;
    }
    if (u.pathname === '/pic.png') { res.writeHead(200, { 'content-type': 'image/png' }); res.end(png(160, 90, [0, 200, 0])); return; }
    let file = null;
    if (u.pathname === '/engine.js') file = ENGINE;
    else if (u.pathname === '/sans.woff2') file = path.join(FONTS, 'inter/files/inter-latin-wght-normal.woff2');
    else if (u.pathname.startsWith('/ui/')) file = path.join(UI, path.normalize(u.pathname.slice(4)));
    if (!file || !file.startsWith(ROOT) || !fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': file.endsWith('.js') ? 'text/javascript' : 'font/woff2' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-page-chromium-'));
  const context = await chromium.launchPersistentContext(dataDir, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1700, height: 1000 },
    args: [...ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
  });
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(() => document.fonts.load('400 64px "QV Sans"'));
  const close = async () => {
    await context.close();
    await new Promise((r) => server.close(r));
    fs.rmSync(dataDir, { recursive: true, force: true });
  };
  return { page, errors, close, ndi };
}

// A two-second VP8 clip, made once by GStreamer.
let CLIP = null;
try {
  const f = path.join(os.tmpdir(), 'zq-test-clip.webm');
  // a part file of this process's own, so two suites making the clip at once never mix
  const part = `${f}.${process.pid}.part`;
  if (!fs.existsSync(f)) {
    execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=60', '!', 'video/x-raw,width=320,height=180,framerate=30/1',
      '!', 'vp8enc', '!', 'webmmux', '!', 'filesink', 'location=' + part], { stdio: 'ignore' });
    fs.renameSync(part, f);
  }
  CLIP = f;
} catch { CLIP = null; }

const skip = { skip: haveEngine() ? false : 'ui-dist/lib/engine.js is not present' };

test('page drawing and media on a real canvas', skip, async () => {
  const { page, errors, close } = await open();
  try {
    const r = await page.evaluate(async () => {
      const c = document.getElementById('c'), ctx = c.getContext('2d');
      const px = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data);
      const out = {};
      OutputRender.setMedia({ imgpic1: '/pic.png' });
      await OutputRender.whenMedia(['imgpic1', 'imgmissing']);
      out.gen = OutputRender.mediaGen();
      OutputRender.setMedia({ imgpic1: '/pic.png' });
      await new Promise((res) => setTimeout(res, 100));
      out.genAgain = OutputRender.mediaGen();
      // A 4:3 box: bands above and below in the page colour, the picture covering the page area.
      ctx.clearRect(0, 0, 1600, 900);
      OutputRender.drawPage(ctx, { bg: '#ff00ff', bgImage: 'imgpic1' }, 0, 0, 1200, 900);
      out.band = px(600, 10); out.mid = px(600, 450); out.outside = px(1300, 450);
      // A text colour the canvas cannot read still draws (as white), after a black fill.
      ctx.fillStyle = '#000'; ctx.fillRect(0, 0, 1600, 900);
      OutputRender.drawPage(ctx, { blocks: [{ t: 'p', align: 'center', runs: [{ x: 'WWWWWW', s: 300, c: 'not-a-colour' }] }] }, 0, 0, 1600, 900);
      let white = 0;
      const d = ctx.getImageData(0, 0, 1600, 900).data;
      for (let i = 0; i < d.length; i += 16) if (d[i] > 200 && d[i + 1] > 200 && d[i + 2] > 200) white++;
      out.white = white;
      // The picture object and its placeholder.
      ctx.fillStyle = '#000'; ctx.fillRect(0, 0, 1600, 900);
      OutputRender.drawPage(ctx, { objs: [{ t: 'img', img: 'imgpic1', x: 0, y: 0, w: 400, h: 400, fit: 'cover' }, { t: 'img', img: 'imgnone', x: 800, y: 0, w: 400, h: 400 }] }, 0, 0, 1600, 900);
      out.cover = [px(5, 5), px(5, 395)];
      out.placeholder = px(1000, 200);
      return out;
    });
    assert.equal(r.gen, 1);
    assert.equal(r.genAgain, 1, 'the same map loads nothing again');
    assert.deepEqual(r.band, [255, 0, 255, 255]);
    assert.deepEqual(r.mid, [0, 200, 0, 255]);
    assert.deepEqual(r.outside, [0, 0, 0, 0], 'clipped to the rectangle');
    assert.ok(r.white > 1000, `text drawn: ${r.white} light pixels`);
    assert.deepEqual(r.cover, [[0, 200, 0, 255], [0, 200, 0, 255]]);
    assert.deepEqual(r.placeholder.slice(0, 3), [20, 20, 20]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('NDI frames are polled per source and quality and dropped when unasked', skip, async () => {
  const { page, errors, close, ndi } = await open();
  try {
    ndi.seq = 7;
    const first = await page.evaluate(async () => {
      const seen = {};
      const t0 = Date.now();
      while (Date.now() - t0 < 60000 && !(NdiMedia.get('HOST (Cam 1)', 'low') && NdiMedia.get('HOST (Cam 1)', true))) await new Promise((r) => setTimeout(r, 20));
      const lo = NdiMedia.get('HOST (Cam 1)', 'low'), hi = NdiMedia.get('HOST (Cam 1)', 'high');
      seen.sizes = [lo && lo.width, hi && hi.width];
      seen.version = NdiMedia.version();
      seen.fresh = NdiMedia.lastFrameAt('HOST (Cam 1)', 'low') >= t0; // a frame of this wait, not an old one
      seen.none = NdiMedia.lastFrameAt('other', 'low');
      seen.sources = await NdiMedia.sources();
      return seen;
    });
    assert.deepEqual(first.sizes, [32, 64]);
    assert.equal(first.version, 2);
    assert.equal(first.fresh, true);
    assert.equal(first.none, 0);
    assert.deepEqual(first.sources, [], 'pages with a base path list no sources');
    const r0 = ndi.requests[0];
    assert.deepEqual([r0.name, r0.since, r0.q, r0.token], ['HOST (Cam 1)', '0', 'low', 't k']);
    assert.ok(ndi.requests.some((q) => q.q === 'high' && q.full === '1'));
    assert.ok(ndi.requests.filter((q) => q.q === 'low').slice(1).every((q) => q.since === '7'), 'later requests carry the frame number');

    // A reply without x-seq still moves the number on by one.
    // One low-quality reply goes out without it; the high loop keeps its numbers.
    ndi.seq = 9; ndi.noSeqOnce = 'low';
    const before = ndi.requests.length;
    const until = async (fn, what) => {
      for (const t0 = Date.now(); !fn();) {
        if (Date.now() - t0 > 60000) throw new Error('timed out waiting for ' + what);
        await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
      }
    };
    for (let t0 = Date.now(); Date.now() - t0 < 60000 && !ndi.requests.slice(before).some((q) => q.q === 'low' && q.since === '8');) {
      await page.evaluate(() => { NdiMedia.get('HOST (Cam 1)', 'low'); return new Promise((r) => setTimeout(r, 10)); });
    }
    ndi.silent = true;
    const n = ndi.requests.length;
    await until(() => ndi.requests.slice(n).some((q) => q.q === 'low'), 'a low request after the silence');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    const after = ndi.requests.slice(n).filter((q) => q.q === 'low');
    assert.ok(after.length > 0 && after.every((q) => q.since === '8'), JSON.stringify(after.slice(0, 2)));

    // Nobody asks for 3 s: both loops end (the page forgets the source); asking again starts from 0.
    for (const t0 = Date.now(); await page.evaluate(() => NdiMedia.lastFrameAt('HOST (Cam 1)', 'low')) !== 0;) {
      if (Date.now() - t0 > 60000) throw new Error('timed out waiting for the low loop to end');
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    }
    const quiet = ndi.requests.length;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300))); // and no request comes
    assert.equal(ndi.requests.length, quiet, 'no polling without requests');
    assert.equal(await page.evaluate(() => NdiMedia.lastFrameAt('HOST (Cam 1)', 'low')), 0);
    ndi.silent = false;
    await page.evaluate(() => { NdiMedia.get('HOST (Cam 1)', 'low'); });
    await until(() => ndi.requests.length > quiet, 'a request after asking again');
    assert.equal(ndi.requests[quiet].since, '0');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('cameras on the fake capture device', skip, async () => {
  const { page, errors, close } = await open();
  try {
    const r = await page.evaluate(async () => {
      const list = await CamMedia.list();
      const id = list[0] && list[0].id;
      let v = null;
      const t0 = Date.now();
      while (!v && Date.now() - t0 < 60000) { v = CamMedia.get(id); await new Promise((res) => setTimeout(res, 50)); }
      const bad = 'no-such-camera';
      CamMedia.get(bad);
      const t1 = Date.now();
      while (!CamMedia.error(bad) && Date.now() - t1 < 60000) await new Promise((res) => setTimeout(res, 50));
      // Drawn by a tile: the camera's picture, not the status texts.
      const c = document.getElementById('c'), ctx = c.getContext('2d');
      ctx.clearRect(0, 0, 1600, 900);
      const label = OutputRender.tileContent(ctx, 800, 450, TimerEngine.createState({ items: [] }), OutputRender.resolve({ preset: 'multiview' }), Date.now(), null, { kind: 'cam', device: id, label: 'Front' }, true);
      const mid = Array.from(ctx.getImageData(400, 225, 1, 1).data);
      return { n: list.length, labelled: list.every((c) => c.label), size: v ? [v.videoWidth, v.videoHeight] : null, err: CamMedia.error(bad), version: CamMedia.version(), label, alpha: mid[3] };
    });
    assert.ok(r.n >= 1 && r.labelled, JSON.stringify(r));
    assert.ok(r.size && r.size[0] > 0, 'the camera shows a frame');
    assert.ok(r.err.length > 0, 'an unknown camera keeps its error name');
    assert.ok(r.version > 0);
    assert.equal(r.label, 'Front');
    assert.equal(r.alpha, 255, 'picture drawn in the tile');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('page text to markup and back', skip, async () => {
  const { page, errors, close } = await open();
  try {
    const r = await page.evaluate(() => {
      const surface = document.getElementById('surface');
      const round = (pg) => { surface.innerHTML = PageEditor.toHtml(pg); return PageEditor.readSurface(surface, 1); };
      const blocks = [
        { t: 'p', align: 'center', list: null, runs: [{ x: 'Big ', s: 96, c: '#ff0000', f: 'inter', b: true }, { x: 'and small', s: 40, c: '#00ff00', f: 'georgia', i: true, u: true }] },
        { t: 'p', align: 'left', list: 'ol', runs: [{ x: 'one', s: 64, c: '#ffffff', f: 'inter' }] },
        { t: 'p', align: 'right', list: 'ol', runs: [{ x: 'two\nlines', s: 64, c: '#ffffff', f: 'inter' }] },
        { t: 'img', id: 'imgabc123', w: 0.6, align: 'right' },
        { t: 'p', align: 'center', list: null, runs: [{ x: '', s: 64 }] },
      ];
      const out = { back: round({ blocks }), empty: PageEditor.toHtml({}), emptyBack: round({}) };
      surface.innerHTML = '<div><img data-id="imgq" style="width:3%"></div>';
      out.narrow = PageEditor.readSurface(surface, 1);
      // Hostile values from a file: nothing leaves its attribute or element.
      window.pwned = 0;
      const hostile = PageEditor.toHtml({ blocks: [
        { t: 'p', align: '"><img src=x onerror=pwned=1>', runs: [{ x: '<img src=x onerror=pwned=1>', s: '1;background:url(x)', c: 'red;background:url(javascript:pwned=1)', f: 'x"; onerror="pwned=1' }] },
        { t: 'img', id: '"><script>pwned=1</script>', w: 50 },
        { t: 'img', id: 'imgok', w: 50 },
      ] });
      surface.innerHTML = hostile;
      out.hostile = hostile;
      out.elements = Array.from(surface.querySelectorAll('*')).map((e) => e.tagName);
      out.span = surface.querySelector('span').getAttribute('style');
      out.text = surface.textContent;
      return out;
    });
    assert.deepEqual(r.back, [
      { t: 'p', align: 'center', list: null, runs: [{ x: 'Big ', s: 96, c: '#ff0000', f: 'inter', b: true }, { x: 'and small', s: 40, c: '#00ff00', f: 'georgia', i: true, u: true }] },
      { t: 'p', align: 'left', list: 'ol', runs: [{ x: 'one', s: 64, c: '#ffffff', f: 'inter' }] },
      { t: 'p', align: 'right', list: 'ol', runs: [{ x: 'two', s: 64, c: '#ffffff', f: 'inter' }, { x: '\n', s: 64 }, { x: 'lines', s: 64, c: '#ffffff', f: 'inter' }] },
      { t: 'img', id: 'imgabc123', w: 0.6, align: 'right' },
    ]);
    assert.equal(r.empty, '<div><br></div>');
    assert.deepEqual(r.emptyBack, []);
    assert.equal(r.narrow[0].w, 0.05);
    assert.deepEqual(r.elements, ['DIV', 'SPAN', 'DIV', 'IMG']);
    assert.match(r.span, /font-size:64px;color:#ffffff$/);
    assert.equal(r.text, '<img src=x onerror=pwned=1>');
    assert.match(r.hostile, /data-id="imgok" src="" style="width:100%"/);
    assert.equal(await page.evaluate(() => window.pwned), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a page video follows the time its page went live', { skip: !haveEngine() ? 'ui-dist/lib/engine.js is not present' : !CLIP ? 'gst-launch-1.0 is not installed' : false }, async () => {
  const { page, errors, close } = await open();
  try {
    const r = await page.evaluate(async () => {
      const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
      OutputRender.setMedia({ 'v:vidclip1': '/clip.webm' });
      const pageOf = { objs: [{ t: 'img', img: 'vidclip1', x: 0, y: 0, w: 1600, h: 900 }] };
      const at = Date.now() - 800; // went live 0.8 s ago
      const state = { slide: { noteId: 'n', rev: 1, index: 0, at, pages: [pageOf, { objs: [] }] } };
      assert(OutputRender.pageVideos(pageOf).join() === 'vidclip1', 'page videos');
      const out = {};
      const t0 = Date.now();
      while (!OutputRender.videoPlaying() && Date.now() - t0 < 60000) { OutputRender.syncVideos(state, Date.now()); await sleep(30); }
      out.playing = OutputRender.videoPlaying();
      // Drawn once the element has a frame to give (a busy machine decodes late).
      const c = document.getElementById('c'), ctx = c.getContext('2d');
      const t1 = Date.now();
      do {
        await sleep(30);
        OutputRender.syncVideos(state, Date.now());
        ctx.fillStyle = '#f00'; ctx.fillRect(0, 0, 1600, 900);
        OutputRender.drawPage(ctx, pageOf, 0, 0, 1600, 900);
        out.drawn = Array.from(ctx.getImageData(800, 450, 1, 1).data);
      } while (out.drawn.join() === '255,0,0,255' && Date.now() - t1 < 60000);
      // The element settles a moment after each change; these wait for it, within a limit.
      const settle = async (st, still) => {
        const t2 = Date.now();
        do { OutputRender.syncVideos(st, Date.now()); await sleep(30); } while (still() && Date.now() - t2 < 60000);
      };
      // Past the end: paused on the last frame.
      const done = { slide: Object.assign({}, state.slide, { at: Date.now() - 5000 }) };
      await settle(done, () => OutputRender.videoPlaying());
      out.endPlaying = OutputRender.videoPlaying();
      // Off the live page: paused.
      OutputRender.syncVideos(state, Date.now());
      await settle({ slide: Object.assign({}, state.slide, { index: 1 }) }, () => OutputRender.videoPlaying());
      out.offPlaying = OutputRender.videoPlaying();
      return out;
      function assert(c, m) { if (!c) throw new Error(m); }
    });
    assert.equal(r.playing, true);
    assert.notDeepEqual(r.drawn, [255, 0, 0, 255], 'a frame of the video is drawn');
    assert.equal(r.drawn[3], 255);
    assert.equal(r.endPlaying, false, 'stops at its end');
    assert.equal(r.offPlaying, false, 'paused when its page is no longer live');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
