// Slides: imports (text files, note files, presentations) and the note file out, with the pages box's menus.

(function (X) {
  'use strict';
  /* global api, FileRead, Slides, SlidesShared, UI, TextKit */

  var on = UI.on, show = UI.show, esc = UI.esc;
  var b = X.b;
  var shared = X.state;
  // from the files above
  var addFolder = X.addFolder, baseName = X.baseName, blackPage = X.blackPage, changed = X.changed, checkSvg = X.checkSvg,
    copy = X.copy, exportName = X.exportName, isRecord = X.isRecord, newId = X.newId, noteFile = X.noteFile,
    noteFileError = X.noteFileError, pictureEntry = X.pictureEntry, picturePage = X.picturePage,
    playlist = X.playlist, plural = X.plural, remapPages = X.remapPages, saveImages = X.saveImages,
    saveUi = X.saveUi, scheduleSave = X.scheduleSave, selectedNote = X.selectedNote,
    textToPage = X.textToPage, toRenderer = X.toRenderer, toast = X.toast;
  // from the files below, found when called
  var choose = X.late('choose'), redrawLibs = X.late('redrawLibs'), redrawTab = X.late('redrawTab');

  // ---- imports and the note file ----
  // With `pages` (the presentation import) the note is made of them, stored and shown.
  function newImportNote(title, pages) {
    var pl = playlist();
    if (!pl) {
      pl = { id: newId('pl'), name: 'Imported', notes: [] };
      shared.lib.playlists.push(pl);
    }
    var n = { id: newId('n'), title: String(title), pages: [] };
    pl.notes.push(n);
    choose(pl.id, n.id);
    if (Array.isArray(pages)) {
      n.pages = pages.filter(isRecord);
      scheduleSave();
      redrawTab();
    }
    return n;
  }
  function addPicturePages(ids) {
    if (!ids || !ids.length) return;
    var note = selectedNote() || newImportNote(ids.length > 1 ? 'Pictures' : ((shared.images[ids[0]] && shared.images[ids[0]].name) || 'Picture'));
    ids.forEach(function (id) { note.pages.push(picturePage(id, shared.images[id])); });
    changed(note);
    redrawTab(); redrawLibs();
    toast('Added ' + plural(ids.length, 'page'));
  }
  var MODES = [
    ['blank', 'A blank line starts a new page', 'Paragraphs (lines with an empty line between them) each get their own page. Good for lyrics and readings.'],
    ['line', 'Every line is a new page', 'Each line of the file becomes its own page.'],
    ['one', 'All on one page', 'The whole file goes on a single page (it is made smaller to fit).'],
  ];
  // Files are read in the desk's reading worker (presentations too, js/slides/pptx.js).
  function readFile(op, file) { return FileRead.read(op, file); }
  // The text's pages in each mode ({empty, pieces, notes}), split and bounded in the worker.
  function readSplit(file) { return readFile('text', file); }
  // What the reader's bounds left out, after an import's notice.
  function cuts(notes) { return notes && notes.length ? '; ' + notes.join('; ') : ''; }
  function failed(file, e) { toast(e && e.whole ? e.message : 'Could not read ' + file.name + ': ' + (e && e.message ? e.message : e)); }
  function importText(file) {
    return readSplit(file).then(function (r) {
      if (r.empty) { toast(file.name + ' is empty'); return null; }
      return textDialog(file, r.pieces, r.notes, r.cuts);
    }, function (e) { failed(file, e); });
  }
  function textDialog(file, split, notes, modeCuts) {
    return new Promise(function (resolve) {
      var mode = ['blank', 'line', 'one'].indexOf(shared.ui.txtMode) >= 0 ? shared.ui.txtMode : 'blank';
      var wrap = UI.dialog({ cls: 'blocking txt-import', id: 'txtImportModal', z: UI.questionLayer(), width: 520,
        head: '<h2>' + esc('Import “' + file.name + '”') + '</h2>',
        body: '<p>How should the text be split into pages?</p>' + MODES.map(function (m) {
          var n = split[m[0]].length;
          return '<label class="txt-mode"><input type="radio" name="txtMode" value="' + m[0] + '"' + (m[0] === mode ? ' checked' : '') + '> <b>' +
            esc(m[1]) + '</b> <span class="chip">' + n + ' page' + (n === 1 ? '' : 's') + '</span><br><span class="muted">' + esc(m[2]) + '</span></label>';
        }).join('') + '<label class="lbl">Note title <input type="text" class="field" id="txtTitle" maxlength="120"></label>',
        foot: '<button type="button" class="btn" data-a="0">Cancel</button><button type="button" class="btn primary" data-a="1" id="txtImportGo">Import</button>' });
      var title = wrap.querySelector('#txtTitle');
      title.value = TextKit.cut(baseName(file.name, ''), 120);
      function finish(yes) {
        if (!wrap.parentNode) return;
        var chosen = wrap.querySelector('input[name="txtMode"]:checked');
        var m = chosen ? chosen.value : 'blank';
        var t = title.value.trim() || file.name;
        wrap.remove();
        if (!yes) { resolve(null); return; }
        shared.ui.txtMode = m; saveUi();
        var pieces = split[m] || split.blank;
        if (!pieces.length) { toast('Nothing to import'); resolve(null); return; }
        var note = newImportNote(t);
        note.pages = pieces.map(function (p) { return textToPage(p); });
        scheduleSave(); redrawTab();
        var left = notes.concat((modeCuts && modeCuts[m]) || []);
        toast('Imported “' + t + '”: ' + plural(note.pages.length, 'page') + cuts(left), left.length ? 10000 : undefined);
        resolve(note);
      }
      wrap.addEventListener('click', function (e) { var a = e.target.closest('[data-a]'); if (a) finish(a.getAttribute('data-a') === '1'); });
      wrap.addEventListener('keydown', function (e) {
        e.stopPropagation();
        if (e.key === 'Escape') { e.preventDefault(); finish(false); }
        else if (e.key === 'Enter') { e.preventDefault(); finish(true); }
      });
      document.body.appendChild(wrap);
      wrap.querySelector('#txtImportGo').focus();
    });
  }
  // The note file is read and bounded in the reading worker on the desk ({value, notes}: value
  // undefined for text that is not JSON, null for JSON that is not a note file).
  function readNoteFile(file) { return readFile('json', file); }
  function importNoteFile(file) {
    return readNoteFile(file).then(function (r) {
      var v = r.value;
      if (v === undefined) { toast(file.name + ' is not a note file'); return null; }
      if (noteFileError(v)) { toast(file.name + ' is not an Halvicor Zivoridor note file'); return null; }
      var entries = isRecord(v.images) ? v.images : {};
      var keys = Object.keys(entries);
      var map = {};
      var saving = Promise.resolve();
      if (keys.length) {
        var folder = addFolder(typeof v.note.title === 'string' && v.note.title ? v.note.title : 'Imported');
        var media = {};
        // A picture drawn as SVG is checked as a picture file is, before the page draws it.
        saving = keys.reduce(function (p, k) {
          var rec = pictureEntry(entries[k]);
          if (!rec) return p;
          return p.then(function () {
            if (!/^data:image\/svg\+xml/i.test(rec.url)) return true;
            var url = rec.url;
            return checkSvg({ name: rec.name, arrayBuffer: function () { return Promise.resolve(new TextEncoder().encode(url).buffer); } }, { url: true })
              .then(function () { return true; }, function (e) { toast('Could not add ' + rec.name + ': ' + e.message); return false; });
          }).then(function (ok) {
            if (!ok) return;
            rec.added = Date.now(); rec.folder = folder;
            var id = newId('img');
            shared.images[id] = rec;
            media[id] = rec.url;
            map[k] = id;
          });
        }, Promise.resolve()).then(function () {
          toRenderer(media);
          return saveImages();
        });
      }
      return saving.then(function () {
        var title = typeof v.note.title === 'string' && v.note.title ? v.note.title : baseName(file.name, file.name);
        var note = newImportNote(title);
        var pages = remapPages(v.note.pages, map);
        note.pages = pages.length ? pages : [blackPage()];
        if (isRecord(v.note.show)) note.show = copy(v.note.show);
        scheduleSave(); redrawTab(); redrawLibs();
        toast('Imported “' + title + '”: ' + plural(note.pages.length, 'page') + cuts(r.notes), r.notes && r.notes.length ? 10000 : undefined);
        return note;
      });
    }, function (e) { failed(file, e); });
  }
  function saveExport(note, ext, filterName, mime, content) {
    var rec = { name: exportName(note.title) + '.' + ext, filterName: filterName, extensions: [ext], mime: mime };
    if (typeof content === 'string') rec.text = content; else rec.bytes = content;
    return Promise.resolve(api.saveFile(rec)).then(function (path) {
      if (path) toast('Saved ' + path);
    }, function (e) { toast('Could not save: ' + (e && e.message ? e.message : e), 5000); });
  }
  function notePicked() {
    var note = selectedNote();
    if (!note || !note.pages.length) { toast('Choose a note with pages first'); return null; }
    return note;
  }
  function picker(btn, input, fn) {
    on(btn, 'click', function () { if (input) input.click(); });
    on(input, 'change', function () {
      var f = input.files && input.files[0];
      input.value = '';
      if (f) fn(f);
    });
  }

  X.binds.notefile = function () {
    on(b.btnExpNote, 'click', function () {
      var note = notePicked();
      if (note) saveExport(note, 'zqnote', 'Halvicor Zivoridor note', 'application/json', JSON.stringify(noteFile(note, shared.images)));
    });
    picker(b.btnTxt, b.txtFile, importText);
    picker(b.btnNoteImport, b.noteFile, importNoteFile);
    picker(b.btnPptx, b.pptxFile, function (f) { if (typeof Slides.importPptx === 'function') Slides.importPptx(f); });
    // Drop-down menus of the pages box: one open at a time, closed by any choice or outside press.
    document.querySelectorAll('.sl-dd').forEach(function (dd) {
      var btn = dd.querySelector('[data-dd]');
      var pop = dd.querySelector('.sl-pop');
      on(btn, 'click', function (e) {
        e.stopPropagation();
        var open = pop.classList.contains('hidden');
        document.querySelectorAll('.sl-pop').forEach(function (p) { p.classList.add('hidden'); });
        show(pop, open);
      });
      on(pop, 'click', function () { show(pop, false); });
    });
    document.addEventListener('mousedown', function (e) {
      if (!e.target.closest || !e.target.closest('.sl-dd')) document.querySelectorAll('.sl-pop').forEach(function (p) { p.classList.add('hidden'); });
    });
  };

  X.add({ newImportNote: newImportNote, addPicturePages: addPicturePages, importText: importText,
    importNoteFile: importNoteFile, saveExport: saveExport, readFile: readFile });
})(SlidesShared);
