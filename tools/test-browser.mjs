#!/usr/bin/env node
// Runs the browser suites (tests/browser/*.test.mjs), several at once, each file in its own
// `node --test` with an Xvfb server of its own (tools/xvfb-do) and its own temporary folder, so
// windows, xdotool input and files never cross between suites. The layout- and font-sensitive
// files run twice: with the machine's fonts and with tests/fonts/bare.conf, which hides them all.
//
//   node tools/test-browser.mjs [--jobs N] [--fonts both|system|bare] [file ...]
//
// Output is printed per file once it ends; the slowest files start first, by the times of the
// last run kept in $ZQ_BUILD_DIR/browser-times.json.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const ROOT = path.resolve(new URL('..', import.meta.url).pathname);
const BUILD = process.env.ZQ_BUILD_DIR || path.join(ROOT, 'build');
const BARE = path.join(ROOT, 'tests/fonts/bare.conf');
const TIMES = path.join(BUILD, 'browser-times.json');

// What a different set of fonts can move: the desk's bars and dialogs, the screens and their
// editor, the phone pages (also in the three engines), the drawn presets and the printed cue sheet.
// suites whose checks hang on the app's own wall-clock windows (three page ends within 60 s) run
// by themselves after the others, so sharing the machine with three other suites cannot fail them
const ALONE = [/^app_recovery\./];
const FONT_SENSITIVE = [
  /^app_desk/, /^app_editor\./, /^app_sharing\./, /^app_tlsheet\./, /^app_layout\./,
  /^app_screens/, /^app_outputs_page\./, /^page_render/,
  /^app_phone/, /^page_crew\./, /^phone_/, /^app_cueform\./,
];

function parseArgs(argv) {
  const o = { jobs: Math.max(1, Math.floor(os.cpus().length / 2)), fonts: 'both', files: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--jobs') o.jobs = Math.max(1, Number(argv[++i]) || 1);
    else if (a === '--fonts') o.fonts = argv[++i];
    else o.files.push(a);
  }
  if (!['both', 'system', 'bare'].includes(o.fonts)) throw new Error(`--fonts: both, system or bare, not ${o.fonts}`);
  if (!o.files.length) {
    const dir = path.join(ROOT, 'tests/browser');
    o.files = fs.readdirSync(dir).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => path.join(dir, f));
  }
  return o;
}

function runs({ files, fonts }) {
  const out = [];
  for (const file of files) {
    const name = path.basename(file);
    if (fonts !== 'bare') out.push({ file, name, fonts: 'system' });
    if (fonts === 'bare' || (fonts === 'both' && FONT_SENSITIVE.some((re) => re.test(name)))) out.push({ file, name, fonts: 'bare' });
  }
  return out;
}

function readTimes() {
  try { return JSON.parse(fs.readFileSync(TIMES, 'utf8')); } catch { return {}; }
}

function runOne(run) {
  return new Promise((resolve) => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zqb-'));
    run.tmp = tmp;
    const env = { ...process.env, ZQ_BUILD_DIR: BUILD, TMPDIR: tmp };
    if (run.fonts === 'bare') env.FONTCONFIG_FILE = BARE;
    const started = Date.now();
    const child = spawn(path.join(ROOT, 'tools/xvfb-do'), [process.execPath, '--test', '--test-concurrency=1', run.file], {
      cwd: ROOT, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
    });
    let log = '';
    child.stdout.on('data', (d) => { log += d; });
    child.stderr.on('data', (d) => { log += d; });
    run.child = child;
    child.on('close', (code, signal) => {
      run.child = null;
      run.ms = Date.now() - started;
      run.ok = code === 0;
      run.log = log + (signal ? `\nended by ${signal}\n` : '');
      // a failed run keeps its folder (screenshots, app homes) to look at
      if (run.ok) { fs.rmSync(tmp, { recursive: true, force: true }); run.tmp = null; }
      resolve(run);
    });
  });
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const times = readTimes();
  const key = (r) => `${r.name} ${r.fonts}`;
  // unknown files count as slow, so a new suite is not left for the end
  const all = runs(opts).sort((a, b) => (times[key(b)] ?? 1e9) - (times[key(a)] ?? 1e9));
  const alone = (r) => ALONE.some((re) => re.test(r.name));
  const queue = all.filter((r) => !alone(r));
  const last = all.filter(alone);
  const active = new Set();
  const stop = () => {
    for (const r of active) {
      if (r.child) try { process.kill(-r.child.pid, 'SIGTERM'); } catch { /* gone */ }
      if (r.tmp) fs.rmSync(r.tmp, { recursive: true, force: true });
    }
    process.exit(130);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);

  const t0 = Date.now();
  const done = [];
  const worker = async () => {
    while (queue.length) {
      const run = queue.shift();
      active.add(run);
      await runOne(run);
      active.delete(run);
      done.push(run);
      const head = `${run.ok ? 'ok  ' : 'FAIL'} ${run.name} (${run.fonts} fonts) ${(run.ms / 1000).toFixed(1)} s`;
      process.stdout.write(`\n===== ${head}\n${run.log}${run.tmp ? `(kept ${run.tmp})\n` : ''}`);
      if (run.ok) times[key(run)] = run.ms;
    }
  };
  await Promise.all(Array.from({ length: Math.min(opts.jobs, queue.length) }, worker));
  queue.push(...last);
  await worker();
  try { fs.mkdirSync(BUILD, { recursive: true }); fs.writeFileSync(TIMES, JSON.stringify(times, null, 1) + '\n'); } catch { /* no build folder */ }

  const failed = done.filter((r) => !r.ok);
  console.log(`\n===== ${done.length - failed.length}/${done.length} browser suite runs passed in ${((Date.now() - t0) / 1000).toFixed(0)} s, ${opts.jobs} at once`);
  for (const r of failed) console.log(`FAIL ${r.name} (${r.fonts} fonts)`);
  process.exit(failed.length ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(2); });
