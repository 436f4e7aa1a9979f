// Slides: the pages of a note (adding, timing, moving, deleting, selecting) and drops on the pages box.

(function (X) {
  'use strict';
  /* global ImageLib, PageEditor, Slides, SlidesShared, UI */

  var on = UI.on;
  var b = X.b;
  var shared = X.state;
  // from the files above
  var addFiles = X.addFiles, addFolder = X.addFolder, ask = X.ask, blackPage = X.blackPage,
    changed = X.changed, copy = X.copy, durAnswer = X.durAnswer, goLive = X.goLive, isTextFile = X.isTextFile,
    para = X.para, pictureOnPage = X.pictureOnPage, picturePage = X.picturePage, plural = X.plural,
    selectedNote = X.selectedNote, textPage = X.textPage, toast = X.toast;
  // from the files below, found when called
  var addPicturePages = X.late('addPicturePages'), importNoteFile = X.late('importNoteFile'),
    importText = X.late('importText'), newImportNote = X.late('newImportNote'),
    redrawLibs = X.late('redrawLibs'), redrawTab = X.late('redrawTab'), renderSel = X.late('renderSel');

  // ---- pages ----
  function openEditor(note, i) {
    PageEditor.open(note, i);
  }
  function addTextPage() {
    var note = selectedNote();
    if (!note) { toast('Choose a note first'); return; }
    note.pages.push(textPage([para('', 72)]));
    changed(note);
    openEditor(note, note.pages.length - 1);
  }
  function setDur(note, idx, answer) {
    var d = durAnswer(answer);
    if (d === undefined) return;
    idx.forEach(function (i) { var p = note.pages[i]; if (!p) return; if (d > 0) p.dur = d; else delete p.dur; });
    changed(note);
  }
  function movePage(note, i, dir) {
    var j = i + dir;
    if (j < 0 || j >= note.pages.length) return;
    var t = note.pages[i]; note.pages[i] = note.pages[j]; note.pages[j] = t;
    changed(note);
  }
  function deletePage(note, i) {
    ask('Delete page ' + (i + 1) + '?', 'Delete', true).then(function (yes) {
      if (!yes || !note.pages[i]) return;
      note.pages.splice(i, 1);
      changed(note);
    });
  }
  function timeAsk(note, idx) {
    var p = note.pages[idx[0]];
    var msg = idx.length === 1 && arguments[2] ? 'How many seconds should this page show in the slideshow? Type 0 to use the note\'s time.'
      : 'How many seconds should the ' + idx.length + ' selected page' + (idx.length === 1 ? '' : 's') + ' show in the slideshow? Type 0 to use the note\'s time.';
    var dflt = idx.length === 1 && arguments[2] && p && p.dur ? String(p.dur) : '';
    ask(msg, 'Set', false, dflt).then(function (a) { setDur(note, idx, a); });
  }

  function tileIndex(e) {
    var t = e.target.closest('.pg-tile[data-i]');
    return t && b.pageGrid.contains(t) ? +t.getAttribute('data-i') : -1;
  }
  function selectAll() {
    var note = selectedNote();
    if (!note) return;
    note.pages.forEach(function (p, i) { shared.sel.add(i); });
    renderSel();
  }
  function selected(note) {
    return Array.from(shared.sel).filter(function (i) { return i < note.pages.length; }).sort(function (x, y) { return x - y; });
  }
  function endSel() { shared.sel.clear(); shared.anchor = -1; renderSel(); }
  function dropOnPages(dt, tileAt) {
    var L = ImageLib;
    var ids = L.idsFrom ? L.idsFrom(dt) : [];
    var walk = ids.length ? Promise.resolve({ files: [], folderName: '' })
      : L.filesFromDrop ? L.filesFromDrop(dt) : Promise.resolve({ files: Array.prototype.slice.call((dt && dt.files) || []), folderName: '' });
    var all = Array.prototype.slice.call((dt && dt.files) || []);
    return walk.then(function (got) {
      var chain = Promise.resolve();
      // Presentations (.ppt included: the importer refuses it with its own message).
      all.filter(function (f) { return /\.pptx?$/i.test(f.name); }).forEach(function (f) {
        chain = chain.then(function () { if (typeof Slides.importPptx === 'function') return Slides.importPptx(f); });
      });
      all.filter(isTextFile).forEach(function (f) { chain = chain.then(function () { return importText(f); }); });
      all.filter(function (f) { return /\.zqnote$/i.test(f.name); }).forEach(function (f) { chain = chain.then(function () { return importNoteFile(f); }); });
      return chain.then(function () {
        var folder = got.folderName ? addFolder(got.folderName) : null;
        var files = (got.files || []).filter(function (f) { return L.isImageFile ? L.isImageFile(f) : true; });
        var idsP = ids.length ? Promise.resolve(ids) : files.length ? (L.addFiles ? L.addFiles(files, folder) : addFiles(files, folder)) : Promise.resolve([]);
        return idsP.then(function (list) { if (list && list.length) picturesDropped(list, tileAt, got.folderName); });
      });
    });
  }
  function picturesDropped(ids, tileAt, folderName) {
    var note = selectedNote();
    if (!note && folderName) note = newImportNote(folderName);
    if (!note) note = newImportNote(ids.length > 1 ? 'Pictures' : ((shared.images[ids[0]] && shared.images[ids[0]].name) || 'Picture'));
    if (tileAt >= 0 && note === selectedNote() && note.pages[tileAt]) {
      var p = note.pages[tileAt];
      if (!Array.isArray(p.objs)) p.objs = [];
      ids.forEach(function (id) { p.objs.push(pictureOnPage(id, shared.images[id])); });
      toast('Added to page ' + (tileAt + 1));
    } else {
      ids.forEach(function (id) { note.pages.push(picturePage(id, shared.images[id])); });
      toast('Added ' + plural(ids.length, 'page'));
    }
    changed(note);
    redrawTab(); redrawLibs();
  }

  X.binds.pages = function () {
    on(b.btnPageAdd, 'click', addTextPage);
    on(b.btnPageBlank, 'click', function () {
      var note = selectedNote();
      if (!note) { toast('Choose a note first'); return; }
      note.pages.push(blackPage());
      changed(note);
    });
    on(b.btnPagePics, 'click', function () { if (b.pagePicsFile) b.pagePicsFile.click(); });
    on(b.pagePicsFile, 'change', function () {
      var files = Array.prototype.slice.call(b.pagePicsFile.files || []);
      b.pagePicsFile.value = '';
      var add = ImageLib.addFiles ? ImageLib.addFiles(files, null) : addFiles(files, null);
      Promise.resolve(add).then(addPicturePages);
    });
    on(b.btnPageLib, 'click', function () {
      if (!ImageLib.pick) return;
      ImageLib.pick('Choose a picture for the new page').then(function (id) { if (id) addPicturePages([id]); });
    });
    on(b.pageGrid, 'click', function (e) {
      var note = selectedNote();
      if (!note) return;
      if (e.target.closest('[data-add]')) { addTextPage(); return; }
      var i = tileIndex(e);
      if (i < 0 || !note.pages[i]) return;
      var a = e.target.closest('[data-a]');
      if (a) {
        var what = a.getAttribute('data-a');
        if (what === 'edit') openEditor(note, i);
        else if (what === 'left') movePage(note, i, -1);
        else if (what === 'right') movePage(note, i, 1);
        else if (what === 'dup') { note.pages.splice(i + 1, 0, copy(note.pages[i])); changed(note); }
        else if (what === 'del') deletePage(note, i);
        return;
      }
      if (e.ctrlKey || e.metaKey || e.shiftKey || shared.sel.size) {
        if (e.shiftKey && shared.anchor >= 0) {
          for (var k = Math.min(shared.anchor, i); k <= Math.max(shared.anchor, i); k++) shared.sel.add(k);
        } else if (shared.sel.has(i)) shared.sel.delete(i);
        else shared.sel.add(i);
        shared.anchor = i;
        renderSel();
        return;
      }
      goLive(note, i);
    });
    on(b.pageGrid, 'dblclick', function (e) {
      var note = selectedNote();
      var i = tileIndex(e);
      if (note && i >= 0 && !e.target.closest('[data-a]')) openEditor(note, i);
    });
    on(b.pageGrid, 'contextmenu', function (e) {
      var note = selectedNote();
      var i = tileIndex(e);
      if (!note || i < 0) return;
      e.preventDefault();
      var p = note.pages[i];
      UI.menu(e.clientX, e.clientY, [
        { label: 'Show on the screens', fn: function () { goLive(note, i); } },
        { label: 'Edit…', fn: function () { openEditor(note, i); } },
        '-',
        { label: Number(p.dur) > 0 ? 'Time on this page: ' + p.dur + ' s…' : 'Time on this page…', fn: function () { timeAsk(note, [i], true); } },
        { label: 'Move earlier', disabled: i === 0, fn: function () { movePage(note, i, -1); } },
        { label: 'Move later', disabled: i === note.pages.length - 1, fn: function () { movePage(note, i, 1); } },
        { label: 'Duplicate', fn: function () { note.pages.splice(i + 1, 0, copy(note.pages[i])); changed(note); } },
        '-',
        { label: 'Delete page', danger: true, fn: function () { deletePage(note, i); } },
      ]);
    });
    on(b.pageGrid, 'keydown', function (e) {
      var note = selectedNote();
      if (!note) return;
      if ((e.ctrlKey || e.metaKey) && (e.key === 'a' || e.key === 'A')) { e.preventDefault(); e.stopPropagation(); selectAll(); }
      else if (e.key === 'Escape' && shared.sel.size) { e.preventDefault(); e.stopPropagation(); shared.sel.clear(); shared.anchor = -1; renderSel(); }
    });
    on(b.btnPgSelAll, 'click', selectAll);
    on(b.pgSelClear, 'click', endSel);
    on(b.pgSelDup, 'click', function () {
      var note = selectedNote();
      if (!note) return;
      var idx = selected(note);
      if (!idx.length) return;
      var copies = idx.map(function (i) { return copy(note.pages[i]); });
      note.pages.splice.apply(note.pages, [idx[idx.length - 1] + 1, 0].concat(copies));
      endSel(); changed(note);
    });
    on(b.pgSelTime, 'click', function () {
      var note = selectedNote();
      if (!note) return;
      var idx = selected(note);
      if (!idx.length) return;
      ask('How many seconds should the ' + idx.length + ' selected page' + (idx.length === 1 ? '' : 's') +
        ' show in the slideshow? Type 0 to use the note\'s time.', 'Set', false, '').then(function (a) {
        endSel(); setDur(note, idx, a);
      });
    });
    on(b.pgSelDel, 'click', function () {
      var note = selectedNote();
      if (!note) return;
      var idx = selected(note);
      if (!idx.length) return;
      ask('Delete ' + plural(idx.length, 'page') + '? This can\'t be undone.', 'Delete', true).then(function (yes) {
        if (!yes) return;
        idx.slice().reverse().forEach(function (i) { note.pages.splice(i, 1); });
        endSel(); changed(note);
      });
    });
    // ---- drops on the pages box ----
    if (b.pagesBox) {
      var hot = null;
      var mark = function (t) { if (hot && hot !== t) hot.classList.remove('drop'); hot = t; if (t) t.classList.add('drop'); };
      on(b.pagesBox, 'dragover', function (e) {
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
        b.pagesBox.classList.add('drop-on');
        mark(e.target.closest('.pg-tile[data-i]'));
      });
      on(b.pagesBox, 'dragleave', function (e) {
        if (e.relatedTarget && b.pagesBox.contains(e.relatedTarget)) return;
        b.pagesBox.classList.remove('drop-on'); mark(null);
      });
      on(b.pagesBox, 'drop', function (e) {
        e.preventDefault();
        b.pagesBox.classList.remove('drop-on'); mark(null);
        var tile = e.target.closest('.pg-tile[data-i]');
        dropOnPages(e.dataTransfer, tile ? +tile.getAttribute('data-i') : -1);
      });
    }
  };
})(SlidesShared);
