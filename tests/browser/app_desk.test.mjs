// The desk in the real app: its tabs and Home sub-tabs, a stage message sent from the desk's own
// controls and seen by an output window, questions above raised dialogs, and every mark the
// pages show drawn from a real glyph rather than the missing-glyph box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { App, ROOT, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

let app, desk, mainHandle;

before(async () => {
  app = await new App(undefined, BASE_ENV).start();
  desk = new Desk(app);
  await desk.ready();
  mainHandle = (await app.windows())[0];
});
after(async () => { if (app) await app.stop(); });

const panes = () => app.exec(`return [...document.querySelectorAll('.tab-pane')].filter(p => !p.classList.contains('hidden')).map(p => p.id)`);
const onTab = () => app.exec(`return [...document.querySelectorAll('#mainTabs [data-tab].on')].map(b => b.dataset.tab)`);
const htabShown = () => app.exec(`return [...document.querySelectorAll('#homeSet .htab')].filter(p => !p.classList.contains('hidden')).map(p => p.dataset.htab)`);

test('tabs and Home sub-tabs switch by click and come back after a reload', async () => {
  // The features behind Timeline, Screens and Chat hear of their tab when they exist.
  await app.exec(`window.__heard = []; window.Cues = {render: () => __heard.push('Cues.render')};
    window.Chat = {shown: () => __heard.push('Chat.shown')};`);
  for (const [tab, pane, clickers] of [['slides', 'tabSlides', 'pages'], ['timeline', 'tabTimeline', 'programme'],
    ['chat', 'tabChat', 'programme'], ['screens', 'tabScreens', 'programme'], ['home', 'tabHome', 'programme']]) {
    await desk.click(`#mainTabs [data-tab="${tab}"]`);
    assert.deepEqual(await panes(), [pane], tab);
    assert.deepEqual(await onTab(), [tab], tab);
    // The clickers step pages while Slides is open, the programme otherwise.
    await waitFor(async () => (await desk.state()).clickers === clickers, { what: `clickers on ${tab}` });
  }
  assert.deepEqual(await app.exec('delete window.Cues; delete window.Chat; return __heard'), ['Cues.render', 'Chat.shown']);
  for (const h of ['msg', 'end', 'ot']) {
    await desk.click(`#homeTabs [data-htab="${h}"]`);
    assert.deepEqual(await htabShown(), [h]);
  }
  await desk.click('#mainTabs [data-tab="screens"]');
  // The maximise button at the end of the bar has no tab of its own.
  await desk.click('#mainTabs .tabs-max');
  assert.deepEqual(await panes(), ['tabScreens']);
  await desk.click('#mainTabs .tabs-max');
  assert.deepEqual(JSON.parse(await app.exec(`return localStorage.getItem(ZQStore.key('zq-slides-ui'))`)),
    { tab: 'screens', htab: 'ot' });

  await app.exec('location.reload()');
  await desk.ready();
  assert.deepEqual(await panes(), ['tabScreens']);
  assert.deepEqual(await onTab(), ['screens']);
  assert.deepEqual(await htabShown(), ['ot']);
  // A stored name the desk does not know opens Home and the first sub-tab.
  await app.exec(`localStorage.setItem(ZQStore.key('zq-slides-ui'), '{"tab":"nope","htab":"gone"}'); location.reload()`);
  await desk.ready();
  assert.deepEqual(await panes(), ['tabHome']);
  assert.deepEqual(await htabShown(), ['mode']);
});

test('a stage message typed on the desk reaches an output window', async () => {
  const r = await app.invoke('open_output', { id: 'stage', title: 'Stage \u2014 Halvicor Zivoridor', monitorName: '',
    monitorX: 0, monitorY: 0, fill: false });
  assert.equal(r.ok, true, r.error);
  const outHandle = await waitFor(async () => {
    for (const h of await app.windows()) {
      if (h === mainHandle) continue;
      await app.cmd('POST', '/window', { handle: h });
      if (await app.exec('return document.readyState === "complete" && typeof api === "object"')) return h;
    }
    return null;
  }, { what: 'output page' });
  try {
    await app.cmd('POST', '/window', { handle: mainHandle });
    await desk.click('#mainTabs [data-tab="home"]');
    await desk.click('#homeTabs [data-htab="msg"]');
    assert.ok(await desk.shown('#msgText'), 'the message field is on screen');
    await desk.clear('#msgText');
    await desk.type('#msgText', 'Wrap up in 2');
    await desk.click('#btnMsgShow');
    await waitFor(async () => (await desk.state()).message === 'Wrap up in 2', { what: 'desk state' });

    await app.cmd('POST', '/window', { handle: outHandle });
    await waitFor(() => app.execAsync(`const done = arguments[0];
      api.getState().then((p) => done(!!p.state && p.state.message === 'Wrap up in 2'));`), { what: 'message on the output' });
  } finally {
    await app.cmd('POST', '/window', { handle: mainHandle });
    await app.invoke('close_output', { id: 'stage' });
  }
});

// What covers the middle of an element: itself (or something inside it), or what lies on top.
const onTop = (css) => app.exec(`const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();
  const t = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return !!t && e.contains(t);`, css);

test('the question after Create opens above the raised Profiles dialog; raised dialogs stay under menus', async () => {
  await app.cmd('POST', '/window', { handle: mainHandle });
  await app.exec(`document.getElementById('profilesModal').classList.remove('hidden')`);
  await desk.click('#profNewName'); // a press inside the dialog raises it past the questions' level
  assert.ok(Number(await app.exec(`return document.getElementById('profilesModal').style.zIndex`)) > 100);
  await desk.type('#profNewName', 'Youth');
  await desk.click('#btnProfCreate');
  await desk.until(() => desk.shown('.modal.blocking'), 'switch question');
  assert.match(await app.exec(`return document.querySelector('.modal.blocking').textContent`), /Switch to it now\?/);
  assert.ok(await onTop('.modal.blocking [data-a="0"]'), 'the question is not hidden behind the dialog');
  await desk.click('.modal.blocking [data-a="0"]');
  await desk.until(async () => !(await desk.shown('.modal.blocking')), 'question gone');

  // A dialog pressed a hundred and fifty times keeps its place above the other one, below the
  // context menu, and a question still opens above both.
  const z = await app.exec(`const a = document.getElementById('profilesModal'), b = document.getElementById('themeModal');
    b.classList.remove('hidden');
    const press = (m) => m.querySelector('.box').dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, button: 2}));
    for (let i = 0; i < 150; i++) { press(a); press(b); }
    UI.menu(5, 5, [{label: 'x'}]);
    return [Number(a.style.zIndex), Number(b.style.zIndex), Number(getComputedStyle(document.querySelector('.ctx-menu')).zIndex)];`);
  assert.ok(z[0] < z[1] && z[1] < z[2], JSON.stringify(z));
  assert.ok(z[0] > 100, JSON.stringify(z));
  await app.exec(`document.querySelector('.ctx-menu').remove(); window.__asked = UI.ask('Really?')`);
  assert.ok(await onTop('.modal.blocking.ask [data-a="1"]'), 'UI.ask above the raised dialogs');
  await desk.click('.modal.blocking.ask [data-a="0"]');
  await app.exec(`document.getElementById('profilesModal').classList.add('hidden'); document.getElementById('themeModal').classList.add('hidden')`);
});

// Every character past Latin-1 and the general punctuation in the desk, output and phone pages
// (escapes in scripts included; a regular expression's range ends at U+FFFF are no marks), with
// the marks that features draw from code.
function marks() {
  const found = new Set(['\u23f1', '\u23f9', '\u2605', '\u23fb', '\ud83d\udd58', '\u2699']);
  const walk = (dir) => {
    for (const n of readdirSync(dir)) {
      const p = path.join(dir, n);
      if (statSync(p).isDirectory()) { walk(p); continue; }
      if (!/\.(html|js|css)$/.test(n)) continue;
      const text = readFileSync(p, 'utf8').replace(/\\u\{([0-9a-fA-F]{4,6})\}|\\u([0-9a-fA-F]{4})/g, (_, a, b) => a ? String.fromCodePoint(parseInt(a, 16)) : String.fromCharCode(parseInt(b, 16)));
      for (const ch of text) {
        const cp = ch.codePointAt(0);
        // a lone surrogate is a regex range's end (the code-point helpers), not a mark that is drawn
        if (cp >= 0x2070 && cp !== 0xfeff && cp < 0xfff0 && !(cp >= 0xfe00 && cp <= 0xfe0f) && cp !== 0x200d && !(cp >= 0xd800 && cp <= 0xdfff)) found.add(ch);
      }
    }
  };
  walk(path.join(ROOT, 'ui-dist'));
  return [...found];
}

test('digits and Latin text are drawn in the text font, not a symbol or emoji font', async () => {
  // Which text face draws them depends on the machine's fonts; what must hold is that the mark
  // faces never do: each character draws the same with the page's stack as with that stack
  // less "QV Symbols" and "QV Emoji".
  await app.cmd('POST', '/window', { handle: mainHandle });
  const result = await app.execAsync(`const done = arguments[0];
    const chars = [...'0123456789#*Aaz\u00a9\u00ae'];
    const markFaces = ['"QV Symbols"', '"QV Emoji"'];
    const stacks = {desk: getComputedStyle(document.body).fontFamily,
      mono: getComputedStyle(document.documentElement).getPropertyValue('--mono').trim()};
    const textOnly = (stack) => stack.split(',').map((f) => f.trim().replace(/'/g, '"')).filter((f) => !markFaces.includes(f)).join(', ');
    const c = document.createElement('canvas'); c.width = 48; c.height = 48;
    const g = c.getContext('2d', {willReadFrequently: true});
    const draw = (stack, ch) => { g.clearRect(0, 0, 48, 48); g.font = '32px ' + stack; g.fillStyle = '#000';
      g.textBaseline = 'middle'; g.fillText(ch, 4, 24); return Array.from(g.getImageData(0, 0, 48, 48).data).join(','); };
    const text = chars.join('');
    // The mark faces are loaded first, so a stack that lets them claim these characters shows.
    Promise.all(['"QV Emoji"', '"QV Symbols"', '"QV Sans"'].map((f) => document.fonts.load('32px ' + f, text))).then(() => {
      const out = {};
      for (const [name, stack] of Object.entries(stacks)) {
        const plain = textOnly(stack);
        out[name] = {
          marks: markFaces.filter((f) => stack.includes(f)).length,
          fromMarkFaces: chars.filter((ch) => draw(stack, ch) !== draw(plain, ch)),
          // the measure sees the fault: with the emoji face put first the digits change
          emojiFirstShows: [...'0123456789'].every((ch) => draw('"QV Emoji", ' + plain, ch) !== draw(plain, ch)),
        };
      }
      done(out);
    }, (e) => done(String(e)));`);
  assert.deepEqual(result, {
    desk: { marks: 2, fromMarkFaces: [], emojiFirstShows: true },
    mono: { marks: 2, fromMarkFaces: [], emojiFirstShows: true },
  });
});

test('every mark the pages use has a glyph, not the missing-glyph box', async () => {
  await app.cmd('POST', '/window', { handle: mainHandle });
  const list = marks();
  assert.ok(list.includes('\u23fb') && list.includes('\ud83d\udd58'));
  const phoneStack = /html, body \{[^}]*font-family: ([^;]+);/.exec(readFileSync(path.join(ROOT, 'ui-dist/web/view.html'), 'utf8'))[1];
  const result = await app.execAsync(`const [list, phone, done] = arguments;
    const stacks = {desk: getComputedStyle(document.body).fontFamily,
      mono: getComputedStyle(document.documentElement).getPropertyValue('--mono').trim(), phone};
    const c = document.createElement('canvas'); c.width = 48; c.height = 48;
    const g = c.getContext('2d', {willReadFrequently: true});
    const draw = (stack, ch) => { g.clearRect(0, 0, 48, 48); g.font = '32px ' + stack; g.fillStyle = '#000';
      g.textBaseline = 'middle'; g.fillText(ch, 4, 24); return Array.from(g.getImageData(0, 0, 48, 48).data).join(','); };
    Promise.all(list.map((ch) => Promise.all([document.fonts.load('32px "QV Symbols"', ch), document.fonts.load('32px "QV Emoji"', ch)])))
      .then(() => {
        const out = {};
        for (const [name, stack] of Object.entries(stacks)) {
          // Two unassigned code points: both draw the box, and alike, or this measure means nothing.
          const box = draw(stack, '\\u{10fffd}');
          out[name] = {sane: box === draw(stack, '\\u{10fffc}') && box !== draw(stack, 'A'),
            boxes: list.filter((ch) => draw(stack, ch) === box)};
        }
        done(out);
      }, (e) => done(String(e)));`, list, phoneStack);
  for (const [name, r] of Object.entries(result)) {
    assert.ok(r.sane, `${name}: the missing glyph draws the same box each time`);
    assert.deepEqual(r.boxes.map((ch) => 'U+' + ch.codePointAt(0).toString(16) + ' ' + ch), [], `${name} stack`);
  }
});
