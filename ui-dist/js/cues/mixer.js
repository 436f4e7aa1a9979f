/* Audio decks: plays the timeline's sound clips on the desk. Each deck ("live",
 * "reh", "free") is told which clips should sound and where; the mixer starts,
 * seeks, re-rates and stops one audio element per deck and clip to match, and
 * reports where the in-step clips really are so the caller can follow the audio. */
var Mixer = (function () {
  'use strict';
  /* global Timeline */

  var DRIFT_S = 1.5;       // smaller differences are never corrected: no audible jumps
  var SEEK_GAP_MS = 1500;  // at most one catch-up seek per player in this time
  var VOL_STEP = 0.004;
  var players = new Map(); // deck + ":" + clip id → DeckPlayer
  var source = function () { return ''; };

  function gain(clip, p) {
    var g = Number(Timeline.clipGain(clip, p));
    return isFinite(g) ? Math.min(1, Math.max(0, g)) : 0;
  }
  function inOf(clip) { return Number((clip.audio && clip.audio.in) || 0); }
  function posOf(pl) { return pl.element.currentTime - inOf(pl.clip); }

  function player(deck, clip) {
    var key = deck + ':' + clip.id;
    var pl = players.get(key);
    if (!pl) {
      var el = new Audio();
      el.preload = 'auto';
      pl = { element: el, deck: deck, clip: clip, busy: false, seekAt: 0, own: false, url: '' };
      players.set(key, pl);
    }
    pl.clip = clip;
    var url = source(clip.audio && clip.audio.file) || '';
    if (!url) return null;
    if (pl.url !== url) {
      try { pl.element.pause(); } catch (e) { /* ignored */ }
      pl.element.src = url;
      pl.url = url;
      pl.busy = false;
    }
    return pl;
  }

  function startAt(pl, p) {
    if (pl.busy) return;
    pl.busy = true;
    try { pl.element.currentTime = inOf(pl.clip) + p; } catch (e) { /* not seekable yet */ }
    pl.element.volume = gain(pl.clip, p);
    var done = function () { pl.busy = false; };
    var r;
    try { r = pl.element.play(); } catch (e) { done(); return; }
    if (r && r.then) r.then(done, done); else done();
  }

  function release(key) {
    var pl = players.get(key);
    if (!pl) return;
    players.delete(key);
    try {
      pl.element.pause();
      pl.element.removeAttribute('src');
      pl.element.load();
    } catch (e) { /* ignored */ }
  }

  function sync(deck, list, rate) {
    rate = Number(rate) || 1;
    var wanted = new Set(), answer = [];
    (list || []).forEach(function (entry) {
      var clip = entry && entry.clip, pos = entry && Number(entry.pos);
      if (!clip || !(pos >= 0 && pos < Number(clip.dur))) return;
      var pl = player(deck, clip);
      if (!pl) return;
      wanted.add(deck + ':' + clip.id);
      pl.own = false;
      if (pl.element.playbackRate !== rate) pl.element.playbackRate = rate;
      if (pl.element.paused || pl.element.ended) { startAt(pl, pos); return; }
      if (pl.busy || pl.element.seeking) return;
      var now = Date.now();
      var actual = posOf(pl);
      if (Math.abs(actual - pos) > DRIFT_S && now - pl.seekAt > SEEK_GAP_MS) {
        pl.seekAt = now;
        try { pl.element.currentTime = inOf(clip) + pos; } catch (e) { /* ignored */ }
      } else {
        answer.push({ clip: clip, pos: actual });
      }
    });
    Array.from(players.keys()).forEach(function (key) {
      var pl = players.get(key);
      if (pl.deck === deck && !wanted.has(key) && !pl.own) release(key);
    });
    return answer;
  }

  function start(deck, clip) {
    var pl = player(deck, clip);
    if (!pl) return false;
    pl.own = true;
    pl.element.playbackRate = 1;
    try { pl.element.pause(); } catch (e) { /* ignored */ }
    pl.busy = false;
    startAt(pl, 0);
    return true;
  }

  function stop(deck, clipId) {
    Array.from(players.keys()).forEach(function (key) {
      var pl = players.get(key);
      if (pl.deck === deck && (clipId == null || pl.clip.id === clipId)) release(key);
    });
  }

  function playing(deck, clipId) {
    for (var pl of players.values()) {
      if (pl.deck !== deck || (clipId != null && pl.clip.id !== clipId)) continue;
      if (!pl.element.paused || pl.busy) return true;
    }
    return false;
  }

  function tick() {
    Array.from(players.entries()).forEach(function (kv) {
      var key = kv[0], pl = kv[1];
      if (pl.element.paused || pl.busy) return;
      var p = posOf(pl);
      if (p >= Number(pl.clip.dur) || pl.element.ended) {
        if (pl.own) release(key);
        else try { pl.element.pause(); } catch (e) { /* ignored */ }
        return;
      }
      var g = gain(pl.clip, p);
      if (Math.abs(g - pl.element.volume) > VOL_STEP) pl.element.volume = g;
    });
  }
  return {
    init: function () { setInterval(tick, 50); },
    sync: sync,
    start: start,
    stop: stop,
    playing: playing,
    src: function (fn) { source = typeof fn === 'function' ? fn : function () { return ''; }; },
  };
})();
