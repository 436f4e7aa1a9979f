// The crew timeline page in a phone-sized headless Chromium against the real sharing server:
// the now card and next list from the published timeline, phone text shown as text, and a
// cue added through the tag editor reaching the desk window as a relayed "timeline" edit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './lib/app.mjs';
import { Desk, phone, programme, OUTPUTS } from '../fixtures/phone/desk.mjs';

const TIMELINE = {
  depts: [{ id: 'sound', name: 'Sound crew', color: '#22c55e', areas: [], locked: false },
    { id: 'projection', name: 'Projection', color: '#3b82f6', areas: [], locked: true }],
  sheets: { a: [
    { id: 'c1', kind: '', at: 0, dur: 0, title: 'Mics <img src=x onerror="window.__pwned=1">', desc: '', color: '#22c55e', dept: 'sound', area: '', internal: false, icon: '', who: '', by: 'Desk', editedBy: '', shift: 0, alertMin: 0, anim: null, updatedAt: 1 },
    { id: 'c2', kind: '', at: 200, dur: 0, title: 'Video', desc: '', color: '#3b82f6', dept: 'projection', area: '', internal: false, icon: '', who: '', by: 'Desk', editedBy: '', shift: 0, alertMin: 1, anim: null, updatedAt: 1 },
  ] },
  shifts: {}, passDepts: {}, locks: { everyone: false },
};

test('crew page follows the live cue and adds a tag through its editor', async () => {
  const desk = await new Desk().start();
  try {
    await desk.serve({ control: 'op-secret' });
    await desk.call('web_publish_blob', { key: 'timeline', json: JSON.stringify(TIMELINE) });
    desk.versions.tlVer++;
    await desk.publish({ state: programme(), outputs: OUTPUTS });
    const { page, errors, close } = await phone();
    try {
      const sent = [];
      page.on('request', (r) => { if (r.url().endsWith('/api/timeline')) sent.push(r.postData()); });
      await page.goto(desk.base + '/web/crew.html');
      assert.equal(await page.title(), 'Crew timeline — Halvicor Zivoridor');
      // no name yet: the setup dialog asks who follows
      await page.waitForSelector('.dlg #suName');
      await page.fill('#suName', '  Kim ');
      await page.click('.deptt[data-id="sound"]');
      await page.click('#suGo');
      await waitFor(() => page.$eval('#me', (e) => e.textContent.includes('Kim') && e.textContent.includes('Sound crew')), { what: 'me bar' });
      // the live item, its now cue in the card (markup kept as text) and the next list
      await waitFor(() => page.$eval('#sub', (e) => /^Live · \d\d:\d\d in$/.test(e.textContent)), { what: 'live sub line' });
      const big = await page.$eval('#nowcard .big', (e) => [e.textContent, e.querySelector('img') === null]);
      assert.deepEqual(big, ['Mics <img src=x onerror="window.__pwned=1">', true]);
      assert.equal(await page.$$eval('#next li', (l) => l.length), 0);  // Video is not for Sound crew
      assert.equal(await page.$$eval('#sheet .tag', (l) => l.length), 1);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('qv-crew')));
      assert.deepEqual(stored, { name: 'Kim', depts: ['sound'], sel: '', all: false, sound: true });

      // the editor: a bad time is refused in place, then a good one goes to the desk
      await page.click('#btnTag');
      await page.waitForSelector('.dlg #edTitle');
      assert.deepEqual(await page.$$eval('#edDept option', (o) => o.map((x) => x.textContent)), ['Everyone', 'Sound crew']);
      await page.fill('#edTitle', ' Fade music ');
      await page.fill('#edAt', 'soon');
      await page.click('#edSave');
      assert.equal(await page.$eval('.dlg .err', (e) => e.textContent), 'At needs a time like 2:30');
      await page.fill('#edAt', '1:30');
      await page.fill('#edDur', '0:20');
      await page.selectOption('#edAlert', '0.5');
      await page.check('#edFlash');
      await page.click('#edSave');
      await page.waitForSelector('.dlg', { state: 'detached' });
      const got = (await desk.collect(1, 'relayed edit')).filter((m) => m.type === 'timeline');
      assert.equal(got.length, 1);
      const m = got[0];
      assert.deepEqual([m.op, m.item, m.who, m.role, m.pass, m.from], ['save', 'a', 'Kim', 'view', '', 'web']);
      assert.deepEqual(Object.keys(JSON.parse(sent[0]).tag), ['id', 'at', 'dur', 'title', 'desc', 'dept', 'who', 'alertMin', 'color', 'anim', 'area', 'internal', 'icon']);
      assert.deepEqual(m.tag, { id: '', at: 90, dur: 20, title: 'Fade music', desc: '', dept: 'sound', who: '', alertMin: 0.5,
        color: '#22c55e', anim: { kind: 'flash' }, area: '', internal: false, icon: '' });

      // a cue in a locked lane opens read-only
      await page.click('#btnAll');
      await page.click('#sheet .tag[data-id="c2"]');
      await page.waitForSelector('.dlg #edTitle');
      assert.equal(await page.$('#edSave'), null);
      assert.equal(await page.$('#edDel'), null);
      assert.equal(await page.$eval('#edCancel', (b) => b.textContent), 'Close');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  } finally { await desk.stop(); }
});

// The floating chat button sits over the foot of the sheet: at rest, and scrolled to the end
// of a busy lane, no cue chip lies under it.
test('the sheet leaves the chat button room', async () => {
  const cue = (id, at) => ({ id, kind: '', at, dur: 0, title: 'Cue ' + id, desc: '', color: '#3b82f6', dept: 'projection', area: '', internal: false,
    icon: '', who: '', by: 'Desk', editedBy: '', shift: 0, alertMin: 0, anim: null, updatedAt: 1 });
  const timeline = (list) => ({ depts: [{ id: 'projection', name: 'Projection', color: '#3b82f6', areas: [], locked: false }],
    sheets: { a: list }, shifts: {}, passDepts: {}, locks: { everyone: false } });
  const desk = await new Desk().start();
  try {
    await desk.serve({ control: 'op-secret' });
    const { page, errors, close } = await phone();
    try {
      const show = async (list) => {
        await desk.call('web_publish_blob', { key: 'timeline', json: JSON.stringify(timeline(list)) });
        desk.versions.tlVer++;
        await desk.publish({ state: programme(), outputs: OUTPUTS });
        await waitFor(() => page.$$eval('#sheet .tag', (l, n) => l.length === n, list.length), { what: `${list.length} chips on the sheet` });
      };
      // Under the button: the chips whose boxes meet it, as the phone shows them.
      const under = () => page.evaluate(() => {
        const b = document.querySelector('.qvc-btn').getBoundingClientRect();
        return [...document.querySelectorAll('#sheet .tag')].filter((t) => {
          const r = t.getBoundingClientRect();
          return r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
        }).map((t) => t.dataset.id);
      });
      await page.goto(desk.base + '/web/crew.html');
      await page.evaluate(() => localStorage.setItem('qv-crew', JSON.stringify({ name: 'Kim', depts: ['projection'], sel: 'a', all: false, sound: false })));
      await page.goto(desk.base + '/web/crew.html');
      await show([cue('early', 20), cue('late', 285)]);
      await page.waitForSelector('.qvc-btn');
      // the chip at the end of the item sits in the lane the button is over
      const lane = await page.evaluate(() => {
        const b = document.querySelector('.qvc-btn').getBoundingClientRect(), t = document.querySelector('#sheet .tag[data-id="late"]').getBoundingClientRect();
        return t.left < b.right && t.right > b.left;
      });
      assert.ok(lane, 'the late chip is in the column under the button');
      // (the sheet is laid out again once the chat widget has put its button up)
      await waitFor(async () => (await under()).length === 0, { what: 'no chip under the chat button at rest', timeout: 5000 });

      await show(Array.from({ length: 14 }, (_, i) => cue('c' + i, 20 * i + 5)));
      await page.evaluate(() => { const s = document.getElementById('sheet'); s.scrollTop = s.scrollHeight; });
      assert.ok(await page.evaluate(() => { const s = document.getElementById('sheet'); return s.scrollTop > 0; }), 'a busy lane scrolls');
      assert.deepEqual(await under(), [], 'chips under the chat button at the end of the sheet');
      assert.deepEqual(errors, []);
    } finally { await close(); }
  } finally { await desk.stop(); }
});
