/* Cues: the shift dialog (moving an item's cues when the programme runs early or late). */
/* global api, CuesShared, Timeline, UI */

(function (root, X) {
  'use strict';

  var TL = Timeline;
  var shared = X.state;
  // from the files above
  var applyShift = X.applyShift, esc = X.esc, itemPosition = X.itemPosition, liveItem = X.liveItem,
    liveOnly = X.liveOnly, open = X.open, plural = X.plural, popStack = X.popStack, selected = X.selected,
    stored = X.stored, tagLocked = X.tagLocked, toast = X.toast;

  // ---- the shift dialog ---------------------------------------------------------------

  function cueCount(n, verb) { return plural(n, 'cue') + (verb ? ' ' + (n === 1 ? verb + 's' : verb) : ''); }

  function shiftDialog() {
    var it = selected();
    if (!it) { toast('Load a programme first.'); return; }
    var all = stored(shared.store.sheets[it.id]);
    if (!TL.cuesOf(all).length) { toast('This item has no cues to shift.'); return; }
    var live = liveItem();
    var liveNow = !!(shared.state && shared.state.status === 'running' && live && live.id === it.id);
    var pos = liveNow ? liveOnly(it) : itemPosition(it);
    if (pos.state === 'rehearse') pos.t = null;
    var hasAudio = all.some(function (t) { return t.kind === 'audio'; });
    var doc = root.document;
    var startFrom = liveNow && pos.t !== null ? TL.fmtOffset(Math.ceil(pos.t)) : '0:00';
    var box = UI.dialog({ width: 520, bodyCls: 'tl-shiftdlg', body: '<h3>Shift cues \u00b7 ' + esc(it.title) + '</h3>' +
      '<label>By <input type="text" id="shBy" value="1:00" title="Minutes:seconds, or minutes (e.g. 2 or 0:30)"></label> ' +
      '<label><input type="radio" name="shDir" value="1" checked> Later</label> <label><input type="radio" name="shDir" value="-1"> Earlier</label>' +
      '<div class="sh-quick">' + [['15 s', '0:15'], ['30 s', '0:30'], ['1 min', '1:00'], ['2 min', '2:00'], ['5 min', '5:00']].map(function (q) {
        return '<button type="button" data-q="' + q[1] + '">' + q[0] + '</button>';
      }).join(' ') + '</div>' +
      '<div><label><input type="radio" name="shScope" value="upcoming" checked> <span data-w="upcoming"></span></label></div>' +
      '<div><label><input type="radio" name="shScope" value="all"> <span data-w="all"></span></label></div>' +
      '<div><label><input type="radio" name="shScope" value="from"> <span data-w="from"></span></label> <input type="text" id="shFrom" value="' + startFrom + '" size="7"></div>' +
      '<div><label><input type="checkbox" id="shSound"' + (hasAudio ? ' checked' : ' disabled') + '> Move the sound clips too (cues stuck to music stay with it)</label></div>' +
      '<label>Why <input type="text" id="shWhy" maxlength="120" placeholder="e.g. Speaker started late"></label>' +
      '<p id="shPreview"></p><div id="shOverBox" class="hidden"><label><input type="checkbox" id="shOver"> <span id="shOverText"></span></label></div>' +
      '<div class="row"><button type="button" id="shCancel">Cancel</button> <button type="button" id="shGo" class="primary">Shift cues</button></div>' });
    doc.body.appendChild(box);
    function q(sel) { return box.querySelector(sel); }
    function scope() { return box.querySelector('input[name=shScope]:checked').value; }
    function offered() {
      var withSound = q('#shSound').checked;
      return stored(shared.store.sheets[it.id]).filter(function (t) {
        if (t.kind === 'audio' && !withSound) return false;
        return !tagLocked(t);
      });
    }
    function options(sc) {
      var by = TL.parseOffset(q('#shBy').value) || 0;
      var dir = Number(box.querySelector('input[name=shDir]:checked').value);
      return { delta: by * dir, scope: sc, from: TL.parseOffset(q('#shFrom').value) || 0, t: pos.t, lengthSec: pos.len };
    }
    function words(sc) {
      return sc === 'all' ? 'all cues' : sc === 'from' ? 'cues from ' + q('#shFrom').value.trim() + ' on' : 'cues not reached yet';
    }
    function update() {
      var sc = scope();
      ['upcoming', 'all', 'from'].forEach(function (k) {
        var n = TL.shiftPlan(offered(), options(k)).moves.length;
        var lbl = k === 'all' ? 'All cues, including ones already passed'
          : k === 'from' ? 'Cues from ' + q('#shFrom').value.trim() + ' on'
            : liveNow ? 'Cues not reached yet' : 'Cues not reached yet (the item isn\u2019t live: all of them)';
        box.querySelector('[data-w="' + k + '"]').textContent = lbl + ' (' + n + ')';
      });
      var o = options(sc);
      var prev = q('#shPreview');
      var go = q('#shGo');
      q('#shOverBox').classList.add('hidden');
      if (!o.delta) { prev.textContent = 'Enter how far to move them, e.g. 1:30 or 2.'; go.disabled = true; return null; }
      var plan = TL.shiftPlan(offered(), o);
      var amount = (o.delta < 0 ? '\u2212' : '+') + TL.fmtOffset(Math.abs(o.delta));
      if (!plan.moves.length) { prev.textContent = 'No cues to move with these settings.'; go.disabled = true; return null; }
      var text = 'Moves ' + cueCount(plan.moves.length) + ' ' + amount + ' (' + words(sc) + ').';
      if (plan.clamped) text += ' ' + plan.clamped + ' can\'t go before 0:00 and stop there.';
      if (plan.behind) text += ' \u26A0 ' + cueCount(plan.behind) + ' would land behind the bar (already passed), so ' + (plan.behind === 1 ? 'it won\u2019t' : 'they won\u2019t') + ' go off or give a heads-up.';
      if (plan.overtime.length) {
        text += ' \u26A0 ' + cueCount(plan.overtime.length) + ' would fall into overtime: after the item\'s end at ' + TL.fmtOffset(pos.len) + ', up to ' + TL.fmtOffset(plan.overBy) + ' over.';
        if (!liveNow) text += ' The item would need to run longer, or shift them less.';
        else {
          q('#shOverText').textContent = 'Also add ' + TL.fmtOffset(plan.overBy) + ' to this item\'s countdown so they fit';
          q('#shOverBox').classList.remove('hidden');
        }
      }
      prev.textContent = text;
      go.disabled = false;
      return plan;
    }
    function close() { box.remove(); doc.removeEventListener('keydown', onKey, true); }
    function submit() {
      var plan = update();
      if (!plan) return;
      var o = options(scope());
      var amount = (o.delta < 0 ? '\u2212' : '+') + TL.fmtOffset(Math.abs(o.delta));
      applyShift(it, plan, o.delta, words(scope()), q('#shWhy').value.trim());
      var added = !q('#shOverBox').classList.contains('hidden') && q('#shOver').checked;
      if (added) api.action('addTime', 1000 * Math.ceil(plan.overBy));
      close();
      toast('Shifted ' + cueCount(plan.moves.length) + ' ' + amount + '.' + (added ? ' Added ' + TL.fmtOffset(plan.overBy) + ' to the item.' : ''), 4000);
      if (plan.overtime.length && !added) {
        var el = doc.createElement('div');
        el.className = 'chat-pop tl-pop';
        el.innerHTML = '<div class="pop-head">Cues in overtime<button type="button" class="pop-x" aria-label="Dismiss">\u2715</button></div>' +
          '<div class="pop-body"><b>' + esc(it.title) + '</b><div>' + esc(cueCount(plan.overtime.length, 'now come') + ' after the item\'s end, up to ' +
          TL.fmtOffset(plan.overBy) + ' over. Add time to the item (\uFF0B1 min) or shift them earlier.') + '</div></div>';
        el.addEventListener('click', function (e) {
          el.remove();
          if (!(e.target.closest && e.target.closest('.pop-x'))) open(it.id);
        });
        var stack = popStack();
        stack.insertBefore(el, stack.firstChild);
      }
    }
    function onKey(e) {
      if (e.key === 'Escape') { e.preventDefault(); close(); }
      else if (e.key === 'Enter' && e.target && e.target.tagName === 'INPUT') { e.preventDefault(); submit(); }
    }
    doc.addEventListener('keydown', onKey, true);
    box.addEventListener('input', update);
    box.addEventListener('change', update);
    q('#shFrom').addEventListener('focus', function () { box.querySelector('input[name=shScope][value=from]').checked = true; update(); });
    box.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button') : null;
      if (e.target === box || (b && b.id === 'shCancel')) close();
      else if (b && b.dataset.q) { q('#shBy').value = b.dataset.q; update(); }
      else if (b && b.id === 'shGo') submit();
    });
    update();
  }

  X.add({ shiftDialog: shiftDialog });
})(typeof window !== 'undefined' ? window : this, CuesShared);
