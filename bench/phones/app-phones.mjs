// Desk action → phones in the real app, run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/phones/app-phones.mjs [streams] [actions]
// The app's sharing server on 127.0.0.1 with N open event streams (read here, in a process apart
// from the app); the desk page sets a stage message (its own action, so the desk's 40 ms publish
// debounce is inside the figure) every 250 ms; per action, the time from the action in the desk
// to the last stream that has the new message. The first 5 actions are a warm-up.
import http from 'node:http';
import { loadavg } from 'node:os';
import { App, makeHome, waitFor, freePort, sleep } from '../../tests/browser/lib/app.mjs';

const STREAMS = Number(process.argv[2]) || 1000;
const ACTIONS = Number(process.argv[3]) || 105;
const WARMUP = 5;
const PASS = { id: 'p1', name: 'Bench', token: 'pass-token-bench-phones-0123456789', code: '123456',
  code_exp: Date.now() + 3600000, perms: ['view'], revoked: false, screens: [] };
const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];

const app = await new App(makeHome(), { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' }).start();
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });
const reqs = [];
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk state' });
  const port = await freePort();
  const r = await app.invoke('web_start', { port, lan: false, controlPassword: 'op-secret', viewPassword: '', viewKey: null });
  if (!r.ok) throw new Error(r.error);
  await app.invoke('web_set_passes', { json: JSON.stringify({ only: false, passes: [PASS] }) });
  const last = new Map(); // action -> [count, last receipt ms]
  let open = 0;
  for (let i = 0; i < STREAMS; i++) {
    reqs.push(http.get({ host: '127.0.0.1', port, path: `/api/stream?token=${PASS.token}`, agent }, (res) => {
      open++;
      res.setEncoding('utf8');
      let tail = '';
      let seen = 0;
      res.on('data', (chunk) => {
        const text = tail + chunk;
        const at = Date.now();
        const re = /bench-(\d+)"/g;
        let m;
        while ((m = re.exec(text))) {
          const n = Number(m[1]);
          if (n <= seen) continue;
          seen = n;
          const e = last.get(n) || [0, 0];
          e[0]++; e[1] = Math.max(e[1], at);
          last.set(n, e);
        }
        tail = text.slice(-32);
      });
    }));
  }
  await waitFor(() => open === STREAMS, { what: `${STREAMS} streams`, timeout: 60000 });
  const l = loadavg();
  console.log(`${STREAMS} streams, ${ACTIONS - WARMUP} actions after ${WARMUP} warm-up; load average ${l.map((x) => x.toFixed(1)).join(' / ')} (1/5/15 min)`);
  const sent = new Map();
  for (let n = 1; n <= ACTIONS; n++) {
    sent.set(n, await app.exec(`const t = Date.now(); api.action('setMessage', { text: 'bench-${n}' }); return t;`));
    await sleep(250);
  }
  await sleep(1500);
  const delays = [];
  let short = 0;
  for (let n = WARMUP + 1; n <= ACTIONS; n++) {
    const e = last.get(n);
    if (!e || e[0] < STREAMS) { short++; continue; }
    delays.push(e[1] - sent.get(n));
  }
  console.log(`desk action → last of ${STREAMS} phones: p50 ${q(delays, 0.5)} ms, p99 ${q(delays, 0.99)} ms, max ${Math.max(...delays)} ms;` +
    ` ${short} actions did not reach every stream`);
} finally {
  for (const r of reqs) r.destroy();
  await app.stop();
}
