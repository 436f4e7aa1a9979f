'use strict';
// The screens set-up's rules without a page: main screen, monitors, new and copied screens,
// looks, item-driven switching, quick looks, badges and Go Live's plan.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');

global.TimerEngine = require(path.join(__dirname, '../../ui-dist/lib/engine.js'));
const S = require('../../ui-dist/lib/screens.js');

const scr = (id, extra = {}) => ({ id, name: id.toUpperCase(), layout: { preset: 'speaker' }, open: false, ndi: { enabled: false, name: id.toUpperCase() }, ...extra });
const MON = [{ name: 'HDMI-1', x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: true },
  { name: 'DP-2', x: 1920, y: 0, width: 3840, height: 2160, scale: 2, primary: false }];

test('NDI sizes: only the four offered sizes are honoured', () => {
  for (const [res, w, h] of [['1920x1080', 1920, 1080], ['1280x720', 1280, 720], ['3840x2160', 3840, 2160], ['1080x1920', 1080, 1920],
    ['100000x100000', 1920, 1080], [undefined, 1920, 1080], ['640x480', 1920, 1080]]) {
    const z = S.ndiSize(res);
    assert.deepEqual([z.w, z.h], [w, h], String(res));
  }
  assert.deepEqual(S.aspect(scr('a', { ndi: { enabled: true, res: '1080x1920' } })), { w: 1080, h: 1920 });
  assert.deepEqual(S.aspect(scr('a', { ndi: { enabled: false, res: '1080x1920' } })), { w: 1920, h: 1080 }, 'NDI off: 16:9');
});

test('main screen: marked, else open, else on NDI, else first; one main after the fix', () => {
  assert.equal(S.mainScreenId([]), undefined);
  assert.equal(S.mainScreenId([scr('a'), scr('b', { open: true }), scr('c', { main: true })]), 'c');
  assert.equal(S.mainScreenId([scr('a'), scr('b', { ndi: { enabled: true } }), scr('c', { open: true })]), 'c');
  assert.equal(S.mainScreenId([scr('a'), scr('b', { ndi: { enabled: true } })]), 'b');
  const fixed = S.withOneMain([scr('a', { main: true }), scr('b', { main: true })]);
  assert.deepEqual(fixed.map((s) => s.main), [true, false]);
  assert.equal(S.withOneMain([scr('a'), scr('b', { main: true })]), null, 'already one main: left alone');
  assert.deepEqual(S.ordered([scr('a'), scr('b', { main: true }), scr('c')]).map((s) => s.id), ['b', 'a', 'c']);
});

test('findMonitor: name and place, then name alone, else -1', () => {
  assert.equal(S.findMonitor(scr('a', { screen: { name: 'DP-2', x: 1920, y: 0 } }), MON), 1);
  assert.equal(S.findMonitor(scr('a', { screen: { name: 'DP-2', x: 0, y: 500 } }), MON), 1, 'moved display found by name');
  assert.equal(S.findMonitor(scr('a', { screen: { name: 'VGA', x: 0, y: 0 } }), MON), -1);
  assert.equal(S.findMonitor(scr('a', { screen: null }), MON), -1);
});

test('new screens: presets by count, main only first, first free monitor', () => {
  const list = [];
  for (let i = 0; i < 3; i++) list.push(S.newScreen(list, MON, 'o' + i));
  assert.deepEqual(list.map((s) => [s.name, s.layout.preset, s.main, s.screen && s.screen.name]),
    [['Output 1', 'speaker', true, 'HDMI-1'], ['Output 2', 'audience', false, 'DP-2'], ['Output 3', 'clock', false, null]]);
  assert.deepEqual(list[0].ndi, { enabled: false, name: 'Output 1', res: '1920x1080' });
  assert.equal(list[0].fill, true);
  assert.equal(list[0].open, false);
});

test('rename: the NDI name follows only while it is empty, the name, or the branded name', () => {
  for (const [ndiName, typed, wantName, wantNdi] of [
    ['', 'Stage', 'Stage', 'Stage'], ['A', 'Stage', 'Stage', 'Stage'], ['Zivoridor A', 'Stage', 'Stage', 'Stage'],
    ['Own feed', 'Stage', 'Stage', 'Own feed'], ['A', '   ', 'Output', 'Output']]) {
    const s = S.rename({ id: 'a', name: 'A', ndi: { enabled: true, name: ndiName } }, typed);
    assert.deepEqual([s.name, s.ndi.name], [wantName, wantNdi], `${ndiName} -> ${typed}`);
  }
});

test('duplicate: not main, not open, no display, NDI off under the old NDI name + copy', () => {
  const c = S.duplicate(scr('a', { main: true, open: true, screen: MON[0], baseLayout: { preset: 'clock' },
    ndi: { enabled: true, name: 'Feed', res: '1280x720' } }), 'onew');
  assert.deepEqual([c.id, c.name, c.main, c.open, c.screen, c.baseLayout], ['onew', 'A copy', false, false, null, undefined]);
  assert.deepEqual(c.ndi, { enabled: false, name: 'Feed copy', res: '1280x720' });
});

test('currentLook: plain preset, another screen, a design, focus', () => {
  const designs = [{ id: 'd1', name: 'Big <b>', layout: { preset: 'clock', show: { title: true } } }];
  const a = scr('a', { layout: { preset: 'clock', font: 'oswald' } });
  assert.equal(S.currentLook(a, [a], designs), 'p:clock');
  const b = scr('b', { layout: { preset: 'clock', show: { title: true } } });
  assert.equal(S.currentLook(b, [b], designs), 'd:d1', 'a show map is matched against designs');
  const mv = { preset: 'multiview', grid: '2x2', tiles: [{ kind: 'element', el: 'clock' }] };
  const c = scr('c', { layout: mv }), d = scr('d', { layout: JSON.parse(JSON.stringify(mv)) });
  assert.equal(S.currentLook(c, [c, d], []), 'o:d');
  assert.equal(S.currentLook(d, [c, d], []), 'o:c');
  const f = scr('f', { layout: { preset: 'multiview', grid: 'c4', tiles: [] } });
  assert.equal(S.currentLook(f, [f], []), 'p:focus');
});

test('lookName and the option list, outside names escaped', () => {
  const list = [scr('a'), scr('b', { name: '<img src=x onerror=alert(1)>' })];
  const designs = [{ id: 'd1', name: '"Q" & <A>', layout: { preset: 'multiview', grid: 'c8' } }];
  assert.equal(S.lookName('o:b', list, designs), list[1].name);
  assert.equal(S.lookName('o:zz', list, designs), '(deleted screen)');
  assert.equal(S.lookName('d:zz', list, designs), '(deleted design)');
  assert.equal(S.lookName('p:focus', list, designs), 'NDI focus');
  assert.equal(S.lookName('p:clock', list, designs), 'Clock only');
  assert.equal(S.lookName('weird', list, designs), 'weird');
  const html = S.lookOptions(list[0], list, designs, 'd:d1');
  assert.ok(!/<img/.test(html) && html.includes('&lt;img src=x onerror=alert(1)&gt; — Speaker / confidence'), html);
  assert.ok(html.includes('<option value="d:d1" selected>&quot;Q&quot; &amp; &lt;A&gt; — NDI focus</option>'));
  assert.ok(html.startsWith('<option value="p:speaker">'), 'speaker first, outside any group');
  const groups = [...html.matchAll(/<optgroup label="([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual(groups, ['Screens', 'Slides &amp; pages', 'Lyrics &amp; EasyWorship (NDI)', 'Zivoridor layouts']);
  assert.ok(/value="p:multiview">Multiview<\/option><option value="p:focus">NDI focus<\/option><\/optgroup>$/.test(html));
  assert.ok(!S.lookOptions(list[0], [list[0]], [], '-').includes('"Screens"'), 'no Screens group without entries');
  assert.ok(!S.lookOptions(list[0], list, [], '-').includes('selected'), 'nothing matches "-"');
});

test('lookLayout: presets keep parts and fonts, designs and screens replace whole', () => {
  const layout = { preset: 'speaker', font: 'oswald', trim: true, pos: { 'part:p1': { x: 0.1, y: 0, s: 1 }, title: { x: 0.2, y: 0, s: 1 } },
    z: { 'part:p2': 3 }, parts: [{ id: 'p1', kind: 'element', el: 'clock' }, { id: 'p2', kind: 'layout', preset: 'clock' }] };
  const a = scr('a', { layout });
  const rs = S.lookLayout(a, 'p:runsheet', {});
  assert.deepEqual(rs, { preset: 'runsheet', font: 'oswald', clockFont: 'jetbrains', trim: true, parts: layout.parts,
    pos: { 'part:p1': { x: 0.1, y: 0, s: 1 } }, z: { 'part:p2': 3 } });
  assert.notEqual(rs.parts, layout.parts, 'parts are copied');
  const designs = [{ id: 'd1', name: 'D', layout: { preset: 'clock' } }];
  assert.deepEqual(S.lookLayout(a, 'd:d1', { designs }), { preset: 'clock' }, 'a design drops the parts');
  assert.equal(S.lookLayout(a, 'd:gone', { designs }), layout, 'a deleted design leaves the layout');
  const f = S.lookLayout(a, 'p:focus', { source: 'HOST (Cam)' });
  assert.equal(f.grid, 'c4');
  assert.deepEqual(f.tiles[0], { kind: 'ndi', source: 'HOST (Cam)' });
  assert.equal(f.parts.length, 2);
});

test('item looks: applied while live, base layout put back, own-screen look ignored', () => {
  const items = [{ id: 'i1', look: 'p:clock', looks: { b: 'p:runsheet' } }, { id: 'i2', look: 'p:page' }, { id: 'i3' }, { id: 'i4', looks: { a: 'o:a' } }];
  const st = (i) => ({ status: 'running', currentIndex: i, items });
  let list = [scr('a', { main: true, layout: { preset: 'speaker', font: 'oswald' } }), scr('b', { layout: { preset: 'audience' } })];
  list = S.applyMoment(list, st(0), {});
  assert.deepEqual(list.map((s) => s.layout.preset), ['clock', 'runsheet']);
  list = S.applyMoment(list, st(1), {});
  assert.deepEqual(list.map((s) => s.layout.preset), ['page', 'audience'], 'b has no look for item 2: restored');
  assert.deepEqual(list[0].baseLayout, { preset: 'speaker', font: 'oswald' }, 'the layout from before the first item is kept');
  list = S.applyMoment(list, st(2), {});
  assert.deepEqual(list.map((s) => s.layout), [{ preset: 'speaker', font: 'oswald' }, { preset: 'audience' }]);
  assert.ok(list.every((s) => !('baseLayout' in s)));
  assert.equal(S.applyMoment(list, st(3), {}), null, 'an own-screen look changes nothing');
  const fin = S.applyMoment(list, { status: 'finished', items, endScreen: 'look:p:timeofday' }, {});
  assert.equal(fin[0].layout.preset, 'timeofday');
  assert.equal(S.momentKey({ status: 'running', currentIndex: 2, items }), 'i2|i3');
  assert.equal(S.momentKey({ status: 'paused' }), 'paused');
});

test('quick looks: standard set, colour guard, at most ten, ink by luminance', () => {
  assert.deepEqual(S.quickLooks(null).map((q) => q.label), ['Confidence', 'Slides', 'Pages + next', 'Clock', 'Run sheet']);
  assert.equal(S.quickLooks('{"not":"a list"}').length, 5);
  assert.equal(S.quickLooks('not json').length, 5);
  const q = S.quickLooks(JSON.stringify([{ label: '', color: 'red;background:url(x)', look: 'p:clock' }, ...Array(12).fill({ label: 'x', color: '#FFFFFF', look: 'p:page' })]));
  assert.equal(q.length, 10);
  assert.deepEqual(q[0], { label: 'Button', color: '#0ea5e9', look: 'p:clock' });
  assert.equal(S.inkFor('#ffffff'), '#111');
  assert.equal(S.inkFor('#2563eb'), '#fff');
});

test('badge, display map and Go Live plan', () => {
  const list = [scr('a', { open: true }), scr('b', { open: true }), scr('c')];
  assert.equal(S.screensBadge(list, 0, []), '2 on screen');
  assert.equal(S.screensBadge([scr('c')], 2, [['x', 'X', 1], ['y', 'Y', 2]]), '2 NDI (3 viewing)');
  assert.equal(S.screensBadge(list, 1, [['x', 'X', 0]]), '2 on screen · 1 NDI');
  const map = S.monitorMap(MON);
  assert.equal(map.ratio, 3840 / 1080);
  assert.deepEqual(map.rects[1], { x: 50, y: 0, w: 50, h: 100 }, 'a 4K display at scale 2 takes its logical size');
  assert.equal(S.monitorMap([]), null);
  const plan = S.goLivePlan([scr('on', { screen: MON[0] }), scr('gone', { screen: { name: 'VGA', x: 0, y: 0 } }),
    scr('ndi', { ndi: { enabled: true } })], MON, true);
  assert.deepEqual(plan, { open: ['on'], notes: ['GONE (no display chosen)'], anyDisplay: true });
  assert.equal(S.goLivePlan([scr('a')], MON, true).anyDisplay, false);
  assert.deepEqual(S.goLivePlan([scr('a')], [], false).open, ['a'], 'a plain browser opens every screen');
  assert.equal(S.versionShort('NDI SDK LINUX 10:20:30 Jan 12 2024 6.0.1'), 'v6.0.1');
});

test('feed auto-pick: exactly one match per pattern, EW only as a word, next slide never', () => {
  for (const [names, choice, want] of [
    [['PC (Halvicor Lyrics)', 'A (EasyWorship)', 'B (Easy Worship 2)'], {}, { lyrics: 'PC (Halvicor Lyrics)', ew: '', ewNext: '' }],
    [['PC (EW)'], {}, { lyrics: '', ew: 'PC (EW)', ewNext: '' }],
    [['PC (NEWS)', 'PC (Crew)'], {}, null],
    [['X (lyrics)', 'Y (EW)'], { lyrics: 'Old (lyrics)', ew: 'Mine' }, null],
  ]) assert.deepEqual(S.pickFeeds(choice, names), want, names.join());
});
