#!/usr/bin/env node
// Writes the icon picker's list (FA_ICONS, FA_CATS) from the icon font's own metadata in
// node_modules, so the list always matches the font that is embedded. Run by the build.
'use strict';
const fs = require('fs');
const path = require('path');

function unquote(s) {
  s = s.trim();
  if (s.length >= 2 && (s[0] === "'" || s[0] === '"') && s[s.length - 1] === s[0]) {
    const body = s.slice(1, -1);
    return s[0] === "'" ? body.replace(/''/g, "'") : JSON.parse(s);
  }
  return s;
}

// categories.yml is a flat map: key: { icons: [names], label: text }; only that shape is read.
function readCategories(text) {
  const cats = [];
  let cur = null, inIcons = false;
  for (const line of text.split(/\r?\n/)) {
    let m;
    if ((m = /^([^\s#][^:]*):\s*$/.exec(line))) { cur = { label: unquote(m[1]), icons: [] }; cats.push(cur); inIcons = false; }
    else if (!cur) continue;
    else if (/^\s{2}icons:\s*$/.test(line)) inIcons = true;
    else if ((m = /^\s{2}label:\s*(.*)$/.exec(line))) { cur.label = unquote(m[1]); inIcons = false; }
    else if (inIcons && (m = /^\s+-\s+(.*)$/.exec(line))) cur.icons.push(unquote(m[1]));
    else if (/^\s{2}\S/.test(line)) inIcons = false;
  }
  return cats;
}

function build(metaDir) {
  const fam = JSON.parse(fs.readFileSync(path.join(metaDir, 'icon-families.json'), 'utf8'));
  const icons = [];
  for (const name of Object.keys(fam).sort()) {
    const e = fam[name];
    const free = ((e.familyStylesByLicense || {}).free || []).filter(f => f.family === 'classic').map(f => f.style);
    if (!free.length) continue;
    const style = free.includes('solid') ? 's' : free.includes('brands') ? 'b' : free.includes('regular') ? 'r' : null;
    if (!style) continue;
    const words = ((e.search || {}).terms || []).map(String).join(' ');
    icons.push([name, style, String(e.label || name), words]);
  }
  const known = new Set(icons.map(i => i[0]));
  const cats = readCategories(fs.readFileSync(path.join(metaDir, 'categories.yml'), 'utf8'))
    .map(c => [c.label, c.icons.filter(n => known.has(n))])
    .filter(c => c[1].length)
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return { icons, cats };
}

function render({ icons, cats }) {
  return '// Generated at build time from the icon font\'s metadata; not edited by hand.\n' +
    'var FA_ICONS = ' + JSON.stringify(icons) + ';\n' +
    'var FA_CATS = ' + JSON.stringify(cats) + ';\n' +
    'if (typeof module !== "undefined") module.exports = { FA_ICONS: FA_ICONS, FA_CATS: FA_CATS };\n';
}

if (require.main === module) {
  const out = process.argv[2];
  const meta = process.argv[3] || path.join(__dirname, '..', 'node_modules', '@fortawesome', 'fontawesome-free', 'metadata');
  if (!out) { console.error('usage: faicons.js OUT [METADATA_DIR]'); process.exit(2); }
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out + '.tmp', render(build(meta)));
  fs.renameSync(out + '.tmp', out);
}

module.exports = { build, render, readCategories };
