// Arabic and Hebrew names and messages as they are drawn: contact rows in the real desk show the
// name, then the number left to right with its "+" first; chat messages posted through the real
// sharing server take the direction of their own first letter in the desk's chat, its message
// pop-up, and on the live view, the phone remote and the crew sheet in Chromium, Firefox ESR and
// WebKitGTK at phone size.
// Read from the characters' drawn positions, not from the markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor, freePort } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';
import { ENGINES, openPhone, oneMoreOnBrowserCrash } from './lib/engines.mjs';

const HE_NAME = '\u05e0\u05d5\u05e2\u05d4 \u05dc\u05d5\u05d9';
const AR_NAME = '\u0623\u062d\u0645\u062f \u0627\u0644\u0632\u0647\u0631\u0627\u0621';
const PEOPLE = [[AR_NAME, '+971 50 123 4567', '+971501234567'], [HE_NAME, '+972 50 123 4567', '+972501234567'],
  ['Ama Mensah', '024 123 4567', '+233241234567']];
// [who, text, whether its first letter is right-to-left]; each ends in a mark with no direction
const MESSAGES = [
  [HE_NAME, '\u05d4\u05d0\u05dd \u05d4\u05de\u05d9\u05e7\u05e8\u05d5\u05e4\u05d5\u05df \u05de\u05d5\u05db\u05df?', true],
  [AR_NAME, '\u0634\u0643\u0631\u0627\u064b \u0644\u0644\u062c\u0645\u064a\u0639!', true],
  ['Sound', 'Mic 2 is for \u05e0\u05d5\u05e2\u05d4!', false],
];

// The drawn edges [character, left, right] of each non-blank character of `text`, in reading
// order, in the first element matching `css` that has a text node holding it; null when none.
const DRAWN = `function (css, text) {
  var els = document.querySelectorAll(css);
  for (var i = 0; i < els.length; i++) {
    var w = document.createTreeWalker(els[i], NodeFilter.SHOW_TEXT), n;
    while ((n = w.nextNode())) {
      var at = n.data.indexOf(text);
      if (at < 0) continue;
      var out = [];
      for (var k = at; k < at + text.length; k++) {
        if (/\\s/.test(n.data[k])) continue;
        var r = document.createRange();
        r.setStart(n, k);
        r.setEnd(n, k + 1);
        var b = r.getBoundingClientRect();
        out.push([n.data[k], b.left, b.right]);
      }
      return out;
    }
  }
  return null;
}`;
const inDesk = (app) => (css, text) => app.exec(`return (${DRAWN})(arguments[0], arguments[1])`, css, text);

// A message's closing mark is drawn at the end of its reading: the left end for a message that
// begins right to left, the right end otherwise. (Glyph boxes overlap by a pixel or so, so the
// edges on the same side are compared.)
function endsWhereItReads(chars, rtl, what) {
  assert.ok(chars && chars.length > 2, `${what}: drawn`);
  const mark = chars[chars.length - 1], letters = chars.slice(0, -1);
  if (rtl) {
    assert.ok(letters.every((c) => mark[1] < c[1]), `${what}: the mark left of every letter ${JSON.stringify(chars)}`);
    assert.ok(letters.every((c) => chars[0][2] >= c[2]), `${what}: the first letter rightmost`);
  } else {
    assert.ok(letters.every((c) => mark[2] > c[2]), `${what}: the mark right of every letter ${JSON.stringify(chars)}`);
  }
}

async function messagesDrawn(drawn, css, what) {
  for (const [, text, rtl] of MESSAGES) {
    const chars = await waitFor(() => drawn(css, text), { what: `${what}: ${text}` });
    endsWhereItReads(chars, rtl, `${what}: ${text}`);
  }
}

const post = (base, path, body, token) => fetch(base + path, {
  method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token }, body: JSON.stringify(body),
});

test('right-to-left names and messages drawn in the real desk and on the phones', async (t) => {
  const app = await new App(makeHome()).start();
  const desk = new Desk(app);
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  try {
    await desk.ready();
    await waitFor(() => app.exec('return typeof Access === "object" && typeof Chat === "object"'), { what: 'sharing scripts' });
    await app.exec('return Access.ready()');

    await t.test('contact rows: the name, then the number left to right', async () => {
      await desk.openPeople();
      await desk.newContactList('Parents');
      for (const [name, typed] of PEOPLE) {
        const before = await app.exec('return document.querySelectorAll("#pplRows .ppl-row").length');
        await desk.type('#pplName', name);
        await desk.type('#pplPhone', typed);
        await desk.click('#pplAddBtn');
        await desk.until(async () => (await app.exec('return document.querySelectorAll("#pplRows .ppl-row").length')) === before + 1, `row of ${name}`);
      }
      const drawn = inDesk(app);
      for (const [name, , shown] of PEOPLE) {
        const letters = await drawn('#pplRows .ppl-row', name);
        const number = await drawn('#pplRows .ppl-row', shown);
        assert.ok(letters && number, `${name}: drawn`);
        assert.equal(number.map((c) => c[0]).join(''), shown);
        assert.ok(number.every((c, i) => i === 0 || c[1] > number[i - 1][1]), `${name}: "+" and digits left to right ${JSON.stringify(number)}`);
        const nameEnd = Math.max(...letters.map((c) => c[2]));
        assert.ok(number[0][1] >= nameEnd - 0.5, `${name}: the number after the name (${number[0][1]} < ${nameEnd})`);
      }
      await desk.click('#btnShareClose');
      await desk.until(async () => !(await desk.shown('#shareModal')), 'the sharing dialog closed');
    });

    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op', viewPassword: '' });
    assert.ok(started.ok, started.error);
    const token = (await (await post(base, '/api/login', { password: 'op' }, '')).json()).token;

    await t.test('chat on the desk: its pop-ups and its list', async () => {
      for (const [who, text] of MESSAGES) {
        const had = await app.exec('return Chat.forWeb().length');
        // the server takes a few posts a second: a refused one is sent again
        await waitFor(async () => (await post(base, '/api/chat', { name: who, text }, token)).status === 204, { what: 'message taken' });
        await desk.until(async () => (await app.exec('return Chat.forWeb().length')) === had + 1, 'message on the desk');
      }
      await messagesDrawn(inDesk(app), '#chatPops .chat-pop', 'desk pop-up');
      await desk.click('#mainTabs [data-tab="chat"]');
      await messagesDrawn(inDesk(app), '#chatList .chat-m', 'desk chat');
    });

    await t.test('chat on the phone pages, in each engine', async () => {
      const cases = [
        ['view', '/web/view.html', (p) => p.run(() => { document.getElementById('chatBtn').click(); document.getElementById('tabChat').click(); }), '#msgs .b'],
        ['remote', '/web/remote.html', (p) => p.click('.qvc-btn'), '.qvc .l .m'],
        // (the crew sheet asks who is following first)
        ['crew', '/web/crew.html', async (p) => { await p.until(() => !!document.getElementById('suGo'), 'the first question'); await p.click('#suGo'); await p.click('.qvc-btn'); }, '.qvc .l .m'],
      ];
      for (const engine of ENGINES) {
        await oneMoreOnBrowserCrash(async () => {
          const p = await openPhone(engine);
          try {
            await p.goto(base + '/web/view.html');
            await p.run((tk) => localStorage.setItem('qv-web-token', tk), token);
            for (const [name, address, open, bubbles] of cases) {
              await p.goto(base + address);
              await p.until(() => !!window.QV && !!QV.chat && QV.chat.list().length === 3, `${name}: the chat list`);
              await open(p);
              await messagesDrawn((css, text) => p.run(DRAWN, css, text), bubbles, `${engine} ${name}`);
            }
            assert.deepEqual(await p.errors(), [], engine);
          } finally {
            await p.close();
          }
        });
      }
    });
  } finally {
    await app.stop();
  }
});
