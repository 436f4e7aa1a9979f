// Time of one frame of each programme preset at 1080p and 2160p in headless Chromium.
// Run by hand: node bench/render/frame.mjs [frames]
// Prints, per preset and size, the median and the 95th percentile of draw() and of
// signature() in milliseconds; a frame at 60 fps has 16.7 ms.
import { openScreenPage, installStates, haveEngine } from '../../tests/fixtures/render/screen-page.mjs';

const FRAMES = Number(process.argv[2]) || 120;
const PRESETS = ['speaker', 'audience', 'clock', 'runsheet', 'lowerthird', 'cues', 'timeofday'];
const SIZES = [[1920, 1080], [3840, 2160]];

if (!haveEngine()) {
  console.error('ui-dist/lib/engine.js is missing (or set ZQ_ENGINE)');
  process.exit(1);
}

const { page, close } = await openScreenPage();
try {
  await page.evaluate(installStates);
  console.log(`headless Chromium (software raster), ${FRAMES} frames per row, ms`);
  console.log('preset       size        draw p50  draw p95   sig p50   sig p95');
  for (const [w, h] of SIZES) {
    for (const preset of PRESETS) {
      const r = await page.evaluate(([preset, w, h, n]) => {
        const { state, t } = window.ZQCases.running();
        state.message = 'Two minutes left';
        state.crawlers = [{ id: 'c1', name: 'News', text: 'Doors close at eight · Drinks in the foyer', on: true, startedAt: t, speed: 120, pos: 'top', size: 8, loops: 0 }];
        const c = document.getElementById('c');
        c.width = w; c.height = h;
        const ctx = c.getContext('2d');
        const layout = { preset };
        const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];
        const draws = [], sigs = [];
        // Each frame a second later, so the clock text really changes; getImageData forces
        // the raster to finish inside the measured time.
        for (let i = 0; i < n + 5; i++) {
          const now = t + i * 1000;
          const s0 = performance.now();
          OutputRender.signature(state, layout, now);
          const s1 = performance.now();
          OutputRender.draw(ctx, w, h, state, layout, now);
          ctx.getImageData(0, 0, 1, 1);
          const s2 = performance.now();
          if (i >= 5) { sigs.push(s1 - s0); draws.push(s2 - s1); }
        }
        return [q(draws, 0.5), q(draws, 0.95), q(sigs, 0.5), q(sigs, 0.95)];
      }, [preset, w, h, FRAMES]);
      console.log(preset.padEnd(12), `${w}x${h}`.padEnd(11), ...r.map((v) => v.toFixed(2).padStart(9)));
    }
  }
} finally {
  await close();
}
