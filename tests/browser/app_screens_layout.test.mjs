// The layout editor on the screens dialog preview in the real app under Xvfb, driven by
// WebDriver pointer, wheel and key actions on the overlay: drag with the snap, sizing, layer
// order by menu and keys, adding and removing parts, and resetting every position.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' };
const SHIFT = '\uE008';
const CTRL = '\uE009';

const stage = (app) => app.exec('return JSON.parse(JSON.stringify(api.getOutputs()[0]))');
const boxes = (app) => app.exec('return LayoutEditor.boxes()');
const box = async (app, name) => (await boxes(app)).find((b) => b.name === name);
const tools = (app) => app.exec('return document.getElementById("scrTools").textContent');
const selected = (app) => app.exec('return LayoutEditor.selected()');

// The page point of a canvas point of the overlay, and the overlay's width on the page. A click
// on a chip lower in the dialog may have scrolled the preview under the dialog's head.
async function pagePoint(app, x, y) {
  const r = await app.exec(`const o = document.getElementById('scrOverlay'); o.scrollIntoView({ block: 'center' });
    const b = o.getBoundingClientRect();
    return { left: b.left, top: b.top, k: b.width / o.width, w: b.width };`);
  return { x: Math.round(r.left + x * r.k), y: Math.round(r.top + y * r.k), w: r.w };
}
const centre = (b) => [b.x + b.w / 2, b.y + b.h / 2];

async function actions(app, list) {
  await app.cmd('POST', '/actions', { actions: list });
  await app.cmd('DELETE', '/actions');
}
const mouse = (acts) => ({ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: acts });
const move = (p, dx = 0, dy = 0) => ({ type: 'pointerMove', origin: 'viewport', x: p.x + dx, y: p.y + dy, duration: 0 });

// Presses at `from` and moves by dx, dy in a few steps; Shift held throughout when asked.
async function drag(app, from, dx, dy, { shift = false } = {}) {
  const acts = [move(from), { type: 'pointerDown', button: 0 }];
  for (let i = 1; i <= 5; i++) acts.push(move(from, Math.round(dx * i / 5), Math.round(dy * i / 5)));
  acts.push({ type: 'pointerUp', button: 0 });
  const list = [mouse(acts)];
  if (shift) {
    const keys = [{ type: 'keyDown', value: SHIFT }];
    while (keys.length < acts.length - 1) keys.push({ type: 'pause', duration: 0 });
    keys.push({ type: 'keyUp', value: SHIFT });
    list.unshift({ type: 'key', id: 'kb', actions: keys });
  }
  await actions(app, list);
}
const click = (app, p, button = 0) => actions(app, [mouse([move(p), { type: 'pointerDown', button }, { type: 'pointerUp', button }])]);
const wheel = (app, p, deltaY) => actions(app, [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', origin: 'viewport', x: p.x, y: p.y, deltaX: 0, deltaY }] }]);
async function keys(app, list, mods = []) {
  const acts = [];
  for (const m of mods) acts.push({ type: 'keyDown', value: m });
  for (const k of list) acts.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  for (const m of mods.slice().reverse()) acts.push({ type: 'keyUp', value: m });
  await actions(app, [{ type: 'key', id: 'kb', actions: acts }]);
}

async function useLayout(app, layout) {
  await app.exec(`const l = api.getOutputs().map(s => Object.assign({}, s)); l[0].layout = arguments[0]; api.setOutputs(l);
    Screens._inner.renderScreensDialog();`, layout);
  await waitFor(async () => (await boxes(app)).length > 0, { what: 'boxes drawn' });
}
const storedPos = async (app, name) => { const s = await stage(app); return s.layout.pos ? s.layout.pos[name] : undefined; };

test('layout editor on the screens dialog preview', async (t) => {
  const app = await new App(makeHome(), ENV).start();
  const desk = new Desk(app);
  try {
    await desk.ready();
    await desk.click('[data-menu="mScreens"]');
    await desk.click('#btnOutputs');
    await desk.until(() => desk.shown('#outputsModal'), 'dialog');

    await t.test('the default Stage with a crawler on: every show box reads as the preview draws it, Crawlers too', async () => {
      assert.deepEqual((await stage(app)).layout, { preset: 'speaker' }, 'the default Stage names no show keys');
      await app.exec(`api.action('setCrawlers', [{ id: 'c1', name: 'News', text: 'Doors open at seven', on: true, pos: 'bottom', size: 8, speed: 120, loops: 0 }])`);
      const drawn = async () => !!(await box(app, 'crawl-c1'));
      const ticks = () => app.exec(`return Object.fromEntries([...document.querySelectorAll('#scrEditor input[data-c^="show."]')].map((b) => [b.dataset.c.slice(5), b.checked]))`);
      const all = (v) => Object.fromEntries(['title', 'speaker', 'next', 'progress', 'message', 'cue', 'programme', 'timeOfDay', 'crawl'].map((k) => [k, v]));
      try {
        await waitFor(drawn, { what: 'the crawler on the preview' });
        assert.deepEqual(await ticks(), all(true));
        // Off by a click on its words, and on again: the box, the stored layout and the preview agree each time.
        for (const on of [false, true]) {
          const p = await app.exec(`const l = document.querySelector('#scrEditor input[data-c="show.crawl"]').closest('label');
            l.scrollIntoView({ block: 'center' }); const r = l.getBoundingClientRect(); return { x: Math.round(r.left + 30), y: Math.round(r.top + r.height / 2) };`);
          await click(app, p);
          await waitFor(async () => (await stage(app)).layout.show?.crawl === on, { what: `show.crawl stored ${on}` });
          await waitFor(async () => (await drawn()) === on, { what: `the crawler ${on ? 'drawn' : 'gone'} on the preview` });
          assert.deepEqual(await ticks(), Object.assign(all(true), { crawl: on }));
        }
      } finally {
        await app.exec(`api.action('setCrawlers', [])`);
        await waitFor(async () => !(await drawn()), { what: 'the crawler gone' });
      }
    });

    await useLayout(app, { preset: 'clock' });

    await t.test('drag moves an element, a return within the snap removes its entry, Shift keeps a small offset', async () => {
      assert.match(await tools(app), /Drag anything on the preview to move it, scroll over it to size it\. Right-click for front \/ back\./);
      const clock = await box(app, 'clock');
      const from = await pagePoint(app, ...centre(clock));
      await drag(app, from, 60, 0);
      assert.equal(await selected(app), 'clock');
      assert.match(await tools(app), /Zivoridor/, 'the tools bar names the element');
      await waitFor(async () => (await storedPos(app, 'clock')) !== undefined, { what: 'drag stored' });
      const p = await storedPos(app, 'clock');
      assert.ok(Math.abs(p.x - 60 / from.w) <= 0.0011 && p.y === 0 && p.s === 1, JSON.stringify(p));
      const moved = await box(app, 'clock');
      assert.ok(Math.abs(moved.x - clock.x - p.x * 960) < 1, 'the preview draws it where it was dragged');

      // Back to two page pixels from home: inside the snap, so the entry leaves the layout.
      await drag(app, await pagePoint(app, ...centre(moved)), -58, 0);
      await waitFor(async () => (await stage(app)).layout.pos === undefined, { what: 'snapped home' });

      await drag(app, from, 3, 0, { shift: true });
      await waitFor(async () => (await storedPos(app, 'clock')) !== undefined, { what: 'shift drag stored' });
      const q = await storedPos(app, 'clock');
      assert.ok(q.x > 0 && q.x < 0.012 && Math.abs(q.x - 3 / from.w) <= 0.0011, JSON.stringify(q));
    });

    await t.test('sizing: wheel steps, the Smaller button and Reset', async () => {
      const p = await pagePoint(app, ...centre(await box(app, 'clock')));
      await wheel(app, p, -120);
      await waitFor(async () => (await storedPos(app, 'clock')).s === 1.05, { what: 'wheel up stored' });
      await desk.click('#scrTools [data-le="smaller"]');
      assert.equal((await storedPos(app, 'clock')).s, 0.95, '1.05 / 1.1 rounded');
      await wheel(app, p, 120);
      await waitFor(async () => (await storedPos(app, 'clock')).s === 0.9, { what: 'wheel down stored' });
      await desk.click('#scrTools [data-le="reset"]');
      assert.equal((await stage(app)).layout.pos, undefined);
      assert.equal(await app.exec('return document.querySelector("#scrTools [data-le=reset]").disabled'), true);
      // Outside every box a wheel step selects and sizes nothing.
      await click(app, await pagePoint(app, 2, 2));
      await wheel(app, await pagePoint(app, 2, 2), -120);
      assert.equal(await selected(app), null);
      assert.equal((await stage(app)).layout.pos, undefined);
    });

    await t.test('order by the context menu and by Ctrl+] [ with Shift', async () => {
      await useLayout(app, { preset: 'speaker' });
      const names = [...new Set((await boxes(app)).map((b) => b.name))];
      assert.ok(names.length >= 3, names.join());
      const back = names[0];
      await click(app, await pagePoint(app, ...centre(await box(app, back))), 2);
      await desk.until(() => app.exec('return !!document.querySelector(".ctx-menu")'), 'menu');
      const menu = await app.exec(`return [...document.querySelectorAll('.ctx-menu .ctx-item')].map(b =>
        [b.querySelector('.ctx-label').textContent, (b.querySelector('.ctx-hint') || {}).textContent || '', b.disabled])`);
      assert.deepEqual(menu, [['Bring to front', 'Ctrl+⇧]', false], ['Bring forward', 'Ctrl+]', false], ['Send backward', 'Ctrl+[', true],
        ['Send to back', 'Ctrl+⇧[', true], ['Centre left to right', '', false], ['Reset size and place', '', false]]);
      assert.equal(await selected(app), back);
      await app.exec('[...document.querySelectorAll(".ctx-menu .ctx-item")][0].click()');
      let z = (await stage(app)).layout.z;
      assert.deepEqual(Object.keys(z).sort(), names.slice().sort(), 'z written for every drawn name');
      assert.equal(z[back], names.length - 1);
      await desk.until(async () => (await boxes(app)).at(-1).name === back, 'drawn in front');

      await desk.blur();
      await keys(app, ['['], [CTRL]);
      z = (await stage(app)).layout.z;
      assert.equal(z[back], names.length - 2, 'Ctrl+[ sends it one back');
      await keys(app, ['['], [CTRL, SHIFT]);
      assert.equal((await stage(app)).layout.z[back], 0, 'Ctrl+Shift+[ sends it to the back');
      const before = JSON.stringify((await stage(app)).layout);
      await keys(app, ['['], [CTRL]);
      assert.equal(JSON.stringify((await stage(app)).layout), before, 'backward from the back changes nothing');
      await keys(app, [']'], [CTRL, SHIFT]);
      assert.equal((await stage(app)).layout.z[back], names.length - 1);

      // Arrow keys nudge the selection by 0.004, 0.02 with Shift; a press on the preview ends
      // typing in the name field (which is stored) and gives the keys to the editor.
      await desk.click('#outputsModal [data-c="name"]');
      await keys(app, [' ', 'b']);
      await click(app, await pagePoint(app, ...centre(await box(app, back))));
      await waitFor(async () => (await stage(app)).name === 'Stage b', { what: 'name stored' });
      assert.equal(await selected(app), back);
      await keys(app, ['\uE014']);
      await keys(app, ['\uE013'], [SHIFT]);
      await waitFor(async () => { const p = await storedPos(app, back); return p && p.x === 0.004 && p.y === -0.02; }, { what: 'nudged' });
    });

    await t.test('parts: added staggered, chips select, a new tile keeps the place, removed', async () => {
      await useLayout(app, { preset: 'clock' });
      const add = (v) => app.exec(`const e = document.querySelector('#scrTools [data-le="add"]'); e.value = arguments[0];
        e.dispatchEvent(new Event('change', { bubbles: true }));`, v);
      assert.equal(await app.exec('return document.querySelector("#scrTools [data-le=add] option").textContent'), '＋ Add a part…');
      assert.equal(await app.exec('return !!document.querySelector("#scrTools [data-le=add] option[value=empty]")'), false);
      await add('el:clock');
      await add('el:next');
      let parts = (await stage(app)).layout.parts;
      assert.deepEqual(parts.map((p) => [p.kind, p.el, p.x, p.y, p.w, p.h]),
        [['element', 'clock', 0.6, 0.06, 0.34, 0.3], ['element', 'next', 0.56, 0.12, 0.34, 0.3]]);
      assert.match(parts[0].id, /^p[0-9a-z]{5}$/);
      assert.equal(await selected(app), 'part:' + parts[1].id, 'a new part is selected');
      assert.match(await tools(app), /✕ Remove/);
      await desk.until(async () => !!(await box(app, 'part:' + parts[1].id)), 'part drawn');

      const chips = await app.exec('return [...document.querySelectorAll("#outputsModal .scr-part")].map(c => c.textContent)');
      assert.deepEqual(chips, ['Zivoridor', 'Next item']);
      await desk.click('#outputsModal .scr-part[data-part="0"]');
      assert.equal(await selected(app), 'part:' + parts[0].id);
      assert.equal(await app.exec('return document.querySelector("#scrTools [data-le=tile]").value'), 'el:clock');

      await app.exec(`const e = document.querySelector('#scrTools [data-le="tile"]'); e.value = 'el:timeofday';
        e.dispatchEvent(new Event('change', { bubbles: true }));`);
      parts = (await stage(app)).layout.parts;
      assert.deepEqual([parts[0].kind, parts[0].el, parts[0].id, parts[0].x, parts[0].y], ['element', 'timeofday', parts[0].id, 0.6, 0.06]);

      // A part moves like any element (taken by its corner: the second part covers its centre);
      // removing it takes its entry with it.
      const pb = await box(app, 'part:' + parts[0].id);
      await drag(app, await pagePoint(app, pb.x + pb.w - 8, pb.y + 8), -40, 30);
      await waitFor(async () => !!(await storedPos(app, 'part:' + parts[0].id)), { what: 'part moved' });
      await desk.click('#scrTools [data-le="remove"]');
      let L = (await stage(app)).layout;
      assert.deepEqual(L.parts.map((p) => p.id), [parts[1].id]);
      assert.equal(L.pos, undefined, 'its position entry went with it');
      assert.equal(await selected(app), null);
      await desk.click('#outputsModal .scr-part[data-part="0"]');
      await desk.click('#scrTools [data-le="remove"]');
      L = (await stage(app)).layout;
      assert.equal('parts' in L, false, 'the last part leaves no list');
      assert.match(await app.exec('return document.querySelector("#outputsModal .scr-pane").textContent'), /Nothing added/);
    });

    await t.test('multiview: tiles drag like elements, Reset all positions removes pos and z', async () => {
      await useLayout(app, { preset: 'multiview', grid: '2x2' });
      assert.match(await tools(app), /move it \(tiles too\), scroll/);
      const tile = await box(app, 'tile0');
      await drag(app, await pagePoint(app, ...centre(tile)), 50, 40);
      await waitFor(async () => !!(await storedPos(app, 'tile0')), { what: 'tile moved' });
      // A moved tile is drawn above the others already; to the back writes the order.
      await keys(app, ['['], [CTRL, SHIFT]);
      let L = (await stage(app)).layout;
      assert.ok(L.z && typeof L.z.tile0 === 'number', JSON.stringify(L));
      assert.match(await tools(app), /Reset all positions/);
      await desk.click('#scrTools [data-le="resetall"]');
      L = (await stage(app)).layout;
      assert.deepEqual([L.pos, L.z, L.preset, L.grid], [undefined, undefined, 'multiview', '2x2']);
      assert.equal(await selected(app), null);
      assert.doesNotMatch(await tools(app), /Reset all positions/);
    });
  } finally {
    await app.stop();
  }
});
