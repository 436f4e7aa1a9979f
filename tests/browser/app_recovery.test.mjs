// A window whose web process ends comes back by itself, in the real app under Xvfb. The driver
// gives a session up once any of its pages ends, so what happens after an end is read from
// outside: the host's log line, the sharing server's event stream (the desk publishes its state
// there again once it is back), and the X server's window geometry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { App, waitFor, freePort, sleep } from './lib/app.mjs';
import { openStream as streamAt } from './lib/stream.mjs';

const PROGRAMME = { title: 'Gala', items: [{ id: 'a', title: 'Welcome', durationSec: 60 },
  { id: 'b', title: 'Keynote', durationSec: 600 }, { id: 'c', title: 'Close', durationSec: 300 }] };
const PASS = { id: 'p1', name: 'Crew', token: 'pass-token-recovery-0123456789', code: '123456',
  code_exp: Date.now() + 600000, perms: ['view'], revoked: false, screens: [] };

function geometry(title) {
  const out = execFileSync('xwininfo', ['-name', title], { encoding: 'utf8' });
  const n = (k) => Number(out.match(new RegExp(k + ':\\s+(-?\\d+)'))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}


// The state the desk drew, once it drew one (null before).
const deskState = (app) => app.execAsync(`const done = arguments[arguments.length - 1];
  if (document.documentElement.dataset.desk !== 'ready') { done(null); return; }
  api.getState().then((p) => done(JSON.parse(JSON.stringify(p.state))), () => done(null));`);

async function startDesk() {
  const app = await new App().start();
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html' && (await deskState(app)) !== null,
    { what: 'desk page' });
  const port = await freePort();
  const r = await app.invoke('web_start', { port, lan: false, controlPassword: 'op-secret', viewPassword: '', viewKey: null });
  assert.equal(r.ok, true, r.error);
  assert.equal((await app.invoke('web_set_passes', { json: JSON.stringify({ only: false, passes: [PASS] }) })).ok, true);
  await app.execAsync('const done = arguments[1]; api.action("load", arguments[0]).then(() => done(true), (e) => done(String(e)))',
    PROGRAMME);
  return { app, base: `http://127.0.0.1:${port}` };
}

// A phone's event stream: every snapshot with the time it came.
const openStream = (base) => streamAt(`${base}/api/stream?token=${PASS.token}`);

const logged = (app, text) => waitFor(() => app.driverLog.includes(text), { what: `log "${text}"` });

test('the desk and an output window come back after their pages end; a phone stream lives through it', async () => {
  const { app, base } = await startDesk();
  try {
    assert.deepEqual(await app.invoke('debug_crash_page', { label: 'out-none' }), { ok: false, error: 'window not found' });
    await app.execAsync('const done = arguments[0]; api.action("start").then(() => api.action("next")).then(() => done(true))');
    await waitFor(async () => { const s = await deskState(app); return s.status === 'running' && s.currentIndex === 1; },
      { what: 'second item running' });
    const deskPids = app.webPids();
    assert.deepEqual(await app.invoke('open_output', { id: 'stage', title: 'Stage', monitorName: '', monitorX: 0,
      monitorY: 0, fill: false }), { ok: true, value: null });
    await waitFor(() => app.webPids().length > deskPids.length, { what: 'the output\'s web process' });
    const outputPid = app.webPids().find((p) => !deskPids.includes(p));
    const place = geometry('Stage');
    const stream = openStream(base);
    await waitFor(() => stream.snaps.some((s) => s.snap.state.currentIndex === 1), { what: 'a snapshot on the stream' });
    assert.equal(stream.status, 200);
    const before = (await deskState(app)).items;

    // The session is in the desk's page, so the call is made after the script has answered.
    await app.exec('setTimeout(() => HostApi.invoke("debug_crash_page", { label: "main" }), 300); return true');
    await logged(app, 'window "main": its web process was ended by the program; reloading its page (restart 1)');
    const ended = Date.now();
    await waitFor(() => stream.snaps.some((s) => s.at > ended), { what: 'the reloaded desk publishing' });
    const back = stream.snaps.filter((s) => s.at > ended).pop().snap.state;
    assert.equal(back.status, 'running');
    assert.equal(back.currentIndex, 1);
    assert.deepEqual(back.items, before, 'every record of the run survives the reload');
    assert.equal(stream.open, true, 'the phone\'s stream stayed open');

    // The output window's page killed from outside: reloaded in place.
    process.kill(outputPid, 'SIGKILL');  // as the out-of-memory killer ends a process
    await logged(app, 'window "out-stage": its web process crashed; reloading its page (restart 1)');
    await waitFor(() => app.webPids().some((p) => !deskPids.includes(p) && p !== outputPid),
      { what: 'the output page\'s new web process' });
    assert.deepEqual(geometry('Stage'), place);
    stream.close();
  } finally {
    await app.stop();
  }
});

test('three ends within a minute leave a notice; its button brings the desk back', async () => {
  const { app, base } = await startDesk();
  try {
    const stream = openStream(base);
    await waitFor(() => stream.snaps.length > 0, { what: 'a snapshot on the stream' });
    for (let n = 1; n <= 3; n++) {
      const [pid] = app.webPids();
      const killed = Date.now();
      process.kill(pid, 'SIGKILL');
      await logged(app, `its web process crashed; ${n < 3 ? 'reloading its page' : 'it ended 3 times within 60 s, so the window shows a notice instead'} (restart ${n})`);
      await waitFor(() => app.webPids().length === 1 && app.webPids()[0] !== pid, { what: `page ${n} back` });
      // the next end must hit the reloaded desk, not a web process that has no page yet
      if (n < 3) await waitFor(() => stream.snaps.some((s) => s.at > killed), { what: `the desk publishing again after end ${n}` });
    }
    // The notice's button has the focus; Enter presses it. The notice cannot be watched from
    // here, so Enter is pressed again while nothing is published (the notice publishes nothing).
    const shown = Date.now();
    const win = execFileSync('xdotool', ['search', '--name', '^Halvicor Zivoridor$'], { encoding: 'utf8' }).trim().split('\n')[0];
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await waitFor(() => {
      if (stream.snaps.some((s) => s.at > shown)) return true;
      execFileSync('xdotool', ['key', 'Return']);
      return false;
    }, { what: 'the desk back and publishing', interval: 2500 });
    assert.equal(stream.snaps[stream.snaps.length - 1].snap.state.title, 'Gala');
    stream.close();
  } finally {
    await app.stop();
  }
});
