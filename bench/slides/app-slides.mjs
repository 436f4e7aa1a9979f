// Slides figures inside the real app (needs the built binary, ZQ_BUILD_DIR, default build/, and a
// display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/slides/app-slides.mjs [photos]
// 1. readPicture of one 4000 × 3000 JPEG made in the page: ms.
// 2. That many photos (default 50) through Slides.addFiles: total s, and the longest gap of a
//    10 ms timer meanwhile (the longest task the page ran; the desk clock ticks through it), from
//    1 s after the photos were made, so the garbage of the canvases that made them is not in it.
// 3. A store of 200 pictures and 50 notes of 20 pages written to IndexedDB, the page reloaded:
//    ms from the start of the load until Slides.ready(); then one renameImage save: ms.
// 4. A 100-page note redrawn with Slides.changed (the forced grid rebuild and the notes list): ms.
// The video copy speed is the media store's (bench/media/app-media.mjs): the same 8 MiB chunks.
import { App, waitFor } from '../../tests/browser/lib/app.mjs';

const PHOTOS = Number(process.argv[2]) || 50;

const app = await new App().start();
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec('return typeof Slides !== "undefined" && Slides.ready()'), { what: 'slides' });
  await app.cmd('POST', '/timeouts', { script: 600000 });

  const photo = `const photo = (i) => new Promise((ok) => {
      const c = document.createElement('canvas'); c.width = 4000; c.height = 3000;
      const g = c.getContext('2d');
      const grad = g.createLinearGradient(0, 0, 4000, 3000);
      grad.addColorStop(0, 'hsl(' + (i * 37 % 360) + ',70%,50%)'); grad.addColorStop(1, '#123');
      g.fillStyle = grad; g.fillRect(0, 0, 4000, 3000);
      for (let k = 0; k < 400; k++) { g.fillStyle = 'hsl(' + (k * 13 % 360) + ',60%,60%)'; g.fillRect((k * 97) % 4000, (k * 61) % 3000, 120, 90); }
      c.toBlob((b) => ok(new File([b], 'photo ' + i + '.jpg', {type: 'image/jpeg'})), 'image/jpeg', 0.9);
    });`;

  const one = await app.execAsync(`const done = arguments[arguments.length - 1]; ${photo}
    (async () => { const f = await photo(0); const t = performance.now(); await SlidesShared.readPicture(f); return performance.now() - t; })()
      .then(done, (e) => done(String(e)));`);
  console.log(`readPicture 4000x3000 JPEG: ${Number(one).toFixed(0)} ms`);

  const many = await app.execAsync(`const done = arguments[arguments.length - 1]; ${photo}
    (async () => {
      const files = []; for (let i = 0; i < arguments[0]; i++) files.push(await photo(i));
      // The canvases that made the photos are garbage now; let the page collect them first, so
      // the longest task below is the app's own.
      await new Promise((r) => setTimeout(r, 1000));
      let last = performance.now(), worst = 0;
      const tick = setInterval(() => { const n = performance.now(); worst = Math.max(worst, n - last); last = n; }, 10);
      const t = performance.now();
      const ids = await Slides.addFiles(files, null);
      const s = (performance.now() - t) / 1000;
      clearInterval(tick);
      return {s, worst, n: ids.length};
    })().then(done, (e) => done({error: String(e)}));`, PHOTOS);
  console.log(`${many.n} photos added: ${many.s.toFixed(1)} s; longest task meanwhile ${many.worst.toFixed(0)} ms`);

  await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const c = document.createElement('canvas'); c.width = 1920; c.height = 1080;
      const g = c.getContext('2d'); g.fillStyle = '#345'; g.fillRect(0, 0, 1920, 1080);
      const url = c.toDataURL('image/jpeg', 0.86);
      const images = {};
      for (let i = 0; i < 200; i++) images['img' + i] = {name: 'p' + i, url, w: 1920, h: 1080, added: i};
      const notes = [];
      for (let n = 0; n < 50; n++) {
        const pages = [];
        for (let p = 0; p < 20; p++) pages.push(p % 2 ? SlidesShared.picturePage('img' + ((n * 20 + p) % 200), images['img' + p]) : SlidesShared.textToPage('Line ' + p + '\\nof note ' + n));
        notes.push({id: 'n' + n, title: 'Note ' + n, pages});
      }
      await ZQStore.idb.set('images', images);
      await ZQStore.idb.set('slides', {playlists: [{id: 'pl1', name: 'Bench', notes}]});
      localStorage.setItem(ZQStore.key('zq-slides-ui'), JSON.stringify({tab: 'slides', pl: 'pl1', note: 'n0'}));
    })().then(() => done(true), (e) => done(String(e)));`);
  await app.exec('location.reload()');
  await waitFor(() => app.exec('return typeof Slides !== "undefined" && Slides.ready()'), { what: 'slides after reload', interval: 20 });
  const load = await app.exec(`return performance.now()`);
  console.log(`200 pictures, 50 notes of 20 pages: Slides.ready within ${load.toFixed(0)} ms of the load starting (polled every 20 ms)`);

  const rename = await app.execAsync(`const done = arguments[arguments.length - 1];
    const t = performance.now(); Slides.renameImage('img7', 'renamed').then(() => done(performance.now() - t), (e) => done(String(e)));`);
  console.log(`renameImage save with 200 pictures: ${Number(rename).toFixed(0)} ms`);

  const grid = await app.execAsync(`const done = arguments[arguments.length - 1];
    const n = Slides.note();
    while (n.pages.length < 100) n.pages.push(JSON.parse(JSON.stringify(n.pages[n.pages.length % 20])));
    Slides.changed(n);
    const spans = [];
    for (let i = 0; i < 5; i++) { const t = performance.now(); Slides.changed(n); spans.push(performance.now() - t); }
    spans.sort((a, b) => a - b);
    done({median: spans[2], worst: spans[4], tiles: document.querySelectorAll('#pageGrid .pg-tile[data-i]').length});`);
  console.log(`${grid.tiles}-page grid rebuilt: median ${grid.median.toFixed(0)} ms, worst ${grid.worst.toFixed(0)} ms`);
} finally {
  await app.stop();
}
