// Presentation files: reading a .pptx into editable pages (PptxImport) and writing pages out as
// a .pptx of full-slide pictures, a zip of pictures, print and text (PptxExport).
//
// The reading itself is lib/pptxread.js (PptxRead): on the desk it runs in the reading worker
// (FileRead, op "pptx"), so no part of the file is parsed on the desk's thread, and the page gets
// plain pages and the pictures' bytes. A page without the desk's reading (a test page) runs it
// where it is. The zip writer is SheetJS's CFB (`XLSX.CFB`). `PptxImport.read` and
// `PptxExport.build` / `PptxExport.zip` touch no desk state, so pages can load them on their own.
//
// Hooks into the slides library, reached through the folder's `SlidesShared` when it has them
// (the import and export steps need every member listed; an export entry whose member is missing
// stays hidden):
//   addFolder(name)          -> folder id (or a promise of it): a new image folder
//   addFiles(files, folder)  -> promise of the new image ids, one per file taken
//   newImportNote(title, pages) makes a note of the pages in the selected playlist (or a
//                               new "Imported" one), selects it, stores and redraws
//   selectedNote()           -> the note the Slides tab has selected ({title, pages}) or null
//   exportNoteFile()         saves the selected note as a note file (the fifth entry)
//   readFile(op, file)       -> promise of the reading worker's answer (the desk's FileRead)
//   redrawLibs()             redraws the image library's grids after an import
// `Slides.importPptx(file)` is set here.
(function (root) {
  'use strict';
  /* global api, OutputRender, Slides, SlidesShared, UI, XLSX, TextKit, PptxRead */
  // cuts by whole code points; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('../../lib/text.js') : null;
  // the reader, where it runs on this page (never on the desk, whose worker has it)
  var PR = typeof PptxRead !== 'undefined' ? PptxRead : typeof require === 'function' ? require('../../lib/pptxread.js') : null;

  var REL_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

  function xlsx() { return typeof XLSX !== 'undefined' ? XLSX : typeof require === 'function' ? require('@e965/xlsx') : null; }
  function bytesOf(b) {
    if (b instanceof Uint8Array) return b;
    if (b instanceof ArrayBuffer) return new Uint8Array(b);
    if (b && b.buffer instanceof ArrayBuffer) return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
    return new Uint8Array(b || []);
  }

  // ------------------------------------------------------------------ the reader

  // On the desk the reading worker reads the file (the slides library hands its reading over
  // when the desk starts), with FileRead's notice, Cancel and deadline.
  var readFile = null;

  // The reader's answer with each picture as a file object named after it, as the library takes it.
  function withFiles(r) {
    r.images = r.images.map(function (im) {
      var blob = typeof root.File === 'function' ? new root.File([im.bytes], im.name, { type: im.type })
        : { name: im.name, type: im.type, bytes: im.bytes };
      return { key: im.key, blob: blob };
    });
    return r;
  }

  // A file object ({name, arrayBuffer}) or the bytes and a name: the file read to
  // {title, pages, images: [{key, blob}], notes}.
  function readAny(file) {
    if (readFile && typeof root.Worker === 'function') return readFile('pptx', file).then(withFiles);
    if (!PR) return Promise.reject(new Error('the file reader is missing'));
    return Promise.resolve(file.arrayBuffer()).then(function (buf) { return PR.read(new Uint8Array(buf), file.name); }).then(withFiles);
  }

  function read(input, fileName) {
    var bytes = bytesOf(input);
    var name = fileName || 'Presentation.pptx';
    return readAny({ name: name, arrayBuffer: function () { return Promise.resolve(bytes.slice().buffer); } });
  }

  // ------------------------------------------------------------------ the writer

  var XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
  var NS_A = 'http://schemas.openxmlformats.org/drawingml/2006/main';
  var NS_P = 'http://schemas.openxmlformats.org/presentationml/2006/main';
  var NS = ' xmlns:a="' + NS_A + '" xmlns:r="' + REL_NS + '" xmlns:p="' + NS_P + '"';
  var RT = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';
  var CT = 'application/vnd.openxmlformats-officedocument.';
  var CLR_MAP = '<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3"' +
    ' accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>';
  var EMPTY_TREE = '<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>' +
    '<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>';

  // XML text, not markup for a page: besides escaping, the characters XML 1.0 forbids (control
  // characters a pasted title can carry) go, or the whole package fails to open.
  function xmlText(s) {
    return String(s).replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g, '')
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function relsXml(list) {
    return XML_HEAD + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      list.map(function (r) { return '<Relationship Id="' + r[0] + '" Type="' + r[1] + '" Target="' + r[2] + '"/>'; }).join('') +
      '</Relationships>';
  }
  function utf8(s) {
    if (typeof TextEncoder !== 'undefined') return new TextEncoder().encode(s);
    return new Uint8Array(Buffer.from(s, 'utf8'));
  }

  function theme() {
    var clr = [['dk1', '000000'], ['lt1', 'FFFFFF'], ['dk2', '1F2937'], ['lt2', 'E5E7EB'], ['accent1', '3B82F6'],
      ['accent2', '8B5CF6'], ['accent3', '10B981'], ['accent4', 'F59E0B'], ['accent5', 'EF4444'], ['accent6', 'EC4899'],
      ['hlink', '2563EB'], ['folHlink', '7C3AED']];
    var solid = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>';
    var font = '<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>';
    return XML_HEAD + '<a:theme xmlns:a="' + NS_A + '" name="Halvicor"><a:themeElements>' +
      '<a:clrScheme name="Halvicor">' + clr.map(function (c) { return '<a:' + c[0] + '><a:srgbClr val="' + c[1] + '"/></a:' + c[0] + '>'; }).join('') +
      '</a:clrScheme><a:fontScheme name="Halvicor"><a:majorFont>' + font + '</a:majorFont><a:minorFont>' + font +
      '</a:minorFont></a:fontScheme><a:fmtScheme name="Halvicor"><a:fillStyleLst>' + solid + solid + solid +
      '</a:fillStyleLst><a:lnStyleLst>' + [6350, 12700, 19050].map(function (w) { return '<a:ln w="' + w + '">' + solid + '</a:ln>'; }).join('') +
      '</a:lnStyleLst><a:effectStyleLst>' + '<a:effectStyle><a:effectLst/></a:effectStyle>'.repeat(3) +
      '</a:effectStyleLst><a:bgFillStyleLst>' + solid + solid + solid + '</a:bgFillStyleLst></a:fmtScheme>' +
      '</a:themeElements></a:theme>';
  }

  // The package's entries, in the order they are written.
  function packageEntries(pages, title) {
    var N = pages.length, i, e = [];
    var ct = XML_HEAD + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>' +
      '<Override PartName="/ppt/presentation.xml" ContentType="' + CT + 'presentationml.presentation.main+xml"/>' +
      '<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="' + CT + 'presentationml.slideMaster+xml"/>' +
      '<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="' + CT + 'presentationml.slideLayout+xml"/>' +
      '<Override PartName="/ppt/theme/theme1.xml" ContentType="' + CT + 'theme+xml"/>' +
      '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>';
    for (i = 1; i <= N; i++) ct += '<Override PartName="/ppt/slides/slide' + i + '.xml" ContentType="' + CT + 'presentationml.slide+xml"/>';
    e.push(['[Content_Types].xml', ct + '</Types>']);
    e.push(['_rels/.rels', relsXml([['rId1', RT + 'officeDocument', 'ppt/presentation.xml'],
      ['rId2', 'http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties', 'docProps/core.xml']])]);
    e.push(['docProps/core.xml', XML_HEAD + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"' +
      ' xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>' + xmlText(title || 'Slides') + '</dc:title>' +
      '<dc:creator>Halvicor Zivoridor</dc:creator></cp:coreProperties>']);
    var ids = '';
    for (i = 1; i <= N; i++) ids += '<p:sldId id="' + (255 + i) + '" r:id="rId' + (i + 2) + '"/>';
    e.push(['ppt/presentation.xml', XML_HEAD + '<p:presentation' + NS + ' saveSubsetFonts="1">' +
      '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>' +
      '<p:sldIdLst>' + ids + '</p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>' +
      '</p:presentation>']);
    var pr = [['rId1', RT + 'slideMaster', 'slideMasters/slideMaster1.xml'], ['rId2', RT + 'theme', 'theme/theme1.xml']];
    for (i = 1; i <= N; i++) pr.push(['rId' + (i + 2), RT + 'slide', 'slides/slide' + i + '.xml']);
    e.push(['ppt/_rels/presentation.xml.rels', relsXml(pr)]);
    e.push(['ppt/theme/theme1.xml', theme()]);
    e.push(['ppt/slideMasters/slideMaster1.xml', XML_HEAD + '<p:sldMaster' + NS + '><p:cSld><p:bg><p:bgPr>' +
      '<a:solidFill><a:srgbClr val="000000"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>' + EMPTY_TREE + '</p:spTree></p:cSld>' +
      CLR_MAP + '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>' +
      '<p:txStyles><p:titleStyle/><p:bodyStyle/><p:otherStyle/></p:txStyles></p:sldMaster>']);
    e.push(['ppt/slideMasters/_rels/slideMaster1.xml.rels', relsXml([['rId1', RT + 'slideLayout', '../slideLayouts/slideLayout1.xml'],
      ['rId2', RT + 'theme', '../theme/theme1.xml']])]);
    e.push(['ppt/slideLayouts/slideLayout1.xml', XML_HEAD + '<p:sldLayout' + NS + ' type="blank" preserve="1">' +
      '<p:cSld name="Blank">' + EMPTY_TREE + '</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>']);
    e.push(['ppt/slideLayouts/_rels/slideLayout1.xml.rels', relsXml([['rId1', RT + 'slideMaster', '../slideMasters/slideMaster1.xml']])]);
    for (i = 1; i <= N; i++) {
      e.push(['ppt/slides/slide' + i + '.xml', XML_HEAD + '<p:sld' + NS + '><p:cSld>' + EMPTY_TREE +
        '<p:pic><p:nvPicPr><p:cNvPr id="2" name="Page ' + i + '"/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr/></p:nvPicPr>' +
        '<p:blipFill><a:blip r:embed="rId2"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>' +
        '<p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="12192000" cy="6858000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>' +
        '</p:pic></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>']);
      e.push(['ppt/slides/_rels/slide' + i + '.xml.rels', relsXml([['rId1', RT + 'slideLayout', '../slideLayouts/slideLayout1.xml'],
        ['rId2', RT + 'image', '../media/page' + i + '.png']])]);
      e.push(['ppt/media/page' + i + '.png', bytesOf(pages[i - 1].png)]);
    }
    return e;
  }

  function zip(entries) {
    var X = xlsx();
    if (!X || !X.CFB || !X.CFB.utils) throw new Error('the file writer is missing');
    var C = X.CFB, cfb = C.utils.cfb_new();
    // The container's own placeholder entry stays in memory (taking it out makes the writer put
    // it back and re-sort every entry by name); the zip writer leaves it out of the file.
    entries.forEach(function (en) {
      var data = typeof en[1] === 'string' ? utf8(en[1]) : bytesOf(en[1]);
      // Added as they come, with their tree links set, so the writer keeps this order.
      var f = C.utils.cfb_add(cfb, en[0], data, { unsafe: true });
      f.L = f.R = f.C = -1;
    });
    return bytesOf(C.write(cfb, { fileType: 'zip', type: 'array', compression: true }));
  }

  function build(pages, title) {
    var X = xlsx();
    if (!X || !X.CFB || !X.CFB.utils) throw new Error('the file writer is missing');
    return zip(packageEntries(pages || [], title));
  }

  // ------------------------------------------------------------------ export rules

  function fileBase(title) {
    var s = TK.cut(String(title == null ? '' : title).replace(/[\\/:*?"<>|]/g, '').trim(), 80);
    return s || 'slides';
  }
  function zipNames(base, count) {
    var d = Math.max(2, String(count).length), out = [];
    for (var i = 1; i <= count; i++) { var n = String(i); while (n.length < d) n = '0' + n; out.push(base + ' ' + n + '.png'); }
    return out;
  }
  function pagesText(pages, textBlocks) {
    return pages.map(function (pg) {
      return textBlocks(pg).map(function (b) {
        return (b.runs || []).map(function (r) { return r && typeof r.x === 'string' ? r.x : ''; }).join('');
      }).join('\n').replace(/\n{2,}/g, '\n').trim();
    }).join('\n\n') + '\n';
  }

  var PptxImport = { read: read };
  var PptxExport = { build: build, zip: zip, fileBase: fileBase, zipNames: zipNames, pagesText: pagesText };
  root.PptxImport = PptxImport;
  root.PptxExport = PptxExport;
  if (typeof module !== 'undefined' && module.exports) module.exports = { PptxImport: PptxImport, PptxExport: PptxExport };
  // the Slides tab's presentation buttons, started with the desk
  PptxImport.init = function () {
    if (typeof document === 'undefined') return;
    root.PptxDesk = init();
  };
  return;

  // ------------------------------------------------------------------ desk wiring

  function init() {
    var bindings = {
      btnPptx: document.getElementById('btnPptx'),
      pptxFile: document.getElementById('pptxFile'),
      exportMenu: document.getElementById('mSlExport'),
      btnExPptx: document.getElementById('btnExPptx'),
      btnExPrint: document.getElementById('btnExPrint'),
      btnExZip: document.getElementById('btnExZip'),
      btnExText: document.getElementById('btnExText'),
      btnExNote: document.getElementById('btnExNote'),
      printArea: document.getElementById('printArea'),
    };
    var S = SlidesShared;
    var toast = function (t, ms) { UI.toast(t, ms); };
    function has(names) { return names.every(function (n) { return typeof S[n] === 'function'; }); }
    if (has(['readFile'])) readFile = S.readFile;

    function objId() {
      return 'o' + Date.now().toString(36) + Math.random().toString(36).slice(2, 6).padEnd(4, '0');
    }

    function importPptx(file) {
      if (!file) return Promise.resolve(null);
      var name = String(file.name || '');
      if (!has(['addFolder', 'addFiles', 'newImportNote'])) {
        toast('PowerPoint import is not available'); return Promise.resolve(null);
      }
      if (/\.ppt$/i.test(name)) {
        toast('Old .ppt files can\'t be read. In PowerPoint, use File \u2192 Save As \u2192 .pptx, then try again.', 6000);
        return Promise.resolve(null);
      }
      toast('Reading ' + name + '\u2026');
      return readAny(file)
        .then(function (res) {
          var ids = new Map(), added = 0;
          var step = Promise.resolve();
          if (res.images.length) {
            step = Promise.resolve(S.addFolder(res.title)).then(function (folder) {
              return res.images.reduce(function (p, im) {
                return p.then(function () {
                  return Promise.resolve(S.addFiles([im.blob], folder)).then(function (got) {
                    var id = Array.isArray(got) ? got[0] : null;
                    if (id) { ids.set(im.key, id); added++; }
                  }, function () { /* the library reports pictures it cannot take */ });
                });
              }, Promise.resolve());
            });
          }
          return step.then(function () {
            var pages = res.pages.map(function (pg) {
              pg.bgImage = pg.bgImage ? ids.get(pg.bgImage) || null : null;
              pg.objs = pg.objs.filter(function (o) { return o.t !== 'img' || ids.has(o.img); }).map(function (o) {
                if (o.t === 'img') o.img = ids.get(o.img);
                o.id = objId();
                return o;
              });
              return pg;
            });
            if (!pages.length) pages = [{ bg: '#000000', blocks: [] }];
            return Promise.resolve(S.newImportNote(res.title, pages)).then(function () {
              if (has(['redrawLibs'])) S.redrawLibs();
              var n = res.pages.length;
              var msg = 'Imported "' + res.title + '": ' + n + (n === 1 ? ' slide' : ' slides');
              if (res.images.length) {
                msg += ', ' + added + (added === 1 ? ' picture' : ' pictures') + ' in the library folder "' + res.title + '"';
              }
              // what the reader's bounds left out
              if (res.notes && res.notes.length) msg += '; ' + res.notes.join('; ');
              toast(msg, res.notes && res.notes.length ? 10000 : 5000);
              return res;
            });
          });
        }).catch(function (e) {
          toast(e && e.whole ? e.message : 'Could not read ' + name + ': ' + (e && e.message ? e.message : e), 6000);
          return null;
        });
    }
    Slides.importPptx = importPptx;

    // The Slides tab's own picker and drops call Slides.importPptx.

    // ---------------------------------------------------------------- export

    function note() {
      var n = has(['selectedNote']) ? S.selectedNote() : null;
      if (!n || !Array.isArray(n.pages) || !n.pages.length) { toast('Choose a note with pages first'); return null; }
      return n;
    }
    function usedImages(pages) {
      var ids = [];
      pages.forEach(function (p) {
        if (p.bgImage) ids.push(p.bgImage);
        (p.blocks || []).forEach(function (b) { if (b && b.t === 'img' && b.id) ids.push(b.id); });
        (p.objs || []).forEach(function (o) { if (o && o.t === 'img' && o.img) ids.push(o.img); });
      });
      return ids;
    }
    function encode(canvas, type) {
      return new Promise(function (res, rej) {
        canvas.toBlob(function (b) {
          if (!b) { rej(new Error('the picture could not be made')); return; }
          b.arrayBuffer().then(function (a) { res(type === 'blob' ? b : new Uint8Array(a)); }, rej);
        }, type === 'blob' ? 'image/jpeg' : 'image/png', 0.92);
      });
    }
    // One canvas for every page; each picture is encoded before the next page is drawn.
    function pictures(pages, jpeg) {
      var R = OutputRender;
      var fontsReady = document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve();
      return Promise.all([R.whenMedia(usedImages(pages)), fontsReady]).then(function () {
        var cv = document.createElement('canvas');
        cv.width = 1920; cv.height = 1080;
        var ctx = cv.getContext('2d'), out = [];
        return pages.reduce(function (p, pg) {
          return p.then(function () {
            ctx.clearRect(0, 0, 1920, 1080);
            R.drawPage(ctx, pg, 0, 0, 1920, 1080);
            return encode(cv, jpeg ? 'blob' : 'png').then(function (b) { out.push(b); });
          });
        }, Promise.resolve()).then(function () { return out; });
      });
    }
    function save(f) {
      return Promise.resolve().then(function () { return api.saveFile(f); }).then(function (path) {
        if (path) toast('Saved ' + path);
      }, function (e) { toast('Could not save: ' + (e && e.message ? e.message : e), 5000); });
    }
    function task(label, work) {
      toast(label + '\u2026', 1500);
      return Promise.resolve().then(work).catch(function (e) {
        toast(label + ' failed: ' + (e && e.message ? e.message : e), 5000);
        return null;
      });
    }

    function exportPptx() {
      var n = note();
      if (!n) return Promise.resolve(null);
      var base = fileBase(n.title);
      var bytes = null;
      return task('Making the PowerPoint', function () {
        return pictures(n.pages).then(function (pngs) {
          bytes = build(pngs.map(function (b) { return { png: b }; }), n.title);
        });
      }).then(function () {
        if (!bytes) return null;
        return save({ name: base + '.pptx', filterName: 'PowerPoint', extensions: ['pptx'], bytes: bytes,
          mime: 'application/vnd.openxmlformats-officedocument.presentationml.presentation' });
      });
    }
    function exportZip() {
      var n = note();
      if (!n) return Promise.resolve(null);
      var base = fileBase(n.title);
      var bytes = null;
      return task('Making the pictures', function () {
        return pictures(n.pages).then(function (pngs) {
          var names = zipNames(base, pngs.length);
          bytes = zip(pngs.map(function (b, i) { return [names[i], b]; }));
        });
      }).then(function () {
        if (!bytes) return null;
        return save({ name: base + '.zip', filterName: 'Zip of pictures', extensions: ['zip'], bytes: bytes, mime: 'application/zip' });
      });
    }
    function exportText() {
      var n = note();
      if (!n) return Promise.resolve(null);
      return save({ name: fileBase(n.title) + '.txt', filterName: 'Text', extensions: ['txt'],
        text: pagesText(n.pages, OutputRender.textBlocks), mime: 'text/plain' });
    }
    // The web view prints the whole window, not a frame: the pictures go into the print area
    // with a print style of their own and the window prints.
    function exportPrint() {
      var n = note();
      var pa = bindings.printArea;
      if (!n || !pa) return Promise.resolve(null);
      return task('Preparing to print', function () {
        return pictures(n.pages, true).then(function (jpegs) {
          var urls = jpegs.map(function (b) { return URL.createObjectURL(b); });
          pa.innerHTML = '<style>@media print{@page{size:landscape;margin:0}html,body{margin:0;background:#fff}' +
            '.pp-sheet{display:block;width:100%;height:auto;break-after:page;page-break-after:always}' +
            '.pp-sheet:last-child{break-after:auto;page-break-after:auto}}</style>' +
            urls.map(function (u, i) {
              return '<img class="pp-sheet" alt="' + (UI.esc ? UI.esc(n.title || '') : '') + ' ' + (i + 1) + '" src="' + u + '">';
            }).join('');
          var mine = pa.firstElementChild;
          var imgs = Array.prototype.slice.call(pa.querySelectorAll('img'));
          return Promise.all(imgs.map(function (im) {
            return im.complete ? null : new Promise(function (r) { im.onload = im.onerror = r; });
          })).then(function () { return api.print(); }).then(function () {
            setTimeout(function () {
              urls.forEach(function (u) { URL.revokeObjectURL(u); });
              // The report may have printed through the same area since: only our sheets go.
              if (pa.firstElementChild === mine) pa.innerHTML = '';
            }, 60000);
          });
        });
      });
    }

    // The library may attach its members after this file loads: which entries show is decided
    // again each time the menu opens.
    var entries = [[bindings.btnExPptx, exportPptx, ['selectedNote']], [bindings.btnExPrint, exportPrint, ['selectedNote']],
      [bindings.btnExZip, exportZip, ['selectedNote']], [bindings.btnExText, exportText, ['selectedNote']],
      [bindings.btnExNote, function () { return S.exportNoteFile(); }, ['exportNoteFile']]];
    function refresh() {
      entries.forEach(function (e) { if (e[0]) e[0].classList.toggle('hidden', !has(e[2])); });
    }
    entries.forEach(function (e) {
      if (e[0]) e[0].addEventListener('click', function () { if (has(e[2])) e[1](); });
    });
    document.addEventListener('click', function (ev) {
      var b = ev.target && ev.target.closest ? ev.target.closest('[data-menu="mSlExport"], #mPgExport [data-dd]') : null;
      if (b) refresh();
    }, true);
    refresh();

    return { importPptx: importPptx, exportPptx: exportPptx, exportZip: exportZip, exportText: exportText, exportPrint: exportPrint };
  }
})(typeof window !== 'undefined' ? window : this);
