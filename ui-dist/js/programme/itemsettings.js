/* Item settings: the dialog of one item of the list (title, time, timing, what it does at
 * zero, the looks screens switch to while it is live, notes and heading, delete, duplicate).
 * Unlike the editor it changes the live programme at once, through the action "update", but its
 * items are cleaned as the editor's are. */
var ItemSettings = (function () {
  'use strict';
  /* global UI, DeskLogic, TimerEngine, Screens */
  var esc = UI.esc;

  function init(desk) {
    // The dialog is built when opened; its buttons and keys are wired there.
    return { openItemSettings: openItemSettings };

    function openItemSettings(index) {
      var st = desk.state();
      var it0 = st && desk.items()[index];
      if (!it0) return;
      var live = index === st.currentIndex && st.status === 'running';
      var ot = TimerEngine.normOt(st.ot);
      var scrList = Screens.list() || [];
      var hasLooks = !!(it0.look || (it0.looks && Object.keys(it0.looks).length));
      var m = UI.dialog({ cls: 'item-set' });
      // Its backdrop takes the whole window until it closes.
      m.style.cssText = 'z-index:70;pointer-events:auto;background:rgba(0,0,0,.45)';
      var screensHtml;
      if (!scrList.length || !Screens.lookOptionsHtml) screensHtml = '<p class="muted">No screens set up yet. Add them in Screens &amp; NDI.</p>';
      else {
        screensHtml = '<p class="muted">While this item is live, each screen can switch to another look. They go back to how they were set when the item ends.</p>' +
          scrList.map(function (o, k) {
            var cur = it0.looks && it0.looks[o.id] ? it0.looks[o.id] : k === 0 && it0.look ? it0.look : '-';
            return '<label class="scr-pick">' + (k === 0 ? '\u2605 ' : '') + esc(o.name) + (k === 0 ? ' <span class="muted">main</span>' : '') +
              '<select data-out="' + esc(o.id) + '"><option value="-">No change (as the screen is set)</option>' +
              Screens.lookOptionsHtml(cur, o.id) + '</select></label>';
          }).join('');
      }
      var hdr = it0.header || null;
      m.innerHTML = UI.dialogBox({ maxWidth: 560,
        head: '<h2>Item ' + (index + 1) + (live ? ' <span class="chip live">\u25cf LIVE</span>' : '') + '</h2>',
        body: '<div class="it-tabs subtabs">' +
        '<button type="button" class="on" data-t="basics">Basics</button>' +
        '<button type="button" data-t="timing">Timing</button>' +
        '<button type="button" data-t="screens"' + (hasLooks ? ' title="This item changes what screens show"' : '') + '>Screens' + (hasLooks ? ' <span class="dot">\u25cf</span>' : '') + '</button>' +
        '<button type="button" data-t="notes">Notes &amp; heading</button></div>' +
        '<div class="it-pane" data-p="basics">' +
        '<label>Title <input type="text" data-k="title" maxlength="200"></label>' +
        '<label>Speaker <input type="text" data-k="speaker" maxlength="120"></label>' +
        '<label>Duration <input type="text" data-k="dur" placeholder="m:ss" title="Minutes (10) or minutes:seconds (5:30). Also 1h 15m, 90s."></label>' +
        '<label>Starts <input type="datetime-local" data-k="start"></label></div>' +
        '<div class="it-pane hidden" data-p="timing">' +
        '<label>Timing <select data-k="timing"><option value="countdown">\u23f1 Zivoridor for its duration</option>' +
        '<option value="clock">\ud83d\udd50 Count down to a clock time (its start + duration)</option></select></label>' +
        '<label>At zero <select data-k="zero"><option value="prog">Programme setting (' + (ot.atZero === 'stop' ? 'stop at 00:00' : 'count into overtime') + ')</option>' +
        '<option value="count">Count into overtime (+)</option><option value="stop">Stop at 00:00</option></select></label>' +
        '<label class="check"><input type="checkbox" data-k="casc"> Move the start times of the items after it to follow on</label></div>' +
        '<div class="it-pane hidden" data-p="screens">' + screensHtml + '</div>' +
        '<div class="it-pane hidden" data-p="notes">' +
        '<label>Notes <textarea rows="5" data-k="desc"></textarea></label>' +
        '<label>Section heading above it <input type="text" data-k="htext" placeholder="None"></label>' +
        '<label>Colour <input type="color" data-k="hcolor"></label></div>',
        foot: '<button type="button" class="btn danger" data-b="del"' + (live ? ' disabled title="This item is live"' : '') + '>Delete</button>' +
        '<button type="button" class="btn" data-b="dup" title="Add a copy right after this item">Duplicate</button>' +
        '<span style="flex:1"></span><button type="button" class="btn" data-b="cancel">Cancel</button>' +
        '<button type="button" class="btn primary" data-b="save">Save</button>' });
      var q = function (k) { return m.querySelector('[data-k="' + k + '"]'); };
      q('title').value = it0.title || '';
      q('speaker').value = it0.speaker || '';
      q('dur').value = DeskLogic.writeDuration(it0.durationSec);
      q('start').value = DeskLogic.toLocalInput(it0.plannedStart);
      q('timing').value = it0.timing === 'clock' ? 'clock' : 'countdown';
      q('zero').value = it0.overtime === true ? 'count' : it0.overtime === false ? 'stop' : 'prog';
      q('casc').checked = desk.store.get('qv-cascade') !== '0';
      q('desc').value = it0.description || '';
      q('htext').value = hdr ? hdr.text || '' : '';
      q('hcolor').value = hdr && /^#[0-9a-fA-F]{6}$/.test(hdr.color || '') ? hdr.color : '#8b5cf6';

      function tab(name) {
        m.querySelectorAll('[data-t]').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-t') === name); });
        m.querySelectorAll('[data-p]').forEach(function (p) { p.classList.toggle('hidden', p.getAttribute('data-p') !== name); });
      }
      function close() { m.remove(); }
      // The list is taken from the state of the moment the button is pressed.
      function current() {
        var list = desk.items().map(function (x) { return Object.assign({}, x); });
        var k = -1;
        list.forEach(function (x, j) { if (x.id === it0.id) k = j; });
        return { list: list, k: k };
      }
      // Every field goes through the item cleaner the editor saves with; the list's ids stay.
      function commit(list, k) {
        if (q('casc').checked) DeskLogic.cascadeAfter(list, k);
        var ids = new Set(list.map(function (x) { return x.id; }));
        desk.act('update', { title: desk.state().title, items: DeskLogic.cleanItems(list, { edit: true, knownIds: ids }) });
      }
      function save() {
        var d = DeskLogic.readDuration(q('dur').value);
        if (d == null || d <= 0) { tab('basics'); q('dur').focus(); desk.toast('Type a duration, e.g. 10 or 5:30'); return; }
        var c = current();
        if (c.k < 0) { close(); return; }
        var it = c.list[c.k];
        it.title = q('title').value.trim() || it.title;
        it.durationSec = Math.max(1, d);
        it.plannedStart = DeskLogic.fromLocalInput(q('start').value);
        it.timing = q('timing').value === 'clock' && it.plannedStart != null ? 'clock' : 'countdown';
        var z = q('zero').value;
        if (z === 'prog') delete it.overtime; else it.overtime = z === 'count';
        it.speaker = q('speaker').value.trim();
        it.description = q('desc').value.trim();
        var ht = q('htext').value.trim();
        if (ht) it.header = { text: ht, color: q('hcolor').value }; else delete it.header;
        var sels = m.querySelectorAll('select[data-out]');
        if (sels.length) {
          delete it.look;
          var looks = Object.assign({}, it.looks || {});
          Array.prototype.forEach.call(sels, function (s, j) {
            var id = s.getAttribute('data-out');
            if (j === 0) {
              if (s.value !== '-') it.look = s.value;
              delete looks[id];
            } else if (s.value !== '-') looks[id] = s.value;
            else delete looks[id];
          });
          if (Object.keys(looks).length) it.looks = looks; else delete it.looks;
        }
        commit(c.list, c.k);
        close();
        desk.toast(live ? 'Saved \u2014 the countdown carries on' : 'Saved');
      }
      m.addEventListener('click', function (e) {
        if (e.target === m) { close(); return; }
        var t = e.target.closest('[data-t]');
        if (t) { tab(t.getAttribute('data-t')); return; }
        var b = e.target.closest('[data-b]');
        if (!b || b.disabled) return;
        var kind = b.getAttribute('data-b');
        if (kind === 'cancel') close();
        else if (kind === 'save') save();
        else if (kind === 'dup') {
          var c = current();
          if (c.k < 0) { close(); return; }
          var copy = Object.assign({}, c.list[c.k]);
          copy.id = 'i' + Date.now().toString(36) + DeskLogic.randId(3);
          copy.title = (copy.title || '') + ' (copy)';
          delete copy.header;
          c.list.splice(c.k + 1, 0, copy);
          commit(c.list, c.k);
          close();
          desk.toast('Item duplicated');
        } else if (kind === 'del') {
          desk.ask('Delete "' + it0.title + '" from the programme?', 'Delete', true).then(function (yes) {
            if (!yes) return;
            var c2 = current();
            if (c2.k >= 0) {
              c2.list.splice(c2.k, 1);
              commit(c2.list, c2.k - 1);
            }
            close();
            desk.toast('Item deleted');
          });
        }
      });
      m.addEventListener('keydown', function (e) {
        // Keys typed here never reach the desk keys.
        e.stopPropagation();
        if (e.key === 'Escape') { e.preventDefault(); close(); }
        else if (e.key === 'Enter' && e.target.tagName !== 'TEXTAREA') { e.preventDefault(); save(); }
      });
      document.body.appendChild(m);
      q('title').focus();
      q('title').select();
    }
  }

  return { init: init };
})();
