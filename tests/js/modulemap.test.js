'use strict';
// The desk's module map (ui-dist/js/README.md) against the files, the script tags of the pages
// and start.js: every file mapped, every row a file, each global set where the map says, each
// load need met by a script above, each start where the map says, and headers and `/* global */`
// lines that tell the truth.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { UI_DIR, scriptFiles, globalsSet } = require('../../tools/scripts.js');

const read = (rel) => fs.readFileSync(path.join(UI_DIR, rel), 'utf8');

// Rows of the map: { file, globals, needs, started, head, worker, page }.
function mapRows(text) {
  const rows = [];
  let folder = null;
  const ticks = (s) => [...s.matchAll(/`([^`]+)`/g)].map((m) => m[1]);
  const names = (cell) => ticks(cell.split('(')[0]).filter((t) => /^[A-Za-z_$][\w$]*$/.test(t));
  for (const line of text.split('\n')) {
    const h = /^## (?:Top level|(\w+)\/)/.exec(line);
    if (h) { folder = h[1] ? h[1] + '/' : ''; continue; }
    if (folder === null || !line.startsWith('| `')) continue;
    const [fileCell, globalCell, needsCell, startedCell] = line.split('|').slice(1).map((c) => c.trim());
    const base = { globals: names(globalCell), needs: names(needsCell), started: startedCell, head: /\(head\)/.test(fileCell) };
    const page = /\(`?([\w-]+\.html)`?\)/.exec(fileCell);
    const own = fileCell.replace(/\(worker: [^)]*\)/g, '');
    for (const f of ticks(own).filter((t) => t.endsWith('.js'))) {
      rows.push({ ...base, file: 'js/' + folder + f, page: page ? page[1] : null, worker: false });
    }
    for (const m of line.matchAll(/\(worker: `([^`]+)`\)/g)) {
      rows.push({ file: 'js/' + folder + m[1], globals: [], needs: [], started: '—', head: false, page: null, worker: true });
    }
  }
  return rows;
}

const tagsOf = (html) => [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);


const started = (src) => {
  const first = [...src.matchAll(/^\s*([A-Z][\w$]*)\.init\(desk\)/gm)].map((m) => m[1]);
  const lists = [...src.matchAll(/\[([A-Z][\w$]*(?:,\s*[A-Z][\w$]*)*)\]\s*\.forEach/g)]
    .map((m) => m[1].split(',').map((s) => s.trim()));
  return { order: [...first, ...lists.flat()], first, lists };
};

const deskFiles = () => scriptFiles('js');

// The desk's globals a file reads by bare name (not through `root.X`, not a local of that name).
const deskGlobals = new Set(['XLSX', 'qrcode', 'FA_ICONS', 'FA_CATS']);
function freeGlobals(src) {
  const own = globalsSet(src);
  const body = src.replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, '').replace(/'(?:[^'\\\n]|\\.)*'/g, "''").replace(/"(?:[^"\\\n]|\\.)*"/g, '""');
  return [...deskGlobals].filter((n) => !own.has(n)
    && new RegExp('(^|[^\\w$.])' + n + '\\b(?!\\s*:)').test(body)
    && !new RegExp('\\b(?:var|let|const)\\s+' + n + '\\b|function\\s+' + n + '\\b|function\\s*[\\w$]*\\s*\\([^)]*\\b' + n + '\\b').test(body));
}

// Scripts the build makes and serves under a page path ("/js/….js=${…}" in CMakeLists.txt).
const GENERATED = new Set([...fs.readFileSync(path.join(UI_DIR, '../CMakeLists.txt'), 'utf8').matchAll(/ \/([\w/.-]+\.js)=\$\{/g)].map((m) => m[1]));
const made = (f) => GENERATED.has(f) && !fs.existsSync(path.join(UI_DIR, f));

const rows = mapRows(read('js/README.md'));
const tags = tagsOf(read('index.html'));
const startSrc = read('js/start.js');
for (const t of tags.filter((x) => !x.startsWith('vendor/') && !made(x))) for (const g of globalsSet(read(t))) deskGlobals.add(g);
for (const r of rows.filter((x) => made(x.file))) for (const g of r.globals) deskGlobals.add(g);

test('every desk script has a row in the module map, every row a file and a page that loads it', () => {
  const mapped = rows.map((r) => r.file);
  assert.deepEqual(deskFiles().filter((f) => !mapped.includes(f)), [], 'files without a row');
  assert.deepEqual(mapped.filter((f) => !fs.existsSync(path.join(UI_DIR, f)) && !GENERATED.has(f)), [], 'rows without a file');
  assert.equal(new Set(mapped).size, mapped.length, 'a file has one row');
  for (const r of rows) {
    if (r.worker) {
      assert.ok(deskFiles().some((f) => f !== r.file && read(f).includes(`'${r.file}'`)), `${r.file} is started as a worker`);
    } else if (r.page) {
      assert.ok(tagsOf(read(r.page)).includes(r.file), `${r.page} loads ${r.file}`);
      assert.ok(!tags.includes(r.file), `${r.file} belongs to its own page`);
    } else {
      assert.ok(tags.includes(r.file), `index.html loads ${r.file}`);
    }
  }
  const headEnd = read('index.html').indexOf('</head>');
  for (const r of rows.filter((x) => tags.includes(x.file))) {
    const inHead = read('index.html').indexOf(`<script src="${r.file}"`) < headEnd;
    assert.equal(inHead, r.head, `${r.file} ${r.head ? 'loads' : 'does not load'} in the head`);
  }
});

test('index.html: each script once, grouped by folder as the map is, start.js last', () => {
  assert.equal(new Set(tags).size, tags.length, 'no script twice');
  assert.equal(tags[tags.length - 1], 'js/start.js');
  const body = tags.filter((t) => /^js\/\w+\//.test(t) && !rows.find((r) => r.file === t && r.head));
  const folders = body.map((t) => path.basename(path.dirname(t)));
  const runs = folders.filter((f, i) => i === 0 || folders[i - 1] !== f);
  const mapOrder = [...read('js/README.md').matchAll(/^## (\w+)\//gm)].map((m) => m[1]).filter((f) => runs.includes(f));
  assert.deepEqual(runs, mapOrder, 'the desk\'s scripts come one folder at a time, in the order of the map');
});

test('each row names the globals its file sets, and the file sets no other', () => {
  for (const r of rows.filter((x) => !x.worker && !x.page && !made(x.file))) {
    const set = globalsSet(read(r.file));
    for (const g of r.globals) assert.ok(set.has(g), `${r.file} sets ${g}`);
    assert.deepEqual([...set].filter((g) => !r.globals.includes(g)), [], `${r.file} sets only its mapped globals`);
  }
});

test('what a script needs at load comes from a script above it', () => {
  const owner = new Map();
  for (const t of tags) {
    if (/\.min\.js$|vendor\//.test(t)) continue;
    const own = made(t) ? (rows.find((r) => r.file === t) || { globals: [] }).globals : globalsSet(read(t));
    for (const g of own) owner.set(g, t);
  }
  owner.set('XLSX', 'vendor/xlsx.full.min.js');
  owner.set('qrcode', 'vendor/qrcode.js');
  owner.set('FA_ICONS', 'vendor/fontawesome/icons.js');
  const wrong = [];
  for (const r of rows.filter((x) => tags.includes(x.file) && !made(x.file))) {
    const src = read(r.file);
    const own = globalsSet(src);
    // the arguments a file's outer function is called with are read at load
    const tail = /\}\)\(([^()]*(?:\([^()]*\)[^()]*)*)\);?\s*$/.exec(src.trimEnd());
    const passed = tail ? tail[1].split(',').map((s) => s.trim()).filter((s) => /^[A-Z][\w$]*$/.test(s) && !own.has(s)) : [];
    for (const g of passed) if (!r.needs.includes(g)) wrong.push(`${r.file}: reads ${g} at load, not in its row`);
    for (const g of r.needs) {
      if (!owner.has(g)) wrong.push(`${r.file} needs ${g}, which no script sets`);
      else if (tags.indexOf(owner.get(g)) > tags.indexOf(r.file)) wrong.push(`${r.file} needs ${g} at load, from ${owner.get(g)} below it`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('start.js starts exactly the features the map says it starts, each loaded before it', () => {
  const { order } = started(startSrc);
  assert.equal(new Set(order).size, order.length, 'each feature starts once');
  const byStart = rows.filter((r) => /^`start\.js`/.test(r.started));
  const mappedStarts = byStart.map((r) => r.globals[0]);
  assert.deepEqual([...order].sort(), [...mappedStarts].sort(), 'the features start.js starts are those the map says it starts');
  for (const r of byStart) {
    assert.ok(tags.indexOf(r.file) < tags.indexOf('js/start.js'));
  }
  const first = /first/.test((rows.find((r) => /first/.test(r.started)) || {}).started || '')
    ? rows.find((r) => /first/.test(r.started)).globals[0] : null;
  if (first) assert.equal(order[0], first, `${first} starts first`);
  for (const r of rows.filter((x) => /^`[A-Z]\w*\.init`/.test(x.started))) {
    const by = /^`([A-Z]\w*)\.init`/.exec(r.started)[1];
    assert.ok(order.includes(by), `${r.file} is started by ${by}, which start.js starts`);
  }
  assert.ok(!rows.some((r) => /itself/.test(r.started) && tags.includes(r.file) && !r.head && r.file !== 'js/start.js' && r.file !== 'js/shell/bridge.js'),
    'on the desk page only the head scripts, the bridge and start.js start themselves');
});

test('file headers name paths that exist, and /* global */ lines list only names the file uses', () => {
  const wrong = [];
  const others = ['lib', 'web'].flatMap((d) => fs.readdirSync(path.join(UI_DIR, d)).filter((n) => n.endsWith('.js')).map((n) => d + '/' + n));
  for (const f of [...deskFiles(), ...others]) {
    const src = read(f);
    const head = /^(?:\/\*[\s\S]*?\*\/|(?:\/\/.*\n)+)/.exec(src);
    for (const m of (head ? head[0] : '').matchAll(/\b((?:js|lib|web)\/[\w/.-]+\.js)\b/g)) {
      if (!fs.existsSync(path.join(UI_DIR, m[1]))) wrong.push(`${f}: its header names ${m[1]}`);
    }
    const g = /\/\*\s*global ([^*]*)\*\//.exec(src);
    const listed = g ? g[1].split(',').map((s) => s.trim()).filter(Boolean) : [];
    const reads = freeGlobals(src);
    for (const n of listed.filter((x) => deskGlobals.has(x) && !reads.includes(x))) wrong.push(`${f}: /* global */ lists ${n}, which it does not read`);
    for (const n of reads.filter((x) => !listed.includes(x))) wrong.push(`${f}: reads ${n}, missing from its /* global */ line`);
  }
  assert.deepEqual(wrong, [], 'headers and /* global */ lines');
});

// The code of a file without comments, and without the preludes that let node load the same
// file (`typeof X !== 'undefined' ? X : typeof require === 'function' ? require(…)`).
function codeOf(src) {
  return src.replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, '')
    .replace(/typeof (?:root\.)?([A-Z][\w$]*) !== 'undefined' \? (?:root\.)?\1\s*:\s*typeof require === 'function' \? require\([^)]*\)(?:\.\w+\([^)]*\))?/g, '');
}

test('every file reaches other scripts by bare names alone', () => {
  const wrong = [];
  const pageGlobals = new Set([...deskGlobals].filter((n) => /^[A-Z]/.test(n)));
  for (const f of deskFiles()) {
    const src = read(f);
    const code = codeOf(src);
    for (const m of code.matchAll(/\b(?:fnOf|jsonOr|call|hook)\('([A-Z]\w*)'|\broot\[\s*[A-Za-z_'"]/g)) wrong.push(`${f}: looks a script up by a string: ${m[0]}`);
    for (const m of code.matchAll(/\broot\.([A-Z][\w$]*)\b(?!\s*=[^=])/g)) {
      if (pageGlobals.has(m[1])) wrong.push(`${f}: reads root.${m[1]}`);
    }
    if (tags.includes(f)) {
      for (const m of code.matchAll(/typeof (?:root\.)?([A-Z][\w$]*) !== 'undefined'/g)) {
        if (pageGlobals.has(m[1])) wrong.push(`${f}: guards on ${m[1]}, which the page always loads`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('the bridge names no feature: features register with it at their start', () => {
  const code = codeOf(read('js/shell/bridge.js'));
  const { order } = started(startSrc);
  const named = order.filter((n) => new RegExp('\\b' + n + '\\b').test(code.replace(/'(?:[^'\\\n]|\\.)*'/g, "''")) || code.includes(`'${n}'`));
  assert.deepEqual(named, []);
});
