'use strict';
// The PDF packer: its byte layout read back by hand and by poppler. The page
// picture is a baseline JPEG made by a browser canvas (tests/fixtures/report/page.jpg).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const ReportPdf = require('../../ui-dist/lib/reportpdf.js');

const JPG = new Uint8Array(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'report', 'page.jpg')));
const OUT = fs.mkdtempSync(path.join(os.tmpdir(), 'pack-'));
const latin = (b) => Buffer.from(b).toString('latin1');

// Reads the cross-reference table and every object it points at.
function parse(bytes) {
  const s = latin(bytes);
  const m = /startxref\n(\d+)\n%%EOF\n$/.exec(s);
  assert.ok(m, 'trailer ends the file');
  const x = Number(m[1]);
  assert.equal(s.slice(x, x + 5), 'xref\n');
  const head = /^xref\n0 (\d+)\n/.exec(s.slice(x));
  const count = Number(head[1]);
  const entries = [];
  let at = x + head[0].length;
  for (let i = 0; i < count; i++, at += 20) entries.push(s.slice(at, at + 20));
  assert.equal(entries[0], '0000000000 65535 f \n');
  const objects = {};
  for (let n = 1; n < count; n++) {
    assert.match(entries[n], /^\d{10} 00000 n \n$/);
    const off = Number(entries[n].slice(0, 10));
    const end = s.indexOf('\nendobj\n', off);
    assert.ok(s.startsWith(n + ' 0 obj\n', off), `object ${n} at ${off}`);
    objects[n] = { off, body: s.slice(off + (n + ' 0 obj\n').length, end) };
  }
  return { s, count, objects, trailer: s.slice(at) };
}

test('a one-page PDF: header, object offsets, streams and trailer', () => {
  const pdf = ReportPdf.pack([JPG], 'Gala');
  assert.equal(ReportPdf.W, 1240);
  assert.equal(ReportPdf.H, 1754);
  assert.deepEqual([...pdf.subarray(0, 19)], [...Buffer.from('%PDF-1.4\n'), 0x25, 0xc3, 0xa2, 0xc3, 0xa3, 0xc3, 0x8f, 0xc3, 0x93, 0x0a]);
  const { count, objects, trailer } = parse(pdf);
  assert.equal(count, 7);
  assert.deepEqual([1, 2, 3].map((n) => objects[n].off), [19, 68, 125]);
  assert.equal(objects[1].body, '<< /Type /Catalog /Pages 2 0 R >>');
  assert.equal(objects[2].body, '<< /Type /Pages /Count 1 /Kids [4 0 R] >>');
  assert.equal(objects[3].body, '<< /Title (Gala - report) /Producer (Halvicor Zivoridor) /Creator (Halvicor Zivoridor) >>');
  assert.equal(objects[4].body, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /XObject << /Im0 6 0 R >> >> /Contents 5 0 R >>');
  assert.equal(objects[5].body, '<< /Length 36 >>\nstream\nq 595.28 0 0 841.89 0 0 cm /Im0 Do Q\nendstream');
  const img = objects[6].body;
  const dict = `<< /Type /XObject /Subtype /Image /Width 1240 /Height 1754 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${JPG.length} >>\nstream\n`;
  assert.ok(img.startsWith(dict));
  const start = objects[6].off + '6 0 obj\n'.length + dict.length;
  assert.deepEqual(Buffer.from(pdf.subarray(start, start + JPG.length)), Buffer.from(JPG));
  assert.equal(latin(pdf.subarray(start + JPG.length, start + JPG.length + 10)), '\nendstream');
  assert.ok(trailer.startsWith('trailer\n<< /Size 7 /Root 1 0 R /Info 3 0 R >>\nstartxref\n'));
});

test('eleven pages: page objects every third, two-digit picture names, poppler reads it', () => {
  const pdf = ReportPdf.pack(Array.from({ length: 11 }, () => JPG), 'Long');
  const { count, objects } = parse(pdf);
  assert.equal(count, 37);
  assert.equal(objects[2].body, '<< /Type /Pages /Count 11 /Kids [' +
    Array.from({ length: 11 }, (_, k) => `${4 + 3 * k} 0 R`).join(' ') + '] >>');
  assert.match(objects[34].body, /\/XObject << \/Im10 36 0 R >> >> \/Contents 35 0 R >>$/);
  assert.equal(objects[35].body, '<< /Length 37 >>\nstream\nq 595.28 0 0 841.89 0 0 cm /Im10 Do Q\nendstream');
  const file = path.join(OUT, 'eleven.pdf');
  fs.writeFileSync(file, pdf);
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  assert.match(info, /^Pages:\s+11$/m);
  assert.match(info, /^Title:\s+Long - report$/m);
  assert.match(info, /^PDF version:\s+1\.4$/m);
  const images = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).trim().split('\n').slice(2);
  assert.equal(images.length, 11);
  assert.ok(images.every((l) => /\bimage\s+1240\s+1754\s+rgb\s+3\s+8\s+jpeg\b/.test(l)));
});

test('the information title is escaped and kept to printable ASCII', () => {
  const cases = [
    ['Caf\u00e9 (AM)', 'Caf? \\(AM\\) - report'],
    ['', 'Programme report - report'],
    [null, 'Programme report - report'],
    ['Back\\slash', 'Back\\\\slash - report'],
    ['Party \ud83c\udf89!', 'Party ??! - report'],
    ['tab\there', 'tab?here - report']
  ];
  for (const [title, want] of cases) {
    const { objects } = parse(ReportPdf.pack([JPG], title));
    assert.equal(/\/Title \((.*)\) \/Producer/.exec(objects[3].body)[1], want, String(title));
  }
  const file = path.join(OUT, 'cafe.pdf');
  fs.writeFileSync(file, ReportPdf.pack([JPG], 'Caf\u00e9 (AM)'));
  assert.match(execFileSync('pdfinfo', [file], { encoding: 'utf8' }), /^Title:\s+Caf\? \(AM\) - report$/m);
});

test('pictures that are not JPEG are refused and no PDF is made', () => {
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.throws(() => ReportPdf.pack([JPG, png], 'x'), { message: 'Page 2 is not a JPEG picture; the PDF was not written.' });
  assert.throws(() => ReportPdf.pack([new Uint8Array(0)], 'x'), /Page 1 is not a JPEG picture/);
  // Array buffers and plain arrays are taken as they are.
  assert.equal(ReportPdf.pack([JPG.buffer.slice(0)], 'x').length, ReportPdf.pack([Array.from(JPG)], 'x').length);
});
