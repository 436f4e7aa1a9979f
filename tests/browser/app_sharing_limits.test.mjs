// The sharing server of the real app against clients that hold connections: with the app's
// descriptor limit lowered and more hostile sockets than descriptors, the server keeps below
// its cap (the rest are closed at once), the desk paints, the protected store and the media
// copy work; clients that never read are given up after the 30 s write limit while others are
// served, and nothing is left stuck once they are gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readlinkSync, existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { App, makeHome, waitFor, freePort } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const LIMIT = 1400;  // the app's descriptor limit in this test
const HOSTILE = 1600;  // silent sockets, more than the app has descriptors

const fdsOf = (pid) => readdirSync(`/proc/${pid}/fd`).length;
const socketsOf = (pid) => readdirSync(`/proc/${pid}/fd`).filter((f) => {
  try { return readlinkSync(`/proc/${pid}/fd/${f}`).startsWith('socket:'); } catch { return false; }
}).length;

// Clients with a 4 KB receive buffer that pipeline 40 requests for a font and never read;
// the script reports when the server has reset each of them (seen without reading).
const NON_READERS = `
import socket, select, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
req = b"GET /vendor/fontawesome/webfonts/fa-solid-900.woff2 HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n" * 40
socks = []
for i in range(n):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port)); s.sendall(req); socks.append(s)
start = time.time(); print("ready", flush=True)
p = select.poll()
for s in socks: p.register(s, select.POLLRDHUP | select.POLLERR | select.POLLHUP)
left = {s.fileno() for s in socks}
while left and time.time() - start < 120:
    for fd, ev in p.poll(200):
        if fd in left and ev & (select.POLLERR | select.POLLHUP | select.POLLRDHUP):
            left.discard(fd); p.unregister(fd)
print("dropped %d of %d after %.1f s" % (n - len(left), n, time.time() - start), flush=True)
sys.stdin.read()
`;

function lines(child) {
  let buf = '';
  const seen = [];
  child.stdout.on('data', (d) => { buf += d; seen.push(...buf.split('\n').slice(0, -1)); buf = buf.slice(buf.lastIndexOf('\n') + 1); });
  return seen;
}

function connectAll(port, n) {
  const socks = [];
  for (let i = 0; i < n; i++) {
    const s = net.connect({ port, host: '127.0.0.1' });
    s.on('error', () => {});
    socks.push(s);
  }
  return socks;
}

test('hostile connections cannot starve the app, and clients that never read are given up', { timeout: 300000 }, async () => {
  const home = makeHome();
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const app = await new App(home).start();
  let readers = null, socks = [];
  try {
    const desk = new Desk(app);
    await desk.ready();
    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op', viewPassword: '' });
    assert.ok(started.ok, started.error);
    const pid = app.appPids().find((p) => { try { return readlinkSync(`/proc/${p}/exe`).endsWith('halvicor-zivoridor'); } catch { return false; } });
    assert.ok(pid, 'the app process');
    assert.equal(spawnSync('prlimit', [`--pid=${pid}`, `--nofile=${LIMIT}:${LIMIT}`]).status, 0, 'prlimit');
    const baseline = socketsOf(pid);

    readers = spawn('python3', ['-c', NON_READERS, String(port), '20'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const said = lines(readers);
    await waitFor(() => said.includes('ready'), { what: 'the non-reading clients', timeout: 30000 });
    socks = connectAll(port, HOSTILE);
    await waitFor(() => socks.filter((s) => s.readyState === 'open' || s.destroyed).length === HOSTILE,
      { what: 'every hostile socket connected or refused', timeout: 60000 });

    // the server holds at most its share of the descriptors; the rest were closed at once
    const held = socketsOf(pid) - baseline;
    assert.ok(held <= Math.ceil((LIMIT - LIMIT / 2) * 0.75) + 40, `the server holds ${held} sockets`);
    assert.ok(fdsOf(pid) < LIMIT - 200, `room is left: ${fdsOf(pid)} of ${LIMIT} descriptors in use`);

    // the desk paints, the protected store and the media copy work
    const shot = await app.screenshot();
    assert.ok(shot.length > 1000, 'a screenshot of the desk');
    assert.equal(await app.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));'), true);
    const set = await app.invoke('secure_set', { key: 'probe', value: 'kept while besieged' });
    assert.ok(set.ok, set.error);
    assert.equal((await app.invoke('secure_get', { key: 'probe' })).value, 'kept while besieged');
    const put = await app.execAsync(`const done = arguments[0];
      HostApi.invoke('media_put', new Uint8Array(64 * 1024).fill(7), {headers: {'x-name': 'besieged.mp3', 'x-offset': '0'}})
        .then(() => done(true), (e) => done(String(e)));`);
    assert.equal(put, true);
    assert.ok(existsSync(path.join(home.XDG_DATA_HOME, 'com.tarnquist.countdown', 'media', 'besieged.mp3')));

    // the clients that never read go once their replies have moved nothing for 30 s; a phone is
    // served meanwhile (once the silent ones have been let go, which takes as long)
    await waitFor(() => said.some((l) => /^dropped 20 of 20/.test(l)), { what: 'the non-readers given up', timeout: 150000, interval: 500 });
    const took = Number(said.find((l) => /^dropped/.test(l)).match(/after ([\d.]+) s/)[1]);
    assert.ok(took >= 29, `given up after ${took} s, not before the limit`);
    await waitFor(async () => (await fetch(`${base}/web/index.html`)).status === 200, { what: 'a phone served', timeout: 60000 });
  } finally {
    for (const s of socks) s.destroy();
    if (readers) readers.stdin.end();
  }
  try {
    // nothing stuck afterwards: the desk answers, the server serves, the sockets are gone
    const pid = app.appPids().find((p) => { try { return readlinkSync(`/proc/${p}/exe`).endsWith('halvicor-zivoridor'); } catch { return false; } });
    assert.equal((await fetch(`${base}/web/index.html`)).status, 200);
    assert.equal(await app.exec('return document.querySelectorAll("#mainTabs [data-tab]").length > 0'), true);
    await waitFor(() => socketsOf(pid) < 200, { what: 'the hostile sockets closed in the app', timeout: 60000 });
  } finally {
    await app.stop();
  }
});
