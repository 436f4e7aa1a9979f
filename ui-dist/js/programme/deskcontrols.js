/* Desk live controls: the run buttons, added time, Live / Holding / Blank, the mode panel,
 * the message to stage, what happens when time runs out and when the programme ends, and
 * the programme title. Every control sends an action; the desk redraws from the state. */
var DeskControls = (function () {
  'use strict';
  /* global UI, DeskLogic, TimerEngine, ProgrammeParser, Screens */
  var $ = UI.$, on = UI.on, show = UI.show, setText = UI.setText;

  function init(desk) {
    var lastOtMin = 2;
    var lastOtMsg = 'Please wrap up';
    var endPair = '';

    on($('btnStart'), 'click', function () { desk.act('togglePause'); });
    on($('btnNext'), 'click', function () { desk.act('next'); });
    on($('btnPrev'), 'click', function () { desk.act('prev'); });
    on($('btnFinish'), 'click', askFinish);
    on($('btnReset'), 'click', askReset);
    document.querySelectorAll('[data-add]').forEach(function (b) {
      on(b, 'click', function () { desk.act('addTime', Number(b.getAttribute('data-add'))); });
    });
    document.querySelectorAll('[data-adj]').forEach(function (b) {
      on(b, 'click', function () { addTyped(Number(b.getAttribute('data-adj'))); });
    });
    on($('addAmt'), 'keydown', onAmountKey);
    on($('btnHold'), 'click', function () { desk.act('setHold', !(desk.state() && desk.state().hold)); });
    on($('segScreen'), 'click', pick('data-screen', function (v) { desk.act('setScreen', v); }));
    on($('screenGoLive'), 'click', function () { desk.act('setScreen', 'live'); });
    on($('holdingText'), 'change', function (e) { desk.act('setOption', { key: 'holdingText', value: e.target.value.trim() }); });
    enterLeaves($('holdingText'));
    on($('segMode'), 'click', pick('data-mode', function (v) { desk.act('setMode', v); }));
    on($('chkAutoStart'), 'change', function (e) { desk.act('setOption', { key: 'autoStartAtScheduled', value: e.target.checked }); });
    on($('warnAt'), 'change', threshold('warnAtSec'));
    on($('dangerAt'), 'change', threshold('dangerAtSec'));
    on($('btnMsgShow'), 'click', function () { sendMessage($('msgText').value.trim()); });
    on($('msgText'), 'keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); sendMessage(e.target.value.trim()); }
    });
    document.querySelectorAll('[data-msg]').forEach(function (b) { on(b, 'click', function () { sendPreset(b); }); });
    on($('btnMsgClear'), 'click', clearMessage);
    on($('stageMsgClear'), 'click', clearMessage);
    on($('chkMsgFlash'), 'change', onFlashBox);
    on($('stageMsgFlash'), 'click', function () { desk.act('setMessageFlash', !(desk.state() && desk.state().messageFlash)); });
    on($('segAtZero'), 'click', pick('data-z', function (v) { desk.act('setOvertime', { atZero: v }); }));
    on($('segOtBg'), 'click', pick('data-bg', function (v) { desk.act('setOvertime', { bg: v }); }));
    on($('chkOtBlink'), 'change', function (e) { desk.act('setOvertime', { blink: e.target.checked }); });
    on($('chkOtMove'), 'change', function (e) {
      var m = moveMinutes();
      desk.act('setOvertime', { moveAfterSec: e.target.checked ? Math.round(60 * m) : 0 });
    });
    on($('otMoveMin'), 'change', function () {
      var m = moveMinutes();
      if ($('chkOtMove') && $('chkOtMove').checked) desk.act('setOvertime', { moveAfterSec: Math.round(60 * m) });
    });
    on($('chkOtMsg'), 'change', onOtMsgBox);
    on($('otMsgText'), 'change', onOtMsgText);
    enterLeaves($('otMsgText'));
    on($('endScreenSel'), 'change', function (e) {
      desk.act('setOption', { key: 'endScreen', value: e.target.value });
      e.target.blur();
    });
    on($('progTitle'), 'change', function (e) {
      desk.act('setOption', { key: 'title', value: e.target.value.trim() || 'Untitled programme' });
    });

    if ($('chkMsgFlash')) $('chkMsgFlash').checked = desk.store.get('qv-msg-flash') === '1';

    return { renderControls: renderControls };

    function focused(el) { return el && document.activeElement === el; }
    function setVal(el, v) { if (el && !focused(el) && el.value !== v) el.value = v; }
    function enterLeaves(el) { on(el, 'keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); el.blur(); } }); }
    // A click inside a segmented group: the value of the pressed (enabled) button.
    function pick(attr, fn) {
      return function (e) {
        var b = e.target.closest('[' + attr + ']');
        if (b && !b.disabled) fn(b.getAttribute(attr));
      };
    }

    function askFinish() {
      desk.ask('End the programme now? Remaining items will be marked as not reached.', 'End programme').then(function (yes) {
        if (!yes) return;
        desk.act('finish');
        setTimeout(function () { desk.openReport(); }, 300);
      });
    }
    function askReset() {
      desk.ask('Reset all timings? The recorded times for this run will be cleared (the programme itself is kept).', 'Reset', true)
        .then(function (yes) { if (yes) desk.act('reset'); });
    }

    function addTyped(sign) {
      var f = $('addAmt');
      if (!f) return;
      var a = ProgrammeParser.parseAdjust(f.value);
      if (!a) { desk.toast('Type a time like 5, 2:30, 1h 15m or 90s.'); f.focus(); return; }
      var ms = 1000 * (sign ? sign * Math.abs(a) : a);
      desk.act('addTime', ms);
      desk.toast(DeskLogic.addedText(ms));
      f.value = '';
    }
    function onAmountKey(e) {
      if (e.key === 'Enter') { e.preventDefault(); addTyped(0); }
      else if (e.key === 'Escape') { e.stopPropagation(); e.target.blur(); }
    }
    function threshold(key) {
      return function (e) {
        var n = Number(e.target.value);
        if (!isFinite(n) || e.target.value.trim() === '') n = 0;
        desk.act('setOption', { key: key, value: Math.max(0, n) });
      };
    }

    function sendMessage(text) {
      if (!text) return;
      desk.act('setMessage', { text: text, flash: !!($('chkMsgFlash') && $('chkMsgFlash').checked) });
      desk.toast('Sent to stage: "' + text + '"');
    }
    function sendPreset(b) {
      var t = b.getAttribute('data-msg');
      if ($('msgText')) $('msgText').value = t;
      sendMessage(t);
    }
    function clearMessage() {
      if ($('msgText')) $('msgText').value = '';
      desk.act('setMessage', '');
    }
    function onFlashBox(e) {
      desk.store.set('qv-msg-flash', e.target.checked ? '1' : '0');
      if (desk.state() && desk.state().message) desk.act('setMessageFlash', e.target.checked);
    }

    function moveMinutes() {
      var m = Number($('otMoveMin') ? $('otMoveMin').value : '');
      if (!isFinite(m) || !m) m = lastOtMin;
      m = Math.max(0.5, Math.min(120, m));
      lastOtMin = m;
      return m;
    }
    function onOtMsgBox(e) {
      var t = ($('otMsgText') ? $('otMsgText').value.trim() : '') || lastOtMsg;
      lastOtMsg = t;
      desk.act('setOvertime', { msg: e.target.checked ? t : '' });
    }
    function onOtMsgText(e) {
      var t = e.target.value.trim();
      if (t) lastOtMsg = t;
      if ($('chkOtMsg') && $('chkOtMsg').checked) desk.act('setOvertime', { msg: t });
    }

    function renderControls() {
      var st = desk.state();
      var rb = DeskLogic.runButtons(st);
      var bs = $('btnStart');
      if (bs) {
        setText(bs, rb.startLabel);
        bs.classList.toggle('go', rb.startGo);
        bs.disabled = !rb.startEnabled;
      }
      if ($('btnNext')) $('btnNext').disabled = !rb.nextEnabled;
      if ($('btnPrev')) $('btnPrev').disabled = !rb.prevEnabled;
      if ($('btnFinish')) $('btnFinish').disabled = !rb.finishEnabled;
      var running = st.status === 'running';
      document.querySelectorAll('[data-add]').forEach(function (b) { b.disabled = !running; });
      document.querySelectorAll('[data-adj]').forEach(function (b) { b.disabled = !running; });
      if ($('addAmt')) $('addAmt').disabled = !running;
      var hold = $('btnHold');
      if (hold) {
        show(hold, st.mode === 'auto');
        hold.classList.toggle('on', !!st.hold);
        setText(hold, st.hold ? 'Holding \u2713' : 'Hold');
      }
      setVal($('progTitle'), st.title || '');
      // A title cut with "…" in the bar reads whole in its tooltip.
      var tip = st.title || '';
      if ($('progTitle') && $('progTitle').title !== tip) $('progTitle').title = tip;
      liveControls(st);
    }

    function segOn(seg, attr, val) {
      if (!seg) return;
      seg.querySelectorAll('[' + attr + ']').forEach(function (b) { b.classList.toggle('on', b.getAttribute(attr) === val); });
    }
    function segDisable(seg, off) {
      if (seg) seg.querySelectorAll('button').forEach(function (b) { b.disabled = off; });
    }
    function fmtMin(sec) { return String(Math.round(sec / 6) / 10); }

    function endOptions(st) {
      var sel = $('endScreenSel');
      if (!sel || focused(sel)) return;
      var l = Screens.list() || [];
      var mainId = l[0] ? l[0].id : '';
      var plain = String(Screens.lookOptionsHtml('', mainId) || '');
      var pair = (st.endScreen || '') + '|' + plain.length;
      if (pair === endPair) return;
      endPair = pair;
      var look = /^look:/.test(st.endScreen || '') ? st.endScreen.slice(5) : '';
      var opts = String(Screens.lookOptionsHtml(look || '', mainId) || '');
      // Every look option goes out as "look:<id>"; nested groups are relabelled for the main screen.
      opts = opts.replace(/<option([^>]*?)value="([^"]*)"/g, function (m0, pre, v) { return '<option' + pre + 'value="look:' + v + '"'; })
        .replace(/<\/optgroup>/g, '').replace(/<optgroup label="([^"]*)">/g, '</optgroup><optgroup label="Main screen: $1">');
      if (!look) opts = opts.replace(/ selected(="[^"]*")?/g, '');
      sel.innerHTML = '<option value="">"Programme finished" with the summary</option>' +
        '<option value="holding">The Holding screen (your holding text)</option>' +
        '<option value="blank">Black (Blank)</option>' +
        '<optgroup label="Switch the main screen to">' + opts + '</optgroup>';
      sel.value = st.endScreen || '';
      if (sel.selectedIndex < 0) sel.value = '';
    }

    function liveControls(st) {
      var shown = st.screen === 'holding' || st.screen === 'blank' ? st.screen : 'live';
      segOn($('segScreen'), 'data-screen', shown);
      setVal($('holdingText'), st.holdingText == null ? "We'll begin shortly" : st.holdingText);
      var ss = $('screenState');
      if (ss) {
        show(ss, shown !== 'live');
        ss.setAttribute('data-screen', shown);
        setText($('screenStateLbl'), shown === 'blank' ? 'Screens blank' : 'Screens holding');
        setText($('screenStateText'), shown === 'blank' ? 'Following outputs are black' : st.holdingText || '');
      }
      // Mode panel.
      segOn($('segMode'), 'data-mode', st.mode === 'auto' ? 'auto' : 'manual');
      if ($('chkAutoStart')) $('chkAutoStart').checked = !!st.autoStartAtScheduled;
      var ot = TimerEngine.normOt(st.ot);
      setText($('modeHelp'), st.mode === 'auto'
        ? 'Auto: when an item reaches zero the next one starts by itself. Press Hold to let the current item run into overtime instead.'
        : ot.atZero === 'stop' ? 'Manual: when an item reaches zero the clock stops at 00:00 (Time up) until you press Next.'
          : 'Manual: when an item reaches zero the clock keeps going into overtime (+) until you press Next.');
      setVal($('warnAt'), String(st.warnAtSec == null ? '' : st.warnAtSec));
      setVal($('dangerAt'), String(st.dangerAtSec == null ? '' : st.dangerAtSec));
      // Message to stage.
      setVal($('msgText'), st.message || '');
      var sm = $('stageMsg');
      if (sm) {
        show(sm, !!st.message);
        sm.classList.toggle('flashing', !!st.messageFlash);
        setText($('stageMsgText'), st.message || '');
        var fb = $('stageMsgFlash');
        if (fb) { setText(fb, st.messageFlash ? 'Stop flashing' : 'Flash'); fb.classList.toggle('on', !!st.messageFlash); }
      }
      // When time runs out.
      var stop = ot.atZero === 'stop';
      segOn($('segAtZero'), 'data-z', ot.atZero);
      segOn($('segOtBg'), 'data-bg', ot.bg);
      segDisable($('segOtBg'), stop);
      var bl = $('chkOtBlink');
      if (bl) { bl.checked = ot.blink; bl.disabled = stop; }
      var mv = $('chkOtMove');
      if (mv) { mv.checked = ot.moveAfterSec > 0; mv.disabled = stop; }
      var mm = $('otMoveMin');
      if (mm) {
        setVal(mm, ot.moveAfterSec > 0 ? fmtMin(ot.moveAfterSec) : String(lastOtMin));
        mm.disabled = !(ot.moveAfterSec > 0) || stop;
      }
      if ($('chkOtMsg')) $('chkOtMsg').checked = ot.msg !== '';
      setVal($('otMsgText'), ot.msg || lastOtMsg);
      var def = !stop;
      var N = desk.items().filter(function (it) { return typeof it.overtime === 'boolean' && it.overtime !== def; }).length;
      setText($('otHelp'), (st.mode === 'auto' ? 'In Auto these apply while an item is on Hold. ' : '') +
        (N > 0 ? N + ' item' + (N === 1 ? ' has' : 's have') + ' its own setting (\u2699 on the item).'
          : 'Each item can choose differently in its \u2699 settings.'));
      endOptions(st);
    }
  }

  return { init: init };
})();
