// Every programme preset drawn on a real canvas in headless Chromium from real engine states,
// checked on its pixels: phase colours, backgrounds, and clocks that are drawn large.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openScreenPage, installStates, haveEngine } from '../fixtures/render/screen-page.mjs';

const SHOTS = process.env.ZQ_SHOTS || path.join(os.tmpdir(), 'zq-render-shots');
const W = 1920, H = 1080;

// Runs in the page: draws one case and reads back what the checks need.
function measure([preset, which, extra]) {
  const { boxes, ctx } = window.ZQDraw(preset, which, 1920, 1080, extra);
  const img = ctx.getImageData(0, 0, 1920, 1080).data;
  const px = (x, y) => { const i = (Math.round(y) * 1920 + Math.round(x)) * 4; return [img[i], img[i + 1], img[i + 2], img[i + 3]]; };
  const near = (p, c, tol) => Math.abs(p[0] - c[0]) <= tol && Math.abs(p[1] - c[1]) <= tol && Math.abs(p[2] - c[2]) <= tol && p[3] > 200;
  // Pixels of a colour inside a box, and the horizontal extent they cover.
  const scan = (b, c, tol) => {
    let n = 0, x0 = Infinity, x1 = -Infinity;
    for (let y = Math.max(0, Math.floor(b.y)); y < Math.min(1080, b.y + b.h); y += 2) {
      for (let x = Math.max(0, Math.floor(b.x)); x < Math.min(1920, b.x + b.w); x += 2) {
        if (near(px(x, y), c, tol)) { n++; if (x < x0) x0 = x; if (x > x1) x1 = x; }
      }
    }
    return { n, span: n ? x1 - x0 : 0 };
  };
  const PAL = { text: [245, 245, 245], amber: [245, 158, 11], red: [239, 68, 68], over: [58, 0, 0], black: [0, 0, 0], panel: [20, 20, 20] };
  const out = { boxes: boxes.map((b) => ({ name: b.name, x: b.x, y: b.y, w: b.w, h: b.h })), corner: px(4, 540), topLeft: px(2, 2) };
  const clock = boxes.find((b) => b.name === 'clock' || b.name === 'bar');
  if (clock) for (const k of ['text', 'amber', 'red']) out['clock_' + k] = scan(clock, PAL[k], 24);
  const title = boxes.find((b) => b.name === 'title');
  if (title) out.title_text = scan(title, PAL.text, 24);
  out.png = document.getElementById('c').toDataURL('image/png');
  return out;
}

test('programme presets on a real canvas', { skip: haveEngine() ? false : 'ui-dist/lib/engine.js is not present' }, async (t) => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const { page, errors, close } = await openScreenPage();
  try {
    await page.evaluate(installStates);
    assert.ok(await page.evaluate(() => document.fonts.check('800 100px "QV Mono"') && document.fonts.check('700 100px "QV Sans"')), 'screen faces loaded');
    const shot = async (name, m) => fs.writeFileSync(path.join(SHOTS, name + '.png'), Buffer.from(m.png.split(',')[1], 'base64'));
    const run = async (preset, which, extra) => {
      const m = await page.evaluate(measure, [preset, which, extra]);
      await shot(`${preset}-${which}${extra ? '-' + Object.values(extra).join('-') : ''}`, m);
      return m;
    };
    const phaseColour = { running: 'text', warning: 'amber', overtime: 'red', finished: 'text' };

    await t.test('clock colours follow the phase on every countdown screen', async () => {
      for (const preset of ['speaker', 'audience', 'clock', 'runsheet', 'cues']) {
        for (const which of ['running', 'warning', 'overtime', 'finished']) {
          const m = await run(preset, which);
          const want = phaseColour[which];
          const got = m['clock_' + want];
          assert.ok(got && got.n > 150, `${preset}/${which}: clock drawn in ${want} (${got && got.n} pixels)`);
          for (const other of ['text', 'amber', 'red'].filter((k) => k !== want)) {
            assert.ok(m['clock_' + other].n < got.n / 4, `${preset}/${which}: clock not in ${other}`);
          }
        }
      }
    });

    await t.test('overtime background only where the preset allows it', async () => {
      for (const [preset, over] of [['speaker', true], ['clock', true], ['audience', true], ['runsheet', false], ['cues', false], ['timeofday', false]]) {
        const m = await run(preset, 'overtime');
        assert.deepEqual(m.corner.slice(0, 3), over ? [58, 0, 0] : [0, 0, 0], preset);
        const run2 = await run(preset, 'running');
        assert.deepEqual(run2.corner.slice(0, 3), [0, 0, 0], preset + ' running');
      }
      const green = await run('speaker', 'overtime', { bg: 'green' });
      assert.deepEqual(green.corner.slice(0, 3), [0, 177, 64]);
    });

    await t.test('the clock is large enough to read from the back of a hall', async () => {
      const clock = await run('clock', 'running');
      assert.ok(clock.clock_text.span > 0.6 * W, `clock screen digits span ${clock.clock_text.span}px`);
      const speaker = await run('speaker', 'running');
      assert.ok(speaker.clock_text.span > 0.45 * W, `speaker digits span ${speaker.clock_text.span}px`);
      const tod = await run('timeofday', 'running');
      assert.ok(tod.clock_text.span > 0.5 * W, `wall clock spans ${tod.clock_text.span}px`);
      const done = await run('speaker', 'finished');
      assert.ok(done.title_text.n > 200, '"Thank you" is drawn');
    });

    await t.test('lower third keys over nothing and colours its clock box', async () => {
      const boxOf = (m) => m.boxes.find((b) => b.name === 'bar');
      for (const [which, colour] of [['running', [31, 41, 55]], ['warning', [245, 158, 11]], ['overtime', [239, 68, 68]]]) {
        const m = await run('lowerthird', which);
        assert.equal(m.topLeft[3], 0, 'transparent outside the bar');
        const b = boxOf(m);
        const sample = await page.evaluate(([x, y]) => Array.from(document.getElementById('c').getContext('2d').getImageData(x, y, 1, 1).data), [Math.round(b.x + b.w - 0.234 * W * 0.9), Math.round(b.y + 0.08 * b.h)]);
        assert.deepEqual(sample.slice(0, 3), colour, which);
      }
    });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('letter-spaced text is placed by its ink, not its trailing spacing', async () => {
  const { page, errors, close } = await openScreenPage();
  try {
    const ink = await page.evaluate(() => {
      const c = document.createElement('canvas'); c.width = 1200; c.height = 200;
      const ctx = c.getContext('2d');
      const spans = [];
      for (const [align, x] of [['center', 600], ['right', 1100], ['left', 100]]) {
        ctx.clearRect(0, 0, 1200, 200);
        OutputRender._pieces.fitText(ctx, 'HOLD', x, 100, 1100, 80, '#fff', { align, weight: 800, spacing: 0.5 });
        const d = ctx.getImageData(0, 0, 1200, 200).data;
        let x0 = 1e9, x1 = -1;
        for (let y = 0; y < 200; y++) for (let i = 0; i < 1200; i++) if (d[(y * 1200 + i) * 4 + 3] > 128) { x0 = Math.min(x0, i); x1 = Math.max(x1, i); }
        spans.push({ align, x, x0, x1 });
      }
      return spans;
    });
    const [centre, right, left] = ink;
    // 40 px of spacing after the last letter must not move the ink (side bearings are a few px).
    assert.ok(Math.abs((centre.x0 + centre.x1) / 2 - 600) < 6, JSON.stringify(centre));
    assert.ok(right.x1 <= 1100 && right.x1 > 1090, JSON.stringify(right));
    assert.ok(left.x0 >= 100 && left.x0 < 110, JSON.stringify(left));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
