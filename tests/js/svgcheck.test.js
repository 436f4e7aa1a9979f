'use strict';
// The check every SVG passes before the page draws it: drawings as drawing programs write them
// pass with their size; bombs (entities, `<use>` copies of copies, a copy of itself) and pictures
// that reach outside themselves are refused with the operator's words, also inside a picture
// carried by a data address.
const test = require('node:test');
const assert = require('node:assert/strict');
const SvgCheck = require('../../ui-dist/lib/svgcheck.js');
const XmlRead = require('../../ui-dist/lib/xmlread.js');
const H = require('../fixtures/import/hostile-media.js');

const svg = (body, attrs = '') => `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"${attrs}>${body}</svg>`;
const dataUrl = (text) => 'data:image/svg+xml;base64,' + Buffer.from(text).toString('base64');
const refusal = (fn) => { try { fn(); } catch (e) { assert.equal(e.readProblem, true, e.message); return e.message; } return null; };

test('drawings as drawing programs write them pass, with their size', () => {
  assert.deepEqual(SvgCheck.check(H.svgGood().toString()), { w: 320, h: 120 });
  assert.deepEqual(SvgCheck.check(svg('<rect width="5" height="5"/>')), { w: 0, h: 0 });
  // a sprite used many times, and a few levels of groups of copies, stay well inside the bound
  assert.ok(SvgCheck.check(H.svgUseBomb(4).toString()));
  assert.deepEqual(SvgCheck.checkUrl(dataUrl(svg('<rect/>', ' width="7" height="3"'))), { w: 7, h: 3 });
  assert.deepEqual(SvgCheck.checkUrl('data:image/png;base64,AAAA'), { w: 0, h: 0 });
});

test('bombs and pictures that reach outside are refused', () => {
  const deep = Array.from({ length: SvgCheck.MAX_USE_DEPTH + 2 }, (_, i) => `<g id="d${i + 1}"><use href="#d${i}"/></g>`).join('');
  const cases = [
    ['entity bomb', H.svgEntityBomb().toString(), XmlRead.DTD],
    ['nested <use>', H.svgUseBomb().toString(), SvgCheck.TOO_COMPLEX],
    ['<use> chain past the depth', svg(`<defs><rect id="d0"/>${deep}</defs>`), SvgCheck.TOO_COMPLEX],
    ['<use> of its own group', svg('<g id="a"><use href="#a"/></g>'), SvgCheck.TOO_COMPLEX],
    ['<use> of two groups of each other', svg('<g id="a"><use href="#b"/></g><g id="b"><use xlink:href="#a"/></g>'), SvgCheck.TOO_COMPLEX],
    ['foreignObject', H.svgForeignObject().toString(), SvgCheck.OUTSIDE],
    ['outside <image>', H.svgOutsideImage().toString(), SvgCheck.OUTSIDE],
    ['a file beside it', svg('<image href="logo.png"/>'), SvgCheck.OUTSIDE],
    ['<use> of another file', svg('<use href="other.svg#a"/>'), SvgCheck.OUTSIDE],
    ['<feImage> from the web', svg('<filter id="f"><feImage href="https://x.invalid/a.png"/></filter>'), SvgCheck.OUTSIDE],
    ['<script>', svg('<script>alert(1)</script>'), SvgCheck.OUTSIDE],
    ['style @import', svg('<style>@import url(x.css);</style>'), SvgCheck.OUTSIDE],
    ['style url() to the web', svg('<style>rect{fill:url(http://x.invalid/p.svg#p)}</style>'), SvgCheck.OUTSIDE],
    ['attribute url() to a file', svg('<rect style="filter:url(\'f.svg#f\')"/>'), SvgCheck.OUTSIDE],
    ['a fill of another file', svg('<rect fill="url(p.svg#p)"/>'), SvgCheck.OUTSIDE],
    ['a style sheet instruction', '<?xml-stylesheet href="s.css"?>' + svg(''), SvgCheck.OUTSIDE],
    ['a bomb inside a data picture', svg(`<image href="${dataUrl(H.svgEntityBomb().toString())}"/>`), XmlRead.DTD],
    ['web content inside a data picture', svg(`<image href="${dataUrl(H.svgForeignObject().toString())}"/>`), SvgCheck.OUTSIDE],
    ['not SVG', '<html><body/></html>', 'not an image'],
    ['not XML', '<svg', XmlRead.DAMAGED]
  ];
  for (const [label, text, want] of cases) assert.equal(refusal(() => SvgCheck.check(text)), want, label);
  assert.equal(refusal(() => SvgCheck.checkUrl(dataUrl(H.svgUseBomb().toString()))), SvgCheck.TOO_COMPLEX, 'a data address');
  assert.equal(refusal(() => SvgCheck.checkUrl('data:image/svg+xml,' + encodeURIComponent(H.svgOutsideImage().toString()))), SvgCheck.OUTSIDE, 'percent-encoded');
});
