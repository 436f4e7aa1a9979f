// The online-service front end in the real app against a stand-in service on 127.0.0.1: key
// entry, the panel, publishing the live page and its updates, an imported list sent to with
// the job followed to its end, stopping, and a restart that keeps the key out of local storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { App, BUILD, ROOT, makeHome, waitFor } from './lib/app.mjs';
import { Desk, toastsSince } from './lib/desk.mjs';
import { HubStandIn } from './lib/hubstandin.mjs';

const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };
const HUB_APP = path.join(BUILD, 'tests', 'cpp', 'zq_hub_app');
const XLSX = readFileSync(path.join(ROOT, 'tests/fixtures/hub/people.xlsx')).toString('base64');
const KEY = 'acct-key-7';

const until = (fn, what) => waitFor(fn, { what });
const toasts = (app) => app.exec('return [...document.querySelectorAll(".toast")].map(t => t.textContent)');
const hasToast = async (app, text) => (await toastsSince(app)).includes(text);
const answerAsk = (app) => app.exec('var b = document.querySelector(".ask [data-a=\\"1\\"]"); if (b) b.click(); return !!b');

async function openShare(app) {
  await app.execAsync(`const done = arguments[0];
    Share.open().then(() => {
      document.querySelector('#shareSteps [data-step="people"]').click();
      return Hub.refresh(false);
    }).then(() => done(true));`);
}

test('key, panel, live page, a list sent to, and a restart', async () => {
  const hub = await new HubStandIn().start();
  const home = makeHome();
  let app = await new App(home, { ...BASE_ENV, ZQ_TEST_HUB_URL: hub.url }, HUB_APP).start();
  const desk = new Desk(app);
  try {
    await desk.ready();
    await app.execAsync(`const done = arguments[0];
      Promise.resolve(api.action('load', { title: 'Sunday Service!', items: [
        { id: 'a', title: 'Welcome', durationSec: 300 },
        { id: 'b', title: 'Word', durationSec: 900, header: { text: 'Main', color: '#336699' } }] })).then(() => done(true));`);

    // Configured, no key: the key field, and nothing asked of the service.
    await openShare(app);
    await until(() => app.exec('return !!document.getElementById("hubKey")'), 'key field');
    assert.equal(await app.exec('return Hub.ready()'), false);
    assert.equal(hub.calls('GET', '/countdown/messaging-config').length, 0);
    assert.equal(await desk.text('hubPanel').then((t) => t.startsWith('4 · Halvicor Hub')), true);

    await desk.type('#hubKey', '  ' + KEY + ' ');
    await desk.click('#hubKeySave');
    await until(async () => (await desk.text('hubMsgStatus')) === 'WhatsApp ready · SMS ready', 'messaging status');
    const cfg = hub.calls('GET', '/countdown/messaging-config')[0];
    assert.equal(cfg.query.subscriber_key, KEY);
    assert.match(cfg.query.device_id, /^[0-9a-f]{32}$|^d[0-9a-z]+$/);
    // The sender ids the service sent are text, not markup.
    const from = await app.exec('return [...document.querySelectorAll("#hubSender option")].map(o => o.textContent)');
    assert.deepEqual(from, ['CHURCH', '<img src=x id=evil>']);
    assert.equal(await app.exec('return !!document.getElementById("evil")'), false);
    await app.exec('var s = document.getElementById("hubSender"); s.value = "CHURCH"; s.dispatchEvent(new Event("change", {bubbles: true}))');

    // The key is in the protected store only.
    const local = await app.exec('return localStorage.getItem("zq-hub")');
    assert.ok(!local.includes(KEY), 'no key in local storage: ' + local);
    assert.equal((await app.invoke('secure_get', { key: 'zq-hub' })).value, KEY);

    // Publish: one create with the payload, then the address shown as text.
    await desk.click('[data-hub="publish"]');
    await until(() => hasToast(app, 'Live page published'), 'published');
    const made = hub.calls('POST', '/countdown/shares');
    assert.equal(made.length, 1);
    assert.equal(made[0].body.programme.id, 'zq-sunday-service-');
    assert.deepEqual(made[0].body.programme.sections.map((s) => s.id), ['s0', 's1']);
    assert.equal(made[0].body.subscriber_key, KEY);
    assert.ok(!('share_token' in made[0].body), 'no share_token before any share');
    assert.equal(await app.exec('return document.querySelector(".hub-url").textContent'), 'https://hub.test/live/sh1?a=1&b=<2>');
    assert.equal(await app.exec('return document.querySelector(".hub-url").getAttribute("href")'), '#');

    // Updates while it runs.
    await app.exec('api.action("start")');
    await until(() => hub.calls('PUT', /^\/countdown\/shares\/sh-1\/state$/).some((r) => r.body.runtime.status === 'running'), 'running update');
    const upd = hub.calls('PUT', /state$/).pop();
    assert.equal(upd.body.runtime.activeSlotId, 'a');
    assert.deepEqual(Object.keys(upd.query), ['subscriber_key']);

    // A list from a LibreOffice-written spreadsheet.
    await desk.newContactList('Choir');
    await app.execAsync(`const done = arguments[1];
      const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
      Contacts.importFile(new File([bytes], 'people.xlsx')).then(() => done(true));`, XLSX);
    assert.ok(await hasToast(app, 'Imported 4 contacts, skipped 1 without a usable number'), (await toastsSince(app)).join(' | '));
    const rows = await app.exec('return [...document.querySelectorAll("#pplRows .ppl-row")].map(r => r.querySelector(".ppl-name").textContent + " " + r.querySelector(".ppl-phone").textContent)');
    assert.deepEqual(rows, ['Ama Mensah +233241234567', 'Kofi Boateng +233201112222', 'Esi +442079460958']);

    // Everyone, the live page link, sent through the service; the job is followed to its end.
    await desk.click('#pplSelAll');
    assert.equal(await desk.text('pplSelInfo'), '3 selected');
    assert.match(await app.exec('return document.getElementById("pplMsg").value'), /^Sunday Service!: follow the live countdown here https:\/\/hub\.test\/live\/sh1/);
    await app.exec('var m = document.getElementById("pplMsg"); m.value = "Hello {name}, we start soon"; m.dispatchEvent(new Event("input"))');
    await desk.click('#pplBlast');
    await until(() => app.exec('var q = document.querySelector(".ask .ask-msg"); return q && q.textContent'), 'send question');
    assert.equal(await app.exec('return document.querySelector(".ask .ask-msg").textContent'), 'Send this WhatsApp message to 3 people in "Choir"?');
    await answerAsk(app);
    await until(() => hub.calls('POST', '/countdown/messages').length === 1, 'bulk request');
    const sent = hub.calls('POST', '/countdown/messages')[0].body;
    // (the back end's JSON sorts members on the wire; the order counts only for the key's hash)
    assert.deepEqual(Object.keys(sent).sort(), ['channel', 'dedupe_key', 'device_id', 'device_name', 'messages', 'subscriber_key']);
    assert.equal(sent.channel, 'whatsapp');
    assert.deepEqual(sent.messages, [
      { to: '233241234567', name: 'Ama Mensah', text: 'Hello Ama, we start soon' },
      { to: '233201112222', name: 'Kofi Boateng', text: 'Hello Kofi, we start soon' },
      { to: '442079460958', name: 'Esi', text: 'Hello Esi, we start soon' }]);
    assert.match(sent.dedupe_key, /^zq-[0-9a-z]+$/);
    await until(() => hasToast(app, 'Sending 3 WhatsApp messages'), 'sending message');
    await until(async () => /WhatsApp to "Choir": Sent 3\/3/.test(await desk.text('pplQueue')), 'job done');
    const polls = hub.calls('GET', /^\/countdown\/messages\//).length;
    await new Promise((r) => setTimeout(r, 7000));
    assert.ok(hub.calls('GET', /^\/countdown\/messages\//).length <= polls + 1, 'one more round at most after the end');

    // A job stopped while sending.
    hub.holdJobs = true;
    await desk.click('#pplBlast');
    await until(() => answerAsk(app), 'second send question');
    await until(() => app.exec('return !!document.querySelector("#pplQueue [data-hub-stop]")'), 'stop button');
    await app.exec('document.querySelector("#pplQueue [data-hub-stop]").click()');
    await until(() => app.exec('var q = document.querySelector(".ask .ask-msg"); return q && q.textContent'), 'stop question');
    assert.equal(await app.exec('return document.querySelector(".ask .ask-msg").textContent'),
      'Stop sending? Messages already sent stay sent; the rest are cancelled.');
    await answerAsk(app);
    await until(async () => /: Stopped 0\/3/.test(await desk.text('pplQueue')), 'stopped job');
    assert.equal(hub.calls('DELETE', '/countdown/messages/job-2').length, 1);

    // Stop the live page.
    await desk.click('[data-hub="stop"]');
    await until(() => app.exec('return !!document.querySelector("[data-hub=\\"publish\\"]")'), 'publish again');
    const del = hub.calls('DELETE', /^\/countdown\/shares\//);
    assert.equal(del.length, 1);
    assert.equal(del[0].path, '/countdown/shares/sh-1');
    assert.equal(del[0].query.subscriber_key, KEY);

    // Restart with the same folders: ready again, the key still only in the protected store.
    await app.stop();
    app = await new App(home, { ...BASE_ENV, ZQ_TEST_HUB_URL: hub.url }, HUB_APP).start();
    const desk2 = new Desk(app);
    await desk2.ready();
    await openShare(app);
    assert.equal(await app.exec('return Hub.ready()'), true);
    assert.ok(!(await app.exec('return localStorage.getItem("zq-hub")')).includes(KEY));
    assert.equal(await app.exec('return document.getElementById("hubSender").value'), 'CHURCH');
  } catch (e) {
    e.message += '\nservice saw: ' + hub.seen.map((r) => r.method + ' ' + r.path + (r.body && r.body.runtime ? ' ' + r.body.runtime.status : '')).join(', ');
    throw e;
  } finally {
    await app.stop();
    await hub.stop();
  }
});
