// The page editor in the real app: a new text page typed into and saved, formatting a selected
// box, text sizes, zoom, pointer drags with snapping and a resize, the undo depth, movable page
// text and background, "Cancel" and "◀", and a hostile note file opened and saved.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { App, makeHome, sleep } from './lib/app.mjs';
import { Desk, KEY, toastsSince } from './lib/desk.mjs';

const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
const SHIFT = '\uE008';
const BACKSPACE = '\uE003';

function png(w, h, rgb) {
  const table = Array.from({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  const row = Buffer.alloc(1 + w * 3);
  for (let x = 0; x < w; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

async function open() {
  const app = await new App(makeHome(), BASE_ENV).start();
  const desk = new Desk(app);
  await desk.ready();
  await desk.until(() => app.exec('return Slides.ready()'), 'slides loaded');
  await desk.click('#mainTabs [data-tab="slides"]');
  return { app, desk };
}
async function prompt(desk, text) {
  await desk.until(() => desk.shown('.modal.ask .ask-field'), 'prompt');
  await desk.type('.modal.ask .ask-field', text);
  await desk.click('.modal.ask [data-a="1"]');
}
async function newNote(desk, title) {
  await desk.click('#btnPlAdd');
  await prompt(desk, 'Plan');
  await desk.click('#btnNoteAdd');
  await prompt(desk, title);
}
const toastSeen = async (app, text) => (await toastsSince(app)).includes(text);
const edit = (app) => app.exec(`const p = PageEditor.fromHtml(); return { objs: p.objs, blocks: p.blocks, bgImage: p.bgImage,
  zoom: PageEditorZoom(), pct: document.getElementById('peZoomPct').textContent, title: document.getElementById('peTitle').textContent,
  open: !document.getElementById('peModal').classList.contains('hidden') }`);
// Pointer actions: press on the element's centre (or one of its handles) and move by whole
// pixels in four steps, the button still down; `release` lets go.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
async function press(app, css, px, py, { handle = null, shift = false } = {}) {
  const el = await app.cmd('POST', '/element', { using: 'css selector', value: handle ? `${css} .pe-h[data-h="${handle}"]` : css });
  const steps = [0, 1, 2, 3].map((k) => [Math.trunc(px / 4) + (k === 3 ? px % 4 : 0), Math.trunc(py / 4) + (k === 3 ? py % 4 : 0)]);
  const moves = [{ type: 'pointerMove', origin: { [ELEMENT]: el[ELEMENT] }, x: 0, y: 0 }, { type: 'pointerDown', button: 0 },
    ...steps.map(([x, y]) => ({ type: 'pointerMove', origin: 'pointer', x, y }))];
  const keys = [shift ? { type: 'keyDown', value: SHIFT } : { type: 'pause' }, ...moves.slice(1).map(() => ({ type: 'pause' }))];
  await app.cmd('POST', '/actions', { actions: [
    { type: 'key', id: 'kb', actions: keys },
    { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pause' }, ...moves] }] });
}
async function release(app) {
  await app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerUp', button: 0 }] }] });
  await app.cmd('DELETE', '/actions');
}

test('a new text page typed and saved, a box formatted, sizes, zoom, ◀ and Cancel', async () => {
  const { app, desk } = await open();
  try {
    await newNote(desk, 'Welcome');
    await desk.click('#mPgAdd [data-dd]');
    await desk.click('#btnPageAdd');
    await desk.until(() => desk.shown('#peModal'), 'editor open');
    await desk.until(() => app.exec('return document.activeElement && document.activeElement.classList.contains("pe-tx")'), 'caret in the box');
    await desk.keys(['H', 'e', 'l', 'l', 'o']);
    let e = await edit(app);
    assert.equal(e.title, 'Welcome — page 2 of 2');
    assert.equal(await app.exec('return document.getElementById("peNext").disabled'), true, '▶ on the last page');
    await desk.click('#peSave');
    await desk.until(() => toastSeen(app, 'Page saved'), 'saved toast');
    assert.equal(await desk.shown('#peModal'), false);
    const saved = await app.exec('return Slides.note().pages[1]');
    assert.equal(saved.objs.length, 1);
    // Typed text takes the editor's font key, not the first name of the desk's own font stack.
    assert.deepEqual(saved.objs[0].blocks.map((b) => b.runs.map((r) => [r.x, r.s, r.f])), [[['Hello', 72, 'inter']]]);
    assert.deepEqual([saved.objs[0].x, saved.objs[0].y, saved.objs[0].w, saved.objs[0].h], [80, 80, 1440, 740]);

    // "Bold" and size 220 on a box selected but not typed in: its whole text, the box kept selected.
    await desk.click('#pageGrid .pg-tile[data-i="1"] [data-a="edit"]');
    await desk.until(() => desk.shown('#peModal'), 'editor again');
    await desk.click('#peLayers .pe-row[data-id]');
    await desk.click('#peTools [data-cmd="bold"]');
    e = await edit(app);
    assert.ok(e.objs[0].blocks[0].runs.every((r) => r.b === true), JSON.stringify(e.objs[0].blocks));
    assert.equal(await app.exec('return !!document.querySelector("#peLayer .pe-obj.sel .pe-h") && !document.querySelector(".pe-obj.typing")'), true, 'selected, not typing');
    await desk.click('#peSize option[value="220"]');
    e = await edit(app);
    assert.deepEqual(e.objs[0].blocks[0].runs.map((r) => [r.x, r.s, !!r.b]), [['Hello', 220, true]]);
    assert.equal(await app.exec('return document.getElementById("peSize").value'), '220');

    // Zoom: five times in, 305%; clamped at 600%; Ctrl+0 back to Fit.
    for (let i = 0; i < 5; i++) await desk.click('#peZoomIn');
    e = await edit(app);
    assert.equal(e.pct, '305%');
    assert.ok(Math.abs(e.zoom - 1.25 ** 5) < 1e-9);
    for (let i = 0; i < 5; i++) await desk.click('#peZoomIn');
    assert.equal((await edit(app)).pct, '600%');
    await desk.keys(['0'], [KEY.Control]);
    assert.equal((await edit(app)).pct, 'Fit');
    await desk.click('#peZoomOut');
    assert.equal((await edit(app)).pct, '80%');

    // ◀ writes page 2 back and shows page 1 with an empty undo stack and the same zoom.
    await desk.click('#pePrev');
    e = await edit(app);
    assert.equal(e.title, 'Welcome — page 1 of 2');
    assert.equal(e.pct, '80%');
    assert.equal(await app.exec('return document.getElementById("pePrev").disabled'), true);
    assert.deepEqual((await app.exec('return Slides.note().pages[1].objs[0].blocks[0].runs')).map((r) => [r.s, !!r.b]), [[220, true]]);
    await desk.blur();
    await desk.keys(['z'], [KEY.Control]);
    assert.deepEqual((await edit(app)).objs.map((o) => o.t), ['text'], 'nothing to undo after ◀');

    // A page with 93-unit page text: the size list gains "93" when the caret reaches it.
    await desk.click('#peCancel');
    await app.exec(`const n = Slides.note(); n.pages.push({ bg: '#102030', blocks: [{ t: 'p', align: 'center', list: null,
      runs: [{ x: 'Ninety three', s: 93, c: '#ffcc00', f: 'georgia' }] }], objs: [] }); Slides.changed(n);`);
    const before = await app.exec('return JSON.stringify(Slides.note())');
    await desk.click('#pageGrid .pg-tile[data-i="2"] [data-a="edit"]');
    await desk.until(() => desk.shown('#peModal'), 'third page');
    await desk.click('#peSurface span');
    await desk.until(() => app.exec('return document.getElementById("peSize").value === "93"'), 'size 93 listed');
    assert.equal(await app.exec('return document.getElementById("peFont").value'), 'georgia');
    assert.equal(await app.exec('return document.getElementById("peColor").value'), '#ffcc00');
    // A box added while the editor shows Georgia (the caret's font) types in Georgia.
    await desk.click('#peAddText');
    await desk.until(() => app.exec('return document.activeElement && document.activeElement.classList.contains("pe-tx")'), 'caret in the new box');
    await desk.keys(['O', 'k']);
    const typed = (await edit(app)).objs.find((o) => o.t === 'text');
    assert.deepEqual(typed.blocks[0].runs.map((r) => [r.x, r.f]), [['Ok', 'georgia']]);
    await desk.click('#peCancel');
    await desk.click('#pageGrid .pg-tile[data-i="2"] [data-a="edit"]');
    await desk.until(() => desk.shown('#peModal'), 'third page again');
    await desk.click('#peSurface span');
    // Edits, then Cancel: the note is exactly as it was.
    await desk.keys(['x', 'y']);
    await desk.click('#peAddText');
    await desk.keys(['Q']);
    await desk.click('#peCancel');
    assert.equal(await desk.shown('#peModal'), false);
    assert.equal(await app.exec('return JSON.stringify(Slides.note())'), before);
  } finally {
    await app.stop();
  }
});

test('drags snap under 10 units, a w resize stops at 20, undo keeps 60, movable page text and background', async () => {
  const { app, desk } = await open();
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-pe-'));
  try {
    const pic = path.join(dir, 'Logo.png');
    writeFileSync(pic, png(400, 200, [20, 200, 90]));
    await desk.type('#pagePicsFile', pic);
    await desk.until(() => toastSeen(app, 'Added 1 page'), 'picture page');
    const id = await app.exec('return Object.keys(Slides.images())[0]');
    await app.exec(`const n = Slides.note(); n.pages[0] = { bg: '#000000', bgImage: arguments[0], valign: 'top',
      blocks: [{ t: 'p', align: 'center', list: null, runs: [{ x: 'Page words', s: 64, c: '#ffffff', f: 'inter' }] },
        { t: 'img', id: arguments[0], w: 0.25, align: 'center' }],
      objs: [{ id: 'obox1', t: 'rect', x: 600, y: 300, w: 400, h: 300, fill: '#3b82f6', r: 0 }] }; Slides.changed(n);`, id);
    await desk.click('#pageGrid .pg-tile[data-i="0"] [data-a="edit"]');
    await desk.until(() => desk.shown('#peModal'), 'editor open');
    await app.painted();
    const scale = await app.exec('return PageEditor.scale');
    const box = () => app.exec('return PageEditor.fromHtml().objs.find(o => o.id === "obox1")');
    const setX = (x) => app.exec(`const o = PageEditor.page.objs.find(o => o.id === 'obox1'); o.x = arguments[0];
      document.querySelector('#peLayer .pe-obj[data-id="obox1"]').style.left = arguments[0] + 'px';`, x);
    // Guides across the page for x (900 high) and for y (1600 wide).
    const guides = () => app.exec(`return [...document.querySelectorAll('#peLayer .pe-guide')].map(g => g.style.height === '900px' ? 'x' + (parseFloat(g.style.left) + 2) : 'y' + (parseFloat(g.style.top) + 2))`);
    // Move left by p whole pixels from a start chosen so the left edge lands near 9.4 or 10.6 units.
    const p = Math.round(60 * scale);
    const d = p / scale;
    const cases = [
      { lands: 9.4, shift: false, snaps: true },
      { lands: 10.6, shift: false, snaps: false },
      { lands: 9.4, shift: true, snaps: false },
    ];
    for (const c of cases) {
      const x0 = Math.round(c.lands + d);
      await setX(x0);
      await press(app, '#peLayer .pe-obj[data-id="obox1"]', -p, 0, { shift: c.shift });
      const during = await guides();
      const b = await box();
      await release(app);
      const want = c.snaps ? 0 : Math.round(x0 - d);
      assert.equal(b.x, want, JSON.stringify({ c, x0, d, b }));
      if (!c.snaps) assert.ok(b.x >= 9 && b.x <= 11, 'landed near the edge without snapping');
      // The box sits at the vertical centre already: y snaps (guide at 450) unless Shift is held.
      assert.deepEqual(during.sort(), c.shift ? [] : c.snaps ? ['x0', 'y450'] : ['y450'], JSON.stringify(c));
      assert.deepEqual(await guides(), [], 'guides removed on release');
    }

    // A w handle dragged past the right edge: w stops at 20 and the right edge stays put.
    await setX(600);
    await desk.click('#peLayer .pe-obj[data-id="obox1"]');
    await press(app, '#peLayer .pe-obj[data-id="obox1"]', Math.round(500 * scale), 0, { handle: 'w' });
    await release(app);
    let b = await box();
    assert.deepEqual([b.x, b.w, b.y, b.h], [980, 20, 300, 300]);

    // 61 recorded nudges leave 60 to undo: the first nudge stays.
    const x1 = b.x;
    await desk.blur();
    await desk.click('#peLayers .pe-row[data-id="obox1"]');
    await desk.keys(Array(61).fill(KEY.ArrowRight));
    assert.equal((await box()).x, x1 + 122);
    await desk.keys(Array(61).fill('z'), [KEY.Control]);
    assert.equal((await box()).x, x1 + 2);

    // Page text (with its picture) made movable, then undone.
    const html = await app.exec('return document.getElementById("peSurface").innerHTML');
    await desk.click('#peLayers .pe-row[data-fixed="text"] .mv');
    let e = await edit(app);
    assert.deepEqual(e.blocks, []);
    const tb = e.objs.find((o) => o.t === 'text');
    assert.deepEqual([tb.x, tb.y, tb.w, tb.h, tb.valign], [80, 80, 1440, 740, 'top']);
    assert.deepEqual(tb.blocks.map((q) => q.runs[0].x), ['Page words']);
    const pictures = e.objs.filter((o) => o.t === 'img' && o.img === id);
    assert.equal(pictures.length, 1, 'the page text picture stays as a picture object');
    assert.ok(Math.abs(pictures[0].w - 360) <= 1, JSON.stringify(pictures[0]));
    await desk.blur();
    await desk.keys(['z'], [KEY.Control]);
    e = await edit(app);
    assert.deepEqual(e.objs.map((o) => o.id), ['obox1']);
    assert.equal(await app.exec('return document.getElementById("peSurface").innerHTML'), html);

    // The background made a movable layer, then undone.
    await desk.click('#peLayers .pe-row[data-fixed="bg"] .mv');
    e = await edit(app);
    assert.equal(e.bgImage, null);
    assert.deepEqual([e.objs[0].t, e.objs[0].img, e.objs[0].fit, e.objs[0].w, e.objs[0].h, e.objs[0].name], ['img', id, 'cover', 1600, 900, 'Background: Logo']);
    assert.equal(await desk.shown('#peBgDel'), false);
    await desk.blur();
    await desk.keys(['z'], [KEY.Control]);
    e = await edit(app);
    assert.equal(e.bgImage, id);
    assert.deepEqual(e.objs.map((o) => o.id), ['obox1']);

    // Delete by key; Save writes only this page.
    await desk.click('#peLayers .pe-row[data-id="obox1"]');
    await desk.blur();
    await desk.keys([BACKSPACE]);
    assert.deepEqual((await edit(app)).objs, []);
    await desk.click('#peSave');
    assert.deepEqual(await app.exec('return Slides.note().pages[0].objs'), []);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a page from a hostile note file opens and saves with nothing run and its text intact', async () => {
  const { app, desk } = await open();
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-pe-'));
  try {
    const bad = path.join(dir, 'bad.zqnote');
    const evil = '<img src=x onerror="window.__pwn=1">';
    writeFileSync(bad, JSON.stringify({ app: 'halvicor-countdown', kind: 'note', note: { title: 'Bad', pages: [{
      bg: 'red;background:url(javascript:window.__pwn=2)', bgImage: 'imgzz"><script>window.__pwn=3</script>',
      blocks: [{ t: 'p', align: '"><b>', runs: [{ x: evil, s: '9px;background:url(x)', c: 'expression(1)', f: '"><script>window.__pwn=4</script>' }] },
        { t: 'img', id: 'img1" onerror="window.__pwn=8', w: '1;x' }],
      objs: [
        { id: 'o"><img src=x onerror=window.__pwn=5>', t: 'rect', x: 100, y: 100, w: 200, h: 200, fill: 'url(javascript:window.__pwn=6)', name: evil },
        { id: 'ot', t: 'text', x: 300, y: 300, w: 600, h: 200, blocks: [{ t: 'p', runs: [{ x: evil, c: '#ff0000;x:url(y)' }] }] },
        { id: 'oi', t: 'img', img: 'javascript:window.__pwn=7', x: 0, y: 0, w: 100, h: 100 }] }] }, images: {} }));
    await desk.type('#noteFile', bad);
    await desk.until(() => toastSeen(app, 'Imported “Bad”: 1 page'), 'import');
    await desk.click('#pageGrid .pg-tile[data-i="0"] [data-a="edit"]');
    await desk.until(() => desk.shown('#peModal'), 'editor open');
    await sleep(300);
    const look = await app.exec(`const m = document.getElementById('peModal');
      return { pwn: window.__pwn || 0, scripts: m.querySelectorAll('script').length, imgs: [...m.querySelectorAll('#peSurface img, #peLayer img')].map(i => i.getAttribute('src')),
        layer: document.querySelector('#peLayers .pe-row[data-id] .nm').textContent, box: document.querySelector('#peLayer .pe-tx').textContent,
        fill: document.querySelector('#peLayer .pe-obj').style.background, bg: document.getElementById('peSurface').style.backgroundImage }`);
    assert.equal(look.pwn, 0);
    assert.equal(look.scripts, 0);
    assert.ok(look.imgs.every((s) => s === ''), JSON.stringify(look.imgs));
    assert.equal(look.layer, evil, 'the name shows as text');
    assert.equal(look.box, evil);
    assert.doesNotMatch(look.fill, /url/);
    assert.equal(look.bg, '');
    await desk.click('#peSave');
    await desk.until(() => toastSeen(app, 'Page saved'), 'saved');
    const page = await app.exec('return Slides.note().pages[0]');
    assert.equal(await app.exec('return window.__pwn || 0'), 0);
    assert.equal(page.bg, '#000000');
    assert.deepEqual(page.blocks.map((q) => q.runs.map((r) => r.x).join('')), [evil]);
    assert.match(page.blocks[0].runs[0].c, /^#[0-9a-f]{6}$/);
    assert.equal(page.objs.find((o) => o.t === 'text').blocks[0].runs[0].x, evil);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
