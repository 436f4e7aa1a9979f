// Slides: going live with a page or a note, the live bar, slideshows and clickers.

(function (X) {
  'use strict';
  /* global SlidesShared, UI */

  var on = UI.on, show = UI.show, setText = UI.setText;
  var b = X.b;
  var shared = X.state;
  // from the files above
  var act = X.act, copy = X.copy, findNote = X.findNote, isRecord = X.isRecord, liveIndexArg = X.liveIndexArg,
    liveSlide = X.liveSlide, picturePage = X.picturePage, publishPageMedia = X.publishPageMedia,
    renderer = X.renderer, scheduleSave = X.scheduleSave, selectedNote = X.selectedNote, showOf = X.showOf,
    showStep = X.showStep, showValues = X.showValues, slideFx = X.slideFx, toast = X.toast;
  // from the files below, found when called
  var renderGrid = X.late('renderGrid'), renderLive = X.late('renderLive'),
    renderNotes = X.late('renderNotes');

  var pageKey = '';
  var pageStart = 0;
  var watchKey = '';
  var soundHint = false;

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
    var r = shared.images[id];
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
    if (shared.state && shared.state.clickers === mode) return;
    act('setClickers', mode);
  }
  function saveShow(start) {
    var note = selectedNote();
    if (!note) return;
    note.show = showValues({ auto: b.showAuto.checked, sec: b.showSec.value, loop: b.showLoop.checked,
      fx: b.showFx.value, ms: b.showMs.value }, start);
    show(b.showModal, false);
    scheduleSave();
    if (start) { shared.paused = false; goLive(note, 0); } else refreshLive(note);
    renderLive();
  }

  function tick() {
    var R = renderer();
    if (shared.loaded && shared.state && R && R.syncVideos) { try { R.syncVideos(shared.state, Date.now()); } catch (e) { /* no video here */ } }
    var s = liveSlide();
    if (!shared.loaded || !s) { pageKey = ''; return; }
    var key = s.noteId + '|' + s.index;
    if (key !== pageKey) { pageKey = key; pageStart = Date.now(); }
    var note = findNote(s.noteId);
    if (!note || !isRecord(note.show) || !note.show.auto || shared.paused) return;
    var page = (s.pages || [])[s.index] || {};
    var v = 0;
    if (R && R.pageVideos) {
      try {
        R.pageVideos(page).forEach(function (id) { var r = shared.images[id]; if (r && Number(r.dur) > v) v = Number(r.dur); });
      } catch (e) { v = 0; }
    }
    var began = Math.max(pageStart, Number(s.at) || 0);
    var step = showStep(s, note, Date.now() - began, v);
    if (!step) return;
    pageStart = Date.now();
    if (step.name !== 'hold') act(step.name, step.arg);
  }

  function watch(p) {
    if (!p || !p.state) return;
    shared.state = p.state;
    var s = liveSlide();
    var key = JSON.stringify([s ? s.noteId : null, s ? s.index : null, s ? s.rev : null, shared.state.clickers]);
    if (key === watchKey) return;
    watchKey = key;
    if (!shared.loaded) return;
    renderNotes(); renderGrid(false); renderLive();
  }

  X.binds.live = function () {
    // ---- live bar, slideshow dialog ----
    on(b.btnPagePrev, 'click', function () { act('prevPage'); });
    on(b.btnPageNext, 'click', function () { act('nextPage'); });
    on(b.btnPageClear, 'click', function () { act('setSlide', null); });
    on(b.btnShowPlay, 'click', function () { shared.paused = !shared.paused; pageStart = Date.now(); renderLive(); });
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
    on(b.showSave, 'click', function () { saveShow(false); });
    on(b.showStart, 'click', function () { saveShow(true); });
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
      if (shared.loaded && shared.ui.tab === 'slides') renderGrid(false);
    }, 700);
    // Where the mouse was last pressed decides whether clickers step pages or the programme.
    document.addEventListener('mousedown', function (e) {
      var t = e.target;
      if (!t || !t.closest || t.closest('.modal')) return;
      var inSlides = (b.tabSlides && b.tabSlides.contains(t)) || !!t.closest('#mainTabs [data-tab="slides"]');
      setClickMode(inSlides ? 'pages' : 'programme');
    }, true);
  };

  X.add({ goLive: goLive, refreshLive: refreshLive, goLiveById: goLiveById, showImage: showImage,
    changed: changed, setClickMode: setClickMode, watch: watch });
})(SlidesShared);
