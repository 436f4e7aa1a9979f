// Sound on the real desk under Xvfb: the desk page carries the icon list, the marker reader
// and the mixer; a WAV with markers copied into the media store gives its markers back, and
// a clip started from a timer (no click) really plays, which WebKit's default policy forbids.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { App, waitFor, freePort } from './lib/app.mjs';
import { phone } from '../fixtures/phone/desk.mjs';
import { wav } from './lib/wav.mjs';

let app;
before(async () => {
  // no sound card under Xvfb: GStreamer's fake audio sink takes the place of one
  app = await new App(undefined, { GST_PLUGIN_FEATURE_RANK: 'fakeaudiosink:MAX' }).start();
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
});
after(async () => { await app.stop(); });

function run(body, ...args) {
  return app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, e => done({thrown: String(e && e.message || e)}));`, ...args);
}

test('a marked WAV in the media store: markers read, clip plays from a timer without a click', async () => {
  const r = await run(`
    const rate = 8000, n = rate * 2 * 4; // 4 s of 16-bit mono
    const cue = 4 + 24 * 2, list = 4 + (8 + 12) + (8 + 8);
    const b = new Uint8Array(44 + n + 8 + cue + 8 + list), d = new DataView(b.buffer);
    const tag = (at, s) => { for (let i = 0; i < s.length; i++) b[at + i] = s.charCodeAt(i); };
    tag(0, 'RIFF'); d.setUint32(4, b.length - 8, true); tag(8, 'WAVE'); tag(12, 'fmt ');
    d.setUint32(16, 16, true); d.setUint16(20, 1, true); d.setUint16(22, 1, true); d.setUint32(24, rate, true);
    d.setUint32(28, rate * 2, true); d.setUint16(32, 2, true); d.setUint16(34, 16, true); tag(36, 'data'); d.setUint32(40, n, true);
    for (let i = 0; i < n / 2; i++) d.setInt16(44 + 2 * i, Math.round(8000 * Math.sin(i / 8)), true);
    let p = 44 + n;
    tag(p, 'cue '); d.setUint32(p + 4, cue, true); d.setUint32(p + 8, 2, true);
    d.setUint32(p + 12, 1, true); d.setUint32(p + 32, rate, true); d.setUint32(p + 36, 2, true); d.setUint32(p + 56, rate * 3, true);
    p += 8 + cue;
    tag(p, 'LIST'); d.setUint32(p + 4, list, true); tag(p + 8, 'adtl');
    tag(p + 12, 'labl'); d.setUint32(p + 16, 12, true); d.setUint32(p + 20, 1, true); tag(p + 24, 'Verse 1');
    tag(p + 32, 'labl'); d.setUint32(p + 36, 8, true); d.setUint32(p + 40, 2, true); tag(p + 44, 'End');
    const marks = AudioMarks.parseWavCues(b);
    await HostApi.invoke('media_put', b, {headers: {'x-name': 'marked.wav', 'x-offset': '0'}});
    const back = new Uint8Array(await (await fetch(HostApi.mediaBase + 'marked.wav')).arrayBuffer());
    const outcomes = [], seen = [];
    // the furthest the clip got: a busy machine may look only after it ended and was let go
    let furthest = -1, playingThen = false;
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      seen.push(this);
      this.addEventListener('timeupdate', () => {
        if (this.currentTime > furthest) { furthest = this.currentTime; playingThen = Mixer.playing('free', 'c1'); }
      });
      const r = play.call(this);
      r.then(() => outcomes.push('played'), (e) => outcomes.push(e.name));
      return r;
    };
    Mixer.src((f) => HostApi.mediaBase + encodeURIComponent(f));
    const clip = {id: 'c1', dur: 4, audio: {file: 'marked.wav', in: 0}};
    const started = await new Promise((ok) => setTimeout(() => ok(Mixer.start('free', clip)), 200));
    // the first media element of a fresh profile waits for GStreamer's plugin scan: the wait is
    // by the clock, not by counted turns, which a loaded machine stretches
    const until = Date.now() + 90000;
    while (Date.now() < until && !(furthest > 0.5)) await new Promise((ok) => setTimeout(ok, 100));
    const el = seen[0];
    const res = {marks, same: back.length === b.length && back.every((v, i) => v === b[i]), started, outcomes,
      time: furthest, diag: el ? {now: el.currentTime, ready: el.readyState, network: el.networkState, error: el.error && el.error.code,
        paused: el.paused, ended: el.ended, elements: seen.length, waited: Math.round((Date.now() - until + 90000) / 1000)} : null, playing: playingThen,
      icons: FA_ICONS.length, cats: FA_CATS.length, kinds: [typeof IconPick.pick, typeof CueFile.importDialog]};
    Mixer.stop('free');
    HTMLMediaElement.prototype.play = play;
    await HostApi.invoke('media_delete', {name: 'marked.wav'});
    return res;`);
  assert.ok(!r.thrown, r.thrown);
  assert.deepEqual(r.marks, [{ at: 1, dur: 0, title: 'Verse 1' }, { at: 3, dur: 0, title: 'End' }]);
  assert.equal(r.same, true, 'the media file is the bytes given');
  assert.equal(r.started, true);
  assert.deepEqual(r.outcomes, ['played'], JSON.stringify(r));
  assert.ok(r.time > 0.5, `the clip moved on: at ${r.time}; ${JSON.stringify(r.diag)}`);
  assert.equal(r.playing, true, 'the mixer counted the clip as playing while it moved');
  assert.equal(r.icons, 1992);
  assert.ok(r.cats > 60);
  assert.deepEqual(r.kinds, ['function', 'function']);
});


test('a song with a live clip: the cues at 0:00 alert "now" on two crew phones as the song starts', async () => {
  const port = await freePort();
  const r = await app.invoke('web_start', { port, lan: false, controlPassword: 'op-secret', viewPassword: '', viewKey: null });
  assert.equal(r.ok, true, r.error);
  await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`,
    { title: 'Concert', items: [{ id: 'a', title: 'Walk-in', durationSec: 600 }, { id: 'b', title: 'First song', durationSec: 300 }] });
  const added = await app.execAsync(`const done = arguments[1];
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    CueSound.addSoundFile('b', new File([bytes], 'First song.wav', { type: 'audio/wav' })).then((t) => done(!!t), (e) => done(String(e)));`,
  wav(20).toString('base64'));
  assert.equal(added, true);
  await app.exec(`const clip = CuesShared.sheet('b').find((t) => t.kind === 'audio'); clip.at = 0; clip.audio.mode = 'live';
    Cues.importCues([{ item: 'b', dept: 'projection', tag: { at: 0, title: 'Lights up' } },
      { item: 'b', dept: 'sound', tag: { at: 0, title: 'Band in' } }], false);`);
  const phones = [];
  try {
    for (const [name, dept] of [['Lee', 'projection'], ['Sam', 'sound']]) {
      const p = await phone();
      phones.push(p);
      await p.page.addInitScript((pr) => { localStorage.setItem('qv-crew', JSON.stringify(pr)); },
        { name, depts: [dept], sel: 'b', all: false, sound: false });
      await p.page.goto(`http://127.0.0.1:${port}/web/crew.html`);
      // the phone shows the song (alerts come from the live item whichever is shown): once its
      // cue is listed, the timeline blob is there
      await waitFor(() => p.page.evaluate(() => /Lights up|Band in/.test(document.body.textContent)).catch(() => false),
        { what: `${name}'s timeline` });
    }
    // A machine as busy as the crew's: there the desk page was held for over a second at a song's
    // start (the clip's player starting, the redraws); here a state listener holds it 1.8 s once
    // the song is live, longer than the 1.5 s in which a phone must see the run.
    await app.exec(`let held = false;
      api.onState((p) => {
        const it = p.state.items[p.state.currentIndex];
        if (held || !it || it.id !== 'b') return;
        held = true;
        const end = performance.now() + 1800;
        while (performance.now() < end) { /* busy */ }
      });`);
    await app.execAsync(`const done = arguments[0]; api.action('start').then(() => api.action('next')).then(() => done(true));`);
    // the phones are watched from the start: their alert goes again after a few seconds
    const shown = Promise.all(phones.map((p) => waitFor(() => p.page.evaluate(() => {
      const a = document.getElementById('alert');
      return a && !a.classList.contains('hidden') && a.dataset.kind === 'now' ? a.querySelector('.h').textContent + ' / ' + a.querySelector('.t').textContent : null;
    }), { what: 'the "now" alert', timeout: 15000 })));
    await waitFor(() => app.exec(`return Mixer.playing('live')`), { what: 'the clip playing on the desk' });
    const alerts = await shown;
    assert.deepEqual(alerts, ['\u25B6 Now \u00b7 Projection / Lights up', '\u25B6 Now \u00b7 Sound crew / Band in']);
    for (const p of phones) assert.deepEqual(p.errors, []);
  } finally {
    for (const p of phones) await p.close().catch(() => {});
    await app.exec(`api.action('reset')`);
  }
});
