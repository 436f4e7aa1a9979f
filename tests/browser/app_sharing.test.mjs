// Sharing in the real app: a crew pass made in the People & access dialog, its code redeemed
// over HTTP, a chat with private messages cut per viewer in the chat blob, passes kept in the
// protected store across a restart, and no secret left in local storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor, freePort } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

async function ready(app) {
  const desk = new Desk(app);
  await desk.ready();
  await waitFor(() => app.exec('return typeof Access === "object" && typeof Chat === "object"'), { what: 'sharing scripts' });
  await app.exec('return Access.ready()');
  return desk;
}

const post = (base, path, body, token = '') => fetch(base + path, {
  method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token }, body: JSON.stringify(body),
});
const localValues = (app) => app.exec('var o = []; for (var i = 0; i < localStorage.length; i++) o.push(localStorage.getItem(localStorage.key(i))); return o.join("\\n")');
const blobChat = async (base, token) => (await (await fetch(`${base}/api/blob/chat?token=${encodeURIComponent(token)}`)).json()) || [];

test('crew pass, chat and protected storage', async () => {
  const home = makeHome();
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  let app = await new App(home, { ZQ_CONSOLE: '1' }).start();
  let token = '';
  try {
    const desk = await ready(app);
    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op', viewPassword: 'vp' });
    assert.ok(started.ok, started.error);

    // Make a pass in the dialog with chat ticked (the default choice).
    await app.exec('document.getElementById("btnAccess").click()');  // a menu item
    await desk.until(() => desk.shown('#accessModal'), 'access dialog');
    await desk.type('#acName', 'Kofi <b>');
    await desk.click('#accessModal [data-act="create"]');
    await desk.until(async () => (await app.exec('return Access.chatPeople().length')) === 1, 'a pass');
    const state = await app.exec('return document.querySelector(".ac-pass .ac-state").textContent');
    const code = state.match(/^Code (\d{3}) (\d{3})/).slice(1).join('');
    assert.equal(await app.exec('return document.querySelector(".ac-pass b").textContent'), 'Kofi <b>');

    // Redeem it over HTTP: the desk then clears the code and shows when it was used.
    const login = await post(base, '/api/login', { password: code });
    assert.equal(login.status, 200);
    const lj = await login.json();
    assert.equal(lj.role, 'pass');
    assert.equal(lj.name, 'Kofi <b>');
    token = lj.token;
    await desk.until(async () => /^Signed in/.test(await app.exec('return document.querySelector(".ac-pass .ac-state").textContent')), 'code used');
    assert.equal((await post(base, '/api/login', { password: code })).status, 401, 'a used code works once');

    // Chat: a viewer posts in public, the pass writes privately to the desk, the desk answers
    // the pass privately.
    const view = await (await post(base, '/api/login', { password: 'vp' })).json();
    assert.equal((await post(base, '/api/chat', { name: 'Ann', text: 'hello all' }, view.token)).status, 204);
    assert.equal((await post(base, '/api/chat', { name: 'ignored', text: '@Control desk psst' }, token)).status, 204);
    await desk.until(async () => (await app.exec('return Chat.forWeb().length')) === 2, 'messages on the desk');
    await desk.click('#acClose');  // the dialog covers the tabs
    await desk.until(async () => !(await desk.shown('#accessModal')), 'access dialog closed');
    await desk.click('#mainTabs [data-tab="chat"]');
    await desk.type('#chatText', '@Kofi <b> back to you');
    await app.exec('document.getElementById("chatForm").requestSubmit()');
    await desk.until(async () => (await app.exec('return Chat.forWeb().length')) === 3, 'desk message');
    const list = await app.exec('return JSON.parse(JSON.stringify(Chat.forWeb()))');
    assert.deepEqual(list.map((m) => [m.who, m.role, m.to || '', m.pass || '']),
      [['Ann', 'view', '', ''], ['Kofi <b>', 'view', 'desk', list[1].pass], ['Control desk', 'desk', list[1].pass, '']]);
    // Names from phones are shown as text, never as markup.
    assert.equal(await app.exec('return document.querySelectorAll("#chatList b b").length'), 0);

    const op = await (await post(base, '/api/login', { password: 'op' })).json();
    await waitFor(async () => (await blobChat(base, op.token)).length === 3, { what: 'chat blob published' });
    assert.deepEqual((await blobChat(base, token)).map((m) => m.text), ['hello all', '@Control desk psst', '@Kofi <b> back to you']);
    assert.deepEqual((await blobChat(base, view.token)).map((m) => m.text), ['hello all']);

    // Names of passes and of the desk are their holders': a guest taking one is shown as a guest,
    // on the desk and on the phones, and the desk's own messages carry its mark.
    await desk.clear('#chatName');
    await desk.type('#chatName', 'Maya');
    await app.exec('document.getElementById("chatName").dispatchEvent(new Event("change"))');
    for (const name of ['kofi <B>', '\u{1F39B} Control desk', ' MAYA ']) {
      await new Promise((r) => setTimeout(r, 400));  // under the shared limit of 3 posts a second
      assert.equal((await post(base, '/api/chat', { name, text: 'it is me' }, view.token)).status, 204);
    }
    await desk.until(async () => (await app.exec('return Chat.forWeb().length')) === 6, 'guest messages on the desk');
    const guests = await app.exec('return Chat.forWeb().slice(3).map((m) => [m.who, m.role, m.pass || ""])');
    assert.deepEqual(guests, [['kofi <B> (guest)', 'view', ''], ['Control desk (guest)', 'view', ''], ['MAYA (guest)', 'view', '']]);
    const metas = await app.exec('return [...document.querySelectorAll("#chatList .chat-meta")].map((e) => e.textContent.split(" · ")[0])');
    assert.ok(metas[2].startsWith('\u{1F39B} Control desk'), metas[2]);
    assert.ok(metas[3].startsWith('kofi <B> (guest)'), metas[3]);
    await waitFor(async () => (await blobChat(base, view.token)).length === 4, { what: 'guest messages published' });
    assert.deepEqual((await blobChat(base, view.token)).slice(1).map((m) => m.who), ['kofi <B> (guest)', 'Control desk (guest)', 'MAYA (guest)']);

    const local = await localValues(app);
    assert.ok(!local.includes(token), 'no pass token in local storage');
  } finally {
    await app.stop();
  }

  // After a restart the passes come back from the protected store and reach the new server run.
  app = await new App(home, { ZQ_CONSOLE: '1' }).start();
  try {
    await ready(app);
    assert.deepEqual((await app.exec('return Access.chatPeople().map(p => p.name)')), ['Kofi <b>']);
    assert.ok(!(await localValues(app)).includes(token));
    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op', viewPassword: '' });
    assert.ok(started.ok, started.error);
    const info = await (await fetch(base + '/api/info', { headers: { authorization: 'Bearer ' + token } })).json();
    assert.equal(info.role, 'pass');
    assert.equal(info.name, 'Kofi <b>');
  } finally {
    await app.stop();
  }
});
