// Pictures for the slides in the real app: read in the picture workers, they come out exactly as
// the page's own road reads them (size, encoding, the very bytes), turned by their EXIF
// orientation, refused alike when they are not pictures, and added in the files' order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor } from './lib/app.mjs';
import { watchToasts as toastMark } from './lib/desk.mjs';

const ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

// Page side: the files, made on a canvas. `window.zqFiles[name]` after it ran.
const MAKE = `const done = arguments[arguments.length - 1];
  (async () => {
    const canvas = (w, h, alpha) => {
      const c = document.createElement('canvas'); c.width = w; c.height = h;
      const g = c.getContext('2d');
      const grad = g.createLinearGradient(0, 0, w, h); grad.addColorStop(0, '#1e3a8a'); grad.addColorStop(1, alpha ? 'rgba(245,158,11,0.3)' : '#f59e0b');
      g.fillStyle = grad; g.fillRect(0, 0, w, h);
      for (let k = 0; k < 60; k++) { g.fillStyle = 'hsl(' + (k * 37 % 360) + ',60%,55%)'; g.fillRect((k * 97) % w, (k * 61) % h, w / 20, h / 15); }
      return c;
    };
    const blob = (c, type, q) => new Promise((ok) => c.toBlob(ok, type, q));
    const jpeg = new Uint8Array(await (await blob(canvas(400, 200), 'image/jpeg', 0.9)).arrayBuffer());
    // EXIF orientation 6 (turn 90° clockwise), in an APP1 segment right after the start marker.
    const exif = [0xff, 0xe1, 0, 34, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8,
      0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
    const turned = new Uint8Array(jpeg.length + exif.length);
    turned.set(jpeg.subarray(0, 2)); turned.set(exif, 2); turned.set(jpeg.subarray(2), 2 + exif.length);
    window.zqFiles = {
      photo: new File([await blob(canvas(4000, 3000), 'image/jpeg', 0.9)], 'Big photo.jpg', { type: 'image/jpeg' }),
      alpha: new File([await blob(canvas(2400, 600, true), 'image/png')], 'Banner.png', { type: 'image/png' }),
      small: new File([jpeg], 'small.jpeg', { type: '' }),
      turned: new File([turned], 'Turned.jpg', { type: 'image/jpeg' }),
      svg: new File(['<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100"><rect width="300" height="100" fill="#0a0"/></svg>'], 'Logo.svg', { type: 'image/svg+xml' }),
      text: new File(['hello, not a picture'], 'notes.jpg', { type: 'image/jpeg' }),
      cut: new File([jpeg.subarray(0, 20)], 'cut.jpg', { type: 'image/jpeg' }),
    };
  })().then(() => done(true), (e) => done(String(e)));`;

// Reads one file on both roads; the worker road with the page's canvas encoder made to fail, so a
// result from it cannot have come from the page.
const READ = `const done = arguments[arguments.length - 1];
  const f = window.zqFiles[arguments[0]];
  const settle = (p) => p.then((r) => ({ name: r.name, w: r.w, h: r.h, url: r.url }), (e) => ({ error: String(e && e.message || e) }));
  (async () => {
    const page = await settle(SlidesShared.readPictureOnPage(f));
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    let pageRoad = 0;
    HTMLCanvasElement.prototype.toBlob = function () { pageRoad++; return toBlob.apply(this, arguments); };
    if (arguments[1]) HTMLCanvasElement.prototype.toBlob = function () { pageRoad++; throw new Error('page road'); };
    try { return { page, worker: await settle(SlidesShared.readPicture(f)), pageRoad }; } finally { HTMLCanvasElement.prototype.toBlob = toBlob; }
  })().then(done, (e) => done({ error: String(e) }));`;

test('pictures read off the desk thread are the pictures the page would store', async (t) => {
  const app = await new App(makeHome(), ENV).start();
  try {
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    await waitFor(() => app.exec('return typeof Slides !== "undefined" && Slides.ready()'), { what: 'slides' });
    await app.cmd('POST', '/timeouts', { script: 120000 });
    assert.equal(await app.execAsync(MAKE), true);

    await t.test('same size, encoding and bytes on both roads', async () => {
      // [file, name, w, h, encoding]
      for (const [file, name, w, h, type] of [['photo', 'Big photo', 1920, 1440, 'jpeg'], ['alpha', 'Banner', 1920, 480, 'png'],
        ['small', 'small', 400, 200, 'jpeg'], ['turned', 'Turned', 200, 400, 'jpeg']]) {
        const r = await app.execAsync(READ, file, true);
        assert.equal(r.pageRoad, 0, `${file}: read in a worker`);
        assert.deepEqual([r.worker.name, r.worker.w, r.worker.h], [name, w, h], file);
        assert.ok(r.worker.url.startsWith(`data:image/${type};base64,`), file);
        assert.ok(r.worker.url === r.page.url, `${file}: the same bytes as the page's road (${r.worker.url.length} / ${r.page.url.length})`);
      }
    });

    await t.test('an SVG takes the page road; what is no picture is refused on both', async () => {
      const svg = await app.execAsync(READ, 'svg', false);
      assert.ok(svg.pageRoad > 0);
      assert.deepEqual([svg.worker.w, svg.worker.h, svg.worker.url.slice(0, 22)], [300, 100, 'data:image/png;base64,']);
      for (const file of ['text', 'cut']) {
        const r = await app.execAsync(READ, file, false);
        assert.deepEqual(r.worker, { error: 'not an image' }, file);
        assert.deepEqual(r.page, { error: 'not an image' }, file);
      }
    });

    await t.test('a batch keeps the files order and names each refusal', async () => {
      // the notices of the batch, also those that have faded by its end
      const mark = await toastMark(app);
      const got = await app.execAsync(`const done = arguments[arguments.length - 1];
        const F = window.zqFiles;
        Slides.addFiles([F.small, F.text, F.photo, F.alpha, F.turned, F.cut, F.small], null).then((ids) => {
          const m = Slides.images();
          done({ names: ids.map((id) => m[id].name), toasts: window.__zqToasts.slice(arguments[0]) });
        }, (e) => done({ error: String(e) }));`, mark);
      assert.deepEqual(got.names, ['small', 'Big photo', 'Banner', 'Turned', 'small']);
      for (const n of ['notes.jpg', 'cut.jpg']) assert.ok(got.toasts.includes(`Could not add ${n}: not an image`), n);
    });
  } finally { await app.stop(); }
});
