// A file dropped onto the desk window for real: a small GTK drag source under Xvfb offers the
// run sheet as a file manager does, and xdotool drags it across onto the desk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { App, BUILD, ROOT, sleep, waitFor } from './lib/app.mjs';

const SOURCE = path.join(BUILD, 'tests', 'cpp', 'zq_dragsource');
const FILE = path.join(ROOT, 'tests', 'fixtures', 'import', 'runsheet.docx');

test('a run sheet dragged from another program onto the desk', {
  skip: !fs.existsSync(SOURCE) ? 'the drag source is not built (target zq_dragsource)' : !process.env.DISPLAY ? 'needs an X display' : false
}, async () => {
  const app = await new App().start();
  let source;
  try {
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk ready' });
    const win = await app.rect();
    // Watches what the page is handed, without taking the drop from the desk.
    await app.exec(`window.__drops = []; window.__overs = 0;
      window.addEventListener('dragover', () => { window.__overs++; }, true);
      window.addEventListener('drop', e => window.__drops.push({ files: [...e.dataTransfer.files].map(f => f.name),
        types: [...e.dataTransfer.types] }), true);`);

    // The source sits right of the desk window, which starts at the top left of the screen.
    const sx = win.x + win.width + 60, sy = win.y + 60;
    source = spawn(SOURCE, [FILE, String(sx), String(sy)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    source.stdout.on('data', (d) => { out += d; });
    await waitFor(() => out.includes('ready'), { what: 'drag source window' });
    const xdo = (...a) => execFileSync('xdotool', a.map(String));
    // Settling time for the source window after its map; X offers no event for "ready to be
    // pressed" without a window manager, so this pause stays.
    await sleep(800);
    xdo('mousemove', sx + 60, sy + 50);
    xdo('mousedown', 1);
    // A drag begins after the pointer has moved past the threshold with the button held.
    for (let x = sx + 50; x > win.x + win.width / 2; x -= 80) {
      xdo('mousemove', x, win.y + win.height / 2);
      await sleep(60);
    }
    // The source sends its next position only once the desk has answered the last one, so a
    // second dragover in the page means the desk's answer (it takes the file) reached the source.
    const overAt = win.y + win.height / 2;
    let nudge = 0;
    await waitFor(async () => {
      xdo('mousemove', win.x + win.width / 2 + (nudge++ % 2 ? 4 : -4), overAt);
      return (await app.exec('return window.__overs')) >= 2;
    }, { what: 'the desk answering the drag over it', interval: 200 });
    xdo('mouseup', 1);
    await waitFor(() => /drop (ok|failed)/.test(out), { what: 'the end of the drag' });
    assert.match(out, /drop ok/, 'the desk window accepted the drop');

    const drops = await waitFor(async () => { const d = await app.exec('return window.__drops'); return d.length ? d : null; },
      { what: 'the drop reaching the page' });
    // The page is handed the file itself, and the window stays on the desk.
    assert.equal(drops.length, 1);
    assert.deepEqual(drops[0].files, ['runsheet.docx']);
    assert.equal(await app.url(), 'app://localhost/index.html');
    await waitFor(() => app.exec('var m = document.getElementById("editModal"); return m.getClientRects().length > 0'), { what: 'the editor' });
    assert.equal(await app.exec('return document.getElementById("editTitle").value'), 'Spring Conference 2026');
  } finally {
    if (source && source.exitCode === null) source.kill('SIGTERM');
    await app.stop();
  }
});
