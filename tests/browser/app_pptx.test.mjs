// Presentations in the real app (WebKitGTK): a LibreOffice deck read by the desk's own page, and
// a note exported as .pptx through the real save dialog, read back from disk (a name wider than
// the column drawn broken after a hyphen); a cancelled
// dialog says nothing; a deck imported through the Slides tab's picker into a note whose pages
// open in the page editor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { App, ROOT, makeHome } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';
import { dialogWindows, gone, key, newWindow, saveAs } from './lib/dialog.mjs';

const require = createRequire(import.meta.url);
const XLSX = require('@e965/xlsx');
const toasts = (app) => app.exec('return [...document.querySelectorAll(".toast")].map(t => t.textContent)');

const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

test('a deck read in the desk page, and a note saved as .pptx through the save dialog', {
  skip: !process.env.DISPLAY ? 'needs an X display' : false
}, async () => {
  const app = await new App(makeHome(), BASE_ENV).start();
  const desk = new Desk(app);
  const dir = fs.mkdtempSync(path.join(tmpdir(), 'zq-pptx-'));
  try {
    await desk.ready();
    assert.equal(await app.exec('return typeof Slides.importPptx'), 'function');

    const deck = fs.readFileSync(path.join(ROOT, 'tests', 'fixtures', 'pptx', 'wide.pptx')).toString('base64');
    const read = await app.execAsync(`const done = arguments[arguments.length - 1];
      const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
      const cut = bytes.subarray(0, bytes.length >> 1);
      PptxImport.read(bytes, 'wide.pptx').then(r => PptxImport.read(cut, 'cut.pptx').then(() => 'no error', e => e.message)
        .then(err => done({ title: r.title, kinds: r.pages.map(p => p.objs.map(o => o.t).join()), images: r.images.map(i => i.blob.name), err })),
        e => done({ failed: e.message }));`, deck);
    assert.deepEqual(read.kinds, ['rect,img,text,ellipse,rect,img', 'rect,img,text,rect,rect,line']);
    assert.equal(read.title, 'Welcome & <hello>');
    assert.deepEqual(read.images, ['image1.png', 'image2.png']);
    assert.ok(read.err && read.err !== 'no error', 'a cut-short file fails');

    // The selected note comes from the slides library; here it is handed over directly.
    await app.exec(`SlidesShared.selectedNote = () => ({ title: 'Talk: part 1/2', pages: [
      { bg: '#ff0000', blocks: [] },
      { bg: '#000000', blocks: [], objs: [{ t: 'rect', x: 0, y: 0, w: 800, h: 900, fill: '#00ff00' }] }] });`);
    const file = path.join(dir, 'talk.pptx');
    await saveAs(() => app.exec('PptxDesk.exportPptx(); return true;'), file);
    await desk.until(() => desk.toastSeen('Saved ' + file), 'saved toast');

    const cfb = XLSX.CFB.read(fs.readFileSync(file), { type: 'buffer' });
    const names = cfb.FullPaths.map((p) => p.replace(/^[^/]*\//, '')).filter((p) => p && !p.endsWith('/') && p !== '\u0001Sh33tJ5');
    assert.ok(names.includes('ppt/media/page2.png') && !names.includes('ppt/media/page3.png'), names.join());
    const png = Buffer.from(cfb.FileIndex[cfb.FullPaths.findIndex((p) => p.endsWith('ppt/media/page2.png'))].content);
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1920, 1080]);
    const core = Buffer.from(cfb.FileIndex[cfb.FullPaths.findIndex((p) => p.endsWith('docProps/core.xml'))].content).toString();
    assert.match(core, /<dc:title>Talk: part 1\/2<\/dc:title>/);

    // A word wider than the column breaks after a hyphen, on the screens and in the export
    // alike (one drawing serves both). The size puts the column inside "Wolstenholme", where
    // a break between characters would fall, whatever the machine's fonts measure.
    const name = 'Alexandra Montgomery-Fitzwilliam-Hargreaves-Wolstenholme-\u00D3 S\u00FAilleabh\u00E1in';
    const wrap = await app.exec(`const R = OutputRender, ctx = document.createElement('canvas').getContext('2d');
      const at = s => { ctx.font = '400 ' + s + 'px ' + R.fontStack('inter', false); return t => ctx.measureText(t).width; };
      const s = Math.floor(100 * 1430 / at(100)('Montgomery-Fitzwilliam-Hargreaves-Wolsten'));
      const w = at(s);
      const page = { bg: '#000000', blocks: [{ t: 'p', align: 'left', runs: [{ x: arguments[0], s }] }] };
      return { s, inside: w('Montgomery-Fitzwilliam-Hargreaves-Wolsten') <= 1440 && w('Montgomery-Fitzwilliam-Hargreaves-Wolstenholme-') > 1440,
        lines: R.layoutPage(ctx, page, 1440).items.map(i => i.parts.map(p => p.text).join('')) };`, name);
    assert.equal(wrap.inside, true, 'the column falls inside the word at ' + wrap.s + ' px');
    assert.deepEqual(wrap.lines, ['Alexandra', 'Montgomery-Fitzwilliam-Hargreaves-', 'Wolstenholme-\u00D3 S\u00FAilleabh\u00E1in']);
    const textPage = (x) => ({ bg: '#000000', blocks: [{ t: 'p', align: 'left', runs: [{ x, s: wrap.s }] }] });
    await app.exec(`SlidesShared.selectedNote = () => ({ title: 'Names', pages: arguments[0] });`, [textPage(name),
      textPage(wrap.lines.join('\n')), textPage('Alexandra\nMontgomery-Fitzwilliam-Hargreaves-Wolsten\nholme-\u00D3 S\u00FAilleabh\u00E1in')]);
    const namesFile = path.join(dir, 'names.pptx');
    await saveAs(() => app.exec('PptxDesk.exportPptx(); return true;'), namesFile);
    await desk.until(() => desk.toastSeen('Saved ' + namesFile), 'saved toast of the names');
    const deckN = XLSX.CFB.read(fs.readFileSync(namesFile), { type: 'buffer' });
    const pic = (n) => Buffer.from(deckN.FileIndex[deckN.FullPaths.findIndex((p) => p.endsWith('ppt/media/page' + n + '.png'))].content);
    assert.ok(pic(1).equals(pic(2)), 'the exported name is drawn as broken after "Hargreaves-"');
    assert.ok(!pic(1).equals(pic(3)), 'a break inside "Wolstenholme" draws otherwise');

    // Cancelled: no toast beyond the task's own, counted from the moment the dialog was asked
    // for until the export has answered (its notice, if any, comes with the answer).
    const seen = new Set(dialogWindows());
    const mark = await desk.toastMark();
    await app.exec('window.__exported = false; PptxDesk.exportText().then(() => { window.__exported = true; }); return true;');
    const win2 = await newWindow(seen, 'the second save dialog');
    key('Escape');
    await gone(win2);
    await desk.until(() => app.exec('return window.__exported'), 'the cancelled export to answer');
    assert.deepEqual((await desk.toastsSince(mark)).filter((t) => /^(Saved|Could not save)/.test(t)), []);
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a LibreOffice deck through the Slides tab picker becomes a note of editable pages', {
  skip: !process.env.DISPLAY ? 'needs an X display' : false
}, async () => {
  const app = await new App(makeHome(), BASE_ENV).start();
  const desk = new Desk(app);
  try {
    await desk.ready();
    await desk.until(() => app.exec('return Slides.ready()'), 'slides loaded');
    await desk.click('#mainTabs [data-tab="slides"]');
    await desk.type('#pptxFile', path.join(ROOT, 'tests', 'fixtures', 'pptx', 'wide.pptx'));
    const title = 'Welcome & <hello>';
    await desk.until(() => desk.toastSeen(`Imported "${title}": 2 slides, 2 pictures in the library folder "${title}"`), 'import notice');
    assert.ok(await desk.toastSeen('Reading wide.pptx…'));
    assert.deepEqual(await app.exec('return [...document.querySelectorAll("#noteList .sl-row")].map(r => r.querySelector(".nm").textContent + "|" + r.querySelector(".ct").textContent)'),
      [`${title}|2 pg`], 'the title reaches the list as text');
    assert.equal(await app.exec('return document.querySelectorAll("#pageGrid .pg-tile[data-i]").length'), 2);

    // The pictures are library records in a folder named after the deck; the pages point at them.
    const lib = await app.exec(`const n = Slides.note(), m = Slides.images(), f = Slides.folders();
      return { kinds: n.pages.map(p => p.objs.map(o => o.t).join()),
        pics: n.pages[0].objs.filter(o => o.t === 'img').map(o => ({ name: o.name, rec: m[o.img] && m[o.img].name,
          folder: m[o.img] && (f.find(x => x.id === m[o.img].folder) || {}).name, data: !!m[o.img] && m[o.img].url.startsWith('data:image/png') })),
        ids: new Set(n.pages.flatMap(p => p.objs.map(o => o.id))).size, count: n.pages.reduce((a, p) => a + p.objs.length, 0) }`);
    assert.deepEqual(lib.kinds, ['rect,img,text,ellipse,rect,img', 'rect,img,text,rect,rect,line']);
    assert.deepEqual(lib.pics, [{ name: 'Logo', rec: 'image1', folder: title, data: true }, { name: 'Photo', rec: 'image2', folder: title, data: true }]);
    assert.equal(lib.ids, lib.count, 'every object has an id of its own');

    // Page 1 in the page editor: its layers, its pictures drawn, the title typed into and saved.
    // The import notices stand over the foot of the page grid until they go.
    await desk.until(async () => (await toasts(app)).length === 0, 'the import notices gone');
    await desk.click('#pageGrid .pg-tile[data-i="0"] [data-a="edit"]');
    await desk.until(() => desk.shown('#peModal'), 'the page editor');
    const look = await app.exec(`return { rows: [...document.querySelectorAll('#peLayers .pe-row[data-id] .nm')].map(e => e.textContent),
      srcs: [...document.querySelectorAll('#peLayer img')].map(i => i.src.slice(0, 22)) }`);
    assert.deepEqual(look.rows, ['Photo', 'Rectangle', 'Ellipse', 'Welcome <b> & hello', 'Logo', 'Rectangle']);
    assert.deepEqual(look.srcs, ['data:image/png;base64,', 'data:image/png;base64,']);
    await desk.click('#peLayers .pe-row[data-id]:nth-child(4)');
    await desk.blur();
    await desk.keys(['\uE007']);
    await desk.until(() => app.exec('return document.activeElement && document.activeElement.classList.contains("pe-tx")'), 'typing in the title');
    await desk.keys(['!']);
    await desk.keys(['\uE00C']);
    await desk.click('#peSave');
    const runs = await app.exec('return Slides.note().pages[0].objs[2].blocks[0].runs');
    assert.deepEqual(runs.map((r) => [r.x, r.f, !!r.b, r.c]), [['Welcome <b> & hello!', 'georgia', true, '#000000']]);
  } finally {
    await app.stop();
  }
});
