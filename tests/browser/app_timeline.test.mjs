// The desk's cue timeline in the real application with its sharing server: phone edits by
// HTTP against the authorship and lock rules, undo of one, and the timeline blob per token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor, freePort, sleep } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const PROGRAMME = { title: 'Gala', items: [{ id: 'a', title: 'Welcome', durationSec: 600 }, { id: 'b', title: 'Keynote', durationSec: 600 }] };

test('phone cue edits reach the desk only where they may, undo, and the blob per viewer', async () => {
  const app = await new App(makeHome()).start();
  const port = await freePort();
  try {
    await waitFor(() => app.exec(`return typeof Cues === 'object' && typeof api === 'object'`), { what: 'desk with Cues' });
    await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`, PROGRAMME);
    await waitFor(() => app.exec(`return CuesShared.selected() && CuesShared.selected().id === 'a'`), { what: 'programme in Cues' });
    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op', viewPassword: '' });
    assert.equal(started.ok, true, JSON.stringify(started));
    const base = `http://127.0.0.1:${port}`;
    const op = (await (await fetch(base + '/api/login', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ password: 'op' }) })).json()).token;
    assert.ok(op);

    const post = async (name, opName, tag, token) => {
      await sleep(400);  // stay under the shared limit of 3 posts a second
      const h = { 'content-type': 'application/json' };
      if (token) h.authorization = 'Bearer ' + token;
      const r = await fetch(base + '/api/timeline', { method: 'POST', headers: h, body: JSON.stringify({ name, op: opName, item: 'a', tag }) });
      return r.status;
    };
    const tags = () => app.exec(`return Cues.forItems([{ id: 'a' }])[0]`);
    const byTitle = async (t) => (await tags()).find((x) => x.title === t);

    // a phone adds a cue; it arrives as a plain cue however it was sent
    assert.equal(await post('Ana', 'save', { id: 'p1', at: 90, title: 'Ana <b>cue</b>', kind: 'scene', dept: 'sound' }), 204);
    const ana = await waitFor(() => byTitle('Ana <b>cue</b>'), { what: 'phone cue on the desk' });
    assert.deepEqual([ana.id, ana.kind, ana.by, ana.origin, ana.dept, ana.at], ['p1', '', 'Ana', 'web', 'sound', 90]);
    // the phone text is shown as text on the tab
    await app.exec(`Cues.open('a')`);
    assert.equal(await app.exec(`return document.querySelector('#tabTimeline b') ? document.querySelector('#tabTimeline .tl-row b').textContent : ''`), 'Ana <b>cue</b>');
    assert.equal(await app.exec(`return document.querySelector('#tabTimeline .tl-row b').children.length`), 0);

    // a desk cue: neither a typed name that matches its author nor another phone may touch it
    await app.exec(`CuesShared.importCues([{ item: 'a', dept: '', tag: { id: 'd1', at: 30, title: 'Desk cue' } }], false)`);
    const deskBy = (await byTitle('Desk cue')).by;
    assert.equal(await post(deskBy, 'save', { id: 'd1', at: 40, title: 'Hijacked' }), 204);
    assert.equal(await post('Bob', 'delete', { id: 'p1' }), 204);
    // the author edits their own cue; the operator may edit the desk's
    assert.equal(await post('ana', 'save', { id: 'p1', at: 95, title: 'Ana renamed', dept: 'sound' }), 204);
    await waitFor(() => byTitle('Ana renamed'), { what: 'own edit applied' });
    assert.equal(await post('Desk', 'save', { id: 'd1', at: 35, title: 'Op edit' }, op), 204);
    await waitFor(() => byTitle('Op edit'), { what: 'operator edit applied' });
    const now = await tags();
    assert.deepEqual(now.map((t) => t.title).sort(), ['Ana renamed', 'Op edit']);
    assert.equal(now.find((t) => t.id === 'p1').editedBy, 'ana');

    // a locked department refuses phone saves into it
    await app.exec(`CuesShared.toggleLock('dept:sound')`);
    assert.equal(await post('Ana', 'save', { id: 'p2', at: 10, title: 'Into locked', dept: 'sound' }), 204);
    await sleep(300);
    assert.equal(await byTitle('Into locked'), undefined);
    await app.exec(`CuesShared.toggleLock('dept:sound')`);

    // undoing at the desk: the unlock, the lock, then the operator's edit, named after the phone user
    await app.exec(`CuesShared.undoRedo('undo', 3)`);
    assert.equal((await tags()).find((t) => t.id === 'd1').title, 'Desk cue');
    assert.equal(await app.exec(`return CuesShared.redoDepth()`), 3);

    // the published blob per token: a department-only cue reaches only the operator here
    assert.equal(await post('Ana', 'save', { id: 'p3', at: 200, title: 'Private', dept: 'sound', internal: true }), 204);
    await waitFor(() => byTitle('Private'), { what: 'private cue' });
    const blob = async (tok) => (await fetch(`${base}/api/blob/timeline?token=${encodeURIComponent(tok)}`)).json();
    const opBlob = await waitFor(async () => { const b = await blob(op); return b && b.sheets && b.sheets.a && b.sheets.a.some((t) => t.id === 'p3') ? b : null; },
      { what: 'published timeline' });
    assert.deepEqual(Object.keys(opBlob), ['depts', 'sheets', 'shifts', 'passDepts', 'locks']);
    assert.equal(opBlob.depts.length, 6);
    const open = await blob('');
    assert.ok(open.sheets.a.some((t) => t.id === 'p1'));
    assert.ok(!open.sheets.a.some((t) => t.id === 'p3'));

    // running: a screen cue at 0:00 goes on the timer screens, the feed leaves out the private cue
    await app.exec(`CuesShared.importCues([{ item: 'a', dept: '', tag: { id: 's0', at: 0, title: 'On screen', screen: true } }], false)`);
    await app.execAsync(`const done = arguments[0]; api.action('start').then(() => done(true));`);
    const snapshot = async () => JSON.parse(await (await fetch(`${base}/api/snapshot?token=${encodeURIComponent(op)}`)).text()).snap;
    const live = await waitFor(async () => { const s = await snapshot(); return s.state.cue && s.state.cueFeed ? s : null; }, { what: 'screen cue and feed' });
    assert.equal(live.state.cue.title, 'On screen');
    assert.equal(live.state.cueFeed.item, 'a');
    const feedIds = live.state.cueFeed.list.map((c) => c.id);
    assert.ok(feedIds.includes('s0') && feedIds.includes('p1') && !feedIds.includes('p3'), feedIds.join());
    assert.equal(live.state.cueFeed.list.find((c) => c.id === 'p1').dept, 'Sound crew');

    // GO sets off the next cue (the desk's, at 0:30) early, moves it to now with a shift record, and it does not fire again
    // "now" is however far into the item this machine has got by the GO
    const goAt = await app.exec(`const t = CuesShared.itemPosition(CuesShared.itemById('a')).t; CuesShared.go(); return [t, CuesShared.itemPosition(CuesShared.itemById('a')).t]`);
    const pops = () => app.exec(`return [...document.querySelectorAll('#chatPops .tl-pop')].filter((p) => p.textContent.includes('Desk cue')).length`);
    assert.equal(await pops(), 1);
    const moved = (await tags()).find((t) => t.id === 'd1');
    assert.ok(moved.at >= Math.floor(goAt[0]) - 5 && moved.at <= Math.ceil(goAt[1]) + 5 && moved.at < 30, `${moved.at} near ${goAt}`);
    assert.equal(moved.shift, moved.at - 30);
    const withShift = await waitFor(async () => { const b = await blob(op); return b.shifts && b.shifts.a ? b : null; }, { what: 'shift in blob' });
    const e = withShift.shifts.a[0];
    assert.deepEqual([e.scope, e.n, e.delta, e.undoes], ['GO early', 1, moved.at - 30, false]);
    const went = /^\u201cDesk cue\u201d went at (\d\d):(\d\d)$/.exec(e.reason);
    assert.ok(went && Math.abs(Number(went[1]) * 60 + Number(went[2]) - moved.at) <= 5, e.reason);
    await sleep(1200);
    assert.equal(await pops(), 1);

    // the shift dialog moves every cue a minute later; the log's Undo puts them back
    const before = Object.fromEntries((await tags()).map((t) => [t.id, t.at]));
    await app.exec(`CuesShared.shiftDialog(); document.querySelector('input[name=shScope][value=all]').click();`);
    const n = Object.keys(before).length;
    assert.equal(await app.exec(`return document.querySelector('#shPreview').textContent`), `Moves ${n} cues +01:00 (all cues).`);
    await app.exec(`document.querySelector('#shGo').click()`);
    const later = Object.fromEntries((await tags()).map((t) => [t.id, t.at]));
    for (const id of Object.keys(before)) assert.equal(later[id], before[id] + 60, id);
    await app.exec(`Cues.open('a'); document.querySelector('#tabTimeline .tl-shift-undo').click()`);
    assert.deepEqual(Object.fromEntries((await tags()).map((t) => [t.id, t.at])), before);
    const log = await waitFor(async () => { const b = await blob(op); return b.shifts.a.length === 3 ? b.shifts.a : null; }, { what: 'shift log' });
    assert.deepEqual(log.map((x) => [x.scope, x.undoes]), [['GO early', false], ['all cues', false], ['undo', true]]);
    assert.equal(log[2].delta, -60);
  } finally {
    await app.stop();
  }
});

// A phone without a pass that types a pass holder's name or the desk's is shown as a guest, as
// in the chat: in the desk's notice, as the cue's author and in the activity phones read.
test('phone cues under a borrowed name are a guest\'s', async () => {
  const app = await new App(makeHome()).start();
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  try {
    const desk = new Desk(app);
    await desk.ready();
    await waitFor(() => app.exec('return typeof Access === "object" && typeof Cues === "object" && typeof Chat === "object"'), { what: 'desk scripts' });
    await app.exec('return Access.ready()');
    await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`, PROGRAMME);
    await waitFor(() => app.exec(`return CuesShared.selected() && CuesShared.selected().id === 'a'`), { what: 'programme in Cues' });
    // no viewer password: any device on the network may add cues
    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op', viewPassword: '' });
    assert.ok(started.ok, started.error);
    await app.exec('document.getElementById("btnAccess").click()');
    await desk.until(() => desk.shown('#accessModal'), 'access dialog');
    await desk.type('#acName', 'Sam');
    await desk.click('#accessModal [data-act="create"]');
    await desk.until(async () => (await app.exec('return Access.chatPeople().length')) === 1, 'a pass');
    const code = (await app.exec('return document.querySelector(".ac-pass .ac-state").textContent')).match(/^Code (\d{3}) (\d{3})/).slice(1).join('');
    const post = (path, body, token = '') => fetch(base + path, {
      method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token }, body: JSON.stringify(body),
    });
    const sam = (await (await post('/api/login', { password: code })).json()).token;
    assert.ok(sam);
    await app.exec(`CuesShared.prefs().follow.name = 'Maya'`);  // the desk's "You" on the timeline

    const sent = [
      ['\u{1F39B} Control desk', '', 'Control desk (guest)'],
      ['sAm', '', 'sAm (guest)'],
      ['MAYA', '', 'MAYA (guest)'],
      ['Ana', '', 'Ana'],
      ['Control desk', sam, 'Sam'],
    ];
    const mark = await desk.toastMark();
    for (const [i, [name, token]] of sent.entries()) {
      await sleep(400);  // under the shared limit of 3 posts a second
      const r = await post('/api/timeline', { name, op: 'save', item: 'a', tag: { id: 'g' + i, at: 10 * (i + 1), title: 'Cue ' + i } }, token);
      assert.equal(r.status, 204);
    }
    const cues = await waitFor(async () => { const t = await app.exec(`return Cues.forItems([{ id: 'a' }])[0]`); return t.length === sent.length ? t : null; },
      { what: 'the phone cues on the desk' });
    assert.deepEqual(sent.map((_, i) => cues.find((t) => t.id === 'g' + i).by), sent.map((s) => s[2]));
    for (const [i, s] of sent.entries()) await desk.untilToast(`${s[2]} added a cue on \u201cWelcome\u201d: Cue ${i}`, mark);
    const feed = await waitFor(async () => {
      const list = await (await fetch(`${base}/api/blob/activity?token=`)).json();
      const who = sent.map((_, i) => (list || []).find((e) => e.text.includes('Cue ' + i)));
      return who.every(Boolean) ? who.map((e) => e.who) : null;
    }, { what: 'the cues in the published activity' });
    assert.deepEqual(feed, sent.map((s) => s[2]));
  } finally {
    await app.stop();
  }
});
