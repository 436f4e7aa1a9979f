// A scaled monitor (GDK_SCALE=2 on the Xvfb screen): the monitor list is in physical pixels and
// windows are moved and sized in logical ones, so the X server sees physical geometry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { App, makeHome, waitFor } from './lib/app.mjs';

function geometry(title) {
  const out = execFileSync('xwininfo', ['-name', title], { encoding: 'utf8' });
  const n = (k) => Number(out.match(new RegExp(k + ':\\s+(-?\\d+)'))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}

test('scale 2: physical monitor size, windowed at corner + 60 physical, 1024 x 600 logical, cover exact', async () => {
  const app = await new App(makeHome(), { GDK_SCALE: '2' }).start();
  try {
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    const mons = await app.invoke('list_monitors');
    assert.deepEqual(mons.value.map(({ x, y, width, height, scale }) => ({ x, y, width, height, scale })),
      [{ x: 0, y: 0, width: 1920, height: 1080, scale: 2 }]);
    const name = mons.value[0].name;
    const r = await app.invoke('open_output', { id: 'big', title: 'Scaled', monitorName: name, monitorX: 0, monitorY: 0, fill: false });
    assert.deepEqual(r, { ok: true, value: null });
    await waitFor(() => geometry('Scaled').x === 60, { what: 'placement' });
    assert.deepEqual(geometry('Scaled'), { x: 60, y: 60, width: 2048, height: 1200 });

    const main = (await app.windows())[0];
    for (const h of await app.windows()) {
      await app.cmd('POST', '/window', { handle: h });
      if (await app.exec('return typeof HostApi === "object" && HostApi.window.label') === 'out-big') break;
    }
    assert.deepEqual(await app.invoke('toggle_fullscreen'), { ok: true, value: null });
    await waitFor(() => geometry('Scaled').width === 1920, { what: 'cover' });
    assert.deepEqual(geometry('Scaled'), { x: 0, y: 0, width: 1920, height: 1080 });
    await app.cmd('POST', '/window', { handle: main });
  } finally {
    await app.stop();
  }
});
