// The report's CSV saved from the desk through the real save dialog, read back from disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { App, makeHome, sleep } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';
import { saveAs } from './lib/dialog.mjs';

const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };


test('Export CSV writes the report through the real save dialog', async () => {
  const app = await new App(makeHome(), BASE_ENV).start();
  const desk = new Desk(app);
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-report-'));
  try {
    await desk.ready();
    const t0 = Date.now();
    await app.execAsync(`const done = arguments[0];
      Promise.resolve(api.action('load', { title: 'Late "Night", Live', items: [
        { id: 'a', title: 'Opening', speaker: 'Ana', durationSec: 60 },
        { id: 'b', title: 'Closing', durationSec: 300 }] }))
        .then(() => api.action('start')).then(() => api.action('addTime', -120000)).then(() => done(true));`);
    // Two minutes off a one-minute item: it is in overtime at once.
    await desk.until(async () => (await desk.text('overline')) === 'Overtime', 'overtime');
    await desk.until(async () => /^1m 0\ds$/.test(await desk.text('stOver')), 'overtime so far');
    await sleep(1100);
    await desk.click('#btnFinish');
    await desk.answer(true);
    // The overtime is a minute plus however long the steps above took on this machine.
    const most = 1 + (Date.now() - t0) / 60000 + 0.005;
    const overBy = (v) => Number(v) >= 1 && Number(v) <= most;
    await desk.until(() => desk.shown('#reportModal'), 'report dialog');

    const file = path.join(dir, 'evening, report.csv');
    await saveAs(() => desk.click('#btnCsv'), file);
    await desk.until(() => desk.toastSeen('Saved ' + file), 'saved toast');

    const text = readFileSync(file, 'utf8');
    assert.ok(text.startsWith('\ufeff#,Title,Speaker,Planned start,Actual start,Actual end,'), 'byte-order mark and header');
    assert.ok(!text.endsWith('\r\n'));
    const lines = text.slice(1).split('\r\n');
    assert.equal(lines.length, 7);
    const row = lines[1].split(',');
    assert.deepEqual([row[0], row[1], row[2], row[7], row[11], row[12]], ['1', 'Opening', 'Ana', '1.00', '-2.00', 'Overran']);
    assert.match(row[9], /^\d\.\d\d$/);
    assert.ok(overBy(row[9]), `over by the time past its cut zero: ${row[9]}, at most ${most}`);
    assert.match(lines[2], /^2,Closing,,/);
    assert.equal(lines[3], '');
    assert.match(lines[4], /^,TOTALS,,/);
    assert.match(lines[5], /^,Total overtime \(min\),,,,,,,,\d\.\d\d$/);
    assert.ok(overBy(lines[5].split(',').pop()), lines[5]);
    assert.equal(lines[6], ',Finish vs plan (min),,,,,,,,');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
