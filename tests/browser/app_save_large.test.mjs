// A 64 MiB save from the desk's api.saveFile through the real save dialog, read back from disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { App, makeHome, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';
import { saveAs } from './lib/dialog.mjs';

const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
const SIZE = 64 * 1024 * 1024;


// The same bytes the page makes: a counter pattern with every byte value, not a run of zeros.
function pattern() {
  const b = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i++) b[i] = (i * 7 + (i >>> 16)) & 255;
  return b;
}

test('a 64 MiB save arrives whole, under a name with a non-ASCII character', async () => {
  const app = await new App(makeHome(), BASE_ENV).start();
  const desk = new Desk(app);
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-large-'));
  try {
    await desk.ready();
    const file = path.join(dir, 'big.bin');
    await saveAs(() => app.exec(`const n = arguments[0]; const b = new Uint8Array(n);
      for (let i = 0; i < n; i++) b[i] = (i * 7 + (i >>> 16)) & 255;
      window.__saved = undefined;
      api.saveFile({ name: 'caf\\u00e9.bin', filterName: 'Data', extensions: ['bin'], bytes: b })
        .then((p) => { window.__saved = {ok: p}; }, (e) => { window.__saved = {err: String(e)}; });`, SIZE), file);
    const saved = await waitFor(() => app.exec('return window.__saved || null'), { what: 'save answer', timeout: 120000 });
    assert.deepEqual(saved, { ok: file });
    assert.equal(statSync(file).size, SIZE);
    const digest = (b) => createHash('sha256').update(b).digest('hex');
    assert.equal(digest(readFileSync(file)), digest(pattern()));
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
