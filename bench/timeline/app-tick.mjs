// Time of the desk timeline's 250 ms tick with an unchanged 300-cue live item, and of a full
// redraw of the Timeline tab (every part built and written again), inside the real app. Needs the built binary (ZQ_BUILD_DIR,
// default build/) and a display; run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/timeline/app-tick.mjs [rounds]
import os from 'node:os';
import { App, waitFor } from '../../tests/browser/lib/app.mjs';

const ROUNDS = Number(process.argv[2]) || 200;
const app = await new App().start();
try {
  await waitFor(() => app.exec(`return typeof Cues === 'object' && typeof api === 'object'`), { what: 'desk' });
  await app.execAsync(`const done = arguments[0];
    api.action('load', { title: 'Bench', items: [{ id: 'a', title: 'Long item', durationSec: 7200 }] })
      .then(() => api.action('start')).then(() => done(true));`);
  await app.exec(`const list = [];
    for (let i = 0; i < 300; i++) list.push({ item: 'a', dept: ['', 'sound', 'projection'][i % 3], tag: { at: 20 * i + 30, title: 'Cue ' + i, alertMin: i % 4 ? 0 : 1 } });
    CuesShared.importCues(list, false); Cues.open('a');`);
  // WebKit rounds performance.now() to whole ms: time many calls and divide.
  const r = await app.exec(`const n = arguments[0];
    const time = (fn) => { const t0 = performance.now(); for (let i = 0; i < n; i++) fn(); return (performance.now() - t0) / n; };
    CuesShared.tick();
    return { tick: time(() => CuesShared.tick()), render: time(() => TimelineSheet.redraw()) };`, ROUNDS);
  console.log(`300 cues, ${ROUNDS} rounds: tick ${r.tick.toFixed(3)} ms, full redraw ${r.render.toFixed(3)} ms (load ${os.loadavg().map((x) => x.toFixed(1)).join(' / ')})`);
} finally {
  await app.stop();
}
