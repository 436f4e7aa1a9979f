// Start-up checks of the splash page: hold detection, the profile check, the step notes.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const S = require('../../ui-dist/js/windows/splash.js');

function memStorage(items) {
  const m = new Map(Object.entries(items));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), reads: [] };
}

test('hold is a whole parameter name, anywhere in the query', () => {
  const cases = [['?hold', true], ['?hold=1', true], ['?a=1&hold', true], ['?a=1&hold&b', true],
    ['?holding', false], ['?hold_x', false], ['?xhold', false], ['', false], ['?a=hold', false], ['#hold', false]];
  for (const [q, want] of cases) assert.equal(S.holds(q), want, q);
});

test('profile check reads the active profile keys by the key rule', () => {
  const seen = [];
  const storage = { getItem: (k) => { seen.push(k); return null; } };
  const r = S.profileCheck(() => storage, true);
  assert.deepEqual(r, { note: null, profile: 'default' });
  assert.deepEqual(seen, ['zq-profiles', 'zq-active-profile', 'tallowmere-state', 'tallowmere-outputs', 'zq-programmes', 'zq-theme']);

  const p1 = memStorage({ 'zq-active-profile': 'p1', 'zq@p1:tallowmere-state': '{bad', 'zq@p1:zq-theme': 'nope',
    'tallowmere-outputs': '{bad' });
  assert.deepEqual(S.profileCheck(() => p1, true), {
    note: { level: 'warn', text: "Some saved data couldn't be read (programme, theme); it starts fresh." }, profile: 'p1' });
  // Without IndexedDB its warning wins over unreadable data.
  assert.deepEqual(S.profileCheck(() => p1, false).note,
    { level: 'warn', text: "Slides and pictures can't be stored on this computer." });
  const refused = S.profileCheck(() => { throw new Error('SecurityError'); }, true);
  assert.deepEqual(refused, { note: { level: 'bad', text: "This computer won't let the app save its settings. Changes won't be kept." } });
});

test('font check names the families that did not load', async () => {
  const fonts = { load: (spec) => (spec.includes('Oswald') ? Promise.reject(new Error('x'))
    : Promise.resolve(spec.includes('Mono"') && !spec.includes('Roboto') ? [] : [{}])) };
  assert.deepEqual(await S.fontCheck(fonts), { level: 'warn',
    text: "Some fonts didn't load (Mono, Oswald); the system font is used instead." });
  assert.equal(await S.fontCheck({ load: () => Promise.resolve([{}]) }), null);
  assert.equal(await S.fontCheck(undefined), null);
});

test('steps turn answers and failures into notes and fill the record', async () => {
  const answers = {
    app_info: () => Promise.resolve({ version: '1.3.15' }),
    list_monitors: () => Promise.reject('Command list_monitors not found'),
    ndi_status: () => Promise.resolve({ available: false }),
  };
  const rec = { version: '' };
  let shown = '';
  const steps = S.makeSteps({
    invoke: (name) => answers[name](), fonts: undefined, storage: () => memStorage({}), hasIndexedDB: true,
    setVersion: (t) => { shown = t; } }, rec);
  const checks = [];
  for (const s of steps) checks.push(await S.runStep(s, () => Date.now()));
  assert.equal(shown, 'v1.3.15');
  assert.deepEqual(checks.map((c) => [c.step, c.level, c.text]), [
    ['Starting the desktop core', 'ok', ''],
    ['Loading fonts', 'ok', ''],
    ['Reading your profile', 'ok', ''],
    ['Finding screens', 'warn', 'Finding screens: Command list_monitors not found'],
    ['Checking NDI', 'warn', "NDI isn't available on this computer; screen outputs still work."],
  ]);
  assert.ok(checks.every((c) => Number.isInteger(c.ms)));
  const record = S.bootRecord(5, checks, rec);
  assert.deepEqual(Object.keys(record), ['startedAt', 'checks', 'version', 'profile', 'ndi']);

  answers.list_monitors = () => Promise.resolve([]);
  answers.ndi_status = () => Promise.resolve({});
  assert.equal((await S.runStep(steps[3], Date.now)).text, 'No screens found yet. Outputs can be set up once one is connected.');
  assert.equal(rec.screens, 0);
  assert.equal((await S.runStep(steps[4], Date.now)).ok, true);
});

test('a plain browser passes the back-end steps without calls', async () => {
  const rec = { version: '' };
  const steps = S.makeSteps({ invoke: null, fonts: undefined, storage: () => memStorage({}), hasIndexedDB: true,
    setVersion: () => { throw new Error('no version in a browser'); } }, rec);
  for (const s of steps) assert.equal((await S.runStep(s, Date.now)).ok, true);
  assert.deepEqual(S.bootRecord(1, [], rec), { startedAt: 1, checks: [], version: '', browser: true, profile: 'default' });
});

test('a call past its limit fails with "took too long"', async () => {
  await assert.rejects(S.withLimit(new Promise(() => {}), 20), { message: 'took too long' });
  assert.equal(await S.withLimit(Promise.resolve(7), 20), 7);
  const slow = { label: 'Starting the desktop core…', run: () => S.withLimit(new Promise(() => {}), 20) };
  assert.equal((await S.runStep(slow, Date.now)).text, 'Starting the desktop core: took too long');
});

test('the splash asks early for the face and the picture its first paint waits for', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const ui = path.join(__dirname, '../../ui-dist');
  const html = fs.readFileSync(path.join(ui, 'splash.html'), 'utf8');
  const preloads = [...html.matchAll(/<link rel="preload" href="([^"]+)" as="(\w+)"([^>]*)>/g)].map((m) => [m[1], m[2], m[3]]);
  assert.deepEqual(preloads.map((p) => p[1]).sort(), ['font', 'image']);
  // A preload that is not the very file the page then asks for is a second download.
  const vendor = fs.readFileSync(path.join(__dirname, '../../tools/vendor.list'), 'utf8').split('\n').map((l) => l.split(/\s+/)[1]);
  const fonts = fs.readFileSync(path.join(ui, 'css/fonts.css'), 'utf8');
  const sans = /font-family: 'QV Sans';[^}]*url\('\.\.\/([^']+)'\)/.exec(fonts)[1];
  const [font, , attrs] = preloads.find((p) => p[1] === 'font');
  assert.equal(font, sans);
  assert.ok(vendor.includes('/' + font), font + ' is built into the app');
  assert.match(attrs, /crossorigin/, 'font loads are CORS requests; a preload without it is not reused');
  const image = preloads.find((p) => p[1] === 'image')[0];
  assert.ok(fs.existsSync(path.join(ui, image)));
  assert.ok(html.includes(`<img src="${image}"`));
});
