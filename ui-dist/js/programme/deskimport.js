/* Programme import on the desk: the file chooser, files dropped anywhere on the window, the
 * day/month box that reads the last file again, and saving an imported programme. Reading
 * the files is DeskLogic.importRead, run in the reading worker (FileRead); the editor shows
 * the result in its imported mode. */
var DeskImport = (function () {
  'use strict';
  /* global UI, DeskLogic, FileRead, Slides, ImageLib, Cues */
  var $ = UI.$, on = UI.on, show = UI.show;

  function init(desk) {
    var last = null;
    var input = $('fileInput');
    // the formats in words and in the file fields, from the one list
    if (input) input.accept = DeskLogic.importAccept();
    document.querySelectorAll('[data-import-words]').forEach(function (el) { el.textContent = DeskLogic.importNames(); });
    var libOpen = $('btnLibOpen');
    if (libOpen) libOpen.title = 'Open a programme file (' + DeskLogic.importNames() + ')';

    on(input, 'change', onChosen);
    on($('btnImport'), 'click', choose);
    on($('btnBrowse'), 'click', choose);
    on($('chkDayFirst'), 'change', function () { if (last) importFile(last); });
    // Drops anywhere on the window; panels that take a drop for themselves stop it on the way.
    window.addEventListener('dragover', function (e) { e.preventDefault(); lit(true); });
    window.addEventListener('dragenter', function (e) { e.preventDefault(); lit(true); FileRead.warm(); });
    window.addEventListener('dragleave', function () { lit(false); });
    window.addEventListener('drop', onDrop);

    return { saveImported: saveImported };

    function importFile(file) {
      last = file;
      var box = $('chkDayFirst');
      return FileRead.read('programme', file, { dayFirst: box ? box.checked : true }).then(function (prog) {
        desk.openEditor(prog);
        var w = $('importWarnings');
        if (w) w.innerHTML = DeskLogic.importWarningsHtml(prog.warnings);
      }, function (e) {
        console.error('import', e);
        // A refused, cancelled or timed-out file is named in the message itself.
        var text = e && e.message != null ? e.message : String(e);
        desk.toast(e && e.whole ? text : 'Could not read that file: ' + text, 5000);
      });
    }

    function onChosen() {
      var f = input.files && input.files[0];
      // Emptied at once so choosing the same file again reads it again.
      input.value = '';
      if (f) importFile(f);
    }
    function choose() { FileRead.warm(); if (input) input.click(); }
    function lit(yes) { var z = $('dropZone'); if (z) z.classList.toggle('over', yes); }

    function onDrop(e) {
      e.preventDefault();
      lit(false);
      var files = e.dataTransfer ? Array.prototype.slice.call(e.dataTransfer.files || []) : [];
      var kind = DeskLogic.importDropKind(files);
      if (kind === 'slides') {
        if (Slides.importPptx) Slides.importPptx(files[0]);
      } else if (kind === 'pictures') {
        if (ImageLib.addFiles) {
          Promise.resolve(ImageLib.addFiles(files, null)).then(function () { if (ImageLib.renderAll) ImageLib.renderAll(); });
        }
      } else if (kind === 'programme') {
        importFile(files[0]);
      }
    }

    function saveImported(clean, title, draft) {
      var st = desk.state();
      var kept = DeskLogic.keptRows(draft.items);
      var go = function () {
        desk.act('load', { title: title, items: clean });
        if (Cues.adopt &&
            kept.some(function (r) { return Array.isArray(r.cues); })) {
          Cues.adopt(clean, kept.map(function (r) { return Array.isArray(r.cues) ? r.cues : []; }));
        }
        show($('editModal'), false);
        desk.toast('Loaded ' + clean.length + ' items.');
      };
      if (!st || st.status === 'ready') { go(); return; }
      desk.ask('Replace the running programme with this file? Times recorded so far will be cleared. ' +
        '(Export the report first if you need it.) To change the current programme without losing anything, use Edit instead.',
        'Replace programme', true).then(function (yes) { if (yes) go(); });
    }
  }

  return { init: init };
})();
