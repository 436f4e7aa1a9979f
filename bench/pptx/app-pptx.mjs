// Presentations in the real app: a 60-slide deck with 40 pictures (about 30 MB) read by
// PptxImport.read, with the longest stretch the page was held (a 10 ms ticker's largest gap);
// one page drawn and PNG-encoded at 1920 × 1080; 30 pages drawn, encoded and packed by
// PptxExport.build. Goals: read within 15 s with no task over 300 ms, a page within 250 ms,
// the 30-page package within 20 s. Needs the built binary (ZQ_BUILD_DIR, default build/) and
// a display; run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/pptx/app-pptx.mjs
import http from 'node:http';
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import { App, makeHome, waitFor } from '../../tests/browser/lib/app.mjs';

const require = createRequire(import.meta.url);
const { PptxExport } = require('../../ui-dist/js/slides/pptx.js');

// The deck: pictures of random bytes do not compress, so the file keeps its size.
function deck() {
  const NS = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
  const RT = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';
  const rels = (l) => '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    l.map(([id, t, g]) => `<Relationship Id="${id}" Type="${RT}${t}" Target="${g}"/>`).join('') + '</Relationships>';
  const e = [];
  const ids = [], prels = [];
  for (let n = 1; n <= 60; n++) { ids.push(`<p:sldId id="${255 + n}" r:id="rId${n}"/>`); prels.push([`rId${n}`, 'slide', `slides/slide${n}.xml`]); }
  e.push(['ppt/presentation.xml', `<?xml version="1.0"?><p:presentation ${NS}><p:sldIdLst>${ids.join('')}</p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/></p:presentation>`]);
  e.push(['ppt/_rels/presentation.xml.rels', rels(prels)]);
  for (let n = 1; n <= 60; n++) {
    const text = Array.from({ length: 6 }, (_, i) => `<a:p><a:r><a:rPr sz="2800" b="1"/><a:t>Line ${i} of slide ${n}</a:t></a:r></a:p>`).join('');
    const pic = n <= 40 ? `<p:pic><p:nvPicPr><p:cNvPr id="3" name="P${n}"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rId2"/></p:blipFill><p:spPr><a:xfrm><a:off x="6096000" y="0"/><a:ext cx="6096000" cy="6858000"/></a:xfrm></p:spPr></p:pic>` : '';
    e.push([`ppt/slides/slide${n}.xml`, `<?xml version="1.0"?><p:sld ${NS}><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id="2" name="t"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="6096000" cy="6858000"/></a:xfrm><a:solidFill><a:srgbClr val="223344"/></a:solidFill></p:spPr><p:txBody><a:bodyPr/>${text}</p:txBody></p:sp>${pic}</p:spTree></p:cSld></p:sld>`]);
    if (n <= 40) {
      e.push([`ppt/slides/_rels/slide${n}.xml.rels`, rels([['rId2', 'image', `../media/image${n}.jpg`]])]);
      e.push([`ppt/media/image${n}.jpg`, crypto.randomBytes(750 * 1024)]);
    }
  }
  return PptxExport.zip(e);
}

const bytes = Buffer.from(deck());
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'access-control-allow-origin': '*' });
  res.end(bytes);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/deck.pptx`;

const app = await new App(makeHome(), { GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' }).start();
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec('return typeof PptxImport === "object" && document.readyState === "complete"'), { what: 'desk' });
  const r = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const buf = new Uint8Array(await (await fetch(arguments[0])).arrayBuffer());
      let last = performance.now(), gap = 0;
      const tick = setInterval(() => { const t = performance.now(); gap = Math.max(gap, t - last); last = t; }, 10);
      const t0 = performance.now();
      const deck = await PptxImport.read(buf, 'bench.pptx');
      const readMs = performance.now() - t0;
      clearInterval(tick);
      gap = Math.max(gap, performance.now() - last);

      const cv = document.createElement('canvas');
      cv.width = 1920; cv.height = 1080;
      const ctx = cv.getContext('2d');
      const page = { bg: '#102030', blocks: [], objs: deck.pages[0].objs.filter(o => o.t !== 'img') };
      const png = () => new Promise(res => cv.toBlob(b => b.arrayBuffer().then(a => res(new Uint8Array(a))), 'image/png', 0.92));
      const one = [];
      for (let i = 0; i < 5; i++) {
        const t = performance.now();
        ctx.clearRect(0, 0, 1920, 1080);
        OutputRender.drawPage(ctx, page, 0, 0, 1920, 1080);
        await png();
        one.push(performance.now() - t);
      }
      const t1 = performance.now();
      const out = [];
      for (let i = 0; i < 30; i++) {
        ctx.clearRect(0, 0, 1920, 1080);
        OutputRender.drawPage(ctx, { ...page, bg: '#' + (0x100000 + i * 4321).toString(16).slice(-6) }, 0, 0, 1920, 1080);
        out.push({ png: await png() });
      }
      const pkg = PptxExport.build(out, 'Bench');
      return { mb: buf.length / 1048576, pages: deck.pages.length, images: deck.images.length, readMs, gapMs: gap,
        pageMs: one.sort((a, b) => a - b)[2], exportMs: performance.now() - t1, exportMb: pkg.length / 1048576 };
    })().then(done, e => done({ error: String(e) }));`, url);
  if (r.error) throw new Error(r.error);
  const f = (v) => v.toFixed(0);
  console.log(`deck ${r.mb.toFixed(1)} MB, ${r.pages} pages, ${r.images} pictures: read in ${f(r.readMs)} ms (goal 15000), ` +
    `longest task about ${f(r.gapMs)} ms (goal 300)`);
  console.log(`one page drawn and PNG-encoded at 1920 x 1080: ${f(r.pageMs)} ms (median of 5; goal 250)`);
  console.log(`30 pages drawn, encoded and packed: ${f(r.exportMs)} ms (goal 20000), ${r.exportMb.toFixed(1)} MB`);
} finally {
  await app.stop();
  server.close();
}
