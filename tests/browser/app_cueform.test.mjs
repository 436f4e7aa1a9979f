// The cue form, departments, sound clips, MIDI and the printed cue sheet on the real desk
// under Xvfb. There is no MIDI port here: the back end's own answers come back, and the
// time-code reading is a stand-in of midi_sync's reply put in front of the real command.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { App, makeHome, waitFor, sleep } from './lib/app.mjs';
import { Desk, KEY, toastsSince, watchToasts as toastMark } from './lib/desk.mjs';

const PROGRAMME = { title: 'Gala night', items: [{ id: 'a', title: 'Welcome', durationSec: 600 }, { id: 'b', title: 'Keynote', durationSec: 600 }] };

// 30 s of 8 kHz 16-bit mono with cue points at 10 s ("Verse") and 20 s ("Hook")
function markedWav() {
  const rate = 8000, n = rate * 2 * 30;
  const cue = 4 + 24 * 2, list = 4 + (8 + 10) + (8 + 8);  // "Verse" pads to an even size
  const b = Buffer.alloc(44 + n + 8 + cue + 8 + list);
  b.write('RIFF', 0); b.writeUInt32LE(b.length - 8, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(n, 40);
  for (let i = 0; i < n / 2; i++) b.writeInt16LE(Math.round((i < rate * 15 ? 3000 : 12000) * Math.sin(i / 5)), 44 + 2 * i);
  let p = 44 + n;
  b.write('cue ', p); b.writeUInt32LE(cue, p + 4); b.writeUInt32LE(2, p + 8);
  b.writeUInt32LE(1, p + 12); b.writeUInt32LE(rate * 10, p + 32); b.writeUInt32LE(2, p + 36); b.writeUInt32LE(rate * 20, p + 56);
  p += 8 + cue;
  b.write('LIST', p); b.writeUInt32LE(list, p + 4); b.write('adtl', p + 8);
  b.write('labl', p + 12); b.writeUInt32LE(10, p + 16); b.writeUInt32LE(1, p + 20); b.write('Verse', p + 24);
  b.write('labl', p + 30); b.writeUInt32LE(8, p + 34); b.writeUInt32LE(2, p + 38); b.write('Hook', p + 42);
  return b;
}

let app, desk;
before(async () => {
  // no sound card under Xvfb: GStreamer's fake audio sink takes the place of one
  app = await new App(makeHome(), { GST_PLUGIN_FEATURE_RANK: 'fakeaudiosink:MAX' }).start();
  desk = new Desk(app);
  await waitFor(() => app.exec(`return typeof Cues === 'object' && typeof CueForm === 'object' && typeof api === 'object'`), { what: 'desk with the cue form' });
  await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`, PROGRAMME);
  await waitFor(() => app.exec(`return CuesShared.selected() && CuesShared.selected().id === 'a'`), { what: 'programme in Cues' });
  // every command the page sends is noted; midi_sync answers from the stand-in when one is set
  await app.exec(`
    window.sent = [];
    const real = api.invoke;
    api.invoke = function (name, args) {
      if (name !== 'midi_sync' || !window.syncStandIn) window.sent.push({ name, args: args instanceof ArrayBuffer ? null : args, at: performance.now() });
      if (name === 'midi_sync' && window.syncStandIn) return window.syncStandIn();
      return real.apply(this, arguments);
    };`);
});
after(async () => { if (app) await app.stop(); });

const tags = (item = 'a') => app.exec(`return CuesShared.sheet(arguments[0]).filter((t) => !t._new)`, item);
const toasts = () => app.exec(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent)`);
// toasts sit over the foot of a tall dialog: wait for them to go before clicking there
const noToasts = () => waitFor(() => app.exec(`return !document.querySelector('.toast')`), { what: 'toasts gone' });
const clear = (item) => app.exec(`CuesShared.sheet(arguments[0]).length = 0; CuesShared.commitTimelines()`, item);
// seen since `mark` (by default since the page opened), also when it has faded already

test('the cue form by mouse: new cue saved, a bad time kept open, scene drops cue parts, delete, a vanished cue', async () => {
  await app.exec(`CueForm.newCue('a', { at: 60, dept: 'sound' })`);
  await desk.until(() => desk.shown('.tl-cueform'), 'cue form');
  assert.equal(await app.exec(`return document.querySelector('.tl-cueform h2').textContent`), 'New cue');
  // the unsaved cue is on the sheet already, but never stored
  assert.equal(await app.exec(`return CuesShared.sheet('a').filter((t) => t._new).length`), 1);
  await desk.type('.tl-cueform [data-f="title"]', 'Lapel mic on');
  await desk.clear('.tl-cueform [data-f="at"]');
  await desk.type('.tl-cueform [data-f="at"]', 'abc');
  await desk.click('.tl-cueform [data-a="save"]');
  await desk.untilToast('\u201cAt\u201d needs a time like 2:30 (minutes:seconds).');
  assert.equal(await desk.shown('.tl-cueform'), true);
  await desk.clear('.tl-cueform [data-f="at"]');
  await desk.type('.tl-cueform [data-f="at"]', '1:00');
  await desk.click('.tl-cueform [data-alert="1"]');
  await desk.click('.tl-cueform [data-anim="flash"]');
  await desk.click('.tl-cueform [data-midi-type="note"]');
  assert.equal(await app.exec(`return document.querySelector('.tl-cueform .cf-note').textContent`), 'C3');
  await app.exec(`document.querySelector('.tl-cueform [data-f="dur"]').scrollIntoView()`);
  await desk.type('.tl-cueform [data-f="dur"]', '2' + KEY.Enter);   // Enter saves; a plain 2 means two minutes
  await desk.untilToast('Cue added at 01:00');
  assert.equal(await desk.shown('.tl-cueform'), false);
  let saved = (await tags()).find((t) => t.title === 'Lapel mic on');
  assert.ok(saved, JSON.stringify(await tags()));
  assert.deepEqual([saved.at, saved.dur, saved.dept, saved.alertMin, saved.anim, saved.midi, saved.color],
    [60, 120, 'sound', 1, { kind: 'flash' }, { type: 'note', ch: 1, num: 60, val: 127 }, '#22c55e']);
  assert.equal(await app.exec(`return CuesShared.sheet('a').some((t) => t._new)`), false);

  // editing: made a scene, its cue-only parts go; an empty title becomes "Scene"
  await app.exec(`CueForm.open('a', arguments[0])`, saved.id);
  assert.match(await app.exec(`return document.querySelector('.tl-cueform .head').textContent`), /^Edit cueby /);
  await desk.click('.tl-cueform [data-kind="scene"]');
  await desk.clear('.tl-cueform [data-f="title"]');
  await noToasts();
  await desk.click('.tl-cueform [data-a="save"]');
  await desk.untilToast('Saved');
  saved = (await tags()).find((t) => t.id === saved.id);
  assert.deepEqual([saved.kind, saved.title, saved.dur, saved.alertMin, saved.anim, saved.midi], ['scene', 'Scene', 0, 0, null, undefined]);
  assert.ok(saved.editedBy);

  // cancelling a new cue leaves nothing behind
  await app.exec(`CueForm.newCue('a', { at: 90 })`);
  await desk.until(() => desk.shown('.tl-cueform'), 'new cue form');
  await desk.keys([KEY.Escape]);
  assert.equal(await app.exec(`return CuesShared.sheet('a').length`), 1);

  // a cue taken away meanwhile (as a phone's delete does): the next click closes the form with a word
  await app.exec(`CueForm.open('a', arguments[0])`, saved.id);
  await app.exec(`const s = CuesShared.sheet('a'); s.splice(s.findIndex((t) => t.id === arguments[0]), 1);
    CuesShared.commitTimelines(['Deleted from a phone'])`, saved.id);
  assert.equal((await tags()).length, 0);
  await desk.click('.tl-cueform [data-f="title"]');
  await desk.untilToast('That cue was removed meanwhile.');
  assert.equal(await app.exec(`return CueForm.isOpen()`), false);
  await app.exec(`CuesShared.undoRedo('undo', 1)`);
  assert.equal((await tags()).length, 1);
  // an undo closes an open form itself
  await app.exec(`CueForm.open('a', arguments[0])`, saved.id);
  await app.exec(`CuesShared.undoRedo('undo', 1)`);
  assert.equal(await app.exec(`return CueForm.isOpen()`), false);
  await app.exec(`CuesShared.undoRedo('redo', 1)`);

  // Delete asks first
  await app.exec(`CueForm.open('a', arguments[0])`, saved.id);
  await noToasts();
  await desk.click('.tl-cueform [data-a="delete"]');
  await desk.until(() => desk.shown('.modal.ask'), 'delete question');
  assert.equal(await app.exec(`return document.querySelector('.modal.ask .ask-msg').textContent`), 'Delete the scene \u201cScene\u201d?');
  await desk.click('.modal.ask [data-a="1"]');
  assert.equal((await tags()).length, 0);
  assert.equal(await app.exec(`return CueForm.isOpen()`), false);

  // an item full of cues takes no new scene either
  await app.exec(`CuesShared.importCues(Array.from({ length: 300 }, (_, i) => ({ item: 'b', dept: '', tag: { at: i, title: 'c' + i } })), false)`);
  assert.equal(await app.exec(`return CueForm.newCue('b', { at: 5, kind: 'scene' })`), null);
  await desk.untilToast('An item can have up to 300 cues.');
  await clear('b');
});

test('departments: removing one moves its cues in every item to Everyone in one undo step', async () => {
  await app.exec(`CuesShared.importCues([
    { item: 'a', dept: 'projection', tag: { id: 'v1', at: 10, title: 'Cam 1', internal: true } },
    { item: 'b', dept: 'projection', tag: { id: 'v2', at: 20, title: 'Cam 2' } }], false)`);
  const depth = await app.exec(`return CuesShared.undoDepth()`);
  assert.equal(await app.exec(`try { CueForm.departments(); return null; } catch (e) { return String(e.stack); }`), null);
  await desk.until(() => desk.shown('.tl-deptdlg'), 'departments dialog');
  await desk.click('.tl-deptdlg [data-dept-row="projection"] [data-d="remove"]');
  await desk.until(() => desk.shown('.modal.ask'), 'remove question');
  assert.equal(await app.exec(`return document.querySelector('.modal.ask .ask-msg').textContent`), 'Remove \u201cProjection\u201d? Its 2 cues and scenes move to Everyone.');
  await desk.click('.modal.ask [data-a="1"]');
  await waitFor(() => app.exec(`return !Cues.depts().some((d) => d.id === 'projection')`), { what: 'department gone' });
  const moved = [...await tags('a'), ...await tags('b')].filter((t) => t.id === 'v1' || t.id === 'v2');
  assert.deepEqual(moved.map((t) => [t.dept, t.internal]), [['', false], ['', false]]);
  assert.equal(await app.exec(`return CuesShared.undoDepth()`), depth + 1);
  await app.exec(`CuesShared.undoRedo('undo', 1)`);
  assert.deepEqual((await tags('a')).find((t) => t.id === 'v1').dept, 'projection');
  assert.ok(await app.exec(`return Cues.depts().some((d) => d.id === 'projection')`));
  // an area: added by the dialog, removed with its cue moved to the main lane
  await desk.click('.tl-deptdlg [data-dept-row="sound"] [data-d="areas"]');
  await desk.type('.tl-deptdlg [data-dept-row="sound"] [data-d="newarea"]', 'Monitors' + KEY.Enter);
  const area = await waitFor(() => app.exec(`return Cues.depts().find((d) => d.id === 'sound').areas[0]`), { what: 'new area' });
  assert.equal(area.name, 'Monitors');
  await app.exec(`CuesShared.importCues([{ item: 'a', dept: 'sound', tag: { id: 'm1', at: 5, title: 'Wedge', area: arguments[0] } }], false)`, area.id);
  await desk.click('.tl-deptdlg [data-dept-row="sound"] [data-d="aremove"]');
  await desk.until(() => desk.shown('.modal.ask'), 'area question');
  assert.equal(await app.exec(`return document.querySelector('.modal.ask .ask-msg').textContent`), 'Remove the area \u201cMonitors\u201d? Its 1 cue move to Sound crew\'s main lane.');
  await desk.click('.modal.ask [data-a="1"]');
  await waitFor(async () => (await tags('a')).find((t) => t.id === 'm1').area === '', { what: 'cue in the main lane' });
  await desk.click('.tl-deptdlg [data-d="done"]');
  await clear('a');
  await clear('b');
});

test('time code from the stand-in: the item start, the bar position, and cues going off as "ext"', async () => {
  await app.exec(`
    window.tc = { secs: 180, t0: performance.now(), source: 'mtc', age: 4 };
    window.syncStandIn = () => Promise.resolve(tc.source ? { source: tc.source, running: tc.age < 100, secs: tc.secs + (tc.age < 100 ? (performance.now() - tc.t0) / 1000 : 0),
      fps: 25, bpm: null, ageMs: tc.age, smpte: '00:0' + Math.floor(tc.secs / 60) + ':00:00' } : { source: '', running: false, secs: 0, ageMs: null });
    const m = CuesShared.prefs().midi; m.in = 'Stand-in'; m.follow = true;`);
  await app.exec(`CueMidi.dialog()`);
  await desk.until(() => desk.shown('.tl-mididlg'), 'MIDI dialog');
  await waitFor(async () => /^MTC 00:03:00:00/.test(await app.exec(`return document.querySelector('.tl-mididlg .mi-live').textContent`)), { what: 'live label' });
  await desk.clear('.tl-mididlg [data-m="start"]');
  await desk.type('.tl-mididlg [data-m="start"]', '0:03:30' + KEY.Enter);
  await waitFor(() => app.exec(`return CuesShared.prefs().midi.starts.a === 210`), { what: 'start stored' });
  // the player stands before the item's start: following, but no place on the bar yet
  const beforeStart = await app.exec(`return CueMidi.position()`);
  assert.equal(beforeStart.t, null);
  assert.equal(beforeStart.item.id, 'a');
  await desk.click('.tl-mididlg [data-m="done"]');
  // the timeline's Now panel says so
  await desk.click('#mainTabs [data-tab="timeline"]');
  await waitFor(async () => /^Ableton \u00b7 MTC 00:03:00:00.* \u00b7 before this item$/.test(await app.exec(`return document.querySelector('#tlNow .tl-lbl').textContent`)),
    { what: 'before this item' });
  await desk.click('#mainTabs [data-tab="home"]');
  // time-code texts both ways
  assert.deepEqual(await app.exec(`return [CueMidi.tcText(210), CueMidi.tcText(210.5), CueMidi.tcText(3725.04),
    ...['0:03:30', ' 3:30.5 ', '1:02:03', '95', '3:3', '1:60:00x', '3', 'abc', '::'].map(CueMidi.tcParse)]`),
  ['0:03:30', '0:03:30.5', '1:02:05', 210, 210.5, 3723, 95, 183, null, 3, null, null]);

  await app.exec(`CuesShared.importCues([{ item: 'a', dept: '', tag: { id: 'x1', at: 32, title: 'Ext cue' } }], false)`);
  await app.exec(`tc.secs = 240; tc.t0 = performance.now();`);
  await waitFor(async () => { const p = await app.exec(`return CueMidi.position()`); return p && p.t > 30 && p.t < 34; }, { what: 'bar at 0:30' });
  assert.match(await app.exec(`return CueMidi.chip()`), /Ableton \u00b7 MTC 00:04:00:00/);
  const pop = await waitFor(() => app.exec(`return [...document.querySelectorAll('#chatPops .tl-pop')].map((p) => p.textContent).find((t) => t.includes('Ext cue'))`), { what: 'ext pop-up' });
  assert.match(pop, /^. Ableton \u00b7 Now/);
  // the player stopped at 0:04:05 and then moved, still stopped, to 0:03:00: the Now panel leaves
  // the old place and its cue with the next reading. Each loop tick asks for a reading and draws
  // with the one before, so by the third reading after the move the panel has been drawn with
  // the new place (nothing else may have redrawn it: the programme is not running)
  await desk.click('#mainTabs [data-tab="timeline"]');
  const nowPanel = () => app.exec(`const n = document.querySelector('#tlNow'); return { lbl: n.querySelector('.tl-lbl').textContent, big: n.querySelector('.tl-big').textContent }`);
  await app.exec(`tc.secs = 245; tc.age = 200; window.readings = 0;
    const answer = window.syncStandIn; window.syncStandIn = () => { readings++; return answer(); };`);
  await waitFor(async () => { const n = await nowPanel(); return n.lbl.startsWith('Ableton \u00b7 stopped \u00b7 00:32') && n.big === 'Ext cue'; },
    { what: 'stopped on the cue' });
  const movedAt = await app.exec(`tc.secs = 180; return readings`);
  await waitFor(() => app.exec(`return readings >= arguments[0] + 3`, movedAt), { what: 'three readings after the move' });
  assert.deepEqual(await nowPanel(), { lbl: 'Ableton \u00b7 MTC 00:03:00:00 \u00b7 stopped \u00b7 before this item', big: 'Welcome' });
  await desk.click('#mainTabs [data-tab="home"]');
  // the input unplugged: the back end still tells the stopped place, but its last message
  // grows old, and past 4 s the timeline stops following
  await app.exec(`tc.age = 3500`);
  await waitFor(async () => (await app.exec(`return CueMidi.label()`)).endsWith(' \u00b7 stopped'), { what: 'stopped reading' });
  assert.ok(await app.exec(`return CueMidi.position() !== null`), 'a 3.5 s old message still counts');
  await app.exec(`tc.age = 4500`);
  await waitFor(() => app.exec(`return CueMidi.position() === null`), { what: 'following stopped' });
  // no source at all: no reading
  await app.exec(`tc.source = ''`);
  await waitFor(() => app.exec(`return CueMidi.label() === 'no timecode'`), { what: 'no reading' });
  await app.exec(`const m = CuesShared.prefs().midi; m.in = ''; m.follow = false; window.syncStandIn = null;`);
  await clear('a');
});

// A mouse click at the centre of what the selector finds, wherever it is on the page.
async function clickAt(css) {
  const r = await app.exec(`const e = document.querySelector(arguments[0]); e.scrollIntoView({ block: 'center' });
    const b = e.getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`, css);
  await app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', origin: 'viewport', x: r.x, y: r.y, duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await app.cmd('DELETE', '/actions');
}

test('"Send a test note" is pressable only with an output the back end offers', async () => {
  const testBtn = '.tl-mididlg [data-m="test"]';
  const look = () => app.exec(`const sel = document.querySelector('.tl-mididlg [data-m="out"]'), b = document.querySelector(arguments[0]);
    return { out: sel.selectedOptions[0].textContent, disabled: b.disabled, opacity: getComputedStyle(b).opacity }`, testBtn);
  const sends = () => app.exec(`return sent.filter((x) => x.name === 'midi_send').length`);
  // midi_ports answers from `window.portsStandIn` when set, else from the back end; the dialog
  // draws its answer in the same task the flag is set in.
  await app.exec(`const inv = api.invoke;
    window.undoPorts = () => { api.invoke = inv; };
    api.invoke = function (name) {
      if (name !== 'midi_ports') return inv.apply(this, arguments);
      const p = window.portsStandIn ? Promise.resolve(window.portsStandIn) : inv.apply(this, arguments);
      return p.then((v) => { window.portsAnswered = true; return v; });
    };`);
  const openDialog = async () => {
    await app.exec(`sent.length = 0; window.portsAnswered = false`);
    await clickAt('[data-midi-chip]');
    await desk.until(() => desk.shown('.tl-mididlg'), 'MIDI dialog');
    await waitFor(() => app.exec(`return window.portsAnswered`), { what: 'ports answered' });
  };
  await desk.click('#mainTabs [data-tab="timeline"]');
  await noToasts();
  // No MIDI system here: a stored choice of the app's own port, which this back end never offers, reads None.
  await app.exec(`CuesShared.prefs().midi.out = 'virtual'; Cues.render()`);
  await openDialog();
  assert.deepEqual(await look(), { out: 'None', disabled: true, opacity: '0.45' });
  // The click handler would send at once, so nothing sent by now means nothing is sent.
  await clickAt(testBtn);
  assert.equal(await sends(), 0);
  assert.ok(!(await toasts()).includes('Sent note C3 on channel 1.'));
  await desk.click('.tl-mididlg [data-m="done"]');
  // With an output among the ports (the list is a stand-in of midi_ports' answer) the button sends the note.
  await app.exec(`CuesShared.prefs().midi.out = 'Synth';
    window.portsStandIn = { outputs: ['Synth'], inputs: [], virtual: false, virtualName: 'x', out: 'Synth', in: '' };`);
  await openDialog();
  assert.deepEqual(await look(), { out: 'Synth', disabled: false, opacity: '1' });
  const mark = await toastMark(app);
  await clickAt(testBtn);
  await desk.untilToast('Sent note C3 on channel 1.', mark);
  await waitFor(async () => (await sends()) === 1, { what: 'the note, its note-off with it' });
  await desk.click('.tl-mididlg [data-m="done"]');
  await app.exec(`undoPorts(); window.portsStandIn = null; CuesShared.prefs().midi.out = ''; sent.length = 0`);
  await desk.click('#mainTabs [data-tab="home"]');
});

test('no MIDI system: the set-up says so, and MIDI cues that fire with no output say it once', { skip: existsSync('/dev/snd/seq') && 'this machine has an ALSA sequencer' }, async () => {
  const NOTE = 'No MIDI ports: this computer has no MIDI system running.';
  await desk.click('#mainTabs [data-tab="timeline"]');
  await clickAt('[data-midi-chip]');
  await desk.until(() => desk.shown('.tl-mididlg'), 'MIDI dialog');
  await waitFor(() => app.exec(`const n = document.querySelector('.tl-mididlg .mi-nosystem'); return n ? n.textContent : null`).then((t) => t === NOTE),
    { what: 'the no-MIDI-system sentence' });
  await desk.click('.tl-mididlg [data-m="done"]');
  // two cues with a note, fired live as the running loop fires them, with no output chosen
  await app.exec(`CuesShared.prefs().midi.out = '';
    const tag = (id) => Timeline.normTag({ id, at: 0, title: 'Band in', midi: { type: 'note', ch: 1, num: 60, val: 100 } });
    CuesShared.fire(tag('m1'), CuesShared.item('a'), 'live'); CuesShared.fire(tag('m2'), CuesShared.item('a'), 'live');`);
  await desk.untilToast(NOTE);
  await app.exec(`CuesShared.fire(Timeline.normTag({ id: 'm3', at: 5, title: 'Again', midi: { type: 'cc', ch: 1, num: 7, val: 1 } }), CuesShared.item('a'), 'live')`);
  // the notice is shown in the firing's own task once the answer is known, so none came now
  // (a short pause, in which a second one sent later would come)
  await sleep(300);
  assert.equal((await toastsSince(app, 0)).filter((t) => t === NOTE).length, 1, 'once in the session');
  assert.ok(!(await toastsSince(app, 0)).some((t) => /ALSA|sequencer/.test(t)), 'not the library\'s text');
  // the firings' own "now" pop-ups go, so they cover nothing the next tests click
  await app.exec(`document.querySelectorAll('.tl-pop').forEach((e) => e.remove())`);
  await desk.click('#mainTabs [data-tab="home"]');
});

test('sound: a marked WAV by the file field, its bytes in the media store, markers as cues, a live clip and a MIDI cue at the start', async () => {
  const wav = markedWav();
  await app.exec(`CueSound.dialog('a')`);
  await desk.until(() => desk.shown('.tl-sounddlg'), 'sound dialog');
  assert.equal(await app.exec(`return document.querySelector('.tl-sounddlg h2').textContent`), 'Sound \u00b7 Welcome (0)');
  await app.exec(`
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    window.wavBytes = bytes;
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'Song one.WAV', { type: 'audio/wav' }));
    const input = document.querySelector('.tl-sounddlg .sd-file');
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));`, wav.toString('base64'));
  await desk.untilToast('Added \u201cSong one\u201d (00:30), with 2 markers');
  const clip = (await tags()).find((t) => t.kind === 'audio');
  assert.match(clip.audio.file, /^aud[a-z0-9]+\.wav$/);
  assert.deepEqual([clip.title, clip.at, clip.dur, clip.audio.len, clip.audio.mode, clip.audio.peaks.length], ['Song one', 0, 30, 30, 'rehearse', 200]);
  // the louder second half shows in the waveform
  const pk = await app.exec(`return Timeline.unpackPeaks(arguments[0])`, clip.audio.peaks);
  assert.ok(pk[50] < 0.7 && pk[150] === 1, `${pk[50]} ${pk[150]}`);
  const same = await app.execAsync(`const done = arguments[1];
    fetch(HostApi.mediaBase + encodeURIComponent(arguments[0])).then((r) => r.arrayBuffer()).then((b) => {
      const got = new Uint8Array(b); done(got.length === wavBytes.length && got.every((v, i) => v === wavBytes[i]));
    }, (e) => done(String(e)));`, clip.audio.file);
  assert.equal(same, true, 'the media file is the file given, byte for byte');
  const puts = await app.exec(`return sent.filter((s) => s.name === 'media_put').length`);
  assert.equal(puts, 1);

  // files that are no sound give their word and no clip, and nothing is copied
  const refused = await app.execAsync(`const done = arguments[0];
    const cases = [new File(['x'], 'notes.txt'), { name: 'huge.wav', size: 450 * 1048576 }, new File([new Uint8Array(4000).fill(7)], 'broken.mp3')];
    (async () => {
      const out = [];
      for (const f of cases) { out.push(await CueSound.addSoundFile('a', f)); out.push([...document.querySelectorAll('.toast')].map((t) => t.textContent).pop()); }
      return out;
    })().then(done, (e) => done(String(e)));`);
  assert.deepEqual(refused, [null, 'That isn\u2019t a sound file this can play: use MP3, WAV, M4A, AAC, OGG or FLAC.', null, 'That sound file is too big (over 400 MB).',
    null, 'That sound file could not be read.']);
  assert.equal((await tags()).filter((t) => t.kind === 'audio').length, 1);
  assert.equal(await app.exec(`return sent.filter((s) => s.name === 'media_put').length`), 1);

  // the markers become cues stuck to the clip
  assert.equal(await app.exec(`return document.querySelectorAll('.tl-sounddlg .sd-marklist li').length`), 2);
  await desk.click('.tl-sounddlg [data-s="make"]');
  await desk.untilToast('Made 2 cues from the markers.');
  const made = (await tags()).filter((t) => !t.kind).map((t) => [t.title, t.at, t.clip]);
  assert.deepEqual(made, [['Verse', 10, clip.id], ['Hook', 20, clip.id]]);

  // the clip panel: plays live, moved to 0:05 its stuck cues go along
  await noToasts();
  await desk.click(`.tl-sounddlg [data-clip="${clip.id}"] [data-s="edit"]`);
  await desk.until(() => desk.shown('.tl-clippanel'), 'clip panel');
  await desk.click('.tl-clippanel [data-c="mode"][data-v="live"]');
  await desk.clear('.tl-clippanel [data-c="at"]');
  await desk.type('.tl-clippanel [data-c="at"]', '0:05' + KEY.Enter);
  await waitFor(async () => (await tags()).find((t) => t.id === clip.id).at === 5, { what: 'clip moved' });
  assert.deepEqual((await tags()).filter((t) => !t.kind).map((t) => t.at), [15, 25]);
  assert.equal((await tags()).find((t) => t.id === clip.id).audio.mode, 'live');
  await noToasts();
  await desk.click('.tl-clippanel [data-c="done"]');
  await desk.click('.tl-sounddlg [data-s="done"]');

  // a note cue at 0:01 and the clip at 0:05 as the item runs, without any click on the page
  await app.exec(`CuesShared.prefs().midi.out = 'Nowhere';
    CuesShared.importCues([{ item: 'a', dept: '', tag: { id: 'n1', at: 1, title: 'Scene A', midi: { type: 'note', ch: 2, num: 64, val: 0 } } }], false);
    window.plays = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () { const r = play.call(this); window.plays.push(this); r.then(() => {}, (e) => { this.refused = e.name; }); return r; };`);
  await app.execAsync(`const done = arguments[0]; api.action('start').then(() => done(true));`);
  // a stored port the back end has not opened: its error, where this computer has MIDI at all
  // (without, the no-MIDI-system notice was given once already)
  if (existsSync('/dev/snd/seq')) await desk.untilToast('MIDI: No MIDI output chosen.');
  // the note-off goes with the note-on, for the back end to send 150 ms later
  const midi = await waitFor(async () => { const s = await app.exec(`return sent.filter((x) => x.name === 'midi_send')`); return s.length ? s : null; }, { what: 'note cue' });
  assert.deepEqual(midi.map((s) => s.args), [{ bytes: [0x91, 64, 1], later: [0x81, 64, 0], laterMs: 150 }]);
  const el = await waitFor(() => app.exec(`const e = plays.find((p) => p.currentTime > 0.5); return e ? { t: e.currentTime, refused: e.refused || null, live: Mixer.playing('live', arguments[0]) } : null`, clip.id),
    { what: 'live clip playing' });
  assert.equal(el.refused, null);
  assert.equal(el.live, true);
  const at = await app.exec(`return CuesShared.itemPosition(CuesShared.item('a')).t`);
  assert.ok(at >= 5, `the clip started at its place, item at ${at}`);
  // pausing the programme stops the live clip
  await app.execAsync(`const done = arguments[0]; api.action('togglePause').then(() => done(true));`);
  await waitFor(() => app.exec(`return !Mixer.playing('live', arguments[0])`, clip.id), { what: 'live clip stopped' });
  await app.execAsync(`const done = arguments[0]; api.action('reset').then(() => done(true));`);

  // From (in the file) keeps the clip's end in the file; deleting it leaves its cues, unstuck
  await app.exec(`CueSound.clipPanel('a', arguments[0])`, clip.id);
  await desk.until(() => desk.shown('.tl-clippanel'), 'clip panel again');
  await desk.clear('.tl-clippanel [data-c="in"]');
  await desk.type('.tl-clippanel [data-c="in"]', '0:10' + KEY.Enter);
  await waitFor(async () => (await tags()).find((t) => t.id === clip.id).dur === 20, { what: 'clip trimmed at its start' });
  assert.equal((await tags()).find((t) => t.id === clip.id).audio.in, 10);
  await noToasts();
  await desk.click('.tl-clippanel [data-c="delete"]');
  await desk.until(() => desk.shown('.modal.ask'), 'delete clip question');
  assert.equal(await app.exec(`return document.querySelector('.modal.ask .ask-msg').textContent`),
    'Delete the clip \u201cSong one\u201d? Its 2 stuck cues stay where they are.');
  await desk.click('.modal.ask [data-a="1"]');
  await waitFor(async () => !(await tags()).some((t) => t.kind === 'audio'), { what: 'clip deleted' });
  assert.deepEqual((await tags()).filter((t) => t.clip === '' && (t.title === 'Verse' || t.title === 'Hook')).map((t) => t.at), [15, 25]);
  assert.equal(await desk.shown('.tl-clippanel'), false);
});

test('the printed cue sheet: pages, "(continued)", three note lines at most, page numbers', async () => {
  const r = await app.execAsync(`const done = arguments[0];
    const drawn = [];
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (t, x, y) {
      // the desk's own previews draw meanwhile: only A4 pages count
      if (this.canvas.width === ReportPdf.W && this.canvas.height === ReportPdf.H) drawn.push({ c: this.canvas, t: String(t), x, y, font: this.font }); return fill.apply(this, arguments); };
    const notes = 'one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen '.repeat(4);
    const tags = Array.from({ length: 40 }, (_, i) => Timeline.normTag({ at: i * 10, title: 'Cue ' + i, desc: i === 0 ? notes : '', alertMin: i === 1 ? 0.5 : i === 2 ? 2 : 0, shift: i === 3 ? 60 : 0 }));
    const sections = [{ n: 1, title: 'Welcome', id: 'a', base: null, len: 600, tags }];
    CueFile.pdf(sections, 'Gala night').then((bytes) => {
      CanvasRenderingContext2D.prototype.fillText = fill;
      const head = new TextDecoder('latin1').decode(bytes.slice(0, 12));
      const text = new TextDecoder('latin1').decode(bytes);
      const pages = [...new Set(drawn.map((d) => d.c))];
      done({ head, count: (text.match(/\\/Type \\/Page /g) || []).length, pages: pages.length,
        texts: drawn.map((d) => d.t), noteLines: drawn.filter((d) => d.x === 256 && /(^| )16px /.test(d.font)).length,
        continued: drawn.filter((d) => d.t.endsWith('(continued)')).map((d) => pages.indexOf(d.c)) });
    }, (e) => done({ thrown: String(e) }));`);
  assert.ok(!r.thrown, r.thrown);
  assert.equal(r.head.slice(0, 8), '%PDF-1.4');
  assert.equal(r.count, 2);
  assert.equal(r.pages, 2);
  assert.deepEqual(r.continued, [1]);
  assert.ok(r.texts.includes('1. Welcome (continued)'));
  assert.ok(r.texts.includes('Page 1 of 2') && r.texts.includes('Page 2 of 2'));
  assert.equal(r.noteLines, 3);
  assert.ok(r.texts.includes('30 s') && r.texts.includes('2 min') && r.texts.includes('\u2014'));
  assert.ok(r.texts.includes('00:30 *'));
  assert.ok(r.texts.includes('* moved by a shift for a delay'));
});

test('the printed cue sheet shows clock times and department names whole, marks included', async () => {
  const r = await app.execAsync(`const done = arguments[0];
    const drawn = [];
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (t, x, y) {
      if (this.canvas.width === ReportPdf.W && this.canvas.height === ReportPdf.H) drawn.push({ t: String(t), x, w: this.measureText(String(t)).width }); return fill.apply(this, arguments); };
    const id = Cues.addDepts(['Stage management'])['stage management'];
    const d = Cues.depts().find((x) => x.id === id);
    d.areas = [{ id: 'bl', name: 'Backstage left' }];
    const base = new Date(); base.setHours(19, 58, 0, 0);
    const tags = [Timeline.normTag({ at: 125, title: 'Doors', dept: id, internal: true }),
      Timeline.normTag({ at: 3725, title: 'Bows', dept: id, area: 'bl', internal: true })];
    const sections = [{ n: 1, title: 'Welcome', id: 'a', base: base.getTime(), len: 7200, tags }];
    const clocks = tags.map((t) => TimerEngine.fmtTime(base.getTime() + 1000 * t.at));
    CueFile.pdf(sections, 'Gala night').then(() => {
      CanvasRenderingContext2D.prototype.fillText = fill;
      Cues.depts().splice(Cues.depts().indexOf(d), 1); CuesShared.commitDepts();
      done({ clocks, drawn });
    }, (e) => { CanvasRenderingContext2D.prototype.fillText = fill; done({ thrown: String(e) }); });`);
  assert.ok(!r.thrown, r.thrown);
  // the columns: At from x 82, Clock from 166, Department from 676 (each cell 12 px narrower than its column)
  const col = (x0, w) => r.drawn.filter((d) => d.x === x0).map((d) => { assert.ok(d.w <= w + 0.5, `${d.t}: ${d.w} px in ${w}`); return d.t; });
  assert.deepEqual(col(166, 78).filter((t) => t !== 'CLOCK'), r.clocks);
  assert.ok(!col(166, 78).some((t) => t.includes('\u2026')));
  const dept = col(676, 158).filter((t) => t !== 'DEPARTMENT').join(' ');
  assert.equal(dept, 'Stage management (only) Stage management \u00b7 Backstage left (only)');
});
