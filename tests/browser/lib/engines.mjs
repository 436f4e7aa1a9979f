// One phone-sized page in any of the three engines crews carry, behind the same few calls, so a
// suite runs its steps alike in Chromium (playwright-core), Firefox ESR (puppeteer-core over
// WebDriver BiDi) and WebKitGTK's MiniBrowser (WebKitWebDriver). Scripts run in the page as
// functions with JSON arguments; they may answer a promise.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';
import { ARGS } from '../../fixtures/phone/desk.mjs';
import { freePort, waitFor } from './app.mjs';
import { decodePng } from './png.mjs';

export const ENGINES = (process.env.ZQ_PHONE_ENGINES || 'chromium,firefox,webkit').split(',').filter(Boolean);
export const SIZES = [{ width: 390, height: 844 }, { width: 844, height: 390 }, { width: 360, height: 640 }];

const MINIBROWSER = process.env.ZQ_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// MiniBrowser's tool bar would keep its window wider than a phone: its widgets are shrunk to
// nothing by a user style sheet; the page itself is drawn by WebKit, not by GTK.
const GTK_CSS = '* { min-width: 0; min-height: 0; padding: 0; margin: 0; border-width: 0; font-size: 1px; -gtk-icon-transform: scale(0.05); }\n';
const call = (fn, args) => `(${fn})(...${JSON.stringify(args)})`;
// Errors thrown after load, for the engine whose driver has no error events.
const CATCH = () => {
  if (window.__zqErrors) return;
  window.__zqErrors = [];
  addEventListener('error', (e) => window.__zqErrors.push(String(e.message)));
  addEventListener('unhandledrejection', (e) => window.__zqErrors.push(String(e.reason)));
};

function descendants(pid) {
  const kids = spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout.split(/\s+/).filter(Boolean).map(Number);
  return kids.flatMap((k) => [k, ...descendants(k)]);
}

function tmp(engine) { return fs.mkdtempSync(path.join(os.tmpdir(), `zq-phone-${engine}-`)); }

async function chromiumPage(viewport, env) {
  const dir = tmp('chromium');
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', headless: true, args: ARGS, env: { ...process.env, ...env },
    viewport, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
  });
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return {
    goto: (url) => page.goto(url),
    run: (fn, ...args) => page.evaluate(call(fn, args)),
    click: (css) => page.click(css),
    fill: (css, text) => page.fill(css, text),
    shot: () => page.screenshot(),
    errors: async () => errors,
    close: async () => { await context.close(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

async function firefoxPage(viewport, env) {
  const dir = tmp('firefox');
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true, userDataDir: dir,
    env: { ...process.env, ...env }, extraPrefsFirefox: { 'browser.shell.checkDefaultBrowser': false },
  });
  const page = (await browser.pages())[0] || await browser.newPage();
  await page.setViewport(viewport);
  const errors = [];
  // Firefox also reports here a font download that a navigation aborted (NS_BINDING_ABORTED):
  // the page left before the face arrived, which is no fault of the page.
  const aborted = (m) => /^downloadable font: download failed .*status=2152398850\b/.test(m);
  page.on('pageerror', (e) => { const m = String(e && e.message ? e.message : e); if (!aborted(m)) errors.push(m); });
  return {
    goto: (url) => page.goto(url),
    run: (fn, ...args) => page.evaluate(call(fn, args)),
    click: (css) => page.click(css),
    fill: async (css, text) => { await page.$eval(css, (e) => { e.value = ''; }); await page.type(css, text); },
    shot: async () => Buffer.from(await page.screenshot()),
    errors: async () => errors,
    close: async () => { await browser.close(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

async function webkitPage(viewport, env) {
  const dir = tmp('webkit');
  fs.mkdirSync(path.join(dir, 'config/gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'config/gtk-3.0/gtk.css'), GTK_CSS);
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env, XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_DATA_HOME: path.join(dir, 'data'), XDG_CACHE_HOME: path.join(dir, 'cache') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  driver.stderr.on('data', (d) => { log = (log + d).slice(-2000); });
  const base = `http://127.0.0.1:${port}`;
  const raw = async (method, p, body) => {
    const res = await fetch(base + p, { method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${p}: ${json.value && json.value.error} ${json.value && json.value.message}\n${log}`);
    return json.value;
  };
  await waitFor(async () => (await fetch(base + '/status')).ok, { what: 'WebKitWebDriver' });
  const s = await raw('POST', '/session', { capabilities: { alwaysMatch: { browserName: 'MiniBrowser',
    'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } } });
  const cmd = (method, p, body) => raw(method, `/session/${s.sessionId}${p}`, body);
  const run = (fn, ...args) => cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments)`, args });
  // The window is the page plus what is left of the tool bar.
  await cmd('POST', '/window/rect', { width: viewport.width, height: viewport.height + 40 });
  const [iw, ih] = await run(() => [innerWidth, innerHeight]);
  await cmd('POST', '/window/rect', { width: 2 * viewport.width - iw, height: viewport.height + 40 + viewport.height - ih });
  const element = async (css) => Object.values(await cmd('POST', '/element', { using: 'css selector', value: css }))[0];
  return {
    goto: async (url) => { await cmd('POST', '/url', { url }); await run(CATCH); },
    run,
    click: async (css) => cmd('POST', `/element/${await element(css)}/click`, {}),
    fill: async (css, text) => { const id = await element(css); await cmd('POST', `/element/${id}/clear`, {}); await cmd('POST', `/element/${id}/value`, { text }); },
    shot: async () => Buffer.from(await cmd('GET', '/screenshot'), 'base64'),
    errors: () => run(() => window.__zqErrors || []),
    close: async () => {
      // MiniBrowser and WebKit's helper processes, which write their caches until they end
      const pids = descendants(driver.pid);
      try { await cmd('DELETE', ''); } catch { /* gone already */ }
      driver.kill('SIGTERM');
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
      const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
      const end = Date.now() + 3000;
      while (pids.some(alive) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      for (const pid of pids.filter(alive)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// Read in the page when a wait fails.
const pageKnew = () => ({
  url: location.href, ready: document.readyState,
  link: window.QV && typeof QV.link === 'function' ? QV.link() : null,
  // the live view's header, where it has one
  header: ['ptitle', 'pill', 'install', 'dot', 'badge'].map((id) => document.getElementById(id)).filter(Boolean)
    .map((e) => `#${e.id} "${e.textContent}" .${e.className}`),
});

const OPEN = { chromium: chromiumPage, firefox: firefoxPage, webkit: webkitPage };

// MiniBrowser's own web process sometimes dies on a loaded machine (WebKitWebDriver then logs
// "WebProcess CRASHED" and the session is gone); such a step is the browser's failure, not the
// page's, so it runs once more in a fresh browser, and must then pass whole.
export const browserCrashed = (err) => /WebProcess CRASHED/.test(String(err && err.message));
export async function oneMoreOnBrowserCrash(fn) {
  try { await fn(); } catch (err) {
    if (!browserCrashed(err)) throw err;
    console.log('# the browser\'s own web process crashed; the step runs again in a fresh browser');
    await fn();
  }
}

// A page of `engine` at `viewport` (CSS pixels of the page's own window). `env` reaches the
// browser's processes (a font configuration of its own, for one).
export async function openPhone(engine, viewport = SIZES[0], env = {}) {
  const p = await OPEN[engine](viewport, env);
  p.engine = engine;
  p.viewport = viewport;
  // A wait that fails says what the page itself knew: its address, its connection to the server
  // (stream, errors, polling, age of the last event) and its script errors, so a failure on
  // another machine can be read from the log alone.
  p.until = async (fn, what, ...args) => {
    try {
      return await waitFor(() => p.run(fn, ...args), { what: `${engine} ${viewport.width}x${viewport.height}: ${what}` });
    } catch (e) {
      let knew;
      try { knew = JSON.stringify({ ...await p.run(pageKnew), errors: await p.errors() }); } catch (e2) { knew = `(the page did not answer: ${e2.message})`; }
      e.message += `\n  the page knew: ${knew}`;
      throw e;
    }
  };
  // Border boxes [left, top, right, bottom] of the shown elements that match.
  p.boxes = (css) => p.run((sel) => [...document.querySelectorAll(sel)].filter((e) => e.getClientRects().length)
    .map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }), css);
  // The page's pixels as {width, height, data (RGBA)} in CSS pixels' scale `k` (pixels per CSS pixel).
  p.pixels = async () => { const img = decodePng(await p.shot()); img.k = img.width / viewport.width; return img; };
  return p;
}

export const meets = (a, b) => a[0] < b[2] - 0.5 && b[0] < a[2] - 0.5 && a[1] < b[3] - 0.5 && b[1] < a[3] - 0.5;
export const inside = (a, b) => a[0] >= b[0] - 0.5 && a[1] >= b[1] - 0.5 && a[2] <= b[2] + 0.5 && a[3] <= b[3] + 0.5;
