// The phone pages in a phone-sized headless Chromium against the real app's sharing server:
// landing page and install files, the live view, the remote driving the desk through the
// action route, logins (password, viewer password, one-time code link), the polling
// fallback and the offline start of the installed live view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './lib/app.mjs';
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
        const c2 = await waitFor(async () => { const c = await clockText(page); return c !== c1 && c; }, { what: `the clock moving on from ${c1}` });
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

    await t.test('portrait phones: the bar covers nothing of the screen and no word is cut', async () => {
      const holding = 'Back at 11:15 - coffee and tea in the main hall';
      for (const viewport of [{ width: 360, height: 640 }, { width: 390, height: 844 }]) {
        const size = `${viewport.width}x${viewport.height}`;
        const { page, context, errors, shot, close } = await phone({ viewport });
        try {
          // Every text drawn on the watched canvas, with its ink box in CSS pixels of the page.
          await context.addInitScript(() => {
            window.__drawn = [];
            const fill = CanvasRenderingContext2D.prototype.fillText;
            CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
              if (this.canvas.id === 'full') {
                const m = this.measureText(text), t = this.getTransform();
                const r = this.canvas.getBoundingClientRect(), k = r.width / this.canvas.width;
                const pt = (px, py) => [r.left + k * (t.a * px + t.c * py + t.e), r.top + k * (t.b * px + t.d * py + t.f)];
                const [x0, y0] = pt(x - m.actualBoundingBoxLeft, y - m.actualBoundingBoxAscent);
                const [x1, y1] = pt(x + m.actualBoundingBoxRight, y + m.actualBoundingBoxDescent);
                window.__drawn.push({ text: String(text), box: [x0, y0, x1, y1] });
              }
              return fill.call(this, text, x, y, ...rest);
            };
          });
          const rect = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; });
          const meets = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
          const inside = (a, b) => a[0] >= b[0] - 0.5 && a[1] >= b[1] - 0.5 && a[2] <= b[2] + 0.5 && a[3] <= b[3] + 0.5;
          const screen = [0, 0, viewport.width, viewport.height];
          // What is drawn after act(), once a text that want() accepts came.
          const drawnWith = async (want, act) => {
            await page.evaluate(() => { window.__drawn = []; });
            await act();
            let got = [];
            await waitFor(async () => { got = await page.evaluate(() => window.__drawn); return got.some((d) => want(d.text)); }, { what: `${size}: drawn` });
            return got;
          };

          // live: the top line (programme title, time of day) clears the head-up bar
          let drawn = await drawnWith((s) => s === 'SUNDAY SERVICE', () => page.goto(desk.base + '/web/view.html?output=stage'));
          const bar = await rect('#bar');
          // the bar fades after a few idle seconds, which a busy machine can spend before this point
          await page.mouse.move(viewport.width / 2, viewport.height / 2);
          await waitFor(() => page.$eval('#bar', (e) => getComputedStyle(e).opacity === '1'), { what: `${size}: the bar showing again after a touch` });
          const canvas = await rect('#full');
          for (const d of drawn) {
            assert.ok(!meets(d.box, bar), `${size}: "${d.text}" under the bar ${JSON.stringify([d.box, bar])}`);
            assert.ok(inside(d.box, canvas) && inside(d.box, screen), `${size}: "${d.text}" whole on the screen ${JSON.stringify(d.box)}`);
          }
          const parts = await page.$$eval('#bar > :not(.hidden)', (es) => es.map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }));
          assert.ok(parts.length >= 4);
          parts.forEach((a, i) => {
            assert.ok(inside(a, screen), `${size}: bar part ${i} on the screen`);
            parts.slice(i + 1).forEach((b, j) => assert.ok(!meets(a, b), `${size}: bar parts ${i} and ${i + j + 1} overlap`));
          });
          await shot(`view-portrait-${size}`);

          // holding: the whole text, on one line or split over two, never cut
          const held = { ...state, screen: 'holding', holdingText: holding };
          drawn = await drawnWith((s) => s.startsWith('Back at'), () => desk.publish({ state: held, outputs: OUTPUTS }));
          const lines = drawn.map((d) => d.text).filter((s) => holding.includes(s) && s.length > 3);
          assert.ok(lines.join(' ') === holding || lines.includes(holding), `${size}: holding text whole: ${JSON.stringify(drawn.map((d) => d.text))}`);
          assert.ok(drawn.every((d) => !d.text.endsWith('…')), `${size}: nothing cut: ${JSON.stringify(drawn.map((d) => d.text))}`);
          for (const d of drawn) assert.ok(inside(d.box, screen) && !meets(d.box, bar), `${size}: "${d.text}" placed whole`);
          await shot(`view-portrait-holding-${size}`);
          await desk.publish({ state, outputs: OUTPUTS });

          // home: header, now card and screen cards side by side without overlap
          await page.goto(desk.base + '/web/view.html?home=1');
          await waitFor(async () => (await nowText(page)).includes('of 3'), { what: `${size}: home` });
          // siblings of each group side by side, none past the width
          for (const group of ['header > :not(.hidden)', '#now .row > *', '#now .row > div:first-child > *', 'a.scr']) {
            const boxes = await page.$$eval(group, (es) => es.map((e) => { const r = e.getBoundingClientRect(); return { id: e.id || e.className, b: [r.left, r.top, r.right, r.bottom] }; }));
            assert.ok(boxes.length >= 2, `${size}: ${group}`);
            boxes.forEach((a, i) => {
              assert.ok(a.b[0] >= 0 && a.b[2] <= viewport.width + 0.5, `${size}: ${a.id} within the width`);
              boxes.slice(i + 1).forEach((c) => assert.ok(!meets(a.b, c.b), `${size}: ${a.id} and ${c.id} overlap`));
            });
          }
          assert.deepEqual(errors, []);
        } finally { await close(); }
      }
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
        // the look list is the desk's own: lyrics looks in their group, multiview with the layouts
        const groups = await page.$eval('#look', (e) => [...e.querySelectorAll('optgroup')].map((g) => [g.label, g.querySelectorAll('option').length]));
        assert.deepEqual(groups.map((g) => g[0]).filter((l) => l !== 'Screens'), ['Slides & pages', 'Lyrics & EasyWorship (NDI)', 'Zivoridor layouts']);
        assert.ok(groups.every((g) => g[1] > 0), JSON.stringify(groups));
        assert.equal(await page.$eval('#look', (e) => e.querySelector('optgroup[label="Zivoridor layouts"] option[value="p:multiview"]')?.textContent), 'Multiview');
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

    await t.test('remote header on a 390 px phone: one row with "Log out", the whole title', async () => {
      await desk.publish({ state: programme('Sunday service run sheet'), outputs: OUTPUTS });
      const { page, errors, close } = await phone();
      try {
        await page.goto(desk.base + '/web/remote.html');
        await page.fill('#pw', 'op-secret');
        await page.click('#loginGo');
        await waitFor(() => page.$eval('#ptitle', (e) => e.textContent === 'Sunday service run sheet'), { what: 'the long title' });
        const h = await page.evaluate(() => {
          const mid = (e) => { const r = e.getBoundingClientRect(); return Math.round(r.top + r.height / 2); };
          const t = document.getElementById('ptitle');
          return { mids: [...document.querySelector('header').children].map(mid), logout: document.getElementById('logout').getBoundingClientRect().right,
            cut: t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1, dot: document.getElementById('dot').getBoundingClientRect().width };
        });
        assert.ok(Math.max(...h.mids) - Math.min(...h.mids) <= 4, `one row: ${h.mids}`);
        assert.ok(h.logout <= 390, `"Log out" inside the window: ${h.logout}`);
        assert.equal(h.cut, false, 'the title is whole');
        assert.ok(h.dot > 0, 'the connection dot shows');
        assert.deepEqual(errors, []);
      } finally {
        await close();
        await desk.publish({ state, outputs: OUTPUTS });
      }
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
        await waitFor(async () => (await nowText(page)).includes('item 3 of 3'), { what: 'first snapshot by polling' });
        assert.ok(polls >= 1);
        state = TimerEngine.prev(state, Date.now());
        await desk.publish({ state, outputs: OUTPUTS });
        await waitFor(async () => (await nowText(page)).includes('item 2 of 3'), { what: 'change seen by polling' });
        // it goes on polling (how often is the page's own timer; a busy machine stretches it)
        const before = polls;
        await waitFor(() => polls - before >= 2, { what: `two more polls after ${before}` });
      } finally { await close(); }
    });

    await t.test('installed live view starts offline from its cache', async () => {
      const { page, context, shot, close } = await phone();
      try {
        await page.goto(desk.base + '/web/view.html?home=1');
        await waitFor(() => page.evaluate(() => !!document.querySelector('link[rel=manifest]')), { what: 'manifest link' });
        await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
        const sw = await (await fetch(desk.base + '/web/sw.js')).text();
        const cache = sw.match(/CACHE = '([^']+)'/)[1];
        const listed = JSON.parse(sw.match(/PRECACHE = (\[[^\]]*\])/)[1].replace(/'/g, '"'));
        const stored = () => page.evaluate(async (name) => (await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname), cache);
        await waitFor(async () => { const k = await stored(); return listed.every((p) => k.includes(p)); }, { what: 'every listed file cached' });
        const keys = await stored();
        // POSTs and API calls are never stored
        assert.ok(keys.every((k) => !k.startsWith('/api/')), keys.join(' '));
        await context.setOffline(true);
        await page.goto(desk.base + '/web/view.html?app=1');
        await page.waitForFunction(() => typeof QV === 'object' && typeof OutputRender === 'object' && typeof TimerEngine === 'object' &&
          typeof PhonePage === 'object' && typeof LiveView === 'object');
        assert.equal(await page.$eval('#ptitle', (e) => e.textContent), 'Connecting…');
        await shot('view-offline');
        await context.setOffline(false);
        await waitFor(async () => (await nowText(page)).includes('of 3'), { what: 'back online' });
      } finally { await close(); }
    });
  } finally {
    await desk.stop();
  }
});
