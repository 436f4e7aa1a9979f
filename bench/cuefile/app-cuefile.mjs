// Cue sheets and the icon picker inside the real app (needs the built binary, ZQ_BUILD_DIR,
// default build/, and a display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/cuefile/app-cuefile.mjs
// 1. 6,000 cues on 20 items written as CSV text and as xlsx bytes (rows built included).
// 2. The printable sheet of one item with 300 cues (drawing, JPEG encoding, packing).
// 3. One keystroke in the icon picker's search: the input event to the redrawn grid.
// Each figure is the median of 5 runs; the goals are 1 s, 1 s, 5 s and 16 ms.
import { loadavg } from 'node:os';
import { App, makeHome, waitFor } from '../../tests/browser/lib/app.mjs';

const items = Array.from({ length: 20 }, (_, i) => ({ id: 'i' + i, title: 'Item ' + (i + 1), durationSec: 3600 }));
const app = await new App(makeHome()).start();
try {
  await waitFor(() => app.exec(`return typeof CueFile === 'object' && typeof Cues === 'object' && typeof api === 'object'`), { what: 'desk' });
  await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`, { title: 'Bench', items });
  await waitFor(() => app.exec(`return CuesShared.items().length === 20`), { what: 'programme' });
  await app.cmd('POST', '/timeouts', { script: 600000 });
  const r = await app.execAsync(`const done = arguments[0];
    (async () => {
      const med = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
      const depts = Cues.depts().map((d) => d.id);
      const cue = (i) => ({ at: (i * 7) % 3600, dur: i % 3 ? 0 : 20, title: 'Cue number ' + i + ' "quoted"', desc: 'Notes for cue ' + i + ' with a few more words to wrap over the line',
        dept: depts[i % depts.length], who: i % 5 ? '' : 'Sam', alertMin: i % 4 });
      const sections = CuesShared.items().map((it, k) => ({ n: k + 1, title: it.title, id: it.id, base: Date.now(), len: 3600,
        tags: Array.from({ length: 300 }, (_, j) => Timeline.normTag(cue(k * 300 + j))) }));
      const L = CueFile.lib, csv = [], xlsx = [], pdf = [], keys = [];
      for (let n = 0; n < 5; n++) {
        let t = performance.now();
        const text = L.csvText(CueFile.rows(sections));
        csv.push(performance.now() - t);
        t = performance.now();
        const bytes = L.book(XLSX, [{ name: 'Cues', rows: CueFile.rows(sections), widths: L.EXPORT_WIDTHS }]);
        xlsx.push(performance.now() - t);
        if (!text.length || !bytes.length) throw new Error('nothing written');
      }
      let pages = 0;
      for (let n = 0; n < 5; n++) {
        const t = performance.now();
        const b = await CueFile.pdf([sections[0]], 'Bench');
        pdf.push(performance.now() - t);
        pages = (new TextDecoder('latin1').decode(b).match(/\\/Type \\/Page /g) || []).length;
      }
      IconPick.pick({ motion: true });
      const box = document.querySelector('.iconpick .ip-search');
      for (const word of ['m', 'mi', 'mic', 'l', 'li', 'lig', 'c', 'ca', 'cam', 'b']) {
        const t = performance.now();
        box.value = word;
        box.dispatchEvent(new Event('input', { bubbles: true }));
        document.querySelector('.iconpick .ip-grid').getBoundingClientRect();   // layout of the new grid
        keys.push(performance.now() - t);
      }
      document.querySelector('.iconpick').remove();
      return { csv: med(csv), xlsx: med(xlsx), pdf: med(pdf), pages, key: med(keys), keyMax: Math.max(...keys) };
    })().then(done, (e) => done({ error: String(e && e.stack || e) }));`);
  if (r.error) throw new Error(r.error);
  console.log(`6,000 cues to CSV: ${r.csv.toFixed(0)} ms (goal 1 s); to xlsx: ${r.xlsx.toFixed(0)} ms (goal 1 s)`);
  console.log(`300-cue PDF, ${r.pages} pages: ${r.pdf.toFixed(0)} ms (goal 5 s)`);
  console.log(`icon search keystroke: median ${r.key.toFixed(1)} ms, worst ${r.keyMax.toFixed(1)} ms (goal 16 ms)`);
  console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(' / ')}`);
} finally {
  await app.stop();
}
