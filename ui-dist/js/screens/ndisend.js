/* Screens: the NDI send loop (one sender per screen sent over NDI) and the screens badge. */
'use strict';

/* global api, UI, OutputRender, ScreensLogic, NdiFrames, ScreensShared */

(function (X) {
  var $ = UI.$, setText = UI.setText;
  var SL = ScreensLogic;
  var R = OutputRender;
  var shared = X.state;
  // from the files above
  var errText = X.errText, errorToast = X.errorToast, ndiMedia = X.ndiMedia,
    refreshNdiStatus = X.refreshNdiStatus, screens = X.screens;

  // ================================================================ NDI send loop

  function syncNdiSenders() {
    if (!api.isDesktop || !shared.ndi.available) return Promise.resolve();
    var list = screens();
    var wanted = list.filter(function (s) { return s.ndi && s.ndi.enabled; });
    var ids = wanted.map(function (s) { return s.id; });
    var p = Promise.resolve();
    Object.keys(shared.slots).forEach(function (id) {
      if (ids.indexOf(id) >= 0) return;
      NdiFrames.dropSlot(shared.slots[id]);
      delete shared.slots[id];
      NdiFrames.drop(id);
      p = p.then(function () { return api.invoke('ndi_stop', { id: id }); }).catch(function () {});
    });
    wanted.forEach(function (s) {
      p = p.then(function () {
        var name = SL.ndiName(s);
        var size = SL.ndiSize(s.ndi.res);
        var slot = shared.slots[s.id];
        var start = !slot || slot.name !== name
          ? Promise.resolve().then(function () { return api.invoke('ndi_start', { id: s.id, name: name, fps: 30 }); })
          : Promise.resolve();
        return start.then(function () {
          var cur = shared.slots[s.id];
          if (!cur || cur.w !== size.w || cur.h !== size.h || cur.name !== name) {
            NdiFrames.dropSlot(cur);
            shared.slots[s.id] = newSlot(name, size.w, size.h);
          }
        }, function (e) { delete shared.slots[s.id]; errorToast('NDI: ' + errText(e)); });
      });
    });
    return p.then(refreshNdiStatus).then(updateBadge);
  }
  // The slot's page canvas is made by NdiFrames when a frame is drawn on the page; px keeps the
  // last frame sent, to send again while nothing changes.
  function newSlot(name, w, h) {
    return { canvas: null, context: null, sig: '', busy: false, name: name, w: w, h: h, sentAt: 0, px: null,
      nextAt: 0, paceTimer: null };
  }

  // While something moves, a screen's frames start PACE_MS apart, a little slower than the
  // senders' 30 frames/s: a sender sends each frame the moment it is handed over, so its clock
  // follows the frames. Frames any faster wait for the sender's next tick and now and then one is
  // replaced unsent; holding each back to a fixed point of its pass made every one wait.
  var PACE_MS = 1000 / 29.85;

  function sendNdiFrames() {
    if (!shared.progState || !shared.fontsReady) return Promise.resolve();
    var now = Date.now();
    var N = ndiMedia();
    var todo = screens().filter(function (s) {
      var sl = shared.slots[s.id];
      return sl && !sl.busy;
    });
    // Screens go out side by side, each with one frame in flight (its slot's busy flag); the frame
    // workers draw them in parallel.
    return Promise.all(todo.map(function (s) { return sendScreen(s, now, N); })).then(function () {});
  }

  function sendScreen(s, now, N) {
    var slot = shared.slots[s.id];
    if (!slot || slot.busy) return null;
    var sig = R.signature(shared.progState, s.layout, now, N);
    if (sig === slot.sig && now - slot.sentAt < 5000) return null;
    var moving = somethingMoves();
    // (timers round their delay down to whole ms, so one may come a fraction early)
    if (moving && sig !== slot.sig && now < slot.nextAt - 1) { paceLater(s.id, slot); return null; }
    slot.busy = true;
    var begun = Date.now();
    // kept to its own beat while on time, so timers that come late do not slow the rate
    if (moving) slot.nextAt = begun - slot.nextAt < PACE_MS ? slot.nextAt + PACE_MS : begun + PACE_MS;
    // Nothing changed since the last frame: the same bytes go again, neither drawn nor read back.
    var again = sig === slot.sig && slot.px ? slot.px : null;
    var px = null;
    return Promise.resolve().then(function () {
      return again || NdiFrames.pixels(slot, s.id, shared.progState, s.layout, now, N);
    }).then(function (bytes) {
      px = bytes;
      var alpha = R.resolve(s.layout).bg === 'transparent' ? '1' : '0';
      return api.invoke('ndi_frame', px,
        { headers: { 'x-id': s.id, 'x-width': String(slot.w), 'x-height': String(slot.h), 'x-alpha': alpha } });
    }).then(function () { slot.sig = sig; slot.sentAt = now; slot.px = px; },
      function (e) { slot.px = null; console.error('NDI frame', e); })
      .then(function () {
        slot.busy = false;
        // while something moves the screen's next frame starts on its beat (at once when this one
        // outlasted it), not at whichever pass comes after
        if (shared.slots[s.id] === slot && somethingMoves()) paceLater(s.id, slot);
      });
  }

  function paceLater(id, slot) {
    if (slot.paceTimer) return;
    slot.paceTimer = setTimeout(function () {
      slot.paceTimer = null;
      if (shared.slots[id] !== slot || slot.busy) return;
      var cur = screens().filter(function (x) { return x.id === id; })[0];
      if (cur) sendScreen(cur, Date.now(), ndiMedia());
    }, Math.max(0, slot.nextAt - Date.now()));
  }

  function somethingMoves() {
    var S = shared.progState;
    if (!S) return false;
    var now = Date.now();
    if (S.slide && S.slide.transition && R.transitioning(S, now)) return true;
    if (R.crawlersOn && R.crawlersOn(S).length) return true;
    var list = screens();
    var camTile = list.some(function (s) {
      if (!(s.ndi && s.ndi.enabled)) return false;
      var L = R.resolve(s.layout);
      return (L.tiles || []).some(function (t) { return t && t.kind === 'cam'; });
    });
    if (camTile) return true;
    if (R.pageHasCrawl && S.slide && Array.isArray(S.slide.pages)) {
      var i = Number(S.slide.index) || 0;
      if (R.pageHasCrawl(S.slide.pages[i]) || R.pageHasCrawl(S.slide.pages[i + 1])) return true;
    }
    if (R.videoPlaying && R.videoPlaying()) return true;
    return list.some(function (s) { return s.layout && Array.isArray(s.layout.parts) && s.layout.parts.some(function (p) { return p && p.kind === 'cam'; }); });
  }

  function updateBadge() { setText($('outBadge'), SL.screensBadge(screens(), Object.keys(shared.slots).length, shared.ndi.running)); }

  X.add({ syncNdiSenders: syncNdiSenders, sendNdiFrames: sendNdiFrames, somethingMoves: somethingMoves,
    updateBadge: updateBadge });
})(ScreensShared);
