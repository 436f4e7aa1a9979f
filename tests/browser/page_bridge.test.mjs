// The window bridge in a plain browser: tabs of headless Chromium syncing over the
// "tallowmere" broadcast channel, output pages as browser windows, downloads, and the
// profile store on the browser's real local storage and IndexedDB.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startServer } from '../fixtures/bridge/server.mjs';

const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const PROGRAMME = { title: 'Gala', items: [{ id: 'a', title: 'Welcome', durationSec: 60 }, { id: 'b', title: 'Keynote', durationSec: 600 }] };

let server, context, dataDir;
const errors = [];

before(async () => {
  server = await startServer();
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-bridge-chromium-'));
  context = await chromium.launchPersistentContext(dataDir, {
    executablePath: '/usr/bin/chromium', headless: true, args: ARGS, acceptDownloads: true,
  });
  context.on('page', (p) => p.on('pageerror', (e) => errors.push(String(e))));
});

after(async () => {
  await context.close();
  await server.close();
  fs.rmSync(dataDir, { recursive: true, force: true });
  assert.deepEqual(errors, [], 'no page errors');
});

async function open(name) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.base + name);
  return page;
}
const types = (page) => page.evaluate(() => wire.map((m) => m.type));

test('owner and follower tabs: hello until the owner answers, state to the follower, actions to the owner', async () => {
  const follower = await open('display.html?output=stage');
  await follower.waitForFunction(() => wire.length >= 3, null, { timeout: 60000 });
  const early = await types(follower);
  assert.ok(early.length >= 3 && early.every((t) => t === 'hello'), `hello repeats while no owner answers: ${early}`);

  const owner = await open('index.html');
  await follower.waitForFunction(() => heard.length > 0, null, { timeout: 60000 });
  const first = await follower.evaluate(() => heard[0]);
  assert.deepEqual(first.outputs, ['stage'], 'the owner sent its default screen');
  assert.equal(first.status, 'ready');

  await owner.evaluate((p) => api.action('load', p), PROGRAMME);
  await follower.waitForFunction(() => heard.some((h) => h.title === 'Gala'));
  await follower.evaluate(() => api.action('next'));
  await owner.waitForFunction(() => heard.some((h) => h.status === 'running'));
  await follower.waitForFunction(() => heard.some((h) => h.status === 'running' && h.index === 0));

  // hello stopped with the first state; nothing over the channel carries a window id
  const afterFirst = await follower.evaluate(() => { const i = wire.findIndex((m) => m.type === 'state'); return wire.slice(i + 1).map((m) => m.type); });
  assert.ok(!afterFirst.includes('hello'), `no hello after the first state: ${afterFirst}`);
  const wire = await follower.evaluate(() => wire);
  assert.ok(wire.every((m) => !('from' in m)));
  assert.deepEqual(wire.filter((m) => m.type === 'action').map((m) => m.name), ['next']);

  // media goes to the follower with the next state message
  await owner.evaluate(() => api.setMedia({ logo: 'data:image/png;base64,' }));
  await follower.waitForFunction(() => heard.some((h) => h.media.includes('logo')));

  // the owner saved the running programme, with its activity; a reload restores both
  const saved = await owner.evaluate(() => ({ state: JSON.parse(localStorage.getItem('tallowmere-state')),
    log: JSON.parse(localStorage.getItem('zq-activity')).map((e) => e.text) }));
  assert.equal(saved.state.status, 'running');
  assert.deepEqual(saved.log, ['Programme loaded: \u201CGala\u201D (2 items)', 'Programme started', 'Now live: \u201CWelcome\u201D']);
  await owner.reload();
  const restored = await owner.evaluate(() => api.getState().then((s) => [s.state.status, s.state.records.a.runs]));
  assert.deepEqual(restored, ['running', 1]);
  await owner.evaluate(() => api.action('next'));
  await follower.waitForFunction(() => heard.some((h) => h.index === 1), null, { timeout: 60000 });
  await follower.close();
  await owner.close();
});

test('outputs open as browser windows that follow, and closing one is reported', async () => {
  const owner = await open('index.html');
  const popup = context.waitForEvent('page');
  await owner.evaluate(() => { window.closedIds = []; api.onOutputClosed((id) => closedIds.push(id)); return api.openOutput({ id: 'stage', name: 'Stage' }); });
  const out = await popup;
  await out.waitForLoadState();
  assert.match(out.url(), /\/display\.html\?output=stage$/);
  await out.waitForFunction(() => heard.length > 0, null, { timeout: 60000 });
  await owner.evaluate(() => api.action('setHold', true));
  await out.waitForFunction(() => window.heard.length > 1);
  await out.close();
  await owner.waitForFunction(() => closedIds.length === 1, null, { timeout: 60000 });
  assert.deepEqual(await owner.evaluate(() => closedIds), ['stage']);
  const mon = await owner.evaluate(() => api.listMonitors());
  assert.equal(mon.length, 1);
  assert.equal(mon[0].name, 'This screen');
  assert.deepEqual(await owner.evaluate(() => api.invoke('web_status', {}).then(() => [api.isDesktop, 'answered'], (e) => [api.isDesktop, e.message])),
    [false, 'no command channel']);
  await owner.close();
});

test('saving a file in a browser downloads it under the suggested name', async () => {
  const owner = await open('index.html');
  const download = owner.waitForEvent('download');
  const answer = await owner.evaluate(() => api.saveFile({ name: 'gala-report.csv', filterName: 'CSV', extensions: ['csv'], text: 'Item,Planned\nWelcome,1:00\n', mime: 'text/csv' }));
  assert.equal(answer, 'gala-report.csv');
  const d = await download;
  assert.equal(d.suggestedFilename(), 'gala-report.csv');
  assert.equal(fs.readFileSync(await d.path(), 'utf8'), 'Item,Planned\nWelcome,1:00\n');
  const bytes = owner.waitForEvent('download');
  await owner.evaluate(() => api.saveFile({ name: 'r.bin', bytes: new Uint8Array([1, 2, 3]) }));
  assert.deepEqual([...fs.readFileSync(await (await bytes).path())], [1, 2, 3]);
  await owner.close();
});

test('profiles on real storage: a copy, its IndexedDB entries, export, import, the bridge on its keys, remove', async () => {
  const page = await open('index.html');
  const r = await page.evaluate(async () => {
    await ZQStore.idb.set('slides', { playlists: [{ id: 'pl1', name: 'Main', notes: [] }] });
    await ZQStore.idb.set('images', [{ id: 'i1', blob: new Blob(['png']) }]);
    localStorage.setItem('zq-theme', '{"mode":"light"}');
    const id = await ZQStore.create('Venue B', 'default');
    const file = await ZQStore.exportProfile(id);
    const imported = await ZQStore.importProfile(JSON.parse(JSON.stringify(file)));
    ZQStore.setActive(id);
    const dbs = (await indexedDB.databases()).map((d) => [d.name, d.version]);
    return { id, imported, local: file.local, slides: file.data.slides, imageBlob: file.data.images[0].blob instanceof Blob, dbs };
  });
  assert.deepEqual(r.dbs, [['halvicor-countdown', 1]]);
  assert.equal(r.local['zq-theme'], '{"mode":"light"}');
  assert.deepEqual(r.slides.playlists.map((p) => p.id), ['pl1']);
  assert.ok(r.imageBlob, 'pictures stay structured values');

  // the next load runs in the copy: its keys, its state
  await page.reload();
  const inCopy = await page.evaluate(async () => {
    await api.action('load', { title: 'B show', items: [] });
    return { active: ZQStore.active(), name: ZQStore.activeName(), key: ZQStore.key('tallowmere-state'),
      stored: JSON.parse(localStorage.getItem(ZQStore.key('tallowmere-state'))).title,
      defaultKept: localStorage.getItem('tallowmere-state') === null || JSON.parse(localStorage.getItem('tallowmere-state')).title !== 'B show',
      slides: (await ZQStore.idb.get('slides')).playlists.length };
  });
  assert.deepEqual(inCopy, { active: r.id, name: 'Venue B', key: `zq@${r.id}:tallowmere-state`, stored: 'B show', defaultKept: true, slides: 1 });

  const gone = await page.evaluate(async (id) => {
    await ZQStore.remove(id);
    const left = Object.keys(localStorage).filter((k) => k.startsWith('zq@' + id + ':'));
    const slides = await ZQStore.idb.get('slides');
    return { left, slides, active: localStorage.getItem('zq-active-profile'), list: ZQStore.list().map((p) => p.id) };
  }, r.id);
  assert.deepEqual(gone.left, [], 'the bridge\'s own keys went with it');
  assert.equal(gone.slides, undefined);
  assert.equal(gone.active, 'default');
  assert.deepEqual(gone.list, ['default', r.imported]);
  await page.close();
});
