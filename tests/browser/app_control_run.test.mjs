// The control desk in the real app: build a programme by hand and run it from the desk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { App } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const SHOTS = process.env.ZQ_SHOTS || '';
async function shot(app, name) { if (SHOTS) fs.writeFileSync(`${SHOTS}/${name}.png`, await app.screenshot()); }

function secs(clock) {
  const neg = clock.startsWith('+');
  const p = clock.replace('+', '').split(':').map(Number);
  const s = p.reduce((a, n) => a * 60 + n, 0);
  return neg ? -s : s;
}

test('a three-item programme built in the editor runs from the desk and reports', async () => {
  const app = await new App().start();
  const desk = new Desk(app);
  try {
    await desk.ready();
    // Empty list offers building by hand.
    assert.match(await desk.text('list'), /No programme loaded\./);
    await desk.click('#emptyCreate');
    assert.equal(await desk.text('editHeading'), 'Edit programme');
    await desk.clear('#editTitle');
    await desk.type('#editTitle', 'Evening show');
    const row = (n, f) => `#editTable tr.itrow:nth-of-type(${n}) [data-f="${f}"]`;
    await desk.type(row(1, 'title'), 'Welcome');
    await desk.clear(row(1, 'dur'));
    await desk.type(row(1, 'dur'), '0:04');
    await desk.click('#btnAddRow');
    await desk.type(row(2, 'title'), 'Keynote');
    await desk.type(row(2, 'speaker'), 'Dr Reyes');
    await desk.click('#btnAddRow');
    await desk.type(row(3, 'title'), 'Close');
    await desk.clear(row(3, 'dur'));
    await desk.type(row(3, 'dur'), '5:30');
    // With the cascade on, later rows follow on and cannot be typed.
    const ro = await app.exec(`return [...document.querySelectorAll('#editTable tr.itrow [data-f="start"]')].map(f => f.readOnly)`);
    assert.deepEqual(ro, [false, true, true]);
    assert.match(await desk.text('editTotals'), /^3 items · 15m 34s total · finishes /);
    await desk.click('#btnEditSave');

    let st = await desk.state();
    assert.equal(st.title, 'Evening show');
    assert.deepEqual(st.items.map((i) => [i.title, i.durationSec]), [['Welcome', 4], ['Keynote', 600], ['Close', 330]]);
    assert.equal(st.items[1].plannedStart, st.items[0].plannedStart + 4000);
    assert.equal(await app.exec('return document.querySelectorAll("#list .item").length'), 3);
    assert.equal(await desk.text('btnStart'), 'Start');
    assert.equal(await desk.text('lblState'), 'Ready');

    // Start: the clock counts down.
    await desk.click('#btnStart');
    await desk.until(async () => (await desk.state()).status === 'running', 'running');
    const c0 = secs(await desk.text('clock'));
    await desk.until(async () => secs(await desk.text('clock')) < c0, `the clock counting down from ${c0}`);
    assert.equal(await desk.text('lblState'), 'Item 1 of 3');
    assert.match(await desk.text('nextUp'), /^Next: Keynote \(10m 00s\)$/);
    assert.equal(await desk.text('btnStart'), 'Pause');
    assert.match(await app.exec('return document.querySelector("#list .item.current").textContent'), /● LIVE/);

    // +1 min on the first item; it had 4 s.
    await desk.click('[data-add="60000"]');
    await desk.until(async () => secs(await desk.text('clock')) > 50, 'a minute added');
    assert.equal((await desk.state()).records[st.items[0].id].extraMs, 60000);

    // Pause and resume.
    await desk.click('#btnStart');
    await desk.until(async () => (await desk.text('btnStart')) === 'Resume', 'paused');
    assert.match(await desk.text('lblState'), /^Paused · Item 1 of 3/);
    assert.match(await app.exec('return document.getElementById("clockcard").className'), /\bpaused\b/);
    assert.match(await app.exec('return document.querySelector("#list .item.current").textContent'), /PAUSED/);
    await desk.click('#btnStart');
    await desk.until(async () => (await desk.text('btnStart')) === 'Pause', 'resumed');

    // A flashing stage message from the Home tab.
    await app.exec(`document.querySelectorAll('.htab').forEach(h => h.classList.toggle('hidden', h.getAttribute('data-htab') !== 'msg'))`);
    await desk.click('#chkMsgFlash');
    await desk.type('#msgText', 'Wrap up please\uE007');
    await desk.until(async () => (await desk.state()).message === 'Wrap up please', 'message sent');
    st = await desk.state();
    assert.equal(st.messageFlash, true);
    assert.equal(await desk.shown('#stageMsg'), true);
    assert.match(await app.exec('return document.getElementById("stageMsg").className'), /flashing/);
    assert.equal(await app.exec('return localStorage.getItem("qv-msg-flash")'), '1');
    await desk.click('#stageMsgFlash');
    await desk.until(async () => (await desk.state()).messageFlash === false, 'flash stopped');
    await shot(app, 'desk-running');
    await desk.click('#stageMsgClear');
    await desk.until(async () => (await desk.state()).message === '', 'message cleared');
    assert.equal(await desk.shown('#stageMsg'), false);

    // Holding and blank screens.
    await desk.click('#segScreen [data-screen="holding"]');
    await desk.until(() => desk.shown('#screenState'), 'holding strip');
    assert.equal(await desk.text('screenStateLbl'), 'Screens holding');
    assert.equal(await desk.text('screenStateText'), "We'll begin shortly");
    await desk.click('#segScreen [data-screen="blank"]');
    await desk.until(async () => (await desk.text('screenStateText')) === 'Following outputs are black', 'blank strip');
    await desk.click('#screenGoLive');
    await desk.until(async () => (await desk.state()).screen === 'live', 'live again');
    assert.equal(await desk.shown('#screenState'), false);

    // Next, previous, typed amount.
    await desk.click('#btnNext');
    await desk.until(async () => (await desk.state()).currentIndex === 1, 'next item');
    assert.equal(await desk.text('nowTitle'), 'Keynote');
    assert.equal(await desk.text('nowSpeaker'), 'Dr Reyes');
    assert.match(await app.exec('return document.querySelector("#list .item.done").textContent'), /Welcome/);
    await desk.type('#addAmt', '-2:30\uE007');
    await desk.until(async () => (await desk.state()).records[st.items[1].id].extraMs === -150000, 'typed amount');
    assert.ok(secs(await desk.text('clock')) <= 450);
    await desk.click('#btnPrev');
    await desk.until(async () => (await desk.state()).currentIndex === 0, 'previous item');

    // Jump by a row click, after the question.
    await desk.click('#list .item[data-i="2"] .it-title');
    assert.equal(await app.exec('return document.querySelector(".desk-ask .ask-body").textContent'), 'Jump to "Close" and start it now?');
    await desk.answer(true);
    await desk.until(async () => (await desk.state()).currentIndex === 2, 'jumped');
    assert.equal(await desk.text('nextUp'), 'Last item');

    // Overtime: take the last item's time away.
    await desk.click('[data-add="-60000"]');
    for (let i = 0; i < 5; i++) await desk.click('[data-add="-60000"]');
    await desk.until(async () => (await desk.text('overline')) === 'Overtime', 'overtime');
    assert.match(await desk.text('clock'), /^\+/);
    assert.match(await app.exec('return document.getElementById("clockcard").className'), /phase-over.*ot-bg-flash/);
    await shot(app, 'desk-overtime');

    // End the programme: the report opens by itself.
    await desk.click('#btnFinish');
    await desk.answer(true);
    await desk.until(() => desk.shown('#reportModal'), 'report dialog');
    st = await desk.state();
    assert.equal(st.status, 'finished');
    assert.equal(await desk.text('lblState'), 'Programme finished');
    assert.equal(await desk.text('nowTitle'), 'Evening show');
    assert.equal(await desk.text('btnStart'), 'Finished');
    assert.match(await desk.text('reportBody'), /Keynote/);
    await shot(app, 'desk-finished');

    // Export CSV: the saved text is the report's, under the programme's file name.
    const saved = await app.execAsync(`const done = arguments[0];
      const real = api.saveFile;
      api.saveFile = (rec) => { api.saveFile = real; done(rec); return Promise.resolve('/tmp/x.csv'); };
      document.getElementById('btnCsv').click();`);
    assert.equal(saved.name, 'evening-show-report.csv');
    assert.equal(saved.filterName, 'CSV');
    assert.deepEqual(saved.extensions, ['csv']);
    assert.equal(saved.mime, 'text/csv');
    const lines = saved.text.replace(/^\ufeff/, '').split('\r\n');
    assert.match(lines[0], /^#,Title,Speaker,Planned start/);
    assert.match(lines[1], /^1,Welcome,,/);
    assert.match(lines[2], /^2,Keynote,Dr Reyes,.*,-2\.50,/);
    assert.match(lines[3], /^3,Close,,.*,-6\.00,/);
    await desk.until(() => app.exec('return [...document.querySelectorAll(".toast")].some(t => t.textContent === "Saved /tmp/x.csv")'), 'saved toast');

    // The finished panel's button reopens the report after it was closed.
    await desk.click('#btnReportClose');
    assert.equal(await desk.shown('#reportModal'), false);
    await desk.click('#finReport');
    await desk.until(() => desk.shown('#reportModal'), 'report again');
  } finally {
    await app.stop();
  }
});
