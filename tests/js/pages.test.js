// The pure parts of the phone pages (live view, remote) and of the output window page,
// driven with the real engine and renderer.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const ui = (p) => path.join(__dirname, '../../ui-dist', p);

global.TimerEngine = require(ui('lib/engine.js'));
global.OutputRender = require(ui('lib/render.js'));
const E = global.TimerEngine;
const PhonePage = require(ui('web/page.js'));
const LiveView = require(ui('web/view.js'));
const RemotePage = require(ui('web/remote.js'));
const Display = require(ui('js/windows/display.js'));

const T0 = Date.UTC(2026, 4, 3, 10, 0, 0);
function running({ items, at = T0 - 5000, paused = false } = {}) {
  const s = E.createState({
    title: 'Gala',
    items: items || [
      { id: 'a', title: 'Welcome', durationSec: 300 },
      { id: 'b', title: 'Talk <b>&</b>', durationSec: 600, speaker: 'Bo "B" O\'Neil' },
    ],
  });
  E.start(s, at);
  if (paused) E.pause(s, T0);
  return s;
}

test('esc makes text safe for markup and attributes', () => {
  const cases = [
    [`<img src=x onerror="a('1')">`, '&lt;img src=x onerror=&quot;a(&#39;1&#39;)&quot;&gt;'],
    ['Bo & Co', 'Bo &amp; Co'],
    ['&amp;', '&amp;amp;'],
    [null, ''], [undefined, ''], [0, '0'], [false, 'false'],
  ];
  for (const [input, want] of cases) assert.equal(PhonePage.esc(input), want, String(input));
});

test('live view: which screens are shared and whether layouts are offered', () => {
  const A = { id: 'a' }, B = { id: 'b', main: true }, C = { id: 'c' };
  const ids = (list) => list.map((o) => o.id);
  const cases = [
    // [outputs, share, pass screens, shared ids, layouts offered]
    [[A, B, C], null, null, ['a', 'b', 'c'], true], // no sharing settings yet: everything
    [[A, B, C], { layouts: false }, null, ['b'], false], // no web flags: the main screen only
    [[A, C], { layouts: false }, null, ['a'], false], // no main either: the first
    [[{ ...A, web: true }, { ...B, web: false }, C], { layouts: false }, null, ['a'], false],
    [[{ ...A, web: false }, { ...B, web: false }], { layouts: false }, null, [], true], // nothing shared: layouts stand in
    [[{ ...A, web: true }], { layouts: true }, null, ['a'], true],
    [[{ ...A, web: false }, B, C], { layouts: false }, ['c', 'a'], ['a', 'c'], false], // a pass sees its own list, flags aside
    [[], { layouts: false }, null, [], true],
  ];
  for (const [outs, share, pass, want, lays] of cases) {
    const label = JSON.stringify([outs, share, pass]);
    assert.deepEqual(ids(LiveView.sharedScreens(outs, share, pass)), want, label);
    assert.equal(LiveView.layoutsOffered(outs, share, pass), lays, label);
  }
});

test('live view: what the address asks for', () => {
  const outs = [{ id: 'stage', web: true }, { id: 'booth', web: false }, { id: 'x y&z', web: true }];
  const presets = OutputRender.PRESETS;
  const share = { layouts: false };
  const at = (search, o = {}) => {
    const t = LiveView.targetOf(search, { outputs: outs, share, passScreens: null, chrome: true, presets, ...o });
    return [t.kind, t.out ? t.out.id : t.key || t.value];
  };
  const cases = [
    ['?output=stage', {}, ['screen', 'stage']],
    ['?output=x%20y%26z', {}, ['screen', 'x y&z']],
    ['?output=booth', {}, ['missing', 'booth']], // not shared
    ['?output=booth', { chrome: false }, ['screen', 'booth']], // clean and transparent links reach every screen
    ['?output=booth', { passScreens: ['stage'], chrome: false }, ['wait', 'booth']], // ... but not past a pass
    ['?output=stage', { outputs: [] }, ['wait', 'stage']], // list not here yet
    ['?layout=clock', {}, ['missing', 'clock']],
    ['?layout=clock', { share: { layouts: true } }, ['layout', 'clock']],
    ['?layout=clock', { chrome: false }, ['layout', 'clock']],
    ['?layout=toString', { share: { layouts: true } }, ['nothing', undefined]], // only the table's own keys
    ['?layout=nope', { share: { layouts: true } }, ['nothing', undefined]],
    ['', {}, ['nothing', undefined]],
  ];
  for (const [search, o, want] of cases) assert.deepEqual(at(search, o), want, search + ' ' + JSON.stringify(o));
});

test('live view: the now card for each state, titles as text', () => {
  const card = (s, now = T0) => LiveView.nowCard(E.view(s, now));
  const run = card(running());
  assert.deepEqual(run.pill, { cls: 'live', text: 'Live' });
  assert.match(run.html, /Now · item 1 of 2/);
  assert.match(run.html, /<div class="clock ">04:55<\/div>/);
  assert.match(run.html, /Next <b>Talk &lt;b&gt;&amp;&lt;\/b&gt;<\/b> · Bo &quot;B&quot; O&#39;Neil/);
  assert.match(run.html, /<i style="width:2%">/);

  assert.deepEqual(card(running({ paused: true })).pill, { cls: 'paused', text: 'Paused' });
  const over = card(running({ at: T0 - 301000 }));
  assert.deepEqual(over.pill, { cls: 'over', text: 'Overtime' });
  assert.match(over.html, /class="clock over">\+00:01</);
  assert.match(over.html, /<div class="bar over"><i style="width:100%">/);

  const done = running();
  E.next(done, T0); E.next(done, T0);
  const fin = card(done);
  assert.deepEqual(fin.pill, { cls: '', text: 'Finished' });
  assert.match(fin.html, /Thank you.*The programme has finished/);
  assert.doesNotMatch(fin.html, /Next/);

  const one = card(E.createState({ title: 'x', items: [{ id: 'a', title: 'Only', durationSec: 60 }] }));
  assert.deepEqual(one.pill, { cls: '', text: 'Not started' });
  assert.match(one.html, /1 item on the programme.*Waiting to start/);
  assert.match(card(E.createState({ title: 'x', items: [] })).html, /No programme yet/);
});

test('live view: the activity feed, newest first, filtered, escaped, with the unseen mark', () => {
  const now = new Date(2026, 4, 3, 12, 0, 0).getTime();
  const list = [
    { id: 1, at: now - 2 * 86400000, kind: 'prog', text: 'Loaded <i>x</i>' },
    { id: 2, at: now - 600000, kind: 'tag', text: 'Cue moved', who: 'Light <desk>' },
    { id: 3, at: now - 10000, kind: 'prog', text: 'Started' },
  ];
  const texts = (html) => [...html.matchAll(/class="tx">([^<]*(?:&lt;[^<]*)*)</g)].map((m) => m[1]);
  const all = LiveView.feedHtml(list, 'all', now, now - 60000, { 3: true });
  assert.deepEqual(texts(all), ['Started', 'Cue moved', 'Loaded &lt;i&gt;x&lt;/i&gt;']);
  assert.equal((all.match(/class="day"/g) || []).length, 2, 'today and two days ago');
  assert.match(all, /<div class="day">Today<\/div>/);
  assert.match(all, /just now/);
  assert.match(all, /10 min ago · <bdi>Light &lt;desk&gt;<\/bdi>/);
  assert.match(all, /2 d ago/);
  assert.equal((all.match(/class="new"/g) || []).length, 1, 'only the entry after the mark is new');
  assert.equal((all.match(/class="e fresh"/g) || []).length, 1);
  assert.deepEqual(texts(LiveView.feedHtml(list, 'tag', now, now, {})), ['Cue moved']);
  assert.deepEqual(texts(LiveView.feedHtml(list, 'prog', now, now, {})), ['Started', 'Loaded &lt;i&gt;x&lt;/i&gt;']);
  assert.match(LiveView.feedHtml([], 'all', now, 0, {}), /Nothing yet/);
  assert.equal(LiveView.unseen(list, now - 60000), 1);
  assert.deepEqual([0, 9, 10, 42].map(LiveView.countText), ['0', '9', '9+', '9+']);
  const rels = [[0, 'just now'], [44000, 'just now'], [46000, '1 min ago'], [3599000, '60 min ago'], [3600000, '1 h ago'], [86400000, '1 d ago'], [-5000, 'just now']];
  for (const [ago, want] of rels) assert.equal(LiveView.rel(now - ago, now), want, String(ago));
});

test('live view: the watched screen fills a landscape window and keeps its shape below the bar on a portrait phone', () => {
  const wide = 16 / 9;
  const cases = [
    // [window w, h, bar height, aspect, chrome, box]
    [844, 390, 52, wide, true, { x: 0, y: 0, w: 844, h: 390 }], // landscape: the whole window, as before
    [360, 640, 52, wide, false, { x: 0, y: 0, w: 360, h: 640 }], // clean/transparent: the whole window
    [360, 640, 52, wide, true, { x: 0, y: 245, w: 360, h: 203 }],
    [390, 844, 52, wide, true, { x: 0, y: 339, w: 390, h: 219 }],
    [360, 640, 52, 1080 / 1920, true, { x: 15, y: 52, w: 331, h: 588 }], // a portrait screen: as tall as fits
  ];
  for (const [W, H, bar, aspect, chrome, want] of cases) {
    const box = LiveView.watchBox(W, H, bar, aspect, chrome);
    assert.deepEqual(box, want, `${W}x${H}`);
    if (chrome && H > W) assert.ok(box.y >= bar && box.y + box.h <= H && box.x >= 0 && box.x + box.w <= W, 'inside, below the bar');
  }
  const aspects = [
    [{ ndi: { enabled: true, res: '1080x1920' } }, 1080 / 1920],
    [{ ndi: { enabled: false, res: '1080x1920' } }, wide],
    [{ ndi: { enabled: true, res: 'junk' } }, wide],
    [{}, wide], [null, wide],
  ];
  for (const [out, want] of aspects) assert.equal(PhonePage.screenAspect(out), want, JSON.stringify(out));
});

test('remote: the clock panel and buttons for each state', () => {
  const p = (s, now = T0) => RemotePage.clockPanel(s, now);
  const ready = p(E.createState({ title: 'G', items: [{ id: 'a', title: 'Open', durationSec: 90 }] }));
  assert.deepEqual([ready.lbl, ready.item, ready.num, ready.play, ready.prevOff, ready.nextOff, ready.addOff],
    ['Ready', 'Open', '01:30', { text: 'Start', hi: true, disabled: false }, true, false, true]);
  const empty = p(E.createState({ title: 'G', items: [] }));
  assert.deepEqual([empty.item, empty.num, empty.play.disabled, empty.nextOff], ['No programme', '00:00', true, true]);

  const run = p(running());
  assert.deepEqual([run.lbl, run.item, run.num, run.cls, run.play.text, run.play.hi, run.prevOff, run.addOff],
    ['Item 1 of 2', 'Welcome', '04:55', 'clk ok', 'Pause', false, false, false]);
  assert.equal(run.next, 'Next: <b>Talk &lt;b&gt;&amp;&lt;/b&gt;</b>');
  assert.equal(run.hold.shown, false);

  const paused = p(running({ paused: true }));
  assert.deepEqual([paused.lbl, paused.cls, paused.play.text, paused.play.hi], ['Paused · Item 1 of 2', 'clk ok paused', 'Resume', true]);

  const auto = running();
  auto.mode = 'auto'; auto.hold = true; auto.screen = 'holding';
  const a = p(auto);
  assert.deepEqual([a.lbl, a.hold, a.screen], ['Item 1 of 2 · Auto', { shown: true, on: true, text: 'Holding ✓' }, 'holding']);
  assert.equal(p({ ...auto, screen: 'odd' }).screen, 'live');

  const last = running();
  E.next(last, T0);
  assert.equal(p(last).next, 'Last item');
  E.next(last, T0);
  const fin = p(last);
  assert.deepEqual([fin.lbl, fin.item, fin.num, fin.play, fin.nextOff], ['Finished', 'Gala', '00:00', { text: 'Finished', hi: true, disabled: true }, true]);
});

test('remote: programme rows, looks and the preview shape', () => {
  const s = running();
  s.items[1].plannedStart = new Date(2026, 4, 3, 10, 30).getTime();
  let html = RemotePage.listHtml(s);
  assert.match(html, /<div class="it live" data-i="0"><span class="s">1<\/span><span class="t">Welcome<\/span><span class="d">5m 00s<\/span>/);
  assert.match(html, /data-i="1"><span class="s">10:30[^<]*<\/span><span class="t">Talk &lt;b&gt;&amp;&lt;\/b&gt;<\/span>/);
  E.next(s, T0);
  html = RemotePage.listHtml(s);
  assert.match(html, /<div class="it done" data-i="0">/);
  assert.match(html, /<div class="it live" data-i="1">/);
  assert.equal(RemotePage.listHtml(E.createState({ title: '', items: [] })), '<div class="none">No programme loaded in the app.</div>');

  const custom = { preset: 'speaker', show: { timeOfDay: false } };
  const main = { id: 'm', layout: { ...custom } };
  const outs = [main, { id: 't', layout: { ...custom } }, { id: 'c', layout: { preset: 'clock' } }];
  const focus = Object.keys(OutputRender.GRIDS).find((g) => OutputRender.GRIDS[g].focus);
  const looks = [
    [main, 'o:t'], // the same custom layout as another screen
    [{ id: 'x', layout: { preset: 'clock', font: 'Inter' } }, 'p:clock'], // a font alone is still the preset
    [{ id: 'z', layout: { preset: 'multiview', grid: focus } }, 'p:focus'],
    [{ id: 'w' }, 'p:speaker'],
  ];
  for (const [o, want] of looks) assert.equal(RemotePage.lookOf(o, outs), want, o.id);
  assert.equal(RemotePage.lookLabel({ layout: { preset: 'multiview', grid: focus } }), 'NDI focus');
  assert.ok(!RemotePage.lookLabel({ layout: { preset: 'clock' } }).includes(' ('), 'label without its note');
  const heights = [[{ ndi: { enabled: true, res: '1280x720' } }, 360], [{ ndi: { enabled: true, res: '1080x1920' } }, 1138],
    [{ ndi: { enabled: false, res: '1080x1920' } }, 360], [{ ndi: { enabled: true, res: '0x0' } }, 360], [{}, 360]];
  for (const [m, want] of heights) assert.equal(RemotePage.previewHeight(m), want, JSON.stringify(m));
});

test('output window: its screen and what each key asks for', () => {
  const outs = [{ id: 'a' }, null, { id: 'b' }];
  assert.equal(Display.screenFor(outs, 'b').id, 'b');
  assert.equal(Display.screenFor(outs, 'gone').id, 'a');
  assert.equal(Display.screenFor([], 'a'), null);
  const k = (key, mods = {}) => Display.keyCommand({ key, shiftKey: false, ctrlKey: false, metaKey: false, ...mods });
  const cases = [
    [['O', { shiftKey: true, ctrlKey: true }], { kind: 'closeAll' }],
    [['o', { shiftKey: true, metaKey: true }], { kind: 'closeAll' }],
    [['o', { ctrlKey: true }], null],
    [['f'], { kind: 'toggle' }], [['F', { shiftKey: true }], { kind: 'toggle' }],
    [['Escape'], { kind: 'escape' }],
    [[' '], { kind: 'action', name: 'togglePause' }],
    [['ArrowRight'], { kind: 'action', name: 'clickNext' }], [['PageDown'], { kind: 'action', name: 'clickNext' }],
    [['ArrowLeft'], { kind: 'action', name: 'clickPrev' }], [['PageUp'], { kind: 'action', name: 'clickPrev' }],
    [['Enter'], null], [['x'], null],
  ];
  for (const [args, want] of cases) assert.deepEqual(k(...args), want, JSON.stringify(args));
});
