// The NDI frame road in the real app under Xvfb with the stand-in NDI runtime, which logs every
// new picture a sender is given with its checksum: frames read back in the desk's worker reach the
// runtime through the web-process extension's ring in order, byte for byte, at their size and
// with their alpha flag, a phone's event stream still gets every snapshot while two screens
// send, and a still screen's last frame goes again without being drawn again. Frames split in
// row bands over the workers are the page's drawing, byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { App, BUILD, makeHome, waitFor, freePort } from './lib/app.mjs';
import { openStream } from './lib/stream.mjs';

const STANDIN = path.join(BUILD, 'ndi-standin/full/libndi.so.6');
const LOG = path.join(tmpdir(), `zq-ndiframes-${process.pid}.log`);
const PASS = { id: 'p1', name: 'Crew', token: 'pass-token-ndiframes-0123456789', code: '123456',
  code_exp: Date.now() + 600000, perms: ['view'], revoked: false, screens: [] };

// What reached the runtime: one row per new picture.
function logged() {
  if (!existsSync(LOG)) return [];
  return readFileSync(LOG, 'utf8').split('\n').filter(Boolean).map((l) => {
    const f = l.split(' ');
    const head = f.pop(), sum = f.pop(), fourcc = f.pop(), h = Number(f.pop()), w = Number(f.pop());
    return { at: Number(f[0]), name: f.slice(1).join(' '), w, h, fourcc, sum, seq: parseInt(head.slice(0, 8), 16), tag: head.slice(8) };
  });
}

// In the desk page: every ndi_frame body is checked for a drawn picture (some alpha byte set),
// then numbered in its first 8 bytes so the runtime's log can be matched to the calls, and its
// checksum noted as the stand-in computes it (standin_checksum: FNV-1a's 64-bit step over
// little-endian 64-bit words, then the bytes left one at a time, from the stand-in's own
// starting value 0x14650fb0739d0383, in 16-bit limbs).
function stamp() {
  window.__sent = [];
  let n = 0;
  const sum64 = (u8) => {
    let h0 = 0x0383, h1 = 0x739d, h2 = 0x0fb0, h3 = 0x1465;
    // h × 0x100000001b3 = h × 0x1b3 + (h << 40), limb by limb
    const step = () => {
      const t0 = h0 * 0x1b3, t1 = h1 * 0x1b3 + (t0 >>> 16), t2 = h2 * 0x1b3 + (t1 >>> 16) + ((h0 & 0xff) << 8);
      const t3 = h3 * 0x1b3 + (t2 >>> 16) + (h0 >>> 8) + ((h1 & 0xff) << 8);
      h0 = t0 & 0xffff; h1 = t1 & 0xffff; h2 = t2 & 0xffff; h3 = t3 & 0xffff;
    };
    let i = 0;
    for (; i + 8 <= u8.length; i += 8) {
      h0 ^= u8[i] | (u8[i + 1] << 8); h1 ^= u8[i + 2] | (u8[i + 3] << 8);
      h2 ^= u8[i + 4] | (u8[i + 5] << 8); h3 ^= u8[i + 6] | (u8[i + 7] << 8);
      step();
    }
    for (; i < u8.length; i++) { h0 ^= u8[i]; step(); }
    return [h3, h2, h1, h0].map((x) => x.toString(16).padStart(4, '0')).join('');
  };
  const real = api.invoke;
  api.invoke = function (name, body, opts) {
    if (name === 'ndi_frame') {
      let drawn = false;
      for (let i = 3; i < body.length; i += 4 * 97) if (body[i]) { drawn = true; break; }
      const v = new DataView(body.buffer, body.byteOffset, 8);
      v.setUint32(0, ++n);
      v.setUint32(4, 0xa5a5a5a5);
      window.__sent.push(Object.assign({ seq: n, bytes: body.byteLength, drawn, sum: sum64(body) }, opts.headers));
    }
    return real.apply(this, arguments);
  };
}

// The desk's web process maps the ring once raw bodies go through it.
function ringMapped(app) {
  return app.webPids().some((p) => { try { return readFileSync(`/proc/${p}/maps`, 'utf8').includes('zq-ring'); } catch { return false; } });
}

const skip = { skip: existsSync(STANDIN) ? false : 'the stand-in NDI runtime is not built' };

test('NDI frames from the desk\'s worker, with a phone stream beside them', skip, async (t) => {
  rmSync(LOG, { force: true });
  const app = await new App(makeHome(), { NDI_LIB_PATH: STANDIN, ZQ_NDI_STANDIN_LOG: LOG,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' }).start();
  try {
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk state' });
    // A crawler on air keeps the screens moving, so frames go out at the fast rate.
    await app.exec(`api.action('setCrawlers', [{ id: 'c1', name: 'News', text: 'Doors close at eight', on: true,
      startedAt: Date.now(), speed: 120, pos: 'top', size: 8, loops: 0 }]);`);
    await app.exec(`(${stamp})()`);
    await app.execAsync(`const done = arguments[arguments.length - 1];
      const base = api.getOutputs()[0];
      const a = JSON.parse(JSON.stringify(base)), b = JSON.parse(JSON.stringify(base));
      a.id = 'scrA'; a.name = 'Stage'; a.main = true; a.open = false; a.layout = { preset: 'speaker' };
      a.ndi = { enabled: true, name: 'Stage NDI', res: '1280x720' };
      b.id = 'scrB'; b.name = 'Key'; b.main = false; b.open = false; b.layout = { preset: 'lowerthird' };
      b.ndi = { enabled: true, name: 'Key NDI', res: '1920x1080' };
      api.setOutputs([a, b]);
      Screens._inner.syncNdiSenders().then(() => done(true), (e) => done(String(e)));`);

    await t.test('frames read back in the worker reach the runtime through the ring in order, byte for byte, sized, with their alpha flag', async () => {
      await waitFor(() => ['Stage NDI', 'Key NDI'].every((n) => logged().filter((r) => r.name === n).length >= 4),
        { what: 'four frames of each screen at the runtime' });
      assert.equal(await app.exec('return NdiFrames.mode()'), 'worker');
      assert.equal(await app.exec('return typeof window.__zqRing'), 'function');
      assert.ok(ringMapped(app), 'the desk\'s web process maps its ring');
      // the runtime's log first, then the calls: every picture logged by then was called before,
      // while one called after the calls were read can reach the log in a few ms
      const log = logged();
      const sent = new Map((await app.exec('return window.__sent')).map((s) => [s.seq, s]));
      const want = { 'Stage NDI': ['scrA', 1280, 720, '0', 'RGBX'], 'Key NDI': ['scrB', 1920, 1080, '1', 'RGBA'] };
      for (const [name, [id, w, h, alpha, fourcc]] of Object.entries(want)) {
        const rows = log.filter((r) => r.name === name);
        const seqs = rows.map((r) => r.seq);
        assert.deepEqual(seqs, seqs.slice().sort((x, y) => x - y), `${name}: pictures in the order they were sent`);
        assert.equal(new Set(seqs).size, seqs.length, `${name}: each picture once`);
        for (const r of rows) {
          assert.equal(r.tag, 'a5a5a5a5', `${name}: a picture the desk sent`);
          const s = sent.get(r.seq);
          assert.ok(s, `${name}: call ${r.seq} was made`);
          assert.deepEqual([s['x-id'], s['x-width'], s['x-height'], s['x-alpha'], s.bytes], [id, String(w), String(h), alpha, w * h * 4]);
          assert.equal(s.drawn, true, `${name}: the body holds a drawn picture`);
          assert.equal(r.sum, s.sum, `${name}: picture ${r.seq} reached the runtime byte for byte`);
          assert.deepEqual([r.w, r.h, r.fourcc], [w, h, fourcc]);
        }
      }
    });

    await t.test('a phone stream gets every snapshot while both screens send', async () => {
      const port = await freePort();
      const base = `http://127.0.0.1:${port}`;
      assert.equal((await app.invoke('web_start', { port, lan: false, controlPassword: 'op-secret', viewPassword: '', viewKey: null })).ok, true);
      assert.equal((await app.invoke('web_set_passes', { json: JSON.stringify({ only: false, passes: [PASS] }) })).ok, true);
      const stream = openStream(`${base}/api/stream?token=${PASS.token}`);
      const marks = () => stream.snaps.map((x) => x.snap.mark).filter((m) => m != null);
      try {
        const before = logged().length;
        for (let i = 1; i <= 15; i++) {
          assert.equal((await app.invoke('web_publish', { json: JSON.stringify({ mark: i, state: {}, outputs: [] }) })).ok, true);
          await waitFor(() => marks().includes(i), { what: `snapshot ${i} on the stream`, interval: 20 });
        }
        assert.equal(stream.status, 200);
        assert.deepEqual(marks(), Array.from({ length: 15 }, (_, k) => k + 1), 'each snapshot once, in order');
        const during = logged().slice(before);
        for (const n of ['Stage NDI', 'Key NDI']) assert.ok(during.some((r) => r.name === n), `${n} kept sending meanwhile`);
      } finally {
        stream.close();
      }
    });

    await t.test('once nothing moves, each screen sends its last frame again every 5 s without drawing it again', async () => {
      await app.exec(`window.__still = { drawn: {}, sends: [] };
        const pixels = NdiFrames.pixels, invoke = api.invoke;
        NdiFrames.pixels = function (slot, id) { window.__still.drawn[id] = (window.__still.drawn[id] || 0) + 1; return pixels.apply(this, arguments); };
        // a send with no drawing since the screen's last send is a frame sent again; its bytes
        // (past the 8 the numbering above writes) are sampled to show they are the last frame's
        const sample = (u8) => { let h = 0; for (let i = 8; i < u8.length; i += 4099) h = (h * 31 + u8[i]) >>> 0; return h; };
        api.invoke = function (name, body, opts) {
          if (name === 'ndi_frame') {
            const id = opts.headers['x-id'], list = window.__still.sends.filter((x) => x.id === id), prev = list[list.length - 1];
            window.__still.sends.push({ id, at: Date.now(), drawn: window.__still.drawn[id] || 0, sample: sample(body),
              gap: prev ? Date.now() - prev.at : 0 });
          }
          return invoke.apply(this, arguments);
        };
        api.action('setCrawlers', []);`);
      const resent = () => app.exec(`return ['scrA', 'scrB'].map((id) => {
        const list = window.__still.sends.filter((x) => x.id === id);
        const i = list.findIndex((x, k) => k > 0 && x.drawn === list[k - 1].drawn);
        return i < 0 ? null : { gap: list[i].gap, same: list[i].sample === list[i - 1].sample, drawn: list[i].drawn };
      })`);
      await waitFor(async () => (await resent()).every(Boolean), { what: 'a frame of each screen sent again without drawing', timeout: 30000 });
      for (const [i, r] of (await resent()).entries()) {
        assert.ok(r.drawn > 0, `screen ${i}: drawn before it was sent again`);
        assert.ok(r.same, `screen ${i}: the frame sent again holds the last frame's bytes`);
        assert.ok(r.gap >= 4500, `screen ${i}: sent again ${r.gap} ms after the last one`);
      }
    });
  } finally {
    await app.stop();
    rmSync(LOG, { force: true });
  }
});

// In the desk page: once the pool has grown, each case's frame through NdiFrames (drawn in
// bands) against the same frame drawn and read on a page canvas; answers per case the bands it
// went in and how many bytes differ.
function bandedAgainstPage([cases, grown]) {
  const state = { message: 'Doors open', title: 'Welcome', crawlers: [{ id: 'c1', name: 'News', text: 'Doors close at eight',
    on: true, startedAt: Date.UTC(2026, 0, 1, 9, 59, 58), speed: 120, pos: 'top', size: 8, loops: 0 }] };
  const now = Date.UTC(2026, 0, 1, 10, 0, 0);
  const drawn = [];
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (m, tr) { if (m && m.op === 'draw') drawn.push(m); return post.call(this, m, tr); };
  const grow = (tries) => NdiFrames.workers() >= grown || !tries ? null
    : NdiFrames.pixels({ w: 3840, h: 2160 }, 'grow', state, { preset: 'clock' }, now)
      .then(() => new Promise((r) => setTimeout(r, 100))).then(() => grow(tries - 1));
  const out = [];
  const one = (k) => {
    if (k >= cases.length) return null;
    const [layout, w, h] = cases[k];
    const id = 'band' + k;
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    OutputRender.draw(ctx, w, h, state, layout, now);
    const ref = ctx.getImageData(0, 0, w, h).data;
    const from = drawn.length;
    return NdiFrames.pixels({ w, h }, id, state, layout, now).then((px) => {
      let diff = px.length === ref.length ? 0 : -1;
      for (let i = 0; i < ref.length && diff >= 0; i++) if (px[i] !== ref[i]) diff++;
      out.push({ preset: layout.preset, w, h, bands: drawn.slice(from).filter((m) => m.id === id && m.y1 > m.y0).length, diff });
      NdiFrames.drop(id); // a screen that is gone: the next case has the pool to itself
      return one(k + 1);
    });
  };
  return Promise.resolve(grow(600)).then(() => { NdiFrames.drop('grow'); return one(0); })
    .then(() => ({ workers: NdiFrames.workers(), out }),
      (e) => ({ error: String(e) }))
    .finally(() => { Worker.prototype.postMessage = post; });
}

test('frames drawn in bands over the workers are the page\'s drawing, byte for byte', async () => {
  const app = await new App(makeHome(), { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' }).start();
  try {
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready" && typeof NdiFrames === "object"'), { what: 'desk' });
    const grown = 2; // a large frame grows the pool to the two workers its bands need
    // the large clock, the crawler and the rows cross the band edge; the lower third has alpha
    const cases = [[{ preset: 'speaker', bg: 'black' }, 3840, 2160], [{ preset: 'lowerthird', bg: 'transparent' }, 3840, 2160],
      [{ preset: 'clock', bg: 'green' }, 3840, 2160], [{ preset: 'runsheet' }, 3840, 2160], [{ preset: 'audience' }, 3840, 2160]];
    const r = await app.execAsync(`const done = arguments[arguments.length - 1];
      (${bandedAgainstPage})(arguments[0]).then(done);`, [cases, grown]);
    assert.equal(r.error, undefined);
    assert.ok(r.workers >= grown, `${r.workers} workers`);
    assert.deepEqual(r.out.map((c) => [c.preset, c.bands, c.diff]), cases.map(([l]) => [l.preset, 2, 0]));
  } finally {
    await app.stop();
  }
});
