// The NDI frame road in the real app, end to end: the desk's send loop draws 1, 2 or 4 moving
// 1920×1080 screens or one 3840×2160 screen (speaker layout, running clock, a crawler on air) and
// sends them to the stand-in NDI runtime. Run by hand (needs -DZQ_BENCH=ON for the probe program):
//   cmake -DZQ_BENCH=ON build && make -C build zq_probe_app
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/ndi-send/app-ndi-send.mjs [seconds] [road...]
// ZQ_PROBE_BINS="before=/path/to/zq_probe_app,after=build/bench/zq_probe_app" runs every case on each
// binary in turn (a fresh app each), so a before and an after see the same load. ZQ_NDI_CASES
// picks cases by part of their label ("2160p"); ZQ_NDI_STANDIN names another stand-in runtime.
// Roads: "worker" (the app's road: NdiFrames reads back in its worker) and "page" (draw and
// getImageData on the desk's main thread, the earlier road, put back for comparison), each over
// the web-process extension's shared-memory ring (the app's channel, "/ring"), the loopback
// command socket ("/socket": the app started with ZQ_RAW_RING=0) or the "ipc" scheme ("/scheme":
// ZQ_RAW_RING=0 and ZQ_RAW_SOCKET=0). Without a channel a road goes over the ring.
// Per case it prints: new frames per second reaching the runtime per screen; the frames per
// second per screen the page handed over with ndi_frame and the share of them the sender never
// sent (replaced in its slot by a newer one before its next 33 ms tick took it); the p95 interval
// between new frames; hand-over → send (from the page's ndi_frame call to the sender handing that
// frame to the runtime, which includes any wait for the sender's clock; each frame carries its
// number in its first 8 bytes); the main-loop stall, the GTK main loop's 2 ms probe (delay beyond
// its period, p50/p95/p99/max); CPU of each process over the window; on the page, a frame's drawing and
// read-back (NdiFrames.pixels) and its ndi_frame call until answered.
import { readFileSync, readdirSync, existsSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { App, BUILD, makeHome, waitFor, sleep } from '../../tests/browser/lib/app.mjs';

const SECONDS = Number(process.argv[2]) || 10;
const ROADS = process.argv.slice(3).length ? process.argv.slice(3) : ['worker/ring', 'worker/socket', 'worker/scheme'];
const CASES = [['1 × 1080p', 1, '1920x1080'], ['2 × 1080p', 2, '1920x1080'], ['4 × 1080p', 4, '1920x1080'], ['1 × 2160p', 1, '3840x2160']]
  .filter(([label]) => !process.env.ZQ_NDI_CASES || process.env.ZQ_NDI_CASES.split(',').some((c) => label.includes(c.trim())));
const PROBE = path.join(BUILD, 'bench/zq_probe_app');
const BINS = process.env.ZQ_PROBE_BINS
  ? process.env.ZQ_PROBE_BINS.split(',').map((b) => { const i = b.indexOf('='); return [b.slice(0, i), path.resolve(b.slice(i + 1))]; })
  : [['', PROBE]];
const STANDIN = process.env.ZQ_NDI_STANDIN ? path.resolve(process.env.ZQ_NDI_STANDIN) : path.join(BUILD, 'ndi-standin/full/libndi.so.6');
const LOG = path.join(tmpdir(), `zq-ndi-log-${process.pid}.txt`);
const PROBE_OUT = path.join(tmpdir(), `zq-probe-${process.pid}.bin`);
const HZ = 100; // clock ticks per second of /proc/PID/stat

const q = (a, p) => { if (!a.length) return NaN; const s = a.slice().sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const f1 = (v) => Number.isFinite(v) ? v.toFixed(1) : '-';

function procs(rootPid) {
  const all = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const st = readFileSync(`/proc/${d}/stat`, 'utf8');
      const name = st.slice(st.indexOf('(') + 1, st.lastIndexOf(')'));
      const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
      all.set(Number(d), { pid: Number(d), name, ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]) });
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (pid) => { for (const p of all.values()) if (p.ppid === pid) { out.push(p); walk(p.pid); } };
  walk(rootPid);
  return out;
}

function probeSamples(t0, t1) {
  const b = readFileSync(PROBE_OUT);
  const out = [];
  for (let o = 0; o + 16 <= b.length; o += 16) {
    const at = Number(b.readBigInt64LE(o)) / 1000;
    if (at >= t0 && at <= t1) out.push(Math.max(0, Number(b.readBigInt64LE(o + 8)) / 1000));
  }
  return out;
}

function logLines(t0, t1) {
  if (!existsSync(LOG)) return [];
  return readFileSync(LOG, 'utf8').split('\n').filter(Boolean).map((l) => {
    const [at, ...rest] = l.split(' ');
    const head = rest.pop(), sum = rest.pop(), fourcc = rest.pop(), h = Number(rest.pop()), w = Number(rest.pop());
    return { at: Number(at), name: rest.join(' '), w, h, fourcc, sum, seq: parseInt(head.slice(0, 8), 16) };
  }).filter((r) => r.at >= t0 && r.at <= t1);
}

// In the desk page: numbers every ndi_frame in its first 8 bytes and notes when it was called,
// how long the call took to answer, and how long each frame's drawing and read-back took.
function stamp() {
  window.__ndiCalls = new Map();
  window.__ndiTimes = { read: [], call: [] };
  let n = 0;
  const real = api.invoke;
  const pixels = NdiFrames.pixels;
  NdiFrames.pixels = function () {
    const t0 = performance.now();
    return pixels.apply(this, arguments).then((px) => { window.__ndiTimes.read.push(performance.now() - t0); return px; });
  };
  api.invoke = function (name, body, opts) {
    if (name === 'ndi_frame' && body && body.byteLength >= 8) {
      n = (n + 1) >>> 0;
      const v = new DataView(body.buffer, body.byteOffset, 8);
      v.setUint32(0, n);
      v.setUint32(4, 0x5a5a5a5a);
      window.__ndiCalls.set(n, Date.now());
      const t0 = performance.now();
      const p = real.apply(this, arguments);
      p.then(() => window.__ndiTimes.call.push(performance.now() - t0), () => {});
      return p;
    }
    return real.apply(this, arguments);
  };
}

// The earlier road: draw and read back on the page.
function pageRoad(on) {
  if (!window.__workerPixels) window.__workerPixels = NdiFrames.pixels;
  NdiFrames.pixels = on ? function (slot, id, state, layout, now, media) {
    if (!slot.canvas) {
      slot.canvas = document.createElement('canvas');
      slot.canvas.width = slot.w; slot.canvas.height = slot.h;
      slot.context = slot.canvas.getContext('2d', { willReadFrequently: true });
    }
    OutputRender.draw(slot.context, slot.w, slot.h, state, layout, now, media);
    const d = slot.context.getImageData(0, 0, slot.w, slot.h).data;
    return Promise.resolve(new Uint8Array(d.buffer, d.byteOffset, d.byteLength));
  } : window.__workerPixels;
}

async function setScreens(app, n, res) {
  await app.execAsync(`const done = arguments[arguments.length - 1];
    const [n, res] = arguments;
    const base = api.getOutputs()[0];
    const list = [];
    for (let i = 0; i < Math.max(1, n); i++) {
      const s = JSON.parse(JSON.stringify(base));
      s.id = i ? 'bench' + i : base.id; s.name = 'Bench ' + i; s.open = false; s.main = i === 0;
      s.layout = { preset: 'speaker' };
      s.ndi = { enabled: n > 0, name: 'Bench ' + i, res };
      list.push(s);
    }
    api.setOutputs(list);
    Screens._inner.syncNdiSenders().then(() => done(true), (e) => done(String(e)));`, n, res);
  await waitFor(async () => (await app.invoke('ndi_status')).value.running.length === n, { what: `${n} senders`, timeout: 20000 });
}

async function runChannel(channel, roads, bin = PROBE, label0 = '', cases = CASES) {
  rmSync(LOG, { force: true });
  const home = makeHome();
  const env = { NDI_LIB_PATH: STANDIN, ZQ_NDI_STANDIN_LOG: LOG, ZQ_PROBE_OUT: PROBE_OUT,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' };
  if (channel !== 'ring') env.ZQ_RAW_RING = '0';
  if (channel === 'scheme') env.ZQ_RAW_SOCKET = '0';
  const app = await new App(home, env, bin).start();
  try {
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready" && typeof NdiFrames === "object"'), { what: 'desk' });
    await app.exec(`api.action('start');
      api.action('setCrawlers', [{ id: 'c1', name: 'News', text: 'Doors close at eight · Drinks in the foyer · Mind the step', on: true,
        startedAt: Date.now(), speed: 120, pos: 'top', size: 8, loops: 0 }]);`);
    await app.exec(`(${stamp})()`);
    for (const road of roads) {
      await app.exec(`(${pageRoad})(arguments[0])`, road === 'page');
      for (const [label, n, res] of cases) {
        await setScreens(app, n, res);
        await sleep(2000); // warm-up: first frames, canvases and buffers made
        const t0 = Date.now();
        const c0 = procs(app.driver.pid);
        await sleep(SECONDS * 1000);
        const t1 = Date.now();
        const c1 = procs(app.driver.pid);
        const calls = new Map(await app.exec('return [...window.__ndiCalls.entries()]'));
        const times = await app.exec('return window.__ndiTimes');
        await app.exec('window.__ndiCalls.clear(); window.__ndiTimes = { read: [], call: [] }');
        const lines = logLines(t0, t1);
        const byName = new Map();
        for (const r of lines) (byName.get(r.name) || byName.set(r.name, []).get(r.name)).push(r);
        const fps = [], gaps = [], lat = [];
        for (const rs of byName.values()) {
          fps.push(rs.length / ((t1 - t0) / 1000));
          for (let i = 1; i < rs.length; i++) gaps.push(rs[i].at - rs[i - 1].at);
          for (const r of rs) if (calls.has(r.seq)) lat.push(r.at - calls.get(r.seq));
        }
        while (fps.length < n) fps.push(0);
        // frames the page handed over in the window, and those of them the sender never sent
        // (a newer one replaced it in the slot before the sender's next tick took it)
        const seen = new Set(lines.map((r) => r.seq));
        const handed = [...calls.entries()].filter(([, at]) => at >= t0 && at <= t1 - 100);
        const sent = handed.length / n / ((t1 - 100 - t0) / 1000);
        const lost = handed.length ? handed.filter(([seq]) => !seen.has(seq)).length / handed.length * 100 : NaN;
        const probe = probeSamples(t0, t1);
        const cpu = (name) => {
          const sum = (list) => list.filter((p) => p.name.startsWith(name)).reduce((a, p) => a + p.cpu, 0);
          return f1((sum(c1) - sum(c0)) / HZ / ((t1 - t0) / 1000) * 100);
        };
        const appName = path.basename(bin).slice(0, 15);
        console.log(`${label0 ? label0 + ' ' : ''}${road}/${channel}`.padEnd(14), label.padEnd(11), f1(fps.reduce((a, b) => a + b, 0) / n).padStart(10),
          `${f1(sent)} / ${f1(lost)}`.padStart(13), f1(q(gaps, 0.95)).padStart(11),
          `${f1(q(lat, 0.5))} / ${f1(q(lat, 0.95))}`.padStart(23),
          `${f1(q(probe, 0.5))} / ${f1(q(probe, 0.95))} / ${f1(q(probe, 0.99))} / ${f1(Math.max(...probe))}`.padStart(31),
          `${cpu(appName)} / ${cpu('WebKitWebProces')} / ${cpu('WebKitNetworkPr')}`.padStart(24),
          `${f1(q(times.read, 0.5))} / ${f1(q(times.read, 0.95))}`.padStart(14), `${f1(q(times.call, 0.5))} / ${f1(q(times.call, 0.95))}`.padStart(14));
      }
      await setScreens(app, 0, '1920x1080');
    }
  } finally {
    await app.stop();
    rmSync(LOG, { force: true });
    rmSync(PROBE_OUT, { force: true });
  }
}

for (const [, bin] of BINS) if (!existsSync(bin)) throw new Error(`${bin} is missing: configure with -DZQ_BENCH=ON and build zq_probe_app`);
const l = loadavg();
console.log(`NDI road in the app, ${SECONDS} s per case; load average ${l.map((x) => x.toFixed(1)).join(' / ')} (1/5/15 min); roads ${ROADS.join(', ')}`);
console.log('road/channel  case        fps/screen  handed/s lost%  p95 gap ms  hand-over→send p50/p95  loop stall p50/p95/p99/max ms   CPU % app / web / net  draw+read p50/p95  call p50/p95 ms');
for (const channel of ['ring', 'socket', 'scheme']) {
  const roads = ROADS.filter((r) => (r.split('/')[1] || 'ring') === channel).map((r) => r.split('/')[0]);
  if (!roads.length) continue;
  if (BINS.length === 1) await runChannel(channel, roads, BINS[0][1]);
  else for (const c of CASES) for (const [name, bin] of BINS) await runChannel(channel, roads, bin, name, [c]);
}
const l2 = loadavg();
console.log(`load average at the end ${l2.map((x) => x.toFixed(1)).join(' / ')}`);
