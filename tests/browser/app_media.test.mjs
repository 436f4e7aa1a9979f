// The media store in the real binary under Xvfb through WebDriver: a page copies files in with
// media_put, reads them back through "zqmedia" with fetch, plays them from HostApi.mediaBase in
// <video> and <audio>, and deletes them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, statSync } from 'node:fs';
import path from 'node:path';
import { App, ROOT, waitFor } from './lib/app.mjs';

const MiB = 1024 * 1024;
let app;
let mediaFolder;

// Byte i of the test file; the page and this process both make it.
const PATTERN = 'function pat(n){const b=new Uint8Array(n);for(let i=0;i<n;i++)b[i]=(i*7+(i>>8))&255;return b;}';
const pat = new Function(`${PATTERN} return pat;`)();

before(async () => {
  app = await new App().start();
  mediaFolder = path.join(app.home.XDG_DATA_HOME, 'com.tarnquist.countdown', 'media');
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
});
after(async () => { await app.stop(); });

function run(body, ...args) {
  return app.execAsync(`const done = arguments[arguments.length - 1];
    ${PATTERN}
    (async () => { ${body} })().then(done, e => done({thrown: String(e && e.message || e)}));`, ...args);
}

test('a 10 MiB file is copied in two chunks; refusals leave it as the last good chunk left it', async () => {
  const r = await run(`
    const all = pat(${10 * MiB}), put = (bytes, off, name = 'ten.mp4') =>
      HostApi.invoke('media_put', bytes, {headers: {'X-Name': name, 'x-OFFSET': String(off)}})
        .then(v => v, e => 'error: ' + e);
    const out = [];
    out.push(await put(all.subarray(0, ${8 * MiB}), 0));
    out.push(await put(all.subarray(0, 5), 0 + 5));          // out of order
    out.push(await put(all.subarray(${8 * MiB}), '+${8 * MiB}'));
    out.push(await put(all.subarray(0, 5), ${8 * MiB}));      // sent twice
    out.push(await put(all.subarray(0, 5), 0, 'ten.mkv'));
    out.push(await put(all.subarray(0, 5), '-1'));
    out.push(await HostApi.invoke('media_put', {}).catch(e => 'error: ' + e));
    return out;`);
  assert.deepEqual(r, [8 * MiB, `error: chunk out of order (5 != ${8 * MiB})`, 10 * MiB,
    `error: chunk out of order (${8 * MiB} != ${10 * MiB})`, 'error: bad media name', 'error: bad offset',
    'error: expected raw bytes']);
  const onDisk = readFileSync(path.join(mediaFolder, 'ten.mp4'));
  assert.ok(onDisk.equals(Buffer.from(pat(10 * MiB))), 'the stored file is the copied bytes');
});

test('zqmedia answers fetch with 4 MiB slices, 416, 400, 404 and HEAD like GET', async () => {
  const r = await run(`
    const all = pat(${10 * MiB});
    const same = (buf, at) => { const b = new Uint8Array(buf); for (let i = 0; i < b.length; i++) if (b[i] !== all[at + i]) return false; return true; };
    const ask = async (p, opts = {}, at = 0) => {
      const res = await fetch('zqmedia://localhost/' + p, opts);
      const buf = await res.arrayBuffer();
      return {status: res.status, range: res.headers.get('content-range'), type: res.headers.get('content-type'),
              len: res.headers.get('content-length'), size: buf.byteLength, same: same(buf, at)};
    };
    return {
      whole: await ask('ten.mp4'),
      tail: await ask('ten.mp4', {headers: {Range: 'bytes=${8 * MiB}-'}}, ${8 * MiB}),
      mid: await ask('ten%2Emp4?x=1', {headers: {Range: 'bytes=1000-1999'}}, 1000),
      head: await ask('ten.mp4', {method: 'HEAD'}),
      past: await ask('ten.mp4', {headers: {Range: 'bytes=${10 * MiB}-'}}),
      backwards: await ask('ten.mp4', {headers: {Range: 'bytes=100-50'}}),
      suffix: await ask('ten.mp4', {headers: {Range: 'bytes=-5'}}, ${10 * MiB - 5}),
      slash: await ask('%2Ften.mp4'),
      missing: await ask('nope.mp4'),
    };`);
  assert.deepEqual(r.whole, { status: 206, range: `bytes 0-4194303/${10 * MiB}`, type: 'video/mp4', len: String(4 * MiB), size: 4 * MiB, same: true });
  assert.deepEqual(r.tail, { status: 206, range: `bytes ${8 * MiB}-${10 * MiB - 1}/${10 * MiB}`, type: 'video/mp4', len: String(2 * MiB), size: 2 * MiB, same: true });
  assert.equal(r.mid.status, 206);
  assert.equal(r.mid.size, 1000);
  assert.ok(r.mid.same);
  assert.equal(r.head.status, 206);
  assert.equal(r.head.range, r.whole.range);
  for (const k of ['past', 'backwards']) assert.equal(r[k].status, 416, k);
  assert.deepEqual(r.suffix, { status: 206, range: `bytes ${10 * MiB - 5}-${10 * MiB - 1}/${10 * MiB}`, type: 'video/mp4', len: '5', size: 5, same: true });
  assert.equal(r.slash.status, 400);
  assert.equal(r.missing.status, 404);
});

test('the loopback form serves the whole file under the key and nothing without it', async () => {
  const base = await app.exec('return HostApi.mediaBase');
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
  const whole = await fetch(base + 'ten.mp4');
  assert.equal(whole.status, 200);
  assert.equal(whole.headers.get('access-control-allow-origin'), 'app://localhost');
  assert.ok(Buffer.from(await whole.arrayBuffer()).equals(Buffer.from(pat(10 * MiB))));
  const part = await fetch(base + 'ten.mp4', { headers: { Range: 'bytes=4194300-' } });
  assert.equal(part.status, 206);
  assert.equal(part.headers.get('content-range'), `bytes 4194300-${10 * MiB - 1}/${10 * MiB}`);
  assert.equal((await part.arrayBuffer()).byteLength, 10 * MiB - 4194300);
  const origin = new URL(base).origin;
  assert.equal((await fetch(origin + '/ten.mp4')).status, 404);
  assert.equal((await fetch(origin + '/' + '0'.repeat(32) + '/ten.mp4')).status, 404);
});

test('a WebM copied in plays and seeks in a <video>, its frames readable through a canvas', async () => {
  const clip = readFileSync(path.join(ROOT, 'tests/fixtures/media/clip.webm')).toString('base64');
  const r = await run(`
    const raw = atob(arguments[0]), bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    await HostApi.invoke('media_put', bytes, {headers: {'x-name': 'clip.webm', 'x-offset': '0'}});
    const v = document.createElement('video');
    v.crossOrigin = 'anonymous'; v.muted = true; v.playsInline = true; v.preload = 'auto';
    document.body.appendChild(v);
    const when = (ev) => new Promise((ok, bad) => {
      v.addEventListener(ev, ok, {once: true});
      v.addEventListener('error', () => bad(new Error('media error ' + (v.error && v.error.code))), {once: true});
      setTimeout(() => bad(new Error('no ' + ev + ' in 60 s')), 60000);
    });
    const pixel = () => {
      const c = document.createElement('canvas'); c.width = 64; c.height = 48;
      const g = c.getContext('2d'); g.drawImage(v, 0, 0, 64, 48);
      return Array.from(g.getImageData(32, 24, 1, 1).data.slice(0, 3));
    };
    // WebKitGTK may hand the canvas the decoded frame a little after the event, more so on a busy
    // machine: give it up to 30 s to show something other than what was there before.
    const settled = async (before) => {
      let px = pixel();
      for (let i = 0; i < 300 && px.join() === before; i++) { await new Promise((ok) => setTimeout(ok, 100)); px = pixel(); }
      return px;
    };
    v.src = HostApi.mediaBase + 'clip.webm';
    await when('loadeddata');
    const first = await settled('0,0,0');
    const seeked = when('seeked');
    v.currentTime = 1.5;
    await seeked;
    const later = await settled(first.join());
    return {first, later, w: v.videoWidth, h: v.videoHeight};`, clip);
  assert.ok(!r.thrown, r.thrown);
  assert.equal(r.w, 64);
  assert.equal(r.h, 48);
  const [r0, g0, b0] = r.first, [r1, g1, b1] = r.later;
  assert.ok(r0 > 180 && g0 < 70 && b0 < 70, `first frame red: ${r.first}`);
  assert.ok(b1 > 180 && r1 < 70 && g1 < 70, `frame at 1.5 s blue: ${r.later}`);
});

test('a WAV longer than one 4 MiB slice shows its whole duration in an <audio>', async () => {
  const seconds = 120, rate = 22050; // 5.3 MB of 16-bit mono
  const r = await run(`
    const seconds = arguments[0], rate = arguments[1], n = seconds * rate * 2;
    const b = new Uint8Array(44 + n), d = new DataView(b.buffer);
    const tag = (at, s) => { for (let i = 0; i < 4; i++) b[at + i] = s.charCodeAt(i); };
    tag(0, 'RIFF'); d.setUint32(4, 36 + n, true); tag(8, 'WAVE'); tag(12, 'fmt ');
    d.setUint32(16, 16, true); d.setUint16(20, 1, true); d.setUint16(22, 1, true); d.setUint32(24, rate, true);
    d.setUint32(28, rate * 2, true); d.setUint16(32, 2, true); d.setUint16(34, 16, true); tag(36, 'data'); d.setUint32(40, n, true);
    await HostApi.invoke('media_put', b, {headers: {'x-name': 'long.wav', 'x-offset': '0'}});
    const a = new Audio();
    a.preload = 'metadata';
    await new Promise((ok, bad) => {
      a.onloadedmetadata = ok; a.onerror = () => bad(new Error('media error ' + (a.error && a.error.code)));
      setTimeout(() => bad(new Error('no metadata in 60 s')), 60000);
      a.src = HostApi.mediaBase + 'long.wav';
    });
    return {dur: a.duration};`, seconds, rate);
  assert.ok(!r.thrown, r.thrown);
  assert.ok(Math.abs(r.dur - seconds) < 0.5, `duration ${r.dur}`);
});

test('media_delete removes files; a missing one is no error; zqmedia and the listener then answer 404', async () => {
  const base = await app.exec('return HostApi.mediaBase');
  const r = await run(`
    const del = (name) => HostApi.invoke('media_delete', {name}).then(v => v, e => 'error: ' + e);
    const out = [await del('ten.mp4'), await del('clip.webm'), await del('long.wav'), await del('ten.mp4'), await del('x.txt')];
    out.push((await fetch('zqmedia://localhost/ten.mp4')).status);
    return out;`);
  assert.deepEqual(r, [null, null, null, null, 'error: bad media name', 404]);
  assert.equal((await fetch(base + 'clip.webm')).status, 404);
  assert.ok(existsSync(mediaFolder) && statSync(mediaFolder).isDirectory());
  for (const f of ['ten.mp4', 'clip.webm', 'long.wav']) assert.ok(!existsSync(path.join(mediaFolder, f)), f);
});
