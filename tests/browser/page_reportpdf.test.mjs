// The report PDF drawn on a real canvas in headless Chromium, then read back with poppler.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const LIB = (f) => fs.readFileSync(path.join(ROOT, 'ui-dist', 'lib', f), 'utf8');
const OUT = fs.mkdtempSync(path.join(os.tmpdir(), 'reportpdf-'));

let browser, page;

test.before(async () => {
  // A new empty profile for every run.
  browser = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), 'reportpdf-profile-')), {
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    locale: 'en-GB',
    timezoneId: 'Europe/London'
  });
  page = browser.pages()[0] || await browser.newPage();
  await page.setContent('<!DOCTYPE html><html><body></body></html>');
  for (const f of ['text.js', 'engine.js', 'desk.js', 'report.js', 'reportpdf.js', 'render.js']) await page.addScriptTag({ content: LIB(f) });
  await page.evaluate(() => {
    const MIN = 60000;
    // A run of n countdown items: `over` of them ran one minute long, `under` one minute short.
    window.makeReport = ({ n, over = 0, under = 0, started = true, title = 'Autumn Gala' }) => {
      const T0 = new Date(2026, 9, 3, 18, 0).getTime();
      const items = Array.from({ length: n }, (_, i) => ({ id: 'i' + i, title: 'Item number ' + (i + 1),
        description: '', speaker: i % 3 ? 'Speaker ' + i : '', durationSec: 300, timing: 'countdown' }));
      const s = TimerEngine.loadProgramme(null, { title, items }, T0 - MIN);
      if (started) {
        let t = T0;
        TimerEngine.start(s, t);
        for (let i = 0; i < n; i++) {
          t += 5 * MIN + (i < over ? MIN : i < over + under ? -MIN : 0);
          TimerEngine.next(s, t);
        }
      }
      return TimerEngine.report(s, T0 + 10 * 3600000);
    };
    window.toB64 = (bytes) => {
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    };
  });
});

test.after(async () => { if (browser) await browser.close(); });

async function buildPdf(name, spec, withLogo = false) {
  const b64 = await page.evaluate(async ({ spec, withLogo }) => {
    let logo = null;
    if (withLogo) {
      const c = document.createElement('canvas');
      c.width = c.height = 64;
      const g = c.getContext('2d');
      g.fillStyle = '#f59e0b';
      g.fillRect(0, 0, 64, 64);
      logo = new Image();
      logo.src = c.toDataURL('image/png');
      await logo.decode();
    }
    const rep = makeReport(spec);
    return toB64(await ReportPdf.build(rep, { logo }));
  }, { spec, withLogo });
  const file = path.join(OUT, name + '.pdf');
  fs.writeFileSync(file, Buffer.from(b64, 'base64'));
  return file;
}

const pdfinfo = (f) => execFileSync('pdfinfo', [f], { encoding: 'utf8' });
const pages = (f) => Number(/^Pages:\s+(\d+)/m.exec(pdfinfo(f))[1]);

test('a 40-item report with a summary and overruns: three JPEG pages of A4', async () => {
  const file = await buildPdf('forty', { n: 40, over: 2 }, true);
  const info = pdfinfo(file);
  assert.match(info, /^Title:\s+Autumn Gala - report$/m);
  assert.match(info, /^Producer:\s+Halvicor Zivoridor$/m);
  assert.match(info, /^Pages:\s+3$/m);
  assert.match(info, /^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m);
  const list = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).trim().split('\n').slice(2)
    .map((l) => l.trim().split(/\s+/));
  assert.equal(list.length, 3);
  for (const [i, row] of list.entries()) {
    // page num type width height color comp bpc enc
    assert.deepEqual(row.slice(0, 9), [String(i + 1), String(i), 'image', '1240', '1754', 'rgb', '3', '8', 'jpeg']);
  }
  // The first page really carries the drawing: a dark header band over a white page.
  execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-r', '20', '-gray', file, path.join(OUT, 'forty')]);
  const pgm = fs.readFileSync(path.join(OUT, fs.readdirSync(OUT).find((f) => f.endsWith('.pgm'))));
  const [, w, h] = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.toString('latin1', 0, 20)).map(Number);
  const px = (x, y) => pgm[pgm.length - w * h + y * w + x];
  assert.ok(px(Math.floor(w / 2), 4) < 60, 'header band is dark');
  assert.ok(px(3, Math.floor(h / 2)) > 240, 'margin is white');
});

test('rows per page follow the header blocks above the table', async () => {
  // [spec, pages]: the first page holds 16 rows with neither block, 15 with one, 14 with both; later pages 23.
  const cases = [
    [{ n: 16, started: false }, 1], [{ n: 17, started: false }, 2],
    [{ n: 15, under: 1 }, 1], [{ n: 16, under: 1 }, 2],           // summary, no overruns
    [{ n: 15, over: 1, under: 1 }, 1], [{ n: 16, over: 1, under: 1 }, 2], // overruns, summary empty
    [{ n: 14, over: 1 }, 1], [{ n: 15, over: 1 }, 2],             // both
    [{ n: 37, over: 1 }, 2], [{ n: 38, over: 1 }, 3]
  ];
  const blocks = await page.evaluate((specs) => specs.map((s) => {
    const r = makeReport(s);
    return [ReportView.summaryLine(r) !== '', r.worst.length > 0];
  }), cases.map((c) => c[0]));
  assert.deepEqual(blocks, [[false, false], [false, false], [true, false], [true, false], [false, true], [false, true],
    [true, true], [true, true], [true, true], [true, true]]);
  for (const [i, [spec, want]] of cases.entries()) {
    assert.equal(pages(await buildPdf('rows' + i, spec)), want, JSON.stringify(spec));
  }
});

test('a canvas that does not give JPEG fails with a clear message', async () => {
  const msg = await page.evaluate(async () => {
    const real = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (cb) { return real.call(this, cb, 'image/png'); };
    try {
      await ReportPdf.build(makeReport({ n: 2 }), {});
      return 'built';
    } catch (e) {
      return e.message;
    } finally {
      HTMLCanvasElement.prototype.toBlob = real;
    }
  });
  assert.equal(msg, 'The page picture could not be encoded as JPEG (the drawing surface gave image/png).');
});
