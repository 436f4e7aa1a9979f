// The desk at 1280×720 in the real app, with the texts a running service puts in it at their
// longest: the top bar stays one row, the tabs stay where a click reaches them, and the item
// editor, People & access and the page editor have nothing cut, overlapping or running off.
// A title too long for the top bar ends in "…"; at 1280×820 a notice lets clicks through.
// Font-agnostic: run it once with the machine's fonts and once with a fontconfig file that
// hides them, so only the app's bundled faces are there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { App, BUILD, makeHome, freePort, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';
import { layoutFaults, rowsOf, unreachable } from './lib/layout.mjs';
import { decodePng } from './lib/png.mjs';

// NDI goes to the stand-in runtime, so an NDI screen can be on as at the service.
const STANDIN = path.join(BUILD, 'ndi-standin/full/libndi.so.6');
const ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: existsSync(STANDIN) ? STANDIN : '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
const ITEMS = Array.from({ length: 8 }, (_, i) => ({ id: 'i' + i, title: 'Item number ' + (i + 1), durationSec: 300, speaker: 'Speaker ' + (i + 1) }));
ITEMS[0].plannedStart = new Date(2026, 11, 20, 10, 30).getTime();

let app, desk, phones;
before(async () => {
  app = await new App(makeHome(), ENV).start();
  desk = new Desk(app);
  await desk.ready();
  await app.cmd('POST', '/window/rect', { width: 1280, height: 720 });
  await waitFor(() => app.exec('return innerWidth === 1280 && innerHeight <= 720'), { what: 'a 1280 px window' });
  await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`, { title: 'Sunday service', items: ITEMS });
  // Sharing on this network with three phones watching.
  await app.execAsync('const done = arguments[0]; Share.ready().then(() => done(true))');
  const port = await freePort();
  await app.exec(`document.getElementById('webPort').value = arguments[0]; document.getElementById('pwControl').value = 'op-secret-1';
    Share.startSharing()`, String(port));
  await waitFor(() => app.exec('return ShareStatus().running === true'), { what: 'sharing' });
  const base = `http://127.0.0.1:${port}`;
  const login = await fetch(base + '/api/login', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ password: 'op-secret-1' }) });
  const { token } = await login.json();
  phones = new AbortController();
  for (let i = 0; i < 3; i++) {
    fetch(`${base}/api/stream?token=${encodeURIComponent(token)}`, { signal: phones.signal })
      .then(async (res) => { for await (const chunk of res.body) void chunk; }).catch(() => {});
  }
  await waitFor(async () => (await desk.text('shareBadge')) === '(on \u00b7 3 watching)', { what: 'three phones watching' });
  // The stage window open and a second screen sent over NDI.
  await app.execAsync(`const done = arguments[arguments.length - 1];
    const stage = api.getOutputs()[0], stream = JSON.parse(JSON.stringify(stage));
    Object.assign(stream, { id: 'scrN', name: 'Stream', main: false, open: false, ndi: { enabled: true, name: 'Stream NDI', res: '1280x720' } });
    api.setOutputs([stage, stream]);
    Screens._inner.syncNdiSenders().then(() => done(true), (e) => done(String(e)));`);
  // the Home box rebuilds its frame for two screens first
  await waitFor(() => app.exec(`return document.querySelectorAll('#mainPrevBox .mp-tab').length === 2`), { what: 'two screens in the Home box' });
  await desk.click('#mainPrevBox .mp-show');
  await waitFor(async () => (await desk.text('outBadge')) === '1 on screen \u00b7 1 NDI', { what: 'stage open and NDI on' });
});
after(async () => {
  if (phones) phones.abort();
  if (app) await app.stop();
});

// Toasts come and go over the foot of the window: wait for them before looking for what lies there.
const noToasts = () => waitFor(() => app.exec(`return !document.querySelector('.toast')`), { what: 'toasts gone' });

test('the top bar stays one row and every tab takes a click', async () => {
  await noToasts();
  assert.equal(await desk.text('outBadge'), '1 on screen \u00b7 1 NDI');
  assert.equal(await rowsOf(app, '.topbar'), 1);
  assert.deepEqual(await layoutFaults(app, '.topbar'), []);
  assert.deepEqual(await unreachable(app, '#mainTabs [role=tab]'), []);
  assert.deepEqual(await layoutFaults(app, 'main.layout'), []);

  // Running with the programme list hidden: the live chip joins the bar. It and the title are
  // the two parts that give up room (the chip ellipsises a long title by design).
  await app.execAsync(`const done = arguments[0]; api.action('start').then(() => done(true));`);
  await desk.click('#btnListToggle');
  await desk.until(() => desk.shown('#hdrLive'), 'live chip');
  await noToasts();
  assert.equal(await rowsOf(app, '.topbar'), 1);
  const faults = (await layoutFaults(app, '.topbar')).filter((f) => !/#hdrLive|#progTitle/.test(f));
  assert.deepEqual(faults, []);
  assert.deepEqual(await unreachable(app, '#mainTabs [role=tab]'), []);
  await desk.click('#btnListToggle');
  await app.execAsync(`const done = arguments[0]; api.action('reset').then(() => done(true));`);
});

test('Edit programme: the Timer, Starts and Duration columns show their whole text', async () => {
  await desk.click('[data-menu="mProgramme"]');
  await desk.click('#btnEdit');
  await desk.until(() => desk.shown('#editModal'), 'item editor');
  assert.deepEqual(await layoutFaults(app, '#editModal .box'), []);
  assert.equal(await app.exec(`return document.querySelector('#editTable select.timing').selectedOptions[0].textContent`), '\u23f1 Zivoridor');
  await desk.click('#btnEditCancel');
  await desk.until(async () => !(await desk.shown('#editModal')), 'item editor closed');
});

test('People & access: the form, a pass with its QR code and chosen departments that look chosen', async () => {
  await desk.click('[data-menu="mApp"]');
  await desk.click('#btnAccess');
  await desk.until(() => desk.shown('#accessModal'), 'People & access');
  await desk.until(() => app.exec(`return !!document.querySelector('#accessModal [data-act="fdept"]')`), 'department chips');
  assert.deepEqual(await layoutFaults(app, '#accessModal .box'), []);
  await desk.type('#acName', 'Kofi');
  await desk.click('#accessModal [data-act="fdept"]');
  const chips = () => app.exec(`return [...document.querySelectorAll('#accessModal .ac-new [data-act="fdept"]')].map((c) => {
    const s = getComputedStyle(c); return { on: c.classList.contains('on'), look: [s.backgroundColor, s.color, s.boxShadow].join(' ') }; })`);
  const form = await chips();
  assert.equal(form.filter((c) => c.on).length, 1);
  const plain = new Set(form.filter((c) => !c.on).map((c) => c.look));
  assert.ok(!plain.has(form.find((c) => c.on).look), 'a chosen chip looks like the others: ' + JSON.stringify(form));
  await desk.click('#accessModal [data-act="create"]');
  await desk.until(() => app.exec(`return !!document.querySelector('#accessModal .ac-qr svg')`), 'the QR code');
  assert.deepEqual(await layoutFaults(app, '#accessModal .box'), []);
  const qr = await app.exec(`const q = document.querySelector('#accessModal .ac-qr svg').getBoundingClientRect(),
    b = document.querySelector('#accessModal .body').getBoundingClientRect(); return { w: q.width, inside: q.left >= b.left && q.right <= b.right }`);
  assert.ok(qr.inside && qr.w <= 240, JSON.stringify(qr));
  await desk.click('#acClose');
});

test('the page editor: after "Save & show" the desk tabs are still in view and take a click', async () => {
  await desk.click('#mainTabs [data-tab="slides"]');
  await desk.until(() => app.exec('return Slides.ready()'), 'slides loaded');
  await noToasts();
  await desk.click('#btnPlAdd');
  await desk.until(() => desk.shown('.modal.ask .ask-field'), 'plan name');
  await desk.type('.modal.ask .ask-field', 'Plan');
  await desk.click('.modal.ask [data-a="1"]');
  await desk.click('#btnNoteAdd');
  await desk.until(() => desk.shown('.modal.ask .ask-field'), 'note name');
  await desk.type('.modal.ask .ask-field', 'Welcome');
  await desk.click('.modal.ask [data-a="1"]');
  // a deck of 24 pages, as from a presentation, and the editor opened on the last one
  await app.exec(`const n = Slides.note(); for (let i = 0; i < 24; i++) n.pages.push({ bg: '#102030', objs: [],
    blocks: [{ t: 'p', align: 'center', list: null, runs: [{ x: 'Page ' + (i + 1), s: 96, c: '#ffffff', f: 'inter' }] }] }); Slides.changed(n);`);
  await desk.until(() => app.exec(`return !!document.querySelector('#pageGrid .pg-tile[data-i="23"] [data-a="edit"]')`), 'page tiles');
  await app.exec(`document.querySelector('#pageGrid .pg-tile[data-i="23"]').scrollIntoView({ block: 'center' })`);
  await desk.click('#pageGrid .pg-tile[data-i="23"] [data-a="edit"]');
  await desk.until(() => desk.shown('#peModal'), 'page editor');
  await desk.click('#peSurface span');
  await desk.keys(['!']);
  assert.deepEqual(await layoutFaults(app, '#peModal .box'), []);
  await desk.click('#peSaveShow');
  await desk.until(async () => !(await desk.shown('#peModal')), 'editor closed');
  await noToasts();
  assert.deepEqual(await unreachable(app, '#mainTabs [role=tab]'), []);
  assert.deepEqual(await layoutFaults(app, '#mainTabs'), []);
  await desk.click('#mainTabs [data-tab="home"]');
  assert.equal(await app.exec(`return document.querySelector('#mainTabs [data-tab="home"]').classList.contains('on')`), true);
});

// A mouse click at a point of the window.
async function clickAt(x, y) {
  await app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration: 0 },
    { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await app.cmd('DELETE', '/actions');
}

test('the Home box: the quick looks sit away from the tabs, so clicks on the tabs never change the stage', async () => {
  await desk.click('#mainTabs [data-tab="home"]');
  const preset = () => app.exec(`return api.getOutputs().find((o) => o.main).layout.preset`);
  const where = () => app.exec(`const r = (e) => e.getBoundingClientRect().toJSON();
    return { quick: [...document.querySelectorAll('#msQuick button')].map(r), tabs: [...document.querySelectorAll('#mainTabs [role=tab]')].map(r) }`);
  const start = await preset();
  // As laid out, and with the top of the desk made lower with the splitter (the box then ends
  // just above the tabs).
  for (const dy of [0, -200]) {
    if (dy) {
      const s = await app.exec(`const b = document.getElementById('splitter').getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }`);
      const acts = [{ type: 'pointerMove', origin: 'viewport', x: Math.round(s.x), y: Math.round(s.y), duration: 0 }, { type: 'pointerDown', button: 0 }];
      for (let i = 1; i <= 5; i++) acts.push({ type: 'pointerMove', origin: 'viewport', x: Math.round(s.x), y: Math.round(s.y + dy * i / 5), duration: 0 });
      acts.push({ type: 'pointerUp', button: 0 });
      await app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: acts }] });
      await app.cmd('DELETE', '/actions');
      await waitFor(async () => (await app.exec(`return document.getElementById('splitter').getBoundingClientRect().top`)) < s.y - 150, { what: 'the top made lower' });
    }
    const { quick, tabs } = await where();
    const gap = Math.min(...tabs.map((t) => t.top)) - Math.max(...quick.map((q) => q.bottom));
    assert.ok(gap >= 48, `quick looks ${gap} px above the tabs (splitter moved ${dy} px)`);
    // Clicks on each tab, at its middle and just inside its top edge, as a hurried hand makes them.
    for (const t of tabs) {
      for (const y of [t.top + t.height / 2, t.top + 3]) {
        await clickAt(t.left + t.width / 2, y);
        assert.equal(await preset(), start);
      }
    }
    await desk.click('#mainTabs [data-tab="home"]');
  }
  // The buttons themselves still put their look on the screen.
  const clock = (await app.exec(`return [...document.querySelectorAll('#msQuick button')].findIndex((b) => b.textContent === 'Clock')`));
  const b = (await where()).quick[clock];
  await clickAt(b.left + b.width / 2, b.top + b.height / 2);
  await waitFor(async () => (await preset()) === 'clock', { what: 'the Clock look on the stage' });
  const c = (await where()).quick[0];
  await clickAt(c.left + c.width / 2, c.top + c.height / 2);
  await waitFor(async () => (await preset()) === start, { what: 'the stage back on its look' });
});

test('a programme title too long for the top bar ends in "…" and reads whole in its tooltip', async () => {
  const long = 'Sunday service run sheet \u2014 morning worship with baptisms, the choir and the annual parish meeting';
  const field = `document.getElementById('progTitle')`;
  await app.execAsync(`const done = arguments[1]; api.action('setOption', { key: 'title', value: arguments[0] }).then(() => done(true));`, long);
  await waitFor(() => app.exec(`return ${field}.value === arguments[0]`, long), { what: 'the long title in the bar' });
  await app.exec(`document.activeElement && document.activeElement.blur()`);
  assert.equal(await app.exec(`return ${field}.title`), long);
  assert.ok(await app.exec(`return ${field}.scrollWidth > ${field}.clientWidth`), 'the title is longer than its field');
  // What the field shows at its right end, with the ellipsis and as plainly cut there.
  const look = async (overflow) => {
    await app.execAsync(`const done = arguments[1]; ${field}.style.textOverflow = arguments[0];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`, overflow);
    const r = await app.exec(`return ${field}.getBoundingClientRect().toJSON()`);
    const img = decodePng(await app.screenshot());
    const out = [];
    for (let y = Math.ceil(r.top) + 2; y < r.bottom - 2; y++) {
      for (let x = Math.ceil(r.right - 60); x < r.right - 2; x++) { const i = (y * img.width + x) * 4; out.push(img.data[i], img.data[i + 1], img.data[i + 2]); }
    }
    return out;
  };
  const shown = await look('');
  const clipped = await look('clip');
  await app.exec(`${field}.style.textOverflow = ''`);
  assert.notDeepEqual(shown, clipped, 'the field draws "…" where its text is cut');
  await app.execAsync(`const done = arguments[0]; api.action('setOption', { key: 'title', value: 'Sunday service' }).then(() => done(true));`);
});

test('at 1280 × 820 a notice lets a click at its place through to what lies under it', async () => {
  await app.cmd('POST', '/window/rect', { width: 1280, height: 820 });
  await waitFor(() => app.exec('return innerWidth === 1280 && innerHeight > 760'), { what: 'a 1280 × 820 window' });
  try {
    await desk.click('#mainTabs [data-tab="home"]');
    await noToasts();
    // Where the press lands, and whether a notice showed then.
    await app.exec(`window.__press = null; document.addEventListener('pointerdown', (e) => {
      const u = window.__under;
      window.__press = { notice: document.querySelectorAll('.toast').length, onNotice: !!e.target.closest('.toast'),
        under: !!u && (u === e.target || u.contains(e.target)), what: e.target.tagName + '#' + e.target.id + '.' + e.target.className };
    }, true);`);
    // A busy machine may take longer than the notice lasts between the save and the click: then again.
    for (let tries = 0; ; tries++) {
      await desk.click('[data-menu="mProgramme"]');
      await desk.click('#btnEdit');
      await desk.until(() => desk.shown('#editModal'), 'item editor');
      await desk.click('#btnEditSave');
      await desk.until(() => app.exec(`return [...document.querySelectorAll('.toast')].some((e) => e.textContent === 'Saved 8 items.')`), 'the notice');
      // The middle of the notice, and what the page has there under it.
      const p = await app.exec(`const t = [...document.querySelectorAll('.toast')].find((e) => e.textContent === 'Saved 8 items.');
        if (!t) return null;
        const r = t.getBoundingClientRect(), x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
        window.__under = document.elementsFromPoint(x, y).find((e) => !e.closest('.toast')) || null;
        return { x, y };`);
      if (!p) { assert.ok(tries < 3, 'the notice went before it could be measured'); continue; }
      await clickAt(p.x, p.y);
      const press = await waitFor(() => app.exec('return window.__press'), { what: 'the press' });
      await app.exec('window.__press = null');
      if (!press.notice) { assert.ok(tries < 3, 'the notice went before the click each time'); continue; }
      assert.equal(press.onNotice, false, 'the press went to the notice');
      assert.equal(press.under, true, 'the press reached what lies under the notice: ' + press.what);
      break;
    }
  } finally {
    await app.cmd('POST', '/window/rect', { width: 1280, height: 720 });
    await waitFor(() => app.exec('return innerWidth === 1280 && innerHeight <= 720'), { what: 'a 1280 px window again' });
  }
});
