// Media store figures inside the real app (needs the built binary, ZQ_BUILD_DIR, default build/,
// and a display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/media/app-media.mjs [MiB] [road...]
// The copy (1.) runs once per road, each in an app of its own in the same run: "ring" (the
// web-process extension's ring, the app's road), "socket" (the loopback WebSocket,
// ZQ_RAW_RING=0), "scheme" (the "ipc" scheme, also ZQ_RAW_SOCKET=0); default ring and socket.
// The other figures are taken in the first road's app.
// 1. A file (default 1024 MiB) copied from the desk page in 8 MiB chunks with media_put, the page
//    holding one chunk at a time: MB/s, and the longest round trip of a concurrent app_info probe
//    (an event-loop command, so it waits behind each chunk's write on the GTK main loop).
// 2. 4 MiB ranges through "zqmedia" with fetch, one after another: p50 / p95 ms to the last byte.
// 3. 50 ranges through "zqmedia" at once: how many were answered 206.
// 4. The loopback form: the whole file streamed by this process, MB/s, and the app's resident
//    memory while 1 and then 8 such requests are open.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { App, makeHome, waitFor } from '../../tests/browser/lib/app.mjs';

const MIB = Number(process.argv[2]) || 1024;
const ROADS = process.argv.slice(3).length ? process.argv.slice(3) : ['ring', 'socket'];
const roadEnv = (road) => (road === 'ring' ? {} : road === 'socket' ? { ZQ_RAW_RING: '0' } : { ZQ_RAW_RING: '0', ZQ_RAW_SOCKET: '0' });
const load = () => loadavg().map((x) => x.toFixed(1)).join(' / ');
const CHUNK = 8 * 1024 * 1024;
const size = MIB * 1024 * 1024;

const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

console.log(`media store, ${MIB} MiB; load average ${load()} (1/5/15 min)`);
for (const road of ROADS) {
const app = await new App(makeHome(), roadEnv(road)).start();
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  const pid = app.appPids().find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('halvicor'));

  await app.cmd('POST', '/timeouts', { script: 600000 });
  const copy = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const size = arguments[0], CHUNK = arguments[1], buf = new Uint8Array(CHUNK);
      for (let i = 0; i < CHUNK; i++) buf[i] = i & 255;
      let probing = true, worst = 0;
      const probe = (async () => {
        while (probing) { const t = performance.now(); await HostApi.invoke('app_info', {}); worst = Math.max(worst, performance.now() - t);
          await new Promise(r => setTimeout(r, 2)); }
      })();
      const t0 = performance.now();
      for (let off = 0; off < size; off += CHUNK) {
        const part = buf.subarray(0, Math.min(CHUNK, size - off));
        part[0] = (off / CHUNK) & 255;
        await HostApi.invoke('media_put', part, {headers: {'x-name': 'bench.mp4', 'x-offset': String(off)}});
      }
      const ms = performance.now() - t0;
      probing = false; await probe;
      return {mbps: size / 1e6 / (ms / 1000), worst};
    })().then(done, e => done({error: String(e)}));`, size, CHUNK);
  console.log(`${road}: copy ${MIB} MiB in 8 MiB chunks: ${copy.mbps.toFixed(1)} MB/s; longest app_info round trip meanwhile ${copy.worst.toFixed(1)} ms`);

  const ranges = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const size = arguments[0], S = 4194304, times = [];
      for (let i = 0; i < 60; i++) {
        const start = Math.floor(Math.random() * Math.max(1, size - S));
        const t = performance.now();
        const r = await fetch('zqmedia://localhost/bench.mp4', {headers: {Range: 'bytes=' + start + '-' + (start + S - 1)}});
        const b = await r.arrayBuffer();
        if (r.status !== 206 || b.byteLength !== S) throw new Error('answer ' + r.status + ' ' + b.byteLength);
        times.push(performance.now() - t);
      }
      const t = performance.now();
      const all = await Promise.all(Array.from({length: 50}, (_, i) =>
        fetch('zqmedia://localhost/bench.mp4', {headers: {Range: 'bytes=' + (i * 1048576) + '-'}})
          .then(async r => { await r.arrayBuffer(); return r.status; }, () => 0)));
      return {times: times.slice(10), parallel: all.filter(s => s === 206).length, parallelMs: performance.now() - t};
    })().then(done, e => done({error: String(e)}));`, size);
  if (ranges.error) throw new Error(ranges.error);
  if (road !== ROADS[0]) { await app.invoke('media_delete', { name: 'bench.mp4' }); continue; }
  console.log(`zqmedia 4 MiB range: p50 ${q(ranges.times, 0.5).toFixed(0)} ms, p95 ${q(ranges.times, 0.95).toFixed(0)} ms`);
  console.log(`zqmedia 50 ranges at once: ${ranges.parallel} of 50 answered 206 in ${ranges.parallelMs.toFixed(0)} ms`);

  const base = await app.exec('return HostApi.mediaBase');
  const idle = rssKb(pid);
  let peak = idle;
  const sample = setInterval(() => { peak = Math.max(peak, rssKb(pid)); }, 20);
  const t0 = performance.now();
  const res = await fetch(base + 'bench.mp4');
  let got = 0;
  for await (const part of res.body) got += part.length;
  const mbps = got / 1e6 / ((performance.now() - t0) / 1000);
  const one = peak - idle;
  // 8 open requests read slowly: each keeps its slice in memory while the reader lags
  peak = rssKb(pid);
  const before8 = peak;
  const readers = await Promise.all(Array.from({ length: 8 }, () => fetch(base + 'bench.mp4')));
  const slow = readers.map(async (r) => { const rd = r.body.getReader(); for (let i = 0; i < 40; i++) { await rd.read(); await new Promise((ok) => setTimeout(ok, 10)); } await rd.cancel(); });
  await Promise.all(slow);
  clearInterval(sample);
  console.log(`loopback whole file: ${got === size ? 'complete' : 'SHORT ' + got}, ${mbps.toFixed(0)} MB/s; resident +${(one / 1024).toFixed(1)} MiB with 1 request, +${((peak - before8) / 1024 / 8).toFixed(1)} MiB per request with 8`);
  await app.invoke('media_delete', { name: 'bench.mp4' });
} finally {
  await app.stop();
}
}
console.log(`load average at the end ${load()}`);
