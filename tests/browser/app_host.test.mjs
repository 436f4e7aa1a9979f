// The real binary under Xvfb through WebDriver: the main window, the asset store, storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor } from './lib/app.mjs';

test('main window opens the splash page, then the desk, at its configured size', async () => {
  const app = await new App().start();
  try {
    assert.equal(await app.title(), 'Halvicor Zivoridor');
    await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    const rect = await app.rect();
    assert.equal(rect.width, 1280);
    assert.equal(rect.height, 820);
    const info = await app.exec(`return {host: typeof HostApi, label: HostApi.window.label,
      bg: getComputedStyle(document.body).backgroundColor}`);
    assert.deepEqual(info, { host: 'object', label: 'main', bg: 'rgb(15, 17, 21)' });
  } finally {
    await app.stop();
  }
});

test('pages and files of the store are served, unknown paths fall back to the desk', async () => {
  const app = await new App().start();
  try {
    const got = await app.execAsync(`const done = arguments[0];
      Promise.all(['css/fonts.css', 'fonts/Inter.woff2', 'vendor/xlsx.full.min.js', 'no/such/page', 'splash?x=1']
        .map(p => fetch('app://localhost/' + p).then(async r => ({status: r.status, type: r.headers.get('content-type'),
           size: (await r.arrayBuffer()).byteLength}))))
        .then(done, e => done(String(e)));`);
    assert.equal(got[0].type, 'text/css');
    assert.equal(got[1].type, 'font/woff2');
    assert.ok(got[1].size > 10000);
    assert.ok(got[2].size > 900000, 'SheetJS is embedded');
    assert.equal(got[3].type, 'text/html'); // falls back to index.html
    assert.equal(got[4].type, 'text/html'); // splash.html through ".html"
    const fonts = await app.execAsync(`const done = arguments[0];
      document.fonts.load('20px "QV Sans"').then(f => done(f.length), e => done(String(e)));`);
    assert.ok(fonts >= 1, 'the QV Sans face loads from the store');
  } finally {
    await app.stop();
  }
});

test('unknown commands answer the not-found text with the name as sent', async () => {
  const app = await new App().start();
  try {
    for (const name of ['APP_QUIT', 'app_quit ', 'app_qui']) {
      const r = await app.invoke(name, {});
      assert.deepEqual(r, { ok: false, error: `Command ${name} not found` });
    }
  } finally {
    await app.stop();
  }
});

test('local storage written just before quitting survives a restart', async () => {
  const home = makeHome();
  const first = await new App(home).start();
  const stamp = 'v' + Date.now();
  try {
    await waitFor(async () => (await first.url()) === 'app://localhost/index.html', { what: 'desk page' });
    await first.exec(`localStorage.setItem('zq-test-key', arguments[0])`, stamp);
    await first.quit();
  } finally {
    await first.stop();
  }
  const second = await new App(home).start();
  try {
    const v = await second.exec(`return localStorage.getItem('zq-test-key')`);
    assert.equal(v, stamp);
  } finally {
    await second.stop();
  }
});
