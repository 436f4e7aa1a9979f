// The real app on a data folder of its own small tmpfs: a protected store cut in half is kept
// aside and the desk says so; a disk that fills up is reported on the desk within seconds and
// cleared once there is room and what it could not keep has been written; what was changed
// while it was full is there after a normal quit and a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, readdirSync, statSync, openSync, writeSync, closeSync, rmSync } from 'node:fs';
import path from 'node:path';
import { App, makeHome, waitFor, sleep } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const home = makeHome();
mkdirSync(home.XDG_DATA_HOME, { recursive: true });
const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=96m', 'tmpfs', home.XDG_DATA_HOME]).status === 0;
const dataDir = path.join(home.XDG_DATA_HOME, 'com.tarnquist.countdown');

// Every file under the folder, for finding what the web view wrote to disk.
function filesUnder(dir) {
  let out = [];
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    try {
      if (statSync(p).isDirectory()) out = out.concat(filesUnder(p));
      else out.push(p);
    } catch { /* gone meanwhile */ }
  }
  return out;
}
const onDisk = (text) => filesUnder(dataDir).some((f) => {
  try {
    const b = readFileSync(f);
    return b.includes(Buffer.from(text, 'utf16le')) || b.includes(Buffer.from(text, 'utf8'));
  } catch { return false; }
});
const alertText = (app, id) => app.exec('var e = document.getElementById(arguments[0]); return e ? e.textContent : null', id);

test('a cut protected store and a full disk are told on the desk, and nothing kept is lost', { skip: !mounted && 'cannot mount a tmpfs here' }, async () => {
  const cut = '{"zq-passes":"{\\"passes\\":[{\\"id\\":\\"p1\\",\\"na';
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, 'secrets.json'), cut, { mode: 0o600 });
  const filler = path.join(home.XDG_DATA_HOME, 'filler');
  let app = await new App(home).start();
  try {
    const desk = new Desk(app);
    await desk.ready();
    const told = await waitFor(() => alertText(app, 'storeAlert'), { what: 'the damaged store notice' });
    const kept = told.match(/\u201c(secrets\.damaged-[0-9-]+\.json)\u201d/);
    assert.ok(kept, told);
    assert.equal(readFileSync(path.join(dataDir, kept[1]), 'utf8'), cut, 'the damaged file is kept as it was');
    assert.equal(await alertText(app, 'keepAlert'), null, 'room to keep changes: no alert');

    await app.execAsync('const done = arguments[1]; api.action("load", arguments[0]).then(() => done(true));',
      { title: 'Kept before', items: [{ id: 'a', title: 'Welcome', durationSec: 600 }] });
    await waitFor(() => onDisk('Kept before'), { what: 'the programme on disk' });

    // fill the disk: the desk says so within seconds
    const fd = openSync(filler, 'w');
    const block = Buffer.alloc(1 << 20, 'f');
    try { for (;;) writeSync(fd, block); } catch (e) { assert.equal(e.code, 'ENOSPC'); }
    try { for (;;) writeSync(fd, block.subarray(0, 4096)); } catch (e) { assert.equal(e.code, 'ENOSPC'); }
    closeSync(fd);
    const full = await waitFor(() => alertText(app, 'keepAlert'), { what: 'the full disk notice' });
    assert.match(full, /^Changes can no longer be kept: No space left on device \(os error 28\)\. Free some space/);
    await app.execAsync('const done = arguments[1]; api.action("load", arguments[0]).then(() => done(true));',
      { title: 'Changed while full', items: [{ id: 'b', title: 'Keynote', durationSec: 600 }] });

    await sleep(4000);  // at least one check while still full
    assert.ok(await alertText(app, 'keepAlert'), 'still full: the notice stays');
    await app.execAsync('const done = arguments[1]; api.action("load", arguments[0]).then(() => done(true));',
      { title: 'Changed while full', items: [{ id: 'b', title: 'Keynote', durationSec: 600 }, { id: 'c', title: 'Close', durationSec: 60 }] });
    rmSync(filler);
    await waitFor(async () => (await alertText(app, 'keepAlert')) === null, { what: 'the notice gone once there is room' });
    await waitFor(() => onDisk('Changed while full'), { what: 'the change written once there is room' });

    // a change made while full and quitting soon after room returned: written before the app goes
    const fd2 = openSync(filler, 'w');
    try { for (;;) writeSync(fd2, block); } catch (e) { assert.equal(e.code, 'ENOSPC'); }
    try { for (;;) writeSync(fd2, block.subarray(0, 4096)); } catch (e) { assert.equal(e.code, 'ENOSPC'); }
    closeSync(fd2);
    await waitFor(() => alertText(app, 'keepAlert'), { what: 'the full disk notice again' });
    await app.execAsync('const done = arguments[1]; api.action("load", arguments[0]).then(() => done(true));',
      { title: 'Changed before quitting', items: [{ id: 'd', title: 'Last', durationSec: 60 }] });
    await sleep(4000);
    rmSync(filler);
    await app.exec(`HostApi.event.emit('zq-close-requested', null)`);
    await waitFor(() => app.exec('return !!document.querySelector(".desk-ask")'), { what: 'the close question' });
    await app.exec('document.querySelector(".desk-ask [data-a=\'1\']").click()').catch(() => {});
    let gone = false;
    for (let i = 0; i < 100 && !gone; i++) {
      await sleep(200);
      try { await app.title(); } catch { gone = true; }
    }
    assert.ok(gone, 'the app quit');
  } finally {
    await app.stop();
  }
  // the store set aside is still there, and the programme changed last is back
  app = await new App(home).start();
  try {
    const desk = new Desk(app);
    await desk.ready();
    assert.equal((await desk.state()).title, 'Changed before quitting');
    assert.ok(readdirSync(dataDir).some((f) => /^secrets\.damaged-/.test(f)));
  } finally {
    await app.stop();
    spawnSync('umount', [home.XDG_DATA_HOME]);
  }
});
