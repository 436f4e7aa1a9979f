// A MIDI note cue in the real app, sent to the in-process loopback port (tests/fixtures/midi,
// there is no sequencer here): the note-off leaves from the back end 150 ms after the note-on,
// whatever the desk page is doing then.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { App, BUILD, makeHome, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const MIDI_APP = path.join(BUILD, 'tests', 'cpp', 'zq_midi_app');

// The port's log: each message with the back end's monotonic time in µs.
const logged = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : '').split('\n').filter(Boolean)
  .map((l) => l.split(' ').map(Number)).map(([at, ...bytes]) => ({ at, bytes }));

test('a note cue\'s note-off is not held by a busy page', async () => {
  const home = makeHome();
  const log = path.join(home.base, 'midi.log');
  const app = await new App(home, { ZQ_TEST_MIDI_LOG: log }, MIDI_APP).start();
  try {
    const desk = new Desk(app);
    await desk.ready();
    await waitFor(() => app.exec('return typeof CueMidi === "object" && !!CuesShared.prefs()'), { what: 'cue scripts' });
    const ports = await app.execAsync(`const done = arguments[0]; CuesShared.prefs().midi.out = 'Loopback'; CueMidi.connect().then(done);`);
    assert.deepEqual([ports.out, ports.errors], ['Loopback', []]);

    // the cue fires; once its note-on is out, the page is held for 2 s
    const held = await app.execAsync(`const done = arguments[0];
      const inv = api.invoke;
      api.invoke = function (name) {
        const p = inv.apply(this, arguments);
        if (name === 'midi_send') { api.invoke = inv; p.then(() => { const t = performance.now(); while (performance.now() - t < 2000) {} done(performance.now() - t); }, (e) => done(String(e))); }
        return p;
      };
      CueMidi.send({ type: 'note', ch: 1, num: 60, val: 100 });`);
    assert.ok(held >= 2000, String(held));
    const [on, off] = await waitFor(() => { const l = logged(log); return l.length >= 2 ? l : null; }, { what: 'note-on and note-off at the port' });
    assert.deepEqual([on.bytes, off.bytes], [[0x90, 60, 100], [0x80, 60, 0]]);
    const after = (off.at - on.at) / 1000;
    assert.ok(after >= 150, `the note-off came ${after} ms after the note-on, before its 150 ms`);
    assert.ok(after < 1500, `the note-off came ${after} ms after the note-on: it waited for the page`);
  } finally {
    await app.stop();
  }
});
