// The desk's lower tabs and the Home sub-tabs: switching, and the choice remembered per profile.
// Slides itself (pages, slideshows) lands in this file later.
var Slides = (function (root) {
  'use strict';

  var PANES = { home: 'tabHome', slides: 'tabSlides', timeline: 'tabTimeline', screens: 'tabScreens', chat: 'tabChat' };
  var UI_KEY = 'zq-slides-ui';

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

  var logic = { PANES: PANES, tabName: tabName, htabName: htabName, parseUi: parseUi };
  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (typeof document === 'undefined') return logic;

  function init(api) {
    var bindings = {
      mainTabs: document.getElementById('mainTabs'),
      homeTabs: document.getElementById('homeTabs'),
      homeSet: document.getElementById('homeSet'),
    };
    var ui = parseUi(readUi());

    function storeKey() {
      try {
        if (root.ZQStore && typeof root.ZQStore.key === 'function') return root.ZQStore.key(UI_KEY);
      } catch (e) { /* bare key */ }
      return UI_KEY;
    }
    function readUi() {
      try { return root.localStorage.getItem(storeKey()); } catch (e) { return null; }
    }
    function saveUi() {
      try { root.localStorage.setItem(storeKey(), JSON.stringify(ui)); } catch (e) { /* full or refused */ }
    }
    function call(obj, fn) {
      var o = root[obj];
      if (o && typeof o[fn] === 'function') {
        try { o[fn](); } catch (e) { /* a feature's redraw never blocks the switch */ }
      }
    }

    function syncClickers(tab) {
      if (!api || typeof api.getState !== 'function' || typeof api.action !== 'function') return;
      var want = tab === 'slides' ? 'pages' : 'programme';
      Promise.resolve(api.getState()).then(function (p) {
        var s = p && p.state;
        if (s && s.clickers !== want) api.action('setClickers', want);
      }).catch(function () { /* no state yet */ });
    }

    function showTab(name, quiet) {
      var tab = tabName(name);
      Object.keys(PANES).forEach(function (k) {
        var pane = document.getElementById(PANES[k]);
        if (pane) pane.classList.toggle('hidden', k !== tab);
      });
      if (bindings.mainTabs) {
        bindings.mainTabs.querySelectorAll('[data-tab]').forEach(function (b) {
          var on = tabName(b.getAttribute('data-tab')) === tab;
          b.classList.toggle('on', on);
          b.setAttribute('aria-selected', on ? 'true' : 'false');
        });
      }
      if (tab === 'timeline') call('Cues', 'render');
      else if (tab === 'screens') call('Screens', 'renderTab');
      else if (tab === 'chat') call('Chat', 'shown');
      syncClickers(tab);
      if (!quiet && ui.tab !== tab) { ui.tab = tab; saveUi(); }
      return tab;
    }

    function showHomeTab(name, quiet) {
      var set = bindings.homeSet;
      if (!set) return '';
      var panels = Array.prototype.slice.call(set.querySelectorAll('.htab[data-htab]'));
      var names = panels.map(function (p) { return p.getAttribute('data-htab'); });
      var h = htabName(name, names);
      panels.forEach(function (p) { p.classList.toggle('hidden', p.getAttribute('data-htab') !== h); });
      if (bindings.homeTabs) {
        bindings.homeTabs.querySelectorAll('[data-htab]').forEach(function (b) {
          b.classList.toggle('on', b.getAttribute('data-htab') === h);
        });
      }
      if (!quiet && ui.htab !== h) { ui.htab = h; saveUi(); }
      return h;
    }

    if (bindings.mainTabs) {
      bindings.mainTabs.addEventListener('click', function (e) {
        var b = e.target.closest && e.target.closest('button');
        if (!b || !bindings.mainTabs.contains(b) || !b.hasAttribute('data-tab')) return;
        showTab(b.getAttribute('data-tab'));
      });
    }
    if (bindings.homeTabs) {
      bindings.homeTabs.addEventListener('click', function (e) {
        var b = e.target.closest && e.target.closest('[data-htab]');
        if (!b || !bindings.homeTabs.contains(b)) return;
        showHomeTab(b.getAttribute('data-htab'));
      });
    }

    showTab(ui.tab, true);
    showHomeTab(ui.htab, true);

    return {
      showTab: function (name) { return showTab(name); },
      showHomeTab: function (name) { return showHomeTab(name); },
      current: function () { return { tab: ui.tab, htab: ui.htab }; },
    };
  }

  var wired = init(root.api);
  logic.showTab = wired.showTab;
  logic.showHomeTab = wired.showHomeTab;
  logic.current = wired.current;
  return logic;
})(typeof window !== 'undefined' ? window : this);
