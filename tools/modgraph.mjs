#!/usr/bin/env node
// Prints who reads whom among the desk's scripts, from each file's `/* global */` line (the
// names it reads from other scripts) and the globals each file sets (its top-level var and
// function names, and `root.X =` members). A name no file under ui-dist/js or ui-dist/lib sets
// is shown as it is (vendor scripts, the bridge's `api`, the host's `HostApi`).
//
//   node tools/modgraph.mjs              one line per file: file <- the files it reads from
//   node tools/modgraph.mjs --dot        the same as a Graphviz digraph
import fs from 'node:fs';
import path from 'node:path';
import scripts from './scripts.js';

const { UI_DIR: UI, scriptFiles, globalsSet } = scripts;

function declared(src) {
  const names = [];
  for (const m of src.matchAll(/\/\*\s*global ([^*]*)\*\//g)) {
    for (const n of m[1].split(',')) if (n.trim()) names.push(n.trim());
  }
  return names;
}

const all = [...scriptFiles('js'), ...scriptFiles('lib')];
const owner = new Map();
const srcs = new Map(all.map((f) => [f, fs.readFileSync(path.join(UI, f), 'utf8')]));
for (const [f, src] of srcs) for (const g of globalsSet(src)) if (!owner.has(g)) owner.set(g, f);

const edges = new Map();
for (const [f, src] of srcs) {
  const names = declared(src);
  edges.set(f, [...new Set(names.map((n) => owner.get(n) || n))].filter((t) => t !== f).sort());
}

const arg = process.argv[2];
if (arg === '--dot') {
  console.log('digraph desk {\n  rankdir=LR;');
  for (const [f, to] of edges) for (const t of to) console.log(`  "${f}" -> "${t}";`);
  console.log('}');
} else {
  for (const [f, to] of edges) if (to.length) console.log(`${f} <- ${to.join(', ')}`);
}
