// What the desk makes over and over through a day is given back, in the real app: each NDI
// screen's frames reach the host in one buffer of its own, whichever road read them (the worker,
// or the page drawing and the worker reading), so no frame-sized buffer is left per frame for
// the collector (the stand-in NDI runtime takes them); and the desk's clock, programme list and
// chat format their times through kept formatters, not a new one per call (the web engine gives
// those back only long after). Either, left as it was, grew the desk's web process all day.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { App, BUILD, makeHome, waitFor, sleep } from './lib/app.mjs';
import { deskReady } from './lib/desk.mjs';

const STANDIN = path.join(BUILD, 'ndi-standin/full/libndi.so.6');
const skip = { skip: existsSync(STANDIN) ? false : 'the stand-in NDI runtime is not built' };

test('each NDI screen\'s frames go out in one buffer of its own, the fresh ones given back', skip, async () => {
  const app = await new App(makeHome(), { NDI_LIB_PATH: STANDIN, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' }).start();
  try {
    await deskReady(app);
    // the buffers of the bodies handed to ndi_frame, by screen
    await app.exec(`window.__bodies = {};
      window.__calls = {};
      const real = api.invoke;
      api.invoke = function (name, body, opts) {
        if (name === 'ndi_frame') {
          const id = opts.headers['x-id'];
          (__bodies[id] = __bodies[id] || new Set()).add(body.buffer);
          __calls[id] = (__calls[id] || 0) + 1;
        }
        return real.apply(this, arguments);
      };
      api.action('start');
      api.action('setCrawlers', [{ id: 'c1', name: 'News', text: 'Doors close at eight', on: true, startedAt: Date.now(), speed: 120, pos: 'top', size: 8, loops: 0 }]);`);
    // a speaker screen (read in the worker) and a multiview (drawn on the page), both moving
    const shown = await app.execAsync(`const done = arguments[0];
      const base = api.getOutputs()[0];
      const mk = (id, layout, res) => Object.assign(JSON.parse(JSON.stringify(base)), { id, name: id, open: false, main: id === 'stage', layout,
        ndi: { enabled: true, name: 'Freed ' + id, res } });
      api.setOutputs([mk('stage', { preset: 'speaker' }, '1280x720'), mk('hall', { preset: 'multiview', grid: '2x2' }, '960x540')]);
      Screens._inner.syncNdiSenders().then(() => done(true), (e) => done(String(e)));`);
    assert.equal(shown, true);
    await waitFor(async () => (await app.exec('return ["stage", "hall"].every((id) => (__calls[id] || 0) >= 8)')),
      { what: 'eight frames of each screen', timeout: 120000 });
    const buffers = await app.exec('return ["stage", "hall"].map((id) => __bodies[id].size + " buffers for " + __calls[id] + " frames")');
    assert.deepEqual(buffers.map((t) => t.split(' ')[0]), ['1', '1'], `one buffer per screen: ${buffers.join(', ')}`);
  } finally {
    await app.stop();
  }
});

test('the desk\'s clock, list and chat format times without a new formatter per call', async () => {
  const app = await new App(makeHome(), { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' }).start();
  try {
    await deskReady(app);
    await app.exec(`window.__made = { locale: 0, formats: 0 };
      for (const k of ['toLocaleString', 'toLocaleDateString', 'toLocaleTimeString']) {
        const f = Date.prototype[k];
        Date.prototype[k] = function () { __made.locale++; return f.apply(this, arguments); };
      }
      const D = Intl.DateTimeFormat;
      Intl.DateTimeFormat = function () { __made.formats++; return new D(...arguments); };
      Intl.DateTimeFormat.prototype = D.prototype;`);
    await app.execAsync('const done = arguments[1]; api.action("load", arguments[0]).then(() => api.action("start")).then(() => done(true));',
      { title: 'Day', items: [{ id: 'a', title: 'Welcome', durationSec: 600 }, { id: 'b', title: 'Talk', durationSec: 600 }] });
    for (let i = 0; i < 5; i++) {
      await app.exec('Chat.receive({ who: "Ann", text: "Mic two is off " + arguments[0], role: "view", pass: null })', i);
      await sleep(400);
    }
    // the clock shows the time of day and has been redrawn many times over
    await waitFor(() => app.exec('return /\\d/.test(document.getElementById("stNow").textContent)'), { what: 'the clock' });
    assert.equal(await app.exec('return document.querySelectorAll("#chatList .chat-m").length'), 5);
    const made = await app.exec('return __made');
    assert.equal(made.locale, 0, 'no toLocale…String call (each makes a formatter)');
    assert.ok(made.formats <= 4, `formatters made: ${made.formats}`);
  } finally {
    await app.stop();
  }
});
