// Two phones chatting through the real sharing server: one posts from the live view's chat,
// the message reaches the desk window as a relayed "chat" message, and once the desk
// publishes the list both phones show it, markup as plain text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './lib/app.mjs';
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
