// The phone pages in Chromium, Firefox ESR and WebKitGTK against the real sharing server, with
// the same steps in each engine: every mark drawn from a glyph on a phone without symbol or emoji fonts,
// layouts checked by their boxes at 390×844, 844×390 and 360×640, form fields drawn dark,
// the lost-connection badge, pass-code links and sign-out on the crew page, and a pass
// holder's name on everything the phone sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { ROOT, waitFor } from './lib/app.mjs';
import { Desk, programme, OUTPUTS } from '../fixtures/phone/desk.mjs';
import { ENGINES, SIZES, openPhone, meets, inside, oneMoreOnBrowserCrash } from './lib/engines.mjs';

const LONG = 'Switch the lectern mic to the handheld spare';
const TIMELINE = {
  depts: [{ id: 'sound', name: 'Sound crew', color: '#22c55e', areas: [], locked: false },
    { id: 'light', name: 'Lighting', color: '#f59e0b', areas: [], locked: false },
    { id: 'video', name: 'Video', color: '#3b82f6', areas: [], locked: false }],
  sheets: { a: [
    { id: 'c1', kind: '', at: 2, dur: 0, title: LONG, desc: '', color: '#22c55e', dept: 'sound', area: '', internal: false, icon: '', who: '', by: 'Desk', editedBy: '', shift: 0, alertMin: 0, anim: null, updatedAt: 1 },
    { id: 'c2', kind: '', at: 120, dur: 0, title: 'Haze', desc: '', color: '#f59e0b', dept: 'light', area: '', internal: false, icon: '', who: '', by: 'Desk', editedBy: '', shift: 0, alertMin: 0, anim: null, updatedAt: 1 },
  ] },
  shifts: {}, passDepts: { p1: ['sound'] }, locks: { everyone: false },
};
const PROGRAMME_WORDS = ['Sunday service', 'Welcome', 'Talk', 'Closing', LONG, 'Haze'];

// Characters past Latin-1 and the general punctuation in the files phone pages load.
function phoneMarks() {
  const files = [...fs.readdirSync(path.join(ROOT, 'ui-dist/web')).filter((n) => /\.(html|js)$/.test(n)).map((n) => 'ui-dist/web/' + n),
    'ui-dist/lib/chat.js', 'ui-dist/lib/timeline.js', 'ui-dist/lib/text.js', 'ui-dist/lib/engine.js'];
  const found = new Set();
  for (const f of files) {
    const text = fs.readFileSync(path.join(ROOT, f), 'utf8')
      .replace(/\\u\{([0-9a-fA-F]{4,6})\}|\\u([0-9a-fA-F]{4})/g, (_, a, b) => String.fromCodePoint(parseInt(a || b, 16)));
    for (const ch of text) {
      const cp = ch.codePointAt(0);
      if (cp >= 0x2070 && cp < 0xfff0 && cp !== 0xfeff && cp !== 0x200d && !(cp >= 0xfe00 && cp <= 0xfe0f)) found.add(ch);
      else if (cp > 0xffff) found.add(ch);
    }
  }
  // surrogate halves of a regular expression's range are no marks
  return [...found].filter((ch) => !(ch.length === 1 && ch.charCodeAt(0) >= 0xd800 && ch.charCodeAt(0) <= 0xdfff));
}

// A font configuration with Latin text faces only: a phone with no emoji or symbol font of its own
// (with no font at all the engines refuse web fonts too).
function latinFontsOnly() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-fonts-'));
  const file = path.join(dir, 'fonts.conf');
  fs.writeFileSync(file, `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig><dir>/usr/share/fonts/truetype/liberation2</dir><cachedir>${dir}/cache</cachedir></fontconfig>\n`);
  return { env: { FONTCONFIG_FILE: file }, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// In the page: the marks that draw as the missing-glyph box with each stack, once the symbol and
// emoji faces are loaded; two unassigned code points tell what the box looks like. (Firefox
// writes the code point into each box, so it has no one box to compare with; it looks through
// every face of a family for a glyph, the others may stop at the first whose range holds it.)
function boxedMarks(list, stacks) {
  return Promise.all(list.map((ch) => Promise.all(['QV Symbols', 'QV Emoji', 'QV Sans'].map((f) => document.fonts.load(`32px "${f}"`, ch)))))
    .then(() => {
      const c = document.createElement('canvas'); c.width = 48; c.height = 48;
      const g = c.getContext('2d', { willReadFrequently: true });
      const draw = (stack, ch) => { g.clearRect(0, 0, 48, 48); g.font = '32px ' + stack; g.fillStyle = '#000';
        g.textBaseline = 'middle'; g.fillText(ch, 4, 24); return Array.from(g.getImageData(0, 0, 48, 48).data).join(','); };
      const out = {};
      for (const stack of stacks) {
        const box = draw(stack, '\u{10fffd}');
        out[stack] = { sane: box === draw(stack, '\u{10fffc}') && box !== draw(stack, 'A'),
          boxes: list.filter((ch) => draw(stack, ch) === box).map((ch) => 'U+' + ch.codePointAt(0).toString(16) + ' ' + ch) };
      }
      return out;
    });
}

// Mean brightness (0-255) of a box of the page's pixels, and the share of pixels brighter than 150.
function light(img, b) {
  let sum = 0, n = 0, bright = 0;
  for (let y = Math.ceil(b[1] * img.k) + 2; y < Math.floor(b[3] * img.k) - 2; y++) {
    for (let x = Math.ceil(b[0] * img.k) + 2; x < Math.floor(b[2] * img.k) - 2; x++) {
      const i = (y * img.width + x) * 4, v = (img.data[i] + img.data[i + 1] + img.data[i + 2]) / 3;
      sum += v; n++; if (v > 150) bright++;
    }
  }
  return { mean: sum / n, bright: bright / n };
}

// Waits until the field `css` draws dark with light text, reading its box and the screen
// together each time: a busy engine may not have painted a scroll or a new option yet.
async function drawsDark(p, css, what) {
  let l;
  try {
    await waitFor(async () => {
      const [box] = await p.boxes(css);
      l = box && light(await p.pixels(), box);
      return !!l && l.mean < 90 && l.bright > 0.005;
    }, { what, timeout: 30000, interval: 250 });
  } catch (e) {
    assert.fail(`${what}: ${e.message.split(':')[0]}; last read ${JSON.stringify(l)}`);
  }
}

// The sibling boxes of a group lie inside the window and apart.
async function apart(p, css, what) {
  const win = [0, 0, p.viewport.width, p.viewport.height];
  const bs = await p.boxes(css);
  assert.ok(bs.length >= 2, `${what}: ${css}`);
  bs.forEach((a, i) => {
    assert.ok(inside(a, win), `${what}: ${css} #${i} inside the window ${JSON.stringify(a)}`);
    bs.slice(i + 1).forEach((b, j) => assert.ok(!meets(a, b), `${what}: ${css} #${i} and #${i + j + 1} overlap ${JSON.stringify([a, b])}`));
  });
}

// A way to the server that can go dark the way a phone's network does: connections stay open
// and new ones are taken, but nothing passes. Light again, the held connections drop.
function darkableWay(target) {
  const held = new Set();
  let isDark = false;
  const keep = (sock) => { held.add(sock); sock.on('close', () => held.delete(sock)); sock.on('error', () => {}); };
  const server = net.createServer((c) => {
    keep(c);
    if (isDark) { c.pause(); return; }
    const up = net.connect(target, '127.0.0.1');
    keep(up);
    c.pipe(up);
    up.pipe(c);
    c.on('close', () => up.destroy());
    up.on('close', () => c.destroy());
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    dark() { isDark = true; for (const s of held) { s.unpipe(); s.pause(); } },
    light() { isDark = false; for (const s of held) s.destroy(); },
    close() { for (const s of held) s.destroy(); server.close(); },
  })));
}

const shown = (css) => { const e = document.querySelector(css); return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'; };
const cut = (css) => { const e = document.querySelector(css); return e.scrollWidth > e.clientWidth + 1; };

test('phone pages in Chromium, Firefox and WebKit', async (t) => {
  const desk = await new Desk().start();
  const serve = () => desk.serve({ control: 'op-secret' });
  const publish = async () => {
    await desk.call('web_publish_blob', { key: 'timeline', json: JSON.stringify(TIMELINE) });
    desk.versions.tlVer++;
    await desk.publish({ state: programme(), outputs: OUTPUTS });
  };
  // The pill reads "Live" only while the first item has time left (five minutes from its start),
  // and the engines' steps before WebKit's take longer than that on a busy machine: the steps that
  // wait for "Live" start the programme afresh.
  const startAgain = () => desk.publish({ state: programme(), outputs: OUTPUTS });
  const passes = (code, extra = {}) => desk.call('web_set_passes', { json: JSON.stringify({ only: true, passes: [{
    id: 'p1', name: 'Sound', token: 'pass-token-' + code + '-0123456789abcdef', code, code_exp: Date.now() + 600000,
    perms: ['view', 'crew', 'tag', 'chat'], revoked: false, screens: [], ...extra }] }) });
  try {
    await serve();
    await publish();
    const marks = phoneMarks();
    assert.ok(marks.includes('💬') && marks.includes('⛶') && marks.includes('✕'), marks.join(' '));
    let code = 314150;

    const step = (name, fn) => t.test(name, () => oneMoreOnBrowserCrash(fn));
    for (const engine of ENGINES) {
      await step(`${engine}: every mark has a glyph on a phone without symbol or emoji fonts; every page is dark`, async () => {
        const fonts = latinFontsOnly();
        const p = await openPhone(engine, SIZES[0], fonts.env);
        try {
          const stacks = new Set();
          for (const page of ['index', 'view', 'remote', 'crew']) {
            await p.goto(`${desk.base}/web/${page}.html`);
            const got = await p.run(() => [getComputedStyle(document.body).fontFamily, getComputedStyle(document.documentElement).colorScheme]);
            stacks.add(got[0]);
            assert.equal(got[1], 'dark', `${page}: the page declares its dark colour scheme`);
          }
          // the crew page's chat widget brings its own panel
          await p.until(() => !!document.querySelector('.qvc'), 'chat widget');
          stacks.add(await p.run(() => getComputedStyle(document.querySelector('.qvc')).fontFamily));
          if (engine === 'firefox') return;
          const r = await p.run(boxedMarks, marks, [...stacks]);
          for (const [stack, v] of Object.entries(r)) {
            assert.ok(v.sane, `${engine} ${stack}: the missing glyph draws alike twice`);
            assert.deepEqual(v.boxes, [], `${engine} ${stack}`);
          }
        } finally { await p.close(); fonts.remove(); }
      });

      await step(`${engine}: live view header, head-up bar and chat drawer at three sizes`, async () => {
        for (const size of SIZES) {
          await startAgain();
          const p = await openPhone(engine, size);
          const what = `${engine} ${size.width}x${size.height}`;
          try {
            await p.goto(desk.base + '/web/view.html?home=1');
            await p.until(() => document.getElementById('ptitle').textContent === 'Sunday service' && !document.getElementById('install').classList.contains('hidden') &&
              document.getElementById('pill').textContent === 'Live', 'home with the install button and the pill');
            assert.equal(await p.run(cut, '#ptitle'), false, `${what}: the programme title is whole`);
            await apart(p, 'header > :not(.hidden)', what);

            await p.goto(desk.base + '/web/view.html?output=stage');
            await p.until(shown, 'watching', '#bar');
            await p.click('#chatBtn');
            // the drawer has slid in once its transition ends
            await p.until(() => getComputedStyle(document.getElementById('drawer')).transform === 'none', 'drawer slid in');
            const win = [0, 0, size.width, size.height];
            const [close] = await p.boxes('#drawerClose');
            for (const b of await p.boxes('#bar button:not(.hidden)')) assert.ok(!meets(close, b), `${what}: ✕ covers a bar button ${JSON.stringify([close, b])}`);
            // every bar button still takes its own press
            const hits = await p.run(() => [...document.querySelectorAll('#bar button')].filter((b) => !b.classList.contains('hidden')).map((b) => {
              const r = b.getBoundingClientRect(); const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              return [b.id, !!e && b.contains(e)];
            }));
            assert.deepEqual(hits.filter((h) => !h[1]), [], `${what}: bar buttons covered`);
            const [panel] = await p.boxes('#drawer .panel');
            for (const css of ['#chatText', '#chatSend', '#chatName', '#tabChat']) {
              const [b] = await p.boxes(css);
              assert.ok(b && inside(b, win) && inside(b, panel), `${what}: ${css} whole in the drawer ${JSON.stringify([b, panel])}`);
              assert.ok(!meets(close, b), `${what}: ✕ covers ${css}`);
            }
            assert.deepEqual(await p.errors(), [], what);
          } finally { await p.close(); }
        }
      });

      await step(`${engine}: remote header and its dark main-screen field`, async () => {
        for (const size of [SIZES[0], SIZES[2]]) {
          const p = await openPhone(engine, size);
          const what = `${engine} ${size.width}x${size.height}`;
          try {
            await p.goto(desk.base + '/web/remote.html');
            await p.until(shown, 'login', '#login');
            await p.fill('#pw', 'op-secret');
            await p.click('#loginGo');
            await p.until(() => document.getElementById('ptitle').textContent === 'Sunday service' && document.querySelectorAll('#look option').length > 1, 'panel');
            assert.equal(await p.run(cut, '#ptitle'), false, `${what}: the programme title is whole`);
            await apart(p, 'header > :not(.hidden)', what);
            const tops = (await p.boxes('header > :not(.hidden)')).map((b) => Math.round((b[1] + b[3]) / 2));
            assert.ok(Math.max(...tops) - Math.min(...tops) <= 4, `${what}: the header is one row ${tops}`);
            await p.run(() => { document.getElementById('look').scrollIntoView({ block: 'center' }); });
            await drawsDark(p, '#look', `${what}: the select draws dark with light text`);
          } finally { await p.close(); }
        }
      });

      await step(`${engine}: crew page: code link in an open tab, the pass's name, the sheet, sign-out`, async () => {
        const mine = String(code++);
        await passes(mine);
        await desk.sync();
        const p = await openPhone(engine, SIZES[0]);
        const nothing = () => p.run((words) => {
          const text = ['title', 'sub', 'me', 'nowcard', 'next', 'sheet', 'itemSel'].map((id) => document.getElementById(id).textContent).join(' | ');
          return { text, leaks: words.filter((w) => text.includes(w)) };
        }, PROGRAMME_WORDS);
        try {
          // a phone that once typed its own name, signed out on a server that lets passes in only
          await p.goto(desk.base + '/web/index.html');
          await p.run(() => { localStorage.setItem('qv-crew', JSON.stringify({ name: 'Kim', depts: [], sel: '', all: false, sound: false })); localStorage.setItem('qv-chat-name', 'Kim'); });
          await p.goto(desk.base + '/web/crew.html');
          await p.until(shown, 'password box', '.dlg.pw');
          let seen = await nothing();
          assert.deepEqual(seen.leaks, [], seen.text);
          assert.ok(!seen.text.includes('No programme is loaded'), `signed out, the page claims: ${seen.text}`);

          // the code link opened in the same tab signs in
          await p.run((c) => { location.href = '/web/crew.html#code=' + c; }, mine);
          await p.until(() => document.getElementById('me').textContent.startsWith('Sound') && !document.querySelector('.dlg.pw'), 'signed in as the pass');
          await p.until(() => document.getElementById('sheet').textContent.includes('Switch the lectern'), 'the sheet');
          assert.equal(await p.run(() => location.hash), '', 'the code left the address');
          assert.deepEqual((await desk.collect(1, 'passUsed')).filter((m) => m.type === 'passUsed').map((m) => m.id), ['p1']);
          assert.equal(await p.run(() => JSON.parse(localStorage.getItem('qv-crew')).name), 'Sound');

          // a long cue title cut in its chip carries it whole as a tooltip; the now line's label stays clear of the ruler's
          await p.until(shown, 'now line', '.nowline');
          const chip = await p.run(() => { const e = document.querySelector('.tag[data-id="c1"] .tt'); return [e.scrollWidth > e.clientWidth, e.closest('.tag').title]; });
          assert.deepEqual(chip, [true, LONG]);
          const labels = await p.run(() => {
            const textBox = (el) => { const r = document.createRange(); r.selectNodeContents(el); return [...r.getClientRects()].map((b) => [b.left, b.top, b.right, b.bottom]); };
            return { now: textBox(document.querySelector('.nowline')), ticks: [...document.querySelectorAll('.tick')].flatMap(textBox) };
          });
          assert.ok(labels.now.length && labels.ticks.length > 2);
          for (const a of labels.now) for (const b of labels.ticks) assert.ok(!meets(a, b), `now label over a ruler label ${JSON.stringify([a, b])}`);

          // "Follow live" draws dark with light text
          await drawsDark(p, '#itemSel', `${engine}: the item menu draws dark with light text`);

          // everything it sends goes under the pass's name, whatever was typed before
          await p.run(() => {
            window.__sent = [];
            const f = window.fetch;
            window.fetch = function (u, o) { if (/\/api\/(timeline|chat)$/.test(String(u))) window.__sent.push([String(u).split('/').pop(), JSON.parse(o.body).name]); return f.apply(this, arguments); };
          });
          await p.click('#btnTag');
          await p.until(shown, 'editor', '#edTitle');
          await p.fill('#edTitle', 'Fade music');
          await p.click('#edSave');
          await p.until(() => !document.querySelector('.dlg'), 'editor closed');
          await p.click('.qvc-btn');
          await p.until(shown, 'chat panel', '.qvc .qvc-text');
          assert.equal(await p.run(() => document.querySelector('.qvc-name').value), 'Sound', 'the chat\'s name');
          await p.fill('.qvc .qvc-text', 'Ready');
          await p.run(() => document.querySelector('.qvc form').requestSubmit());
          await p.until(() => window.__sent.length === 2, 'both sent');
          assert.deepEqual(await p.run(() => window.__sent), [['timeline', 'Sound'], ['chat', 'Sound']]);
          const relayed = await desk.collect(2, 'relayed edit and chat');
          assert.deepEqual(relayed.filter((m) => m.type === 'timeline' || m.type === 'chat').map((m) => [m.type, m.who]), [['timeline', 'Sound'], ['chat', 'Sound']]);

          // the live view's chat on the same phone writes as the pass too
          await p.goto(desk.base + '/web/view.html?home=1');
          await p.until(() => !!window.QV && document.getElementById('ptitle').textContent === 'Sunday service', 'live view');
          await p.run(() => document.getElementById('tabChat').click());
          await p.until(() => document.getElementById('chatName').value === 'Sound', 'live view chat name');

          // "Sign out everywhere": the password box, and nothing of the programme under it
          await p.goto(desk.base + '/web/crew.html');
          await p.until(() => document.getElementById('sheet').textContent.includes('Switch the lectern'), 'crew page again');
          await passes('', { revoked: true, token: 'pass-token-new-' + mine, code: '', code_exp: 0 });
          await p.until(shown, 'password box after sign-out', '.dlg.pw');
          seen = await waitFor(async () => { const n = await nothing(); return n.leaks.length === 0 && n; }, { what: 'programme gone' })
            .catch(() => nothing());
          assert.deepEqual(seen.leaks, [], `signed out, still readable: ${seen.text}`);
          assert.deepEqual(await p.errors(), []);
        } finally { await p.close(); await desk.call('web_set_passes', { json: JSON.stringify({ only: false, passes: [] }) }); }
      });

      await step(`${engine}: the live view shows "Reconnecting…" while the server is out of reach`, async () => {
        const way = await darkableWay(desk.port);
        await startAgain();
        const p = await openPhone(engine, SIZES[0]);
        try {
          await p.goto(`http://127.0.0.1:${way.port}/web/view.html?home=1`);
          await p.until(() => document.getElementById('dot').classList.contains('on') && document.getElementById('pill').textContent === 'Live', 'connected');
          way.dark();
          await p.until(shown, 'badge', '#badge');
          assert.equal(await p.run(() => document.getElementById('badge').textContent), 'Reconnecting…');
          assert.equal(await p.run(shown, '#pill'), true, 'the pill stays');
          const [badge] = await p.boxes('#badge');
          assert.ok(inside(badge, [0, 0, SIZES[0].width, SIZES[0].height]));
          way.light();
          await p.until(() => document.getElementById('badge').classList.contains('hidden') && document.getElementById('dot').classList.contains('on'), 'back');
        } finally { await p.close(); way.close(); }
      });
    }
  } finally {
    await desk.stop();
  }
});
