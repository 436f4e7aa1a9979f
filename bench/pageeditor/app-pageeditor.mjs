// Page editor figures inside the real app (needs the built binary, ZQ_BUILD_DIR, default build/,
// and a display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/pageeditor/app-pageeditor.mjs
// 1. A page of 60 objects (text boxes, shapes, pictures, a crawler) opened for the first time,
//    the desk idle for 4 s before: ms of script for PageEditor.open, and until the next frame;
//    then the same page opened again.
// 2. A drag of one object: the script time of each pointer move (median and worst of 200).
// 3. The preview: fromHtml and drawPage of that page on the 1600 × 900 canvas (median of 20).
// 4. One recorded step (an arrow-key nudge: undo entry and redraw) and one undo (median of 50).
// 5. Typing into a text box of 2,000 characters: ms a key, including the layout it forces (median
//    and worst of 100).
import { App, waitFor } from '../../tests/browser/lib/app.mjs';
import os from 'node:os';

const app = await new App().start();
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec('return typeof Slides !== "undefined" && Slides.ready()'), { what: 'slides' });
  await app.cmd('POST', '/timeouts', { script: 120000 });
  const r = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
      const c = document.createElement('canvas'); c.width = 800; c.height = 450;
      const g = c.getContext('2d'); g.fillStyle = '#468'; g.fillRect(0, 0, 800, 450);
      const blob = await new Promise((ok) => c.toBlob(ok, 'image/png'));
      const ids = await Slides.addFiles([new File([blob], 'pic.png', { type: 'image/png' })], null);
      const words = 'The quick brown fox jumps over the lazy dog. ';
      const para = (x, s) => ({ t: 'p', align: 'center', list: null, runs: [{ x, s: s || 48, c: '#ffffff', f: 'inter' }] });
      const objs = [];
      for (let i = 0; i < 60; i++) {
        const x = (i % 10) * 150, y = Math.floor(i / 10) * 140, k = i % 4;
        if (k === 0) objs.push({ id: 'o' + i, t: 'text', x, y, w: 150, h: 130, blocks: [para('Box ' + i)] });
        else if (k === 1) objs.push({ id: 'o' + i, t: 'rect', x, y, w: 140, h: 120, fill: '#3b82f6', r: 10 });
        else if (k === 2) objs.push({ id: 'o' + i, t: 'img', img: ids[0], x, y, w: 140, h: 80, fit: 'contain' });
        else objs.push({ id: 'o' + i, t: 'ellipse', x, y, w: 120, h: 120, fill: '#ff0000', stroke: '#ffffff', sw: 4 });
      }
      objs[59] = { id: 'o59', t: 'crawl', x: 0, y: 770, w: 1600, h: 110, fill: '#b91c1c', color: '#ffffff', speed: 120, blocks: [para('News')] };
      objs.push({ id: 'big', t: 'text', x: 100, y: 100, w: 1400, h: 700, blocks: [para(words.repeat(45).slice(0, 2000), 24)] });
      const note = { id: 'nbench', title: 'Bench', pages: [{ bg: '#000000', blocks: [para('Page text')], objs }] };
      const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
      // The desk idle for a while after its start, as it is when an operator first opens a page.
      await new Promise((ok) => setTimeout(ok, 4000));

      let t = performance.now();
      PageEditor.open(note, 0);
      const openMs = performance.now() - t;
      await frame();
      const openFrame = performance.now() - t;
      await frame();
      document.getElementById('peCancel').click();
      t = performance.now();
      PageEditor.open(note, 0);
      const again = performance.now() - t;
      await frame(); await frame();

      // A drag: press on one rectangle, then pointer moves on the window where the editor listens.
      const v = document.querySelector('#peLayer .pe-obj[data-id="o1"]');
      const b = v.getBoundingClientRect();
      const at = (dx) => ({ clientX: b.left + b.width / 2 + dx, clientY: b.top + b.height / 2 + dx / 3, bubbles: true, button: 0, buttons: 1, pointerId: 1 });
      v.dispatchEvent(new PointerEvent('pointerdown', at(0)));
      const moves = [];
      for (let i = 1; i <= 200; i++) {
        t = performance.now();
        window.dispatchEvent(new PointerEvent('pointermove', at(i * 2)));
        moves.push(performance.now() - t);
      }
      window.dispatchEvent(new PointerEvent('pointerup', at(400)));

      const canvas = document.createElement('canvas'); canvas.width = 1600; canvas.height = 900;
      const ctx = canvas.getContext('2d');
      OutputRender.drawPage(ctx, PageEditor.fromHtml(), 0, 0, 1600, 900, null);
      const previews = [];
      for (let i = 0; i < 20; i++) { t = performance.now(); OutputRender.drawPage(ctx, PageEditor.fromHtml(), 0, 0, 1600, 900, null); previews.push(performance.now() - t); }

      const key = (k, o) => document.body.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ key: k, bubbles: true, cancelable: true }, o || {})));
      document.activeElement && document.activeElement.blur();
      const steps = [], undos = [];
      for (let i = 0; i < 50; i++) { t = performance.now(); key('ArrowRight'); steps.push(performance.now() - t); }
      for (let i = 0; i < 50; i++) { t = performance.now(); key('z', { ctrlKey: true }); undos.push(performance.now() - t); }

      // Typing into the 2,000-character box.
      const big = document.querySelector('#peLayer .pe-obj[data-id="big"]');
      big.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      const box = document.querySelector('#peLayer .pe-obj.typing .pe-tx');
      const keys = [];
      for (let i = 0; i < 100; i++) {
        t = performance.now();
        document.execCommand('insertText', false, 'x');
        void box.offsetHeight;
        keys.push(performance.now() - t);
      }
      document.getElementById('peCancel').click();
      return { openMs, openFrame, again, move: [med(moves), Math.max(...moves)], preview: med(previews), step: med(steps), undo: med(undos),
        key: [med(keys), Math.max(...keys)], length: box.textContent.length };
    })().then(done, (e) => done({ error: String(e && e.stack || e) }));`);
  if (r.error) throw new Error(r.error);
  const f = (n) => n.toFixed(2);
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' / ')}`);
  console.log(`page of 60 objects opened: ${f(r.openMs)} ms of script, ${f(r.openFrame)} ms to the next frame (goal 150 ms); opened again: ${f(r.again)} ms`);
  console.log(`pointer move of a drag: median ${f(r.move[0])} ms, worst ${f(r.move[1])} ms (goal under 4 ms)`);
  console.log(`preview drawn: median ${f(r.preview)} ms (goal 16 ms)`);
  console.log(`recorded step (nudge): median ${f(r.step)} ms; undo: median ${f(r.undo)} ms (goal 2 ms an undo entry)`);
  console.log(`typing in a ${r.length}-character box: median ${f(r.key[0])} ms, worst ${f(r.key[1])} ms a key (goal under 16 ms)`);
} finally {
  await app.stop();
}
