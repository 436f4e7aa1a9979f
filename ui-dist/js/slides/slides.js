// Slides: playlists of notes made of pages, the image store they use, the Slides tab, going
// live with slideshows and clickers, note files and text import. The same file switches the
// desk's lower tabs and the Home sub-tabs, remembered per profile.
var Slides = (function (root) {
  'use strict';

  var PANES = { home: 'tabHome', slides: 'tabSlides', timeline: 'tabTimeline', screens: 'tabScreens', chat: 'tabChat' };
  var UI_KEY = 'zq-slides-ui';
  var CHUNK = 8388608;
  var BIG_COPY = 52428800;
  var MAX_VIDEO = 4294967296;
  var NOTE_APP = 'halvicor-countdown';

  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function copy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }
  function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

  function tabName(name) { return Object.prototype.hasOwnProperty.call(PANES, name) ? name : 'home'; }

  // A sub-tab name among the panel names present; unknown names give the first one.
  function htabName(name, names) { return names.indexOf(name) >= 0 ? name : (names[0] || ''); }

  function parseUi(text) {
    var out = { tab: 'home', htab: '' };
    try {
      var v = JSON.parse(text);
      if (v && typeof v === 'object' && !Array.isArray(v)) {
        if (typeof v.tab === 'string') out.tab = tabName(v.tab);
        if (typeof v.htab === 'string') out.htab = v.htab;
        for (var k in v) if (k !== 'tab' && k !== 'htab') out[k] = v[k];
      }
    } catch (e) { /* unreadable: defaults */ }
    return out;
  }

  function rnd36(n) {
    var s = '';
    while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
    return s;
  }
  function newId(prefix) { return String(prefix) + Date.now().toString(36) + rnd36(4); }

  function baseName(name, dflt) {
    var n = name == null ? '' : String(name);
    var dot = n.lastIndexOf('.');
    if (dot > 0) n = n.slice(0, dot);
    return n || dflt;
  }

  function isVideoFile(f) {
    var type = String((f && f.type) || '').toLowerCase();
    return type.indexOf('video/') === 0 || /\.(mp4|m4v|mov|webm)$/i.test(String((f && f.name) || ''));
  }

  function isTextFile(f) {
    var name = String((f && f.name) || '');
    if (/\.(txt|text|md)$/i.test(name)) return true;
    return String((f && f.type) || '') === 'text/plain' && !/\.(csv|tsv)$/i.test(name);
  }

  function splitText(text, mode) {
    var t = String(text == null ? '' : text).replace(/\r\n?/g, '\n');
    if (t.charCodeAt(0) === 0xfeff) t = t.slice(1);
    function clean(piece) {
      return piece.split('\n').map(function (l) { return l.trim(); }).filter(Boolean).join('\n');
    }
    if (mode === 'one') { var all = t.trim(); return all ? [all] : []; }
    if (mode === 'line') return t.split('\n').map(function (l) { return l.trim(); }).filter(Boolean);
    return t.split(/\n[ \t]*\n+/).map(clean).filter(Boolean);
  }

  // ---- pages ----
  function run(x, s, bold) {
    var r = { x: x, s: s, c: '#ffffff', f: 'inter' };
    if (bold) r.b = true;
    return r;
  }
  function para(x, s, bold) { return { t: 'p', align: 'center', list: null, runs: [run(x, s, bold)] }; }
  function textPage(blocks, idFn) {
    return { bg: '#000000', valign: 'middle', blocks: [],
      objs: [{ id: (idFn || newId)('o'), t: 'text', x: 80, y: 80, w: 1440, h: 740, valign: 'middle', blocks: blocks }] };
  }
  function textToPage(piece, idFn) {
    return textPage(String(piece).split('\n').map(function (l) { return para(l, 72); }), idFn);
  }
  function blackPage() { return { bg: '#000000', blocks: [] }; }
  function picSize(rec) {
    var w = rec && Number(rec.w) > 0 ? Number(rec.w) : 1600;
    var h = rec && Number(rec.h) > 0 ? Number(rec.h) : 900;
    return { w: w, h: h };
  }
  function pictureObj(id, rec, k, idFn) {
    var s = picSize(rec);
    var w = Math.round(s.w * k(s.w, s.h)), h = Math.round(s.h * k(s.w, s.h));
    return { id: (idFn || newId)('o'), t: 'img', img: id, name: (rec && rec.name) || 'Image', fit: 'contain',
      x: Math.round((1600 - w) / 2), y: Math.round((900 - h) / 2), w: w, h: h };
  }
  function picturePage(id, rec, idFn) {
    return { bg: '#000000', valign: 'middle', blocks: [],
      objs: [pictureObj(id, rec, function (w, h) { return Math.min(1600 / w, 900 / h); }, idFn)] };
  }
  function pictureOnPage(id, rec, idFn) {
    return pictureObj(id, rec, function (w, h) { return Math.min(1, 960 / w, 540 / h); }, idFn);
  }

  function pageMediaIds(pages) {
    var out = new Set();
    (Array.isArray(pages) ? pages : []).forEach(function (p) {
      if (!isRecord(p)) return;
      if (p.bgImage) out.add(String(p.bgImage));
      (Array.isArray(p.blocks) ? p.blocks : []).forEach(function (b) { if (isRecord(b) && b.t === 'img' && b.id) out.add(String(b.id)); });
      (Array.isArray(p.objs) ? p.objs : []).forEach(function (o) { if (isRecord(o) && o.t === 'img' && o.img) out.add(String(o.img)); });
    });
    return out;
  }

  // A stored library that is damaged in part keeps what is still readable.
  function cleanLibrary(v) {
    var pls = isRecord(v) && Array.isArray(v.playlists) ? v.playlists : [];
    return { playlists: pls.filter(isRecord).map(function (pl) {
      pl.id = String(pl.id == null ? newId('pl') : pl.id);
      pl.name = String(pl.name == null ? '' : pl.name);
      pl.notes = (Array.isArray(pl.notes) ? pl.notes : []).filter(isRecord).map(function (n) {
        n.id = String(n.id == null ? newId('n') : n.id);
        n.title = String(n.title == null ? '' : n.title);
        n.pages = (Array.isArray(n.pages) ? n.pages : []).filter(isRecord);
        return n;
      });
      return pl;
    }) };
  }

  // Seconds asked for a page's own time: undefined cancels, 0 removes the time.
  function durAnswer(answer) {
    if (answer == null || String(answer).trim() === '') return undefined;
    var n = Math.round(Number(answer));
    return n > 0 ? Math.min(3600, n) : 0;
  }

  function showValues(form, start) {
    var sec = Math.round(Number(form.sec));
    if (!sec) sec = 8;
    var ms = Number(form.ms);
    return { auto: start ? true : !!form.auto, sec: Math.max(1, Math.min(3600, sec)), loop: !!form.loop,
      fx: String(form.fx || 'fade'), ms: isFinite(ms) && form.ms !== '' ? ms : 700 };
  }
  function showOf(note) {
    var s = isRecord(note && note.show) ? note.show : {};
    return { auto: s.auto === true, sec: Number(s.sec) > 0 ? Number(s.sec) : 8, loop: s.loop !== false,
      fx: typeof s.fx === 'string' ? s.fx : 'fade', ms: Number(s.ms) > 0 ? Number(s.ms) : 700 };
  }
  function slideFx(note) {
    var s = isRecord(note && note.show) ? note.show : null;
    if (!s || !s.fx || s.fx === 'none') return null;
    return { type: String(s.fx), ms: Number(s.ms) > 0 ? Number(s.ms) : 700 };
  }

  function liveIndexArg(index) {
    var n = Math.trunc(Number(index));
    return isFinite(n) && n > 0 ? n : 0;
  }

  // Hold time of a live page in seconds: a video's length, else the page's own, else the note's.
  function holdSeconds(page, note, videoSec) {
    if (videoSec > 0) return videoSec + 0.4;
    if (isRecord(page) && Number(page.dur) > 0) return Number(page.dur);
    var s = isRecord(note && note.show) ? Number(note.show.sec) : 0;
    return s > 0 ? s : 8;
  }
  // The slideshow's next action once a page has held long enough, or null.
  function showStep(slide, note, elapsedMs, videoSec) {
    var pages = Array.isArray(slide.pages) ? slide.pages : [];
    var page = pages[slide.index] || {};
    if (elapsedMs < holdSeconds(page, note, videoSec) * 1000) return null;
    if (slide.index < pages.length - 1) return { name: 'nextPage' };
    if (!isRecord(note.show) || note.show.loop === false) return { name: 'hold' };
    return pages.length === 1 ? { name: 'replayPage' } : { name: 'goPage', arg: 0 };
  }

  function exportName(title) {
    var n = String(title == null ? '' : title).replace(/[\\/:*?"<>|]/g, '').trim().slice(0, 80);
    return n || 'slides';
  }

  function noteFile(note, images) {
    var imgs = {};
    pageMediaIds(note.pages).forEach(function (id) {
      var r = images[id];
      if (isRecord(r)) imgs[id] = { name: r.name, url: r.url, w: r.w, h: r.h };
    });
    return { app: NOTE_APP, kind: 'note', version: 1,
      note: { title: note.title, pages: note.pages, show: isRecord(note.show) ? note.show : null }, images: imgs };
  }

  // Checks a parsed note file: answers an error word or null.
  function noteFileError(v) {
    if (!isRecord(v) || v.app !== NOTE_APP || v.kind !== 'note' || !isRecord(v.note) || !Array.isArray(v.note.pages)) return 'kind';
    return null;
  }
  function pictureEntry(e) {
    if (!isRecord(e) || typeof e.url !== 'string' || e.url.indexOf('data:image/') !== 0) return null;
    var w = Number(e.w), h = Number(e.h);
    return { name: typeof e.name === 'string' && e.name ? e.name : 'Image', url: e.url,
      w: isFinite(w) && w > 0 ? w : 1920, h: isFinite(h) && h > 0 ? h : 1080 };
  }
  // Points the pages of a note file at the pictures made for it.
  function remapPages(pages, map, idFn) {
    return copy(pages).filter(isRecord).map(function (p) {
      if (p.bgImage) p.bgImage = Object.prototype.hasOwnProperty.call(map, p.bgImage) ? map[p.bgImage] : null;
      if (Array.isArray(p.blocks)) {
        p.blocks.forEach(function (b) { if (isRecord(b) && b.t === 'img' && Object.prototype.hasOwnProperty.call(map, b.id)) b.id = map[b.id]; });
      }
      if (Array.isArray(p.objs)) {
        p.objs = p.objs.filter(function (o) {
          return isRecord(o) && !(o.t === 'img' && !Object.prototype.hasOwnProperty.call(map, o.img));
        }).map(function (o) {
          if (o.t === 'img') o.img = map[o.img];
          o.id = (idFn || newId)('o');
          return o;
        });
      }
      return p;
    });
  }

  function pictureScale(nw, nh) {
    var w = nw || 1920, h = nh || 1080;
    var k = Math.min(1, 1920 / w, 1920 / h);
    return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
  }
  function pictureMime(file) {
    var t = String((file && (file.type || file.name)) || '').toLowerCase();
    return /png|gif|svg|webp/.test(t) ? 'image/png' : 'image/jpeg';
  }

  var logic = { PANES: PANES, tabName: tabName, htabName: htabName, parseUi: parseUi, newId: newId,
    splitText: splitText, isTextFile: isTextFile, isVideoFile: isVideoFile, baseName: baseName,
    textPage: textPage, textToPage: textToPage, blackPage: blackPage, picturePage: picturePage,
    pictureOnPage: pictureOnPage, pageMediaIds: pageMediaIds, cleanLibrary: cleanLibrary, durAnswer: durAnswer,
    showValues: showValues, slideFx: slideFx, liveIndexArg: liveIndexArg, holdSeconds: holdSeconds,
    showStep: showStep, exportName: exportName, noteFile: noteFile, noteFileError: noteFileError,
    pictureEntry: pictureEntry, remapPages: remapPages, pictureScale: pictureScale, pictureMime: pictureMime };
  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (typeof document === 'undefined') return logic;

  function init(api) {
    var UI = root.UI;
    var $ = UI.$, on = UI.on, show = UI.show, esc = UI.esc, setText = UI.setText;
    var b = {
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
    };
    var store = root.ZQStore;
    var ui = parseUi(readUi());
    var lib = { playlists: [] };
    var images = {};
    var folders = [];
    var loaded = false;
    var state = null;
    var saveTimer = 0;
    var objectUrls = {};
    var sel = new Set();
    var anchor = -1;
    var gridSig = '';
    var gridNote = null;
    var scrollKey = '';
    var libView = null;
    var paused = false;
    var pageKey = '';
    var pageStart = 0;
    var watchKey = '';
    var soundHint = false;

    function storeKey() {
      try { if (store && typeof store.key === 'function') return store.key(UI_KEY); } catch (e) { /* bare key */ }
      return UI_KEY;
    }
    function readUi() { try { return root.localStorage.getItem(storeKey()); } catch (e) { return null; } }
    function saveUi() { try { root.localStorage.setItem(storeKey(), JSON.stringify(ui)); } catch (e) { /* full or refused */ } }
    function call(obj, fn, arg) {
      var o = root[obj];
      if (o && typeof o[fn] === 'function') {
        try { return o[fn](arg); } catch (e) { /* a feature's redraw never blocks the desk */ }
      }
      return undefined;
    }
    function toast(t, ms) { UI.toast(t, ms); }
    function ask(msg, label, danger, dflt) { return UI.ask(msg, label, danger, dflt); }
    function renderer() { return root.OutputRender || null; }
    function act(name, arg) { return api && typeof api.action === 'function' ? api.action(name, arg) : Promise.resolve(); }
    function idb() { return store && store.idb; }

    // ---- records ----
    function allNotes() {
      var out = [];
      lib.playlists.forEach(function (pl) { pl.notes.forEach(function (n) { out.push(n); }); });
      return out;
    }
    function findNote(id) {
      var list = allNotes();
      for (var i = 0; i < list.length; i++) if (list[i].id === id) return list[i];
      return null;
    }
    function playlist() {
      for (var i = 0; i < lib.playlists.length; i++) if (lib.playlists[i].id === ui.pl) return lib.playlists[i];
      return null;
    }
    function selectedNote() {
      var pl = playlist();
      if (!pl) return null;
      for (var i = 0; i < pl.notes.length; i++) if (pl.notes[i].id === ui.note) return pl.notes[i];
      return null;
    }
    function liveSlide() { return state && isRecord(state.slide) ? state.slide : null; }
    function liveIndexOf(note) {
      var s = liveSlide();
      return s && note && s.noteId === note.id ? s.index : -1;
    }

    function scheduleSave() {
      clearTimeout(saveTimer);
      saveTimer = setTimeout(function () {
        saveTimer = 0;
        if (!idb()) return;
        idb().set('slides', lib).then(function () {
          if (api && api.publishWeb) api.publishWeb();
        }, function (e) { toast('Could not save slides: ' + (e && e.message ? e.message : e)); });
      }, 250);
    }
    function saveImages() { return idb() ? idb().set('images', images) : Promise.resolve(); }
    function saveFolders() {
      if (!idb()) return Promise.resolve();
      return idb().set('imageFolders', folders).catch(function (e) {
        toast('Could not save folders: ' + (e && e.message ? e.message : e));
      });
    }
    function sortFolders() {
      folders.sort(function (a, c) { return String(a.name).localeCompare(String(c.name)); });
    }

    function videoSrc(id) {
      if (objectUrls[id]) return objectUrls[id];
      var r = images[id];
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
      pageMediaIds(pages).forEach(function (id) { if (isRecord(images[id])) mediaEntries(id, images[id], map); });
      if (api && api.setMedia) api.setMedia(map);
    }

    function usedImage(id) {
      return allNotes().some(function (n) { return pageMediaIds(n.pages).has(id); });
    }

    // ---- pictures and videos ----
    // The picture is decoded off the page thread (decode()) and encoded with toBlob, so a large
    // photo never holds the desk up; an SVG is only ever drawn onto the canvas.
    function readPicture(file) {
      var url = URL.createObjectURL(file);
      var img = new Image();
      img.src = url;
      var decoded = typeof img.decode === 'function' ? img.decode()
        : new Promise(function (ok, bad) { img.onload = ok; img.onerror = bad; });
      return decoded.then(function () {
        var s = pictureScale(img.naturalWidth, img.naturalHeight);
        var c = document.createElement('canvas');
        c.width = s.w; c.height = s.h;
        c.getContext('2d').drawImage(img, 0, 0, s.w, s.h);
        URL.revokeObjectURL(url);
        var mime = pictureMime(file);
        return new Promise(function (ok, bad) {
          c.toBlob(function (blob) {
            if (!blob) { bad(new Error('not an image')); return; }
            var fr = new FileReader();
            fr.onerror = function () { bad(fr.error || new Error('could not read the picture')); };
            fr.onload = function () {
              ok({ name: baseName(file.name, 'image'), url: String(fr.result), w: s.w, h: s.h, added: Date.now() });
            };
            fr.readAsDataURL(blob);
          }, mime, mime === 'image/png' ? undefined : 0.86);
        });
      }, function () {
        URL.revokeObjectURL(url);
        throw new Error('not an image');
      });
    }

    function probeVideo(file) {
      return new Promise(function (resolve, reject) {
        var url = URL.createObjectURL(file);
        var v = document.createElement('video');
        var done = false;
        function fail(msg) {
          if (done) return;
          done = true; clearTimeout(timer);
          URL.revokeObjectURL(url);
          reject(new Error(msg));
        }
        var timer = setTimeout(function () { fail('this video took too long to open'); }, 20000);
        v.muted = true; v.preload = 'auto'; v.playsInline = true;
        v.onerror = function () { fail("this video format can't play here — use MP4 (H.264)"); };
        v.onloadedmetadata = function () {
          if (!v.videoWidth || !v.videoHeight) { fail('no picture in this video'); return; }
          var d = isFinite(v.duration) && v.duration > 0 ? v.duration : 2;
          v.currentTime = Math.min(1, d / 3);
        };
        v.onseeked = function () {
          if (done) return;
          var k = Math.min(1, 1280 / v.videoWidth);
          var c = document.createElement('canvas');
          c.width = Math.round(v.videoWidth * k); c.height = Math.round(v.videoHeight * k);
          c.getContext('2d').drawImage(v, 0, 0, c.width, c.height);
          done = true; clearTimeout(timer);
          resolve({ poster: c.toDataURL('image/jpeg', 0.82), w: v.videoWidth, h: v.videoHeight,
            dur: isFinite(v.duration) ? v.duration : 0, url: url });
        };
        v.src = url;
      });
    }

    function putMediaFile(file, name) {
      var off = 0;
      function step() {
        var end = Math.min(file.size, off + CHUNK);
        return file.slice(off, end).arrayBuffer().then(function (buf) {
          return api.invoke('media_put', new Uint8Array(buf), { headers: { 'x-name': name, 'x-offset': String(off) } });
        }).then(function () {
          off = end;
          return off < file.size ? step() : name;
        });
      }
      return step();
    }

    function importVideo(file, folder) {
      return probeVideo(file).then(function (p) {
        var id = newId('vid');
        var rec = { name: baseName(file.name, 'video'), url: p.poster, w: p.w, h: p.h, kind: 'video', dur: p.dur,
          added: Date.now(), size: file.size };
        if (folder) rec.folder = folder;
        var copying;
        if (api && typeof api.invoke === 'function') {
          if (file.size > BIG_COPY) toast('Copying ' + rec.name + ' into the app…');
          var m = /\.(mp4|m4v|mov|webm)$/i.exec(String(file.name || ''));
          var name = id + '.' + (m ? m[1].toLowerCase() : 'mp4');
          copying = putMediaFile(file, name).then(function (n) { rec.file = n; URL.revokeObjectURL(p.url); },
            function (e) { URL.revokeObjectURL(p.url); throw e; });
        } else {
          objectUrls[id] = p.url;
          copying = Promise.resolve();
        }
        return copying.then(function () {
          images[id] = rec;
          var map = {};
          toRenderer(mediaEntries(id, rec, map));
          return id;
        });
      });
    }

    function addFiles(files, folder) {
      var ids = [];
      var list = Array.prototype.slice.call(files || []);
      var chain = Promise.resolve();
      list.forEach(function (f) {
        chain = chain.then(function () {
          var p;
          if (isVideoFile(f)) {
            p = f.size > MAX_VIDEO ? Promise.reject(new Error('videos up to 4 GB')) : importVideo(f, folder);
          } else {
            p = readPicture(f).then(function (rec) {
              if (folder) rec.folder = folder;
              var id = newId('img');
              images[id] = rec;
              var map = {}; map[id] = rec.url;
              toRenderer(map);
              return id;
            });
          }
          return p.then(function (id) { ids.push(id); }, function (e) {
            toast('Could not add ' + f.name + ': ' + (e && e.message ? e.message : e));
          });
        });
      });
      return chain.then(function () { return ids.length ? saveImages() : null; })
        .catch(function (e) { toast('Could not save images: ' + (e && e.message ? e.message : e)); })
        .then(function () { return ids; });
    }

    function addImage(rec) {
      var id = newId('img');
      images[id] = rec;
      var map = {}; map[id] = rec.url;
      toRenderer(map);
      return saveImages().then(function () { return id; });
    }

    function deleteImage(id) {
      var r = images[id];
      if (!r) return Promise.resolve();
      var clean = Promise.resolve();
      if (r.kind === 'video' && r.file && api && typeof api.invoke === 'function') {
        var file = r.file;
        var test = function (v) {
          return isRecord(v) && Object.keys(v).some(function (k) { return isRecord(v[k]) && v[k].file === file; });
        };
        clean = (store && store.usedElsewhere ? store.usedElsewhere('images', test) : Promise.resolve(false))
          .then(function (used) { if (!used) api.invoke('media_delete', { name: file }).catch(function () {}); },
            function () { /* unknown: keep the file */ });
      }
      return clean.then(function () {
        delete images[id];
        delete objectUrls[id];
        return saveImages();
      });
    }

    function addFolder(name) {
      var id = newId('f');
      folders.push({ id: id, name: String(name) });
      sortFolders();
      saveFolders();
      return id;
    }
    function renameFolder(id, name) {
      var f = folders.filter(function (x) { return x.id === id; })[0];
      if (!f) return;
      f.name = String(name);
      sortFolders();
      saveFolders();
    }
    function deleteFolder(id) {
      folders = folders.filter(function (x) { return x.id !== id; });
      Object.keys(images).forEach(function (k) { if (images[k].folder === id) delete images[k].folder; });
      saveFolders();
      return saveImages();
    }
    function moveImage(id, folder) {
      var r = images[id];
      if (!r) return Promise.resolve();
      if (folder) r.folder = folder; else delete r.folder;
      return saveImages();
    }
    function renameImage(id, name) {
      var r = images[id];
      if (!r) return Promise.resolve();
      r.name = String(name);
      return saveImages();
    }

    // ---- live ----
    function goLive(note, index) {
      if (!note || !Array.isArray(note.pages) || !note.pages.length) return;
      publishPageMedia(note.pages);
      act('setSlide', { noteId: note.id, title: note.title, pages: copy(note.pages), index: index, fx: slideFx(note) });
    }
    function refreshLive(note) {
      var s = liveSlide();
      if (!s || !note || s.noteId !== note.id) return;
      if (!note.pages.length) { act('setSlide', null); return; }
      goLive(note, Math.min(s.index, note.pages.length - 1));
    }
    function goLiveById(id, index) {
      var n = findNote(String(id));
      if (n) goLive(n, liveIndexArg(index));
    }
    function showImage(id, title, noteId) {
      var r = images[id];
      if (!r) return;
      var page = picturePage(id, r);
      publishPageMedia([page]);
      act('setSlide', { noteId: noteId || '', title: title || '', pages: [page], index: 0, fx: { type: 'fade', ms: 500 } });
    }
    function changed(note) {
      note.rev = (Number(note.rev) || 0) + 1;
      scheduleSave();
      refreshLive(note);
      renderGrid(true);
      renderNotes();
    }
    function setClickMode(mode) {
      if (state && state.clickers === mode) return;
      act('setClickers', mode);
    }

    // ---- drawing the tab ----
    function renderPlaylists() {
      if (!b.plList) return;
      var pl = playlist();
      var collapsed = !!ui.plCollapsed;
      if (b.plBox) b.plBox.classList.toggle('collapsed', collapsed);
      setText(b.plHead, collapsed && pl ? 'Playlist · ' + pl.name : 'Playlists');
      if (b.btnPlCollapse) b.btnPlCollapse.title = collapsed ? 'Show the playlists' : 'Collapse the playlists to make room';
      show(b.plList, !collapsed);
      if (!lib.playlists.length) {
        UI.setHTML(b.plList, '<div class="empty">No playlists yet.<br>Press ＋ to make one, e.g. “Sunday service”.</div>');
        return;
      }
      UI.setHTML(b.plList, lib.playlists.map(function (p) {
        return '<div class="sl-row' + (p.id === ui.pl ? ' on' : '') + '" data-id="' + esc(p.id) + '">' +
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
        return '<div class="sl-row' + (n.id === ui.note ? ' on' : '') + '" data-id="' + esc(n.id) + '">' +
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
      if (!b.pageGrid || !loaded) return;
      var note = selectedNote();
      if (note !== gridNote) { sel.clear(); anchor = -1; gridNote = note; }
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
        t.className = 'pg-tile' + (i === live ? ' live' : '') + (sel.has(i) ? ' sel' : '');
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
      var n = note ? Array.from(sel).filter(function (i) { return i < note.pages.length; }).length : 0;
      show(b.pgSelBar, n > 0);
      setText(b.pgSelInfo, n + ' page' + (n === 1 ? '' : 's') + ' selected');
      if (b.pageGrid) {
        b.pageGrid.querySelectorAll('.pg-tile[data-i]').forEach(function (t) { t.classList.toggle('sel', sel.has(+t.getAttribute('data-i'))); });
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
      setText(b.btnShowPlay, paused ? '▶ Play slideshow' : '⏸ Pause slideshow');
      if (b.btnShowPlay) b.btnShowPlay.classList.toggle('on', !paused);
      var pages = !!(state && state.clickers === 'pages');
      setText(b.clickHint, pages ? '← → and clickers move the pages' : 'Click here so ← → move the pages');
      if (b.clickHint) b.clickHint.classList.toggle('on', pages);
    }
    function redrawTab() {
      if (!loaded) return;
      renderPlaylists();
      renderNotes();
      renderGrid(true);
      renderLive();
      if (!libView && b.slLib && root.ImageLib && root.ImageLib.mount) libView = root.ImageLib.mount(b.slLib, { compact: true });
      show(b.libBox, !ui.libHidden);
      show(b.btnLibShow, !!ui.libHidden);
    }
    function redrawLibs() { call('ImageLib', 'renderAll'); }

    // ---- list actions ----
    function choose(pl, note) { ui.pl = pl; ui.note = note; saveUi(); }
    function swapUp(list, i) { if (i > 0) { var t = list[i - 1]; list[i - 1] = list[i]; list[i] = t; } }

    on(b.btnPlAdd, 'click', function () {
      ask('Name the new playlist:', 'Create', false, '').then(function (name) {
        if (!name) return;
        var pl = { id: newId('pl'), name: name.slice(0, 80), notes: [] };
        lib.playlists.push(pl);
        choose(pl.id, null);
        scheduleSave();
        redrawTab();
      });
    });
    on(b.plList, 'click', function (e) {
      var row = e.target.closest('.sl-row');
      if (!row) return;
      var i = lib.playlists.findIndex(function (p) { return p.id === row.getAttribute('data-id'); });
      var pl = lib.playlists[i];
      if (!pl) return;
      var a = e.target.closest('[data-a]');
      var what = a ? a.getAttribute('data-a') : '';
      if (what === 'ren') {
        ask('Rename the playlist:', 'Rename', false, pl.name).then(function (name) {
          if (!name) return;
          pl.name = name.slice(0, 80); scheduleSave(); redrawTab();
        });
      } else if (what === 'up') {
        swapUp(lib.playlists, i); scheduleSave(); redrawTab();
      } else if (what === 'del') {
        ask('Delete the playlist “' + pl.name + '” and its ' + plural(pl.notes.length, 'note') + '?', 'Delete', true).then(function (yes) {
          if (!yes) return;
          lib.playlists = lib.playlists.filter(function (p) { return p !== pl; });
          if (ui.pl === pl.id) choose(null, null);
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
        title = title.slice(0, 80);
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
          note.title = t.slice(0, 80); scheduleSave(); refreshLive(note); redrawTab();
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
          if (ui.note === note.id) choose(ui.pl, null);
          var s = liveSlide();
          if (s && s.noteId === note.id) act('setSlide', null);
          scheduleSave(); redrawTab();
        });
      } else {
        choose(pl.id, note.id);
        redrawTab();
      }
    });
    function togglePl(open) {
      ui.plCollapsed = open === undefined ? !ui.plCollapsed : !open;
      saveUi(); renderPlaylists();
    }
    on(b.btnPlCollapse, 'click', function () { togglePl(); });
    on(b.plHead, 'click', function () { if (ui.plCollapsed) togglePl(true); });
    on(b.btnLibHide, 'click', function () { ui.libHidden = true; saveUi(); redrawTab(); });
    on(b.btnLibShow, 'click', function () { ui.libHidden = false; saveUi(); redrawTab(); });
    on(b.btnImgLib, 'click', function () { call('ImageLib', 'show'); });

    // ---- pages ----
    function openEditor(note, i) {
      if (root.PageEditor && typeof root.PageEditor.open === 'function') root.PageEditor.open(note, i);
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
      var add = root.ImageLib && root.ImageLib.addFiles ? root.ImageLib.addFiles(files, null) : addFiles(files, null);
      Promise.resolve(add).then(addPicturePages);
    });
    on(b.btnPageLib, 'click', function () {
      if (!root.ImageLib || !root.ImageLib.pick) return;
      root.ImageLib.pick('Choose a picture for the new page').then(function (id) { if (id) addPicturePages([id]); });
    });

    function tileIndex(e) {
      var t = e.target.closest('.pg-tile[data-i]');
      return t && b.pageGrid.contains(t) ? +t.getAttribute('data-i') : -1;
    }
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
      if (e.ctrlKey || e.metaKey || e.shiftKey || sel.size) {
        if (e.shiftKey && anchor >= 0) {
          for (var k = Math.min(anchor, i); k <= Math.max(anchor, i); k++) sel.add(k);
        } else if (sel.has(i)) sel.delete(i);
        else sel.add(i);
        anchor = i;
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
      else if (e.key === 'Escape' && sel.size) { e.preventDefault(); e.stopPropagation(); sel.clear(); anchor = -1; renderSel(); }
    });
    function selectAll() {
      var note = selectedNote();
      if (!note) return;
      note.pages.forEach(function (p, i) { sel.add(i); });
      renderSel();
    }
    function selected(note) {
      return Array.from(sel).filter(function (i) { return i < note.pages.length; }).sort(function (x, y) { return x - y; });
    }
    function endSel() { sel.clear(); anchor = -1; renderSel(); }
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
    function dropOnPages(dt, tileAt) {
      var L = root.ImageLib;
      var ids = L && L.idsFrom ? L.idsFrom(dt) : [];
      var walk = ids.length ? Promise.resolve({ files: [], folderName: '' })
        : L && L.filesFromDrop ? L.filesFromDrop(dt) : Promise.resolve({ files: Array.prototype.slice.call((dt && dt.files) || []), folderName: '' });
      var all = Array.prototype.slice.call((dt && dt.files) || []);
      return walk.then(function (got) {
        var chain = Promise.resolve();
        // Presentations (.ppt included: the importer refuses it with its own message).
        all.filter(function (f) { return /\.pptx?$/i.test(f.name); }).forEach(function (f) {
          chain = chain.then(function () { if (typeof logic.importPptx === 'function') return logic.importPptx(f); });
        });
        all.filter(isTextFile).forEach(function (f) { chain = chain.then(function () { return importText(f); }); });
        all.filter(function (f) { return /\.zqnote$/i.test(f.name); }).forEach(function (f) { chain = chain.then(function () { return importNoteFile(f); }); });
        return chain.then(function () {
          var folder = got.folderName ? addFolder(got.folderName) : null;
          var files = (got.files || []).filter(function (f) { return L && L.isImageFile ? L.isImageFile(f) : true; });
          var idsP = ids.length ? Promise.resolve(ids) : files.length ? (L && L.addFiles ? L.addFiles(files, folder) : addFiles(files, folder)) : Promise.resolve([]);
          return idsP.then(function (list) { if (list && list.length) picturesDropped(list, tileAt, got.folderName); });
        });
      });
    }
    function picturesDropped(ids, tileAt, folderName) {
      var note = selectedNote();
      if (!note && folderName) note = newImportNote(folderName);
      if (!note) note = newImportNote(ids.length > 1 ? 'Pictures' : ((images[ids[0]] && images[ids[0]].name) || 'Picture'));
      if (tileAt >= 0 && note === selectedNote() && note.pages[tileAt]) {
        var p = note.pages[tileAt];
        if (!Array.isArray(p.objs)) p.objs = [];
        ids.forEach(function (id) { p.objs.push(pictureOnPage(id, images[id])); });
        toast('Added to page ' + (tileAt + 1));
      } else {
        ids.forEach(function (id) { note.pages.push(picturePage(id, images[id])); });
        toast('Added ' + plural(ids.length, 'page'));
      }
      changed(note);
      redrawTab(); redrawLibs();
    }

    // ---- imports and the note file ----
    // With `pages` (the presentation import) the note is made of them, stored and shown.
    function newImportNote(title, pages) {
      var pl = playlist();
      if (!pl) {
        pl = { id: newId('pl'), name: 'Imported', notes: [] };
        lib.playlists.push(pl);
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
      var note = selectedNote() || newImportNote(ids.length > 1 ? 'Pictures' : ((images[ids[0]] && images[ids[0]].name) || 'Picture'));
      ids.forEach(function (id) { note.pages.push(picturePage(id, images[id])); });
      changed(note);
      redrawTab(); redrawLibs();
      toast('Added ' + plural(ids.length, 'page'));
    }
    function readText(file) {
      return typeof file.text === 'function' ? file.text() : new Promise(function (res, rej) {
        var fr = new FileReader(); fr.onload = function () { res(fr.result); }; fr.onerror = function () { rej(fr.error); }; fr.readAsText(file);
      });
    }
    var MODES = [
      ['blank', 'A blank line starts a new page', 'Paragraphs (lines with an empty line between them) each get their own page. Good for lyrics and readings.'],
      ['line', 'Every line is a new page', 'Each line of the file becomes its own page.'],
      ['one', 'All on one page', 'The whole file goes on a single page (it is made smaller to fit).'],
    ];
    function importText(file) {
      return readText(file).then(function (text) {
        if (!/\S/.test(text)) { toast(file.name + ' is empty'); return null; }
        return textDialog(file, text);
      }, function (e) { toast('Could not read ' + file.name + ': ' + (e && e.message ? e.message : e)); });
    }
    function textDialog(file, text) {
      return new Promise(function (resolve) {
        var mode = ['blank', 'line', 'one'].indexOf(ui.txtMode) >= 0 ? ui.txtMode : 'blank';
        var wrap = document.createElement('div');
        wrap.className = 'modal blocking txt-import';
        wrap.id = 'txtImportModal';
        wrap.style.zIndex = String(UI.questionLayer ? UI.questionLayer() : 1000);
        wrap.innerHTML = '<div class="box" style="width:520px"><div class="head"><h2>' + esc('Import “' + file.name + '”') + '</h2></div>' +
          '<div class="body"><p>How should the text be split into pages?</p>' + MODES.map(function (m) {
            var n = splitText(text, m[0]).length;
            return '<label class="txt-mode"><input type="radio" name="txtMode" value="' + m[0] + '"' + (m[0] === mode ? ' checked' : '') + '> <b>' +
              esc(m[1]) + '</b> <span class="chip">' + n + ' page' + (n === 1 ? '' : 's') + '</span><br><span class="muted">' + esc(m[2]) + '</span></label>';
          }).join('') + '<label class="lbl">Note title <input type="text" class="field" id="txtTitle" maxlength="120"></label></div>' +
          '<div class="foot"><button type="button" class="btn" data-a="0">Cancel</button><button type="button" class="btn primary" data-a="1" id="txtImportGo">Import</button></div></div>';
        var title = wrap.querySelector('#txtTitle');
        title.value = baseName(file.name, '').slice(0, 120);
        function finish(yes) {
          if (!wrap.parentNode) return;
          var chosen = wrap.querySelector('input[name="txtMode"]:checked');
          var m = chosen ? chosen.value : 'blank';
          var t = title.value.trim() || file.name;
          wrap.remove();
          if (!yes) { resolve(null); return; }
          ui.txtMode = m; saveUi();
          var pieces = splitText(text, m);
          if (!pieces.length) { toast('Nothing to import'); resolve(null); return; }
          var note = newImportNote(t);
          note.pages = pieces.map(function (p) { return textToPage(p); });
          scheduleSave(); redrawTab();
          toast('Imported “' + t + '”: ' + plural(note.pages.length, 'page'));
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
    function importNoteFile(file) {
      return readText(file).then(function (text) {
        var v;
        try { v = JSON.parse(text); } catch (e) { toast(file.name + ' is not a note file'); return null; }
        if (noteFileError(v)) { toast(file.name + ' is not an Halvicor Zivoridor note file'); return null; }
        var entries = isRecord(v.images) ? v.images : {};
        var keys = Object.keys(entries);
        var map = {};
        var saving = Promise.resolve();
        if (keys.length) {
          var folder = addFolder(typeof v.note.title === 'string' && v.note.title ? v.note.title : 'Imported');
          var media = {};
          keys.forEach(function (k) {
            var rec = pictureEntry(entries[k]);
            if (!rec) return;
            rec.added = Date.now(); rec.folder = folder;
            var id = newId('img');
            images[id] = rec;
            media[id] = rec.url;
            map[k] = id;
          });
          toRenderer(media);
          saving = saveImages();
        }
        return saving.then(function () {
          var title = typeof v.note.title === 'string' && v.note.title ? v.note.title : baseName(file.name, file.name);
          var note = newImportNote(title);
          var pages = remapPages(v.note.pages, map);
          note.pages = pages.length ? pages : [blackPage()];
          if (isRecord(v.note.show)) note.show = copy(v.note.show);
          scheduleSave(); redrawTab(); redrawLibs();
          toast('Imported “' + title + '”: ' + plural(note.pages.length, 'page'));
          return note;
        });
      }, function (e) { toast('Could not read ' + file.name + ': ' + (e && e.message ? e.message : e)); });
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
    on(b.btnExpNote, 'click', function () {
      var note = notePicked();
      if (note) saveExport(note, 'zqnote', 'Halvicor Zivoridor note', 'application/json', JSON.stringify(noteFile(note, images)));
    });
    function picker(btn, input, fn) {
      on(btn, 'click', function () { if (input) input.click(); });
      on(input, 'change', function () {
        var f = input.files && input.files[0];
        input.value = '';
        if (f) fn(f);
      });
    }
    picker(b.btnTxt, b.txtFile, importText);
    picker(b.btnNoteImport, b.noteFile, importNoteFile);
    picker(b.btnPptx, b.pptxFile, function (f) { if (typeof logic.importPptx === 'function') logic.importPptx(f); });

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

    // ---- live bar, slideshow dialog ----
    on(b.btnPagePrev, 'click', function () { act('prevPage'); });
    on(b.btnPageNext, 'click', function () { act('nextPage'); });
    on(b.btnPageClear, 'click', function () { act('setSlide', null); });
    on(b.btnShowPlay, 'click', function () { paused = !paused; pageStart = Date.now(); renderLive(); });
    on(b.clickHint, 'click', function () { setClickMode('pages'); });
    on(b.btnShow, 'click', function () {
      var note = selectedNote();
      if (!note) { toast('Choose a note first'); return; }
      var s = showOf(note);
      setText(b.showTitle, 'Slideshow · ' + note.title);
      b.showAuto.checked = s.auto; b.showSec.value = String(s.sec); b.showLoop.checked = s.loop;
      b.showFx.value = s.fx; b.showMs.value = String(s.ms);
      show(b.showModal, true);
    });
    on(b.showCancel, 'click', function () { show(b.showModal, false); });
    function saveShow(start) {
      var note = selectedNote();
      if (!note) return;
      note.show = showValues({ auto: b.showAuto.checked, sec: b.showSec.value, loop: b.showLoop.checked,
        fx: b.showFx.value, ms: b.showMs.value }, start);
      show(b.showModal, false);
      scheduleSave();
      if (start) { paused = false; goLive(note, 0); } else refreshLive(note);
      renderLive();
    }
    on(b.showSave, 'click', function () { saveShow(false); });
    on(b.showStart, 'click', function () { saveShow(true); });

    function tick() {
      var R = renderer();
      if (loaded && state && R && R.syncVideos) { try { R.syncVideos(state, Date.now()); } catch (e) { /* no video here */ } }
      var s = liveSlide();
      if (!loaded || !s) { pageKey = ''; return; }
      var key = s.noteId + '|' + s.index;
      if (key !== pageKey) { pageKey = key; pageStart = Date.now(); }
      var note = findNote(s.noteId);
      if (!note || !isRecord(note.show) || !note.show.auto || paused) return;
      var page = (s.pages || [])[s.index] || {};
      var v = 0;
      if (R && R.pageVideos) {
        try {
          R.pageVideos(page).forEach(function (id) { var r = images[id]; if (r && Number(r.dur) > v) v = Number(r.dur); });
        } catch (e) { v = 0; }
      }
      var began = Math.max(pageStart, Number(s.at) || 0);
      var step = showStep(s, note, Date.now() - began, v);
      if (!step) return;
      pageStart = Date.now();
      if (step.name !== 'hold') act(step.name, step.arg);
    }
    setInterval(tick, 200);
    setInterval(function () {
      var R = renderer();
      if (soundHint || !R || !R.soundBlocked || !R.soundBlocked()) return;
      soundHint = true;
      toast('Video sound is waiting: click anywhere in this window to turn it on');
      document.addEventListener('pointerdown', function () {
        if (R.allowSound) R.allowSound();
        soundHint = false;
      }, { capture: true, once: true });
    }, 1000);
    setInterval(function () {
      if (loaded && ui.tab === 'slides') renderGrid(false);
    }, 700);

    // Where the mouse was last pressed decides whether clickers step pages or the programme.
    document.addEventListener('mousedown', function (e) {
      var t = e.target;
      if (!t || !t.closest || t.closest('.modal')) return;
      var inSlides = (b.tabSlides && b.tabSlides.contains(t)) || !!t.closest('#mainTabs [data-tab="slides"]');
      setClickMode(inSlides ? 'pages' : 'programme');
    }, true);

    function watch(p) {
      if (!p || !p.state) return;
      state = p.state;
      var s = liveSlide();
      var key = JSON.stringify([s ? s.noteId : null, s ? s.index : null, s ? s.rev : null, state.clickers]);
      if (key === watchKey) return;
      watchKey = key;
      if (!loaded) return;
      renderNotes(); renderGrid(false); renderLive();
    }

    // ---- tabs ----
    function showTab(name, quiet) {
      var tab = tabName(name);
      Object.keys(PANES).forEach(function (k) {
        var pane = document.getElementById(PANES[k]);
        if (pane) pane.classList.toggle('hidden', k !== tab);
      });
      if (b.mainTabs) {
        b.mainTabs.querySelectorAll('[data-tab]').forEach(function (x) {
          var yes = tabName(x.getAttribute('data-tab')) === tab;
          x.classList.toggle('on', yes);
          x.setAttribute('aria-selected', yes ? 'true' : 'false');
        });
      }
      if (tab === 'timeline') call('Cues', 'render');
      else if (tab === 'screens') call('Screens', 'renderTab');
      else if (tab === 'chat') call('Chat', 'shown');
      else if (tab === 'slides') renderGrid(true);
      if (!quiet && ui.tab !== tab) { ui.tab = tab; saveUi(); }
      if (state) setClickMode(tab === 'slides' ? 'pages' : 'programme');
      return tab;
    }
    function showHomeTab(name, quiet) {
      var set = b.homeSet;
      if (!set) return '';
      var panels = Array.prototype.slice.call(set.querySelectorAll('.htab[data-htab]'));
      var names = panels.map(function (p) { return p.getAttribute('data-htab'); });
      var h = htabName(name, names);
      panels.forEach(function (p) { p.classList.toggle('hidden', p.getAttribute('data-htab') !== h); });
      if (b.homeTabs) {
        b.homeTabs.querySelectorAll('[data-htab]').forEach(function (x) {
          var yes = x.getAttribute('data-htab') === h;
          x.classList.toggle('on', yes);
          x.setAttribute('aria-selected', yes ? 'true' : 'false');
        });
      }
      if (!quiet && ui.htab !== h) { ui.htab = h; saveUi(); }
      return h;
    }
    on(b.mainTabs, 'click', function (e) {
      var x = e.target.closest && e.target.closest('button');
      if (!x || !b.mainTabs.contains(x) || !x.hasAttribute('data-tab')) return;
      showTab(x.getAttribute('data-tab'));
    });
    on(b.homeTabs, 'click', function (e) {
      var x = e.target.closest && e.target.closest('[data-htab]');
      if (!x || !b.homeTabs.contains(x)) return;
      showHomeTab(x.getAttribute('data-htab'));
    });
    showTab(ui.tab, true);
    showHomeTab(ui.htab, true);

    // ---- start ----
    function readKey(k, dflt) {
      if (!idb()) return Promise.resolve(dflt);
      return idb().get(k).then(function (v) { return v === undefined || v === null ? dflt : v; }, function () { return dflt; });
    }
    Promise.resolve(api && api.getState ? api.getState() : null).then(function (p) {
      if (p && p.state) {
        state = p.state;
        setClickMode(ui.tab === 'slides' ? 'pages' : 'programme');
      }
      if (api && api.onState) api.onState(watch);
      return Promise.all([readKey('slides', { playlists: [] }), readKey('images', {}), readKey('imageFolders', [])]);
    }).then(function (got) {
      lib = cleanLibrary(got[0]);
      images = {};
      if (isRecord(got[1])) Object.keys(got[1]).forEach(function (k) { if (isRecord(got[1][k]) && typeof got[1][k].url === 'string') images[k] = got[1][k]; });
      folders = Array.isArray(got[2]) ? got[2].filter(function (f) { return isRecord(f) && f.id; }) : [];
      loaded = true;
      var map = {};
      Object.keys(images).forEach(function (id) { mediaEntries(id, images[id], map); });
      toRenderer(map);
      var R = renderer();
      if (R && R.setAudible) R.setAudible(true);
      var s = liveSlide();
      if (s) publishPageMedia(s.pages);
      redrawTab();
      redrawLibs();
      if (api && api.publishWeb) api.publishWeb();
    });

    return {
      showTab: function (name) { return showTab(name); },
      showHomeTab: function (name) { return showHomeTab(name); },
      current: function () { return { tab: ui.tab, htab: ui.htab }; },
      ready: function () { return loaded; },
      note: selectedNote,
      selectedNote: selectedNote,
      images: function () { return images; },
      changed: changed,
      webLibrary: function () {
        if (!loaded) return null;
        return { playlists: lib.playlists.map(function (pl) {
          return { id: pl.id, name: pl.name, notes: pl.notes.map(function (n) { return { id: n.id, title: n.title, pages: n.pages }; }) };
        }) };
      },
      folders: function () { return folders; },
      addFolder: addFolder, renameFolder: renameFolder, deleteFolder: deleteFolder, moveImage: moveImage,
      renameImage: renameImage, addFiles: addFiles, addImage: addImage, deleteImage: deleteImage, videoSrc: videoSrc,
      usedImage: usedImage, goLive: goLive, goLiveById: goLiveById, showImage: showImage, importText: importText,
      importNoteFile: importNoteFile, addPicturePages: addPicturePages, newImportNote: newImportNote,
      saveExport: saveExport, exportName: exportName, redraw: redrawTab, readPicture: readPicture,
    };
  }

  var wired = init(root.api);
  Object.keys(wired).forEach(function (k) { logic[k] = wired[k]; });
  return logic;
})(typeof window !== 'undefined' ? window : this);
