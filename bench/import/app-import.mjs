// Programme import of a large workbook inside the real app (needs the built binary, ZQ_BUILD_DIR,
// default build/, a display, and LibreOffice Calc with python3-uno to make the workbook once);
// run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/import/app-import.mjs [rows] [runs] [read|drop]
// The workbook (bench/import/make-big.py: 10,000 rows with long titles and notes, starts and
// durations as time cells, saved by LibreOffice) is kept in this checkout's build folder (also
// when ZQ_BUILD_DIR points at another build, to time that one). The file is handed to a file
// field of the desk page through WebDriver, like a chosen file, then for each run: the
// reading alone on the page (DeskLogic.importRead: file to items), and, unless `read` is
// given, the desk's whole import (file dropped on the window to the editor drawn in imported
// mode) with the longest stall of the desk's main thread while the file was read (a 5 ms timer's
// longest gap, from the drop until the reader's answer: the desk's own reading road, timed by
// wrapping it). Prints the times, the web process's resident memory before, at its peak
// (sampled every 20 ms) and after, and the load average. The app is started once in its home
// before the measured start, as on any machine that has run it: the first start in a new
// profile builds GStreamer's plugin registry on the desk's thread (about 0.5 to 0.7 s, a
// second after the desk is ready), which is not the reading's.
// Goal on an idle machine: under 2 s and 200 MB.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/import/app-import.mjs docs [runs]
// Documents and the hostile shapes instead (tests/fixtures/import/hostile-docs.js): a good
// 10,000-row CSV, a Word run sheet with a 2,000-row table, a 200-page PDF, then every hostile
// shape, each chosen on the desk's import field while a programme runs; for each, the time to
// its answer (the editor drawn, or the notice that names the file), the longest gap of a 5 ms
// timer on the desk meanwhile, and the web process's memory. Goal: no gap over 50 ms on a quiet
// machine, none over 1 s on a busy one.
import { existsSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { App, BUILD, ROOT, makeHome, sleep, waitFor } from '../../tests/browser/lib/app.mjs';
import { Desk } from '../../tests/browser/lib/desk.mjs';

const DOCS = process.argv[2] === 'docs';
const ROWS = DOCS ? 0 : Number(process.argv[2]) || 10000;
const RUNS = Number(process.argv[3]) || (DOCS ? 1 : 3);
const WHOLE = process.argv[4] !== 'read';
// `drop`: the desk's whole import only, without the reading on the page before it.
const READ = process.argv[4] !== 'drop';
const env = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
const book = path.join(ROOT, 'build', `bench-import-${ROWS}.xlsx`);

if (!DOCS && !existsSync(book)) {
  console.log(`making ${book} with LibreOffice…`);
  const r = spawnSync('/usr/bin/python3', [path.join(ROOT, 'bench/import/make-big.py'), book, String(ROWS)], { stdio: 'inherit' });
  if (r.status !== 0) process.exit(1);
}
const xmlBytes = () => {
  const r = spawnSync('unzip', ['-l', book], { encoding: 'utf8' });
  const m = /(\d+)\s+\d+ files\s*$/.exec(r.stdout.trim());
  return m ? Number(m[1]) : 0;
};

const rssMiB = (pid) => Number((/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8')) || [0, 0])[1]) / 1024;
const load = () => loadavg().map((l) => l.toFixed(1)).join(' / ');

// Runs `body` while sampling the web process's memory; answers [body's answer, before, peak, after].
async function measured(pid, body) {
  const before = rssMiB(pid);
  let peak = before;
  const timer = setInterval(() => { try { peak = Math.max(peak, rssMiB(pid)); } catch { /* gone */ } }, 20);
  try {
    const out = await body();
    peak = Math.max(peak, rssMiB(pid));
    return [out, before, peak, rssMiB(pid)];
  } finally {
    clearInterval(timer);
  }
}

const home = makeHome();
{
  const first = await new App(home, env).start();
  try {
    await waitFor(async () => (await first.url()) === 'app://localhost/index.html', { what: 'desk page (first start)', timeout: 120000 });
    await waitFor(() => first.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk (first start)', timeout: 60000 });
    await sleep(4000);
  } finally {
    await first.stop();
  }
}
const app = await new App(home, env).start();
const desk = new Desk(app);
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page', timeout: 120000 });
  await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk', timeout: 60000 });
  await app.cmd('POST', '/timeouts', { script: 300000 });
  if (DOCS) await documents(app, desk);
  else await workbook(app, desk);
} finally {
  await app.stop();
}

async function workbook(app, desk) {
  await app.exec(`const f = document.createElement('input'); f.type = 'file'; f.id = 'benchFile';
    document.body.appendChild(f);`);
  await desk.type('#benchFile', book);
  await waitFor(() => app.exec('return document.getElementById("benchFile").files.length === 1'), { what: 'the chosen file' });
  const pid = app.webPids().sort((a, b) => rssMiB(b) - rssMiB(a))[0];
  console.log(`${ROWS} rows: ${(statSync(book).size / 1048576).toFixed(1)} MiB .xlsx, ${(xmlBytes() / 1048576).toFixed(1)} MiB of XML`);
  console.log(`build: ${BUILD}`);
  console.log('| run | what | time | longest main-thread stall while reading | web process MiB before / peak / after | load average (1/5/15 min) |');
  console.log('|---|---|---|---|---|---|');
  for (let run = 1; run <= RUNS; run++) {
    if (READ) {
    const [read, b1, p1, a1] = await measured(pid, () => app.execAsync(`const done = arguments[0];
      const file = document.getElementById('benchFile').files[0];
      const libs = { ProgrammeParser, DocRead: null, XLSX };
      const t = performance.now();
      DeskLogic.importRead(file, true, libs).then((r) => done({ ms: performance.now() - t, items: r.items.length, warnings: r.warnings.length }),
        (e) => done({ error: String(e && e.message || e) }));`));
    if (read.error) throw new Error(read.error);
    console.log(`| ${run} | reading on the page (${read.items} items, ${read.warnings} warnings) | ${(read.ms / 1000).toFixed(2)} s | — | ${b1.toFixed(0)} / ${p1.toFixed(0)} / ${a1.toFixed(0)} | ${load()} |`);
    }
    if (!WHOLE) continue;
    const [whole, b2, p2, a2] = await measured(pid, () => app.execAsync(`const done = arguments[0];
      const file = document.getElementById('benchFile').files[0];
      // dropped on the window, as an operator does; timed until the editor shows its rows
      const dt = new DataTransfer();
      dt.items.add(file);
      // The desk's reading road (the reading worker where there is one), wrapped to see its answer.
      const worker = typeof FileRead !== 'undefined';
      const road = worker ? FileRead : DeskLogic, key = worker ? 'read' : 'importRead';
      const orig = road[key];
      let readEnd = 0, stall = 0, last = performance.now();
      road[key] = function () {
        return orig.apply(this, arguments).then((r) => { readEnd = performance.now(); stall = Math.max(stall, readEnd - last); return r; });
      };
      const probe = setInterval(() => { const n = performance.now(); if (!readEnd) stall = Math.max(stall, n - last); last = n; }, 5);
      const t = performance.now();
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      (function drawn() {
        const rows = document.querySelectorAll('#editTable tr.itrow').length;
        if (!rows || document.getElementById('editModal').classList.contains('hidden')) { setTimeout(drawn, 5); return; }
        requestAnimationFrame(() => {
          document.body.offsetHeight;
          clearInterval(probe);
          road[key] = orig;
          done({ ms: performance.now() - t, rows, stall });
        });
      })();`));
    console.log(`| ${run} | file to editor drawn (${whole.rows} rows drawn) | ${(whole.ms / 1000).toFixed(2)} s | ${whole.stall.toFixed(0)} ms | ${b2.toFixed(0)} / ${p2.toFixed(0)} / ${a2.toFixed(0)} | ${load()} |`);
    await app.exec('document.getElementById("btnEditCancel").click()');
    await new Promise((r) => setTimeout(r, 2000));
  }
}

// The documents and hostile shapes, each chosen on the import field while a programme runs.
async function documents(app, desk) {
  const require = createRequire(import.meta.url);
  const H = require('../../tests/fixtures/import/hostile-docs.js');
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-bench-docs-'));
  const rows = [];
  for (let k = 0; k < 2000; k++) rows.push(`<w:tr><w:tc><w:p><w:r><w:t>${8 + (k % 12)}:${String(k % 60).padStart(2, '0')}</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Item ${k + 1}</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>5</w:t></w:r></w:p></w:tc></w:tr>`);
  const head = '<w:tr><w:tc><w:p><w:r><w:t>Time</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Item</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Duration</w:t></w:r></w:p></w:tc></w:tr>';
  const good = [
    ['good: CSV of 10,000 rows', 'good-10k.csv', H.bigCsv(10000)],
    ['good: Word table of 2,000 rows', 'good-2k.docx', H.docxRaw(H.docOf('<w:tbl>' + head, rows.join(''), 1, '</w:tbl>'))],
    ['good: PDF of 200 pages', 'good-200.pdf', H.manyPages(200)]
  ];
  const files = [...good, ...(await H.hostileDocs()).map(([label, name, bytes]) => [label, name, bytes])];
  const fix = path.join(ROOT, 'tests', 'fixtures', 'import');
  await desk.type('#fileInput', path.join(fix, 'typed.docx'));
  await waitFor(() => desk.shown('#editModal'), { what: 'the editor' });
  await desk.click('#btnEditSave');
  await waitFor(async () => (await desk.state()).title === 'Evening Concert', { what: 'loaded' });
  await desk.click('#btnStart');
  const pid = app.webPids()[0];
  await app.exec(`const f = document.createElement('input'); f.type = 'file'; f.id = 'benchDoc'; document.body.appendChild(f);`);
  console.log(`build: ${BUILD}`);
  console.log('| run | file | size | answer | time to the answer | longest main-thread gap while reading | the answer shown | web process MiB before / peak / after | load average (1/5/15 min) |');
  console.log('|---|---|---|---|---|---|---|---|---|');
  for (let run = 1; run <= RUNS; run++) {
    for (const [label, name, bytes] of files) {
      const file = path.join(dir, name);
      writeFileSync(file, bytes);
      // Handed to a field of the bench's own first (WebDriver holds the page while it hands a
      // large file over), then dropped on the window as an operator drops it.
      await desk.type('#benchDoc', file);
      await waitFor(() => app.exec('return document.getElementById("benchDoc").files.length === 1'), { what: 'the chosen file' });
      // The longest gap up to the reader's answer, and the one that holds the answer (the
      // editor drawn with what was read, or the notice).
      await app.exec(`window.zqBench = { max: 0, after: 0, answered: 0, last: performance.now(), t: performance.now() };
        if (!window.zqBenchRead) { window.zqBenchRead = FileRead.read;
          FileRead.read = function () { return window.zqBenchRead.apply(this, arguments).finally(() => { window.zqBench.answered = performance.now(); }); }; }
        window.zqBench.timer = setInterval(() => { const b = window.zqBench, n = performance.now();
          if (!b.answered) b.max = Math.max(b.max, n - b.last); else b.after = Math.max(b.after, n - b.last); b.last = n; }, 5);`);
      const since = await desk.toastMark();
      const [got, before, peak, after] = await measured(pid, async () => {
        await app.exec(`const dt = new DataTransfer(); dt.items.add(document.getElementById('benchDoc').files[0]);
          window.zqBench.t = performance.now(); window.zqBench.last = performance.now();
          document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));`);
        return waitFor(async () => {
          if (await desk.shown('#editModal')) return 'editor';
          const t = (await desk.toastsSince(since)).find((x) => x.startsWith(`\u201c${name}\u201d could not be read`) || x.startsWith('Could not read'));
          return t ? 'notice: ' + t.replace(/^\u201c[^\u201d]*\u201d could not be read: /, '') : null;
        }, { what: name, timeout: 240000, interval: 20 });
      });
      await sleep(200);
      const b = await app.exec('const b = window.zqBench; clearInterval(b.timer); return { max: b.max, after: b.after, ms: (b.answered || performance.now()) - b.t };');
      console.log(`| ${run} | ${label} | ${(bytes.length / 1048576).toFixed(2)} MiB | ${got} | ${(b.ms / 1000).toFixed(2)} s | ${b.max.toFixed(0)} ms | ${b.after.toFixed(0)} ms | ${before.toFixed(0)} / ${peak.toFixed(0)} / ${after.toFixed(0)} | ${load()} |`);
      if (got === 'editor') {
        await desk.click('#btnEditCancel');
        await waitFor(async () => !(await desk.shown('#editModal')), { what: 'the editor closed' });
      }
      await sleep(1500);
    }
  }
}
