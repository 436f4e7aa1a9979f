// Time of the crew page's 250 ms tick with 300 cues on the live item, in headless Chromium
// at 390×844, against the real app's sharing server. Run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/timeline/crew-tick.mjs [seconds]
import { Desk, phone, programme, OUTPUTS } from '../../tests/fixtures/phone/desk.mjs';
import { sleep } from '../../tests/browser/lib/app.mjs';
import os from 'node:os';

const SECONDS = Number(process.argv[2]) || 10;
const depts = [{ id: 'sound', name: 'Sound crew', color: '#22c55e', areas: [], locked: false },
  { id: 'projection', name: 'Projection', color: '#3b82f6', areas: [{ id: 'l', name: 'Left' }], locked: false }];
const cues = [];
for (let i = 0; i < 300; i++) {
  cues.push({ id: 'c' + i, kind: '', at: 2 * i, dur: 0, title: 'Cue ' + i, desc: '', color: '#22c55e', dept: ['', 'sound', 'projection'][i % 3],
    area: i % 6 === 2 ? 'l' : '', internal: false, icon: '', who: '', by: 'Desk', editedBy: '', shift: 0, alertMin: i % 4 ? 0 : 1, anim: null, updatedAt: 1 });
}
const desk = await new Desk().start();
try {
  await desk.serve({ control: 'op' });
  await desk.call('web_publish_blob', { key: 'timeline', json: JSON.stringify({ depts, sheets: { a: cues }, shifts: {}, passDepts: {}, locks: {} }) });
  desk.versions.tlVer++;
  await desk.publish({ state: programme(), outputs: OUTPUTS });
  const { page, close } = await phone();
  try {
    // times every 250 ms interval callback of the page, without changing the page
    await page.addInitScript(() => {
      localStorage.setItem('qv-crew', JSON.stringify({ name: 'Bench', depts: [], all: true }));
      window.__ticks = [];
      const si = window.setInterval;
      window.setInterval = (fn, ms, ...rest) => si((...a) => {
        const t0 = performance.now();
        fn(...a);
        if (ms === 250) window.__ticks.push(performance.now() - t0);
      }, ms, ...rest);
    });
    await page.goto(desk.base + '/web/crew.html');
    await sleep(SECONDS * 1000);
    const t = (await page.evaluate(() => window.__ticks)).slice(4).sort((a, b) => a - b);
    const q = (p) => t[Math.min(t.length - 1, Math.floor(p * t.length))];
    console.log(`${t.length} ticks with 300 cues: p50 ${q(0.5).toFixed(2)} ms, p95 ${q(0.95).toFixed(2)} ms (load ${os.loadavg().map((x) => x.toFixed(1)).join(' / ')})`);
  } finally { await close(); }
} finally { await desk.stop(); }
