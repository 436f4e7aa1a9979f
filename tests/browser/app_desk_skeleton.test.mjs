// The desk page in the real app: skeleton ids, script loading, dialogs, menus, questions,
// toasts, the theme (kept per profile across a reload) and the dock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { App, makeHome, waitFor, waitForValue, sleep } from './lib/app.mjs';
import { pageReplaced } from './lib/desk.mjs';

const IDS = `appIcon btnListToggle progTitle hdrLive mProgramme mScreens outBadge btnAllOnTop btnAllOffTop
  btnShare shareBadge btnProfiles profileName mHelp mApp fileInput
  btnNew btnImport btnEdit btnSaveFile btnLibrary btnClearProg btnReport btnTemplate
  btnOutputs btnShowAll btnAllOff btnCrawlers crawlBadge btnHelpTour btnHelpTips btnHelpShortcuts
  btnProfilesMenu btnProfExportMenu btnProfImportMenu btnTheme btnAccess btnAbout
  list stageTop clockcard lblState nowTitle nowSpeaker clock overline bar nextUp
  screenState screenStateLbl screenStateText screenGoLive stageMsg stageMsgText stageMsgFlash stageMsgClear
  btnPrev btnStart btnNext addAmt btnHold btnFinish btnReset segScreen holdingText hsplit screensCol
  splitter stageBottom mainTabs scrTabBadge chatBadge tabHome tabSlides tabTimeline tabScreens scrView tabChat
  stDelay stOver stEnd stNow homeSet homeTabs
  editModal editHeading importWarnings dropZone reportModal templateModal outputsModal shareModal peoplePanel
  hubPanel libraryModal profilesModal peModal showModal imgLibModal themeModal segTheme swatches
  btnThemeReset btnThemeClose aboutModal printArea`.split(/\s+/).filter(Boolean);

// The designed script order is index.html's (tests/js/modulemap.test.js keeps it true to the module map).
const ORDER = [...readFileSync(new URL('../../ui-dist/index.html', import.meta.url), 'utf8').matchAll(/<script src="([^"]+)"/g)]
  .map((m) => m[1]).filter((s) => s !== 'js/shell/theme.js' && s !== 'js/shell/store.js');
const GLOBALS = { 'vendor/xlsx.full.min.js': 'XLSX', 'lib/engine.js': 'TimerEngine', 'lib/parser.js': 'ProgrammeParser',
  'lib/desk.js': 'DeskLogic', 'js/programme/desklist.js': 'DeskList', 'js/programme/deskcontrols.js': 'DeskControls', 'js/programme/desklayout.js': 'DeskLayout',
  'js/programme/deskeditor.js': 'DeskEditor', 'js/programme/itemsettings.js': 'ItemSettings', 'js/programme/deskreport.js': 'CountdownReport',
  'js/programme/deskimport.js': 'DeskImport', 'js/programme/deskkeys.js': 'DeskKeys',
  'lib/report.js': 'ReportView', 'lib/screens.js': 'ScreensLogic', 'js/screens/shared.js': 'ScreensShared', 'js/screens/feeds.js': 'LyricsFeed', 'js/screens/screens.js': 'Screens', 'lib/layoutmath.js': 'LayoutMath', 'lib/sheetrows.js': 'SheetRows', 'js/screens/layouteditor.js': 'LayoutEditor', 'lib/reportpdf.js': 'ReportPdf', 'lib/render.js': 'OutputRender',
  'lib/activity.js': 'Activity', 'js/shell/bridge.js': 'api', 'js/shell/ui.js': 'UI',
  'vendor/qrcode.js': 'qrcode', 'js/programme/library.js': 'ProgrammeLibrary', 'js/shell/help.js': 'Help', 'js/shell/dock.js': 'Dock',
  'js/shell/updates.js': 'Updates', 'js/shell/store.js': 'ZQStore', 'js/slides/slides.js': 'Slides',
  'lib/sheetgeom.js': 'SheetGeom', 'js/cues/tlsheet.js': 'TimelineSheet' };

async function el(app, css) {
  const v = await app.cmd('POST', '/element', { using: 'css selector', value: css });
  return Object.values(v)[0];
}
async function click(app, css) { await app.cmd('POST', `/element/${await el(app, css)}/click`, {}); }
async function keys(app, ...ks) {
  const actions = [];
  for (const k of ks) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
}
async function drag(app, from, steps) {
  const actions = [{ type: 'pointerMove', x: Math.round(from[0]), y: Math.round(from[1]), origin: 'viewport' },
    { type: 'pointerDown', button: 0 }];
  for (const [x, y] of steps) actions.push({ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 30 });
  actions.push({ type: 'pointerUp', button: 0 });
  await app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await app.cmd('DELETE', '/actions');
}
const rectOf = (app, css) => app.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, cx: r.left + r.width / 2, cy: r.top + r.height / 2}`, css);
const ESC = '\uE00C', ENTER = '\uE007', DOWN = '\uE015';
const shown = (app, id) => app.exec(`const e = document.getElementById(arguments[0]);
  return !!e && !e.classList.contains('hidden') && getComputedStyle(e).display !== 'none';`, id);

async function deskReady(app) {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html' &&
    (await app.exec('return document.readyState')) === 'complete', { what: 'desk page' });
}

test('desk page: skeleton, scripts, dialogs, menus, questions, toasts, theme, dock', async () => {
  const home = makeHome();
  let app = await new App(home, { ZQ_CONSOLE: '1' }).start();
  try {
    await deskReady(app);

    // every designed id exists exactly once
    const counts = await app.exec(`return arguments[0].map(id => document.querySelectorAll('[id="' + id + '"]').length)`, IDS);
    assert.deepEqual(IDS.filter((id, i) => counts[i] !== 1), [], 'ids missing or repeated');
    assert.equal(await app.exec(`return document.querySelectorAll('#mainTabs [data-tab]').length`), 5);
    assert.deepEqual(await app.exec(`return [...document.querySelectorAll('.tab-pane')].filter(p => !p.classList.contains('hidden')).map(p => p.id)`), ['tabHome']);
    assert.deepEqual(await app.exec(`return [...document.querySelectorAll('body > .modal')].filter(m => !m.classList.contains('hidden')).length`), 0);

    // scripts: in the designed order, none answered by the index.html fallback, each global set
    const scripts = await app.exec(`return [...document.scripts].map(s => s.getAttribute('src')).filter(Boolean)`);
    const body = scripts.filter((s) => s !== 'js/shell/theme.js' && s !== 'js/shell/store.js');
    assert.deepEqual(body, ORDER, 'the page runs the scripts of index.html, in their order');
    assert.ok(['js/shell/store.js', 'js/shell/theme.js'].includes(scripts[0]), 'head scripts come first');
    const types = await app.execAsync(`const done = arguments[arguments.length - 1];
      Promise.all(arguments[0].map(s => fetch(s).then(r => r.headers.get('content-type')))).then(done, e => done(String(e)));`, scripts);
    scripts.forEach((s, i) => assert.match(types[i], /javascript/, `${s} is served as a script`));
    const missing = await app.exec(`return arguments[0].filter(s => arguments[1][s] && typeof window[arguments[1][s]] === 'undefined')`, scripts, GLOBALS);
    assert.deepEqual(missing, [], 'globals of loaded scripts');
    assert.ok(!/CONSOLE JS ERROR/i.test(app.driverLog), `no script error at load:\n${app.driverLog.slice(-1500)}`);
    const styles = await app.execAsync(`const done = arguments[arguments.length - 1];
      Promise.all([...document.querySelectorAll('link[rel=stylesheet]')].map(l => fetch(l.getAttribute('href')).then(r => r.headers.get('content-type'))))
        .then(done, e => done(String(e)));`);
    assert.deepEqual(styles, ['text/css', 'text/css', 'text/css', 'text/css', 'text/css']);
    await waitFor(() => app.exec(`return document.querySelector('#appIcon img').naturalWidth > 0`), { what: 'app icon' });

    // drop-down menus: open, switch in one click, close on the same button and on Escape
    await click(app, '[data-menu="mApp"]');
    assert.equal(await shown(app, 'mApp'), true);
    await click(app, '[data-menu="mProgramme"]');
    assert.deepEqual([await shown(app, 'mApp'), await shown(app, 'mProgramme')], [false, true]);
    assert.equal(await app.exec(`return document.querySelector('[data-menu="mProgramme"]').classList.contains('open')`), true);
    await click(app, '[data-menu="mProgramme"]');
    assert.equal(await shown(app, 'mProgramme'), false);
    await click(app, '[data-menu="mHelp"]');
    await keys(app, ESC);
    assert.equal(await shown(app, 'mHelp'), false);

    // the Appearance dialog: a floating markup dialog, raised on press, closed by Escape
    const key = await app.exec(`return typeof ZQStore !== 'undefined' ? ZQStore.key('zq-theme') : 'zq-theme'`);
    await click(app, '[data-menu="mApp"]');
    await click(app, '#btnTheme');
    assert.equal(await shown(app, 'themeModal'), true);
    assert.equal(await shown(app, 'mApp'), false, 'choosing an entry closes its menu');
    const modalInfo = await app.exec(`const m = document.getElementById('themeModal');
      return {blocking: m.classList.contains('blocking'), modal: m.classList.contains('modal'), z: getComputedStyle(m).zIndex,
        swatches: m.querySelectorAll('#swatches .swatch').length, on: m.querySelector('#swatches .swatch.on')?.dataset.c,
        mode: m.querySelector('#segTheme .on')?.dataset.mode, theme: document.documentElement.dataset.theme}`);
    assert.deepEqual(modalInfo, { blocking: false, modal: true, z: '50', swatches: 9, on: '#3b82f6', mode: 'dark', theme: 'dark' });
    await click(app, '#themeModal .head');
    assert.equal(await app.exec(`return document.getElementById('themeModal').style.zIndex`), '101');
    // dragged by its head: never above the window, at least 80 px left inside
    let h = await rectOf(app, '#themeModal .head');
    await drag(app, [h.left + 40, h.cy], [[h.left + 40, h.cy - 200], [h.left + 40, 1]]);
    assert.equal(Math.round((await rectOf(app, '#themeModal .box')).top), 0);
    for (let i = 0; i < 3; i++) {
      h = await rectOf(app, '#themeModal .head');
      await drag(app, [h.right - 10, h.cy], [[Math.max(2, h.right - 200), h.cy], [1, h.cy + 30]]);
    }
    const moved = await rectOf(app, '#themeModal .box');
    assert.equal(Math.round(moved.right), 80, '80 px of the box stay inside on the left');
    assert.equal(await app.exec(`return document.body.classList.contains('modal-dragging')`), false);
    // the page behind a floating dialog still takes clicks
    assert.equal(await app.exec(`return document.elementFromPoint(innerWidth - 30, innerHeight - 30).closest('.modal')`), null);
    await keys(app, ESC);
    assert.equal(await shown(app, 'themeModal'), false, 'Escape hides the markup dialog');
    await click(app, '[data-menu="mApp"]');
    await click(app, '#btnTheme');
    assert.equal(Math.round((await rectOf(app, '#themeModal .box')).right), 80, 'shown again where it was left');
    h = await rectOf(app, '#themeModal .head');
    await drag(app, [h.right - 20, h.cy], [[400, 200], [h.right + 380, 250]]);
    const back = await rectOf(app, '#themeModal .box');
    assert.ok(back.left >= 0 && back.right < 1280 && back.top > 100, JSON.stringify(back));
    await keys(app, ESC);

    // theme switch: light, then Gold; stored under the profile's key
    await click(app, '[data-menu="mApp"]');
    await click(app, '#btnTheme');
    await click(app, '#segTheme [data-mode="light"]');
    await click(app, '#swatches [data-c="#ca8a04"]');
    const look = () => app.exec(`const r = document.documentElement, cs = getComputedStyle(r);
      return {theme: r.dataset.theme, accent: r.style.getPropertyValue('--accent'), soft: r.style.getPropertyValue('--accent-soft'),
        ink: r.style.getPropertyValue('--accent-ink'), bg: getComputedStyle(document.body).backgroundColor}`);
    const light = { theme: 'light', accent: '#ca8a04', soft: 'rgba(202, 138, 4, 0.14)', ink: '#fff', bg: 'rgb(243, 244, 247)' };
    assert.deepEqual(await look(), light);
    assert.deepEqual(await app.exec(`return [...document.querySelectorAll('#swatches .on')].map(b => b.dataset.c)`), ['#ca8a04']);
    assert.deepEqual(JSON.parse(await app.exec(`return localStorage.getItem(arguments[0])`, key)), { mode: 'light', accent: '#ca8a04' });
    writeFileSync(path.join(tmpdir(), 'zq-skeleton-light.png'), await app.screenshot());

    // toast appears and goes
    await app.exec(`UI.toast('Saved <b>it</b>', 400)`);
    assert.deepEqual(await app.exec(`return [...document.querySelectorAll('.toast')].map(t => [t.textContent, getComputedStyle(t).zIndex])`),
      [['Saved <b>it</b>', '99']]);
    await waitFor(async () => (await app.exec(`return document.querySelectorAll('.toast').length`)) === 0, { what: 'toast gone' });

    // a question with a text field, answered by keyboard; Escape in it leaves the dialog behind alone
    await app.exec(`window.__a = 'pending'; UI.ask('Name <i>it</i>', 'Save', false, 'Old').then(v => { window.__a = v; })`);
    assert.deepEqual(await app.exec(`const q = document.querySelector('.modal.blocking');
      return {above: +getComputedStyle(q).zIndex > +getComputedStyle(document.getElementById('themeModal')).zIndex,
        msg: q.querySelector('.ask-msg').textContent, focus: document.activeElement.value,
        busy: UI.modalBusy(), btn: q.querySelector('[data-a="1"]').className}`),
      { above: true, msg: 'Name <i>it</i>', focus: 'Old', busy: true, btn: 'btn primary' });
    await keys(app, 'N', 'e', 'w', ENTER);
    await waitFor(async () => (await app.exec('return window.__a')) !== 'pending', { what: 'answer' });
    assert.equal(await app.exec('return window.__a'), 'New');
    assert.equal(await app.exec(`return document.querySelectorAll('.modal.blocking').length`), 0);
    // by mouse: the backdrop does nothing (not even where the raised theme dialog lies under it),
    // the confirm button answers true
    const blue = await rectOf(app, '#swatches [data-c="#3b82f6"]');
    await app.exec(`window.__a = 'pending'; UI.ask('Sure?').then(v => { window.__a = v; })`);
    assert.equal(await app.exec(`return !!document.elementFromPoint(arguments[0], arguments[1]).closest('.modal.blocking')`, blue.cx, blue.cy), true);
    await app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', x: Math.round(blue.cx), y: Math.round(blue.cy), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    await sleep(100);
    assert.equal(await app.exec('return window.__a'), 'pending', 'a click on the backdrop does nothing');
    assert.equal(await app.exec(`return document.querySelector('.modal.blocking [data-a="1"]').textContent`), 'OK');
    await click(app, '.modal.blocking [data-a="1"]');
    await waitFor(async () => (await app.exec('return window.__a')) === true, { what: 'confirm by mouse' });
    await click(app, '[data-menu="mApp"]');
    await click(app, '#btnTheme');
    await app.exec(`window.__a = 'pending'; UI.ask('Remove?', 'Remove', true).then(v => { window.__a = v; })`);
    await keys(app, ESC);
    await waitFor(async () => (await app.exec('return window.__a')) !== 'pending', { what: 'cancel' });
    assert.equal(await app.exec('return window.__a'), false);
    assert.equal(await shown(app, 'themeModal'), true, 'Escape in a question closes only the question');
    await click(app, '#btnThemeClose');
    assert.equal(await shown(app, 'themeModal'), false);

    // a context menu by keyboard (disabled entries skipped) and by mouse
    await app.exec(`window.__m = []; UI.menu(1270, 810, [
        {label: 'One', fn: () => __m.push(1)}, '-', {label: 'Off', disabled: true, fn: () => __m.push(2)},
        {label: 'Three', hint: 'X', danger: true, fn: () => __m.push(3)}])`);
    await waitForValue(() => app.exec(`const m = document.querySelector('.ctx-menu'), r = m && m.getBoundingClientRect();
      return m && {right: r.right <= innerWidth - 4, bottom: r.bottom <= innerHeight - 4, z: getComputedStyle(m).zIndex,
        focus: document.activeElement.textContent}`), { right: true, bottom: true, z: '200', focus: 'One' }, { what: 'the menu placed, its first entry focused' });
    await keys(app, DOWN, ENTER);
    assert.deepEqual(await app.exec('return window.__m'), [3]);
    assert.equal(await app.exec(`return document.querySelectorAll('.ctx-menu').length`), 0);
    await app.exec(`UI.menu(200, 200, [{label: 'One', fn: () => __m.push(1)}])`);
    await waitFor(() => app.exec(`return !!document.querySelector('.ctx-menu .ctx-item')`), { what: 'the second menu' });
    await click(app, '.ctx-menu .ctx-item');
    assert.deepEqual(await app.exec('return window.__m'), [3, 1]);

    // dock: maximise hides the top area, shows the mini countdown and keeps the tab
    await click(app, '#mainTabs .tabs-max');
    assert.deepEqual(await app.exec(`return {max: document.body.classList.contains('tabs-max'),
      top: getComputedStyle(document.getElementById('stageTop')).display, split: getComputedStyle(document.getElementById('splitter')).display,
      dock: getComputedStyle(document.querySelector('.mdock')).display, corner: document.querySelector('.mdock').dataset.corner,
      tab: document.querySelector('#mainTabs .on[data-tab]').dataset.tab, clock: document.querySelector('.mdock-clock').textContent,
      z: getComputedStyle(document.querySelector('.mdock')).zIndex, isMax: Dock.isMax()}`),
      { max: true, top: 'none', split: 'none', dock: 'block', corner: 'br', tab: 'home', clock: '00:00', z: '40', isMax: true });
    writeFileSync(path.join(tmpdir(), 'zq-skeleton-light-max.png'), await app.screenshot());
    // a press on the clock without moving keeps the corner; a drag to the upper left gives "tl"
    // The desk enables Start only with a programme loaded; load one and hold further actions so the button stays as set here.
    if (await app.exec('return document.documentElement.dataset.desk === "ready"')) {
      await app.exec(`api.action('load', {title: 'Dock', items: [{id: 'd1', title: 'One', durationSec: 60, plannedStart: null, timing: 'countdown'}]});
        api.action = () => Promise.resolve();`);
      await waitFor(() => app.exec(`return !document.getElementById('btnStart').disabled`), { what: 'Start enabled by the loaded programme' });
    }
    await app.exec(`window.__clicks = 0; document.getElementById('btnStart').addEventListener('click', () => __clicks++)`);
    let c = await rectOf(app, '.mdock-clock');
    await drag(app, [c.cx, c.cy], [[c.cx + 2, c.cy + 2]]);
    assert.equal(await app.exec(`return document.querySelector('.mdock').dataset.corner`), 'br');
    await drag(app, [c.cx, c.cy], [[c.cx - 100, c.cy - 100], [300, 200], [120, 150]]);
    assert.equal(await app.exec(`return document.querySelector('.mdock').dataset.corner`), 'tl');
    assert.deepEqual(JSON.parse(await app.exec(`return localStorage.getItem(typeof ZQStore !== 'undefined' ? ZQStore.key('zq-dock') : 'zq-dock')`)),
      { max: true, corner: 'tl', small: false });
    await waitForValue(async () => { const r = await rectOf(app, '.mdock'); return [Math.round(r.left), Math.round(r.top)]; }, [16, 90],
      { what: 'the dock slid into the corner' });
    // the desk start button is pressed through the mini one; disabled there means disabled here
    await click(app, '.mdock [data-do="start"]');
    assert.equal(await app.exec('return window.__clicks'), 1);
    await app.exec(`document.getElementById('btnStart').disabled = true; document.getElementById('btnStart').textContent = 'Finished'`);
    await waitForValue(() => app.exec(`const b = document.querySelector('.mdock [data-do="start"]');
      return [b.disabled, b.querySelector('i').className, b.title]`), [true, 'fa-solid fa-flag-checkered', 'Finished'], { what: 'the mini start button following' });
    await app.exec(`document.getElementById('btnStart').disabled = false; document.getElementById('btnStart').textContent = 'Start'`);
    await click(app, '.mdock [data-do="small"]');
    assert.deepEqual(await app.exec(`const d = document.querySelector('.mdock');
      return [d.classList.contains('small'), getComputedStyle(d.querySelector('.mdock-btns')).display]`), [true, 'none']);
    await click(app, '.mdock [data-do="small"]');
    await drag(app, [(await rectOf(app, '.mdock-clock')).cx, (await rectOf(app, '.mdock-clock')).cy], [[900, 600], [1200, 780]]);
    assert.equal(await app.exec(`return document.querySelector('.mdock').dataset.corner`), 'br');
    await click(app, '.mdock [data-do="restore"]');
    assert.equal(await app.exec(`return document.body.classList.contains('tabs-max')`), false);

    // the look survives a restart, from the first script on
    await app.stop();
    app = await new App(home).start();
    await deskReady(app);
    assert.deepEqual(await look(), light);
    assert.equal(await app.exec(`return document.querySelector('.mdock').dataset.corner`), 'br');

    // another profile has its own look (once the profile store is on the page)
    if (await app.exec(`return typeof ZQStore !== 'undefined'`)) {
      const id = await app.execAsync(`const done = arguments[arguments.length - 1];
        Promise.resolve(ZQStore.create('Second')).then(id => { ZQStore.setActive(id); done(id); }, e => done('failed ' + e));`);
      await pageReplaced(app, () => app.exec('location.reload()'));
      await deskReady(app);
      assert.equal(await app.exec(`return ZQStore.key('zq-theme')`), `zq@${id}:zq-theme`);
      assert.equal((await look()).theme, 'dark');
      await pageReplaced(app, () => app.exec(`ZQStore.setActive('default'); location.reload()`));
      await deskReady(app);
      assert.deepEqual(await look(), light);
    }
    await app.exec(`document.documentElement.dataset.theme = 'x'`);
    await click(app, '[data-menu="mApp"]');
    await click(app, '#btnTheme');
    await click(app, '#btnThemeReset');
    assert.deepEqual(await look(), { theme: 'dark', accent: '#3b82f6', soft: 'rgba(59, 130, 246, 0.22)', ink: '#fff', bg: 'rgb(15, 17, 21)' });
    await click(app, '#btnThemeClose');
    writeFileSync(path.join(tmpdir(), 'zq-skeleton-dark.png'), await app.screenshot());

    // at 1150 px and narrower the screens column moves under the live panel
    await app.cmd('POST', '/window/rect', { width: 1100, height: 800 });
    await waitFor(() => app.exec('return innerWidth <= 1150'), { what: 'narrow window' });
    assert.equal(await app.exec(`return getComputedStyle(document.getElementById('hsplit')).display`), 'none');
    writeFileSync(path.join(tmpdir(), 'zq-skeleton-dark-narrow.png'), await app.screenshot());
  } finally {
    await app.stop();
  }
});
