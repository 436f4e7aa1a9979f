// The icon picker and the audio decks in headless Chromium: real dialog clicks and keys,
// real audio elements playing a generated WAV.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const UI = (f) => fs.readFileSync(path.join(ROOT, 'ui-dist', f), 'utf8');
const faicons = createRequire(import.meta.url)(path.join(ROOT, 'tools', 'faicons.js'));
const ICONS = faicons.render(faicons.build(path.join(ROOT, 'node_modules', '@fortawesome', 'fontawesome-free', 'metadata')));

let browser, page;

test.before(async () => {
  browser = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), 'cuesound-profile-')), {
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  page = browser.pages()[0] || await browser.newPage();
  await page.setContent('<!DOCTYPE html><html><body></body></html>');
  // the icon list's names are there as on the desk, but without a list until a test adds one
  await page.addScriptTag({ content: 'var FA_ICONS, FA_CATS;' });
  for (const f of ['lib/desk.js', 'lib/text.js', 'lib/timeline.js', 'js/shell/ui.js', 'js/cues/iconpick.js', 'js/cues/mixer.js']) await page.addScriptTag({ content: UI(f) });
  await page.addStyleTag({ content: UI('css/app.css') });
});
test.after(async () => { if (browser) await browser.close(); });

const count = () => page.textContent('.iconpick .ip-count');
const grid = () => page.$$eval('.iconpick .ip-icon', (b) => b.map((x) => x.getAttribute('data-icon')));

test('icon picker without the icon list answers null after its toast', async () => {
  const got = await page.evaluate(() => IconPick.pick({ motion: true }));
  assert.equal(got, null);
  assert.equal(await page.textContent('.toast'), 'The icon set did not load.');
  assert.equal(await page.$('.iconpick'), null);
});

test('icon picker: suggested, search ranks, categories, paging and answers', async () => {
  await page.addScriptTag({ content: ICONS });
  // the page's own key handler must not hear keys while the picker is open
  await page.evaluate(() => { window.pageKeys = 0; document.addEventListener('keydown', () => { window.pageKeys++; }); });
  await page.evaluate(() => { window.answer = IconPick.pick({ icon: 'fa-solid fa-bell', motion: true }); });
  await page.waitForSelector('.iconpick');
  assert.equal(await page.textContent('.iconpick .ip-name'), 'Bell');
  assert.equal(await page.getAttribute('.ip-icon.on', 'data-icon'), 'fa-solid fa-bell');
  assert.equal((await grid())[0], 'fa-solid fa-microphone');
  assert.equal(await page.$$eval('.ip-fxbtn', (b) => b.length), 7);

  await page.fill('.ip-search', 'bell');
  const bell = await grid();
  assert.deepEqual(bell.slice(0, 4), ['fa-solid fa-bell', 'fa-solid fa-bell-concierge', 'fa-solid fa-bell-slash', 'fa-solid fa-dumbbell']);
  assert.ok(bell.length > 4, 'icons that only mention bell in their words follow');
  await page.fill('.ip-search', 'bell zebra-nothing');
  assert.equal(await count(), '0 icons');
  assert.match(await page.textContent('.ip-none'), /^No icon matches/);

  await page.click('.ip-cat[data-cat="*"]');
  assert.equal(await page.inputValue('.ip-search'), '');
  assert.equal(await count(), '1992 icons');
  assert.equal((await grid()).length, 300);
  for (const [label, shown] of [['Show 600 more…', 900], ['Show 600 more…', 1500], ['Show 492 more…', 1992]]) {
    assert.equal(await page.textContent('.ip-more'), label);
    await page.click('.ip-more');
    assert.equal((await grid()).length, shown);
  }
  assert.equal(await page.$('.ip-more'), null);

  await page.click('.ip-cat[data-cat="Alert"]');
  assert.equal(await count(), '10 icons');
  await page.click('.ip-icon[data-icon="fa-solid fa-radiation"]');
  await page.click('.ip-fxbtn[data-fx="spin"]');
  assert.match(await page.getAttribute('.ip-preview i', 'class'), /fa-radiation fa-spin/);
  await page.keyboard.press('KeyX');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.answer), { icon: 'fa-solid fa-radiation', fx: 'spin' });
  assert.equal(await page.evaluate(() => window.pageKeys), 0);
  assert.equal(await page.$('.iconpick'), null);
});

test('icon picker: a grid redrawn key by key ends as a fresh one, every button with its glyph', async () => {
  // each shown button's glyph is the icon it answers with
  const drawn = () => page.$$eval('.iconpick .ip-icon', (b) => b.map((x) => [x.getAttribute('data-icon'), x.firstChild.className, x.title]));
  const settle = () => page.waitForFunction(() => [...document.querySelectorAll('.iconpick .ip-icon')]
    .every((b) => b.firstChild.className === b.getAttribute('data-icon')));
  const open = async () => { await page.evaluate(() => { window.answer = IconPick.pick({}); }); await page.waitForSelector('.iconpick'); };
  await open();
  await page.fill('.ip-search', 'arrow');
  await settle();
  const fresh = await drawn();
  await page.click('[data-a="cancel"]');

  await open();
  await page.fill('.ip-search', 'a');
  await page.$eval('.ip-grid', (g) => { g.scrollTop = g.scrollHeight; });
  // typed without a pause: later keys come before the first redraw has finished
  await page.evaluate(() => {
    const box = document.querySelector('.ip-search');
    for (const w of ['ar', 'arr', 'arro', 'arrow']) { box.value = w; box.dispatchEvent(new Event('input')); }
  });
  await settle();
  const typed = await drawn();
  assert.deepEqual(typed, fresh);
  assert.ok(typed.length > 20 && new Set(typed.map((t) => t[0])).size === typed.length, 'each icon once');
  assert.equal(await count(), fresh.length + ' icons');
  // back to the suggested list, then all icons: the buttons follow the list each time
  await page.fill('.ip-search', '');
  await settle();
  assert.deepEqual((await drawn()).slice(0, 2).map((t) => t[0]), ['fa-solid fa-microphone', 'fa-solid fa-microphone-slash']);
  await page.click('.ip-cat[data-cat="*"]');
  await settle();
  const all = await drawn();
  assert.equal(all.length, 300);
  assert.equal(all[0][0], 'fa-solid fa-0');
  await page.click('[data-a="cancel"]');
});

test('icon picker: other ways out', async () => {
  const open = async (opts) => { await page.evaluate((o) => { window.answer = IconPick.pick(o); }, opts); await page.waitForSelector('.iconpick'); };
  await open({ icon: 'fa-solid fa-not-an-icon' });
  assert.equal(await page.textContent('.ip-name'), 'fa-solid fa-not-an-icon');
  assert.equal(await page.$('.ip-fxbtn'), null, 'no effects without motion');
  await page.click('[data-a="none"]');
  assert.deepEqual(await page.evaluate(() => window.answer), { icon: '', fx: 'beat' });

  await open({ fx: 'flip' });
  assert.equal(await page.textContent('.ip-name'), 'No icon chosen');
  assert.equal(await page.isDisabled('[data-a="use"]'), true);
  await page.dblclick('.ip-icon[data-icon="fa-solid fa-music"]');
  assert.deepEqual(await page.evaluate(() => window.answer), { icon: 'fa-solid fa-music', fx: 'flip' });

  await open({});
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.answer), null);
  await open({});
  await page.mouse.click(3, 3); // the backdrop
  assert.equal(await page.evaluate(() => window.answer), null);
});

// A 6 s mono 8 kHz silent WAV as a blob address, given to the mixer as file "clip.wav".
async function withClip() {
  await page.evaluate(() => {
    const rate = 8000, n = rate * 6, b = new ArrayBuffer(44 + n * 2), v = new DataView(b);
    const s = (o, t) => { for (let i = 0; i < 4; i++) v.setUint8(o + i, t.charCodeAt(i)); };
    s(0, 'RIFF'); v.setUint32(4, 36 + n * 2, true); s(8, 'WAVE'); s(12, 'fmt '); v.setUint32(16, 16, true);
    v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, rate, true); v.setUint32(28, rate * 2, true);
    v.setUint16(32, 2, true); v.setUint16(34, 16, true); s(36, 'data'); v.setUint32(40, n * 2, true);
    const url = URL.createObjectURL(new Blob([b], { type: 'audio/wav' }));
    Mixer.src((f) => (f === 'clip.wav' ? url : ''));
    window.clip = (id, dur) => ({ id, dur, audio: { file: 'clip.wav', in: 1 } });
    // the mixer's elements live outside the document: note each one as it is asked to play
    const seen = new Set(), play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () { seen.add(this); return play.call(this); };
    window.els = () => Array.from(seen);
  });
}

test('audio decks: in-step playing, drift, rate, hand clips and deck separation', async () => {
  await withClip();
  const wait = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 60000 });
  assert.equal(await page.evaluate(() => Mixer.start('free', { id: 'x', dur: 3, audio: { file: 'gone.wav' } })), false);
  // hand clip: playing at once, before the element reports it
  assert.equal(await page.evaluate(() => Mixer.start('free', clip('a', 4)) && Mixer.playing('free', 'a')), true);
  await page.evaluate(() => Mixer.sync('live', [{ clip: clip('a', 4), pos: 1 }]));
  await wait(() => Mixer.playing('live', 'a') && Mixer.sync('live', [{ clip: clip('a', 4), pos: 1.2 }]).length === 1);
  const rep = await page.evaluate(() => Mixer.sync('live', [{ clip: clip('a', 4), pos: 1.3 }]));
  assert.ok(Math.abs(rep[0].pos - 1.3) < 1.5, 'within 1.5 s it is left alone and reported at its own place');
  // 2 s ahead: one seek (no report), then no second seek within 1.5 s
  const far = await page.evaluate(() => {
    const a = Mixer.sync('live', [{ clip: clip('a', 6), pos: 3.8 }]);
    return a.length;
  });
  assert.equal(far, 0);
  await wait(() => Mixer.sync('live', [{ clip: clip('a', 6), pos: 3.9 }]).length === 1);
  const pos = await page.evaluate(() => Mixer.sync('live', [{ clip: clip('a', 6), pos: 3.9 }, { clip: clip('b', 2), pos: 2 }])[0].pos);
  assert.ok(pos > 3, `moved to the wanted place, at ${pos}`);
  // rate change without a restart
  const rated = await page.evaluate(() => {
    Mixer.sync('live', [{ clip: clip('a', 6), pos: 4 }], 1.5);
    return els().map((e) => [e.playbackRate, e.paused]);
  });
  assert.ok(rated.some(([r, paused]) => r === 1.5 && !paused), 'the live clip plays on at 1.5');
  // an empty list stops live clips but leaves the free deck's hand clip
  await page.evaluate(() => Mixer.sync('live', []));
  assert.equal(await page.evaluate(() => Mixer.playing('live')), false);
  assert.equal(await page.evaluate(() => Mixer.playing('free', 'a')), true);
  // a pos at the clip's end or below 0 is not played
  assert.deepEqual(await page.evaluate(() => Mixer.sync('reh', [{ clip: clip('c', 2), pos: 2 }, { clip: clip('c', 2), pos: -1 }])), []);
  assert.equal(await page.evaluate(() => Mixer.playing('reh')), false);
  // a hand clip is let go at its end (dur 4, from 0)
  await wait(() => !Mixer.playing('free', 'a'));
  await page.evaluate(() => Mixer.stop('free'));
});
