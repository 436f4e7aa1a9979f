// A conference day in the real app, compressed, run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" nice node bench/day/app-day.mjs [minutes] [phones]
// (ZQ_DAY_MINUTES and ZQ_DAY_PHONES do the same; default 40 minutes, 50 phones.)
// An 8-hour day is played in the given wall-clock minutes, so one simulated hour is minutes / 8.
// The desk runs a 60-item programme with Next every 5 s (round again when it finishes; every third
// round the programme is loaded afresh), a stage message every 5 s, a pause every 30 s, time
// added or taken every 20 s, slides going live and paging, two cues and a MIDI note on every
// item (the MIDI port answered by a stand-in in the page), crawlers on air; three screens open in
// windows and sent over NDI (the stand-in runtime): two moving (a speaker screen with the clock and
// crawler, a 3×3 multiview drawn on the page) and one still (the live page); the sharing server
// with 50 event streams, one of them replaced by a fresh login every 10 s, phones chatting every
// 4 s and the desk answering every 8 s, a cue edited from a phone every 30 s; the activity log
// fills as it goes.
// Every 10 s it reads the resident memory of the app and of each web process (the desk's, each
// output window's) from /proc; WebKitGTK tells the page nothing of its JavaScript heap, so the
// heap column is the desk's count of live page objects the bench can see (DOM nodes, canvases,
// lists the desk keeps). At the end, per process: the lowest and the median reading of each
// simulated hour, the least-squares slope of the lows per simulated hour, and the last hour's
// low against the first hour's and the second's (where it stood after its first hour).
import http from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { App, BUILD, makeHome, waitFor, freePort, sleep } from '../../tests/browser/lib/app.mjs';
import { deskReady } from '../../tests/browser/lib/desk.mjs';

const MINUTES = Number(process.argv[2] || process.env.ZQ_DAY_MINUTES) || 40;
const PHONES = Number(process.argv[3] || process.env.ZQ_DAY_PHONES) || 50;
// ZQ_DAY_SKIP leaves parts out to tell their shares apart: "ndi" (the screens open in windows
// only), "phones" (no sharing server, no phone chat or edits), "actions" (the programme only
// runs: no Next, messages, slides or chat from the desk).
const SKIP = new Set((process.env.ZQ_DAY_SKIP || '').split(',').filter(Boolean));
const HOURS = 8;
const SAMPLE_MS = 10000;
const STANDIN = process.env.ZQ_NDI_STANDIN || path.join(BUILD, 'ndi-standin/full/libndi.so.6');
const load = () => loadavg().map((x) => x.toFixed(1)).join(' / ');
const mb = (kb) => kb / 1024;
const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : '-');
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');

function rssKb(pid) {
  try { return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]); } catch { return NaN; }
}

const ITEMS = Array.from({ length: 60 }, (_, i) => ({
  id: 'i' + i, title: `Session ${i + 1}: ${['Welcome', 'Keynote', 'Panel', 'Break', 'Workshop', 'Q&A'][i % 6]}`,
  durationSec: 480, speaker: ['Ana', 'Kofi', 'Lee', 'Sam', 'Mira'][i % 5],
}));
const DECK = Array.from({ length: 6 }, (_, i) => ({ bg: '#101830',
  blocks: [{ t: 'h', text: `Slide ${i + 1}` }, { t: 'p', text: 'Doors close at eight. Drinks in the foyer. '.repeat(3) }] }));

const env = { GST_PLUGIN_FEATURE_RANK: 'fakeaudiosink:MAX', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus',
  GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
if (existsSync(STANDIN)) env.NDI_LIB_PATH = STANDIN;
// ZQ_DAY_BIN runs another build of the app (kept beside the build's own, for its web-process
// extension), so a before and an after can run side by side under the same load.
const app = await new App(makeHome(), env, process.env.ZQ_DAY_BIN || undefined).start();
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });
const streams = [];
let port = 0;
const errors = [];

const post = (p, body, token = '') => fetch(`http://127.0.0.1:${port}${p}`, {
  method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token }, body: JSON.stringify(body),
});
async function login(password) {
  const r = await post('/api/login', { password });
  return r.ok ? (await r.json()).token : null;
}
// An event stream read and thrown away, as a phone's live view does.
function openStream(token) {
  const s = { req: null, bytes: 0 };
  s.req = http.get({ host: '127.0.0.1', port, path: `/api/stream?token=${encodeURIComponent(token)}`, agent }, (res) => {
    res.on('data', (c) => { s.bytes += c.length; });
    res.on('error', () => {});
  });
  s.req.on('error', () => {});
  return s;
}

// What the page can tell of itself: lists the desk keeps and the objects the bench can count.
const COUNTS = `return {
  dom: document.getElementsByTagName('*').length,
  canvases: document.getElementsByTagName('canvas').length,
  activity: (() => { try { return JSON.parse(localStorage.getItem(ZQStore.key('zq-activity')) || '[]').length; } catch (e) { return -1; } })(),
  chat: Chat.forWeb().length,
  made: window.__made ? Object.assign({}, window.__made) : null,
}`;

try {
  await deskReady(app);
  await app.cmd('POST', '/timeouts', { script: 120000 });
  const deskPid = Math.min(...app.webPids());
  const appPid = app.appPids()[0];
  // Counts of what the page makes that holds memory beyond the JavaScript heap.
  await app.exec(`window.__made = { canvas: 0, bitmap: 0, urls: 0, timers: 0 };
    const ce = document.createElement.bind(document);
    document.createElement = function (t) { if (String(t).toLowerCase() === 'canvas') __made.canvas++; return ce.apply(document, arguments); };
    const cib = window.createImageBitmap;
    window.createImageBitmap = function () { __made.bitmap++; return cib.apply(window, arguments); };
    const cu = URL.createObjectURL, ru = URL.revokeObjectURL;
    URL.createObjectURL = function () { __made.urls++; return cu.apply(URL, arguments); };
    URL.revokeObjectURL = function () { __made.urls--; return ru.apply(URL, arguments); };
    const si = window.setInterval, ci = window.clearInterval, live = new Set();
    window.setInterval = function () { const id = si.apply(window, arguments); live.add(id); __made.timers = live.size; return id; };
    window.clearInterval = function (id) { live.delete(id); __made.timers = live.size; return ci.apply(window, arguments); };`);
  await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`, { title: 'Conference day', items: ITEMS });
  // two cues on every item, one with a MIDI note, fired as each item runs
  await app.exec(`const items = arguments[0];
    const list = [];
    items.forEach((it, i) => {
      list.push({ item: it.id, dept: '', tag: { id: 'c' + i, at: 0, title: 'Lights ' + (i + 1), midi: { type: 'note', ch: 1, num: 60 + (i % 12), val: 100 } } });
      list.push({ item: it.id, dept: '', tag: { id: 'd' + i, at: 2, title: 'Mics ' + (i + 1) } });
    });
    CuesShared.importCues(list, false);
    CuesShared.commitTimelines(['bench']);
    CuesShared.prefs().midi.out = 'Stand-in';
    const real = api.invoke;
    api.invoke = function (name) {
      if (name === 'midi_send') return Promise.resolve(null);
      if (name === 'midi_set') return Promise.resolve({ outputs: ['Stand-in'], inputs: [], virtual: false, virtualName: '', out: 'Stand-in', in: '', errors: [] });
      return real.apply(this, arguments);
    };`, ITEMS);
  // three screens in windows and over NDI: two moving, one still
  const shown = await app.execAsync(`const done = arguments[1], ndiOn = arguments[0];
    const base = api.getOutputs()[0];
    const mk = (id, name, layout, res, main) => Object.assign(JSON.parse(JSON.stringify(base)),
      { id, name, main, open: false, layout, ndi: { enabled: ndiOn, name: name + ' NDI', res } });
    const list = [mk('stage', 'Stage', { preset: 'speaker' }, '1280x720', true),
      mk('hall', 'Hall', { preset: 'multiview', grid: '3x3' }, '1920x1080', false),
      mk('foyer', 'Foyer', { preset: 'page' }, '1920x1080', false)];
    api.setOutputs(list);
    Promise.all(list.map((o) => api.openOutput(o))).then(() => {
      api.setOutputs(api.getOutputs().map((o) => Object.assign({}, o, { open: true })));
      return Screens._inner.syncNdiSenders();
    }).then(() => done(true), (e) => done(String(e)));`, !SKIP.has('ndi'));
  if (shown !== true) throw new Error('screens: ' + shown);
  await app.exec(`api.action('setCrawlers', [{ id: 'c1', name: 'News', text: 'Doors close at eight · Drinks in the foyer · Mind the step', on: true,
    startedAt: Date.now(), speed: 120, pos: 'top', size: 8, loops: 0 }]);`);
  port = await freePort();
  const r = SKIP.has('phones') ? { ok: true } : await app.invoke('web_start', { port, lan: false, controlPassword: 'op-secret', viewPassword: 'view', viewKey: null });
  if (!r.ok) throw new Error(r.error);
  if (!SKIP.has('phones')) await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/api/info`)).ok, { what: 'sharing server' });
  const opToken = SKIP.has('phones') ? '' : await login('op-secret');
  for (let i = 0; i < (SKIP.has('phones') ? 0 : PHONES); i++) {
    const token = i % 10 === 0 ? opToken : await login('view');
    if (!token) throw new Error('login refused');
    streams.push(openStream(token));
    if (i % 5 === 4) await sleep(300); // under the login limit
  }
  await waitFor(async () => (await app.exec(`return api.getOutputs().length`)) === 3, { what: 'screens' });
  await app.execAsync(`const done = arguments[0]; api.action('start').then(() => done(true));`);
  await sleep(2000);
  const outPids = app.webPids().filter((p) => p !== deskPid).sort((a, b) => a - b);
  const procs = [['app', appPid], ['desk web', deskPid], ...outPids.map((p, i) => [`window ${i + 1} web`, p])];
  const frames = await app.exec(`return NdiFrames.mode()`);
  console.log(`Compressed day: ${HOURS} h in ${MINUTES} min (1 simulated hour = ${f1(MINUTES / HOURS)} min), ${SKIP.has('phones') ? 0 : PHONES} phone streams, ${SKIP.size ? 'without ' + [...SKIP].join(', ') + ', ' : ''}` +
    `NDI ${env.NDI_LIB_PATH ? 'stand-in runtime' : 'off (no stand-in built)'}, frames ${frames}; processes ${procs.map(([n, p]) => n + ' ' + p).join(', ')}; load ${load()}`);

  const samples = []; // {t (simulated hours), rss: [kb per proc], counts}
  const t0 = Date.now(), end = t0 + MINUTES * 60000;
  let tick = 0, round = 0, nextSample = t0, chatN = 0;
  const step = async () => {
    const s = tick++;
    const phones = !SKIP.has('phones'), acts = !SKIP.has('actions');
    if (s % 5 === 0 && acts) {
      const status = await app.execAsync(`const done = arguments[0]; api.getState().then((p) => done(p.state.status));`);
      if (status === 'finished') {
        round++;
        if (round % 3 === 0) await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => api.action('start')).then(() => done(true));`, { title: 'Conference day', items: ITEMS });
        else await app.execAsync(`const done = arguments[0]; api.action('reset').then(() => api.action('start')).then(() => done(true));`);
      } else await app.exec(`api.action('next')`);
    }
    if (acts && s % 5 === 2) await app.exec(`api.action('setMessage', arguments[0])`, s % 10 === 2 ? { text: `Five minutes left (${s})`, flash: s % 20 === 2 } : '');
    if (acts && s % 30 === 10) await app.exec(`api.action('togglePause')`);
    if (acts && s % 30 === 13) await app.exec(`api.action('togglePause')`);
    if (acts && s % 20 === 7) await app.exec(`api.action('addTime', arguments[0])`, s % 40 === 7 ? 60000 : -30000);
    if (!acts) { /* no slides */ } else if (s % 15 === 4) await app.exec(`api.action('setSlide', { noteId: 'deck', title: 'Deck ' + arguments[1], pages: arguments[0], index: 0, fx: { type: 'fade', ms: 500 } })`, DECK, s);
    else if (s % 4 === 1) await app.exec(`api.action('nextPage')`);
    if (acts && s % 60 === 40) await app.exec(`api.action('setSlide', null)`);
    if (phones && s % 10 === 5) {
      // a fresh phone logs in and takes over one stream's place
      const token = await login('view');
      if (token) {
        const i = (s / 10 | 0) % streams.length;
        streams[i].req.destroy();
        streams[i] = openStream(token);
      }
    }
    if (phones && s % 4 === 3) {
      const res = await post('/api/chat', { name: ['Ann', 'Bo', 'Cy', 'Di'][chatN % 4], text: `Question ${++chatN}: can we have the mic on stage?` }, opToken);
      if (res.status !== 204 && errors.length < 20) errors.push(`chat ${res.status}`);
    }
    if (acts && s % 8 === 6) await app.exec(`document.getElementById('chatText').value = 'Desk here, on it (' + arguments[0] + ')'; Chat.send();`, s);
    if (phones && s % 30 === 20) {
      const item = await app.execAsync(`const done = arguments[0]; api.getState().then((p) => done(p.state.items[Math.max(0, p.state.currentIndex)].id));`);
      const res = await post('/api/timeline', { name: 'Sam', op: 'save', item, tag: { id: 'p' + s, at: 4, title: 'Phone cue ' + s } }, opToken);
      if (res.status !== 204 && errors.length < 20) errors.push(`timeline ${res.status}`);
    }
  };
  const sample = async () => {
    const counts = await app.exec(COUNTS);
    const rec = { t: (Date.now() - t0) / 60000 / (MINUTES / HOURS), rss: procs.map(([, p]) => rssKb(p)), counts, load: loadavg()[0] };
    samples.push(rec);
    console.log(`${f1(rec.t).padStart(4)} h  ` + procs.map(([n], i) => `${n} ${f0(mb(rec.rss[i]))}`).join('  ') +
      `  MB | dom ${counts.dom} canvases ${counts.canvases} activity ${counts.activity} chat ${counts.chat}` +
      (counts.made ? ` made: canvases ${counts.made.canvas} bitmaps ${counts.made.bitmap} urls ${counts.made.urls} intervals ${counts.made.timers}` : '') +
      ` | load ${f1(rec.load)}`);
  };
  while (Date.now() < end) {
    const at = Date.now();
    if (at >= nextSample) { await sample(); nextSample += SAMPLE_MS; }
    try { await step(); } catch (e) { if (errors.length < 20) errors.push(String(e.message || e).split('\n')[0]); }
    await sleep(Math.max(0, at + 1000 - Date.now()));
  }
  await sample();

  // lows per simulated hour, their slope, and the end against the first hour (warm-up: caches,
  // compiled code, the lists filling) and against the hour after it; medians beside them
  console.log(`\nLowest and median reading per simulated hour (MB), after ${tick} steps; load at the end ${load()}`);
  console.log('process'.padEnd(20) + Array.from({ length: HOURS }, (_, h) => `h${h + 1}`.padStart(7)).join('') + '   slope MB/h  h8 − h1  h8 − h2');
  for (const [i, [name]] of procs.entries()) {
    const per = (pick) => Array.from({ length: HOURS }, (_, h) => {
      const v = samples.filter((x) => x.t >= h && x.t < h + 1).map((x) => x.rss[i]).filter(Number.isFinite).sort((a, b) => a - b);
      return v.length ? mb(pick(v)) : NaN;
    });
    const lows = per((v) => v[0]), meds = per((v) => v[v.length >> 1]);
    const pts = lows.map((v, h) => [h + 0.5, v]).filter(([, v]) => Number.isFinite(v));
    const n = pts.length, mx = pts.reduce((a, [x]) => a + x, 0) / n, my = pts.reduce((a, [, y]) => a + y, 0) / n;
    const slope = pts.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0) / pts.reduce((a, [x]) => a + (x - mx) ** 2, 0);
    const last = lows[HOURS - 1];
    console.log(`${name} low`.padEnd(20) + lows.map((v) => f0(v).padStart(7)).join('') + f1(slope).padStart(13) +
      f1(last - lows[0]).padStart(9) + f1(last - lows[1]).padStart(9));
    console.log(`${name} median`.padEnd(20) + meds.map((v) => f0(v).padStart(7)).join(''));
  }
  if (errors.length) console.log('errors:', errors.join('; '));
} finally {
  for (const s of streams) s.req.destroy();
  await app.stop();
}
