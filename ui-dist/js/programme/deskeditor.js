/* Programme editor: a working copy of the whole programme in a table (new, edit or imported
 * mode), start times worked out from the durations, saving, clearing, and the template and
 * spreadsheet files. Saving an imported programme is handed to the import flow. */
var DeskEditor = (function () {
  'use strict';
  /* global api, UI, DeskLogic, TimerEngine, ProgrammeParser, XLSX */
  var $ = UI.$, on = UI.on, show = UI.show, setText = UI.setText, esc = UI.esc;
  // Programmes longer than ALL_ROWS are drawn MARGIN items either side of the view.
  var ALL_ROWS = 150, MARGIN = 40;
  // The editor table's columns (its head in index.html): section rows and spacers span them all.
  var COLUMNS = 10;

  function init(desk) {
    var draft = null;
    // The drawn items [a, b) of a long programme and the height of one item's rows.
    var view = { a: 0, b: 0, h: 0 };

    on($('editTable'), 'input', onEditTableInput);
    on($('editTable'), 'change', onEditTableChange);
    on($('editTable'), 'click', onEditTableClick);
    var followQueued = false;
    on(scroller(), 'scroll', function () {
      if (followQueued || !windowed()) return;
      followQueued = true;
      requestAnimationFrame(function () { followQueued = false; followScroll(); });
    });
    on($('btnAddRow'), 'click', onBtnAddRowClick);
    on(editBox(), 'change', function (e) { desk.store.set('qv-cascade', e.target.checked ? '1' : '0'); refreshEditTable(); });
    on($('btnRecalc'), 'click', onBtnRecalcClick);
    on($('editTitle'), 'input', function (e) { if (draft) draft.title = e.target.value; });
    on($('btnEditCancel'), 'click', function () { show($('editModal'), false); });
    on($('btnEditExcel'), 'click', onBtnEditExcelClick);
    on($('btnEditSave'), 'click', saveEditor);
    on($('btnNew'), 'click', function () { newProgramme(); });
    on($('btnEdit'), 'click', function () { openEditor(null, false); });
    on($('btnClearProg'), 'click', onBtnClearProgClick);
    on($('btnTemplate'), 'click', function () { show($('templateModal'), true); });
    on($('btnTplClose'), 'click', function () { show($('templateModal'), false); });
    on($('btnTplCsv'), 'click', onBtnTplCsvClick);
    on($('btnTplXlsx'), 'click', onBtnTplXlsxClick);

    return { openEditor: openEditor, newProgramme: newProgramme };

    function cascadeOn() { return desk.store.get('qv-cascade') !== '0'; }
    function editBox() { return $('chkCascade'); }
    function editTBody() { var t = $('editTable'); return t ? t.tBodies[0] || t : null; }

    function openEditor(prog, fresh) {
      if (!desk.state()) return;
      var mode = prog ? 'imported' : fresh ? 'new' : 'edit';
      var src = prog || (fresh ? { title: '', items: [] } : { title: desk.state().title, items: desk.items() });
      draft = {
        fromFile: mode === 'imported',
        fresh: mode === 'new',
        title: src.title || '',
        items: JSON.parse(JSON.stringify(src.items || [])),
        warnings: mode === 'imported' && Array.isArray(src.warnings) ? src.warnings.slice() : []
      };
      if (!draft.items.length && mode !== 'imported') {
        draft.items.push({ id: 'n1', title: '', description: '', speaker: '', plannedStart: DeskLogic.starterStart(Date.now()), durationSec: 600, timing: 'countdown' });
      }
      setText($('editHeading'), mode === 'imported' ? 'Imported programme \u2014 check and confirm' : mode === 'new' ? 'New programme' : 'Edit programme');
      setText($('btnEditSave'), mode === 'imported' ? 'Use this programme' : mode === 'new' ? 'Start this programme' : 'Save changes');
      if ($('editTitle')) $('editTitle').value = draft.title;
      show($('dropZone'), mode === 'new' || (mode === 'edit' && !desk.items().length));
      // The import flow fills the day/month box and the warnings; outside it they stay hidden and empty.
      show($('dayFirstWrap'), mode === 'imported');
      if (mode !== 'imported' && $('importWarnings')) $('importWarnings').innerHTML = '';
      if (editBox()) editBox().checked = mode === 'imported' ? false : cascadeOn();
      if (editBox() && editBox().checked) TimerEngine.cascadeTimes(draft.items);
      view.h = 0;
      if (scroller()) scroller().scrollTop = 0;
      renderEditTable();
      show($('editModal'), true);
      if (windowed()) followScroll();
    }

    function newProgramme() {
      if (!desk.state() || desk.anyDialogShown()) return;
      openEditor(null, true);
      setTimeout(function () { if ($('editTitle')) $('editTitle').focus(); }, 0);
    }

    function rowHtml(it, i) {
      var h = '';
      if (it.header) {
        var c = DeskLogic.color(it.header.color) || '#8b5cf6';
        h += '<tr class="hdrrow" data-i="' + i + '" style="--sec:' + esc(c) + '"><td colspan="' + COLUMNS + '">' +
          '<input type="color" class="hdr-color" data-f="hcolor" title="Heading colour" value="' + esc(c) + '">' +
          '<input type="text" class="hdr-text" data-f="htext" placeholder="Section heading, e.g. Morning session" value="' + esc(it.header.text || '') + '" style="color:' + esc(c) + '">' +
          '<button type="button" class="btn small danger" data-b="hdel" title="Remove this heading">\u2715</button></td></tr>';
      }
      var ot = TimerEngine.allowsOvertime(it, desk.state());
      h += '<tr class="itrow' + (it.timing === 'clock' ? ' clockrow' : '') + '" data-i="' + i + '">' +
        '<td class="num">' + (i + 1) + '</td>' +
        '<td><input type="datetime-local" data-f="start" value="' + esc(DeskLogic.toLocalInput(it.plannedStart)) + '"></td>' +
        '<td><input type="text" data-f="title" placeholder="Title" value="' + esc(it.title || '') + '" title="' + esc(it.title || '') + '"></td>' +
        '<td><input type="text" data-f="dur" class="mono" style="text-align:right" inputmode="decimal" placeholder="m:ss" title="Minutes (10) or minutes:seconds (5:30). Also 1h 15m, 90s." value="' + esc(DeskLogic.writeDuration(it.durationSec)) + '"></td>' +
        '<td><select data-f="timing" class="timing"><option value="countdown">\u23f1 Zivoridor</option><option value="clock"' + (it.timing === 'clock' ? ' selected' : '') + '>\ud83d\udd50 Clock</option></select></td>' +
        '<td style="text-align:center"><input type="checkbox" data-f="over" title="Ticked: counts into overtime (+). Unticked: stops at 00:00 (TIME UP)."' + (ot ? ' checked' : '') + '></td>' +
        '<td class="ends"></td>' +
        '<td><input type="text" data-f="speaker" value="' + esc(it.speaker || '') + '"></td>' +
        '<td><textarea rows="1" data-f="desc">' + esc(it.description || '') + '</textarea></td>' +
        '<td class="btns">' + (it.header ? '' : '<button type="button" class="btn small" data-b="hadd" title="Add a section heading above this item">\u00a7</button>') +
        '<button type="button" class="btn small" data-b="up" title="Move up">\u2191</button>' +
        '<button type="button" class="btn small" data-b="down" title="Move down">\u2193</button>' +
        '<button type="button" class="btn small danger" data-b="del" title="Remove">\u2715</button></td></tr>';
      return h;
    }

    // A long programme (an imported workbook of thousands of rows) is drawn only around the part
    // of the table in view, between two spacer rows standing for the rest: drawing every row's
    // fields at once took minutes and gigabytes. Rows still in range are kept as they are when the
    // view moves, so the field being typed in keeps its focus.

    function scroller() { var m = $('editModal'); return m ? m.querySelector('.box > .body') : null; }
    function windowed() { return !!draft && draft.items.length > ALL_ROWS; }
    function gapHtml(cls, n) {
      return '<tr class="' + cls + '" aria-hidden="true"><td colspan="' + COLUMNS + '" style="padding:0;border:0;height:' + Math.round(n * (view.h || 40)) + 'px"></td></tr>';
    }
    function rowsHtml(a, b) {
      var h = '';
      for (var i = a; i < b; i++) h += rowHtml(draft.items[i], i);
      return h;
    }
    // The height of an item's rows, measured once per opening on rows drawn in view.
    function rowHeight(tb) {
      if (view.h) return view.h;
      var rows = tb.querySelectorAll('tr[data-i]');
      if (!rows.length || view.b <= view.a) return 0;
      var span = rows[rows.length - 1].getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top;
      if (span > 0) view.h = span / (view.b - view.a);
      return view.h;
    }
    // The items [a, b) that should be drawn for the current scroll place.
    function wanted(tb) {
      var n = draft.items.length, sc = scroller(), h = rowHeight(tb) || 40;
      var top = sc ? sc.scrollTop - (tb.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop) : 0;
      var first = Math.max(0, Math.floor(top / h)), seen = Math.ceil((sc ? sc.clientHeight : 800) / h) + 1;
      var a = Math.max(0, first - MARGIN);
      return [a, Math.min(n, first + seen + MARGIN)];
    }
    function setGaps(tb) {
      var n = draft.items.length, h = view.h || 40;
      var top = tb.querySelector('tr.edgap-top > td'), bottom = tb.querySelector('tr.edgap-bottom > td');
      if (top) top.style.height = Math.round(view.a * h) + 'px';
      if (bottom) bottom.style.height = Math.round((n - view.b) * h) + 'px';
    }

    function renderEditTable() {
      var tb = editTBody();
      if (!tb || !draft) return;
      if (!windowed()) {
        view.a = 0; view.b = draft.items.length;
        tb.innerHTML = rowsHtml(0, view.b);
      } else {
        var w = wanted(tb);
        view.a = w[0]; view.b = w[1];
        tb.innerHTML = gapHtml('edgap-top', view.a) + rowsHtml(view.a, view.b) + gapHtml('edgap-bottom', draft.items.length - view.b);
      }
      refreshEditTable();
    }

    // Follows the scroll place in a long programme: rows that left the range are taken out and the
    // ones that came in are drawn beside the rows kept.
    function followScroll() {
      var tb = editTBody();
      if (!tb || !windowed() || $('editModal').classList.contains('hidden')) return;
      var hadH = view.h;
      var w = wanted(tb), a = w[0], b = w[1];
      if (!hadH && view.h) { setGaps(tb); w = wanted(tb); a = w[0]; b = w[1]; }
      if (a === view.a && b === view.b) return;
      if (a >= view.b || b <= view.a) { renderEditTable(); return; }
      var drawn = tb.querySelectorAll('tr[data-i]');
      Array.prototype.forEach.call(drawn, function (tr) {
        var i = +tr.getAttribute('data-i');
        if (i < a || i >= b) tr.remove();
      });
      var top = tb.querySelector('tr.edgap-top'), bottom = tb.querySelector('tr.edgap-bottom');
      if (a < view.a) top.insertAdjacentHTML('afterend', rowsHtml(a, view.a));
      if (b > view.b) bottom.insertAdjacentHTML('beforebegin', rowsHtml(view.b, b));
      view.a = a; view.b = b;
      setGaps(tb);
      refreshEditTable();
    }
    // Brings item i into the drawn range and into view (a row added at the end).
    function showItem(i) {
      var sc = scroller(), tb = editTBody();
      if (windowed() && sc && tb) {
        var h = rowHeight(tb) || 40;
        var tbTop = tb.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop;
        sc.scrollTop = Math.max(0, tbTop + i * h - sc.clientHeight / 2);
        followScroll();
      }
      return tb ? tb.querySelector('tr.itrow[data-i="' + i + '"]') : null;
    }

    function refreshEditTable() {
      var tb = editTBody();
      if (!tb || !draft) return;
      var casc = editBox() && editBox().checked;
      if (casc) TimerEngine.cascadeTimes(draft.items);
      var rows = tb.querySelectorAll('tr.itrow');
      var endOf = function (it) { return it && typeof it.plannedStart === 'number' && it.plannedStart !== 0 ? it.plannedStart + (Number(it.durationSec) || 0) * 1000 : null; };
      Array.prototype.forEach.call(rows, function (tr) {
        var i = +tr.getAttribute('data-i');
        var it = draft.items[i];
        var prevEnd = endOf(draft.items[i - 1]);
        var f = tr.querySelector('[data-f="start"]');
        var want = DeskLogic.toLocalInput(it.plannedStart);
        if (document.activeElement !== f && f.value !== want) f.value = want;
        var derived = casc && i > 0 && it.timing !== 'clock';
        f.readOnly = derived;
        f.classList.toggle('derived', derived);
        f.title = derived ? 'Worked out from the item above. Untick "Work out start times" or set this item to Clock to type a time.' : '';
        var end = endOf(it);
        var ends = tr.querySelector('.ends');
        ends.textContent = end == null ? DeskLogic.DASH : TimerEngine.fmtTime(end);
        ends.title = it.timing === 'clock' ? 'Counts down to this time' : '';
        tr.classList.toggle('overlap', prevEnd != null && end != null && it.plannedStart < prevEnd - 999);
        tr.classList.toggle('clockrow', it.timing === 'clock');
      });
      var total = draft.items.reduce(function (a, it) { return a + (Number(it.durationSec) || 0) * 1000; }, 0);
      var last = draft.items[draft.items.length - 1];
      var line = draft.items.length + ' items \u00b7 ' + TimerEngine.fmtDuration(total) + ' total';
      if (last && typeof last.plannedStart === 'number' && last.plannedStart) line += ' \u00b7 finishes ' + TimerEngine.fmtTime(last.plannedStart + (Number(last.durationSec) || 0) * 1000);
      setText($('editTotals'), line);
    }

    function rowOf(el) { var tr = el.closest('tr[data-i]'); return tr ? +tr.getAttribute('data-i') : -1; }
    function otDefault() { return TimerEngine.normOt(desk.state() && desk.state().ot).atZero !== 'stop'; }
    function setRunOver(it, v) { if (v === otDefault()) delete it.overtime; else it.overtime = v; }

    function onEditTableInput(e) {
      if (!draft) return;
      var f = e.target.getAttribute('data-f');
      var i = rowOf(e.target);
      var it = draft.items[i];
      if (!it || !f) return;
      // The column cuts long titles; the tooltip shows them whole.
      if (f === 'title') { it.title = e.target.value; e.target.title = e.target.value; }
      else if (f === 'speaker') it.speaker = e.target.value;
      else if (f === 'desc') it.description = e.target.value;
      else if (f === 'htext') it.header.text = e.target.value;
      else if (f === 'hcolor') {
        it.header.color = e.target.value;
        var tr = e.target.closest('tr');
        tr.style.setProperty('--sec', e.target.value);
        tr.querySelector('.hdr-text').style.color = e.target.value;
      } else if (f === 'dur') {
        var d = DeskLogic.readDuration(e.target.value);
        var bad = e.target.value.trim() !== '' && d == null;
        e.target.classList.toggle('bad', bad);
        if (d != null) { it.durationSec = d; refreshEditTable(); }
      }
    }
    function onEditTableChange(e) {
      if (!draft) return;
      var f = e.target.getAttribute('data-f');
      var it = draft.items[rowOf(e.target)];
      if (!it || !f) return;
      if (f === 'start') { it.plannedStart = DeskLogic.fromLocalInput(e.target.value); refreshEditTable(); }
      else if (f === 'timing') { it.timing = e.target.value === 'clock' ? 'clock' : 'countdown'; refreshEditTable(); }
      else if (f === 'over') setRunOver(it, e.target.checked);
    }
    function onEditTableClick(e) {
      if (!draft) return;
      var th = e.target.closest('th[data-col="over"]');
      if (th) {
        var all = draft.items.every(function (it) { return TimerEngine.allowsOvertime(it, desk.state()); });
        draft.items.forEach(function (it) { setRunOver(it, !all); });
        renderEditTable();
        return;
      }
      var b = e.target.closest('[data-b]');
      if (!b) return;
      var i = rowOf(b), list = draft.items, it = list[i];
      if (!it) return;
      var casc = editBox() && editBox().checked;
      var kind = b.getAttribute('data-b');
      if (kind === 'hdel') { delete it.header; renderEditTable(); }
      else if (kind === 'hadd') {
        var n = list.filter(function (x) { return x.header; }).length;
        var colors = ProgrammeParser.HEADER_COLORS;
        it.header = { text: '', color: colors[n % colors.length] };
        renderEditTable();
        var hf = editTBody().querySelector('tr.hdrrow[data-i="' + i + '"] .hdr-text');
        if (hf) hf.focus();
      } else if (kind === 'up' || kind === 'down') {
        var j = kind === 'up' ? i - 1 : i + 1;
        if (j < 0 || j >= list.length) return;
        var firstStart = list[0].plannedStart;
        var tmp = list[i]; list[i] = list[j]; list[j] = tmp;
        if (casc && (i === 0 || j === 0) && list[0].timing !== 'clock') list[0].plannedStart = firstStart;
        renderEditTable();
      } else if (kind === 'del') {
        list.splice(i, 1);
        if (i === 0 && list.length && casc && list[0].timing !== 'clock') list[0].plannedStart = it.plannedStart;
        renderEditTable();
      }
    }
    function onBtnAddRowClick() {
      if (!draft) return;
      var last = draft.items[draft.items.length - 1];
      var ps = last && typeof last.plannedStart === 'number' && last.plannedStart ? last.plannedStart + (Number(last.durationSec) || 0) * 1000 : null;
      draft.items.push({ id: '', title: '', description: '', speaker: '', plannedStart: ps, durationSec: 600, timing: 'countdown' });
      renderEditTable();
      var row = showItem(draft.items.length - 1);
      var f = row && row.querySelector('[data-f="title"]');
      if (f) f.focus();
    }
    function onBtnRecalcClick() {
      if (!draft) return;
      TimerEngine.cascadeTimes(draft.items);
      renderEditTable();
      desk.toast('Start times recalculated from durations');
    }
    function onBtnEditExcelClick() {
      if (!draft) return;
      var rows = DeskLogic.keptRows(draft.items);
      if (!rows.length) { desk.toast('Nothing to save yet.'); return; }
      var t = draft.title.trim();
      writeSheet(ProgrammeParser.itemsToGrid(rows, t), DeskLogic.deskFileStem(t || 'programme') + '.xlsx').then(function (path) {
        if (path) desk.toast('Saved as Excel. Edit it there and import it back, or use this programme now.');
      }, function (e) { desk.toast('Could not save: ' + (e && e.message || e)); });
    }

    function saveEditor() {
      if (!draft || !desk.state()) return;
      var st = desk.state();
      var known = new Set(desk.items().map(function (it) { return it.id; }));
      var clean = DeskLogic.cleanItems(draft.items, { edit: !draft.fresh && !draft.fromFile, knownIds: known });
      var title = draft.title.trim();
      if (!title) title = draft.fresh ? 'Untitled programme' : st.title || '';
      if (!title) title = 'Untitled programme';
      if (!clean.length) { desk.toast('Add at least one item.'); return; }
      if (draft.fromFile) {
        // Saving an imported programme belongs to the import flow.
        desk.saveImported(clean, title, draft);
        return;
      }
      if (!draft.fresh) {
        desk.act('update', { title: title, items: clean });
        show($('editModal'), false);
        desk.toast(st.status !== 'ready' ? 'Programme updated \u2014 the countdown carries on.' : 'Saved ' + clean.length + ' items.');
        return;
      }
      var go = function () {
        desk.act('load', { title: title, items: clean });
        show($('editModal'), false);
        desk.toast('Started "' + title + '" with ' + clean.length + (clean.length === 1 ? ' item.' : ' items.'));
      };
      if (!desk.items().length) { go(); return; }
      var live = st.status !== 'ready';
      desk.ask('Start "' + title + '" in place of "' + st.title + '"?' +
        (live ? ' Times recorded so far will be cleared. (Export the report first if you need it.)' : '') +
        ' To keep the current one for later, save it in Saved programmes first.', 'Start new programme', live)
        .then(function (yes) { if (yes) go(); });
    }

    function onBtnClearProgClick() {
      if (!desk.state()) return;
      var st = desk.state();
      if (!desk.items().length) { desk.toast('No programme is loaded.'); return; }
      desk.ask('Clear "' + st.title + '"? Every item comes off the list' +
        (st.status !== 'ready' ? ' and the times recorded so far are lost (export the Report first if you need it)' : '') +
        ". This can't be undone. To keep it for later, save it in Saved programmes first.", 'Clear programme', true)
        .then(function (yes) {
          if (!yes) return;
          desk.act('load', { title: 'Untitled programme', items: [] });
          desk.toast('Programme cleared.');
        });
    }

    // ---- template and spreadsheets -------------------------------------------
    function writeSheet(rows, name) {
      if (typeof XLSX === 'undefined') return Promise.reject(new Error('Excel support failed to load'));
      var ws = XLSX.utils.aoa_to_sheet(rows);
      ws['!cols'] = [12, 8, 30, 10, 11, 16, 40].map(function (w) { return { wch: w }; });
      var wb = XLSX.utils.book_new();
      XLSX.utils.book_append_sheet(wb, ws, 'Programme');
      var bytes = new Uint8Array(XLSX.write(wb, { bookType: 'xlsx', type: 'array' }));
      return api.saveFile({ name: name, filterName: 'Excel', extensions: ['xlsx'], bytes: bytes,
        mime: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' });
    }
    function onBtnTplCsvClick() {
      api.saveFile({ name: 'programme-template.csv', filterName: 'CSV', extensions: ['csv'], text: DeskLogic.templateCsv(DeskLogic.templateRows()), mime: 'text/csv' })
        .then(function (p) { if (p) desk.toast('Template saved'); }, function (e) { desk.toast('Could not save: ' + (e && e.message || e)); });
    }
    function onBtnTplXlsxClick() {
      writeSheet(DeskLogic.templateRows(), 'programme-template.xlsx')
        .then(function (p) { if (p) desk.toast('Template saved'); }, function (e) { desk.toast('Could not save: ' + (e && e.message || e)); });
    }

  }

  return { init: init };
})();
