// The control desk in the real app: a keyboard-only run, dialogs and the close question.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, sleep, waitFor } from './lib/app.mjs';
import { Desk, KEY } from './lib/desk.mjs';

test('keys run the programme, stand down in fields and dialogs; closing asks first', async () => {
  const app = await new App().start();
  const desk = new Desk(app);
  try {
    await desk.ready();
    await app.exec(`api.action('load', {title: 'Keys', items: [
      {id: 'a', title: 'One', durationSec: 300, plannedStart: null, timing: 'countdown'},
      {id: 'b', title: 'Two', durationSec: 300, plannedStart: null, timing: 'countdown'},
      {id: 'c', title: 'Three', durationSec: 300, plannedStart: null, timing: 'countdown'}]})`);
    await desk.until(async () => (await desk.state()).items.length === 3, 'loaded');
    await desk.blur();

    await desk.keys([KEY.Space]);
    await desk.until(async () => (await desk.state()).status === 'running', 'Space starts');
    await desk.keys([KEY.ArrowRight]);
    await desk.until(async () => (await desk.state()).currentIndex === 1, 'Right steps on');
    await desk.keys([KEY.ArrowLeft]);
    await desk.until(async () => (await desk.state()).currentIndex === 0, 'Left steps back');
    await desk.keys(['+', '+', '-']);
    await desk.until(async () => (await desk.state()).records.a.extraMs === 60000, '+ + -');
    await desk.keys([KEY.Space]);
    await desk.until(async () => (await desk.state()).paused === true, 'Space pauses');
    await desk.keys([KEY.Space]);
    await desk.until(async () => (await desk.state()).paused === false, 'Space resumes');

    // H and B toggle the screens.
    const screen = async () => (await desk.state()).screen;
    await desk.keys(['h']);
    await desk.until(async () => (await screen()) === 'holding', 'H holding');
    await desk.keys(['b']);
    await desk.until(async () => (await screen()) === 'blank', 'B while holding: blank');
    await desk.keys(['h']);
    await desk.until(async () => (await screen()) === 'holding', 'H while blank: holding');
    await desk.keys(['h']);
    await desk.until(async () => (await screen()) === 'live', 'H again: live');

    // L hides the list and the header chip shows the live item instead.
    await desk.keys(['l']);
    await desk.until(() => app.exec('return document.body.classList.contains("list-hidden")'), 'list hidden');
    assert.equal(await app.exec('return localStorage.getItem("zq-list-hidden")'), '1');
    assert.equal(await desk.shown('#hdrLive'), true);
    assert.match(await desk.text('hdrLive'), /^1\. One\d\d:\d\dNext: Two$/);
    await desk.keys(['l'], [KEY.Control]);
    await sleep(150);
    assert.equal(await app.exec('return document.body.classList.contains("list-hidden")'), true, 'Ctrl+L leaves the list');
    await desk.keys(['l']);
    await desk.until(() => app.exec('return !document.body.classList.contains("list-hidden")'), 'list shown');

    // Space in a field types; the programme keeps running.
    await app.exec(`document.querySelectorAll('.htab').forEach(h => h.classList.toggle('hidden', h.getAttribute('data-htab') !== 'msg'))`);
    await desk.type('#msgText', 'a b');
    assert.equal(await app.exec('return document.getElementById("msgText").value'), 'a b');
    assert.equal((await desk.state()).paused, false);

    // Ctrl+N while typing opens a new programme; keys inside it leave the programme alone; Escape hides it.
    await desk.keys(['n'], [KEY.Control]);
    await desk.until(() => desk.shown('#editModal'), 'new programme editor');
    assert.equal(await desk.text('editHeading'), 'New programme');
    await desk.until(() => app.exec('return document.activeElement && document.activeElement.id === "editTitle"'), 'title focused');
    await desk.keys([KEY.Space, 'h']);
    let st = await desk.state();
    assert.equal(st.paused, false);
    assert.equal(st.screen, 'live');
    await desk.keys([KEY.Escape]);
    await desk.until(async () => !(await desk.shown('#editModal')), 'Escape hides the editor');

    // The item settings dialog keeps its keys; Escape closes it.
    await desk.blur();
    await desk.click('#list .item[data-i="0"] [data-gear]');
    await desk.until(() => app.exec('return !!document.querySelector(".item-set")'), 'item settings');
    await desk.keys([KEY.ArrowRight]);
    assert.equal((await desk.state()).currentIndex, 0);
    await desk.keys([KEY.Escape]);
    await desk.until(() => app.exec('return !document.querySelector(".item-set")'), 'settings closed');

    // The close question: one at a time, names the running programme; Cancel keeps the app.
    await app.exec(`HostApi.event.emit('zq-close-requested', null); HostApi.event.emit('zq-close-requested', null);`);
    await desk.until(() => desk.shown('.desk-ask'), 'close question');
    await sleep(300);
    assert.equal(await app.exec('return document.querySelectorAll(".desk-ask").length'), 1);
    assert.equal(await app.exec('return document.querySelector(".desk-ask .ask-body").textContent'),
      'Close Halvicor Zivoridor? The programme is running, sharing and NDI stop.');
    // While it stands, desk keys and Escape change nothing.
    await desk.keys([KEY.Escape, KEY.ArrowRight]);
    assert.equal(await app.exec('return document.querySelectorAll(".desk-ask").length'), 1);
    assert.equal((await desk.state()).currentIndex, 0);
    await desk.answer(false);
    await desk.until(async () => (await app.exec('return document.querySelectorAll(".desk-ask").length')) === 0, 'the question gone');
    assert.equal((await desk.state()).status, 'running');

    // Asked again after an answer; yes quits the app.
    await app.exec(`HostApi.event.emit('zq-close-requested', null)`);
    await desk.until(() => desk.shown('.desk-ask'), 'close question again');
    // The app may already be going away while the click is answered.
    await desk.click('.desk-ask [data-a="1"]').catch(() => {});
    await waitFor(async () => { try { await app.title(); return false; } catch { return true; } },
      { what: 'the app to quit after the close question was confirmed', interval: 200 });
  } finally {
    await app.stop();
  }
});
