// The programme editor's columns in the real app, in a 12-hour locale at the narrowest window:
// start times keep their AM/PM in view and a title cut by its column shows whole as a tooltip.
// A long programme is drawn around the view: scrolling, typing far down, adding and saving.
// The item settings dialog saves its fields through the editor's item cleaner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitForValue } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const LONG = 'Welcome, housekeeping notices and the opening prayer with the choir';

test('editor columns: Starts shows its whole time, long titles carry a tooltip', async () => {
  const app = await new App(makeHome(), { LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8' }).start();
  const desk = new Desk(app);
  try {
    await desk.ready();
    await app.cmd('POST', '/window/rect', { width: 900, height: 700 });
    await app.exec(`api.action('load', {title: 'Evening', items: [
      {id: 'a', title: arguments[0], durationSec: 600, plannedStart: new Date(2026, 10, 14, 21, 45).getTime(), timing: 'countdown',
       speaker: 'Master of ceremonies', description: 'Welcome guests, housekeeping notices'},
      {id: 'b', title: 'Close', durationSec: 300, plannedStart: new Date(2026, 10, 14, 21, 55).getTime(), timing: 'clock'}]})`, LONG);
    await desk.until(async () => (await desk.state()).items.length === 2, 'programme loaded');
    await desk.click('[data-menu="mProgramme"]');
    await desk.click('#btnEdit');
    await desk.until(() => desk.shown('#editModal'), 'editor');
    await app.painted();

    // Each start field is at least as wide as the same field left to size itself.
    const starts = await app.exec(`return [...document.querySelectorAll('#editTable [data-f="start"]')].map(f => {
      const probe = f.cloneNode();
      probe.style.cssText = 'position:absolute;left:-4000px;width:auto;min-width:0';
      document.getElementById('editTable').appendChild(probe);
      probe.value = f.value;
      const need = probe.offsetWidth;
      probe.remove();
      return {value: f.value, has: f.offsetWidth, need};
    })`);
    assert.equal(starts.length, 2);
    for (const s of starts) assert.ok(s.has >= s.need, `start ${s.value}: ${s.has} px for ${s.need} px`);

    // The long title is cut by its column and shows whole as the field's tooltip; edits follow.
    const title = '#editTable tr.itrow:nth-of-type(1) [data-f="title"]';
    const t = await app.exec(`const f = document.querySelector(arguments[0]);
      return {cut: f.scrollWidth > f.clientWidth, tip: f.title}`, title);
    assert.deepEqual(t, { cut: true, tip: LONG });
    await desk.type(title, ' and friends');
    const typed = await app.exec(`const f = document.querySelector(arguments[0]); return {value: f.value, tip: f.title}`, title);
    assert.notEqual(typed.value, LONG);
    assert.equal(typed.tip, typed.value);
  } finally {
    await app.stop();
  }
});

test('a long programme: the rows in view are drawn, edits anywhere are kept', async () => {
  const app = await new App(makeHome()).start();
  const desk = new Desk(app);
  try {
    await desk.ready();
    await app.exec(`const t0 = new Date(2026, 10, 14, 8, 0).getTime(), notes = 'Doors, stewards and the choir. '.repeat(12);
      api.action('load', {title: 'Long day', items: Array.from({length: 600}, (_, i) =>
        ({id: 'i' + i, title: 'Item ' + (i + 1), durationSec: 60, plannedStart: t0 + i * 60000, timing: 'countdown', speaker: 'S' + i, description: notes}))})`);
    await desk.until(async () => (await desk.state()).items.length === 600, 'programme loaded');
    await desk.click('[data-menu="mProgramme"]');
    await desk.click('#btnEdit');
    await desk.until(() => desk.shown('#editModal'), 'editor');
    await app.painted();
    const drawn = () => app.exec(`const rows = [...document.querySelectorAll('#editTable tr.itrow')];
      return {n: rows.length, first: rows[0] && rows[0].querySelector('.num').textContent,
        last: rows.length && rows[rows.length - 1].querySelector('[data-f="title"]').value}`);
    const top = await drawn();
    assert.equal(top.first, '1');
    assert.ok(top.n > 5 && top.n < 200, `${top.n} of 600 rows drawn on opening`);
    assert.match(await desk.text('editTotals'), /^600 items/);

    // To the end: the last rows come in, with their own values, and the first ones go.
    await app.exec(`const b = document.querySelector('#editModal .box > .body'); b.scrollTop = b.scrollHeight;`);
    await waitForValue(async () => (await drawn()).last, 'Item 600', { what: 'the last row drawn' });
    const bottom = await drawn();
    assert.ok(bottom.n < 200 && Number(bottom.first) > 1, `rows ${bottom.first}…600 drawn (${bottom.n})`);
    const last = '#editTable tr.itrow[data-i="599"] [data-f="title"]';
    await desk.clear(last);
    await desk.type(last, 'Item 600 edited');
    await waitForValue(() => app.exec('return document.querySelector(arguments[0]).value', last), 'Item 600 edited', { what: 'the typed title' });

    // Back to the top and out again: the typed title is drawn from the working copy.
    await app.exec(`document.querySelector('#editModal .box > .body').scrollTop = 0`);
    await waitForValue(async () => (await drawn()).first, '1', { what: 'the first row drawn again' });
    assert.equal(await app.exec('return !!document.querySelector(arguments[0])', last), false);
    await desk.click('#btnAddRow');
    await waitForValue(() => app.exec(`const f = document.activeElement;
      return f && f.closest('tr.itrow') ? f.closest('tr.itrow').querySelector('.num').textContent : null`), '601', { what: 'the new row focused' });
    assert.equal(await app.exec('return document.querySelector(arguments[0]).value', last), 'Item 600 edited');
    await desk.clear('#editTable tr.itrow[data-i="600"] [data-f="title"]');
    await desk.type('#editTable tr.itrow[data-i="600"] [data-f="title"]', 'Added');
    await desk.click('#btnEditSave');
    await desk.until(async () => (await desk.state()).items.length === 601, 'saved');
    const items = (await desk.state()).items;
    assert.deepEqual([items[0].title, items[599].title, items[600].title], ['Item 1', 'Item 600 edited', 'Added']);
  } finally {
    await app.stop();
  }
});

test('the item settings dialog saves through the item cleaner, as the editor does', async () => {
  const app = await new App(makeHome()).start();
  const desk = new Desk(app);
  // The items as the page holds them, written as JSON there so a lone surrogate comes back as one.
  const items = async () => JSON.parse(await app.execAsync(`const done = arguments[arguments.length - 1];
    api.getState().then((p) => done(JSON.stringify(p.state.items)));`));
  try {
    await desk.ready();
    await app.exec(`api.action('load', {title: 'Evening', items: [
      {id: 'a', title: 'Welcome', durationSec: 600, timing: 'countdown'}, {id: 'b', title: 'Close', durationSec: 300, timing: 'countdown'}]})`);
    await desk.until(async () => (await desk.state()).items.length === 2, 'programme loaded');
    // The ⚙ shows while the pointer is over its row.
    const row = await app.exec(`const r = document.querySelector('#list .item[data-i="0"]').getBoundingClientRect();
      return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};`);
    await app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: 'viewport', x: row.x, y: row.y, duration: 0 }] }] });
    await desk.click('#list .item[data-i="0"] [data-gear]');
    await desk.until(() => app.exec('return !!document.querySelector(".item-set")'), 'item settings');
    // Pasted text with broken halves of emoji, and a look list left with nothing chosen.
    const filled = await app.exec(`const m = document.querySelector('.item-set'), q = (k) => m.querySelector('[data-k="' + k + '"]');
      q('title').value = '  Welcome \\uD800 ';
      q('speaker').value = '\\uDC00Ann';
      q('desc').value = 'Doors \\uD83D';
      q('htext').value = ' Part one \\uDBFF';
      const looks = m.querySelectorAll('select[data-out]');
      looks.forEach((s) => { s.selectedIndex = -1; });
      return {looks: looks.length, look: looks.length ? looks[0].value : null};`);
    assert.deepEqual(filled, { looks: 1, look: '' }, 'the main screen offers looks');
    await desk.click('.item-set [data-b="save"]');
    await desk.until(async () => (await items())[0].title !== 'Welcome', 'saved');
    const [a, b] = await items();
    assert.deepEqual(a, { id: 'a', title: 'Welcome \uFFFD', description: 'Doors \uFFFD', speaker: '\uFFFDAnn', plannedStart: null,
      durationSec: 600, timing: 'countdown', header: { text: 'Part one \uFFFD', color: '#8b5cf6' } });
    assert.deepEqual(b, { id: 'b', title: 'Close', description: '', speaker: '', plannedStart: null, durationSec: 300, timing: 'countdown' });
  } finally {
    await app.stop();
  }
});
