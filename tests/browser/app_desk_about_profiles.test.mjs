// The desk in the real app: about box, help, update badge against a local feed, profiles with
// their own keys, and a saved programme that survives a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { App, makeHome, waitFor, sleep } from './lib/app.mjs';
import { pageReplaced } from './lib/desk.mjs';

// Page errors that name one of these scripts (console output comes through ZQ_CONSOLE).
function scriptErrors(app) {
  return app.driverLog.split('\n').filter((l) => /ERROR/.test(l) && /js\/(help|updates|about|profiles|library)\.js/.test(l));
}

const KEY = { Escape: '\uE00C', ArrowRight: '\uE014', Enter: '\uE007' };

async function press(app, key) {
  await app.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: KEY[key] }, { type: 'keyUp', value: KEY[key] }] }],
  });
}

async function deskReady(app) {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec(`return document.readyState === 'complete' && typeof Help === 'object' && typeof Updates === 'object'`),
    { what: 'desk scripts' });
}

// A local update feed; the app reaches it through ZQ_UPDATE_URL.
function feedServer(feed) {
  return new Promise((resolve) => {
    const srv = http.createServer((req, res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(feed));
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

test('about box, help and the update badge', async (t) => {
  const srv = await feedServer({
    latest: '1.4.0',
    releases: [{ version: '1.4.0', title: 'Next <i>one</i>', date: '2027-01-15', notes: ['Faster & "better"'] }, { version: '1.3.15' }],
    page: 'https://example.invalid/release',
  });
  const app = await new App(makeHome(), { ZQ_CONSOLE: '1', ZQ_UPDATE_URL: `http://127.0.0.1:${srv.address().port}/latest.json` }).start();
  try {
    await deskReady(app);
    await sleep(300);
    assert.deepEqual(scriptErrors(app), []);
    // The app commands come with their own change; without them these checks cannot run.
    const probe = await app.invoke('app_info', {});
    const noShell = !probe.ok && /^Command app_info not found$/.test(probe.error) ? 'app_info is not in this build' : false;

    await t.test('about box shows what app_info answers', { skip: noShell }, async () => {
      const info = await app.invoke('app_info', {});
      assert.ok(info.ok, `app_info: ${info.error}`);
      await app.exec(`document.getElementById('btnAbout').click()`);
      await waitFor(() => app.exec(`return !document.getElementById('aboutModal').classList.contains('hidden')`), { what: 'about box' });
      const shown = await app.exec(`return ['abVersion','abBuilt','abPlatform','abCopy'].map(id => document.getElementById(id).textContent)`);
      const v = info.value;
      assert.equal(shown[0], v.commit ? `${v.version} (${v.commit})` : v.version);
      assert.ok(shown[1] !== '—' && shown[1] !== 'not a built app', shown[1]);
      assert.match(shown[2], /^Linux · /);
      assert.match(shown[3], new RegExp(String(new Date().getFullYear())));
      await app.exec(`document.getElementById('btnAboutClose').click()`);
      assert.equal(await app.exec(`return document.getElementById('aboutModal').classList.contains('hidden')`), true);
    });

    await t.test('shortcut list opens, lists every key, closes on Escape', async () => {
      await app.exec(`document.getElementById('btnHelpShortcuts').click()`);
      const got = await app.exec(`const m = [...document.querySelectorAll('.modal')].filter(e => /Keyboard shortcuts/.test(e.textContent));
        return m.length && {rows: m[0].querySelectorAll('.kbd-table tr').length, caps: m[0].querySelectorAll('.kbd-table tr')[8].querySelectorAll('kbd').length,
          focus: document.activeElement.textContent};`);
      assert.deepEqual(got, { rows: 12, caps: 3, focus: 'Close' });
      await press(app, 'Escape');
      assert.equal(await app.exec(`return [...document.querySelectorAll('.modal')].filter(e => /Keyboard shortcuts/.test(e.textContent)).length`), 0);
    });

    await t.test('the tour walks by keyboard and remembers that it ran', async () => {
      await app.exec(`document.getElementById('btnHelpTour').click()`);
      const first = await app.exec(`return document.querySelector('.tour-card').textContent`);
      assert.match(first, /^Step 1 of 15Programme/);
      await press(app, 'ArrowRight');
      assert.match(await app.exec(`return document.querySelector('.tour-card').textContent`), /^Step 2 of 15Hide the programme/);
      await press(app, 'Escape');
      const after = await app.exec(`return {card: !!document.querySelector('.tour-card'), shade: !!document.querySelector('.tour-shade'),
        help: localStorage.getItem('zq-help')}`);
      assert.deepEqual(after, { card: false, shade: false, help: '{"toured":true}' });
    });

    await t.test('feature tips: markers stay put between redraws, a marker opens its tip', async () => {
      await app.exec(`document.getElementById('btnHelpTips').click()`);
      const on = await app.exec(`const d = document.querySelector('.tip-layer .tip-dot'); window.__dot = d;
        return {n: document.querySelectorAll('.tip-dot').length, state: document.querySelector('#btnHelpTips .state').textContent,
          label: d.getAttribute('aria-label'), help: JSON.parse(localStorage.getItem('zq-help'))}`);
      assert.ok(on.n >= 5, `markers: ${on.n}`);
      assert.equal(on.state, 'On');
      assert.equal(on.label, 'What is Programme?');
      assert.deepEqual(on.help, { toured: true, tips: true });
      await sleep(1600);
      assert.equal(await app.exec(`return document.querySelector('.tip-layer .tip-dot') === window.__dot`), true);
      await app.exec(`window.__dot.click()`);
      assert.match(await app.exec(`const p = document.querySelector('.tip-pop'); return p ? p.textContent : ''`), /^Programme/);
      await app.exec(`document.querySelector('.tip-pop [data-got]').click()`);
      assert.equal(await app.exec(`return !!document.querySelector('.tip-pop')`), false);
      await app.exec(`Help.setTips(false)`);
      assert.equal(await app.exec(`return !!document.querySelector('.tip-layer')`), false);
    });

    await t.test('update badge from the local feed, the dialog, and skipping the version', { skip: noShell }, async () => {
      await app.execAsync(`const done = arguments[0]; Updates.check(false).then(() => done(), e => done(String(e)));`);
      const badge = await app.exec(`const b = document.getElementById('btnUpdate');
        return {hidden: b.classList.contains('hidden'), text: b.textContent, title: b.title, beforeShare: b.nextElementSibling && b.nextElementSibling.id}`);
      assert.equal(badge.hidden, false);
      assert.equal(badge.text.trim(), 'Update 1.4.0');
      assert.match(badge.title, /^Halvicor Zivoridor 1\.4\.0 is out \(you have 1\.3\.15\)\./);
      assert.equal(badge.beforeShare, 'btnShare');
      await app.exec(`document.getElementById('btnUpdate').click()`);
      const dlg = await app.exec(`const d = document.querySelector('.upd-modal');
        return {head: d.querySelector('h2').textContent, body: d.querySelector('.upd-body').innerHTML, dl: d.querySelector('[data-dl]').disabled}`);
      assert.equal(dlg.head.trim(), 'Halvicor Zivoridor 1.4.0 is out');
      assert.match(dlg.body, /Next &lt;i&gt;one&lt;\/i&gt;/, 'feed texts are escaped');
      assert.equal(dlg.dl, false, 'the release page is the download address on Linux');
      await app.exec(`document.querySelector('.upd-modal [data-skip]').click()`);
      const skipped = await app.exec(`return {hidden: document.getElementById('btnUpdate').classList.contains('hidden'),
        open: document.querySelectorAll('.upd-modal').length, memo: JSON.parse(localStorage.getItem('zq-upd'))}`);
      assert.equal(skipped.hidden, true);
      assert.equal(skipped.open, 0);
      assert.equal(skipped.memo.skip, '1.4.0');
      assert.equal(skipped.memo.seen, '1.3.15', 'the first run records the installed version');
      assert.equal(typeof skipped.memo.at, 'number');
    });
  } finally {
    await app.stop();
    srv.close();
  }
});

const PROGRAMME = {
  title: 'Sunday',
  items: [
    { id: 'x1', title: 'Welcome', description: '', speaker: 'Ann', plannedStart: null, durationSec: 300, timing: 'countdown' },
    { id: 'x2', title: 'Talk <b>', description: '', speaker: '', plannedStart: null, durationSec: 1200, timing: 'countdown',
      header: { text: 'Main', color: '#ef4444' } },
  ],
};

test('profiles keep their own keys; a saved programme survives a restart', async (t) => {
  const home = makeHome();
  let app = await new App(home).start();
  try {
    await deskReady(app);
    const ready = await app.exec(`return typeof ZQStore === 'object' && typeof api === 'object' && typeof api.action === 'function'`);
    if (!ready) { t.skip('the profile store and the window bridge are not on this branch'); return; }

    await t.test('a programme saved in the library is stored under the profile key', async () => {
      await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(), e => done(String(e)));`, PROGRAMME);
      await app.exec(`document.getElementById('btnLibrary').click()`);
      await waitFor(() => app.exec(`return !document.getElementById('libraryModal').classList.contains('hidden')`), { what: 'library' });
      assert.equal(await app.exec(`return document.getElementById('libName').value`), 'Sunday');
      await app.exec(`document.getElementById('libName').value = 'Morning run'; document.getElementById('btnLibSave').click()`);
      await waitFor(() => app.exec(`return document.querySelectorAll('#libList tr[data-id]').length === 1`), { what: 'saved row' });
      const stored = await app.exec(`return JSON.parse(localStorage.getItem('zq-programmes'))`);
      assert.equal(stored.length, 1);
      assert.equal(stored[0].name, 'Morning run');
      assert.deepEqual(stored[0].items.map((i) => [i.title, 'id' in i]), [['Welcome', false], ['Talk <b>', false]]);
      const row = await app.exec(`return document.querySelector('#libList tr[data-id]').innerHTML`);
      assert.match(row, /Morning run/);
      assert.match(row, /1 section/);
      assert.doesNotMatch(row, /type="date"/, 'no planned start: no date field');
    });

    await t.test('a new profile is created, switched to, and has its own keys', async () => {
      await app.exec(`document.getElementById('btnProfiles').click()`);
      await app.exec(`document.getElementById('profNewName').value = '  Venue B ';
        document.getElementById('profCopy').checked = false; document.getElementById('btnProfCreate').click()`);
      await waitFor(() => app.exec(`return !!document.querySelector('.prof-ask [data-a="1"]')`), { what: 'switch question' });
      assert.match(await app.exec(`return document.querySelector('.prof-ask').textContent`), /Profile "Venue B" created\. Switch to it now\?/);
      await pageReplaced(app, () => app.exec(`document.querySelector('.prof-ask [data-a="1"]').click()`));
      await deskReady(app);
      await waitFor(() => app.exec(`return document.getElementById('profileName').textContent === 'Venue B'`), { what: 'switched profile' });
      const keys = await app.exec(`return {active: ZQStore.active(), key: ZQStore.key('zq-programmes'), mine: localStorage.getItem(ZQStore.key('zq-programmes'))}`);
      assert.match(keys.key, new RegExp(`^zq@${keys.active}:zq-programmes$`));
      assert.equal(keys.mine, null, 'not a copy: no saved programmes');
      await app.exec(`document.getElementById('btnLibrary').click()`);
      assert.match(await app.exec(`return document.getElementById('libList').textContent`), /No saved programmes yet/);
      // Back to Default through the dialog's row button.
      await app.exec(`document.getElementById('btnLibDone').click(); document.getElementById('btnProfiles').click()`);
      const rows = await app.exec(`return [...document.querySelectorAll('#profList [data-id]')].map(r => [r.dataset.id, [...r.querySelectorAll('[data-act]')].map(b => b.dataset.act).join(',')])`);
      assert.deepEqual(rows[0], ['default', 'switch,rename,dup,export']);
      assert.equal(rows[1][1], 'rename,dup,export', 'the active profile: no switch, no delete');
      await pageReplaced(app, () => app.exec(`document.querySelector('#profList [data-id="default"] [data-act="switch"]').click()`));
      await deskReady(app);
      await waitFor(() => app.exec(`return document.getElementById('profileName').textContent === 'Default'`), { what: 'back to Default' });
    });

    await app.quit();
    await app.stop();
    app = await new App(home).start();
    await deskReady(app);

    await t.test('after a restart the saved programme is listed and loads', async () => {
      await app.exec(`document.getElementById('btnLibrary').click()`);
      await waitFor(() => app.exec(`return document.querySelectorAll('#libList tr[data-id]').length === 1`), { what: 'saved row after restart' });
      await app.exec(`document.querySelector('#libList [data-act="load"]').click()`);
      await waitFor(() => app.exec(`return document.getElementById('libraryModal').classList.contains('hidden')`), { what: 'loaded' });
      const st = await app.execAsync(`const done = arguments[0]; api.getState().then(r => done({title: r.state.title,
        items: r.state.items.map(i => [i.title, i.durationSec, /^i\\d+_/.test(i.id)])}), e => done(String(e)));`);
      assert.deepEqual(st, { title: 'Sunday', items: [['Welcome', 300, true], ['Talk <b>', 1200, true]] });
    });
  } finally {
    await app.stop();
  }
});
