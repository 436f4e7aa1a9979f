// A 64 MiB api.saveFile from the desk of the real app: time from the call to the save dialog on
// screen, and the most memory the app's processes (the binary and WebKit's helpers) took on
// top of what they held before. Goal: under 1 s and under 80 MB. Needs the built binary
// (ZQ_BUILD_DIR, default build/) and a display; run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/save/app-save.mjs [MiB] [road...]
// Roads, one app each in the same run: "ring" (the web-process extension's ring, the app's),
// "socket" (the loopback WebSocket: ZQ_RAW_RING=0), "scheme" (the "ipc" scheme: also
// ZQ_RAW_SOCKET=0). Default: ring and socket.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { App, makeHome, sleep, waitFor } from '../../tests/browser/lib/app.mjs';

const MIB = Number(process.argv[2]) || 64;
const ROADS = process.argv.slice(3).length ? process.argv.slice(3) : ['ring', 'socket'];
export const roadEnv = (road) => (road === 'ring' ? {} : road === 'socket' ? { ZQ_RAW_RING: '0' } : { ZQ_RAW_RING: '0', ZQ_RAW_SOCKET: '0' });
const load = () => loadavg().map((x) => x.toFixed(1)).join(' / ');

function dialogWindows() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^halvicor-zivoridor$']).toString().trim().split('\n');
  } catch { return []; }
}
// The binary and everything below it.
function tree(pids) {
  const all = new Set(pids);
  let frontier = pids;
  while (frontier.length) {
    const next = [];
    for (const p of frontier) {
      const r = spawnSync('pgrep', ['-P', String(p)], { encoding: 'utf8' });
      for (const c of r.stdout.split(/\s+/).filter(Boolean).map(Number)) if (!all.has(c)) { all.add(c); next.push(c); }
    }
    frontier = next;
  }
  return [...all];
}
// Proportional set size: a page shared by two processes (the ring) counts once, as it costs.
function rssMB(pids) {
  let kb = 0;
  for (const p of pids) {
    try { kb += Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]); } catch { /* gone */ }
  }
  return kb / 1024;
}

console.log(`${MIB} MiB save; load average ${load()} (1/5/15 min)`);
for (const road of ROADS) {
const app = await new App(makeHome(), { GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/', ...roadEnv(road) }).start();
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec('return typeof api === "object" && document.readyState === "complete"'), { what: 'desk' });
  await app.exec(`const n = arguments[0] * 1048576; window.__big = new Uint8Array(n);
    for (let i = 0; i < n; i++) __big[i] = i & 255;`, MIB);
  await sleep(500);
  const pids = tree(app.appPids());
  const base = rssMB(pids);
  const earlier = new Set(dialogWindows());
  let peak = base;
  const t0 = performance.now();
  await app.exec(`api.saveFile({ name: 'big.bin', filterName: 'Data', extensions: ['bin'], bytes: __big })`);
  let dialogMs = null;
  while (performance.now() - t0 < 30000) {
    peak = Math.max(peak, rssMB(tree(pids)));
    if (dialogWindows().some((w) => !earlier.has(w))) { dialogMs = performance.now() - t0; break; }
    await sleep(10);
  }
  for (let i = 0; i < 20; i++) { peak = Math.max(peak, rssMB(tree(pids))); await sleep(25); }
  console.log(`${road.padEnd(6)} ${MIB} MiB save: dialog after ${dialogMs == null ? 'never' : dialogMs.toFixed(0) + ' ms'}, ` +
    `memory (PSS) ${base.toFixed(0)} MB before, ${(peak - base).toFixed(0)} MB more at most`);
  execFileSync('xdotool', ['key', 'Escape']);
} finally {
  await app.stop();
}
}
console.log(`load average at the end ${load()}`);
