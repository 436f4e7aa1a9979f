// Time of one frame of the page and lyrics presets (mid-transition), a 3x3 multiview and a c4
// with a live NDI tile, a cached page redraw and fitPageText of 40 lines, in headless Chromium;
// then, at 4K, one 1080p picture scaled onto the whole canvas and one fill, the floor of the
// NDI-picture presets.
// Run by hand: node bench/render/pages.mjs [frames]
import { openScreenPage, installStates, haveEngine } from '../../tests/fixtures/render/screen-page.mjs';

const FRAMES = Number(process.argv[2]) || 60;
const CASES = ['page', 'pagenext', 'pagestack', 'pagetext', 'lyrics', 'lyricsnow', 'lyricsndi', 'lyricshybrid', 'ewcur', 'ewnext', 'multiview 3x3', 'multiview c4 + NDI'];
const SIZES = [[1920, 1080], [3840, 2160]];

if (!haveEngine()) {
  console.error('ui-dist/lib/engine.js is missing (or set ZQ_ENGINE)');
  process.exit(1);
}

const { page, close } = await openScreenPage();
try {
  await page.evaluate(installStates);
  await page.evaluate(async () => {
    // A frame source that always has a fresh 1920x1080 picture.
    const c = new OffscreenCanvas(1920, 1080), g = c.getContext('2d');
    g.fillStyle = '#246'; g.fillRect(0, 0, 1920, 1080); g.fillStyle = '#fff'; g.font = '200px sans-serif'; g.fillText('NDI', 700, 600);
    const bmp = await createImageBitmap(c);
    window.ZQFrames = { available: true, get: () => bmp, lastFrameAt: () => Date.now(), version: () => Math.floor(Date.now() / 33) };
    const run = (x, o) => ({ t: 'p', align: 'center', list: null, runs: [Object.assign({ x, s: 72, c: '#ffffff', f: 'inter' }, o)] });
    window.ZQPages = Array.from({ length: 6 }, (_, i) => ({ bg: i % 2 ? '#102030' : '#000000',
      blocks: [run('Page ' + (i + 1), { s: 110, b: true }), run('Welcome to the spring gala, please take your seats'), run('Doors close at eight', { c: '#fde047' })],
      objs: [{ id: 'o1', t: 'rect', x: 60, y: 700, w: 1480, h: 140, fill: '#1d4ed8', r: 20 }, { id: 'o2', t: 'text', x: 80, y: 710, w: 1440, h: 120, blocks: [run('Lower line of text')] }] }));
  });
  console.log(`headless Chromium (software raster), ${FRAMES} frames per row, ms`);
  console.log('case                 size        draw p50  draw p95');
  for (const [w, h] of SIZES) {
    for (const name of CASES) {
      const r = await page.evaluate(([name, w, h, n]) => {
        const { state, t } = window.ZQCases.running();
        state.slide = { noteId: 'bench', title: 'Gala', pages: window.ZQPages, index: 0, rev: 1, at: t, fx: { type: 'zoom', ms: 3000 } };
        state.lyrics = { source: 'x', kind: 'lyrics', song: 'Song', section: 'Verse 1', nextSection: 'Chorus', current: ['Line one of the song', 'and the second line', 'a third one here'], next: ['The chorus comes', 'right after'], stale: false };
        state.feeds = { lyrics: 'HOST (Lyrics)', ew: 'HOST (EW)', ewNext: 'HOST (EW next)' };
        const c = document.getElementById('c');
        c.width = w; c.height = h;
        const ctx = c.getContext('2d');
        let layout = { preset: name };
        if (name === 'multiview 3x3') layout = { preset: 'multiview', grid: '3x3', tiles: ['speaker', 'runsheet', 'clock', 'page', 'lyrics', 'pagetext', 'audience', 'timeofday', 'cues'].map((p) => ({ kind: 'layout', preset: p })) };
        if (name === 'multiview c4 + NDI') layout = { preset: 'multiview', grid: 'c4', tiles: OutputRender.defaultTiles('c4', 'HOST (Cam 1)') };
        const q = (a, p) => a.slice().sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))];
        const draws = [];
        for (let i = 0; i < n + 5; i++) {
          // Every frame a new page goes live and is drawn 1 s into its 3 s transition.
          state.slide.index = i % 5; state.slide.rev = i;
          const now = t + i * 10000;
          OutputRender.transitioning(state, now);
          const s1 = performance.now();
          OutputRender.draw(ctx, w, h, state, layout, now + 1000, window.ZQFrames);
          ctx.getImageData(0, 0, 1, 1);
          if (i >= 5) draws.push(performance.now() - s1);
        }
        return [q(draws, 0.5), q(draws, 0.95)];
      }, [name, w, h, FRAMES]);
      console.log(name.padEnd(20), `${w}x${h}`.padEnd(11), ...r.map((v) => v.toFixed(2).padStart(9)));
    }
  }
  const extra = await page.evaluate((n) => {
    const c = document.getElementById('c'); c.width = 1920; c.height = 1080;
    const ctx = c.getContext('2d');
    const q = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
    const pg = window.ZQPages[0], cached = [], fit = [];
    for (let i = 0; i < n; i++) {
      const s = performance.now();
      OutputRender.drawPage(ctx, pg, 0, 0, 1920, 1080, 'bench|1|0|1920x1080');
      ctx.getImageData(0, 0, 1, 1);
      cached.push(performance.now() - s);
    }
    const forty = { blocks: Array.from({ length: 40 }, (_, i) => ({ t: 'p', align: 'center', runs: [{ x: 'Line ' + (i + 1) + ' of the long page of words', s: 64 }] })) };
    for (let i = 0; i < n; i++) {
      const s = performance.now();
      OutputRender.fitPageText(ctx, forty, 0, 0, 1920, 1080, {});
      fit.push(performance.now() - s);
    }
    return [q(cached), q(fit)];
  }, FRAMES);
  console.log(`cached page redraw p50 ${extra[0].toFixed(2)} ms; fitPageText of 40 lines p50 ${extra[1].toFixed(2)} ms`);
  // What the NDI-picture presets cannot go under at 4K: the 1080p picture scaled to the whole
  // canvas by one drawImage (the canvas's default smoothing), and one opaque fill of it.
  const floor = await page.evaluate((n) => {
    const c = document.getElementById('c'); c.width = 3840; c.height = 2160;
    const ctx = c.getContext('2d');
    const q = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
    const up = [], fill = [];
    for (let i = 0; i < n; i++) {
      let s = performance.now();
      ctx.drawImage(window.ZQFrames.get(), 0, 0, 3840, 2160);
      ctx.getImageData(0, 0, 1, 1);
      up.push(performance.now() - s);
      s = performance.now();
      ctx.fillStyle = '#000'; ctx.fillRect(0, 0, 3840, 2160);
      ctx.getImageData(0, 0, 1, 1);
      fill.push(performance.now() - s);
    }
    return [q(up), q(fill)];
  }, FRAMES);
  console.log(`4K canvas: a 1080p picture scaled onto all of it p50 ${floor[0].toFixed(2)} ms; one opaque fill p50 ${floor[1].toFixed(2)} ms`);
} finally {
  await close();
}
