'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const M = require('../../ui-dist/lib/audiomarks.js');

// One RIFF chunk: id, size (given or the data's), data, and the pad byte after odd data.
function chunk(id, data, size) {
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(size == null ? data.length : size, 4);
  return Buffer.concat([head, data, data.length % 2 && size == null ? Buffer.alloc(1) : Buffer.alloc(0)]);
}
function fmt(rate) {
  const d = Buffer.alloc(16);
  d.writeUInt16LE(1, 0); d.writeUInt16LE(1, 2); d.writeUInt32LE(rate, 4);
  return chunk('fmt ', d);
}
function cues(points, stated) {
  const d = Buffer.alloc(4 + 24 * points.length);
  d.writeUInt32LE(stated == null ? points.length : stated, 0);
  points.forEach(([id, sample], k) => { d.writeUInt32LE(id, 4 + 24 * k); d.writeUInt32LE(sample, 4 + 24 * k + 20); });
  return chunk('cue ', d);
}
function idText(id, text, lead) {
  const b = Buffer.concat([Buffer.alloc(4), lead || Buffer.alloc(0), Buffer.isBuffer(text) ? text : Buffer.from(text, 'utf8'), Buffer.alloc(1)]);
  b.writeUInt32LE(id, 0);
  return b;
}
const labl = (id, text) => chunk('labl', idText(id, text));
function ltxt(id, len, text) {
  const lead = Buffer.alloc(16);
  lead.writeUInt32LE(len, 0);
  return chunk('ltxt', text == null ? idText(id, Buffer.alloc(0), lead.subarray(0, 4)).subarray(0, 8) : idText(id, text, lead));
}
const adtl = (...subs) => chunk('LIST', Buffer.concat([Buffer.from('adtl'), ...subs]));
function wav(...chunks) {
  const body = Buffer.concat([Buffer.from('WAVE'), ...chunks]);
  const head = Buffer.alloc(8);
  head.write('RIFF', 0); head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}
const data = (n) => chunk('data', Buffer.alloc(n));

test('secs reads seconds, m:s and h:m:s and refuses the rest', () => {
  const cases = [['12.5', 12.5], ['30,25', 30.25], [' 1:15 ', 75], ['1:02:03', 3723], ['1.5:30', 120],
    ['1:2:3:4', null], ['1:xx', null], ['', null], [null, null], ['-3', null], ['abc', null], ['0', 0]];
  for (const [t, want] of cases) assert.equal(M.secs(t), want, String(t));
});

test('parseLabels: label track, CSV header and plain lines', () => {
  assert.deepEqual(M.parseLabels('\uFEFF12.5\t12.5\tIntro\r\n30,25\t45\tVerse\tpart two\n\\\t100\t200\n'), [
    { at: 12.5, dur: 0, title: 'Intro' }, { at: 30.3, dur: 14.8, title: 'Verse part two' }]);
  assert.deepEqual(M.parseLabels('#,Name,Start,End,Length\n,Chorus,1:15,1:45,\n2,"Say ""hi"", ok",2:00,1:50,\n3,Bad,soon,,'), [
    { at: 75, dur: 30, title: 'Chorus' }, { at: 120, dur: 0, title: 'Say "hi", ok' }]);
  assert.deepEqual(M.parseLabels('Time,Label,Duration\n0:10,Intro,5\n'), [{ at: 10, dur: 5, title: 'Intro' }]);
  assert.deepEqual(M.parseLabels('1:15 Chorus\n2:03.5, Bridge\nnot a time\n3:00;Outro\n'), [
    { at: 75, dur: 0, title: 'Chorus' }, { at: 123.5, dur: 0, title: 'Bridge' }, { at: 180, dur: 0, title: 'Outro' }]);
  assert.deepEqual(M.parseLabels(''), []);
  assert.deepEqual(M.parseLabels(null), []);
});

test('marker files saved as UTF-16 read as the desk decodes them', () => {
  const P = require('../../ui-dist/lib/parser.js');
  const fix = (name) => new Uint8Array(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'import', name)));
  const cases = [
    ['markers-utf16.txt', [{ at: 12.5, dur: 0, title: 'Intro – Ouvertüre' }, { at: 30.3, dur: 14.8, title: '日本語のコーラス' }]],
    ['markers-utf16be.csv', [{ at: 75, dur: 30, title: 'Refrain ʤ' }, { at: 123.5, dur: 0, title: 'Brücke' }]]
  ];
  for (const [name, want] of cases) assert.deepEqual(M.parseLabels(P.decodeText(fix(name))), want, name);
});

test('marker lists are normalised: titles, order and the 500 cap', () => {
  const long = 'x'.repeat(100);
  const got = M.parseLabels(`5\t5\t${long}\n1\t1\t   \n3\t3\tThree\n`);
  assert.deepEqual(got.map((m) => m.at), [1, 3, 5]);
  assert.equal(got[0].title, 'Marker');
  assert.equal(got[2].title, 'x'.repeat(80));
  const many = [];
  for (let i = 599; i >= 0; i--) many.push(`${i}\t${i}\tm${i}`);
  const capped = M.parseLabels(many.join('\n'));
  assert.equal(capped.length, 500);
  assert.equal(capped[0].title, 'm0');
  assert.equal(capped[499].title, 'm499');
});

test('parseWavCues reads cue points with their labels and region lengths', () => {
  const f = wav(fmt(48000), data(101), cues([[1, 48000], [2, 24000], [3, 96000], [1, 72000]]),
    adtl(labl(1, 'Drop'), ltxt(2, 48000, 'Region text'), labl(3, Buffer.from([0x43, 0x61, 0x66, 0xe9])), ltxt(3, 12000)));
  assert.deepEqual(M.parseWavCues(f), [
    { at: 0.5, dur: 1, title: 'Region text' },
    { at: 1.5, dur: 0, title: 'Drop' }, // the later point of id 1 moved it; its label stays
    { at: 2, dur: 0.3, title: 'Café' }, // not UTF-8: read as Latin-1
  ]);
  const utf = wav(fmt(1000), cues([[7, 500], [8, 1000]]), adtl(labl(7, 'Café ♪'), labl(8, '')));
  assert.deepEqual(M.parseWavCues(utf), [{ at: 0.5, dur: 0, title: 'Café ♪' }, { at: 1, dur: 0, title: 'Marker 8' }]);
  // a typed array over part of a larger buffer
  const big = Buffer.concat([Buffer.alloc(10, 0xff), utf]);
  assert.equal(M.parseWavCues(new Uint8Array(big.buffer, big.byteOffset + 10, utf.length)).length, 2);
  assert.equal(M.parseWavCues(utf.buffer.slice(utf.byteOffset, utf.byteOffset + utf.length)).length, 2);
});

test('parseWavCues survives hostile and short files', () => {
  const pts = [[1, 100], [2, 200], [3, 300]];
  const lying = wav(fmt(100), cues(pts, 10));
  assert.equal(M.parseWavCues(lying).length, 3, 'count capped by the data present');
  assert.deepEqual(M.parseWavCues(wav(cues(pts))), [], 'no fmt chunk');
  assert.deepEqual(M.parseWavCues(wav(fmt(0), cues(pts))), [], 'rate 0');
  for (const bad of [Buffer.alloc(0), Buffer.from('RIFF\0\0\0\0WAV'), Buffer.from('RIFX\0\0\0\0WAVEfmt '), null, 'text'])
    assert.deepEqual(M.parseWavCues(bad), []);
  // a chunk whose size runs far past the end stops the walk: the cue chunk after it is never reached
  const past = wav(fmt(100), chunk('junk', Buffer.alloc(4), 0x7fffffff), cues(pts));
  assert.deepEqual(M.parseWavCues(past), []);
  // the last chunk one byte short (its pad byte missing and the size one too big) is still read
  const full = wav(fmt(100), cues(pts));
  const short = Buffer.from(full.subarray(0, full.length));
  short.writeUInt32LE(4 + 24 * 3 + 1, short.length - (4 + 24 * 3) - 4);
  assert.equal(M.parseWavCues(short).length, 3);
  // a lying sub-chunk size inside the LIST ends only that walk
  const badList = wav(fmt(100), cues(pts), adtl(labl(1, 'One'), chunk('labl', Buffer.alloc(4), 5000), labl(2, 'Two')));
  assert.deepEqual(M.parseWavCues(badList).map((m) => m.title), ['One', 'Marker 2', 'Marker 3']);
});

// readWav over a file's bytes as the reading worker reads a file: by slices.
const readWav = (b) => M.readWav(b.length, (from, to) => Promise.resolve(b.subarray(from, to)));

test('readWav gives the layout and the same markers parseWavCues gives, reading no samples', async () => {
  const f = wav(fmt(48000), data(101), cues([[1, 48000], [2, 24000], [3, 96000], [1, 72000]]),
    adtl(labl(1, 'Drop'), ltxt(2, 48000, 'Region text'), labl(3, 'Three')));
  const asked = [];
  const got = await M.readWav(f.length, (from, to) => { asked.push([from, to]); return Promise.resolve(f.subarray(from, to)); });
  assert.deepEqual(got.marks, M.parseWavCues(f));
  assert.deepEqual([got.fmt.rate, got.fmt.ch, got.data, got.notice], [48000, 1, { at: 44, size: 101 }, '']);
  assert.equal(asked.length, 1, 'a small file is one window');
  assert.equal(await readWav(Buffer.from('not a wave file at all')), null);
});

test('readWav keeps the first 500 of a great many cue points and refuses endless chunks', async () => {
  const H = require('../fixtures/import/hostile-media.js');
  // one point a tenth of a second, listed latest first
  const bomb = H.wavCues(20000, { rate: 10, seconds: 2000 });
  const got = await readWav(bomb);
  assert.equal(got.marks.length, M.MAX);
  assert.deepEqual(got.marks, M.parseWavCues(bomb));
  assert.deepEqual(got.marks.slice(0, 2).map((m) => m.title), ['Cue 20000', 'Cue 19999']);
  assert.equal(got.notice, 'only the first 500 markers were read');
  assert.deepEqual(got.marks.map((m) => m.at), Array.from({ length: 500 }, (_, k) => k / 10));
  await assert.rejects(readWav(H.wavManyChunks(M.MAX_CHUNKS + 10)), (e) => e.readProblem && e.message === 'it holds too many chunks to be read');
  // past the bound after the samples: what was found is kept
  const late = H.riff([H.chunk('fmt ', H.fmt()), H.chunk('data', Buffer.alloc(16)), [Buffer.alloc(8 * (M.MAX_CHUNKS + 10))]]);
  assert.deepEqual((await readWav(late)).data, { at: 44, size: 16 });
});

test('readLabels reads the first lines of a huge marker file and says so', () => {
  const P = require('../../ui-dist/lib/parser.js');
  const H = require('../fixtures/import/hostile-media.js');
  const small = M.readLabels(H.markerFile(20), P.decodeText);
  assert.deepEqual([small.marks.length, small.notice], [20, '']);
  assert.deepEqual(M.readLabels(H.markerFile(700), P.decodeText).notice, 'only the first 500 markers were read');
  const many = M.readLabels(H.markerFile(150000), P.decodeText);
  assert.deepEqual([many.marks.length, many.notice], [500, 'only the first 100,000 lines were read']);
  // past the byte bound: cut at a line's end, UTF-16 included, so no character is broken
  const wide = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(H.markerFile(30000, 200).toString('utf8').replace(/x/g, '\u00e9'), 'utf16le')]);
  const got = M.readLabels(wide, P.decodeText);
  assert.match(got.notice, /^only the first [\d,]+ lines were read$/);
  assert.equal(got.marks[0].title, '\u00e9'.repeat(80));
});
