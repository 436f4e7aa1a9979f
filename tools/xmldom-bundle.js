// Joins the XML parser's CommonJS files (node_modules/@xmldom/xmldom/lib) into one script that a
// worker or a page loads with importScripts or a script tag; it sets the global `XmlDom` to the
// package's exports. Run by the build: node tools/xmldom-bundle.js OUT LIBDIR
'use strict';
const fs = require('fs');
const path = require('path');

const [out, dir] = process.argv.slice(2);
if (!out || !dir) { console.error('usage: xmldom-bundle.js OUT LIBDIR'); process.exit(2); }
const names = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
if (!names.includes('index.js')) { console.error('no index.js in ' + dir); process.exit(1); }
let body = '';
for (const f of names) {
  const key = './' + f.replace(/\.js$/, '');
  body += 'defs[' + JSON.stringify(key) + '] = function (module, exports, require) {\n' +
    fs.readFileSync(path.join(dir, f), 'utf8') + '\n};\n';
}
const text = '/* @xmldom/xmldom (MIT), joined for workers and pages */\n' +
  '(function (root) {\n"use strict";\nvar defs = {}, done = {};\n' + body +
  'function req(k) {\n  if (k.slice(-3) === ".js") k = k.slice(0, -3);\n' +
  '  if (!defs[k]) throw new Error("xmldom: no module " + k);\n' +
  '  if (!done[k]) { var m = { exports: {} }; done[k] = m; defs[k](m, m.exports, req); }\n' +
  '  return done[k].exports;\n}\nroot.XmlDom = req("./index");\n' +
  '})(typeof self !== "undefined" ? self : globalThis);\n';
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, text);
