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

// A title pasted from a cell: a spreadsheet that ends the row at the carriage return would run the rest.
const CR_TITLE = "Intro\r=cmd|' /C calc'!A0";

test('Export CSV writes the report through the real save dialog', async () => {
  const app = await new App(makeHome(), BASE_ENV).start();
  const desk = new Desk(app);
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-report-'));
  try {
    await desk.ready();
    await app.execAsync(`const done = arguments[1];
      Promise.resolve(api.action('load', { title: 'Late "Night", Live', items: [
        { id: 'a', title: 'Opening', speaker: 'Ana', durationSec: 60 },
        { id: 'b', title: arguments[0], durationSec: 300 }] }))
        .then(() => api.action('start')).then(() => api.action('addTime', -120000)).then(() => done(true));`, CR_TITLE);
    // Two minutes off a one-minute item: its clock is in overtime at once, but the item has not yet
    // run past its planned minute, so no overtime is counted.
    await desk.until(async () => (await desk.text('overline')) === 'Overtime', 'overtime');
    await desk.until(async () => (await desk.text('stOver')) === '0s', 'no overtime so far');
    await sleep(1100);
    await desk.click('#btnFinish');
    await desk.answer(true);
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
    assert.deepEqual([row[0], row[1], row[2], row[7], row[11], row[12]], ['1', 'Opening', 'Ana', '1.00', '-2.00', 'On time']);
    // A run of a few seconds against its planned minute, not against its cut length.
    assert.match(row[9], /^-0\.\d\d$/);
    assert.ok(Number(row[9]) < -0.5, row[9]);
    // A title with a carriage return stays in its quoted cell: the formula after it starts no row.
    assert.ok(lines[2].startsWith(`2,"${CR_TITLE}",,`), JSON.stringify(lines[2]));
    assert.equal(lines[3], '');
    assert.match(lines[4], /^,TOTALS,,/);
    assert.equal(lines[5], ',Total overtime (min),,,,,,,,0.00');
    assert.equal(lines[6], ',Finish vs plan (min),,,,,,,,');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
