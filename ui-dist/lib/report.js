/* After-event report: planned versus actual for the run in a programme state
 * (TimerEngine.report), and its forms (ReportView): summary, HTML, a whole
 * page, CSV. Load after engine.js and desk.js. */
(function (root) {
  'use strict';

  var TE = typeof root.TimerEngine !== 'undefined' ? root.TimerEngine
    : typeof require === 'function' ? require('./engine.js') : null;
  var Logic = typeof root.DeskLogic !== 'undefined' ? root.DeskLogic
    : typeof require === 'function' ? require('./desk.js') : null;
  var TK = typeof root.TextKit !== 'undefined' ? root.TextKit
    : typeof require === 'function' ? require('./text.js') : null;
  var esc = Logic.esc;

  var DASH = '\u2014';
  var WORDS = { 'done': 'On time', 'over': 'Overran', 'in progress': 'In progress', 'skipped': 'Skipped',
    'not reached': 'Not reached' };

  function hasStart(t) { return typeof t === 'number' && isFinite(t) && t !== 0; }
  // Whole seconds with their sign, as the report shows a duration: statuses, counts and colours
  // follow them, so an item within half a second of its time is on time (never "Overran +0s").
  function shownSec(ms) { return ms == null ? 0 : (ms < 0 ? -1 : 1) * Math.round(Math.abs(ms) / 1000); }
  function num(v) { var n = Number(v); return isFinite(n) ? n : 0; }

  // Running time of the item without its pauses; a running pause stops it at the pause start.
  function elapsed(state, item, rec, now) {
    if (typeof TE.elapsedOf === 'function') return TE.elapsedOf(state, item, now);
    var end = rec.actualEnd != null ? rec.actualEnd
      : state.paused && state.pausedAt != null && state.items[state.currentIndex] === item ? state.pausedAt : now;
    return Math.max(0, end - rec.actualStart - num(rec.pausedMs));
  }

  function report(state, now) {
    var items = state && Array.isArray(state.items) ? state.items : [];
    var records = state && state.records && typeof state.records === 'object' ? state.records : {};
    var rows = items.map(function (it, i) {
      var rec = Object.prototype.hasOwnProperty.call(records, it.id) ? records[it.id] : null;
      var row = {
        index: i + 1, id: it.id, title: it.title,
        speaker: it.speaker || '', description: it.description || '',
        plannedStart: it.plannedStart == null ? null : it.plannedStart,
        plannedMs: num(it.durationSec) * 1000,
        timing: TE.isClock(it) ? 'clock' : 'countdown',
        actualStart: null, actualEnd: null, actualMs: null, overtimeMs: null, startDelayMs: null,
        pausedMs: 0, extraMs: 0, status: 'not reached'
      };
      if (rec && rec.skipped && rec.actualStart == null) {
        row.status = 'skipped';
      } else if (rec && rec.actualStart != null) {
        var live = i === state.currentIndex;
        row.actualStart = rec.actualStart;
        row.actualEnd = rec.actualEnd == null ? null : rec.actualEnd;
        row.actualMs = elapsed(state, it, rec, now);
        row.pausedMs = num(rec.pausedMs) +
          (rec.actualEnd == null && state.paused && live && state.pausedAt != null ? now - state.pausedAt : 0);
        row.extraMs = num(rec.extraMs);
        // Countdown items are measured against their planned length, time added or
        // taken off shown beside it; for clock items added time moves the planned end.
        row.overtimeMs = row.timing === 'clock' ? -TE.remainingOf(state, it, now)
          : TE.overrunOf(row.actualMs, row.plannedMs);
        row.status = rec.actualEnd != null ? (shownSec(row.overtimeMs) > 0 ? 'over' : 'done') : 'in progress';
        if (hasStart(it.plannedStart)) row.startDelayMs = rec.actualStart - it.plannedStart;
      }
      return row;
    });

    var ran = rows.filter(function (r) { return r.actualMs != null; });
    function sum(list, f) { return list.reduce(function (a, r) { return a + f(r); }, 0); }
    var first = items[0];
    var plannedEnd = null;
    if (first && hasStart(first.plannedStart)) {
      if (items.every(function (it) { return hasStart(it.plannedStart); })) {
        plannedEnd = Math.max.apply(null, items.map(function (it) { return it.plannedStart + num(it.durationSec) * 1000; }));
      } else {
        plannedEnd = first.plannedStart + sum(items, function (it) { return num(it.durationSec) * 1000; });
      }
    }
    var actualStart = state && state.startedAt != null ? state.startedAt : null;
    var actualEnd = state && state.finishedAt != null ? state.finishedAt
      : state && state.status === 'running' ? now : null;
    var totals = {
      items: rows.length,
      completed: rows.filter(function (r) { return r.status === 'done' || r.status === 'over'; }).length,
      skipped: rows.filter(function (r) { return r.status === 'skipped'; }).length,
      notReached: rows.filter(function (r) { return r.status === 'not reached'; }).length,
      overran: rows.filter(function (r) { return shownSec(r.overtimeMs) > 0; }).length,
      underran: rows.filter(function (r) { return shownSec(r.overtimeMs) < 0; }).length,
      plannedMs: sum(rows, function (r) { return r.plannedMs; }),
      plannedMsOfRun: sum(ran, function (r) { return r.plannedMs; }),
      actualMs: sum(ran, function (r) { return r.actualMs; }),
      overtimeMs: sum(ran, function (r) { return r.overtimeMs > 0 ? r.overtimeMs : 0; }),
      savedMs: sum(ran, function (r) { return r.overtimeMs < 0 ? -r.overtimeMs : 0; }),
      netMs: sum(ran, function (r) { return r.overtimeMs; }),
      pausedMs: sum(ran, function (r) { return r.pausedMs; }),
      lateStarts: rows.filter(function (r) { return r.startDelayMs != null && r.startDelayMs > 60000; }).length,
      plannedStart: first ? (hasStart(first.plannedStart) ? first.plannedStart : null) : null,
      plannedEnd: plannedEnd,
      actualStart: actualStart,
      actualEnd: actualEnd,
      wallMs: actualStart != null && actualEnd != null ? actualEnd - actualStart : null,
      finishDelayMs: actualEnd != null && plannedEnd != null ? actualEnd - plannedEnd : null
    };
    var worst = ran.filter(function (r) { return shownSec(r.overtimeMs) > 0; })
      .map(function (r, k) { return { r: r, k: k }; })
      .sort(function (a, b) { return b.r.overtimeMs - a.r.overtimeMs || a.k - b.k; })
      .slice(0, 3).map(function (e) { return e.r; });
    return {
      title: state ? state.title : '', generatedAt: now, status: state ? state.status : 'ready',
      rows: rows, totals: totals, worst: worst
    };
  }

  // ---- shared formats ------------------------------------------------------

  function word(status) { return Object.prototype.hasOwnProperty.call(WORDS, status) ? WORDS[status] : String(status); }
  function signClass(v) { return v > 0 ? 'bad' : v < 0 ? 'good' : ''; }
  // A row's over / under: no sign on a value shown as 0s.
  function overText(r) { return r.overtimeMs == null ? DASH : TE.fmtDuration(shownSec(r.overtimeMs) * 1000, true); }
  function plural(n, one) { return n + ' ' + one + (n === 1 ? '' : 's'); }
  function timeSec(t) {
    if (!hasStart(t)) return DASH;
    return new Date(t).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  }
  function longDate(t) {
    return new Date(t).toLocaleDateString([], { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
  }
  function reportDay(totals) {
    var t = hasStart(totals.actualStart) ? totals.actualStart : hasStart(totals.plannedStart) ? totals.plannedStart : null;
    return t == null ? '' : longDate(t);
  }

  function summaryLine(rep) {
    var t = rep.totals;
    if (t.finishDelayMs != null) {
      var size = Math.abs(t.finishDelayMs);
      if (size < 60000) return 'The programme finished on time.';
      return 'The programme finished ' + TE.fmtDuration(size) + ' ' +
        (t.finishDelayMs > 0 ? 'later' : 'earlier') + ' than planned.';
    }
    if (t.netMs > 0) return 'Items that ran took ' + TE.fmtDuration(t.netMs) + ' longer than allotted.';
    if (t.netMs < 0) return 'Items that ran finished ' + TE.fmtDuration(-t.netMs) + ' quicker than allotted.';
    return '';
  }

  // The six summary cards, shared with the PDF writer.
  function cards(rep) {
    var t = rep.totals;
    var items = [];
    if (t.skipped) items.push(t.skipped + ' skipped');
    if (t.notReached) items.push(t.notReached + ' not reached');
    var late = t.lateStarts;
    return [
      { label: 'Planned', value: TE.fmtTime(t.plannedStart) + ' \u2013 ' + TE.fmtTime(t.plannedEnd),
        sub: TE.fmtDuration(t.plannedMs), cls: '' },
      { label: 'Actual', value: TE.fmtTime(t.actualStart) + ' \u2013 ' + TE.fmtTime(t.actualEnd),
        sub: TE.fmtDuration(t.wallMs), cls: '' },
      { label: 'Finish vs plan', value: t.finishDelayMs == null ? DASH : TE.fmtDuration(t.finishDelayMs, true),
        sub: t.finishDelayMs > 0 ? 'late' : t.finishDelayMs < 0 ? 'early' : '', cls: signClass(t.finishDelayMs) },
      { label: 'Total overtime', value: TE.fmtDuration(t.overtimeMs), sub: plural(t.overran, 'item') + ' overran',
        cls: shownSec(t.overtimeMs) !== 0 ? 'bad' : '' },
      { label: 'Time saved', value: TE.fmtDuration(t.savedMs), sub: plural(t.underran, 'item') + ' finished early',
        cls: shownSec(t.savedMs) !== 0 ? 'good' : '' },
      { label: 'Items', value: t.completed + ' / ' + t.items, parts: items, late: late, cls: '' }
    ];
  }

  function itemsSub(card, lateWord) {
    var parts = card.parts.slice();
    if (card.late) parts.push(card.late + lateWord);
    return parts.length ? parts.join(' \u00b7 ') : 'all completed';
  }

  function html(rep) {
    var t = rep.totals;
    var out = ['<div class="rep">'];
    out.push('<div class="rep-head"><div><h1>' + esc(rep.title) + '</h1><div class="rep-sub">' + reportDay(t) +
      '</div></div><div class="rep-gen">Report generated ' + new Date(rep.generatedAt).toLocaleString() +
      (rep.status !== 'finished' ? ' \u00b7 <b>programme still in progress</b>' : '') + '</div></div>');
    out.push('<p class="rep-summary">' + esc(summaryLine(rep)) + '</p>');
    out.push('<div class="rep-cards">');
    cards(rep).forEach(function (c) {
      var sub = c.label === 'Items' ? itemsSub(c, ' started late') : c.sub;
      out.push('<div class="rep-card"><div class="k">' + c.label + '</div><div class="v' + (c.cls ? ' ' + c.cls : '') +
        '">' + c.value + '</div><div class="s">' + sub + '</div></div>');
    });
    out.push('</div>');
    if (rep.worst.length) {
      out.push('<p class="rep-note"><b>Biggest overruns:</b> ' + rep.worst.map(function (r) {
        return esc(r.title) + ' (+' + TE.fmtDuration(r.overtimeMs) + ')';
      }).join(', ') + '</p>');
    }
    out.push('<table class="rep-table"><thead><tr><th>#</th><th>Item</th><th>Planned start</th><th>Actual start</th>' +
      '<th>Start delay</th><th class="r">Allotted</th><th class="r">Actual</th><th class="r">Over / under</th>' +
      '<th class="r">Paused</th><th>Status</th></tr></thead><tbody>');
    rep.rows.forEach(function (r) {
      var delayCls = r.startDelayMs != null && r.startDelayMs > 59999 ? ' bad'
        : r.startDelayMs != null && r.startDelayMs < -59999 ? ' good' : '';
      var sc = signClass(shownSec(r.overtimeMs));
      out.push('<tr class="st-' + esc(String(r.status).replace(' ', '-')) + '">' +
        '<td>' + r.index + '</td>' +
        '<td><div class="rt">' + esc(r.title) + '</div>' + (r.speaker ? '<div class="rs">' + esc(r.speaker) + '</div>' : '') + '</td>' +
        '<td class="mono">' + TE.fmtTime(r.plannedStart) + '</td>' +
        '<td class="mono">' + timeSec(r.actualStart) + '</td>' +
        '<td class="mono' + delayCls + '">' + TE.fmtDuration(r.startDelayMs, true) + '</td>' +
        '<td class="mono r">' + TE.fmtDuration(r.plannedMs) + '</td>' +
        '<td class="mono r">' + TE.fmtDuration(r.actualMs) + '</td>' +
        '<td class="mono r' + (sc ? ' ' + sc : '') + '">' + overText(r) + '</td>' +
        '<td class="mono r">' + (r.pausedMs ? TE.fmtDuration(r.pausedMs) : '') + '</td>' +
        '<td>' + esc(word(r.status)) + '</td></tr>');
    });
    out.push('</tbody></table></div>');
    return out.join('');
  }

  function standalone(rep, css) {
    return '<!DOCTYPE html><html><head><meta charset="utf-8"><title>' + esc(rep.title) + ' \u2014 report</title><style>' +
      (css || '') + '\nbody{background:#fff;color:#111;font-family:-apple-system,"Segoe UI",Roboto,Arial,sans-serif;' +
      'margin:24px}</style></head><body class="print-report">' + html(rep) + '</body></html>';
  }

  // ---- CSV -----------------------------------------------------------------

  function pad2(n) { return (n < 10 ? '0' : '') + n; }
  function csvTime(t) {
    if (!hasStart(t)) return '';
    var d = new Date(t);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' +
      pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }
  // Minutes with two decimals, halves away from zero, worked out in whole
  // hundredths so binary fractions never tip a half the wrong way.
  function csvMin(ms) {
    if (ms == null || !isFinite(ms)) return '';
    var a = Math.abs(ms);
    var q = Math.floor(a / 600);
    if ((a - q * 600) * 2 >= 600) q += 1;
    var frac = q % 100;
    return (ms < 0 ? '-' : '') + Math.floor(q / 100) + '.' + (frac < 10 ? '0' : '') + frac;
  }
  // Every cell goes through the app's one formula guard and quoting: titles, speakers and notes
  // come from imported files and phones, and a plain number passes unchanged.
  var textCell = TK.csvCell;

  function csv(rep) {
    var t = rep.totals;
    var lines = [['#', 'Title', 'Speaker', 'Planned start', 'Actual start', 'Actual end', 'Start delay (min)',
      'Allotted (min)', 'Actual (min)', 'Over(+)/under(-) (min)', 'Paused (min)', 'Time added (min)', 'Status',
      'Description']];
    rep.rows.forEach(function (r) {
      lines.push([r.index, textCell(r.title), textCell(r.speaker), csvTime(r.plannedStart), csvTime(r.actualStart), csvTime(r.actualEnd),
        csvMin(r.startDelayMs), csvMin(r.plannedMs), csvMin(r.actualMs), csvMin(r.overtimeMs), csvMin(r.pausedMs),
        csvMin(r.extraMs), word(r.status), textCell(r.description)]);
    });
    lines.push([]);
    lines.push(['', 'TOTALS', '', csvTime(t.plannedStart), csvTime(t.actualStart), csvTime(t.actualEnd), '',
      csvMin(t.plannedMs), csvMin(t.actualMs), csvMin(t.netMs), csvMin(t.pausedMs), '',
      t.completed + '/' + t.items + ' completed', summaryLine(rep)]);
    lines.push(['', 'Total overtime (min)', '', '', '', '', '', '', '', csvMin(t.overtimeMs)]);
    lines.push(['', 'Finish vs plan (min)', '', '', '', '', '', '', '', csvMin(t.finishDelayMs)]);
    return TK.csvText(lines);
  }

  var ReportView = {
    summaryLine: summaryLine,
    html: html,
    standalone: standalone,
    csv: csv,
    csvText: textCell,
    // Shared with the PDF writer so both forms say the same.
    statusWord: word,
    overText: overText,
    overSign: function (r) { return shownSec(r.overtimeMs); },
    cards: cards,
    itemsSub: itemsSub
  };

  if (TE) TE.report = report;
  if (typeof module !== 'undefined' && module.exports) module.exports = ReportView;
  else root.ReportView = ReportView;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
