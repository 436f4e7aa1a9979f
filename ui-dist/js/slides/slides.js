// Slides: playlists of notes made of pages, the image store they use, the Slides tab, going
// live with slideshows and clickers, note files and text import. This file holds the pure rules
// (node tests load it); the desk's Slides files (records.js, media.js, live.js, pages.js,
// notefile.js, tab.js, and lowertabs.js for the lower tabs) share SlidesShared: the module
// state, the tab's elements, each file's functions that another file calls and its bindings.

var SlidesShared = (function () {
  var X = {
    state: {
      ui: null,
      lib: { playlists: [] },
      images: {},
      folders: [],
      loaded: false,
      state: null,
      objectUrls: {},
      sel: new Set(),
      anchor: -1,
      paused: false
    },
    b: {},      // the tab's elements, found when Slides starts
    binds: {},  // each file's event bindings, made when Slides starts
    add: function (fns) { Object.keys(fns).forEach(function (k) { X[k] = fns[k]; }); },
    // A function of a file loaded later, looked up when it is called.
    late: function (name) { return function () { return X[name].apply(null, arguments); }; }
  };
  return X;
})();


var Slides = (function (root) {
  'use strict';
  /* global TextKit, NoteRead */
  // cuts by whole code points, and the text and note file rules; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('../../lib/text.js') : null;
  var NR = typeof NoteRead !== 'undefined' ? NoteRead : typeof require === 'function' ? require('../../lib/noteread.js') : null;

  var PANES = { home: 'tabHome', slides: 'tabSlides', timeline: 'tabTimeline', screens: 'tabScreens', chat: 'tabChat' };
  var UI_KEY = 'zq-slides-ui';
  var CHUNK = 8388608;
  var BIG_COPY = 52428800;
  var MAX_VIDEO = 4294967296;
  var NOTE_APP = NR.NOTE_APP;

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

  var splitText = NR.splitText;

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
    var n = TK.cut(String(title == null ? '' : title).replace(/[\\/:*?"<>|]/g, '').trim(), 80);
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

  var noteFileError = NR.noteFileError, pictureEntry = NR.pictureEntry;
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
  SlidesShared.add({ PANES: PANES, UI_KEY: UI_KEY, CHUNK: CHUNK, BIG_COPY: BIG_COPY, MAX_VIDEO: MAX_VIDEO,
    isRecord: isRecord, copy: copy, plural: plural, tabName: tabName, htabName: htabName, newId: newId,
    baseName: baseName, isVideoFile: isVideoFile, isTextFile: isTextFile, splitText: splitText, para: para,
    textPage: textPage, textToPage: textToPage, blackPage: blackPage, picturePage: picturePage,
    pictureOnPage: pictureOnPage, pageMediaIds: pageMediaIds, cleanLibrary: cleanLibrary,
    durAnswer: durAnswer, showValues: showValues, showOf: showOf, slideFx: slideFx,
    liveIndexArg: liveIndexArg, showStep: showStep, exportName: exportName, noteFile: noteFile,
    noteFileError: noteFileError, pictureEntry: pictureEntry, remapPages: remapPages,
    pictureScale: pictureScale, pictureMime: pictureMime, parseUi: parseUi });
  // On the desk `Slides` is what the rest of the desk calls; the tab's start (tab.js) adds the rest.
  return { splitText: splitText };
})(typeof window !== 'undefined' ? window : this);
