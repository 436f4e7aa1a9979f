// Slides: the Slides tab (playlists, notes, the page grid, the library pane) and its list actions; starts Slides.

(function (root, X) {
  'use strict';
  /* global api, ImageLib, Slides, SlidesShared, UI, TextKit */

  var $ = UI.$, on = UI.on, show = UI.show, esc = UI.esc, setText = UI.setText;
  var b = X.b;
  var shared = X.state;
  // from the files above
  var act = X.act, addFiles = X.addFiles, addFolder = X.addFolder, addImage = X.addImage, ask = X.ask,
    changed = X.changed, cleanLibrary = X.cleanLibrary, copy = X.copy,
    deleteFolder = X.deleteFolder, deleteImage = X.deleteImage, findNote = X.findNote, goLive = X.goLive,
    goLiveById = X.goLiveById, idb = X.idb, importText = X.importText, isRecord = X.isRecord,
    liveIndexOf = X.liveIndexOf, liveSlide = X.liveSlide, mediaEntries = X.mediaEntries,
    moveImage = X.moveImage, newId = X.newId, para = X.para, parseUi = X.parseUi, playlist = X.playlist,
    plural = X.plural, publishPageMedia = X.publishPageMedia, quietly = X.quietly, readUi = X.readUi, refreshLive = X.refreshLive,
    renameFolder = X.renameFolder, renameImage = X.renameImage, renderer = X.renderer, saveUi = X.saveUi,
    scheduleSave = X.scheduleSave, selectedNote = X.selectedNote, setClickMode = X.setClickMode,
    showImage = X.showImage, textPage = X.textPage, toRenderer = X.toRenderer, usedImage = X.usedImage,
    videoSrc = X.videoSrc, watch = X.watch;

  var gridSig = '';
  var gridNote = null;
  var scrollKey = '';
  var libView = null;

  // ---- drawing the tab ----
  function renderPlaylists() {
    if (!b.plList) return;
    var pl = playlist();
    var collapsed = !!shared.ui.plCollapsed;
    if (b.plBox) b.plBox.classList.toggle('collapsed', collapsed);
    setText(b.plHead, collapsed && pl ? 'Playlist · ' + pl.name : 'Playlists');
    if (b.btnPlCollapse) b.btnPlCollapse.title = collapsed ? 'Show the playlists' : 'Collapse the playlists to make room';
    show(b.plList, !collapsed);
    if (!shared.lib.playlists.length) {
      UI.setHTML(b.plList, '<div class="empty">No playlists yet.<br>Press ＋ to make one, e.g. “Sunday service”.</div>');
      return;
    }
    UI.setHTML(b.plList, shared.lib.playlists.map(function (p) {
      return '<div class="sl-row' + (p.id === shared.ui.pl ? ' on' : '') + '" data-id="' + esc(p.id) + '">' +
        '<span class="nm">' + esc(p.name) + '</span><span class="ct">' + p.notes.length + '</span>' +
        '<span class="acts"><button type="button" class="ib" data-a="ren" title="Rename">✎</button>' +
        '<button type="button" class="ib" data-a="up" title="Move up">↑</button>' +
        '<button type="button" class="ib" data-a="del" title="Delete">✕</button></span></div>';
    }).join(''));
  }
  function renderNotes() {
    if (!b.noteList) return;
    var pl = playlist();
    setText(b.notesHead, pl ? 'Notes · ' + pl.name : 'Notes');
    if (b.btnNoteAdd) b.btnNoteAdd.disabled = !pl;
    if (!pl) { UI.setHTML(b.noteList, '<div class="empty">Choose a playlist.</div>'); return; }
    if (!pl.notes.length) {
      UI.setHTML(b.noteList, '<div class="empty">No notes in this playlist.<br>Press ＋ to add one (sermon notes, lyrics, announcements…).</div>');
      return;
    }
    var s = liveSlide();
    UI.setHTML(b.noteList, pl.notes.map(function (n) {
      return '<div class="sl-row' + (n.id === shared.ui.note ? ' on' : '') + '" data-id="' + esc(n.id) + '">' +
        (s && s.noteId === n.id ? '<span class="chip live">LIVE</span>' : '') +
        '<span class="nm">' + esc(n.title) + '</span><span class="ct">' + n.pages.length + ' pg</span>' +
        '<span class="acts"><button type="button" class="ib" data-a="ren" title="Rename">✎</button>' +
        '<button type="button" class="ib" data-a="up" title="Move up">↑</button>' +
        '<button type="button" class="ib" data-a="dup" title="Duplicate">⧉</button>' +
        '<button type="button" class="ib" data-a="del" title="Delete">✕</button></span></div>';
    }).join(''));
  }

  function signature(note) {
    var R = renderer();
    return note ? JSON.stringify([note.id, note.pages.length, liveIndexOf(note), R && R.mediaGen ? R.mediaGen() : 0,
      Number(note.rev) || 0]) : '';
  }
  function renderGrid(force) {
    if (!b.pageGrid || !shared.loaded) return;
    var note = selectedNote();
    if (note !== gridNote) { shared.sel.clear(); shared.anchor = -1; gridNote = note; }
    setText(b.pagesHead, note ? note.title : 'Pages');
    var sig = signature(note);
    if (!force && sig === gridSig) return;
    gridSig = sig;
    renderSel();
    if (!note) {
      b.pageGrid.innerHTML = '<div class="empty">Choose or create a note to see its pages.</div>';
      b.pageGrid._uiHtml = null;
      return;
    }
    var live = liveIndexOf(note);
    var frag = document.createDocumentFragment();
    var todo = [];
    note.pages.forEach(function (p, i) {
      var t = document.createElement('div');
      t.className = 'pg-tile' + (i === live ? ' live' : '') + (shared.sel.has(i) ? ' sel' : '');
      t.setAttribute('data-i', String(i));
      t.title = 'Click to show on the screens · double-click to edit';
      var dur = Number(p.dur) > 0 ? Number(p.dur) : 0;
      t.innerHTML = '<canvas width="480" height="270"></canvas><div class="pg-foot"><span class="pg-n">' + (i + 1) + '</span>' +
        (dur ? '<span class="pg-dur" title="Shows for ' + dur + ' s in the slideshow">⏱ ' + dur + 's</span>' : '') +
        (i === live ? '<span class="pg-tag live">LIVE</span>' : '') + (live >= 0 && i === live + 1 ? '<span class="pg-tag next">NEXT</span>' : '') +
        '<span class="sp"></span><button type="button" class="ib" data-a="edit">✎ Edit</button>' +
        '<button type="button" class="ib" data-a="left" title="Move earlier">←</button>' +
        '<button type="button" class="ib" data-a="right" title="Move later">→</button>' +
        '<button type="button" class="ib" data-a="dup" title="Duplicate">⧉</button>' +
        '<button type="button" class="ib" data-a="del" title="Delete">✕</button></div>';
      todo.push([t.firstChild, p]);
      frag.appendChild(t);
    });
    var add = document.createElement('div');
    add.className = 'pg-tile pg-add';
    add.setAttribute('data-add', '1');
    add.textContent = '＋ Add page';
    frag.appendChild(add);
    b.pageGrid.innerHTML = '';
    b.pageGrid._uiHtml = null;
    b.pageGrid.appendChild(frag);
    drawTiles(todo, ++drawGen);
    liveScroll();
  }
  // Tiles are drawn a few per frame, so a long note never holds the page up.
  var drawGen = 0;
  function drawTiles(todo, gen) {
    var R = renderer();
    if (!R || !R.drawPage) return;
    var i = 0;
    (function batch() {
      if (gen !== drawGen) return;
      var end = Date.now() + 30;
      while (i < todo.length && Date.now() < end) {
        try { R.drawPage(todo[i][0].getContext('2d'), todo[i][1], 0, 0, 480, 270); } catch (e) { /* a broken page draws nothing */ }
        i++;
      }
      if (i < todo.length) requestAnimationFrame(batch);
    })();
  }
  function renderSel() {
    var note = selectedNote();
    var n = note ? Array.from(shared.sel).filter(function (i) { return i < note.pages.length; }).length : 0;
    show(b.pgSelBar, n > 0);
    setText(b.pgSelInfo, n + ' page' + (n === 1 ? '' : 's') + ' selected');
    if (b.pageGrid) {
      b.pageGrid.querySelectorAll('.pg-tile[data-i]').forEach(function (t) { t.classList.toggle('sel', shared.sel.has(+t.getAttribute('data-i'))); });
    }
  }
  function liveScroll() {
    var s = liveSlide();
    var key = s ? s.noteId + '|' + s.index : '';
    if (key === scrollKey) return;
    var sameNote = scrollKey && s && scrollKey.split('|')[0] === s.noteId;
    scrollKey = key;
    if (!key || !b.pageGrid) return;
    var tile = b.pageGrid.querySelector('.pg-tile[data-i="' + s.index + '"]');
    if (!tile || !tile.offsetParent) return;
    var g = b.pageGrid, next = tile.nextElementSibling;
    var top = tile.offsetTop - g.offsetTop, bottom = (next || tile).offsetTop - g.offsetTop + (next || tile).offsetHeight;
    var to = null;
    if (top - 12 < g.scrollTop) to = top - 12;
    else if (bottom + 12 > g.scrollTop + g.clientHeight) to = Math.min(top - 12, bottom + 12 - g.clientHeight);
    if (to === null) return;
    var reduce = root.matchMedia && root.matchMedia('(prefers-reduced-motion: reduce)').matches;
    g.scrollTo({ top: Math.max(0, to), behavior: sameNote && !reduce ? 'smooth' : 'auto' });
  }
  function renderLive() {
    var s = liveSlide();
    var n = s && Array.isArray(s.pages) ? s.pages.length : 0;
    var info = s ? 'Live: ' + s.title + ' — page ' + (s.index + 1) + ' of ' + n : 'No page on the screens';
    setText(b.liveInfo, info);
    if (b.liveInfo) b.liveInfo.title = info;
    if (b.btnPagePrev) b.btnPagePrev.disabled = !s || s.index <= 0;
    if (b.btnPageNext) b.btnPageNext.disabled = !s || s.index >= n - 1;
    if (b.btnPageClear) b.btnPageClear.disabled = !s;
    var note = s ? findNote(s.noteId) : null;
    var auto = !!(note && isRecord(note.show) && note.show.auto);
    show(b.btnShowPlay, auto);
    setText(b.btnShowPlay, shared.paused ? '▶ Play slideshow' : '⏸ Pause slideshow');
    if (b.btnShowPlay) b.btnShowPlay.classList.toggle('on', !shared.paused);
    var pages = !!(shared.state && shared.state.clickers === 'pages');
    setText(b.clickHint, pages ? '← → and clickers move the pages' : 'Click here so ← → move the pages');
    if (b.clickHint) b.clickHint.classList.toggle('on', pages);
  }
  function redrawTab() {
    if (!shared.loaded) return;
    renderPlaylists();
    renderNotes();
    renderGrid(true);
    renderLive();
    if (!libView && b.slLib && ImageLib.mount) libView = ImageLib.mount(b.slLib, { compact: true });
    show(b.libBox, !shared.ui.libHidden);
    show(b.btnLibShow, !!shared.ui.libHidden);
  }
  function redrawLibs() { quietly(function () { ImageLib.renderAll(); }); }

  // ---- list actions ----
  function choose(pl, note) { shared.ui.pl = pl; shared.ui.note = note; saveUi(); }
  function swapUp(list, i) { if (i > 0) { var t = list[i - 1]; list[i - 1] = list[i]; list[i] = t; } }
  function togglePl(open) {
    shared.ui.plCollapsed = open === undefined ? !shared.ui.plCollapsed : !open;
    saveUi(); renderPlaylists();
  }

  X.binds.tab = function () {
    on(b.btnPlAdd, 'click', function () {
      ask('Name the new playlist:', 'Create', false, '').then(function (name) {
        if (!name) return;
        var pl = { id: newId('pl'), name: TextKit.cut(name, 80), notes: [] };
        shared.lib.playlists.push(pl);
        choose(pl.id, null);
        scheduleSave();
        redrawTab();
      });
    });
    on(b.plList, 'click', function (e) {
      var row = e.target.closest('.sl-row');
      if (!row) return;
      var i = shared.lib.playlists.findIndex(function (p) { return p.id === row.getAttribute('data-id'); });
      var pl = shared.lib.playlists[i];
      if (!pl) return;
      var a = e.target.closest('[data-a]');
      var what = a ? a.getAttribute('data-a') : '';
      if (what === 'ren') {
        ask('Rename the playlist:', 'Rename', false, pl.name).then(function (name) {
          if (!name) return;
          pl.name = TextKit.cut(name, 80); scheduleSave(); redrawTab();
        });
      } else if (what === 'up') {
        swapUp(shared.lib.playlists, i); scheduleSave(); redrawTab();
      } else if (what === 'del') {
        ask('Delete the playlist “' + pl.name + '” and its ' + plural(pl.notes.length, 'note') + '?', 'Delete', true).then(function (yes) {
          if (!yes) return;
          shared.lib.playlists = shared.lib.playlists.filter(function (p) { return p !== pl; });
          if (shared.ui.pl === pl.id) choose(null, null);
          scheduleSave(); redrawTab();
        });
      } else {
        choose(pl.id, pl.notes[0] ? pl.notes[0].id : null);
        redrawTab();
      }
    });
    on(b.btnNoteAdd, 'click', function () {
      var pl = playlist();
      if (!pl) return;
      ask('Title of the new note:', 'Create', false, '').then(function (title) {
        if (!title) return;
        title = TextKit.cut(title, 80);
        var n = { id: newId('n'), title: title, pages: [textPage([para(title, 96, true)])] };
        pl.notes.push(n);
        choose(pl.id, n.id);
        scheduleSave(); redrawTab();
      });
    });
    on(b.noteList, 'click', function (e) {
      var pl = playlist();
      var row = e.target.closest('.sl-row');
      if (!pl || !row) return;
      var i = pl.notes.findIndex(function (n) { return n.id === row.getAttribute('data-id'); });
      var note = pl.notes[i];
      if (!note) return;
      var a = e.target.closest('[data-a]');
      var what = a ? a.getAttribute('data-a') : '';
      if (what === 'ren') {
        ask('Rename the note:', 'Rename', false, note.title).then(function (t) {
          if (!t) return;
          note.title = TextKit.cut(t, 80); scheduleSave(); refreshLive(note); redrawTab();
        });
      } else if (what === 'up') {
        swapUp(pl.notes, i); scheduleSave(); redrawTab();
      } else if (what === 'dup') {
        var d = copy(note);
        d.id = newId('n'); d.title = note.title + ' copy'; delete d.rev;
        pl.notes.splice(i + 1, 0, d);
        scheduleSave(); redrawTab();
      } else if (what === 'del') {
        ask('Delete the note “' + note.title + '” and its ' + plural(note.pages.length, 'page') + '?', 'Delete', true).then(function (yes) {
          if (!yes) return;
          pl.notes = pl.notes.filter(function (n) { return n !== note; });
          if (shared.ui.note === note.id) choose(shared.ui.pl, null);
          var s = liveSlide();
          if (s && s.noteId === note.id) act('setSlide', null);
          scheduleSave(); redrawTab();
        });
      } else {
        choose(pl.id, note.id);
        redrawTab();
      }
    });
    on(b.btnPlCollapse, 'click', function () { togglePl(); });
    on(b.plHead, 'click', function () { if (shared.ui.plCollapsed) togglePl(true); });
    on(b.btnLibHide, 'click', function () { shared.ui.libHidden = true; saveUi(); redrawTab(); });
    on(b.btnLibShow, 'click', function () { shared.ui.libHidden = false; saveUi(); redrawTab(); });
    on(b.btnImgLib, 'click', function () { quietly(function () { ImageLib.show(); }); });
  };


  function init() {
    Object.assign(b, {
      mainTabs: $('mainTabs'), homeTabs: $('homeTabs'), homeSet: $('homeSet'), tabSlides: $('tabSlides'),
      plBox: $('plBox'), btnPlCollapse: $('btnPlCollapse'), plHead: $('plHead'), btnPlAdd: $('btnPlAdd'), plList: $('plList'),
      notesHead: $('notesHead'), btnNoteAdd: $('btnNoteAdd'), noteList: $('noteList'),
      pagesBox: $('pagesBox'), pagesHead: $('pagesHead'), btnLibShow: $('btnLibShow'), btnPgSelAll: $('btnPgSelAll'),
      btnShow: $('btnShow'), pgSelBar: $('pgSelBar'), pgSelInfo: $('pgSelInfo'), pgSelDup: $('pgSelDup'),
      pgSelTime: $('pgSelTime'), pgSelDel: $('pgSelDel'), pgSelClear: $('pgSelClear'), pageGrid: $('pageGrid'),
      liveInfo: $('liveInfo'), btnPagePrev: $('btnPagePrev'), btnPageNext: $('btnPageNext'),
      btnPageClear: $('btnPageClear'), btnShowPlay: $('btnShowPlay'), clickHint: $('clickHint'),
      libBox: $('slLibBox'), btnImgLib: $('btnImgLib'), btnLibHide: $('btnLibHide'), slLib: $('slLib'),
      btnPageAdd: $('btnPageAdd'), btnPageBlank: $('btnPageBlank'), btnPagePics: $('btnPagePics'), btnPageLib: $('btnPageLib'),
      pagePicsFile: $('pagePicsFile'), btnTxt: $('btnTxt'), txtFile: $('txtFile'), btnNoteImport: $('btnNoteImport'),
      noteFile: $('noteFile'), btnPptx: $('btnPptx'), pptxFile: $('pptxFile'), btnExpNote: $('btnExpNote'),
      showModal: $('showModal'), showTitle: $('showTitle'), showAuto: $('showAuto'), showSec: $('showSec'),
      showLoop: $('showLoop'), showFx: $('showFx'), showMs: $('showMs'), showCancel: $('showCancel'),
      showSave: $('showSave'), showStart: $('showStart'),
    });
    shared.ui = parseUi(readUi());
    // the bindings in the order the tab was built in
    ['tab', 'pages', 'notefile', 'live', 'tabs'].forEach(function (k) { X.binds[k](); });

    // ---- start ----
    function readKey(k, dflt) {
      if (!idb()) return Promise.resolve(dflt);
      return idb().get(k).then(function (v) { return v === undefined || v === null ? dflt : v; }, function () { return dflt; });
    }
    Promise.resolve(api.getState()).then(function (p) {
      if (p && p.state) {
        shared.state = p.state;
        setClickMode(shared.ui.tab === 'slides' ? 'pages' : 'programme');
      }
      api.onState(watch);
      return Promise.all([readKey('slides', { playlists: [] }), readKey('images', {}), readKey('imageFolders', [])]);
    }).then(function (got) {
      shared.lib = cleanLibrary(got[0]);
      shared.images = {};
      if (isRecord(got[1])) Object.keys(got[1]).forEach(function (k) { if (isRecord(got[1][k]) && typeof got[1][k].url === 'string') shared.images[k] = got[1][k]; });
      shared.folders = Array.isArray(got[2]) ? got[2].filter(function (f) { return isRecord(f) && f.id; }) : [];
      shared.loaded = true;
      var map = {};
      Object.keys(shared.images).forEach(function (id) { mediaEntries(id, shared.images[id], map); });
      toRenderer(map);
      var R = renderer();
      if (R && R.setAudible) R.setAudible(true);
      var s = liveSlide();
      if (s) publishPageMedia(s.pages);
      redrawTab();
      redrawLibs();
      api.publishWeb();
    });

    // What the rest of the desk calls; the folder's files reach each other through SlidesShared.
    return {
      ready: function () { return shared.loaded; },
      note: selectedNote,
      images: function () { return shared.images; },
      changed: changed,
      webLibrary: function () {
        if (!shared.loaded) return null;
        return { playlists: shared.lib.playlists.map(function (pl) {
          return { id: pl.id, name: pl.name, notes: pl.notes.map(function (n) { return { id: n.id, title: n.title, pages: n.pages }; }) };
        }) };
      },
      folders: function () { return shared.folders; },
      addFolder: addFolder, renameFolder: renameFolder, deleteFolder: deleteFolder, moveImage: moveImage,
      renameImage: renameImage, addFiles: addFiles, addImage: addImage, deleteImage: deleteImage, videoSrc: videoSrc,
      usedImage: usedImage, goLive: goLive, goLiveById: goLiveById, showImage: showImage, importText: importText
    };
  }

  X.add({ renderNotes: renderNotes, renderGrid: renderGrid, renderSel: renderSel, renderLive: renderLive,
    redrawTab: redrawTab, redrawLibs: redrawLibs, choose: choose });

  Slides.init = function () {
    var wired = init();
    Object.keys(wired).forEach(function (k) { Slides[k] = wired[k]; });
    api.publishes('library', wired.webLibrary);
    api.handles('liveNote', function (arg) {
      goLiveById(isRecord(arg) ? arg.noteId : undefined, isRecord(arg) ? arg.index : undefined);
    });
  };
})(typeof window !== 'undefined' ? window : this, SlidesShared);
