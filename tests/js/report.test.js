'use strict';
process.env.TZ = 'Europe/London';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const TE = require('../../ui-dist/lib/engine.js');
const RV = require('../../ui-dist/lib/report.js');

const T0 = new Date(2026, 2, 1, 10, 0).getTime(); // 10:00 local
const MIN = 60000;
const item = (id, min, extra = {}) => ({ id, title: id.toUpperCase(), description: '', speaker: '', durationSec: min * 60,
  timing: 'countdown', ...extra });
const load = (items, title = 'Show') => TE.loadProgramme(null, { title, items }, T0 - MIN);

test('report is installed on TimerEngine', () => {
  assert.equal(typeof TE.report, 'function');
});

test('a programme that never started', () => {
  const s = load(Array.from({ length: 9 }, (_, i) => item('i' + i, 5)));
  const r = TE.report(s, T0);
  assert.ok(r.rows.every((x) => x.status === 'not reached' && x.actualStart === null && x.actualMs === null &&
    x.overtimeMs === null && x.pausedMs === 0 && x.extraMs === 0));
  assert.equal(r.totals.completed, 0);
  assert.equal(r.totals.wallMs, null);
  assert.equal(r.totals.finishDelayMs, null);
  assert.equal(r.totals.netMs, 0);
  assert.equal(r.totals.plannedEnd, null);
  assert.equal(RV.summaryLine(r), '');
  assert.match(RV.html(r), /<div class="k">Items<\/div><div class="v">0 \/ 9<\/div><div class="s">9 not reached<\/div>/);
  assert.deepEqual(Object.keys(r.rows[0]), ['index', 'id', 'title', 'speaker', 'description', 'plannedStart', 'plannedMs',
    'timing', 'actualStart', 'actualEnd', 'actualMs', 'overtimeMs', 'startDelayMs', 'pausedMs', 'extraMs', 'status']);
});

test('rows: added time, clock items, exact runs, skips, the live item and its pause', () => {
  const s = load([
    item('a', 10),                                                   // +5 min added, runs 15 min
    item('b', 30, { timing: 'clock', plannedStart: T0 + 15 * MIN }), // clock, +5 min, ends 34 min after its start
    item('c', 4),                                                    // exactly on time
    item('d', 3),                                                    // jumped over
    item('e', 20)                                                    // live, paused
  ]);
  TE.start(s, T0);
  TE.addTime(s, 5 * MIN);
  TE.next(s, T0 + 15 * MIN);
  TE.addTime(s, 5 * MIN);
  TE.next(s, T0 + 49 * MIN);
  TE.goTo(s, 4, T0 + 53 * MIN);
  TE.pause(s, T0 + 55 * MIN);
  const now = T0 + 58 * MIN;
  const r = TE.report(s, now);
  const pick = (x) => [x.status, x.overtimeMs, x.actualMs, x.pausedMs, x.extraMs];
  assert.deepEqual(r.rows.map(pick), [
    ['over', 5 * MIN, 15 * MIN, 0, 5 * MIN],
    ['done', -MIN, 34 * MIN, 0, 5 * MIN],
    ['done', 0, 4 * MIN, 0, 0],
    ['skipped', null, null, 0, 0],
    ['in progress', -18 * MIN, 2 * MIN, 3 * MIN, 0]
  ]);
  assert.equal(r.rows[1].timing, 'clock');
  assert.equal(r.rows[1].startDelayMs, 0);
  const t = r.totals;
  assert.deepEqual([t.completed, t.skipped, t.notReached, t.overran, t.underran], [3, 1, 0, 1, 2]);
  assert.deepEqual([t.plannedMs, t.plannedMsOfRun, t.actualMs], [67 * MIN, 64 * MIN, 55 * MIN]);
  assert.deepEqual([t.overtimeMs, t.savedMs, t.netMs, t.pausedMs], [5 * MIN, 19 * MIN, -14 * MIN, 3 * MIN]);
  assert.deepEqual([t.actualStart, t.actualEnd, t.wallMs], [T0, now, 58 * MIN]);
  assert.equal(t.plannedStart, null);
  assert.equal(t.finishDelayMs, null);
  assert.equal(RV.summaryLine(r), 'Items that ran finished 14m 00s quicker than allotted.');
  assert.deepEqual(r.worst.map((x) => x.id), ['a']);
  const csv = RV.csv(r).split('\r\n');
  assert.deepEqual(csv[1].split(',').slice(9, 13), ['5.00', '0.00', '5.00', 'Overran']);
  assert.deepEqual(csv[5].split(',').slice(9, 13), ['-18.00', '3.00', '0.00', 'In progress']);
});

test('countdown items are measured against their plan, whatever time was added or taken off', () => {
  // [planned min, added min, minutes run, ended, overtime min, status word, CSV over/under]
  const cases = [
    [10, +5, 15, true, +5, 'Overran', '5.00'],
    [10, +5, 8, true, -2, 'On time', '-2.00'],
    [10, 0, 12, true, +2, 'Overran', '2.00'],
    [10, 0, 9, false, -1, 'In progress', '-1.00'],
    [10, -3, 9, true, -1, 'On time', '-1.00'],
    [10, -5, 7, true, -3, 'On time', '-3.00'],
    [10, -5, 7, false, -3, 'In progress', '-3.00'],
    [10, -5, 5, true, -5, 'On time', '-5.00'],
    [10, -5, 4, true, -6, 'On time', '-6.00'],
    [10, -15, 1, true, -9, 'On time', '-9.00'],
    [10, -3, 12, true, +2, 'Overran', '2.00'],
    [5, -3.5, 1.85, true, -3.15, 'On time', '-3.15'],
    [20, -19.65, 0.35, true, -19.65, 'On time', '-19.65']
  ];
  for (const [planned, added, ran, ended, over, word, csvOver] of cases) {
    const label = JSON.stringify({ planned, added, ran, ended });
    const s = load([item('a', planned), item('b', 5)]);
    TE.start(s, T0);
    TE.addTime(s, added * MIN);
    const now = T0 + Math.round(ran * MIN);
    if (ended) TE.finish(s, now);
    const r = TE.report(s, now);
    const row = r.rows[0];
    assert.equal(row.overtimeMs, Math.round(over * MIN), label);
    assert.equal(RV.statusWord(row.status), word, label);
    assert.equal(row.extraMs, added * MIN, label);
    assert.equal(r.totals.overtimeMs, Math.max(0, Math.round(over * MIN)), label);
    assert.equal(r.totals.overran, over > 0 ? 1 : 0, label);
    assert.equal(r.totals.underran, over < 0 ? 1 : 0, label);
    assert.equal(r.totals.savedMs, Math.max(0, -Math.round(over * MIN)), label);
    assert.equal(r.totals.netMs, Math.round(over * MIN), label);
    const fields = RV.csv(r).split('\r\n')[1].split(',');
    assert.deepEqual([fields[9], fields[11], fields[12]], [csvOver, added.toFixed(2), word], label);
  }
  // The sermon given 3:30 less that ran 1m 51s, as the report table shows it.
  const sermon = load([item('a', 5), item('b', 5)]);
  TE.start(sermon, T0);
  TE.addTime(sermon, -210000);
  TE.finish(sermon, T0 + 111000);
  const sermonHtml = RV.html(TE.report(sermon, T0 + 2 * MIN));
  assert.match(sermonHtml, /<td class="mono r good">\u22123m 09s<\/td><td class="mono r"><\/td><td>On time<\/td>/);
  assert.match(sermonHtml, /<div class="k">Time saved<\/div><div class="v good">3m 09s<\/div><div class="s">1 item finished early/);
  // Passing the cut zero moves the figure on by the time passed, with no jump.
  const over = (ms) => {
    const s = load([item('a', 10), item('b', 5)]);
    TE.start(s, T0);
    TE.addTime(s, -3 * MIN);
    return TE.report(s, T0 + ms).rows[0].overtimeMs;
  };
  assert.deepEqual([over(7 * MIN - 1000), over(7 * MIN), over(7 * MIN + 1000)], [-181000, -180000, -179000]);
  // The same cut item moved on by Auto at its cut zero, as the desk shows it.
  const s = load([item('a', 20), item('b', 5)]);
  TE.setMode(s, 'auto', T0);
  TE.start(s, T0);
  TE.addTime(s, -19.65 * MIN);
  assert.equal(TE.tick(s, T0 + 21200), true);
  const html = RV.html(TE.report(s, T0 + MIN));
  assert.match(html, /<td class="mono r good">\u221219m 39s<\/td><td class="mono r"><\/td><td>On time<\/td>/);
});

test('Auto taking over an item in overtime keeps the overrun in the report', () => {
  // [take-over, seconds past zero at the take-over, paused for (s) before it]
  const cases = [['mode', 35, 0], ['hold', 35, 0], ['mode', 0.6, 0], ['mode', 35, 60]];
  for (const [how, past, pausedSec] of cases) {
    const label = JSON.stringify({ how, past, pausedSec });
    const s = load([item('a', 5), item('b', 5), item('c', 5)]);
    TE.start(s, T0);
    if (how === 'hold') { TE.setMode(s, 'auto', T0); TE.setHold(s, true, T0); }
    let at = T0 + 5 * MIN + past * 1000;
    if (pausedSec) { TE.pause(s, at); TE.resume(s, at + pausedSec * 1000); at += pausedSec * 1000; }
    for (let t = T0; t < at; t += 200) TE.tick(s, t);
    assert.equal(s.currentIndex, 0, label);
    if (how === 'hold') TE.setHold(s, false, at); else TE.setMode(s, 'auto', at);
    TE.tick(s, at + 200);
    assert.equal(s.currentIndex, 1, label);
    const r = TE.report(s, at + MIN);
    assert.equal(r.rows[0].overtimeMs, past * 1000, label);
    assert.equal(r.rows[0].status, 'over', label);
    assert.equal(r.totals.overtimeMs, past * 1000, label);
    assert.equal(r.rows[1].actualStart, at, label);
    // The next item starts with its whole length.
    assert.equal(TE.view(s, at + 200).remainingMs, 5 * MIN - 200, label);
  }
});

test('status words, counts and colours follow the whole seconds shown', () => {
  // [over or under in ms, status word, over / under cell, its class, counted as overran, as early]
  const cases = [
    [0, 'On time', '0s', '', false, false],
    [1, 'On time', '0s', '', false, false],
    [499, 'On time', '0s', '', false, false],
    [500, 'Overran', '+1s', ' bad', true, false],
    [90_000, 'Overran', '+1m 30s', ' bad', true, false],
    [-1, 'On time', '0s', '', false, false],
    [-499, 'On time', '0s', '', false, false],
    [-500, 'On time', '\u22121s', ' good', false, true],
    [-61_000, 'On time', '\u22121m 01s', ' good', false, true],
  ];
  const s = load(cases.map((c, i) => item('i' + i, 2, { title: 'Item ' + i })));
  let t = T0;
  TE.start(s, t);
  cases.forEach(([ms], i) => {
    t += 2 * MIN + ms;
    if (i < cases.length - 1) TE.next(s, t); else TE.finish(s, t);
  });
  const r = TE.report(s, t);
  const h = RV.html(r);
  const csv = RV.csv(r).split('\r\n');
  cases.forEach(([ms, word, cell, cls], i) => {
    assert.equal(r.rows[i].overtimeMs, ms, 'the row keeps its milliseconds');
    assert.match(h, new RegExp('<div class="rt">Item ' + i + '</div></td>(<td[^>]*>[^<]*</td>){5}<td class="mono r' + cls + '">' +
      cell.replace('+', '\\+') + '</td><td class="mono r"></td><td>' + word + '</td></tr>'), String(ms));
    assert.equal(csv[i + 1].split(',')[12], word, 'CSV ' + ms);
  });
  const overran = cases.filter((c) => c[4]).length, early = cases.filter((c) => c[5]).length;
  assert.deepEqual([r.totals.overran, r.totals.underran], [overran, early]);
  assert.match(h, new RegExp('<div class="s">' + overran + ' items overran</div>'));
  assert.match(h, new RegExp('<div class="s">' + early + ' items finished early</div>'));
  assert.deepEqual(r.worst.map((x) => x.title), ['Item 4', 'Item 3']);

  // A live item a moment under its time is not yet counted early; nor is a total shown as 0s coloured.
  const live = load([item('a', 1), item('b', 1)]);
  TE.start(live, T0);
  TE.next(live, T0 + MIN + 300);
  const rl = TE.report(live, T0 + MIN + 300 + MIN - 200);
  assert.deepEqual([rl.rows[1].status, rl.totals.overran, rl.totals.underran], ['in progress', 0, 0]);
  assert.match(RV.html(rl), /<div class="k">Total overtime<\/div><div class="v">0s<\/div><div class="s">0 items overran<\/div>/);
});

test('planned end, late starts, finish against plan and the biggest overruns', () => {
  const at = (m) => T0 + m * MIN;
  const planned = [item('a', 10, { plannedStart: at(0) }), item('b', 10, { plannedStart: at(10) }),
    item('c', 10, { plannedStart: at(20) }), item('d', 10, { plannedStart: at(30) })];
  const s = load(planned);
  // Overruns of 3, 5, 5 and 1 min; starts 0, 3, 8 and 13 min late.
  TE.start(s, at(0));
  TE.next(s, at(13));
  TE.next(s, at(28));
  TE.next(s, at(43));
  TE.finish(s, at(54));
  const r = TE.report(s, at(60));
  assert.deepEqual(r.rows.map((x) => x.overtimeMs), [3 * MIN, 5 * MIN, 5 * MIN, MIN]);
  assert.deepEqual(r.worst.map((x) => x.id), ['b', 'c', 'a']);
  assert.equal(r.totals.plannedEnd, at(40));
  assert.equal(r.totals.lateStarts, 3);
  assert.equal(r.totals.finishDelayMs, 14 * MIN);
  assert.equal(RV.summaryLine(r), 'The programme finished 14m 00s later than planned.');

  const cases = [[59999, 'The programme finished on time.'], [-59999, 'The programme finished on time.'],
    [60000, 'The programme finished 1m 00s later than planned.'], [-90000, 'The programme finished 1m 30s earlier than planned.']];
  for (const [delta, line] of cases) {
    const st = load(planned);
    TE.start(st, at(0));
    TE.finish(st, at(40) + delta);
    assert.equal(RV.summaryLine(TE.report(st, at(90))), line, String(delta));
  }
  // Only the first item planned: its start plus every duration.
  const loose = load([item('a', 10, { plannedStart: at(0) }), item('b', 7), item('c', 8, { plannedStart: at(100) })]);
  assert.equal(TE.report(loose, at(0)).totals.plannedEnd, at(25));
  // Start delay of exactly a minute: coloured in the table, not a late start.
  const one = load([item('a', 10, { plannedStart: at(0) }), item('b', 10, { plannedStart: at(10) })]);
  TE.start(one, at(1));
  const ro = TE.report(one, at(2));
  assert.equal(ro.totals.lateStarts, 0);
  assert.match(RV.html(ro), /<td class="mono bad">\+1m 00s<\/td>/);
});

test('ReportView.html and standalone: structure, escaping and classes', () => {
  const s = load([item('a', 10, { title: 'Tom & "Jerry" <b>', speaker: "O'Neil <x>" }), item('b', 5)], 'Fish & <Chips>');
  TE.start(s, T0);
  TE.addTime(s, 60000);
  const r = TE.report(s, T0 + 12 * MIN);
  const h = RV.html(r);
  assert.ok(h.startsWith('<div class="rep"><div class="rep-head"><div><h1>Fish &amp; &lt;Chips&gt;</h1><div class="rep-sub">'));
  assert.match(h, /Report generated [^<]+ · <b>programme still in progress<\/b>/);
  assert.match(h, /<p class="rep-summary">Items that ran took 2m 00s longer than allotted\.<\/p>/);
  assert.match(h, /<div class="rt">Tom &amp; &quot;Jerry&quot; &lt;b&gt;<\/div><div class="rs">O'Neil &lt;x&gt;<\/div>/);
  assert.match(h, /<tr class="st-in-progress">/);
  assert.match(h, /<tr class="st-not-reached">/);
  assert.match(h, /<td class="mono r bad">\+2m 00s<\/td>/);
  assert.match(h, /<div class="k">Total overtime<\/div><div class="v bad">2m 00s<\/div><div class="s">1 item overran<\/div>/);
  assert.match(h, /<div class="k">Time saved<\/div><div class="v">0s<\/div><div class="s">0 items finished early<\/div>/);
  assert.match(h, /<p class="rep-note"><b>Biggest overruns:<\/b> Tom &amp; &quot;Jerry&quot; &lt;b&gt; \(\+2m 00s\)<\/p>/);
  assert.equal((h.match(/<th[ >]/g) || []).length, 10);
  assert.equal((h.match(/<div class="rep-card">/g) || []).length, 6);
  const doc = RV.standalone(r, '.rep{color:red}');
  assert.ok(doc.startsWith('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Fish &amp; &lt;Chips&gt; — report</title><style>.rep{color:red}'));
  assert.match(doc, /body\{background:#fff;color:#111;font-family:-apple-system,"Segoe UI",Roboto,Arial,sans-serif;margin:24px\}<\/style><\/head><body class="print-report"><div class="rep">/);
  TE.finish(s, T0 + 13 * MIN);
  assert.doesNotMatch(RV.html(TE.report(s, T0 + 14 * MIN)), /still in progress/);
});

test('CSV: golden file of a small finished report', () => {
  const s = load([
    item('a', 10, { title: 'Welcome, all', speaker: 'Ann "A" Lee', plannedStart: T0, description: 'Doors\nopen' }),
    item('b', 1.5, { title: 'Short', plannedStart: T0 + 10 * MIN }),
    item('c', 20, { title: 'Never', description: 'cut\rshort' })
  ], 'Gala');
  TE.start(s, T0 + 7500);
  TE.addTime(s, 90000);
  TE.next(s, T0 + 11 * MIN);
  TE.pause(s, T0 + 11 * MIN + 30000);
  TE.resume(s, T0 + 12 * MIN);
  TE.finish(s, T0 + 12 * MIN + 59999);
  const got = RV.csv(TE.report(s, T0 + 13 * MIN));
  const want = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'report', 'small-report.csv'), 'utf8');
  assert.equal(got, want);
  assert.ok(got.startsWith('\ufeff#,Title,'));
  assert.ok(!got.endsWith('\n'));
});

test('CSV minutes: two decimals, halves away from zero, the minus sign kept', () => {
  const s = load([item('a', 1)]);
  TE.start(s, T0);
  const cases = [[7500, '0.13'], [-7500, '-0.13'], [90000, '1.50'], [-1, '-0.00'], [299, '0.00'], [300, '0.01'],
    [-300, '-0.01'], [0, '0.00'], [123456789, '2057.61'], [null, '']];
  for (const [ms, want] of cases) {
    const r = TE.report(s, T0 + 1000);
    r.rows[0].extraMs = ms;
    assert.equal(RV.csv(r).split('\r\n')[1].split(',')[11], want, String(ms));
  }
});

test('CSV: outside text that a spreadsheet would run as a formula gets an apostrophe; plain numbers stay', () => {
  const cases = [
    ['=HYPERLINK("http://x.test","<b>win</b>")', `"'=HYPERLINK(""http://x.test"",""<b>win</b>"")"`],
    ['<script>alert(1)</script>', '<script>alert(1)</script>'],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['+cmd|x', "'+cmd|x"],
    ['-x', "'-x"],
    ['-', "'-"],
    ['-5 min warm-up', "'-5 min warm-up"],
    ['+44 20 7946 0000', "'+44 20 7946 0000"],
    ['-1+1+HYPERLINK("http://x.test")', `"'-1+1+HYPERLINK(""http://x.test"")"`],
    ["+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"],
    ['\t=1+1', "'\t=1+1"],
    ['\r=1+1', `"'\r=1+1"`],
    ['-12.5', '-12.5'],
    ['+3', '+3'],
    ['a=b', 'a=b'],
    [' =1', ' =1'],
    ['', '']
  ];
  const s = load(cases.map(([title], i) => item('i' + i, 1, { title, speaker: title, description: title })));
  TE.start(s, T0);
  TE.addTime(s, -2 * MIN);
  const lines = RV.csv(TE.report(s, T0 + 3 * MIN)).slice(1).split('\r\n');
  cases.forEach(([title, want], i) => {
    const line = lines[i + 1];
    assert.ok(line.startsWith(`${i + 1},${want},${want},`), `${title} -> ${line}`);
    assert.ok(line.endsWith(`,${want}`), `description of ${title}`);
  });
  // The first item ran into overtime: its minus figures stay numbers.
  assert.match(lines[1], /,-2\.00,/);
});
