/* Screens: the lyrics and slide feeds (NDI sources of the lyrics program and EasyWorship). */
'use strict';

/* global api, UI, OutputRender, ScreensLogic, ScreensShared */

// Lyrics words from the lyrics program's NDI metadata. The text comes from anyone on the
// network: it is read as XML only, never as markup.
var LyricsFeed = (function () {
  function num(v, dflt) {
    if (v == null || String(v).trim() === '') return dflt;
    var n = Number(v);
    return isFinite(n) ? n : dflt;
  }
  function lines(root, name) {
    var el = root.getElementsByTagName(name)[0];
    if (!el) return [];
    return Array.prototype.map.call(el.getElementsByTagName('line'), function (l) { return l.textContent; });
  }
  function parse(text, source) {
    var doc;
    try { doc = new DOMParser().parseFromString(String(text == null ? '' : text), 'application/xml'); } catch (e) { return null; }
    var root = doc && doc.documentElement;
    if (!root || (root.localName || root.nodeName) !== 'halvicor_lyrics') return null;
    var at = function (k) { return root.getAttribute(k); };
    return { source: String(source == null ? '' : source), kind: at('kind') || 'lyrics', song: at('song') || '',
      section: at('section') || '', nextSection: at('next_section') || '', index: num(at('index'), 0), count: num(at('count'), 0),
      highlight: num(at('highlight'), -1), current: lines(root, 'current'), next: lines(root, 'next'), at: Date.now() };
  }
  return { parse: parse };
})();

(function (X) {
  var $ = UI.$, esc = UI.esc;
  var SL = ScreensLogic;
  var R = OutputRender;
  var shared = X.state;
  // from the files above
  var dialogShown = X.dialogShown, ndiMedia = X.ndiMedia, readKey = X.readKey, writeKey = X.writeKey;
  // from the files below, found when called
  var chip = X.late('chip');

  // ---- lyrics and slide feeds ----
  var poll = { seq: -1, src: '', busy: false };
  function readFeeds() {
    var v = null;
    try { v = JSON.parse(readKey('zq-feeds')); } catch (e) { v = null; }
    var out = { lyrics: '', ew: '', ewNext: '' };
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      ['lyrics', 'ew', 'ewNext'].forEach(function (k) { if (typeof v[k] === 'string') out[k] = v[k]; });
    }
    return out;
  }
  function saveFeeds(choice) {
    try { writeKey('zq-feeds', JSON.stringify(choice)); } catch (e) { /* still sent to the state */ }
    api.action('setFeeds', { lyrics: choice.lyrics || null, ew: choice.ew || null, ewNext: choice.ewNext || null });
    poll.seq = -1;
    poll.src = '';
  }
  function autoPickFeeds() {
    var c = SL.pickFeeds(readFeeds(), shared.sources);
    if (c) saveFeeds(c);
  }
  function pollLyrics() {
    if (!api.isDesktop || poll.busy || !shared.progState) return;
    var source = shared.progState.feeds && shared.progState.feeds.lyrics;
    if (!source) return;
    poll.busy = true;
    Promise.resolve().then(function () { return api.invoke('ndi_lyrics', { name: source }); }).then(function (ans) {
      if (source !== poll.src) {
        poll.src = source;
        poll.seq = -1;
        if (ans == null) api.action('setLyrics', { source: source, kind: 'none' });
      }
      if (Array.isArray(ans) && ans[0] !== poll.seq) {
        poll.seq = ans[0];
        var rec = LyricsFeed.parse(ans[1], source);
        if (rec) {
          api.action('setLyrics', rec);
          if (dialogShown()) setTimeout(renderFeeds, 0);
        }
      }
    }, function () { /* tried again next time */ }).then(function () { poll.busy = false; });
  }
  function renderFeeds() {
    var box = $('scrFeeds');
    if (!box) return;
    var c = readFeeds();
    var N = ndiMedia();
    var off = !(N && N.available);
    function list(key, label, tip) {
      var cur = c[key];
      var names = shared.sources.slice();
      if (cur && names.indexOf(cur) < 0) names.push(cur);
      var opts = '<option value=""' + (cur ? '' : ' selected') + '>— none —</option>' + names.map(function (n) {
        var text = R.shortName(n) + (shared.sources.indexOf(n) < 0 ? ' (offline)' : '') + ' — ' + String(n).split(' (')[0];
        return '<option value="' + esc(n) + '"' + (n === cur ? ' selected' : '') + '>' + esc(text) + '</option>';
      }).join('');
      var chipHtml = '';
      if (key === 'lyrics' && cur) {
        var ly = shared.progState && shared.progState.lyrics;
        chipHtml = ly && ly.kind !== 'none'
          ? chip('words ✓' + (ly.song ? ' · ' + ly.song : ''), 'good', 'Receiving the words from Halvicor Lyrics')
          : chip('picture only', 'skip', 'No words received yet. The picture still works; the words need an Halvicor Lyrics version that sends them.');
      }
      return '<label class="scr-feed" title="' + esc(tip) + '"><span class="lbl">' + esc(label) + '</span> ' + chipHtml +
        '<select class="field" data-feed="' + key + '"' + (off ? ' disabled' : '') + '>' + opts + '</select></label>';
    }
    box.innerHTML = '<div class="scr-feeds" title="NDI feeds from Halvicor Lyrics and EasyWorship, for the Lyrics and EasyWorship layouts on any screen">' +
      '<div class="lbl">Lyrics &amp; EasyWorship feeds</div>' +
      list('lyrics', 'Halvicor Lyrics', 'Halvicor Lyrics\' NDI output: its slide picture, and the current and next lyrics as words') +
      list('ew', 'EasyWorship', 'EasyWorship\'s NDI output for the live slide') +
      list('ewNext', 'next slide', 'Optional: a second EasyWorship NDI output set to show the next slide (for the current + next layout)') +
      (off ? '<p class="help">NDI feeds need the desktop app.</p>' : '') + '</div>';
  }
  function onFeedChange(e) {
    var k = e.target && e.target.getAttribute && e.target.getAttribute('data-feed');
    if (!k) return;
    var c = readFeeds();
    c[k] = e.target.value;
    saveFeeds(c);
    renderFeeds();
  }

  X.add({ readFeeds: readFeeds, saveFeeds: saveFeeds, autoPickFeeds: autoPickFeeds, pollLyrics: pollLyrics,
    renderFeeds: renderFeeds, onFeedChange: onFeedChange });
})(ScreensShared);
