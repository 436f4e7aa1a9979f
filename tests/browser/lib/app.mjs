// Drives the real application through WebKitWebDriver: each App has its own XDG folders, so
// tests never share storage unless they ask to (restart with the same folders).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { inspect, isDeepStrictEqual } from 'node:util';

export const ROOT = path.resolve(new URL('../../..', import.meta.url).pathname);
export const BUILD = process.env.ZQ_BUILD_DIR || path.join(ROOT, 'build');
export const BINARY = path.join(BUILD, 'halvicor-zivoridor');

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
    s.on('error', reject);
  });
}

export function makeHome() {
  const base = mkdtempSync(path.join(tmpdir(), 'zq-home-'));
  return {
    XDG_DATA_HOME: path.join(base, 'data'),
    XDG_CONFIG_HOME: path.join(base, 'config'),
    XDG_CACHE_HOME: path.join(base, 'cache'),
    base,
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a wait may take before it counts as failed. Generous on purpose: the suites run
// beside builds and other suites, and a wait on a condition ends as soon as it holds, so a long
// limit costs nothing when things work. A short pause is only ever used to show that something
// does NOT happen.
export const LONG = 60000;

export async function waitFor(fn, { timeout = LONG, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) { last = e; }
    await sleep(interval);
  }
  throw new Error(`timed out after ${(timeout / 1000).toFixed(0)} s waiting for ${what}: ${last && last.message ? last.message : JSON.stringify(last)}`);
}

// A process that has ended but not been reaped by its parent yet counts as gone.
function isZombie(pid) {
  const r = spawnSync('ps', ['-o', 'stat=', '-p', String(pid)], { encoding: 'utf8' });
  return r.stdout.trim().startsWith('Z');
}

// Waits until `get()` answers `expected` (deeply equal), for what settles over a moment (a slide,
// a redraw); on time-out the error shows the last answer beside the expected one.
export async function waitForValue(get, expected, { what = 'a value', timeout = LONG, interval = 100 } = {}) {
  let last;
  try {
    await waitFor(async () => isDeepStrictEqual(last = await get(), expected), { what, timeout, interval });
  } catch (e) {
    throw new Error(`${e.message.split(':')[0]}: ${inspect(last)}, expected ${inspect(expected)}`);
  }
  return last;
}

export class App {
  // `binary`: another program built from the app's libraries (a test program), else the app.
  constructor(home = makeHome(), env = {}, binary = BINARY) { this.home = home; this.env = env; this.binary = binary; }

  async start() {
    this.port = await freePort();
    const { base, ...xdg } = this.home;
    this.driver = spawn('WebKitWebDriver', [`--port=${this.port}`, '--host=127.0.0.1'], {
      env: { ...process.env, ...xdg, ...this.env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.driverLog = '';
    this.driver.stdout.on('data', (d) => { this.driverLog += d; });
    this.driver.stderr.on('data', (d) => { this.driverLog += d; });
    this.base = `http://127.0.0.1:${this.port}`;
    await waitFor(async () => (await fetch(`${this.base}/status`)).ok, { what: 'WebKitWebDriver' });
    const r = await this.raw('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: this.binary, args: ['--automation'] } } },
    });
    this.session = r.value.sessionId;
    // Scripts that wait in the page (for media, for a batch) get as long as the waits here do.
    await this.cmd('POST', '/timeouts', { script: 3 * LONG });
    return this;
  }

  async raw(method, p, body) {
    const res = await fetch(this.base + p, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`${method} ${p}: ${v.error} ${v.message}\n${this.driverLog.slice(-2000)}`);
    }
    return json;
  }

  cmd(method, p, body) { return this.raw(method, `/session/${this.session}${p}`, body).then((j) => j.value); }
  exec(script, ...args) { return this.cmd('POST', '/execute/sync', { script, args }); }
  execAsync(script, ...args) { return this.cmd('POST', '/execute/async', { script, args }); }
  // Runs HostApi.invoke in the page and answers {ok, value} or {ok:false, error}.
  invoke(name, argsObj) {
    return this.execAsync(
      `const done = arguments[arguments.length - 1];
       HostApi.invoke(arguments[0], arguments[1]).then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));`,
      name, argsObj === undefined ? {} : argsObj);
  }
  // Resolves once the page has drawn two more frames: what it does on scroll, resize and in its
  // own animation-frame work has happened by then, however slow the machine.
  painted() {
    return this.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  }
  title() { return this.cmd('GET', '/title'); }
  url() { return this.cmd('GET', '/url'); }
  rect() { return this.cmd('GET', '/window/rect'); }
  screenshot() { return this.cmd('GET', '/screenshot').then((b64) => Buffer.from(b64, 'base64')); }
  windows() { return this.cmd('GET', '/window/handles'); }

  // The application processes the driver started (the binary, and WebKit's helpers below it).
  appPids() {
    if (!this.driver || this.driver.exitCode !== null) return [];
    const r = spawnSync('pgrep', ['-P', String(this.driver.pid)], { encoding: 'utf8' });
    return r.stdout.split(/\s+/).filter(Boolean).map(Number);
  }

  // WebKit's web processes the app started, one per window (the desk's first).
  webPids() {
    return this.appPids().flatMap((pid) => spawnSync('pgrep', ['-P', String(pid), '-f', 'WebKitWebProcess'], { encoding: 'utf8' })
      .stdout.split(/\s+/).filter(Boolean).map(Number));
  }

  // The app quits by its own command (as the desk's Quit does) and the test waits until its
  // processes are gone, so what it writes on the way out is on disk.
  async quit() {
    const pids = this.appPids();
    await this.exec(`setTimeout(() => HostApi.invoke('app_quit', {}), 50); return true`);
    const alive = (pid) => { try { process.kill(pid, 0); return !isZombie(pid); } catch { return false; } };
    await waitFor(() => !pids.some(alive), { what: `the app to quit (processes ${pids.join(' ')})` });
  }

  async stop() {
    const pids = this.appPids();
    try { if (this.session) await this.raw('DELETE', `/session/${this.session}`); } catch { /* already gone */ }
    this.session = null;
    // The desk may hold the window's close back (it asks the operator), so an app that is still
    // running after the session ends is killed; otherwise its open pipes keep the test alive.
    const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
    const end = Date.now() + 2000;
    while (pids.some(alive) && Date.now() < end) await sleep(100);
    for (const pid of pids) if (alive(pid)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    if (this.driver && this.driver.exitCode === null) {
      this.driver.kill('SIGTERM');
      await new Promise((r) => this.driver.once('exit', r));
    }
  }
}
