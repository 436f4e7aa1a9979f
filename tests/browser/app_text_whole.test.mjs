// Outside text in the real app. The desk (its state owner and activity log) behind the real
// sharing server, and a phone's live view in headless Chromium: a title with an emoji at the 80th
// character, and one with a lone surrogate as a programme file may carry it, must leave every
// activity entry on the phone, as many as the operator has. And a long title without a space
// stays inside the desk's card on its "Next:" line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor, waitForValue, freePort } from './lib/app.mjs';
import { deskReady } from './lib/desk.mjs';
import { phone } from '../fixtures/phone/desk.mjs';

const EMOJI_AT_80 = 'L'.repeat(79) + '\u{1F3A4} and the band';
const PROGRAMMES = [
  { what: 'an emoji at the 80th character', title: 'Gala', items: [{ id: 'a', title: EMOJI_AT_80, durationSec: 600 }, { id: 'b', title: 'Close', durationSec: 60 }] },
  { what: 'a lone surrogate from a programme file', title: 'Talks \uD800', items: [{ id: 'c', title: 'Talk \uDC00 one', durationSec: 600 }] },
];

test('the phone keeps every activity entry the operator has', async () => {
  const app = await new App(makeHome()).start();
  const port = await freePort();
  let ph = null;
  try {
    await deskReady(app);
    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op', viewPassword: '' });
    assert.equal(started.ok, true, JSON.stringify(started));
    const base = `http://127.0.0.1:${port}`;
    const op = (await (await fetch(base + '/api/login', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ password: 'op' }) })).json()).token;
    const operatorList = async () => JSON.parse(await (await fetch(base + '/api/blob/activity?token=' + op)).text());

    ph = await phone();
    await ph.page.goto(base + '/web/view.html');
    for (const p of PROGRAMMES) {
      await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => api.action('start')).then(() => done(true));`, p);
      const ops = await waitFor(async () => {
        const l = await operatorList();
        return l.some((e) => /^Now live/.test(e.text) && e.key === 'live:' + p.items[0].id) ? l : null;
      }, { what: `the operator's log after ${p.what}` });
      await waitForValue(() => ph.page.$$eval('#feed .e', (es) => es.length), ops.length,
        { what: `${ops.length} entries on the phone after ${p.what}` });
      const live = await ph.page.$$eval('#feed .e .tx', (es) => es.map((e) => e.textContent).filter((t) => t.startsWith('Now live')));
      assert.equal(live[0], p.items[0].title === EMOJI_AT_80 ? 'Now live: \u201C' + 'L'.repeat(79) + '\u{1F3A4}\u201D' : 'Now live: \u201CTalk \uFFFD one\u201D');
    }
    assert.deepEqual(ph.errors, []);
  } finally {
    if (ph) await ph.close();
    await app.stop();
  }
});

test('a long next title without spaces ellipsises inside the card', async () => {
  const app = await new App(makeHome()).start();
  try {
    await deskReady(app);
    const long = 'Keynote_' + 'X'.repeat(300);
    await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => api.action('start')).then(() => done(true));`,
      { title: 'Gala', items: [{ id: 'a', title: 'Welcome', durationSec: 600 }, { id: 'b', title: long, durationSec: 300 }] });
    const box = await waitFor(() => app.exec(`const n = document.getElementById('nextUp'), b = n && n.querySelector('b');
      if (!b) return null;
      const card = document.getElementById('clockcard').getBoundingClientRect(), r = n.getBoundingClientRect();
      const dur = n.querySelector('.mono').getBoundingClientRect();
      return { text: b.textContent.length, inside: r.left >= card.left - 1 && r.right <= card.right + 1,
        durInside: dur.right <= card.right + 1 && dur.width > 0, cut: b.scrollWidth > b.clientWidth,
        ellipsis: getComputedStyle(b).textOverflow };`), { what: 'the Next line' });
    assert.deepEqual(box, { text: long.length, inside: true, durInside: true, cut: true, ellipsis: 'ellipsis' });
  } finally {
    await app.stop();
  }
});
