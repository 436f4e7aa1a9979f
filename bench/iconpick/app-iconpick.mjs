// The icon picker's search keystroke inside the real app (needs the built binary, ZQ_BUILD_DIR,
// default build/, and a display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/iconpick/app-iconpick.mjs [rounds]
// For each of 16 typed search texts (each one key more or less than the one before, as a person
// types and deletes), it times in the desk page:
//   key:    the input event until the grid is laid out (the handler, style and layout of the
//           first screenful): the figure the 16 ms goal is about;
//   frame:  the input event until the frame after it has been drawn (includes waiting for the
//           next vsync, so up to ~16 ms above key by itself);
//   full:   the input event until every listed icon up to the first 300 is in the grid and drawn;
//   gap:    the longest time between two frames from the input event until full (a redraw that
//           blocks the page shows here even when it is split up).
// Each figure is the median over all keystrokes and rounds (worst in brackets).
import { loadavg } from 'node:os';
import { App, makeHome, waitFor } from '../../tests/browser/lib/app.mjs';

const rounds = Number(process.argv[2]) || 5;
const WORDS = ['m', 'mi', 'mic', 'micr', 'mic', 'mi', 'm', '', 'l', 'li', 'lig', 'c', 'ca', 'cam', 'a', 'ar'];
const app = await new App(makeHome()).start();
try {
  await waitFor(() => app.exec(`return typeof IconPick === 'object' && typeof FA_ICONS !== 'undefined'`), { what: 'desk with the icon picker' });
  await app.cmd('POST', '/timeouts', { script: 600000 });
  const r = await app.execAsync(`const [rounds, words, done] = arguments;
    (async () => {
      const frame = () => new Promise((ok) => requestAnimationFrame(ok));
      const stat = (a) => { const s = a.slice().sort((x, y) => x - y); return { med: s[Math.floor(s.length / 2)], max: s[s.length - 1] }; };
      const key = [], drawn = [], full = [], gap = [];
      for (let n = 0; n < rounds; n++) {
        const answer = IconPick.pick({ motion: true });
        await new Promise((ok) => setTimeout(ok, 100));
        const box = document.querySelector('.iconpick .ip-search'), grid = document.querySelector('.iconpick .ip-grid');
        await frame();
        for (const word of words) {
          await new Promise((ok) => setTimeout(ok, 30));
          const t0 = performance.now();
          box.value = word;
          box.dispatchEvent(new Event('input', { bubbles: true }));
          grid.getBoundingClientRect();
          key.push(performance.now() - t0);
          const want = Math.min(300, parseInt(document.querySelector('.iconpick .ip-count').textContent, 10) || 0);
          let last = t0, worst = 0, first = 0;
          for (;;) {
            const t = await frame();
            const now = performance.now();
            if (!first) first = now - t0;
            worst = Math.max(worst, now - last);
            last = now;
            const tiles = grid.querySelectorAll('.ip-icon');
            if (tiles.length >= want && [...tiles].every((b) => b.firstChild.className === b.getAttribute('data-icon'))) break;
            if (now - t0 > 5000) throw new Error('the grid never filled for ' + JSON.stringify(word));
          }
          await new Promise((ok) => setTimeout(ok, 0));
          drawn.push(first);
          full.push(performance.now() - t0);
          gap.push(worst);
        }
        document.querySelector('.iconpick [data-a="cancel"]').click();
        await answer;
      }
      return { key: stat(key), frame: stat(drawn), full: stat(full), gap: stat(gap), n: key.length };
    })().then(done, (e) => done({ error: String(e && e.stack || e) }));`, rounds, WORDS);
  if (r.error) throw new Error(r.error);
  const f = (s) => `${s.med.toFixed(1)} ms (worst ${s.max.toFixed(1)})`;
  console.log(`${r.n} keystrokes in the icon search`);
  console.log(`key (input to laid-out grid): ${f(r.key)}  goal 16 ms`);
  console.log(`frame (input to the next frame drawn): ${f(r.frame)}`);
  console.log(`full (input to the whole first 300 in the grid, glyphs drawn): ${f(r.full)}`);
  console.log(`longest frame gap until full: ${f(r.gap)}`);
  console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(' / ')}`);
} finally {
  await app.stop();
}
