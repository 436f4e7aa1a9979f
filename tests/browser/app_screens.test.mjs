// The screens set-up in the real app under Xvfb with the stand-in NDI runtime: the dialog,
// NDI sending from the desk, Go Live and All off (windows read back with xwininfo), item looks,
// the Home box, monitor follow, outside names kept as text, and a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { App, BUILD, makeHome, waitFor, sleep } from './lib/app.mjs';
import { Desk, KEY } from './lib/desk.mjs';

const STANDIN = path.join(BUILD, 'ndi-standin/full/libndi.so.6');
const EVIL = '<img src=x onerror="window.__pwned=1">';
// The stand-in splits its list at "=", so the source's markup has none.
const EVIL_SRC = 'HOST (<i>Cam</i> & "q")';
const ENV = { NDI_LIB_PATH: STANDIN, ZQ_NDI_STANDIN_LIVE: `${EVIL_SRC}=00c800;HOST (Plain)=0000c8;STUDIO (Halvicor Lyrics)=`,
  DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' };
const SHOTS = process.env.ZQ_SHOTS || path.join(BUILD, 'shots', 'screens');
const SHIFT = '\uE008';
const ALT = '\uE00A';

const titled = (name) => `${name} \u2014 Halvicor Zivoridor`;
function windowUp(name) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return tree.includes(`"${titled(name)}"`);
}

async function shot(app, name) {
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(path.join(SHOTS, name + '.png'), await app.screenshot());
}

const outputs = (app) => app.exec('return JSON.parse(JSON.stringify(api.getOutputs()))');
const setOutputs = (app, list) => app.exec('api.setOutputs(arguments[0])', list);
const inner = (app, call, ...args) => app.execAsync(`const done = arguments[arguments.length - 1];
  Promise.resolve(Screens._inner.${call}(...Array.from(arguments).slice(0, -1))).then(v => done({ ok: true, v: v === undefined ? null : v }), e => done({ ok: false, e: String(e) }));`, ...args);
// Fires the dialog control's change event after setting its value (a real select or box).
const change = async (app, css, value) => { await idle(app); await app.exec(`const e = document.querySelector(arguments[0]);
  if (e.type === 'checkbox') e.checked = arguments[1]; else e.value = arguments[1];
  e.dispatchEvent(new Event('change', { bubbles: true }));`, css, value); };
// The dialog redraws after each change has gone through its window and NDI commands, so a
// control found just before that redraw can go stale: find it again then.
const idle = (app) => waitFor(() => app.exec('return Screens._inner.state().changesInFlight === 0'), { what: 'dialog idle' });
async function press(desk, css) {
  await idle(desk.app);
  await waitFor(() => desk.click(css).then(() => true), { what: css });
}
const running = async (app) => (await app.invoke('ndi_status')).value.running;

// Records every ndi_frame the desk sends (headers and body size), passing it on unchanged.
const spyFrames = (app) => app.exec(`window.__frames = [];
  const real = api.invoke;
  api.invoke = function (name, body, opts) {
    if (name === 'ndi_frame') window.__frames.push(Object.assign({ bytes: body.byteLength, at: Date.now() }, opts.headers));
    return real.apply(this, arguments);
  };`);
const frames = (app, id) => app.exec('return window.__frames.filter(f => f["x-id"] === arguments[0])', id);

test('screens set-up from the desk', async (t) => {
  const home = makeHome();
  let app = await new App(home, ENV).start();
  const desk = new Desk(app);
  try {
    await desk.ready();
    await waitFor(() => app.exec('return !!document.querySelector("#mainPrevBox .mp-frame canvas")'), { what: 'Home box' });
    const mon = (await app.invoke('list_monitors')).value[0];

    await t.test('dialog from the menu: add, rename with NDI-name follow, duplicate, delete', async () => {
      await desk.click('[data-menu="mScreens"]');
      await desk.click('#btnOutputs');
      await desk.until(() => desk.shown('#outputsModal'), 'dialog');
      await desk.until(() => app.exec('return /NDI ready/.test(document.getElementById("scrNdiLine").textContent)'), 'NDI line');
      assert.match(await app.exec('return document.querySelector("#scrList .scr-name").textContent'), /^★ Stage$/);
      assert.equal(await app.exec('return document.querySelector("#outputsModal [data-b=del]").disabled'), true, 'the main screen cannot be deleted');

      await press(desk, '#outputsModal [data-b="add"]');
      let list = await outputs(app);
      assert.deepEqual(list.map((s) => [s.name, s.layout.preset, !!s.main]), [['Stage', 'speaker', true], ['Output 2', 'audience', false]]);
      assert.equal(list[1].screen.name, mon.name, 'the first monitor no screen names yet');
    });

    await t.test('feeds: the one lyrics source is picked, and no words yet reads kind "none"', async () => {
      await desk.until(async () => { const st = await desk.state(); return st.feeds && st.feeds.lyrics === 'STUDIO (Halvicor Lyrics)'; }, 'feed picked');
      assert.deepEqual((await desk.state()).feeds, { lyrics: 'STUDIO (Halvicor Lyrics)', ew: null, ewNext: null });
      await desk.until(async () => { const l = (await desk.state()).lyrics; return l && l.kind === 'none' && l.source === 'STUDIO (Halvicor Lyrics)'; }, 'kind none');
      assert.match(await app.exec('return document.getElementById("scrFeeds").textContent'), /picture only/);
      assert.equal(await app.exec('return document.querySelector("[data-feed=lyrics]").value'), 'STUDIO (Halvicor Lyrics)');
    });

    await t.test('LyricsFeed.parse reads only its own XML', async () => {
      const parse = (text) => app.exec('const r = LyricsFeed.parse(arguments[0], "SRC"); if (r) delete r.at; return r;', text);
      const full = `<halvicor_lyrics kind="lyrics" song="A &amp; B" section="V1" next_section="C" index="2" count="5" highlight="1">
        <current><line>One</line><group><line>Two <b>x</b></line></group></current><next><line>Three</line></next><next><line>no</line></next></halvicor_lyrics>`;
      const rows = [
        [full, { source: 'SRC', kind: 'lyrics', song: 'A & B', section: 'V1', nextSection: 'C', index: 2, count: 5, highlight: 1,
          current: ['One', 'Two x'], next: ['Three'] }],
        ['<halvicor_lyrics index="x" count="" highlight="2"/>', { source: 'SRC', kind: 'lyrics', song: '', section: '', nextSection: '', index: 0, count: 0,
          highlight: 2, current: [], next: [] }],
        ['<halvicor_lyrics kind="clear"><next><line>N</line></next></halvicor_lyrics>', { source: 'SRC', kind: 'clear', song: '', section: '', nextSection: '',
          index: 0, count: 0, highlight: -1, current: [], next: ['N'] }],
        ['<other><current><line>x</line></current></other>', null],
        ['<html><body><img src=x onerror="window.__pwned=2"></body></html>', null],
      ];
      for (const [text, want] of rows) assert.deepEqual(await parse(text), want, text);
      const broken = await parse('<halvicor_lyrics song="S"><current><line>a</line>');
      assert.ok(broken === null || broken.song === 'S', 'a broken text is what the XML parser leaves, never a crash');
      assert.equal(await app.exec('return window.__pwned || 0'), 0);
    });

    await t.test('NDI from the desk: no window needed, its resolution, alpha for a lower third, stops when off', async () => {
      await spyFrames(app);
      let id = (await outputs(app))[1].id;
      await press(desk, `[data-sel="${id}"]`);
      await change(app, '[data-c="name"]', '  Foyer ');
      let s = (await outputs(app))[1];
      assert.deepEqual([s.name, s.ndi.name], ['Foyer', 'Foyer'], 'NDI name followed the rename');
      await press(desk, '[data-tab-cfg="where"]');
      await change(app, '[data-c="ndi"]', true);
      await desk.until(async () => (await running(app)).some((r) => r[0] === id && r[1] === 'Foyer'), 'sender started');
      await desk.until(async () => (await frames(app, id)).length > 0, 'a frame');
      let f = (await frames(app, id))[0];
      assert.deepEqual([f['x-width'], f['x-height'], f.bytes, f['x-alpha']], ['1920', '1080', 1920 * 1080 * 4, '0']);
      assert.equal(windowUp('Foyer'), false, 'no window for it');

      await change(app, '[data-c="res"]', '1280x720');
      await desk.until(async () => (await frames(app, id)).some((x) => x['x-width'] === '1280' && x.bytes === 1280 * 720 * 4), '720p frame');
      await change(app, '[data-c="ndiName"]', 'Foyer feed');
      await desk.until(async () => (await running(app)).some((r) => r[0] === id && r[1] === 'Foyer feed'), 'renamed sender');
      await change(app, '[data-c="name"]', 'Lobby');
      assert.equal((await outputs(app))[1].ndi.name, 'Foyer feed', 'an own NDI name stays');

      await press(desk, '[data-tab-cfg="look"]');
      await change(app, '[data-c="preset"]', 'lowerthird');
      await desk.until(async () => (await frames(app, id)).some((x) => x['x-alpha'] === '1'), 'alpha frame');
      await desk.until(() => app.exec('return /1 NDI/.test(document.getElementById("outBadge").textContent)'), 'badge');

      await press(desk, '[data-tab-cfg="where"]');
      await change(app, '[data-c="ndi"]', false);
      await desk.until(async () => !(await running(app)).some((r) => r[0] === id), 'sender stopped');
      const n = (await frames(app, id)).length;
      await sleep(600);
      assert.equal((await frames(app, id)).length, n, 'no frames after NDI off');
      assert.doesNotMatch(await app.exec('return document.getElementById("outBadge").textContent'), /NDI/);
    });

    await t.test('duplicate and delete', async () => {
      const id = (await outputs(app))[1].id;
      await press(desk, '#outputsModal [data-b="dup"]');
      let list = await outputs(app);
      assert.equal(list.length, 3);
      assert.deepEqual([list[2].name, list[2].ndi.name, list[2].ndi.enabled, list[2].main], ['Lobby copy', 'Foyer feed copy', false, false]);
      await press(desk, '#outputsModal [data-b="del"]');
      await desk.answer(true);
      await desk.until(async () => (await outputs(app)).length === 2, 'deleted');
      assert.deepEqual((await outputs(app)).map((s) => s.id)[1], id);
    });

    await t.test('setups: save as, changed, replace by name, load with its question, delete', async () => {
      const bar = () => app.exec('return document.getElementById("scrSetupBar").textContent');
      const ask = async (text) => {
        await desk.until(() => desk.shown('.modal.ask'), 'question');
        const msg = await app.exec('return document.querySelector(".modal.ask .ask-msg").textContent');
        if (text !== undefined) await desk.type('.modal.ask .ask-field', text);
        await desk.click('.modal.ask [data-a="1"]');
        return msg;
      };
      const setups = () => app.exec('return JSON.parse(localStorage.getItem(ZQStore.key("zq-screen-setups")) || "[]")');
      await press(desk, `[data-sel="${(await outputs(app))[1].id}"]`);
      assert.match(await bar(), /— not saved as a setup —.*Save…/);
      await press(desk, '[data-setup="saveas"]');
      await ask('Main <b>hall</b>');
      await desk.until(async () => /Main <b>hall<\/b> \(2 screens\)/.test(await bar()), 'saved');
      const first = (await setups())[0];
      assert.equal(first.outputs.length, 2);
      await change(app, '[data-c="name"]', 'Lobby 2');
      await desk.until(async () => /changed/.test(await bar()), 'changed chip');
      await press(desk, '[data-setup="saveas"]');
      assert.match(await ask('MAIN <B>HALL</B>'), /^Name this setup/);
      assert.equal(await ask(), 'Replace the saved setup "Main <b>hall</b>"?');
      await desk.until(async () => (await setups()).length === 1 && (await setups())[0].name === 'MAIN <B>HALL</B>', 'replaced');
      assert.equal((await setups())[0].id, first.id, 'the id is kept');
      assert.doesNotMatch(await bar(), /changed/);
      await change(app, '[data-c="name"]', 'Lobby');
      await change(app, '[data-setup="pick"]', first.id);
      assert.equal(await ask(), 'Load "MAIN <B>HALL</B>"? It replaces the screens you have now (unsaved changes are lost).');
      await desk.until(async () => (await outputs(app))[1].name === 'Lobby 2', 'loaded');
      await press(desk, '[data-setup="del"]');
      assert.equal(await ask(), 'Delete the saved setup "MAIN <B>HALL</B>"? The screens stay as they are.');
      await desk.until(async () => (await setups()).length === 0 && /not saved as a setup/.test(await bar()), 'deleted');
      assert.equal((await outputs(app)).length, 2, 'the screens stay');
      await app.exec('localStorage.setItem(ZQStore.key("zq-screen-setups"), JSON.stringify([{id: "sx", name: "Empty", outputs: []}]))');
      await desk.until(() => app.exec('return !!document.querySelector("[data-setup=pick] option[value=sx]")'), 'listed');
      await change(app, '[data-setup="pick"]', 'sx');
      await desk.until(() => app.exec('return [...document.querySelectorAll(".toast")].some(e => e.textContent === "Could not load: this setup holds no screens")'), 'refused');
      assert.equal((await outputs(app)).length, 2);
      assert.equal(await app.exec('return Screens._inner.state().selectedId'), (await outputs(app))[0].id, 'loading selects the main screen');
      await press(desk, `[data-sel="${(await outputs(app))[1].id}"]`);
      await change(app, '[data-c="name"]', 'Lobby');
    });

    await t.test('outside names stay text: screen names and NDI source names', async () => {
      const id = (await outputs(app))[1].id;
      await press(desk, `[data-sel="${id}"]`);
      await change(app, '[data-c="name"]', EVIL);
      await press(desk, '[data-tab-cfg="look"]');
      await change(app, '[data-c="preset"]', 'focus');
      await desk.until(() => app.exec(`return [...document.querySelectorAll('[data-c=tile] option')].some(o => o.textContent.includes('<i>Cam</i>'))`), 'source listed');
      await shot(app, 'dialog');
      assert.equal(await app.exec('return document.querySelectorAll("img[src=x]").length'), 0);
      assert.equal(await app.exec('return window.__pwned || 0'), 0);
      assert.ok((await app.exec('return document.getElementById("scrList").textContent')).includes(EVIL));
      const s = (await outputs(app)).find((x) => x.id === id);
      assert.equal(s.layout.tiles[0].source, EVIL_SRC, 'the focus tile took the first known source');
      assert.equal(await app.exec('return document.querySelectorAll("#outputsModal i").length'), 0);
      await change(app, '[data-c="name"]', 'Lobby');
      await press(desk, '#outputsModal [data-b="done"]');
    });

    await t.test('Go Live and All off by button and key', async () => {
      let list = await outputs(app);
      list[0].screen = { name: mon.name, x: mon.x, y: mon.y };
      list[1].screen = null;
      await setOutputs(app, list);
      await desk.click('#btnAllOnTop');
      await desk.until(() => windowUp('Stage'), 'Stage window');
      await desk.until(() => app.exec('return [...document.querySelectorAll(".toast")].some(e => e.textContent === "Not shown: Lobby (no display chosen)")'), 'note');
      assert.equal((await outputs(app))[0].open, true);
      await desk.blur();
      await desk.keys(['o'], [KEY.Control, SHIFT]);
      await desk.until(() => !windowUp('Stage'), 'All off by key');
      assert.equal((await outputs(app))[0].open, false);
      await desk.keys(['l'], [KEY.Control, SHIFT, ALT]);
      await sleep(800);
      assert.equal(windowUp('Stage'), false, 'with Alt the key does nothing');
      await desk.keys(['l'], [KEY.Control, SHIFT]);
      await desk.until(() => windowUp('Stage'), 'Go Live by key');
      await desk.click('#btnAllOffTop');
      await desk.until(() => !windowUp('Stage'), 'All off by button');
    });

    await t.test('item looks on two screens applied and put back', async () => {
      const [a, b] = (await outputs(app)).map((s) => s.id);
      await app.exec(`api.action('load', {title: 'Looks', items: [
        {id: 'i1', title: 'One', durationSec: 300, plannedStart: null, timing: 'countdown', look: 'p:clock', looks: {[arguments[0]]: 'p:runsheet'}},
        {id: 'i2', title: 'Two', durationSec: 300, plannedStart: null, timing: 'countdown'}]})`, b);
      await desk.until(async () => (await desk.state()).items.length === 2, 'loaded');
      const before = (await outputs(app)).map((s) => s.layout);
      await app.exec(`api.action('start')`);
      await desk.until(async () => (await outputs(app)).map((s) => s.layout.preset).join() === 'clock,runsheet', 'looks applied');
      await app.exec(`api.action('next')`);
      await desk.until(async () => JSON.stringify((await outputs(app)).map((s) => s.layout)) === JSON.stringify(before), 'layouts back');
      assert.ok((await outputs(app)).every((s) => !s.baseLayout), [a, b].join());
    });

    await t.test('Home box: arrowing previews, Escape keeps, Enter applies', async () => {
      const layout = async () => (await outputs(app))[0].layout.preset;
      const was = await layout();
      await app.exec('document.querySelector("#mainPrevBox .mp-look").focus()');
      await desk.keys(['\uE015']);
      await desk.until(() => app.exec('return /^Preview — press Enter/.test(document.querySelector("#mainPrevBox .mp-foot").textContent)'), 'preview foot');
      assert.equal(await layout(), was, 'a keyboard choice only previews');
      await shot(app, 'home');
      await desk.keys([KEY.Escape]);
      await sleep(300);
      assert.equal(await layout(), was, 'Escape drops it');
      await app.exec('document.querySelector("#mainPrevBox .mp-look").focus()');
      await desk.keys(['\uE015', KEY.Enter]);
      await desk.until(async () => (await layout()) !== was, 'Enter applies');
    });

    await t.test('monitor follow takes a screen off and puts it back', async () => {
      let list = await outputs(app);
      list[0].open = false;
      await setOutputs(app, list);
      await app.exec(`window.__mons = null; const real = api.listMonitors;
        api.listMonitors = () => window.__mons ? Promise.resolve(window.__mons) : real();`);
      await inner(app, 'followMonitors');
      await app.exec('window.__mons = []');
      await inner(app, 'followMonitors');
      await app.exec('window.__mons = null');
      await inner(app, 'followMonitors');
      await desk.until(() => windowUp('Stage'), 'back on its display');
      assert.ok(await app.exec('return [...document.querySelectorAll(".toast")].some(e => e.textContent === "Display connected: Stage is live")'));
      await app.exec('window.__mons = []');
      await inner(app, 'followMonitors');
      await desk.until(() => !windowUp('Stage'), 'taken off');
      assert.ok(await app.exec(`return [...document.querySelectorAll(".toast")].some(e => e.textContent === "Display disconnected: Stage taken off (back when it's connected)")`));
      assert.equal((await outputs(app))[0].open, false);
      await app.exec('window.__mons = null');
      await inner(app, 'followMonitors');
      await desk.until(() => windowUp('Stage'), 'back again');
    });

    await t.test('crawler editor: example, typing sends once, refusal, delete, the 20 limit, the badge', async () => {
      await app.exec(`window.__sent = []; const real = api.action;
        api.action = function (name, arg) { if (name === 'setCrawlers') window.__sent.push(JSON.parse(JSON.stringify(arg))); return real.apply(this, arguments); };`);
      await desk.click('[data-menu="mScreens"]');
      await desk.click('#btnCrawlers');
      await desk.until(() => desk.shown('#crawlModal'), 'editor');
      assert.equal(await app.exec('return document.querySelector("#crawlModal [data-f=name]").value'), 'Welcome');
      await desk.clear('#crawlModal [data-f=text]');
      // Keys typed faster than the pause (WebDriver's own typing can be slower on a busy machine),
      // in one script, so a send the clear left waiting is folded into theirs as well.
      await app.exec(`window.__sent = []; const a = document.querySelector('#crawlModal [data-f=text]');
        for (const v of [' ', '  ', '   ']) { a.value = v; a.dispatchEvent(new Event('input', { bubbles: true })); }`);
      await desk.until(async () => (await app.exec('return window.__sent')).length >= 1, 'the send after the pause');
      await sleep(700); // and no second one
      assert.equal((await app.exec('return window.__sent')).length, 1, 'typing sends once after the pause');
      await desk.click('#crawlModal [data-f=on]');
      await desk.until(() => desk.toastSeen("Type the crawler's text first"), 'refused');
      assert.equal(await app.exec('return document.querySelector("#crawlModal [data-f=on]").checked'), false);
      await desk.type('#crawlModal [data-f=text]', 'Doors <b>open</b>');
      await desk.click('#crawlModal [data-f=on]');
      await desk.until(async () => { const c = (await desk.state()).crawlers; return c.length === 1 && c[0].on && c[0].text === '   Doors <b>open</b>'; }, 'on air');
      await desk.until(async () => (await desk.text('crawlBadge')) === '1 on air', 'badge');
      assert.equal(await app.exec('return document.querySelectorAll("#crawlModal b").length'), 3, 'the typed markup stays text');
      for (let i = 1; i < 20; i++) await desk.click('#crawlModal [data-a=new]');
      assert.equal(await app.exec('return document.querySelector("#crawlModal [data-a=new]").disabled'), true, 'no 21st crawler');
      await desk.click('#crawlModal [data-a=del]');
      await desk.until(() => desk.shown('.modal.ask'), 'delete question');
      assert.match(await app.exec('return document.querySelector(".modal.ask .ask-msg").textContent'), /^Delete this crawler\?$/);
      await desk.click('.modal.ask [data-a="1"]');
      await desk.until(async () => (await desk.state()).crawlers.length === 19 && (await desk.text('crawlBadge')) === '', 'deleted and off air');
      await desk.keys([KEY.Escape]);
      await desk.until(async () => !(await desk.shown('#crawlModal')), 'closed');
      assert.equal(await desk.shown('#outputsModal'), false, 'Escape stayed in the editor');
    });

    await t.test('Screens tab', async () => {
      await app.exec(`document.getElementById('tabScreens').classList.remove('hidden'); document.getElementById('tabHome').classList.add('hidden'); Screens.renderTab()`);
      await desk.until(() => app.exec('return /2 screens · 1 showing · 0 on NDI · 1 display connected/.test(document.querySelector(".scr-summary").textContent)'), 'summary');
      assert.equal(await app.exec('return document.getElementById("scrTabBadge").textContent'), '1 live');
      assert.equal(await app.exec('return document.querySelectorAll(".scr-mon .pill.live").length'), 1);
      await shot(app, 'tab');
    });

    // Stage stays open and Lobby gets NDI: both must come back after a restart.
    let list = await outputs(app);
    list[1].ndi = { enabled: true, name: 'Lobby', res: '1920x1080' };
    await setOutputs(app, list);
    await sleep(300);
    await app.stop();
    await waitFor(() => !windowUp('Stage'), { what: 'Stage closed with the app' });

    app = await new App(home, ENV).start();
    const again = new Desk(app);
    await again.ready();
    await t.test('restart reopens screens and restarts senders', async () => {
      await again.until(() => windowUp('Stage'), 'Stage reopened');
      const lobby = (await outputs(app))[1].id;
      await again.until(async () => (await running(app)).some((r) => r[0] === lobby && r[1] === 'Lobby'), 'Lobby sender again');
    });
  } finally {
    await app.stop();
  }
});
