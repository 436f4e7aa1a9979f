// The programme editor's columns in the real app, in a 12-hour locale at the narrowest window:
// start times keep their AM/PM in view and a title cut by its column shows whole as a tooltip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome } from './lib/app.mjs';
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
