// Cold start of the real app, run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup/app-start.mjs [runs]
// Each run starts the built binary through WebKitWebDriver with fresh data folders and reads
// the pages' own paint timing: from the moment the session was asked for (the driver then starts
// the program) to the splash page's first contentful paint, and to the desk's. The driver's own
// start is inside the figure (a few ms; it is the same for every run).
import { loadavg } from 'node:os';
import { App, makeHome, waitFor } from '../../tests/browser/lib/app.mjs';

const RUNS = Number(process.argv[2]) || 5;
const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];
const paint = `const e = performance.getEntriesByType('paint').find((x) => x.name === 'first-contentful-paint');
  return e ? [location.pathname, performance.timeOrigin + e.startTime] : [location.pathname, null];`;

const l = loadavg();
console.log(`cold start, ${RUNS} runs; load average ${l.map((x) => x.toFixed(1)).join(' / ')} (1/5/15 min)`);
const splash = [], desk = [];
for (let i = 0; i < RUNS; i++) {
  const app = new App(makeHome());
  const t0 = Date.now();
  await app.start();
  try {
    // the splash hands over to the desk by itself; catch it while it is up
    const first = await waitFor(() => app.exec(paint).then((r) => (r[1] ? r : null)), { what: 'a painted page', interval: 5 });
    if (first[0].endsWith('splash.html')) splash.push(first[1] - t0);
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    const d = await waitFor(() => app.exec(paint).then((r) => (r[1] ? r : null)), { what: 'desk painted', interval: 20 });
    desk.push(d[1] - t0);
  } finally { await app.stop(); }
}
const row = (name, a) => console.log(name.padEnd(24), a.length ? `p50 ${q(a, 0.5).toFixed(0)} ms  max ${Math.max(...a).toFixed(0)} ms  (${a.length} runs)` : 'not caught');
row('start → splash painted', splash);
row('start → desk painted', desk);
