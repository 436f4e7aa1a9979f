// Slides in the real app: notes built by the tab's own buttons and prompts, a text file, going
// live from a tile with the live bar following, a looping slideshow, clickers by real presses,
// a picture and a video added, a note file saved through the real save dialog and brought into
// another profile, a hostile note file, and everything still there after a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { App, ROOT, makeHome, sleep, waitFor } from './lib/app.mjs';
import { Desk, KEY, toastsSince } from './lib/desk.mjs';
import { saveAs } from './lib/dialog.mjs';

const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

// A one-colour RGB PNG.
function png(w, h, rgb) {
  const crcTable = Array.from({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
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

async function open(home) {
  const app = await new App(home, BASE_ENV).start();
  const desk = new Desk(app);
  await desk.ready();
  await desk.until(() => app.exec('return Slides.ready()'), 'slides loaded');
  return { app, desk };
}
async function prompt(desk, text) {
  await desk.until(() => desk.shown('.modal.ask .ask-field'), 'prompt');
  await desk.type('.modal.ask .ask-field', text);
  await desk.click('.modal.ask [data-a="1"]');
}
const toastSeen = async (app, text) => (await toastsSince(app)).includes(text);
const rows = (app, id) => app.exec(`return [...document.querySelectorAll('#${id} .sl-row')].map(r => r.querySelector('.nm').textContent + '|' + r.querySelector('.ct').textContent)`);
async function menuItem(desk, menu, item) {
  await desk.click(`#${menu} [data-dd]`);
  // a click before the menu is laid out lands on what lay under it
  await desk.until(() => desk.shown(`#${item}`), `${item} in its open menu`);
  await desk.click(`#${item}`);
}

test('notes by the buttons, a text file, a tile going live, a slideshow and the clickers, kept after a restart', async () => {
  const home = makeHome();
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-slides-'));
  let { app, desk } = await open(home);
  try {
    await desk.click('#mainTabs [data-tab="slides"]');
    assert.match(await desk.text('plList'), /No playlists yet\./);
    assert.equal(await app.exec('return document.getElementById("btnNoteAdd").disabled'), true);
    await desk.click('#btnPlAdd');
    await prompt(desk, 'Sunday <b>service</b>');
    assert.deepEqual(await rows(app, 'plList'), ['Sunday <b>service</b>|0'], 'names reach the page as text');
    await desk.click('#btnNoteAdd');
    await prompt(desk, 'Welcome');
    assert.deepEqual(await rows(app, 'noteList'), ['Welcome|1 pg']);

    const txt = path.join(dir, 'Hymn 12.txt');
    writeFileSync(txt, '\ufeffVerse one\r\nline two\r\n  \r\nVerse two\r\n\r\nVerse three\r\n');
    await desk.type('#txtFile', txt);
    await desk.until(() => desk.shown('#txtImportModal'), 'text import dialog');
    assert.deepEqual(await app.exec('return [...document.querySelectorAll("#txtImportModal .chip")].map(c => c.textContent)'),
      ['3 pages', '4 pages', '1 page']);
    assert.equal(await app.exec('return document.getElementById("txtTitle").value'), 'Hymn 12');
    assert.equal(await app.exec('return document.getElementById("txtFile").value'), '', 'picker cleared');
    await desk.click('#txtImportGo');
    await desk.until(() => toastSeen(app, 'Imported “Hymn 12”: 3 pages'), 'import toast');
    assert.deepEqual(await rows(app, 'noteList'), ['Welcome|1 pg', 'Hymn 12|3 pg']);
    assert.equal(await app.exec('return document.querySelectorAll("#pageGrid .pg-tile[data-i]").length'), 3);
    assert.equal(await app.exec('return Slides.note().pages[0].objs[0].blocks.map(b => b.runs[0].x).join("/")'), 'Verse one/line two');

    // A tile click puts the note on the screens at that page; the live bar and tags follow.
    await desk.click('#pageGrid .pg-tile[data-i="1"] canvas');
    await desk.until(async () => (await desk.state()).slide?.index === 1, 'page 2 live');
    const s = (await desk.state()).slide;
    assert.equal(s.title, 'Hymn 12');
    assert.equal(s.pages.length, 3);
    await desk.until(async () => (await desk.text('liveInfo')) === 'Live: Hymn 12 — page 2 of 3', 'live bar');
    assert.deepEqual(await app.exec('return [...document.querySelectorAll("#pageGrid .pg-tag")].map(t => t.textContent + (+t.closest(".pg-tile").dataset.i + 1))'),
      ['LIVE2', 'NEXT3']);
    assert.match(await desk.text('noteList'), /LIVE/);

    // Clickers: a press inside Slides makes the right arrow step pages; a press outside, the programme.
    await desk.click('#pagesHead');
    await desk.until(async () => (await desk.state()).clickers === 'pages', 'pages mode');
    await desk.blur();
    await desk.keys([KEY.ArrowRight]);
    await desk.until(async () => (await desk.state()).slide.index === 2, 'arrow stepped the page');
    assert.equal(await app.exec('return document.getElementById("btnPageNext").disabled'), true);
    assert.equal(await desk.text('clickHint'), '← → and clickers move the pages');
    await desk.click('#stageBottom #mainTabs');
    await desk.click('#splitter');
    await desk.until(async () => (await desk.state()).clickers === 'programme', 'programme mode');
    await desk.blur();
    await desk.keys([KEY.ArrowLeft]);
    await sleep(300);
    assert.equal((await desk.state()).slide.index, 2, 'the arrow no longer moves pages');
    await desk.click('#btnPagePrev');
    await desk.until(async () => (await desk.state()).slide.index === 1, 'page button');

    // A one-second looping slideshow with no transition.
    await desk.click('#btnShow');
    assert.equal(await desk.text('showTitle'), 'Slideshow · Hymn 12');
    await desk.clear('#showSec');
    await desk.type('#showSec', '1');
    await app.exec('document.getElementById("showFx").value = "none"; document.getElementById("showLoop").checked = true');
    await desk.click('#showStart');
    // The pages shown are noted in the page itself, so a slow round trip misses none of them.
    await app.exec(`const seen = window.__seen = [];
      let off = false;
      window.__seenStop = () => { off = true; };
      const note = (p) => { if (off || !p || !p.state || !p.state.slide) return; const i = p.state.slide.index; if (seen[seen.length - 1] !== i) seen.push(i); };
      api.getState().then(note);
      api.onState(note);`);
    await waitFor(async () => (',' + await app.exec('return window.__seen.join()') + ',').includes(',0,1,2,0,'),
      { what: 'the slideshow to loop through pages 0,1,2,0' });
    await app.exec('window.__seenStop()');
    assert.equal((await desk.state()).slide.fx, undefined);
    assert.equal(await desk.text('btnShowPlay'), '⏸ Pause slideshow');
    await desk.click('#btnShowPlay');
    const held = (await desk.state()).slide.index;
    await sleep(1600);
    assert.equal((await desk.state()).slide.index, held, 'paused');
    assert.equal(await desk.text('btnShowPlay'), '▶ Play slideshow');

    // Deleting the live note takes it off the screens.
    await app.exec('document.querySelector("#noteList .sl-row:nth-child(2) [data-a=del]").click()');
    await desk.until(() => app.exec('return !!document.querySelector(".modal.ask")'), 'delete question');
    assert.match(await app.exec('return document.querySelector(".modal.ask .ask-msg").textContent'), /^Delete the note “Hymn 12” and its 3 pages\?$/);
    await desk.click('.modal.ask [data-a="0"]');
    await desk.until(() => app.exec('return !document.querySelector(".modal.ask")'), 'the delete question answered');

    await app.stop();
    ({ app, desk } = await open(home));
    assert.deepEqual(await rows(app, 'plList'), ['Sunday <b>service</b>|2']);
    assert.deepEqual(await rows(app, 'noteList'), ['Welcome|1 pg', 'Hymn 12|3 pg']);
    assert.deepEqual(await app.exec('return Slides.note().show'), { auto: true, sec: 1, loop: true, fx: 'none', ms: 700 });
    assert.deepEqual(await desk.text('pagesHead'), 'Hymn 12');
    assert.equal(await app.exec('return JSON.parse(localStorage.getItem(ZQStore.key("zq-slides-ui"))).tab'), 'slides');
  } finally {
    await app.stop();
  }
});

test('a picture and a video added, a note file saved and imported into another profile, a hostile file refused', async () => {
  const home = makeHome();
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-slides-'));
  let { app, desk } = await open(home);
  try {
    await desk.click('#mainTabs [data-tab="slides"]');
    const pic = path.join(dir, 'Wide banner.png');
    writeFileSync(pic, png(2400, 600, [200, 30, 40]));
    const vid = path.join(dir, 'Intro Clip.webm');
    const clip = readFileSync(path.join(ROOT, 'tests/fixtures/media/clip.webm'));
    writeFileSync(vid, clip);
    // With no playlist at all, pictures land in a new "Imported" playlist.
    await desk.type('#pagePicsFile', pic + '\n' + vid);
    await desk.until(() => toastSeen(app, 'Added 2 pages'), 'pages added');
    assert.deepEqual(await rows(app, 'plList'), ['Imported|1']);
    assert.deepEqual(await rows(app, 'noteList'), ['Pictures|2 pg']);
    const recs = await app.exec(`const m = Slides.images(); return Object.keys(m).map(k => ({id: k, ...m[k], url: m[k].url.slice(0, 23)}))
      .sort((a, b) => a.name.localeCompare(b.name))`);
    assert.equal(recs.length, 2);
    const [clipRec, wide] = recs;
    assert.deepEqual([wide.name, wide.w, wide.h, wide.url.slice(0, 22)], ['Wide banner', 1920, 480, 'data:image/png;base64,']);
    assert.match(wide.id, /^img[0-9a-z]+$/);
    assert.deepEqual([clipRec.name, clipRec.kind, clipRec.url], ['Intro Clip', 'video', 'data:image/jpeg;base64,']);
    assert.equal(clipRec.file, clipRec.id + '.webm');
    assert.equal(clipRec.size, clip.length);
    assert.ok(clipRec.dur > 0);
    const stored = readFileSync(path.join(home.XDG_DATA_HOME, 'com.tarnquist.countdown', 'media', clipRec.file));
    assert.ok(stored.equals(clip), 'video byte for byte in the media folder');
    assert.equal(await app.exec('return Slides.videoSrc(arguments[0])', clipRec.id), (await app.exec('return HostApi.mediaBase')) + clipRec.file);
    assert.equal(await app.exec('return document.querySelectorAll("#slLib .il-img").length'), 2, 'the library pane shows both');
    const page = await app.exec('return Slides.note().pages[0].objs[0]');
    assert.deepEqual([page.img, page.w, page.h, page.x, page.y], [wide.id, 1600, 400, 0, 250]);

    // Export through the real save dialog.
    await app.exec('Slides.note().title = "Show: <one>"');
    const file = path.join(dir, 'carried.zqnote');
    await saveAs(() => menuItem(desk, 'mPgExport', 'btnExpNote'), file);
    await desk.until(() => toastSeen(app, 'Saved ' + file), 'saved toast');
    const nf = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual([nf.app, nf.kind, nf.version, nf.note.title, nf.note.pages.length], ['halvicor-countdown', 'note', 1, 'Show: <one>', 2]);
    assert.deepEqual(Object.keys(nf.images).sort(), [clipRec.id, wide.id].sort());
    assert.match(nf.images[clipRec.id].url, /^data:image\/jpeg;base64,/, 'a video travels as its poster');

    // Another profile: the file comes in as a note with its pictures in a folder named after it.
    await app.execAsync(`const done = arguments[0]; ZQStore.create('Other').then(id => { ZQStore.setActive(id); done(id); })`);
    await desk.reloaded(() => app.exec('setTimeout(() => location.reload(), 50)'));
    await desk.until(() => app.exec('return typeof Slides !== "undefined" && ZQStore.active() !== "default"'), 'other profile');
    await desk.until(() => app.exec('return Slides.ready() && Object.keys(Slides.images()).length === 0'), 'empty profile');
    await desk.type('#noteFile', file);
    await desk.until(() => toastSeen(app, 'Imported “Show: <one>”: 2 pages'), 'note import');
    const got = await app.exec('return { note: Slides.note(), images: Slides.images(), folders: Slides.folders() }');
    assert.deepEqual(got.folders.map((f) => f.name), ['Show: <one>']);
    const ids = Object.keys(got.images);
    assert.equal(ids.length, 2);
    assert.ok(ids.every((id) => /^img/.test(id) && got.images[id].folder === got.folders[0].id && !got.images[id].kind));
    assert.ok(got.note.pages.every((p) => ids.includes(p.objs[0].img)), 'pages point to the new pictures');

    // A hostile note file: only data: pictures kept, names shown as text.
    const bad = path.join(dir, '<img src=x onerror=alert(1)>.zqnote');
    writeFileSync(bad, JSON.stringify({ app: 'halvicor-countdown', kind: 'note', note: { title: '<img src=x onerror="window.__pwn=1">', pages: [
      { bgImage: 'a', objs: [{ t: 'img', img: 'b' }] }] }, images: { a: { url: 'javascript:window.__pwn=2', name: 'x' }, b: { url: 'data:image/png;base64,iVBORw0KGgo=', w: -3, name: '<b onmouseover=1>' } } }));
    await desk.type('#noteFile', bad);
    await desk.until(() => toastSeen(app, 'Imported “<img src=x onerror="window.__pwn=1">”: 1 page'), 'hostile import');
    const h = await app.exec(`const n = Slides.note(), m = Slides.images(); return { bg: n.pages[0].bgImage, obj: n.pages[0].objs[0].img,
      rec: m[n.pages[0].objs[0].img], pwn: window.__pwn || 0, imgs: document.querySelectorAll('#noteList img, #pagesHead img, #slLib img[src="x"]').length,
      row: [...document.querySelectorAll('#noteList .nm')].pop().textContent }`);
    assert.equal(h.bg, null);
    assert.deepEqual([h.rec.w, h.rec.h, h.rec.name], [1920, 1080, '<b onmouseover=1>']);
    assert.equal(h.pwn, 0);
    assert.equal(h.imgs, 0);
    assert.equal(h.row, '<img src=x onerror="window.__pwn=1">');
    writeFileSync(path.join(dir, 'profile.zqnote'), JSON.stringify({ app: 'halvicor-countdown', kind: 'profile', note: { pages: [] } }));
    await desk.type('#noteFile', path.join(dir, 'profile.zqnote'));
    await desk.until(() => toastSeen(app, 'profile.zqnote is not an Halvicor Zivoridor note file'), 'refused kind');
    writeFileSync(path.join(dir, 'junk.zqnote'), '{not json');
    await desk.type('#noteFile', path.join(dir, 'junk.zqnote'));
    await desk.until(() => toastSeen(app, 'junk.zqnote is not a note file'), 'refused text');
    assert.equal(await app.exec('return Slides.webLibrary().playlists[0].notes.length'), 2, 'refused files add nothing');
  } finally {
    await app.stop();
  }
});
