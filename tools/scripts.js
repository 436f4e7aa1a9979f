'use strict';
// What the module map test and tools/modgraph.mjs both read off the front end's classic
// scripts: the files of a folder of ui-dist and the globals a script sets.
const fs = require('node:fs');
const path = require('node:path');

const UI_DIR = path.join(__dirname, '../ui-dist');

// The .js files under ui-dist/<dir>, as paths from ui-dist, sorted.
function scriptFiles(dir) {
  const out = [];
  (function walk(d) {
    for (const e of fs.readdirSync(path.join(UI_DIR, d), { withFileTypes: true })) {
      const rel = d + '/' + e.name;
      if (e.isDirectory()) walk(rel);
      else if (e.name.endsWith('.js')) out.push(rel);
    }
  })(dir);
  return out.sort();
}

// The globals a classic script sets: top-level var/function names and `root.X =` members.
function globalsSet(src) {
  const out = new Set();
  for (const m of src.matchAll(/^(?:var|let|const) ([A-Za-z_$][\w$]*(?:\s*,\s*[A-Za-z_$][\w$]*)*)\s*[=;]/gm)) {
    for (const n of m[1].split(',')) out.add(n.trim());
  }
  for (const m of src.matchAll(/^(?:var|let|const) ([A-Za-z_$][\w$]*)\s*=/gm)) out.add(m[1]);
  for (const m of src.matchAll(/^function ([A-Za-z_$][\w$]*)/gm)) out.add(m[1]);
  for (const m of src.matchAll(/\broot\.([A-Z][\w$]*)\s*=(?!=)/g)) out.add(m[1]);
  return out;
}

module.exports = { UI_DIR, scriptFiles, globalsSet };
