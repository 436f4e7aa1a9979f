// The presentation reader in headless Chromium: decks written by LibreOffice (16:9 and 4:3, a
// master logo and shape, a hidden slide, a table, a group, a line), a crafted deck for the
// inheritance, colour and relationship rules, and broken files; then a package written by the
// exporter, opened by LibreOffice and read back.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { startServer, openBrowser, readDeck, importDeck, FIXTURES } from '../fixtures/pptx/pptx-page.mjs';

const require = createRequire(import.meta.url);
const { PptxExport } = require('../../ui-dist/js/slides/pptx.js');

let server, browser, page;

test.before(async () => {
  server = await startServer();
  browser = await openBrowser();
  page = browser.pages()[0] || await browser.newPage();
  await page.goto(server.url);
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

const read = (bytes, name) => page.evaluate(readDeck, [Buffer.from(bytes).toString('base64'), name]);
const fixture = (name) => fs.readFileSync(path.join(FIXTURES, name));

// The unit rules for a slide of cx × cy EMU.
function units(cx, cy) {
  const P = Math.min(1600 / cx, 900 / cy), A = (1600 - cx * P) / 2, B = (900 - cy * P) / 2, M = 12700 * P;
  const box = (x, y, w, h) => ({ x: Math.round(A + x * P), y: Math.round(B + y * P), w: Math.max(4, Math.round(w * P)), h: Math.max(4, Math.round(h * P)) });
  return { P, M, box, size: (sz) => Math.max(8, Math.round(sz / 100 * M)), pad: Math.round(91440 * P * 0.8) };
}
const pick = (o, keys) => Object.fromEntries(keys.map((k) => [k, o[k]]));

test('a 16:9 LibreOffice deck: shapes, master decorations, the hidden slide, a table, a group and a line', async () => {
  const r = await read(fixture('wide.pptx'), 'wide.pptx');
  assert.equal(r.error, undefined);
  const u = units(10080625, 5670550);
  assert.equal(r.title, 'Welcome & <hello>');
  assert.equal(r.pages.length, 2, 'the hidden slide gives no page');

  const [one, three] = r.pages;
  assert.equal(one.valign, 'top');
  assert.deepEqual(one.blocks, []);
  // The master's rectangle and logo come first on every page, the logo from the master's own relationships.
  for (const pg of [one, three]) {
    assert.deepEqual(pick(pg.objs[0], ['t', 'x', 'y', 'w', 'h', 'fill']), { t: 'rect', ...u.box(0, 0, 720000, 360000), fill: '#00ff00' });
    assert.deepEqual(pick(pg.objs[1], ['t', 'img', 'fit', 'name']), { t: 'img', img: 'ppt/media/image1.png', fit: 'stretch', name: 'Logo' });
    assert.deepEqual(pick(pg.objs[1], ['x', 'y', 'w', 'h']), u.box(9360000, 0, 720000, 720000));
  }

  const own = one.objs.slice(2);
  assert.deepEqual(own.map((o) => o.t), ['text', 'ellipse', 'rect', 'img']);
  const title = own[0];
  assert.deepEqual(pick(title, ['x', 'y', 'w', 'h']), u.box(720000, 720000, 8640000, 1080000));
  assert.equal(title.fill, '#729fcf');
  assert.equal(title.stroke, '#3465a4');
  assert.equal(title.sw, 1, 'a hairline is at least one unit');
  assert.equal(title.pad, u.pad);
  assert.equal(title.valign, 'top');
  assert.deepEqual(title.blocks, [{ t: 'p', align: 'center', list: null,
    runs: [{ x: 'Welcome <b> & hello', s: u.size(4400), c: '#000000', f: 'georgia', b: true }] }],
  'the empty 18-point paragraph at the end is dropped');
  // An ellipse without text, the outlined rectangle of 0.1 cm.
  assert.deepEqual(own[1], { t: 'ellipse', ...u.box(1440000, 2880000, 1440000, 720000), fill: '#0000ff' });
  assert.deepEqual(own[2], { t: 'rect', ...u.box(3600000, 2880000, 1440000, 720000), fill: null, stroke: '#ff0000', sw: Math.max(1, Math.round(36000 * u.P)) });
  assert.deepEqual(own[3], { t: 'img', ...u.box(5760000, 2880000, 2880000, 1620000), img: 'ppt/media/image2.png', fit: 'stretch', name: 'Photo' });

  const [table, g1, g2, line] = three.objs.slice(2);
  assert.equal(table.name, 'Table');
  assert.equal(table.valign, 'top');
  assert.deepEqual(table.blocks.map((b) => b.runs.map((x) => x.x)), [['Time   ·   Item   ·   Who'], ['09:00   ·   Opening talk   ·   Ann']]);
  assert.deepEqual(pick(table.blocks[0].runs[0], ['s', 'f']), { s: Math.round(18 * u.M), f: 'inter' });
  assert.deepEqual(pick(g1, ['t', 'x', 'y', 'w', 'h', 'fill']), { t: 'rect', ...u.box(720000, 2880000, 720000, 720000), fill: '#00ff00' });
  assert.deepEqual(pick(g2, ['t', 'x', 'y', 'fill']), { t: 'rect', ...pick(u.box(2160000, 3600000, 0, 0), ['x', 'y']), fill: '#0000ff' });
  assert.deepEqual(line, { t: 'line', x: u.box(3600000, 4320000, 0, 0).x, y: u.box(0, 4320000, 0, 0).y, w: Math.round(3600000 * u.P), h: 4, stroke: '#3465a4', sw: 1 });

  assert.deepEqual(r.images, [
    { key: 'ppt/media/image1.png', name: 'image1.png', type: 'image/png', size: fs.statSync(path.join(FIXTURES, 'logo.png')).size },
    { key: 'ppt/media/image2.png', name: 'image2.png', type: 'image/png', size: fs.statSync(path.join(FIXTURES, 'photo.png')).size }
  ]);
});

test('a 4:3 deck sits between x 200 and 1400; a blank title leaves the file name', async () => {
  const r = await read(fixture('square.pptx'), 'Square Deck.PPTX');
  assert.equal(r.error, undefined);
  assert.equal(r.title, 'Square Deck');
  const xs = r.pages.flatMap((p) => p.objs.flatMap((o) => [o.x, o.x + o.w]));
  assert.equal(Math.min(...xs), 200);
  assert.equal(Math.max(...xs), 1400);
});

// ------------------------------------------------------------------ a crafted deck

const NS = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const P_NS = 'http://schemas.openxmlformats.org/presentationml/2006/main';
const RT = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';
const rels = (list) => '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  list.map(([id, type, target, ext]) => `<Relationship Id="${id}" Type="${RT}${type}" Target="${target}"${ext ? ' TargetMode="External"' : ''}/>`).join('') + '</Relationships>';
const xf = (x, y, w, h) => `<a:xfrm><a:off x="${x}" y="${y}"/><a:ext cx="${w}" cy="${h}"/></a:xfrm>`;
const tree = (p, body) => `<${p}:cSld><${p}:spTree><${p}:nvGrpSpPr><${p}:cNvPr id="1" name=""/><${p}:cNvGrpSpPr/><${p}:nvPr/></${p}:nvGrpSpPr><${p}:grpSpPr/>${body}</${p}:spTree></${p}:cSld>`;
const ph = (attrs) => `<p:nvSpPr><p:cNvPr id="9" name="ph"/><p:cNvSpPr/><p:nvPr><p:ph ${attrs}/></p:nvPr></p:nvSpPr>`;
const plain = '<p:nvSpPr><p:cNvPr id="9" name="s"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>';
const sp = (nv, spPr, extra = '') => `<p:sp>${nv}<p:spPr>${spPr}</p:spPr>${extra}</p:sp>`;
const body = (paras, bodyPr = '<a:bodyPr/>') => `<p:txBody>${bodyPr}<a:lstStyle/>${paras}</p:txBody>`;
const picEl = (name, rid, pos) => `<p:pic><p:nvPicPr><p:cNvPr id="7" name="${name}"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="${rid}"/></p:blipFill><p:spPr>${pos}</p:spPr></p:pic>`;

const THEME = `<?xml version="1.0"?><a:theme ${NS} name="t"><a:themeElements><a:clrScheme name="c">
<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>
<a:dk2><a:srgbClr val="1F497D"/></a:dk2><a:lt2><a:srgbClr val="EEECE1"/></a:lt2><a:accent1><a:srgbClr val="4F81BD"/></a:accent1>
</a:clrScheme><a:fontScheme name="f"><a:majorFont><a:latin typeface="Georgia"/></a:majorFont><a:minorFont><a:latin typeface="Arial"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>`;

const MASTER = `<?xml version="1.0"?><p:sldMaster ${NS} xmlns:p="${P_NS}"><p:cSld><p:bg><p:bgPr><a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="112233"/></a:gs><a:gs pos="100000"><a:srgbClr val="FFFFFF"/></a:gs></a:gsLst></a:gradFill></p:bgPr></p:bg>
<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>
${sp(ph('type="title"'), xf(609600, 304800, 10972800, 1143000))}
${sp(ph('type="body" idx="1"'), xf(609600, 1600200, 10972800, 4525963))}
${sp(plain, xf(0, 0, 1219200, 304800) + '<a:solidFill><a:srgbClr val="FF0000"><a:lumMod val="50000"/></a:srgbClr></a:solidFill>')}
${picEl('Logo', 'rId2', xf(11582400, 0, 609600, 609600))}
</p:spTree></p:cSld><p:clrMap bg1="lt1" tx1="dk2" bg2="lt2" tx2="dk1"/>
<p:txStyles><p:titleStyle><a:lvl1pPr algn="ctr"><a:defRPr sz="4400"><a:latin typeface="+mj-lt"/></a:defRPr></a:lvl1pPr></p:titleStyle>
<p:bodyStyle><a:lvl1pPr><a:buChar char="•"/><a:defRPr sz="3200"/></a:lvl1pPr><a:lvl2pPr algn="r"><a:buAutoNum type="arabicPeriod"/><a:defRPr sz="2400"/></a:lvl2pPr></p:bodyStyle>
<p:otherStyle><a:lvl1pPr><a:defRPr sz="1400"/></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>`;

const LAYOUT = `<?xml version="1.0"?><p:sldLayout ${NS} xmlns:p="${P_NS}">${tree('p',
  sp(ph('type="title"'), '') +
  sp(ph('idx="1"'), xf(1219200, 2286000, 9753600, 3429000), body('<a:p/>', '<a:bodyPr anchor="b"/>')) +
  sp(plain, xf(0, 6096000, 762000, 762000) + '<a:prstGeom prst="ellipse"/><a:solidFill><a:prstClr val="red"/></a:solidFill>'))}</p:sldLayout>`;

const SLIDE1 = `<?xml version="1.0"?><p:sld ${NS} xmlns:p="${P_NS}">${tree('p',
  // The title takes its place from the master through the layout, its size and face from the title style.
  sp(ph('type="title"'), '', body(
    '<a:p><a:r><a:rPr b="1"/><a:t>Hello </a:t></a:r><a:fld type="slidenum"><a:rPr i="true" u="sng"/><a:t>7</a:t></a:fld><a:br/>' +
    '<a:r><a:rPr sz="2000" u="none"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill><a:latin typeface="Roboto Slab"/></a:rPr><a:t>World</a:t></a:r></a:p>' +
    '<a:p><a:endParaRPr sz="1800"/></a:p><a:p><a:r><a:t>Third</a:t></a:r></a:p><a:p><a:r><a:t> </a:t></a:r></a:p>')) +
  // The body matches the layout by idx alone, and the master's by type through it.
  sp(ph('idx="1"'), '', body('<a:p><a:r><a:t>Point</a:t></a:r></a:p><a:p><a:pPr lvl="1"/><a:r><a:t>Sub</a:t></a:r></a:p>' +
    '<a:p><a:pPr><a:buNone/></a:pPr><a:r><a:rPr><a:solidFill><a:sysClr val="x" lastClr="ABCDEF"/></a:solidFill></a:rPr><a:t>Plain</a:t></a:r></a:p>')) +
  sp(plain, xf(1219200, 685800, 2438400, 1371600) + '<a:prstGeom prst="roundRect"/><a:solidFill><a:srgbClr val="FF0000"><a:lumOff val="20000"/><a:shade val="50000"/></a:srgbClr></a:solidFill>' +
    '<a:ln w="25400"><a:solidFill><a:prstClr val="blue"/></a:solidFill></a:ln>', body('<a:p><a:r><a:t>Box</a:t></a:r></a:p>', '<a:bodyPr anchor="ctr"/>')) +
  sp(plain, xf(0, 0, 1219200, 685800) + '<a:prstGeom prst="ellipse"/><a:solidFill><a:srgbClr val="0000FF"><a:tint val="50000"/></a:srgbClr></a:solidFill>',
    body('<a:p><a:r><a:t>Oval</a:t></a:r></a:p>')) +
  sp(plain, xf(0, 0, 100, 100) + '<a:ln><a:noFill/></a:ln>', '<p:style><a:fillRef idx="0"><a:schemeClr val="accent1"/></a:fillRef></p:style>') +
  sp(plain, xf(0, 0, 1219200, 1219200), '<p:style><a:fillRef idx="1"><a:schemeClr val="accent1"/></a:fillRef></p:style>') +
  `<p:cxnSp><p:nvCxnSpPr><p:cNvPr id="5" name="c"/><p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr><p:spPr>${xf(0, 3429000, 6096000, 0)}</p:spPr></p:cxnSp>` +
  picEl('Meta', 'rId3', xf(0, 0, 100, 100)) +
  picEl('Far', 'rId5', xf(0, 0, 100, 100)) +
  `<p:grpSp><p:nvGrpSpPr><p:cNvPr id="6" name="g"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="1219200" y="685800"/><a:ext cx="2438400" cy="1371600"/><a:chOff x="0" y="0"/><a:chExt cx="4876800" cy="2743200"/></a:xfrm></p:grpSpPr>` +
  picEl('Photo', 'rId4', xf(1219200, 0, 2438400, 1371600)) + '</p:grpSp>' +
  `<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="8" name="chart"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="0" y="0"/><a:ext cx="100" cy="100"/></p:xfrm><a:graphic><a:graphicData uri="chart"/></a:graphic></p:graphicFrame>` +
  `<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="9" name="tbl"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="0" y="4572000"/><a:ext cx="6096000" cy="914400"/></p:xfrm><a:graphic><a:graphicData><a:tbl>` +
  '<a:tr><a:tc><a:txBody><a:p><a:r><a:t>A</a:t></a:r><a:r><a:t>1</a:t></a:r></a:p></a:txBody></a:tc><a:tc><a:txBody><a:p><a:r><a:t>B</a:t></a:r></a:p></a:txBody></a:tc><a:tc/></a:tr>' +
  '<a:tr><a:tc><a:txBody><a:p><a:r><a:t>C</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>')}</p:sld>`;

// Another prefix for the same namespace, master shapes off, a background picture.
const SLIDE3 = `<?xml version="1.0"?><q:sld ${NS} xmlns:q="${P_NS}" showMasterSp="0"><q:cSld><q:bg><q:bgPr><a:blipFill><a:blip r:embed="rId2"/></a:blipFill><a:solidFill><a:srgbClr val="334455"/></a:solidFill></q:bgPr></q:bg>` +
  `<q:spTree><q:nvGrpSpPr><q:cNvPr id="1" name=""/><q:cNvGrpSpPr/><q:nvPr/></q:nvGrpSpPr><q:grpSpPr/>` +
  `<q:sp><q:nvSpPr><q:cNvPr id="2" name="x"/><q:cNvSpPr/><q:nvPr/></q:nvSpPr><q:spPr>${xf(0, 0, 1219200, 685800)}<a:prstGeom prst="line"/><a:ln w="38100"><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></a:ln></q:spPr></q:sp>` +
  '</q:spTree></q:cSld></q:sld>';

function craftedDeck(over = {}) {
  const parts = {
    '[Content_Types].xml': '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
    'docProps/core.xml': '<?xml version="1.0"?><cp:coreProperties xmlns:cp="x" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>  Crafted  </dc:title></cp:coreProperties>',
    'ppt/presentation.xml': `<?xml version="1.0"?><p:presentation ${NS} xmlns:p="${P_NS}"><p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/><p:sldId id="258" r:id="rId9"/><p:sldId id="259" r:id="rId4"/><p:sldId id="260" r:id="rId7"/></p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/></p:presentation>`,
    'ppt/_rels/presentation.xml.rels': rels([['rId2', 'slide', '/ppt/slides/slide1.xml'], ['rId3', 'slide', 'slides/sub/../slide2.xml'],
      ['rId9', 'slide', 'http://example.invalid/slide.xml', true], ['rId4', 'slide', './slides/slide3.xml'], ['rId7', 'slide', 'slides/missing.xml']]),
    'ppt/theme/theme1.xml': THEME,
    'ppt/slideMasters/slideMaster1.xml': MASTER,
    'ppt/slideMasters/_rels/slideMaster1.xml.rels': rels([['rId1', 'theme', '../theme/theme1.xml'], ['rId2', 'image', '../media/logo.png']]),
    'ppt/slideLayouts/slideLayout1.xml': LAYOUT,
    'ppt/slideLayouts/_rels/slideLayout1.xml.rels': rels([['rId1', 'slideMaster', '../slideMasters/slideMaster1.xml']]),
    'ppt/slides/slide1.xml': SLIDE1,
    'ppt/slides/_rels/slide1.xml.rels': rels([['rId1', 'slideLayout', '../slideLayouts/slideLayout1.xml'], ['rId3', 'image', '../media/meta.emf'],
      ['rId4', 'image', '../media/photo.png'], ['rId5', 'image', 'http://example.invalid/far.png', true]]),
    'ppt/slides/slide2.xml': `<?xml version="1.0"?><p:sld ${NS} xmlns:p="${P_NS}" show="0">${tree('p', '')}</p:sld>`,
    'ppt/slides/slide3.xml': SLIDE3,
    'ppt/slides/_rels/slide3.xml.rels': rels([['rId1', 'slideLayout', '../slideLayouts/slideLayout1.xml'], ['rId2', 'image', '../media/back.JPEG']]),
    'ppt/media/logo.png': new Uint8Array([1, 2, 3]),
    'ppt/media/photo.png': new Uint8Array([4, 5, 6, 7]),
    'ppt/media/meta.emf': new Uint8Array([8]),
    'ppt/media/back.JPEG': new Uint8Array([9, 9]),
    ...over
  };
  return PptxExport.zip(Object.entries(parts).filter(([, v]) => v != null));
}

test('crafted deck: placeholder inheritance, text styles, fonts, colours, fills, outlines and units', async () => {
  const r = await read(craftedDeck(), 'crafted.pptx');
  assert.equal(r.error, undefined);
  const u = units(12192000, 6858000);
  assert.equal(r.title, 'Crafted');
  assert.equal(r.pages.length, 2, 'the hidden slide, the external and the missing one are skipped');
  const [pg, p3] = r.pages;
  assert.equal(pg.bg, '#112233', 'the master\'s first gradient stop');
  assert.equal(pg.bgImage, null);

  const [mRect, mLogo, lEllipse, title, bodyText, box, ovalFill, oval, refRect, line, photo, table] = pg.objs;
  assert.deepEqual(mRect, { t: 'rect', ...u.box(0, 0, 1219200, 304800), fill: '#800000' });
  assert.equal(mLogo.img, 'ppt/media/logo.png');
  assert.deepEqual(lEllipse, { t: 'ellipse', ...u.box(0, 6096000, 762000, 762000), fill: '#ff0000' });

  assert.deepEqual(pick(title, ['t', 'x', 'y', 'w', 'h', 'valign', 'pad']), { t: 'text', ...u.box(609600, 304800, 10972800, 1143000), valign: 'top', pad: 10 });
  const dk2 = '#1f497d';
  assert.deepEqual(title.blocks, [
    { t: 'p', align: 'center', list: null, runs: [
      { x: 'Hello ', s: 73, c: dk2, f: 'georgia', b: true },
      { x: '7', s: 73, c: dk2, f: 'georgia', i: true, u: true },
      { x: '\n', s: 73, c: dk2, f: 'georgia' },
      { x: 'World', s: 33, c: dk2, f: 'robotoslab' }] },
    { t: 'p', align: 'left', runs: [{ x: '', s: 30 }] },
    { t: 'p', align: 'center', list: null, runs: [{ x: 'Third', s: 73, c: dk2, f: 'georgia' }] }
  ]);

  assert.deepEqual(pick(bodyText, ['x', 'y', 'w', 'h', 'valign']), { ...u.box(1219200, 2286000, 9753600, 3429000), valign: 'bottom' });
  assert.deepEqual(bodyText.blocks, [
    { t: 'p', align: 'left', list: 'ul', runs: [{ x: 'Point', s: 53, c: dk2, f: 'arial' }] },
    { t: 'p', align: 'right', list: 'ol', runs: [{ x: 'Sub', s: 40, c: dk2, f: 'arial' }] },
    { t: 'p', align: 'left', list: null, runs: [{ x: 'Plain', s: 53, c: '#abcdef', f: 'arial' }] }
  ]);

  // shade before lumOff whatever their order in the file; a rounded box with an outline.
  const b = u.box(1219200, 685800, 2438400, 1371600);
  assert.deepEqual(pick(box, ['t', 'fill', 'stroke', 'sw', 'r', 'valign']), { t: 'text', fill: '#e60000', stroke: '#0000ff', sw: 3, r: Math.round(0.16 * Math.min(b.w, b.h)), valign: 'middle' });
  assert.deepEqual(box.blocks[0].runs, [{ x: 'Box', s: u.size(1400), c: dk2, f: 'arial' }], 'a plain shape takes the other style');
  assert.deepEqual(ovalFill, { t: 'ellipse', ...u.box(0, 0, 1219200, 685800), fill: '#8080ff' });
  assert.equal(oval.t, 'text');
  assert.equal(oval.fill, undefined, 'the ellipse carries the fill');
  // No fill and no outline gives nothing; the style's fill with idx 1 gives a rectangle.
  assert.deepEqual(refRect, { t: 'rect', ...u.box(0, 0, 1219200, 1219200), fill: '#4f81bd' });
  assert.deepEqual(line, { t: 'line', ...u.box(0, 3429000, 6096000, 0), stroke: '#ffffff', sw: 3 });
  // The .emf picture and the external one are left out; the group halves its child.
  assert.deepEqual(photo, { t: 'img', x: 240, y: 90, w: 160, h: 90, img: 'ppt/media/photo.png', fit: 'stretch', name: 'Photo' });
  assert.equal(table.name, 'Table');
  assert.deepEqual(table.blocks.map((x) => x.runs[0].x), ['A 1   ·   B   ·   ', 'C']);
  assert.deepEqual(pick(table.blocks[0].runs[0], ['s', 'c', 'f']), { s: 30, c: dk2, f: 'inter' });
  assert.equal(pg.objs.length, 12);

  // Slide 3: another prefix, master shapes off, a background picture with its colour.
  assert.equal(p3.bg, '#334455');
  assert.equal(p3.bgImage, 'ppt/media/back.JPEG');
  assert.deepEqual(p3.objs, [{ t: 'line', ...u.box(0, 0, 1219200, 685800), stroke: '#00ff00', sw: 5 }]);

  assert.deepEqual(r.images.map((i) => [i.key, i.name, i.type, i.size]), [
    ['ppt/media/logo.png', 'logo.png', 'image/png', 3], ['ppt/media/photo.png', 'photo.png', 'image/png', 4],
    ['ppt/media/back.JPEG', 'back.JPEG', 'image/jpeg', 2]]);
});

test('bad files end the read with their message', async () => {
  const wide = fixture('wide.pptx');
  const cases = [
    ['not a zip', Buffer.from('just some text'), /^this is not a \.pptx file \(old \.ppt files must be saved as \.pptx first\)$/],
    ['an old .ppt', fixture('../import/runsheet.doc'), /^this is not a \.pptx file/],
    ['cut short', wide.subarray(0, Math.floor(wide.length / 2)), /./],
    ['no presentation', PptxExport.zip([['ppt/slides/slide1.xml', '<x/>']]), /^no presentation found in this file$/],
    ['a part that is not XML', craftedDeck({ 'ppt/slides/slide1.xml': '<p:sld><unclosed' }), /^it is damaged \(its XML cannot be read\)$/],
    ['a part with a document type', craftedDeck({ 'ppt/slides/slide1.xml': '<!DOCTYPE x [<!ENTITY a "b">]><x>&a;</x>' }), /^it holds a document type declaration, which these files never do$/]
  ];
  for (const [what, bytes, want] of cases) {
    const r = await read(bytes, 'bad.pptx');
    assert.match(String(r.error), want, what);
    assert.equal(r.pages, undefined, what);
  }
});

test('an exported package opens in LibreOffice as full-slide pictures and reads back as one stretched picture a page', async (t) => {
  const soffice = '/usr/bin/soffice';
  if (!fs.existsSync(soffice)) { t.skip('LibreOffice is not installed'); return; }
  // Two pages drawn by the renderer at 1920 × 1080, as the export does.
  const b64 = await page.evaluate(async () => {
    const pages = [{ bg: '#ff0000', blocks: [] }, { bg: '#0000ff', blocks: [] }];
    const cv = document.createElement('canvas');
    cv.width = 1920; cv.height = 1080;
    const ctx = cv.getContext('2d');
    const out = [];
    for (const pg of pages) {
      ctx.clearRect(0, 0, 1920, 1080);
      OutputRender.drawPage(ctx, pg, 0, 0, 1920, 1080);
      const blob = await new Promise((r) => cv.toBlob(r, 'image/png', 0.92));
      out.push({ png: new Uint8Array(await blob.arrayBuffer()) });
    }
    const bytes = PptxExport.build(out, 'Round & trip');
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
  const bytes = Buffer.from(b64, 'base64');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pptx-export-'));
  try {
    fs.writeFileSync(path.join(dir, 'deck.pptx'), bytes);
    execFileSync(soffice, [`-env:UserInstallation=file://${dir}/profile`, '--headless', '--convert-to', 'pdf', '--outdir', dir, path.join(dir, 'deck.pptx')],
      { stdio: 'ignore', timeout: 120000 });
    const pdf = path.join(dir, 'deck.pdf');
    assert.ok(fs.existsSync(pdf), 'LibreOffice made a PDF');
    assert.match(execFileSync('pdfinfo', [pdf]).toString(), /Pages:\s+2\b/);
    // Canvas pictures carry an alpha channel, listed as a mask beside each picture.
    const list = execFileSync('pdfimages', ['-list', pdf]).toString().trim().split('\n').slice(2)
      .filter((row) => row.trim().split(/\s+/)[2] === 'image');
    assert.deepEqual(list.map((row) => row.trim().split(/\s+/)[0]), ['1', '2'], 'one picture a sheet');
    for (const row of list) assert.deepEqual(row.trim().split(/\s+/).slice(3, 5), ['1920', '1080']);
    // The middle of each sheet is the page's colour.
    execFileSync('pdftoppm', ['-r', '10', '-png', pdf, path.join(dir, 'sheet')]);
    const sheets = fs.readdirSync(dir).filter((f) => f.startsWith('sheet')).sort();
    const colours = [];
    for (const f of sheets) {
      const rgb = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const x = c.getContext('2d');
        x.drawImage(img, 0, 0);
        return Array.from(x.getImageData(img.width >> 1, img.height >> 1, 1, 1).data.slice(0, 3));
      }, 'data:image/png;base64,' + fs.readFileSync(path.join(dir, f)).toString('base64'));
      colours.push(rgb);
    }
    // The PDF path shifts a channel by a few steps.
    const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);
    assert.ok(near(colours[0], [255, 0, 0]) && near(colours[1], [0, 0, 255]), JSON.stringify(colours));
    assert.equal(colours.length, 2);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }

  const back = await read(bytes, 'deck.pptx');
  assert.equal(back.title, 'Round & trip');
  assert.deepEqual(back.pages.map((p) => p.objs), [1, 2].map((n) => [
    { t: 'img', x: 0, y: 0, w: 1600, h: 900, img: `ppt/media/page${n}.png`, fit: 'stretch', name: `Page ${n}` }]));
  assert.deepEqual(back.pages.map((p) => p.bg), ['#000000', '#000000']);
});

test('the import step: a folder after the title, pictures one at a time, references rewritten, new ids, the notices', async () => {
  const desk = await browser.newPage();
  try {
    await desk.goto(server.deskUrl);
    const run = (bytes, name, refuse) => desk.evaluate(importDeck, [Buffer.from(bytes).toString('base64'), name, refuse]);

    // The library refuses the photo: its object goes, the rest keep their new ids.
    const s = await run(craftedDeck(), 'crafted.pptx', 'photo.png');
    assert.deepEqual(s.folders, ['Crafted']);
    assert.deepEqual(s.files, [['logo.png', 'image/png', 'f1'], ['photo.png', 'image/png', 'f1'], ['back.JPEG', 'image/jpeg', 'f1']]);
    assert.equal(s.notes.length, 1);
    const { title, pages } = s.notes[0];
    assert.equal(title, 'Crafted');
    assert.equal(pages.length, 2);
    assert.equal(pages[0].bgImage, null);
    assert.equal(pages[1].bgImage, 'img3');
    const objs = pages.flatMap((p) => p.objs);
    assert.deepEqual(objs.filter((o) => o.t === 'img').map((o) => [o.name, o.img]), [['Logo', 'img1']]);
    assert.equal(pages[0].objs.length, 11, 'the refused photo is gone');
    for (const o of objs) assert.match(o.id, /^o[0-9a-z]+[0-9a-z]{4}$/);
    assert.equal(new Set(objs.map((o) => o.id)).size, objs.length);
    assert.deepEqual(s.toasts, [['Reading crafted.pptx\u2026', null],
      ['Imported "Crafted": 2 slides, 2 pictures in the library folder "Crafted"', 5000]]);

    // Only hidden slides: one black page, no folder without pictures.
    const hidden = craftedDeck({ 'ppt/presentation.xml': `<?xml version="1.0"?><p:presentation ${NS} xmlns:p="${P_NS}"><p:sldIdLst><p:sldId id="256" r:id="rId3"/></p:sldIdLst></p:presentation>`,
      'ppt/media/logo.png': null, 'ppt/media/photo.png': null, 'ppt/media/back.JPEG': null, 'docProps/core.xml': null });
    const h = await run(hidden, 'Only hidden.pptx');
    assert.deepEqual(h.folders, []);
    assert.deepEqual(h.notes, [{ title: 'Only hidden', pages: [{ bg: '#000000', blocks: [] }] }]);
    assert.deepEqual(h.toasts.at(-1), ['Imported "Only hidden": 0 slides', 5000]);

    // An old file is refused by its name before it is read; a broken one stores nothing.
    const old = await run(Buffer.from('PK not really'), 'Sunday.PPT');
    assert.deepEqual(old.toasts, [['Old .ppt files can\'t be read. In PowerPoint, use File \u2192 Save As \u2192 .pptx, then try again.', 6000]]);
    const bad = await run(Buffer.from('plain text'), 'bad <b>.pptx');
    assert.deepEqual(bad.toasts.at(-1), ['Could not read bad <b>.pptx: this is not a .pptx file (old .ppt files must be saved as .pptx first)', 6000]);
    for (const x of [old, bad]) assert.deepEqual([x.folders, x.files, x.notes], [[], [], []]);
  } finally {
    await desk.close();
  }
});
