/* Cues: the Timeline tab's start, its keys, the history dialog and the members the rest of the desk calls (global `Cues`). */
/* global api, CuesShared, CueForm, Timeline, TimelineSheet, UI */

var Cues = (function (root, X) {
  'use strict';

  var TL = Timeline;
  var UNDO_MAX = 500;
  var shared = X.state;
  // from the files above
  var adopt = X.adopt, call = X.call, esc = X.esc, forItems = X.forItems, forWeb = X.forWeb, go = X.go,
    itemById = X.itemById, load = X.load, mark = X.mark, open = X.open, plural = X.plural,
    receive = X.receive, sheetOf = X.sheetOf, tick = X.tick, ui = X.ui, undoRedo = X.undoRedo;

  // ---- the tab ------------------------------------------------------------------------

  function undoTitle() { return shared.undoList.length ? 'Undo: ' + shared.undoList[shared.undoList.length - 1].label + ' (\u2318Z / Ctrl+Z)' : 'Nothing to undo'; }
  function redoTitle() { return shared.redoList.length ? 'Redo: ' + shared.redoList[shared.redoList.length - 1].label + ' (\u21e7\u2318Z / Ctrl+Y)' : 'Nothing to redo'; }

  // The tab is drawn by TimelineSheet (js/cues/tlsheet.js); without it the tab stays empty.
  function render() {
    var doc = root.document;
    if (!doc || !doc.getElementById) return;
    shared.pane = shared.pane || doc.getElementById('tabTimeline');
    if (!shared.pane) return;
    var S = TimelineSheet;
    if (S && typeof S.render === 'function') S.render();
  }

  function historyDialog() {
    var doc = root.document;
    var box = UI.dialog({});
    function draw() {
      var h = plural(shared.undoList.length, 'step') + ' to undo' + (shared.redoList.length ? ' \u00b7 ' + shared.redoList.length + ' to redo' : '');
      function row(s, kind, k) {
        var d = new Date(s.at);
        var t = [d.getHours(), d.getMinutes(), d.getSeconds()].map(function (x) { return ('0' + x).slice(-2); }).join(':');
        return '<li><button type="button" data-' + kind + '="' + k + '"' + (kind === 'undo' ? ' title="Undo this' + (k > 1 ? ', and the ' + (k - 1) + ' steps after it' : '') + '"' : '') + '>' +
          t + ' ' + esc(s.label) + ' \u00b7 ' + esc(s.by) + '</button></li>';
      }
      var redo = shared.redoList.map(function (s, i) { return row(s, 'redo', shared.redoList.length - i); });
      var undo = shared.undoList.slice().reverse().map(function (s, i) { return row(s, 'undo', i + 1); });
      box.innerHTML = UI.dialogBox({ width: 520, body: '<h3>Timeline history</h3><p>' + h + '</p>' +
        (shared.undoList.length || shared.redoList.length ? (redo.length ? '<p>Undone (click to do again)</p><ul>' + redo.join('') + '</ul>' : '') +
          '<p><b>' + (redo.length ? 'You are here' : 'You are here (the latest)') + '</b></p><ul>' + undo.join('') + '</ul>'
          : '<p>No changes yet in this session.</p>') +
        '<p class="note">Up to ' + UNDO_MAX + ' steps are kept while the app is open: every change, whoever made it (here or from a phone). Undoing is also saved and shows in the activity log.</p>' +
        '<button type="button" data-done="1">Done</button>' });
    }
    draw();
    box.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button') : null;
      if (e.target === box || (b && b.dataset.done)) { box.remove(); return; }
      if (!b) return;
      if (b.dataset.undo) undoRedo('undo', Number(b.dataset.undo));
      else if (b.dataset.redo) undoRedo('redo', Number(b.dataset.redo));
      draw();
    });
    doc.addEventListener('keydown', function onKey(e) {
      if (e.key === 'Escape') { box.remove(); doc.removeEventListener('keydown', onKey); }
    });
    doc.body.appendChild(box);
  }

  function bind() {
    var doc = root.document;
    shared.pane = doc.getElementById('tabTimeline');
    if (!shared.pane) return;
    doc.addEventListener('keydown', function (e) {
      if (shared.pane.classList.contains('hidden') || e.altKey) return;
      var a = doc.activeElement;
      var tag = a && a.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (a && a.isContentEditable)) return;
      if (call(CueForm, 'isOpen') || formBusy()) return;
      var U = ui();
      if (U && U.modalBusy && U.modalBusy(e)) return;
      var k = String(e.key).toLowerCase();
      if (k === 'g' && !e.ctrlKey && !e.metaKey) { go(); return; }
      if (k === 'm' && !e.ctrlKey && !e.metaKey && shared.reh && shared.reh.playing) { mark(); return; }
      if (!(e.ctrlKey || e.metaKey)) return;
      if (k === 'z' && !e.shiftKey) { e.preventDefault(); undoRedo('undo', 1); }
      else if (k === 'y' || (k === 'z' && e.shiftKey)) { e.preventDefault(); undoRedo('redo', 1); }
    });
  }
  // The clip panel holds the keyboard while it is open.
  function formBusy() {
    var doc = root.document;
    var p = doc && doc.querySelector ? doc.querySelector('.clip-panel:not(.hidden), #clipPanel:not(.hidden)') : null;
    return !!p;
  }

  function onState(p) {
    if (p && p.state) shared.state = p.state;
    render();
  }

  function init() {
    load();
    var doc = root.document;
    if (doc && doc.getElementById) bind();
    setInterval(tick, 250);
    api.onState(onState);
    Promise.resolve(api.getState()).then(onState, function () {});
  }


  // What the folder's other files (the sheet, the cue form, MIDI, sound and cue sheets) call
  // beside the members the files above added.
  X.add({ render: render, historyDialog: historyDialog, undoTitle: undoTitle, redoTitle: redoTitle,
    followed: function () { return shared.prefs.follow.depts.slice(); },
    depts: function () { return shared.depts; },
    version: function () { return shared.version; },
    item: itemById,
    undoDepth: function () { return shared.undoList.length; },
    redoDepth: function () { return shared.redoList.length; },
    sheet: function (id) { return sheetOf(id); },
    shiftLog: function (id) { return shared.store.log[id] || []; },
    prefs: function () { return shared.prefs; },
    programme: function () { return shared.state; },
    showNow: function (slideId) { shared.showNowSlide = String(slideId || ''); } });

  // What the rest of the desk calls: the store's members, the same functions the folder's files
  // reach through CuesShared.
  return {
    init: function () {
      // the phones' timeline blob and their cue edits, also while the tab is not built
      api.publishes('timeline', forWeb);
      api.receives('timeline', receive);
      if (TL && root.document) init();
    },
    open: open, render: render, forWeb: forWeb, addDepts: X.addDepts, importCues: X.importCues,
    sections: X.sections, selected: X.selected, deptName: X.deptName, areaName: X.areaName,
    followed: X.followed, receive: receive, forItems: forItems, adopt: adopt,
    depts: X.depts, version: X.version
  };
})(typeof window !== 'undefined' ? window : this, CuesShared);
