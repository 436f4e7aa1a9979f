// Slides: the desk's small helpers and the records (notes, playlists, pictures) with their saving.

(function (root, X) {
  'use strict';
  /* global api, OutputRender, SlidesShared, UI, ZQStore */

  var shared = X.state;
  // from the files above
  var UI_KEY = X.UI_KEY, isRecord = X.isRecord, pageMediaIds = X.pageMediaIds;

  var saveTimer = 0;

  function readUi() { return ZQStore.get(UI_KEY); }
  function saveUi() { ZQStore.set(UI_KEY, JSON.stringify(shared.ui)); }
  // Another feature's redraw, run so that it never blocks the desk.
  function quietly(fn) {
    try { return fn(); } catch (e) { return undefined; }
  }
  function toast(t, ms) { UI.toast(t, ms); }
  function ask(msg, label, danger, dflt) { return UI.ask(msg, label, danger, dflt); }
  function renderer() { return OutputRender; }
  function act(name, arg) { return api.action(name, arg); }
  function idb() { return ZQStore.idb; }

  // ---- records ----
  function allNotes() {
    var out = [];
    shared.lib.playlists.forEach(function (pl) { pl.notes.forEach(function (n) { out.push(n); }); });
    return out;
  }
  function findNote(id) {
    var list = allNotes();
    for (var i = 0; i < list.length; i++) if (list[i].id === id) return list[i];
    return null;
  }
  function playlist() {
    for (var i = 0; i < shared.lib.playlists.length; i++) if (shared.lib.playlists[i].id === shared.ui.pl) return shared.lib.playlists[i];
    return null;
  }
  function selectedNote() {
    var pl = playlist();
    if (!pl) return null;
    for (var i = 0; i < pl.notes.length; i++) if (pl.notes[i].id === shared.ui.note) return pl.notes[i];
    return null;
  }
  function liveSlide() { return shared.state && isRecord(shared.state.slide) ? shared.state.slide : null; }
  function liveIndexOf(note) {
    var s = liveSlide();
    return s && note && s.noteId === note.id ? s.index : -1;
  }

  function scheduleSave() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(function () {
      saveTimer = 0;
      if (!idb()) return;
      idb().set('slides', shared.lib).then(function () {
        api.publishWeb();
      }, function (e) { toast('Could not save slides: ' + (e && e.message ? e.message : e)); });
    }, 250);
  }
  function saveImages() { return idb() ? idb().set('images', shared.images) : Promise.resolve(); }
  function saveFolders() {
    if (!idb()) return Promise.resolve();
    return idb().set('imageFolders', shared.folders).catch(function (e) {
      toast('Could not save folders: ' + (e && e.message ? e.message : e));
    });
  }
  function sortFolders() {
    shared.folders.sort(function (a, c) { return String(a.name).localeCompare(String(c.name)); });
  }

  function videoSrc(id) {
    if (shared.objectUrls[id]) return shared.objectUrls[id];
    var r = shared.images[id];
    var base = root.HostApi && root.HostApi.mediaBase;
    if (r && r.file && base) return base + encodeURIComponent(r.file);
    return '';
  }
  function mediaEntries(id, r, map) {
    map[id] = r.url;
    if (r.kind === 'video') map['v:' + id] = videoSrc(id);
    return map;
  }
  function toRenderer(map) { var R = renderer(); if (R && R.setMedia) R.setMedia(map); }
  function publishPageMedia(pages) {
    var map = {};
    pageMediaIds(pages).forEach(function (id) { if (isRecord(shared.images[id])) mediaEntries(id, shared.images[id], map); });
    api.setMedia(map);
  }

  function usedImage(id) {
    return allNotes().some(function (n) { return pageMediaIds(n.pages).has(id); });
  }

  X.add({ readUi: readUi, saveUi: saveUi, quietly: quietly, toast: toast, ask: ask, renderer: renderer, act: act, idb: idb,
    findNote: findNote, playlist: playlist, selectedNote: selectedNote, liveSlide: liveSlide,
    liveIndexOf: liveIndexOf, scheduleSave: scheduleSave, saveImages: saveImages, saveFolders: saveFolders,
    sortFolders: sortFolders, videoSrc: videoSrc, mediaEntries: mediaEntries, toRenderer: toRenderer,
    publishPageMedia: publishPageMedia, usedImage: usedImage });
})(typeof window !== 'undefined' ? window : this, SlidesShared);
