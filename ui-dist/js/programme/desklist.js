/* Desk list and live panel: the programme list with its marks, the live item's clock card,
 * the figures under it, the header chip while the list is hidden, and the clock's fitting. */
var DeskList = (function () {
  'use strict';
  /* global UI, DeskLogic, TimerEngine, ReportView, Screens, Cues */
  var $ = UI.$, on = UI.on, show = UI.show, setText = UI.setText, setHTML = UI.setHTML, esc = UI.esc;

  function init(desk) {
    var card = $('clockcard');
    var fitKey = '';
    var chipKey = '';

    on($('list'), 'click', onListClick);
    on($('hdrLive'), 'click', function () { desk.setListHidden(false); });
    window.addEventListener('resize', onResize);
    if (typeof ResizeObserver !== 'undefined' && card) new ResizeObserver(function () { refit(); }).observe(card);
    requestAnimationFrame(function () { setTimeout(warmRows, 0); });

    return { renderList: renderList, tickHero: tickHero, refit: refit, forgetChip: forgetChip };

    function setCls(el, c) { if (el && el.className !== c) el.className = c; }

    // ---- figures ------------------------------------------------------------
    function figure(el, text, cls, tip) {
      if (!el) return;
      setText(el, text);
      el.classList.toggle('bad', cls === 'bad');
      el.classList.toggle('good', cls === 'good');
      var t = tip || '';
      if (el.title !== t) el.title = t;
    }

    // ---- the list -----------------------------------------------------------
    function dayLabel(ms) {
      return UI.dateText(ms, { weekday: 'short', day: 'numeric', month: 'short' });
    }

    function mark(text, cls, tip) {
      return '<span class="chip' + (cls ? ' ' + cls : '') + '"' + (tip ? ' title="' + esc(tip) + '"' : '') + '>' + esc(text) + '</span>';
    }

    function rowHtml(cls, i, it, sub) {
      return '<div class="' + cls + '" data-i="' + i + '"><div class="it-top"><span class="it-num">' + (i + 1) + '</span>' +
        '<span class="it-title" title="' + esc(it.title) + '">' + esc(it.title) + '</span>' +
        '<span class="it-dur">' + esc(TimerEngine.fmtDuration(it.durationSec * 1000)) + '</span>' +
        '<button type="button" class="it-gear it-cue" data-cue="1" title="Open this item\u2019s timeline: tags for each department along its time" aria-label="Item timeline">\ud83d\udd58</button>' +
        '<button type="button" class="it-gear" data-gear="1" title="Settings for this item: title, time, speaker, notes\u2026" aria-label="Item settings">\u2699</button>' +
        '</div>' + (sub.length ? '<div class="it-sub">' + sub.join(' ') + '</div>' : '') + '</div>';
    }

    // A weight or size of type the page has not drawn before costs WebKit a fontconfig search
    // for every family in the desk's font list that is not installed, some 25 ms in all. A row
    // changes its type as the programme runs (a done row's title is lighter), so the first item
    // start of a session paid that inside the Next. Once the desk has painted, a row of each
    // kind is styled out of sight and taken away again, so those searches are done while idle.
    function warmRows() {
      var box = $('list');
      if (!box) return;
      var it = { title: 'Item', durationSec: 300 };
      var sub = ['<span class="it-time">09:00</span>', mark('skipped', 'skip'), mark('+1:00', 'over'), mark('\u22121:00', 'under'),
        mark('\u25cf LIVE', 'live'), mark('PAUSED', 'live paused'), '<span class="it-speaker">Speaker</span>'];
      var warm = document.createElement('div');
      warm.setAttribute('aria-hidden', 'true');
      warm.style.cssText = 'position:absolute;left:0;top:0;width:300px;visibility:hidden;pointer-events:none';
      warm.innerHTML = '<div class="day">Mon 1 Jan</div><div class="sec-head">PART</div>' +
        ['item', 'item current', 'item current paused', 'item upnext', 'item done'].map(function (cls, i) { return rowHtml(cls, i, it, sub); }).join('');
      box.appendChild(warm);
      Array.prototype.forEach.call(warm.querySelectorAll('*'), function (el) { void getComputedStyle(el).fontFamily; });
      void warm.offsetHeight;
      warm.remove();
    }

    function renderList() {
      var box = $('list');
      if (!box) return;
      var list = desk.items();
      var st = desk.state();
      if (!list.length) {
        box.innerHTML = '<div class="list-empty"><p><b>No programme loaded.</b></p>' +
          '<p class="muted">Import a CSV, Excel or JSON file, or build one by hand.</p>' +
          '<button type="button" class="btn primary" id="emptyImport">Import programme\u2026</button> ' +
          '<button type="button" class="btn" id="emptyCreate">Create by hand</button></div>';
        on($('emptyImport'), 'click', function () { var f = $('fileInput'); if (f) f.click(); });
        on($('emptyCreate'), 'click', function () { desk.openEditor(null, false); });
        return;
      }
      var running = st.status === 'running';
      var ot = TimerEngine.normOt(st.ot);
      var html = '';
      var lastDay = '';
      list.forEach(function (it, i) {
        var r = st.records ? st.records[it.id] : null;
        if (typeof it.plannedStart === 'number' && it.plannedStart) {
          var dl = dayLabel(it.plannedStart);
          if (dl && dl !== lastDay) html += '<div class="day">' + esc(dl) + '</div>';
          if (dl) lastDay = dl;
        }
        if (it.header && it.header.text) {
          var hc = DeskLogic.color(it.header.color) || 'var(--accent)';
          html += '<div class="sec-head" style="--sec:' + hc + ';color:' + hc + '" title="' + esc(it.header.text) + '">' +
            esc(String(it.header.text).toUpperCase()) + '</div>';
        }
        var live = i === st.currentIndex && running;
        var cls = 'item';
        if (live) cls += ' current' + (st.paused ? ' paused' : '');
        if (running && i === st.currentIndex + 1) cls += ' upnext';
        if (r && r.actualEnd != null) cls += ' done';
        var sub = [];
        if (it.plannedStart) sub.push('<span class="it-time">' + esc(TimerEngine.fmtTime(it.plannedStart)) + '</span>');
        if (TimerEngine.isClock(it)) {
          var to = TimerEngine.fmtTime(it.plannedStart + it.durationSec * 1000);
          sub.push(mark('\ud83d\udd50 to ' + to, 'skip', 'Counts down to ' + to));
        }
        if (it.overtime === false && ot.atZero !== 'stop') sub.push(mark('\u23f9 stops at 0', 'skip', 'Stops at 00:00 (no overtime)'));
        else if (it.overtime === true && ot.atZero === 'stop') sub.push(mark('\uff0b runs over', 'skip', 'Counts into overtime (+), unlike the programme setting'));
        if (it.look) {
          var ln = String(Screens.lookName(it.look) || '');
          var cut = ln.indexOf(' (');
          sub.push(mark('\ud83d\udda5 ' + (cut >= 0 ? ln.slice(0, cut) : ln), 'skip', 'The main screen switches to this while the item is live'));
        }
        if (it.looks && Object.keys(it.looks).length) {
          var keys = Object.keys(it.looks);
          var outs = Screens.list() || [];
          var tip = keys.map(function (id) {
            var o = outs.filter(function (x) { return x && x.id === id; })[0];
            return (o ? o.name : 'Screen') + ': ' + Screens.lookName(it.looks[id]);
          }).join('\n');
          sub.push(mark('\ud83d\udda5 +' + keys.length + (keys.length === 1 ? ' screen' : ' screens'), 'skip', tip));
        }
        if (it.speaker) sub.push('<span class="it-speaker">' + esc(it.speaker) + '</span>');
        if (live) sub.push(mark(st.paused ? 'PAUSED' : '\u25cf LIVE', 'live' + (st.paused ? ' paused' : '')));
        else {
          var rm = DeskLogic.runMark(it, r);
          if (rm) sub.push(mark(rm.text, rm.cls));
        }
        html += rowHtml(cls, i, it, sub);
      });
      box.innerHTML = html;
      var liveRow = box.querySelector('.item.current');
      if (liveRow && liveRow.scrollIntoView) liveRow.scrollIntoView({ block: 'nearest' });
    }

    function onListClick(e) {
      var row = e.target.closest('.item[data-i]');
      if (!row || !desk.state()) return;
      var i = +row.getAttribute('data-i');
      if (e.target.closest('[data-gear]')) { desk.openItemSettings(i); return; }
      if (e.target.closest('[data-cue]')) {
        var it0 = desk.items()[i];
        if (Cues.open && it0) Cues.open(it0.id);
        return;
      }
      var st = desk.state();
      if (i === st.currentIndex && st.status === 'running') return;
      var it = desk.items()[i];
      if (!it) return;
      desk.ask(DeskLogic.jumpQuestion(st.status, it.title), 'Start item').then(function (yes) { if (yes) desk.act('goTo', i); });
    }

    // ---- the live panel -----------------------------------------------------
    function tip(el) {
      if (!el) return;
      var t = (el.textContent || '').trim();
      if (el.title !== t) el.title = t;
    }

    function tickHero() {
      var st = desk.state();
      if (!st || !card) return;
      var now = Date.now();
      var v = TimerEngine.view(st, now);
      var ot = TimerEngine.normOt(st.ot);
      var list = desk.items();
      setCls(card, DeskLogic.cardClass(st, v, ot));
      var nowText;
      nowText = UI.dateText(now, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
      setText($('stNow'), nowText);
      var label, title, speaker, clock, over = '', pct, next = '';
      var sched, overFig, endFig;
      if (st.status === 'ready') {
        var first = list[0];
        var until = v.untilStartMs;
        label = !list.length ? 'No programme' : st.autoStartAtScheduled && until > 0 ? 'Starts automatically in' : 'Ready';
        title = first ? first.title : DeskLogic.DASH;
        speaker = first ? first.speaker || '' : '';
        clock = until > 0 ? TimerEngine.fmtClock(until) : first ? TimerEngine.fmtClock(first.durationSec * 1000) : '00:00';
        pct = 0;
        next = list[1] ? 'Then: <b>' + esc(list[1].title) + '</b>' : '';
        sched = !first || !first.plannedStart ? { text: DeskLogic.DASH, cls: '' }
          : until > 0 ? { text: 'starts ' + TimerEngine.fmtTime(first.plannedStart), cls: '' } : { text: 'due now', cls: '' };
        overFig = { text: DeskLogic.DASH, cls: '' };
        var total = list.reduce(function (a, it) { return a + (Number(it.durationSec) || 0) * 1000; }, 0);
        endFig = !list.length ? DeskLogic.DASH : first.plannedStart ? TimerEngine.fmtTime(first.plannedStart + total) : TimerEngine.fmtDuration(total) + ' total';
      } else {
        var rep = TimerEngine.report(st, now);
        if (st.status === 'finished') {
          label = 'Programme finished';
          title = st.title;
          speaker = ReportView.summaryLine(rep);
          clock = TimerEngine.fmtDuration(rep.totals.wallMs);
          pct = 100;
          next = '<button type="button" class="btn primary small" id="finReport">View report</button>';
          sched = DeskLogic.showSchedule(rep.totals.finishDelayMs);
          overFig = { text: TimerEngine.fmtDuration(rep.totals.overtimeMs), cls: rep.totals.overtimeMs ? 'bad' : '' };
          endFig = TimerEngine.fmtTime(st.finishedAt);
        } else {
          label = (st.paused ? 'Paused \u00b7 ' : '') + 'Item ' + (v.index + 1) + ' of ' + list.length +
            (st.mode === 'auto' ? ' \u00b7 Auto' + (st.hold ? ' (holding)' : '') : '');
          title = v.item ? v.item.title : DeskLogic.DASH;
          speaker = v.item ? v.item.speaker || '' : '';
          clock = TimerEngine.fmtClock(v.remainingMs);
          over = v.remainingMs < 0 ? 'Overtime' : v.timeUp ? 'Time up' : '';
          pct = Math.round(v.progress * 1000) / 10;
          var nx = list[v.index + 1];
          next = nx ? 'Next: <b>' + esc(nx.title) + '</b> <span class="mono">(' + esc(TimerEngine.fmtDuration(nx.durationSec * 1000)) + ')</span>' : 'Last item';
          if (rep.totals.plannedEnd != null && v.projectedEnd != null) {
            sched = DeskLogic.showSchedule(v.projectedEnd - rep.totals.plannedEnd);
            if (sched.text !== DeskLogic.DASH) sched.tip = 'Projected finish compared with the planned finish';
          } else sched = DeskLogic.showSchedule(v.scheduleDelayMs);
          overFig = { text: TimerEngine.fmtDuration(rep.totals.overtimeMs), cls: rep.totals.overtimeMs ? 'bad' : '' };
          endFig = TimerEngine.fmtTime(v.projectedEnd);
        }
      }
      setText($('lblState'), label);
      setText($('nowTitle'), title);
      setText($('nowSpeaker'), speaker);
      setText($('clock'), clock);
      setText($('overline'), over);
      var bar = $('bar');
      if (bar) { var w = pct + '%'; if (bar.style.width !== w) bar.style.width = w; }
      var nu = $('nextUp');
      setHTML(nu, next);
      var fr = $('finReport');
      if (fr && !fr._wired) { fr._wired = true; fr.addEventListener('click', function () { desk.openReport(); }); }
      figure($('stDelay'), sched.text, sched.cls, sched.tip);
      figure($('stOver'), overFig.text, overFig.cls);
      figure($('stEnd'), endFig, '');
      chip(st, v, list);
      fitClock();
      [$('nowTitle'), nu, $('stageMsgText'), $('screenStateText')].forEach(tip);
    }

    function chip(st, v, list) {
      var el = $('hdrLive');
      if (!el) return;
      var hidden = document.body.classList.contains('list-hidden');
      show(el, hidden);
      if (!hidden) return;
      var cls, html;
      if (st.status === 'running' && v.item) {
        cls = 'hdr-live' + (st.paused ? ' paused' : '') + (v.remainingMs < 0 ? ' over' : '');
        var nx = list[v.index + 1];
        html = '<span class="dot"></span><span class="t">' + (v.index + 1) + '. ' + esc(v.item.title) + '</span>' +
          '<span class="c mono">' + esc(TimerEngine.fmtClock(v.remainingMs)) + '</span>' +
          (nx ? '<span class="n">Next: ' + esc(nx.title) + '</span>' : '');
      } else {
        cls = 'hdr-live idle';
        html = '<span class="dot"></span><span class="t">' + (st.status === 'finished' ? 'Programme finished'
          : list.length ? 'Ready \u00b7 ' + esc(list[0].title) : 'No programme') + '</span>';
      }
      var key = cls + '|' + html;
      if (key === chipKey) return;
      chipKey = key;
      el.className = cls;
      el.innerHTML = html;
    }

    function fitClock() {
      var clk = $('clock');
      if (!clk || !card) return;
      var N = Math.max(4, (clk.textContent || '').length);
      var barEl = card.querySelector('.bar');
      var W = barEl && barEl.clientWidth ? barEl.clientWidth : card.clientWidth - 40;
      W = Math.max(80, W);
      var H = window.innerHeight * 0.2;
      var top = $('stageTop');
      if (top && top.classList.contains('sized')) {
        var boxEl = clk.parentElement;
        var S = 0;
        Array.prototype.forEach.call(boxEl.children, function (c) {
          if (c !== clk && c.offsetParent !== null) S += c.offsetHeight;
        });
        var ctl = card.querySelector('.cc-controls');
        var A = top.classList.contains('compact') ? boxEl.clientHeight
          : card.clientHeight - (ctl ? ctl.offsetHeight : 0) - 40;
        H = Math.max(28, A - S - 12);
      }
      var key = N + '|' + W + '|' + Math.round(H);
      if (key === fitKey) return;
      fitKey = key;
      clk.style.fontSize = DeskLogic.clockFontSize(N, W, H) + 'px';
    }
    function refit() { fitKey = ''; fitClock(); }
    function onResize() {
      var top = $('stageTop');
      if (top && top.classList.contains('sized')) desk.setTop(top.offsetHeight);
      refit();
    }
    // The chip is drawn again at the next tick, or shown or hidden at once while no state is in.
    function forgetChip(hidden) {
      chipKey = '';
      if (desk.state()) tickHero();
      else show($('hdrLive'), hidden);
    }

  }

  return { init: init };
})();
