// The layout editor inside the real app: the time of one forced preview redraw while a tile is
// dragged on a 3×3 multiview of nine layouts at 960 wide (goal: median ≤ 8 ms), and how often a
// 2 s drag stores the layout (goal: at most one store per 120 ms pause, plus the release).
// Needs the built binary (ZQ_BUILD_DIR, default build/) and a display; run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/render/app-layout.mjs [moves]
import { App, waitFor } from '../../tests/browser/lib/app.mjs';
import { loadavg } from 'node:os';

const MOVES = Number(process.argv[2]) || 200;
const TILES = ['speaker', 'audience', 'clock', 'runsheet', 'lowerthird', 'cues', 'timeofday', 'pagestack', 'lyrics']
  .map((preset) => ({ kind: 'layout', preset }));

// Runs in the desk page. Each move is a real mousemove on the document while the press on the
// overlay holds a drag, so it goes the whole way: working positions, then the forced redraw of
// the picture and the overlay. getImageData makes the raster finish inside the span.
// WebKit rounds performance.now() to whole ms: spans start on a tick edge and the rest of the
// last tick is read off a spin loop calibrated first (as in app-frame.mjs).
function dragSpans(n, done) {
  try {
    const now = () => performance.now();
    const edge = () => { const a = now(); let b; while ((b = now()) === a); return b; };
    const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];
    const spins = [], ticks = [];
    for (let i = 0; i < 21; i++) {
      const a = edge(); let k = 0, b;
      while ((b = now()) === a) k++;
      spins.push(k); ticks.push(b - a);
    }
    const perTick = q(spins, 0.5), tick = q(ticks, 0.5);
    const span = (fn) => {
      const s = edge();
      fn();
      const e = now(); let k = 0;
      while (now() === e) k++;
      return e - s + tick * Math.max(0, 1 - k / perTick);
    };
    const over = document.getElementById('scrOverlay');
    const pic = document.getElementById('scrPrev');
    const r = over.getBoundingClientRect();
    const b = LayoutEditor.boxes().find((x) => x.name === 'tile4');
    const k = r.width / over.width;
    const x0 = r.left + (b.x + b.w / 2) * k, y0 = r.top + (b.y + b.h / 2) * k;
    const ev = (type, x, y) => new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });
    const WARM = 20;
    over.dispatchEvent(ev('mousedown', x0, y0));
    const moves = [], forced = [];
    for (let i = 0; i < n + WARM; i++) {
      const dx = 40 * Math.sin(i / 10), dy = 25 * Math.cos(i / 13);
      const t = span(() => { document.dispatchEvent(ev('mousemove', x0 + dx, y0 + dy)); pic.getContext('2d').getImageData(0, 0, 1, 1); });
      // The same forced redraw with the tile where the move left it.
      const f = span(() => { LayoutEditor.redraw(true); pic.getContext('2d').getImageData(0, 0, 1, 1); });
      if (i >= WARM) { moves.push(t); forced.push(f); }
    }
    document.dispatchEvent(ev('mouseup', x0, y0));
    done({ size: [pic.width, pic.height], move: [q(moves, 0.5), q(moves, 0.95)], forced: [q(forced, 0.5), q(forced, 0.95)] });
  } catch (e) {
    done({ error: String(e && e.stack || e) });
  }
}

// A 2 s drag with a move every 16 ms; `pauses` are times (ms into the drag) where the pointer
// rests 200 ms. Counts the layout stores (api.setOutputs) during the drag and after release.
function dragStores(pauses, done) {
  const over = document.getElementById('scrOverlay');
  const r = over.getBoundingClientRect();
  const b = LayoutEditor.boxes().find((x) => x.name === 'tile4');
  const k = r.width / over.width;
  const x0 = r.left + (b.x + b.w / 2) * k, y0 = r.top + (b.y + b.h / 2) * k;
  const ev = (type, x, y) => new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });
  const real = api.setOutputs;
  let stores = 0;
  api.setOutputs = function () { stores++; return real.apply(this, arguments); };
  over.dispatchEvent(ev('mousedown', x0, y0));
  const start = performance.now();
  const left = pauses.slice();
  let moves = 0;
  const step = () => {
    const t = performance.now() - start;
    if (t >= 2000) {
      const during = stores;
      document.dispatchEvent(ev('mouseup', x0, y0));
      setTimeout(() => { api.setOutputs = real; done({ moves, during, total: stores }); }, 300);
      return;
    }
    moves++;
    document.dispatchEvent(ev('mousemove', x0 + 60 * Math.sin(t / 300), y0 + 30 * Math.cos(t / 400)));
    if (left.length && t >= left[0]) { left.shift(); setTimeout(step, 200); } else setTimeout(step, 16);
  };
  step();
}

const app = await new App().start();
try {
  await waitFor(() => app.exec('return typeof LayoutEditor === "object" && typeof Screens === "object" && !!api.getState'), { what: 'desk' });
  await app.cmd('POST', '/timeouts', { script: 600000 });
  await app.execAsync(`const done = arguments[0];
    api.action('load', { title: 'Bench', items: [{ id: 'a', title: 'Welcome and notices', speaker: 'Sam', durationSec: 600 },
      { id: 'b', title: 'Keynote', durationSec: 1800 }, { id: 'c', title: 'Panel', durationSec: 1200 }] })
      .then(() => api.action('start')).then(() => done(true));`);
  await app.execAsync('OutputRender.fontsReady().then(() => arguments[arguments.length - 1](true))');
  await app.execAsync(`const done = arguments[arguments.length - 1];
    Screens._inner.openScreensDialog().then(() => {
      const l = api.getOutputs().map(s => Object.assign({}, s));
      l[0].layout = { preset: 'multiview', grid: '3x3', tiles: arguments[0] };
      api.setOutputs(l);
      Screens._inner.renderScreensDialog();
      done(true);
    });`, TILES);
  await waitFor(() => app.exec('return LayoutEditor.boxes().some(b => b.name === "tile4")'), { what: 'multiview drawn' });
  const ua = await app.exec('return navigator.userAgent');
  const load = loadavg().map((v) => v.toFixed(1)).join(' / ');
  console.log(`WebKitGTK in the app (${ua.match(/AppleWebKit\/\S+/)?.[0] || ua}), load average ${load}`);
  const r = await app.execAsync(`(${dragSpans})(...arguments)`, MOVES);
  if (r.error) throw new Error(r.error);
  console.log(`3x3 multiview preview ${r.size.join('x')}, ${MOVES} moves, ms p50 / p95:`);
  console.log(`  drag move (working positions + forced redraw): ${r.move.map((v) => v.toFixed(2)).join(' / ')}`);
  console.log(`  forced redraw alone, between the moves:        ${r.forced.map((v) => v.toFixed(2)).join(' / ')}`);
  for (const pauses of [[], [500, 1000, 1500]]) {
    const s = await app.execAsync(`(${dragStores})(...arguments)`, pauses);
    console.log(`2 s drag, ${pauses.length} pauses of 200 ms: ${s.moves} moves, ${s.during} stores during the drag, ${s.total} with the release`);
  }
} finally {
  await app.stop();
}
