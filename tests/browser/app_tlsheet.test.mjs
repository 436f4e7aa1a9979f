// The Timeline tab's sheet in the real application, driven by the mouse through WebDriver:
// lane clicks, dragging a cue, stacking, Copy to…, Clear sheet and the Rehearse bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, sleep, waitFor } from './lib/app.mjs';
import { toastsSince, watchToasts as toastMark } from './lib/desk.mjs';
import { inside } from './lib/engines.mjs';

const PROGRAMME = { title: 'Gala', items: [{ id: 'a', title: 'Welcome', durationSec: 600 }, { id: 'b', title: 'Keynote', durationSec: 600 }] };
let app;

async function pointer(actions) {
  await app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await app.cmd('DELETE', '/actions');
}
const at = (x, y) => ({ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' });
const clickAt = (x, y) => pointer([at(x, y), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
const rectOf = (css) => app.exec(`const e = document.querySelector(arguments[0]); if (!e) return null; e.scrollIntoView({block: 'nearest'});
  const r = e.getBoundingClientRect(); return {left: r.left, top: r.top, width: r.width, height: r.height, cx: r.left + r.width / 2, cy: r.top + r.height / 2}`, css);
const tags = (id) => app.exec(`return Cues.forItems([{ id: arguments[0] }])[0]`, id);
// every notice since `mark`, also those that have faded already
const toasts = (mark) => toastsSince(app, mark);
// Replaces the cue form with a recorder for the length of a check, and puts the real one back.
const recordForm = () => app.exec(`window.__realForm = window.CueForm; window.__form = [];
  window.CueForm = { newCue: (...a) => __form.push(['new', ...a]), open: (...a) => __form.push(['open', ...a]), isOpen: () => false,
    itemId: () => null, close: () => {}, departments: () => __form.push(['depts']) };`);
const restoreForm = () => app.exec(`window.CueForm = window.__realForm || null;`);

async function reset(list) {
  await app.exec(`for (const id of ['a', 'b']) { const s = CuesShared.sheet(id); s.length = 0; }
    for (const d of Cues.depts()) d.locked = false;
    CuesShared.importCues(arguments[0], false); Cues.open('a'); TimelineSheet.setZoom(1);
    document.getElementById('tlSheet').scrollTop = 0;`, list);
  await app.painted();
}

before(async () => {
  app = await new App(makeHome()).start();
  await waitFor(() => app.exec(`return typeof Cues === 'object' && typeof TimelineSheet === 'object' && typeof api === 'object'`), { what: 'desk' });
  await app.execAsync(`const done = arguments[1]; window.__errors = [];
    window.addEventListener('error', (e) => __errors.push(String(e.message)));
    api.action('load', arguments[0]).then(() => done(true));`, PROGRAMME);
  await waitFor(() => app.exec(`return CuesShared.selected() && CuesShared.selected().id === 'a'`), { what: 'programme in Cues' });
  // the tab fills the lower area at full size
  await app.exec(`Cues.open('a'); document.querySelector('#mainTabs .tabs-max').click();`);
  await waitFor(() => app.exec(`return document.getElementById('tlSheet').clientHeight > 250`), { what: 'a tall sheet' });
});
after(async () => { if (app) await app.stop(); });

test('lanes, tags and clicks: a lane click asks the form for a cue, a click on a tag opens it, two cues at one second stack', async () => {
  await reset([{ item: 'a', dept: 'sound', tag: { id: 'c1', at: 30, title: 'First' } },
    { item: 'a', dept: 'sound', tag: { id: 'c2', at: 30, title: 'Second <b>two</b>' } }]);
  // stacking: the second tag of the lane sits 41 px below the first, with a leader line back to its time
  const one = await rectOf('.tl-tag[data-tag="c1"]'), two = await rectOf('.tl-tag[data-tag="c2"]');
  assert.equal(one.left, two.left);
  assert.equal(Math.round(Math.abs(two.top - one.top)), 41);
  assert.equal(await app.exec(`return document.querySelectorAll('#tlCanvas .tl-leader').length`), 1);
  // phone-made text shows as text on the sheet
  assert.equal(await app.exec(`return [...document.querySelectorAll('.tl-tagtitle')].filter((e) => e.textContent === 'Second <b>two</b>').length`), 1);

  // without the cue form a lane click breaks nothing
  // (a global var cannot be deleted; the form also answers through CuesShared.newCue and CuesShared.openCueForm)
  await app.exec(`window.__realForm = window.CueForm; window.CueForm = null;
    window.__cuesForm = [CuesShared.newCue, CuesShared.openCueForm]; CuesShared.newCue = CuesShared.openCueForm = undefined;`);
  const lane = await rectOf('.tl-lane[data-lane="2"]');   // Projection (Everyone, Sound crew come first)
  await clickAt(lane.cx, lane.top + 5);
  await restoreForm();
  await app.exec(`[CuesShared.newCue, CuesShared.openCueForm] = __cuesForm;`);
  assert.deepEqual(await app.exec('return __errors'), []);

  await recordForm();
  try {
    await clickAt(lane.cx, lane.top + 200);
    const [call] = await app.exec('return __form');
    assert.equal(call[0], 'new');
    assert.equal(call[1], 'a');
    assert.equal(call[2].dept, 'projection');
    assert.equal(call[2].kind, 'cue');
    assert.equal(call[2].at % 5, 0);
    assert.ok(call[2].at > 0, String(call[2].at));
    // a locked lane refuses instead
    await app.exec(`CuesShared.toggleLock('dept:projection'); __form.length = 0;`);
    let mark = await toastMark(app);
    await clickAt(lane.cx, lane.top + 200);
    assert.deepEqual(await app.exec('return __form'), []);
    assert.ok((await toasts(mark)).some((t) => t.startsWith('Projection is locked.')));
    await app.exec(`CuesShared.toggleLock('dept:projection')`);
    // a press and release without movement opens the tag
    const t1 = await rectOf('.tl-tag[data-tag="c1"]');
    await pointer([at(t1.cx, t1.cy), { type: 'pointerDown', button: 0 }, at(t1.cx, t1.cy + 2), { type: 'pointerUp', button: 0 }]);
    assert.deepEqual(await app.exec('return __form'), [['open', 'a', 'c1']]);
    assert.equal((await tags('a')).find((t) => t.id === 'c1').at, 30);
  } finally { await restoreForm(); }
  // the real cue form takes a lane click on that lane
  await clickAt(lane.cx, lane.top + 200);
  await waitFor(() => app.exec(`return CueForm.isOpen()`), { what: 'the cue form' });
  assert.equal(await app.exec(`return CuesShared.sheet('a').find((t) => t._new).dept`), 'projection');
  await app.exec(`CueForm.close()`);
  assert.equal(await app.exec(`return CuesShared.sheet('a').some((t) => t._new)`), false);
});

test('the Stand-by panel gives each cue its lane name on its own row, and the side list too', async () => {
  await reset([{ item: 'a', dept: 'sound', tag: { id: 's1', at: 20, title: 'Mic on' } },
    { item: 'a', dept: 'projection', tag: { id: 's2', at: 40, title: 'Slides' } },
    { item: 'a', dept: '', tag: { id: 's3', at: 60, title: 'Applause' } }]);
  const boxes = (list) => app.exec(`return [...document.querySelectorAll(arguments[0])].map((row) => {
      const n = row.querySelector('.tl-lanename'); const r = row.getBoundingClientRect(), b = n ? n.getBoundingClientRect() : null;
      return { text: n ? n.textContent : null, row: [r.left, r.top, r.right, r.bottom], name: b && [b.left, b.top, b.right, b.bottom] };
    })`, list);
  for (const list of ['#tlStandby .tl-nextrow', '#tlSide .tl-row']) {
    const rows = await boxes(list);
    assert.deepEqual(rows.map((r) => r.text), ['Sound crew', 'Projection', 'Everyone'], list);
    for (const r of rows) {
      // the name lies inside its row (the side list's rows cut long lines at their right edge),
      // with some width and height of its own
      assert.ok(r.name[2] - r.name[0] > 5 && r.name[3] - r.name[1] > 5, `${list}: ${JSON.stringify(r)}`);
      const row = list.includes('tlSide') ? [r.row[0], r.row[1], Infinity, r.row[3]] : r.row;
      assert.ok(inside(r.name, row), `${list}: ${r.text} out of its row ${JSON.stringify(r)}`);
    }
    // and so no two names share a place
    for (let i = 1; i < rows.length; i++) assert.ok(rows[i].name[1] >= rows[i - 1].name[3] - 0.5, `${list}: ${rows[i].text} over ${rows[i - 1].text}`);
  }
});

test('dragging a cue moves it to a 5 s step, commits once and says where it went; a locked cue stays', async () => {
  await reset([{ item: 'a', dept: '', tag: { id: 'm1', at: 60, title: 'Move me' } },
    { item: 'a', dept: 'sound', tag: { id: 'l1', at: 60, title: 'Locked one' } }]);
  await recordForm();
  try {
    const depth = await app.exec('return CuesShared.undoDepth()');
    const r = await rectOf('.tl-tag[data-tag="m1"]');
    let mark = await toastMark(app);
    const steps = [at(r.cx, r.cy), { type: 'pointerDown', button: 0 }];
    for (let d = 20; d <= 120; d += 20) steps.push({ ...at(r.cx, r.cy + d), duration: 20 });
    steps.push({ type: 'pointerUp', button: 0 });
    await pointer(steps);
    const moved = (await tags('a')).find((t) => t.id === 'm1');
    assert.ok(moved.at > 60, String(moved.at));
    assert.equal(moved.at % 5, 0);
    assert.equal(moved.editedBy, 'Control desk');
    assert.equal(await app.exec('return CuesShared.undoDepth()'), depth + 1);
    const mm = String(Math.floor(moved.at / 60)).padStart(2, '0') + ':' + String(moved.at % 60).padStart(2, '0');
    assert.ok((await toasts(mark)).includes(`\u201cMove me\u201d moved to ${mm}`), (await toasts(mark)).join(' | '));
    assert.deepEqual(await app.exec('return __form'), [], 'a drag opens no form');
    // the tag is drawn at its new time
    assert.ok((await rectOf('.tl-tag[data-tag="m1"]')).top > r.top + 60);

    await app.exec(`CuesShared.toggleLock('dept:sound')`);
    const l = await rectOf('.tl-tag[data-tag="l1"]');
    mark = await toastMark(app);
    await pointer([at(l.cx, l.cy), { type: 'pointerDown', button: 0 }, { ...at(l.cx, l.cy + 40), duration: 40 }, { ...at(l.cx, l.cy + 80), duration: 40 }, { type: 'pointerUp', button: 0 }]);
    assert.equal((await tags('a')).find((t) => t.id === 'l1').at, 60);
    assert.equal((await toasts(mark)).filter((t) => t.startsWith('Sound crew is locked.')).length, 1);
    assert.equal(await app.exec('return CuesShared.undoDepth()'), depth + 2, 'only the lock made a step');
  } finally { await restoreForm(); }
});

test('Copy to… points copied cues at the copied clip; Clear sheet keeps locked tags and the sound', async () => {
  await reset([{ item: 'a', dept: '', tag: { id: 'p1', at: 20, title: 'Starts music', play: 'k1' } },
    { item: 'a', dept: 'sound', tag: { id: 's1', at: 40, title: 'On the music', clip: 'k1' } },
    { item: 'a', dept: '', tag: { id: 'sc', at: 0, kind: 'scene', title: 'Opening' } },
    { item: 'b', dept: '', tag: { id: 'b1', at: 5, title: 'Already there' } }]);
  await app.exec(`CuesShared.sheet('a').push(Timeline.normTag({ id: 'k1', kind: 'audio', at: 20, dur: 60, title: 'Song',
      audio: { file: 'song.mp3', len: 60, mode: 'live' } }, '#94a3b8')); CuesShared.commitTimelines();`);
  assert.ok(await rectOf('.tl-clip[data-clip="k1"]'), 'the clip is drawn in the Sound column');

  await app.exec(`document.getElementById('tlCopy').click()`);
  assert.equal(await app.exec(`return document.querySelector('.tl-copydlg h3').textContent`), 'Copy 4 to\u2026');
  assert.equal(await app.exec(`return document.querySelector('[data-copyto="b"]').textContent`), 'Keynote (has 1)');
  await app.exec(`document.querySelector('[data-copyto="b"]').click()`);
  const b = await tags('b');
  assert.equal(b.length, 5);
  const clip = b.find((t) => t.kind === 'audio');
  assert.notEqual(clip.id, 'k1');
  assert.equal(b.find((t) => t.title === 'Starts music').play, clip.id);
  assert.equal(b.find((t) => t.title === 'On the music').clip, clip.id);
  assert.ok(b.every((t) => !['p1', 's1', 'sc', 'k1'].includes(t.id)));
  assert.equal((await tags('a')).length, 4, 'the source is untouched');

  await app.exec(`CuesShared.toggleLock('dept:sound'); document.getElementById('tlClear').click()`);
  const q = await waitFor(() => app.exec(`const m = document.querySelector('.modal.ask .ask-msg'); return m && m.textContent`), { what: 'question' });
  assert.equal(q, 'Remove 2 cues and scenes from \u201cWelcome\u201d? 1 in locked lanes stay, and so does the sound.');
  assert.equal(await app.exec(`return document.querySelector('.modal.ask [data-a="1"]').textContent`), 'Clear');
  await app.exec(`document.querySelector('.modal.ask [data-a="1"]').click()`);
  await waitFor(async () => (await tags('a')).length === 2, { what: 'sheet cleared' });
  assert.deepEqual((await tags('a')).map((t) => t.id).sort(), ['k1', 's1']);
  await app.exec(`CuesShared.toggleLock('dept:sound')`);
});

test('the Rehearse bar plays the item: the now line moves, cues fire as rehearsal, M drops a mark', async () => {
  await reset([{ item: 'a', dept: '', tag: { id: 'r0', at: 0, title: 'At the top' } },
    { item: 'a', dept: '', tag: { id: 'r9', at: 300, title: 'Later' } }]);
  assert.equal(await app.exec(`return document.getElementById('tlNowLine').classList.contains('hidden')`), true, 'no bar before playing');
  await app.exec(`document.getElementById('tlRehSpeed').value = '2'; document.getElementById('tlRehSpeed').dispatchEvent(new Event('change', { bubbles: true }))`);
  const play = await rectOf('#tlRehPlay');
  await clickAt(play.cx, play.cy);
  const line = () => app.exec(`const l = document.getElementById('tlNowLine'); return { hidden: l.classList.contains('hidden'), reh: l.classList.contains('rehearse'), top: parseFloat(l.style.top), text: l.textContent }`);
  const first = await waitFor(async () => { const l = await line(); return !l.hidden ? l : null; }, { what: 'now line' });
  assert.equal(first.reh, true);
  await sleep(1600); // wall-clock time passing is what the rehearsal speed is checked against
  const second = await line();
  assert.ok(second.top > first.top, `${first.top} -> ${second.top}`);
  assert.match(second.text, /^00:[0-5]\d$/);
  assert.notEqual(second.text, '00:00');
  const pos = await app.exec(`return CuesShared.itemPosition(CuesShared.itemById('a'))`);
  assert.equal(pos.state, 'rehearse');
  assert.ok(pos.t >= 2.5, String(pos.t));   // twice as fast as the wall clock
  assert.equal(await app.exec(`return [...document.querySelectorAll('#chatPops .tl-pop')].filter((p) => p.textContent.includes('Rehearsal \u00b7 Now') && p.textContent.includes('At the top')).length`), 1);
  assert.equal(await app.exec(`return document.getElementById('tlItem').disabled`), true, 'no other item while rehearsing');

  await app.exec(`document.activeElement && document.activeElement.blur()`);
  await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: 'm' }, { type: 'keyUp', value: 'm' }] }] });
  const mark = await waitFor(async () => (await tags('a')).find((t) => t.title === 'Mark 1'), { what: 'mark' });
  const tNow = (await app.exec(`return CuesShared.itemPosition(CuesShared.itemById('a'))`)).t;
  assert.ok(mark.at >= 3 && mark.at <= tNow + 1, `${mark.at} at ${tNow}`);
  assert.equal(mark.dept, '');

  await app.exec(`document.getElementById('tlRehStop').click()`);
  assert.equal(await app.exec(`return !!(CuesShared.rehearsal() && CuesShared.rehearsal().playing)`), false);
  await waitFor(() => app.exec(`return document.getElementById('tlNowLine').classList.contains('hidden')`), { what: 'bar gone' });
  assert.deepEqual(await app.exec('return __errors'), []);
});
