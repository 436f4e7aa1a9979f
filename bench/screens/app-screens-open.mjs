// First and second opening of "Set up screens & NDI" in the real app, run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/screens/app-screens-open.mjs [runs] [idle ms]
// Each run starts the built binary with fresh data folders (nothing listed or granted before),
// waits for the desk and then `idle` ms (default 3000, an operator's first seconds), clicks the
// menu item and times, in the page, from the click to the dialog being shown; then closes it and
// opens it again. The dialog waits for the display list, the NDI status and the NDI sources and
// cameras, so the figure is the slowest of those on their first call.
import { loadavg } from 'node:os';
import { App, makeHome, waitFor, sleep } from '../../tests/browser/lib/app.mjs';

const RUNS = Number(process.argv[2]) || 5;
const IDLE = process.argv[3] === undefined ? 3000 : Number(process.argv[3]);
const ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];
const OPEN = `const done = arguments[0];
  const m = document.getElementById('outputsModal');
  const shown = () => m && !m.classList.contains('hidden');
  const t0 = performance.now();
  document.getElementById('btnOutputs').click();
  (function look() { if (shown()) done(performance.now() - t0); else requestAnimationFrame(look); })();`;
const CLOSE = `const done = arguments[0]; document.querySelector('#outputsModal [data-b="done"]').click();
  (function look() { if (document.getElementById('outputsModal').classList.contains('hidden')) done(true); else setTimeout(look, 10); })();`;

const l = loadavg();
console.log(`screens dialog, ${RUNS} runs, ${IDLE} ms after the desk is up; load average ${l.map((x) => x.toFixed(1)).join(' / ')} (1/5/15 min)`);
const first = [], second = [];
for (let i = 0; i < RUNS; i++) {
  const app = await new App(makeHome(), ENV).start();
  try {
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready" && !!document.getElementById("btnOutputs")'), { what: 'desk' });
    await sleep(IDLE);
    first.push(await app.execAsync(OPEN));
    await app.execAsync(CLOSE);
    second.push(await app.execAsync(OPEN));
  } finally { await app.stop(); }
}
const row = (name, a) => console.log(name.padEnd(16), `p50 ${q(a, 0.5).toFixed(0)} ms  max ${Math.max(...a).toFixed(0)} ms  (${a.map((x) => x.toFixed(0)).join(', ')})`);
row('first opening', first);
row('second opening', second);
