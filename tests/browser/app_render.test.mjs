// A multiview with live NDI tiles in a real output window of the binary under Xvfb, with the
// project's stand-in NDI runtime: one source sends green frames, one never sends. A pictograph
// that no installed font has is drawn from the embedded faces, on the screen and in NDI frames.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { App, BUILD, makeHome, waitFor } from './lib/app.mjs';
import { decodePng } from './lib/png.mjs';
import { Desk, phone, programme } from '../fixtures/phone/desk.mjs';

const STANDIN = path.join(BUILD, 'ndi-standin/full/libndi.so.6');
const LIVE = { NDI_LIB_PATH: STANDIN, ZQ_NDI_STANDIN_LIVE: 'HOST (Live)=00c800;HOST (Silent)=' };
let app, mainHandle, outHandle;

before(async () => {
  if (!fs.existsSync(STANDIN)) return;
  app = await new App(makeHome(), LIVE).start();
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  mainHandle = (await app.windows())[0];
  await waitFor(() => app.exec('return typeof api === "object" && document.readyState === "complete"'), { what: 'desk bridge' });
  await app.exec(`api.setOutputs([{ id: 'stage', name: 'Stage', main: true, open: false, fill: false, screen: null,
    ndi: { enabled: false, name: 'Zivoridor Stage', res: '1920x1080' },
    layout: { preset: 'multiview', grid: 'c4', labels: true, tiles: [
      { kind: 'ndi', source: 'HOST (Live)' }, { kind: 'element', el: 'next' }, { kind: 'element', el: 'clock' },
      { kind: 'ndi', source: 'HOST (Silent)' }, { kind: 'element', el: 'message' }] } }]);`);
  const r = await app.invoke('open_output', { id: 'stage', title: 'Stage \u2014 Halvicor Zivoridor', monitorName: '',
    monitorX: 0, monitorY: 0, fill: false });
  assert.equal(r.ok, true, JSON.stringify(r));
  outHandle = await waitFor(async () => {
    for (const h of await app.windows()) {
      if (h === mainHandle) continue;
      await app.cmd('POST', '/window', { handle: h });
      if (await app.exec('return document.readyState === "complete" && typeof OutputRender === "object"')) return h;
    }
    return null;
  }, { what: 'output page' });
});

after(async () => { if (app) await app.stop(); });

const skip = { skip: fs.existsSync(STANDIN) ? false : 'the stand-in NDI runtime is not built' };

test('the output window shows live NDI frames and marks a silent source', skip, async () => {
  await app.cmd('POST', '/window', { handle: outHandle });
  await app.exec(`window.__texts = new Set(); const real = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (t) { __texts.add(String(t)); return real.apply(this, arguments); };`);
  // The centre tile fills with the live source's green; the silent tile reads NO SIGNAL.
  const px = await waitFor(async () => {
    const v = await app.exec(`const c = document.getElementById('c'); if (!c.width) return null;
      const d = c.getContext('2d').getImageData(Math.round(c.width / 2), Math.round(c.height * 0.3), 1, 1).data;
      return Array.from(d);`);
    return v && v[1] > 150 && v[0] < 60 && v[2] < 60 ? v : null;
  }, { what: 'green NDI frame in the centre tile' });
  assert.ok(px[1] > 150);
  await waitFor(() => app.exec('return __texts.has("NO SIGNAL")'), { what: 'NO SIGNAL on the silent tile' });
  assert.equal(await app.exec('return NdiMedia.available && NdiMedia.lastFrameAt("HOST (Silent)", "low")'), 0);
  assert.ok(await app.exec('return Date.now() - NdiMedia.lastFrameAt("HOST (Live)", "high") < 3000'), 'the centre tile is received at high quality');
  // What the window really shows: the screenshot has the green tile too.
  const img = decodePng(await app.screenshot());
  const i = (Math.round(img.height * 0.3) * img.width + Math.round(img.width / 2)) * 4;
  assert.ok(img.data[i + 1] > 150 && img.data[i] < 60, `screenshot pixel ${[img.data[i], img.data[i + 1], img.data[i + 2]]}`);
});

test('a phone gets its NDI tile through the sharing server', skip, async () => {
  const desk = await new Desk(LIVE).start();
  try {
    await desk.serve();
    const outputs = [{ id: 'stage', name: 'Stage', main: true, web: true, open: false, ndi: { enabled: false },
      layout: { preset: 'multiview', grid: '1x1', labels: false, tiles: [{ kind: 'ndi', source: 'HOST (Live)' }] } }];
    await desk.publish({ state: programme(), outputs });
    const { page, errors, close } = await phone();
    const asked = [];
    page.on('request', (r) => { if (r.url().includes('/api/ndi/')) asked.push(r.url()); });
    try {
      await page.goto(desk.base + '/web/view.html?output=stage');
      await waitFor(() => page.evaluate(() => {
        const c = document.getElementById('full');
        if (!c || !c.width) return false;
        const d = c.getContext('2d').getImageData(Math.round(c.width / 2), Math.round(c.height / 2), 1, 1).data;
        return d[1] > 150 && d[0] < 60 && d[2] < 60;
      }), { what: 'the NDI frame on the phone' });
      assert.ok(asked.length > 0 && asked.every((u) => new URL(u).pathname === '/api/ndi/HOST%20(Live)'), asked[0]);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  } finally { await desk.stop(); }
});

test('page text survives the markup round trip in WebKitGTK, and a hostile page stays inert', skip, async () => {
  await app.cmd('POST', '/window', { handle: mainHandle });
  const r = await app.exec(`
    const surface = document.createElement('div');
    surface.style.cssText = 'position:absolute;left:-5000px;width:1440px;font:64px "QV Sans";color:#fff;text-align:center';
    document.body.appendChild(surface);
    const blocks = [
      { t: 'p', align: 'center', list: null, runs: [{ x: 'Big ', s: 96, c: '#ff0000', f: 'inter', b: true }, { x: 'slab', s: 40, c: '#00ff00', f: 'robotoslab', i: true, u: true }] },
      { t: 'p', align: 'left', list: 'ul', runs: [{ x: 'point', s: 64, c: '#ffffff', f: 'inter' }] },
      { t: 'img', id: 'imgabc123', w: 0.35, align: 'left' },
    ];
    surface.innerHTML = PageEditor.toHtml({ blocks });
    const back = PageEditor.readSurface(surface, 1);
    window.__pwned = 0;
    surface.innerHTML = PageEditor.toHtml({ blocks: [{ t: 'p', align: 'x', runs: [{ x: '<b onmouseover=__pwned=1>x</b>', c: '#fff;x:url(y)', f: '"><script>__pwned=1</script>' }] },
      { t: 'img', id: 'javascript:__pwned=1', w: 2 }] });
    const tags = Array.from(surface.querySelectorAll('*')).map((e) => e.tagName);
    surface.remove();
    return { back, tags, pwned: window.__pwned };`);
  assert.deepEqual(r.back, [
    { t: 'p', align: 'center', list: null, runs: [{ x: 'Big ', s: 96, c: '#ff0000', f: 'inter', b: true }, { x: 'slab', s: 40, c: '#00ff00', f: 'robotoslab', i: true, u: true }] },
    { t: 'p', align: 'left', list: 'ul', runs: [{ x: 'point', s: 64, c: '#ffffff', f: 'inter' }] },
    { t: 'img', id: 'imgabc123', w: 0.35, align: 'left' },
  ]);
  assert.deepEqual(r.tags, ['DIV', 'SPAN']);
  assert.equal(r.pwned, 0);
});

// Runs in a page: speaker screens whose live item's title is each of `titles`, drawn by 'canvas'
// (this page's renderer on a canvas of its own) or 'ndi' (the desk's NDI frame road); answers how
// many pixels of the second drawing differ from the first.
function markScreens([titles, how]) {
  const done = arguments[arguments.length - 1];
  const T = Date.UTC(2025, 5, 1, 12, 0, 0);
  const layout = { preset: 'speaker', show: { clock: false, progress: false, timeOfDay: false, next: false } };
  const W = 640, H = 360;
  const one = (title) => {
    const st = TimerEngine.loadProgramme(null, { title: 'Sports day', items: [{ id: 'a', title, durationSec: 600 }] }, T);
    TimerEngine.start(st, T);
    if (how === 'ndi') return NdiFrames.pixels({ w: W, h: H }, 'marks', JSON.parse(JSON.stringify(st)), layout, T + 1000).then((px) => px.slice());
    const c = document.createElement('canvas');
    c.width = W; c.height = H;
    const ctx = c.getContext('2d');
    OutputRender.draw(ctx, W, H, st, layout, T + 1000);
    return Promise.resolve(ctx.getImageData(0, 0, W, H).data);
  };
  one(titles[0]).then((a) => one(titles[1]).then((b) => {
    let n = 0;
    for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
    done({ n, mode: how === 'ndi' ? NdiFrames.mode() : '' });
  })).catch((e) => done({ error: String(e) }));
}

test('a pictograph that no installed font has is drawn on the screen and in NDI frames, not as a box', skip, async (t) => {
  // U+1F3C1 (chequered flag): the embedded emoji face has it; a plane-15 private-use character
  // that no face has stands for the empty box every missing glyph is drawn as.
  const titles = ['Finish \u{F0000}', 'Finish \u{1F3C1}'];
  const machine = execFileSync('fc-list', [':charset=1f3c1', 'family'], { encoding: 'utf8' }).trim();
  if (machine) t.diagnostic('installed fonts with U+1F3C1: ' + machine);
  const draw = (how) => app.execAsync(`(${markScreens}).apply(null, arguments)`, [titles, how]);

  // The output window loads a face when the canvas first asks for it: the drawing is looked at
  // again until the face has come.
  await app.cmd('POST', '/window', { handle: outHandle });
  const onScreen = await waitFor(async () => {
    const r = await draw('canvas');
    assert.equal(r.error, undefined, r.error);
    return r.n > 50 ? r : null;
  }, { what: 'the flag drawn otherwise than a missing glyph in the output window' });
  assert.ok(onScreen.n > 50);

  // The NDI frame worker loads every face before it draws.
  await app.cmd('POST', '/window', { handle: mainHandle });
  const ndi = await draw('ndi');
  assert.equal(ndi.error, undefined, ndi.error);
  assert.equal(ndi.mode, 'worker');
  assert.ok(ndi.n > 50, `the flag in an NDI frame is drawn otherwise than a missing glyph (${ndi.n} pixels differ)`);
});
