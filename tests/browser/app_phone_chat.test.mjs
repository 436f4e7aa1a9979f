// Two phones chatting through the real sharing server: one posts from the live view's chat,
// the message reaches the desk window as a relayed "chat" message, and once the desk
// publishes the list both phones show it, markup as plain text. A phone signed out keeps
// no chat on screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, sleep } from './lib/app.mjs';
import { Desk, phone, programme, OUTPUTS } from '../fixtures/phone/desk.mjs';

const EVIL = 'hi <img src=x onerror="window.__pwned=1"> @Bo';

async function openChat(page, base) {
  await page.goto(base + '/web/view.html');
  await waitFor(() => page.evaluate(() => !!window.QV && !!QV.chat), { what: 'phone chat' });
  await page.evaluate(() => { document.getElementById('chatBtn').click(); document.getElementById('tabChat').click(); });
}

test('phones chat through the server, markup shown as text', async () => {
  const desk = await new Desk().start();
  const a = await phone(), b = await phone();
  try {
    await desk.serve({ control: 'op', view: '' });
    await desk.publish({ state: programme(), outputs: OUTPUTS });
    await openChat(a.page, desk.base);
    await openChat(b.page, desk.base);
    await waitFor(() => a.page.evaluate(() => document.getElementById('chatText').placeholder.startsWith('Message everyone · @Name')),
      { what: 'placeholder for a viewer without a pass' });

    // (the panel's placement on a phone is the page's business; the form is driven directly)
    await a.page.evaluate((text) => {
      document.getElementById('chatName').value = '<b>Ann</b>';
      document.getElementById('chatText').value = text;
      document.getElementById('chatForm').requestSubmit();
    }, EVIL);
    const got = (await desk.collect(1, 'relayed chat')).filter((m) => m.type === 'chat');
    assert.deepEqual(got, [{ type: 'chat', from: 'web', who: '<b>Ann</b>', text: EVIL, role: 'view', pass: null }]);
    await waitFor(() => a.page.evaluate(() => document.getElementById('chatText').value === ''), { what: 'field cleared' });

    // The desk stores it and publishes the list; both phones pick it up with the next snapshot.
    const list = [{ id: 'm1', at: Date.now(), who: got[0].who, text: got[0].text, role: 'view' },
      { id: 'm2', at: Date.now() + 1, who: 'Control desk', text: '@<b>Ann</b> welcome', role: 'desk' }];
    await desk.call('web_publish_blob', { key: 'chat', json: JSON.stringify(list) });
    desk.versions.chatVer++;
    await desk.publish({ state: programme(), outputs: OUTPUTS });
    for (const { page } of [a, b]) {
      await waitFor(() => page.evaluate(() => QV.chat.list().length === 2), { what: 'chat list on the phone' });
      await waitFor(() => page.evaluate(() => document.querySelectorAll('#msgs .b').length === 2), { what: 'bubbles' });
      const shown = await page.evaluate(() => ({
        text: document.getElementById('msgs').textContent,
        imgs: document.querySelectorAll('#msgs img').length,
        bold: Array.from(document.querySelectorAll('#msgs b')).map((e) => e.className),
        pwned: window.__pwned === 1,
      }));
      assert.ok(shown.text.includes(EVIL), shown.text);
      assert.ok(shown.text.includes('<b>Ann</b>'));
      assert.equal(shown.imgs, 0);
      assert.equal(shown.pwned, false);
      assert.deepEqual(shown.bold, ['chl-tag'], 'only the @name is bold');
    }
    // The sender's own bubble is "mine" on its phone, not on the other.
    assert.equal(await a.page.evaluate(() => document.querySelector('#msgs .b').classList.contains('me')), true);
    assert.equal(await b.page.evaluate(() => document.querySelector('#msgs .b').classList.contains('me')), false);
    assert.deepEqual([...a.errors, ...b.errors], []);
  } finally {
    await a.close();
    await b.close();
    await desk.stop();
  }
});

// A pass-holder's phone reading the chat on each page, then signed out everywhere from the desk:
// the chat closes and holds nothing, and a new sign-in reads the chat again.
test('a phone signed out closes its chat and keeps none of it', async () => {
  const desk = await new Desk().start();
  const SECRET = 'Doors close at 10:40';
  const passes = (code, extra = {}) => desk.call('web_set_passes', { json: JSON.stringify({ only: true, passes: [{
    id: 'p1', name: 'Sound', token: 'pass-token-' + code + '-0123456789abcdef', code, code_exp: Date.now() + 600000,
    perms: ['view', 'remote', 'crew', 'chat'], revoked: false, screens: [], ...extra }] }) });
  const openPanel = {
    crew: (page) => page.click('.qvc-btn'),
    remote: (page) => page.click('.qvc-btn'),
    // the head-up bar hides after 3 s without a touch: the pointer wakes it first
    view: async (page) => {
      await page.mouse.move(200, 400);
      await page.mouse.move(210, 410);
      await page.click('#chatBtn');
    },
  };
  // [page, address, what shows the chat is open, the bubbles, the password box, its button]
  const cases = [
    ['crew', '/web/crew.html', '.qvc.on', '.qvc .l .m', '.dlg.pw', '.dlg.pw button[type=submit]'],
    ['remote', '/web/remote.html', '.qvc.on', '.qvc .l .m', '#login:not(.hidden)', '#loginGo'],
    ['view', '/web/view.html?output=stage', '#drawer.open', '#msgs .b', '#pwcard:not(.hidden)', '#pwGo'],
  ];
  let code = 271820;
  try {
    await desk.serve({ control: 'op', view: '' });
    await desk.call('web_publish_blob', { key: 'chat', json: JSON.stringify([
      { id: 'm1', at: Date.now() - 60000, who: 'Control desk', text: SECRET, role: 'desk' },
      { id: 'm2', at: Date.now() - 30000, who: 'Lights', text: 'Haze is on', role: 'view' }]) });
    desk.versions.chatVer++;
    for (const [name, address, open, bubbles, passwordBox, go] of cases) {
      const mine = String(code++);
      await passes(mine);
      await desk.publish({ state: programme(), outputs: OUTPUTS });
      const { page, errors, close } = await phone();
      try {
        await page.goto(desk.base + address + '#code=' + mine);
        await waitFor(() => page.evaluate(() => !!window.QV && QV.chat.list().length === 2), { what: `${name}: the chat list` });
        await openPanel[name](page);
        await waitFor(() => page.evaluate(([o, b]) => !!document.querySelector(o) && document.querySelectorAll(b).length === 2, [open, bubbles]),
          { what: `${name}: the chat open with its two messages` });

        await passes('', { revoked: true, token: 'pass-token-new-' + mine, code: '', code_exp: 0 });
        await waitFor(() => page.evaluate((css) => !!document.querySelector(css), passwordBox), { what: `${name}: the password box` });
        const seen = await waitFor(() => page.evaluate(([o, b, secret]) => {
          const gone = !document.querySelector(o) && document.querySelectorAll(b).length === 0 && QV.chat.list().length === 0 &&
            !document.body.innerText.includes(secret);
          return gone && { text: document.body.innerText };
        }, [open, bubbles, SECRET]), { what: `${name}: the chat closed and empty` }).catch(() => page.evaluate(([o, b]) => ({
          open: !!document.querySelector(o), bubbles: document.querySelectorAll(b).length, list: QV.chat.list().length,
          text: document.body.innerText }), [open, bubbles]));
        assert.ok(seen.open === undefined, `${name}: signed out, the chat still shows ${JSON.stringify(seen)}`);

        // A new code typed into the password box signs in again, and the chat comes back.
        const again = String(code++);
        await passes(again);
        await page.fill('#pw', again);
        await page.click(go);
        await waitFor(() => page.evaluate((css) => !document.querySelector(css), passwordBox), { what: `${name}: signed in again` });
        await desk.publish({ state: programme(), outputs: OUTPUTS });
        await waitFor(() => page.evaluate(() => QV.chat.list().length === 2), { what: `${name}: the chat after signing in again` });
        assert.deepEqual(errors, [], name);
      } finally {
        await close();
      }
    }
  } finally {
    await desk.stop();
  }
});

// Names as they come from phones: the server takes the bidi controls and the hidden desk mark
// out where a name enters; on every phone page a name is isolated, so a right-to-left override
// left in a stored name cannot turn round the time after it, and a pass holder's message
// carries the chip the desk shows.
test('names on the phones stay in their place and say how they came', async () => {
  const desk = await new Desk().start();
  const RLO = '\u202e';
  try {
    await desk.serve({ control: 'op', view: '' });
    await desk.call('web_set_passes', { json: JSON.stringify({ only: false, passes: [{ id: 'p1', name: 'Sound',
      token: 'pass-token-sound-0123456789abcdef', code: '', code_exp: 0, perms: ['view', 'remote', 'crew', 'chat'], revoked: false, screens: [] }] }) });
    await desk.publish({ state: programme(), outputs: OUTPUTS });
    const sent = [];
    for (const name of [RLO + 'ksed lortnoC', '\u200b\u{1F39B} Control desk', 'Contro\u0399\u2800desk']) {
      const r = await fetch(desk.base + '/api/chat', { method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ name, text: 'hi' }) });
      assert.equal(r.status, 204, name);
      sent.push(...(await desk.collect(1, 'relayed ' + JSON.stringify(name))).filter((m) => m.type === 'chat').map((m) => m.who));
      await sleep(400);  // under the shared limit of posts a second
    }
    assert.deepEqual(sent, ['ksed lortnoC', 'Control desk (guest)', 'Contro\u0399\u2800desk (guest)']);

    await desk.call('web_publish_blob', { key: 'chat', json: JSON.stringify([
      { id: 'm1', at: Date.now() - 2000, who: RLO + 'Lights', text: 'one', role: 'view' },
      { id: 'm2', at: Date.now() - 1000, who: 'Sound', text: 'two', role: 'view', pass: 'p1' }]) });
    desk.versions.chatVer++;
    await desk.publish({ state: programme(), outputs: OUTPUTS });
    // [page, the name lines]
    for (const [address, heads, open] of [['/web/view.html', '#msgs .hd', '#chatBtn'], ['/web/crew.html', '.qvc .l .m small', '.qvc-btn']]) {
      const { page, errors, close } = await phone();
      try {
        await page.goto(desk.base + address);
        await waitFor(() => page.evaluate(() => !!window.QV && QV.chat.list().length === 2), { what: address + ': the chat' });
        await page.evaluate((css) => { document.querySelector(css).click(); const t = document.getElementById('tabChat'); if (t) t.click(); }, open);
        await waitFor(() => page.evaluate((css) => document.querySelectorAll(css).length === 2, heads), { what: address + ': two name lines' });
        const lines = await page.evaluate((css) => Array.from(document.querySelectorAll(css)).map((h) => {
          const name = h.querySelector('bdi');
          const r = document.createRange();
          const time = Array.from(h.childNodes).find((n) => n.nodeType === 3 && /\d\d:\d\d/.test(n.textContent));
          r.selectNodeContents(time);
          return { name: name && name.textContent, chip: (h.querySelector('.chl-pass') || {}).textContent || '',
            timeAfterName: !!name && r.getBoundingClientRect().left >= name.getBoundingClientRect().right - 1 };
        }), heads);
        assert.deepEqual(lines, [{ name: RLO + 'Lights', chip: '', timeAfterName: true },
          { name: 'Sound', chip: 'crew pass', timeAfterName: true }], address);
        assert.deepEqual(errors, [], address);
      } finally {
        await close();
      }
    }
  } finally {
    await desk.stop();
  }
});
