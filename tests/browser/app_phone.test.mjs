// The phone pages in a phone-sized headless Chromium against the real app's sharing server:
// landing page and install files, the live view, the remote driving the desk through the
// action route, logins (password, viewer password, one-time code link), the polling
// fallback and the offline start of the installed live view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, sleep } from './lib/app.mjs';
import { Desk, phone, programme, OUTPUTS, TimerEngine } from '../fixtures/phone/desk.mjs';

const nowText = (page) => page.$eval('#now', (e) => e.textContent);
const clockText = (page) => page.$eval('#now .clock', (e) => e.textContent);

test('phone pages against the real sharing server', async (t) => {
  const desk = await new Desk().start();
  try {
    await desk.serve();
    let state = programme();
    await desk.publish({ state, outputs: OUTPUTS, activity: [{ id: 'e1', at: Date.now() - 3000, kind: 'prog', text: 'Started <b>Welcome</b>', who: 'Desk' }] });

    await t.test('landing page, manifest, icons and the redirect', async () => {
      const root = await fetch(desk.base + '/', { redirect: 'manual' });
      assert.equal(root.status, 307);
      assert.equal(root.headers.get('location'), '/web/index.html');
      const { page, shot, close } = await phone();
      try {
        await page.goto(desk.base + '/');
        assert.equal(await page.title(), 'Halvicor Zivoridor');
        const links = await page.$$eval('a.card', (as) => as.map((a) => [a.getAttribute('href'), a.querySelector('.t').textContent]));
        assert.deepEqual(links, [['/web/view.html', '📺 Live view'], ['/web/crew.html', '🕘 Crew timeline'], ['/web/remote.html', '🎛 Remote control']]);
        await shot('landing');
      } finally { await close(); }
      const man = await (await fetch(desk.base + '/web/manifest.json')).json();
      assert.equal(man.start_url, '/web/view.html?app=1');
      assert.deepEqual(man.icons.map((i) => i.src), ['/web/icons/icon-192.png', '/web/icons/icon-512.png']);
      for (const [file, size] of [['icon-192.png', 192], ['icon-512.png', 512], ['apple-touch-icon.png', 180]]) {
        const r = await fetch(desk.base + '/web/icons/' + file);
        assert.equal(r.headers.get('content-type'), 'image/png');
        const b = Buffer.from(await r.arrayBuffer());
        assert.equal(b.readUInt32BE(16), size, file);
        assert.equal(b[25], 6, `${file} is RGBA`);
      }
      // Every file the offline cache lists is served, or its install batch would fail.
      const sw = await (await fetch(desk.base + '/web/sw.js')).text();
      const list = JSON.parse(sw.match(/PRECACHE = (\[[^\]]*\])/)[1].replace(/'/g, '"'));
      for (const p of list) assert.equal((await fetch(desk.base + p)).status, 200, p);
    });

    await t.test('live view: programme, clock moving, screens, markup shown as text, new snapshot', async () => {
      const { page, errors, shot, close } = await phone();
      try {
        await page.goto(desk.base + '/web/view.html');
        await waitFor(async () => (await nowText(page)).includes('Welcome'), { what: 'now card' });
        assert.equal(await page.$eval('#ptitle', (e) => e.textContent), 'Sunday service');
        assert.equal(await page.$eval('#pill', (e) => e.textContent), 'Live');
        assert.match(await nowText(page), /Now · item 1 of 3/);
        // the next item's title holds markup: it shows as text and nothing runs
        assert.match(await nowText(page), /Next Talk <img src=x onerror="window.__pwned=1"> · Bo & Co/);
        const c1 = await clockText(page);
        await sleep(1300);
        const c2 = await clockText(page);
        assert.notEqual(c1, c2, `clock moves (${c1} → ${c2})`);
        assert.match(c2, /^0[45]:\d\d$/);
        // two screens are shared (web true), the third is not
        const cards = await page.$$eval('a.scr', (as) => as.map((a) => [a.getAttribute('href'), a.querySelector('.name').textContent]));
        assert.deepEqual(cards, [['?output=stage', 'Stage'], ['?output=foyer', 'Foyer <script>']]);
        await waitFor(() => page.$eval('#feed', (e) => e.textContent.includes('Started <b>Welcome</b>')), { what: 'activity feed' });
        assert.equal(await page.$$eval('#feed b, #now img, a.scr script', (x) => x.length), 0, 'no markup from the desk is parsed');
        await shot('view-home');

        state = TimerEngine.next(state, Date.now());
        await desk.publish({ state, outputs: OUTPUTS });
        await waitFor(async () => (await nowText(page)).includes('item 2 of 3'), { what: 'next item on the phone' });
        assert.match(await nowText(page), /Talk <img/);

        // open a screen full window; the back button goes home
        await page.click('a.scr[data-id="stage"]');
        await waitFor(async () => !(await page.$eval('#watch', (e) => e.classList.contains('hidden'))), { what: 'watching' });
        assert.equal(new URL(page.url()).search, '?output=stage');
        assert.equal(await page.title(), 'Stage — Halvicor Zivoridor');
        await waitFor(() => page.evaluate(() => {
          const c = document.getElementById('full');
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let lit = 0;
          for (let i = 0; i < d.length; i += 4 * 97) if (d[i] > 200 && d[i + 1] > 200) lit++;
          return lit > 20;
        }), { what: 'the screen drawn on the full-window canvas' });
        await shot('view-watching');
        await page.click('#back');
        assert.equal(new URL(page.url()).search, '?home=1');
        assert.equal(await page.$eval('#home', (e) => e.classList.contains('hidden')), false);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        assert.deepEqual(errors, []);
      } finally { await close(); }
    });

    await t.test('a single shared screen opens directly; output that is not shared shows the notice', async () => {
      const one = OUTPUTS.map((o) => ({ ...o, web: o.id === 'stage' }));
      await desk.publish({ state, outputs: one });
      const { page, close } = await phone();
      try {
        await page.goto(desk.base + '/web/view.html');
        await waitFor(async () => new URL(page.url()).search === '?output=stage', { what: 'single screen opened' });
        await page.goto(desk.base + '/web/view.html?output=booth');
        await waitFor(() => page.$eval('#notice', (e) => !e.classList.contains('hidden')), { what: 'notice' });
        assert.equal(await page.$eval('#notice', (e) => e.textContent), "That screen isn't shared at the moment. Pick one of the screens below.");
      } finally { await close(); }
      await desk.publish({ state, outputs: OUTPUTS });
    });

    await t.test('remote: operator login, actions reach the desk window, the snapshot answers', async () => {
      const { page, errors, shot, close } = await phone();
      try {
        await page.goto(desk.base + '/web/remote.html');
        await page.waitForSelector('#login:not(.hidden)');
        await page.fill('#pw', 'wrong');
        await page.click('#loginGo');
        await waitFor(() => page.$eval('#loginErr', (e) => e.textContent === 'Wrong password'), { what: 'wrong password' });
        await page.fill('#pw', 'op-secret');
        await page.click('#loginGo');
        await page.waitForSelector('#panel:not(.hidden)');
        await waitFor(() => page.$eval('#clkLbl', (e) => e.textContent === 'Item 2 of 3'), { what: 'clock panel' });
        assert.match(await page.$eval('#clkItem', (e) => e.textContent), /^Talk <img/);
        assert.equal(await page.$eval('#list', (e) => e.querySelectorAll('img').length), 0);
        assert.equal(await page.$eval('#cap', (e) => e.textContent), 'Stage · on HDMI-1');
        await desk.sync();

        await page.click('#bNext');
        await page.click('[data-add="60000"]');
        page.once('dialog', (d) => d.accept());
        await page.click('#list .it[data-i="0"]');
        await page.fill('#msg', '  Please wrap up  ');
        await page.press('#msg', 'Enter');
        await page.selectOption('#look', 'p:clock');
        const all = await desk.collect(5, 'relayed actions');
        assert.deepEqual(all.map((m) => [m.type, m.name, m.arg, m.from]), [
          ['action', 'next', null, 'web'],
          ['action', 'addTime', 60000, 'web'],
          ['action', 'goTo', 0, 'web'],
          ['action', 'setMessage', { text: 'Please wrap up', flash: false }, 'web'],
          ['action', 'setMainLook', 'p:clock', 'web'],
        ]);

        // the desk applies "next" and publishes; the remote follows
        state = TimerEngine.next(state, Date.now());
        await desk.publish({ state, outputs: OUTPUTS });
        await waitFor(() => page.$eval('#clkLbl', (e) => e.textContent === 'Item 3 of 3'), { what: 'remote follows the snapshot' });
        assert.equal(await page.$eval('#clkNext', (e) => e.textContent), 'Last item');
        await shot('remote');
        assert.deepEqual(errors, []);
      } finally { await close(); }
    });

    await t.test('one-time code link logs a pass in and the desk hears of it', async () => {
      const pass = { id: 'p1', name: 'Stage manager', token: 'pass-token-0123456789abcdef', code: '123456', code_exp: Date.now() + 600000, perms: ['view', 'remote'], revoked: false, screens: [] };
      await desk.call('web_set_passes', { json: JSON.stringify({ only: false, passes: [pass] }) });
      await desk.sync();
      const { page, close } = await phone();
      try {
        await page.goto(desk.base + '/web/remote.html#code=123456&tab=x');
        await page.waitForSelector('#panel:not(.hidden)');
        assert.equal(new URL(page.url()).hash, '#tab=x', 'the code left the address');
        assert.equal(await page.evaluate(() => localStorage.getItem('qv-web-token')), pass.token);
        const msgs = await desk.collect(1, 'passUsed');
        assert.deepEqual(msgs.map((m) => [m.type, m.id, m.code]), [['passUsed', 'p1', '123456']]);
        // the code is spent: a second link is refused and says so
        await page.evaluate(() => localStorage.clear());
        await page.goto('about:blank');
        await page.goto(desk.base + '/web/remote.html#code=123456');
        await waitFor(() => page.$eval('#loginErr', (e) => e.textContent === 'Wrong password'), { what: 'spent code refused' });
      } finally { await close(); }
      await desk.call('web_set_passes', { json: JSON.stringify({ only: false, passes: [] }) });
    });

    await t.test('viewer password: card on the live view, refused on the remote', async () => {
      await desk.serve({ control: 'op-secret', view: 'watch-me' });
      const { page, close } = await phone();
      try {
        await page.goto(desk.base + '/web/view.html');
        await page.waitForSelector('#pwcard:not(.hidden)');
        await page.fill('#pw', 'nope');
        await page.click('#pwGo');
        await waitFor(() => page.$eval('#pwErr', (e) => e.textContent === 'Wrong password'), { what: 'refusal' });
        await page.fill('#pw', 'watch-me');
        await page.click('#pwGo');
        await waitFor(async () => (await nowText(page)).includes('item 3 of 3'), { what: 'live after the viewer login' });
        assert.equal(await page.$eval('#pwcard', (e) => e.classList.contains('hidden')), true);

        await page.goto(desk.base + '/web/remote.html');
        await page.waitForSelector('#login:not(.hidden)');
        await page.fill('#pw', 'watch-me');
        await page.click('#loginGo');
        await waitFor(() => page.$eval('#loginErr', (e) => e.textContent === 'That is the viewer password. Use the operator password.'), { what: 'viewer refused' });
        assert.equal(await page.evaluate(() => localStorage.getItem('qv-web-token')), null, 'the token is forgotten');
      } finally { await close(); }
      await desk.serve();
    });

    await t.test('refused event stream: the live view polls the snapshot and keeps up', async () => {
      const { page, context, close } = await phone();
      try {
        let polls = 0;
        await context.route('**/api/stream**', (r) => r.fulfill({ status: 503, body: 'no' }));
        page.on('request', (r) => { if (r.url().includes('/api/snapshot')) polls++; });
        await page.goto(desk.base + '/web/view.html?home=1');
        await waitFor(async () => (await nowText(page)).includes('item 3 of 3'), { what: 'first snapshot by polling', timeout: 12000 });
        assert.ok(polls >= 1);
        state = TimerEngine.prev(state, Date.now());
        await desk.publish({ state, outputs: OUTPUTS });
        await waitFor(async () => (await nowText(page)).includes('item 2 of 3'), { what: 'change seen by polling', timeout: 5000 });
        const before = polls;
        await sleep(2100);
        assert.ok(polls - before >= 2, 'polls every second');
      } finally { await close(); }
    });

    await t.test('installed live view starts offline from its cache', async () => {
      const { page, context, shot, close } = await phone();
      try {
        await page.goto(desk.base + '/web/view.html?home=1');
        await waitFor(() => page.evaluate(() => !!document.querySelector('link[rel=manifest]')), { what: 'manifest link' });
        await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
        await waitFor(() => page.evaluate(async () => {
          const c = await caches.open('zq-live-v1');
          return (await c.keys()).length >= 7;
        }), { what: 'precache filled' });
        // POSTs and API calls are never stored
        const keys = await page.evaluate(async () => (await (await caches.open('zq-live-v1')).keys()).map((r) => new URL(r.url).pathname));
        assert.ok(keys.every((k) => !k.startsWith('/api/')), keys.join(' '));
        await context.setOffline(true);
        await page.goto(desk.base + '/web/view.html?app=1');
        await page.waitForFunction(() => typeof QV === 'object' && typeof OutputRender === 'object' && typeof TimerEngine === 'object');
        assert.equal(await page.$eval('#ptitle', (e) => e.textContent), 'Connecting…');
        await shot('view-offline');
        await context.setOffline(false);
        await waitFor(async () => (await nowText(page)).includes('of 3'), { what: 'back online', timeout: 12000 });
      } finally { await close(); }
    });
  } finally {
    await desk.stop();
  }
});
