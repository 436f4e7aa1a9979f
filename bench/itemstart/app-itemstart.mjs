// The desk page at the moment an item starts, in the real app, run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/itemstart/app-itemstart.mjs [rounds] [phones] [why|-] [busy loops]
// The second item holds a live sound clip at 0:00 (a 20 s 44.1 kHz stereo WAV in the media store)
// and a MIDI note cue at 0:00; two screens are open in windows and sent over NDI (the stand-in
// runtime, when built); the sharing server runs with phones connected (headless Chromium: the
// live view, the crew page and the remote, in turn). Each round starts the programme, lets the
// first item run 2 s, and presses Next. A 2 ms probe timer on the desk page notes every gap
// between its runs from 300 ms before Next to 2 s after: the longest gap is the longest task
// that held the page. The app is the test program with the in-process loopback MIDI port
// (build/tests/cpp/zq_midi_app; there is no sequencer here), which logs each message as it goes
// out: the note-off's delay is its time at the port minus the note-on's (due 150 ms). Goals:
// longest task under 50 ms; note-off delay under 200 ms at the 99th percentile at load 15.
// Desk → phone: a phone's event stream (read here, on a crew pass) stamps each snapshot as it
// arrives; the delay of an item start is the arrival of the first snapshot that carries the
// second item's run minus that run's actual start (the desk's clock; one machine). Crew phones
// drop a 0:00 cue when they first see the run 1.5 s or more after it began.
// Where perf is installed, the end also gives how much of a core the desk page's main thread
// uses while the item runs (perf's samples of the desk's web process over 4 s): the share that
// is not JavaScript (style, layout, drawing and compositing the page) does not show in timed calls.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { App, BUILD, makeHome, waitFor, freePort, sleep } from '../../tests/browser/lib/app.mjs';
import { phone } from '../../tests/fixtures/phone/desk.mjs';
import { openStream } from '../../tests/browser/lib/stream.mjs';
import { wav } from '../../tests/browser/lib/wav.mjs';

const ROUNDS = Number(process.argv[2]) || 10;
const PHONES = process.argv[3] === undefined ? 3 : Number(process.argv[3]);
// "why" as a fourth argument also times the page's own calls that commonly take long (media
// elements, audio, storage, canvases, markup, JSON, size and style reads with their caller) and
// prints the costliest of each round.
const WHY = process.argv[4] === 'why';
// A fifth argument starts that many busy loops beside the app for the rounds (a busy machine).
const BUSY = Number(process.argv[5]) || 0;
const STANDIN = path.join(BUILD, 'ndi-standin/full/libndi.so.6');
// ZQ_MIDI_APP: another build of that program (a "before" to compare with)
const MIDI_APP = process.env.ZQ_MIDI_APP ? path.resolve(process.env.ZQ_MIDI_APP) : path.join(BUILD, 'tests/cpp/zq_midi_app');
if (!existsSync(MIDI_APP)) throw new Error(`${MIDI_APP} is missing: build the tests (make build)`);
const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];
const load = () => loadavg().map((x) => x.toFixed(1)).join(' / ');


const env = { GST_PLUGIN_FEATURE_RANK: 'fakeaudiosink:MAX', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus',
  GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
if (existsSync(STANDIN)) env.NDI_LIB_PATH = STANDIN;
const home = makeHome();
// what the loopback port sent: each message with the back end's monotonic time in µs
const MIDI_LOG = env.ZQ_TEST_MIDI_LOG = path.join(home.base, 'midi.log');
// Each note-on with the note-off that followed it: the note-off's delay in ms (NaN when none came).
const noteOffDelays = () => {
  const sent = (existsSync(MIDI_LOG) ? readFileSync(MIDI_LOG, 'utf8') : '').split('\n').filter(Boolean)
    .map((l) => l.split(' ').map(Number)).map(([us, status]) => ({ ms: us / 1000, on: (status & 0xF0) === 0x90 }));
  return sent.flatMap((m, i) => (m.on ? [(sent.slice(i + 1).find((x) => !x.on) || { ms: NaN }).ms - m.ms] : []));
};
// The arrival of the first snapshot showing item `id` run from `start` on, minus `start`.
const phoneDelay = (id, start) => {
  const s = stream.snaps.find(({ snap: { state } }) => state.records && state.records[id] && state.records[id].actualStart === start &&
    state.items[state.currentIndex] && state.items[state.currentIndex].id === id);
  return s ? s.at - start : NaN;
};
let stream = null;
let busy = [];
const app = await new App(home, env, MIDI_APP).start();
const phones = [];
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec(`return document.documentElement.dataset.desk === 'ready' && typeof CueSound === 'object'`), { what: 'desk' });
  await app.cmd('POST', '/timeouts', { script: 120000 });
  await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`,
    { title: 'Bench', items: [{ id: 'a', title: 'Welcome', durationSec: 600, speaker: 'Ana' },
      { id: 'b', title: 'Opening song', durationSec: 300 }, { id: 'c', title: 'Talk', durationSec: 1200 }] });
  // the clip, copied into the media store by the sound dialog's own road, made live at 0:00
  const added = await app.execAsync(`const done = arguments[1];
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    CueSound.addSoundFile('b', new File([bytes], 'Opening song.wav', { type: 'audio/wav' })).then((t) => done(!!t), (e) => done(String(e)));`,
  wav(20).toString('base64'));
  if (added !== true) throw new Error('clip not added: ' + added);
  await app.exec(`const clip = CuesShared.sheet('b').find((t) => t.kind === 'audio'); clip.at = 0; clip.audio.mode = 'live';
    CuesShared.importCues([{ item: 'b', dept: '', tag: { id: 'n1', at: 0, title: 'Scene A', midi: { type: 'note', ch: 1, num: 60, val: 100 } } }], false);
    CuesShared.commitTimelines(['bench']);
    CuesShared.prefs().midi.out = 'Loopback';
    window.midiAt = [];
    const real = api.invoke;
    api.invoke = function (name) {
      if (name === 'midi_send') midiAt.push(performance.now());
      return real.apply(this, arguments);
    };`);
  const midiPorts = await app.execAsync(`const done = arguments[0]; CueMidi.connect().then(done);`);
  if (!midiPorts || midiPorts.out !== 'Loopback') throw new Error('no loopback MIDI port: ' + JSON.stringify(midiPorts));
  // two screens, open in windows and sent over NDI
  await app.execAsync(`const done = arguments[0];
    const base = api.getOutputs()[0];
    const a = JSON.parse(JSON.stringify(base)), b = JSON.parse(JSON.stringify(base));
    a.id = 'stage'; a.name = 'Stage'; a.main = true; a.open = false; a.layout = { preset: 'speaker' };
    a.ndi = { enabled: true, name: 'Stage NDI', res: '1280x720' };
    b.id = 'hall'; b.name = 'Hall'; b.main = false; b.open = false; b.layout = { preset: 'audience' };
    b.ndi = { enabled: true, name: 'Hall NDI', res: '1920x1080' };
    api.setOutputs([a, b]);
    Promise.all([api.openOutput(a), api.openOutput(b)]).then(() => {
      api.setOutputs(api.getOutputs().map((o) => Object.assign({}, o, { open: true })));
      return Screens._inner.syncNdiSenders();
    }).then(() => done(true), (e) => done(String(e)));`);
  // sharing with phones on the live view, the crew page and the remote
  const port = await freePort();
  const r = await app.invoke('web_start', { port, lan: false, controlPassword: 'op-secret', viewPassword: '', viewKey: null });
  if (!r.ok) throw new Error(r.error);
  const PASS = { id: 'bench', name: 'Lighting', token: 'bench-pass-token-0123456789abcdef', code: '654321',
    code_exp: Date.now() + 3600000, perms: ['view', 'crew'], revoked: false, screens: [] };
  const pr = await app.invoke('web_set_passes', { json: JSON.stringify({ only: false, passes: [PASS] }) });
  if (!pr.ok) throw new Error(pr.error);
  // a phone's event stream: each snapshot with the moment it arrived
  stream = openStream(`http://127.0.0.1:${port}/api/stream?token=${PASS.token}`);
  const pages = ['/web/view.html?home=1', '/web/crew.html', '/web/remote.html'];
  for (let i = 0; i < PHONES; i++) {
    const p = await phone();
    phones.push(p);
    await p.page.goto(`http://127.0.0.1:${port}${pages[i % pages.length]}`);
    if (pages[i % pages.length].includes('remote')) { await p.page.fill('#pw', 'op-secret'); await p.page.click('#loginGo'); }
  }
  await sleep(3000);
  if (WHY) {
    await app.exec(`window.why = [];
      const wrap = (obj, key, name) => { const f = obj[key]; if (typeof f !== 'function') return;
        obj[key] = function () { const t = performance.now(); try { return f.apply(this, arguments); } finally { const d = performance.now() - t; if (d >= 2) why.push([t, d, name]); } }; };
      const setter = (proto, key, name) => { const d0 = Object.getOwnPropertyDescriptor(proto, key); if (!d0 || !d0.set) return;
        Object.defineProperty(proto, key, { configurable: true, get: d0.get, set(v) { const t = performance.now(); try { d0.set.call(this, v); } finally { const d = performance.now() - t; if (d >= 2) why.push([t, d, name]); } } }); };
      wrap(HTMLMediaElement.prototype, 'play', 'media play');
      wrap(HTMLMediaElement.prototype, 'pause', 'media pause');
      wrap(HTMLMediaElement.prototype, 'load', 'media load');
      setter(HTMLMediaElement.prototype, 'src', 'media src');
      setter(HTMLMediaElement.prototype, 'currentTime', 'media currentTime');
      setter(Element.prototype, 'innerHTML', 'innerHTML');
      wrap(Storage.prototype, 'setItem', 'localStorage.setItem');
      wrap(JSON, 'stringify', 'JSON.stringify');
      wrap(CanvasRenderingContext2D.prototype, 'drawImage', 'canvas drawImage');
      wrap(CanvasRenderingContext2D.prototype, 'getImageData', 'canvas getImageData');
      wrap(CanvasRenderingContext2D.prototype, 'fillText', 'canvas fillText');
      wrap(api, 'action', 'api.action');
      ['Mixer.sync', 'OutputRender.draw', 'DeskList.renderList', 'Screens.renderTab'].forEach((n) => { const [o, k] = n.split('.'); if (window[o]) wrap(window[o], k, n); });
      // size and style reads: the first after a change pays the style and layout of everything changed
      const caller = () => ((new Error().stack || '').split(String.fromCharCode(10))[3] || '').split('@')[0] || '?';
      const read = (proto, key) => { const d0 = Object.getOwnPropertyDescriptor(proto, key); if (!d0) return;
        const note = (t) => { const d = performance.now() - t; if (d >= 2) why.push([t, d, key + ' in ' + caller()]); };
        if (d0.get) Object.defineProperty(proto, key, { configurable: true, set: d0.set, get() { const t = performance.now(); try { return d0.get.call(this); } finally { note(t); } } });
        else if (typeof d0.value === 'function') proto[key] = function () { const t = performance.now(); try { return d0.value.apply(this, arguments); } finally { note(t); } }; };
      ['offsetHeight', 'offsetWidth', 'offsetTop', 'offsetLeft', 'offsetParent'].forEach((k) => read(HTMLElement.prototype, k));
      ['clientWidth', 'clientHeight', 'scrollWidth', 'scrollHeight', 'scrollTop', 'getBoundingClientRect', 'getClientRects', 'scrollIntoView'].forEach((k) => read(Element.prototype, k));
      read(window, 'getComputedStyle');
      const AC = window.AudioContext || window.webkitAudioContext;
      if (AC) window.AudioContext = function () { const t = performance.now(); const c = new AC(); const d = performance.now() - t; if (d >= 2) why.push([t, d, 'new AudioContext']); return c; };
      const A = window.Audio;
      window.Audio = function () { const t = performance.now(); const a = new A(); const d = performance.now() - t; if (d >= 2) why.push([t, d, 'new Audio']); return a; };`);
  }

  const frames = await app.exec(`return NdiFrames.mode()`);
  console.log(`${ROUNDS} item starts, ${PHONES} phones, NDI ${env.NDI_LIB_PATH ? 'stand-in runtime' : 'off (no stand-in built)'}, NDI frames read ${frames === 'worker' ? 'in the worker' : 'on the page (' + frames + ')'}; load average ${load()} (1/5/15 min)`);
  busy = Array.from({ length: BUSY }, () => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  if (BUSY) { await sleep(3000); console.log(`${BUSY} busy loops beside the app; load average ${load()}`); }
  const longest = [], late = [], rows = [], delays = [];
  for (let i = 0; i < ROUNDS; i++) {
    stream.snaps.length = 0;
    await app.execAsync(`const done = arguments[0]; api.action('reset').then(() => api.action('start')).then(() => done(true));`);
    await sleep(2000);
    const m = await app.execAsync(`const done = arguments[0];
      midiAt.length = 0;
      if (window.why) why.length = 0;
      const gaps = [];
      let last = performance.now(), t0 = last + 300;
      const probe = setInterval(() => { const t = performance.now(); gaps.push([last - t0, t - last - 2]); last = t; }, 2);
      setTimeout(() => { t0 = performance.now(); api.action('next'); }, 300);
      setTimeout(() => {
        clearInterval(probe);
        const top = gaps.filter((g) => g[0] > -300).sort((x, y) => y[1] - x[1]).slice(0, 4);
        const calls = window.why ? why.map((w) => [w[0] - t0, w[1], w[2]]).sort((x, y) => y[1] - x[1]).slice(0, 8) : [];
        api.getState().then((p) => done({ top, midi: midiAt.map((t) => t - t0), live: Mixer.playing('live'), calls,
          start: p.state.records.b && p.state.records.b.actualStart }));
      }, 2300);`);
    const delay = phoneDelay('b', m.start);
    delays.push(delay);
    longest.push(m.top[0][1]);
    rows.push(`  round ${i + 1}: longest ${m.top[0][1].toFixed(0)} ms at +${m.top[0][0].toFixed(0)} ms (next: ${m.top.slice(1).map((g) => g[1].toFixed(0) + ' at +' + g[0].toFixed(0)).join(', ')}); ` +
      `note-on sent +${(m.midi[0] ?? NaN).toFixed(0)} ms; clip ${m.live ? 'playing' : 'not playing'}; ` +
      `on the phone ${delay.toFixed(0)} ms after the start` +
      (m.calls.length ? '\n    ' + m.calls.map((c) => `${c[2]} ${c[1].toFixed(0)} ms at +${c[0].toFixed(0)}`).join('; ') : ''));
  }
  busy.forEach((b) => b.kill());
  // read once the rounds are over: a round's note-off may come after its 2.3 s
  await waitFor(() => noteOffDelays().every((d) => !Number.isNaN(d)), { timeout: 5000, what: 'the last note-off' }).catch(() => {});
  late.push(...noteOffDelays());
  rows.forEach((x, i) => console.log(x + `; note-off ${late[i] === undefined ? '-' : late[i].toFixed(0)} ms after the note-on`));
  console.log(`longest task: p50 ${q(longest, 0.5).toFixed(0)} ms, max ${Math.max(...longest).toFixed(0)} ms (goal < 50 ms)`);
  console.log(`first item start of the session: longest task ${longest[0].toFixed(0)} ms; the others max ${ROUNDS > 1 ? Math.max(...longest.slice(1)).toFixed(0) : '-'} ms`);
  console.log(`note-off after the note-on, at the port (${late.length} notes): p50 ${q(late, 0.5).toFixed(0)} ms, p99 ${q(late, 0.99).toFixed(0)} ms, ` +
    `max ${Math.max(...late).toFixed(0)} ms (due at 150 ms; goal p99 < 200 ms)`);
  const seen = delays.filter((d) => !Number.isNaN(d));
  console.log(`desk \u2192 phone delay of the item start's state: p50 ${seen.length ? q(seen, 0.5).toFixed(0) : '-'} ms, ` +
    `p99 ${seen.length ? q(seen, 0.99).toFixed(0) : '-'} ms, max ${seen.length ? Math.max(...seen).toFixed(0) : '-'} ms` +
    `${seen.length < delays.length ? `; ${delays.length - seen.length} of ${delays.length} not seen within the round (2.3 s after Next)` : ''} (phones drop a 0:00 cue from 1500 ms)`);
  console.log(`load average at the end ${load()}`);
  if (spawnSync('perf', ['--version']).status === 0) {
    // the desk's page is the first web process the binary starts; its main thread has its id
    const wp = Math.min(...app.webPids());
    const dir = mkdtempSync(path.join(tmpdir(), 'itemstart-perf-'));
    try {
      spawnSync('perf', ['record', '-q', '-e', 'cpu-clock', '-F', '1000', '-p', String(wp), '-o', path.join(dir, 'p.data'), '--', 'sleep', '4']);
      const tids = spawnSync('perf', ['script', '-i', path.join(dir, 'p.data'), '-F', 'tid'], { encoding: 'utf8', maxBuffer: 1 << 28 }).stdout.split('\n').map((x) => x.trim()).filter(Boolean);
      const main = tids.filter((t) => Number(t) === wp).length;
      console.log(`desk page while the item runs: main thread ${(main / 40).toFixed(0)} % of a core, whole web process ${(tids.length / 40).toFixed(0)} % (perf, 4 s); clip ${await app.exec(`return Mixer.playing('live')`) ? 'playing' : 'ended'}; load ${load()}`);
    } finally { rmSync(dir, { recursive: true, force: true }); }
  }
} finally {
  busy.forEach((b) => b.kill());
  if (stream) stream.close();
  for (const p of phones) await p.close().catch(() => {});
  await app.stop();
}
