// The desk's lower tabs and the Home sub-tabs, remembered per profile with the Slides tab's choices.

(function (X) {
  'use strict';
  /* global Chat, Cues, Screens, SlidesShared, UI */

  var on = UI.on;
  var b = X.b;
  var shared = X.state;
  // from the files above
  var PANES = X.PANES, quietly = X.quietly, htabName = X.htabName, saveUi = X.saveUi, setClickMode = X.setClickMode,
    tabName = X.tabName;
  // from the files below, found when called
  var renderGrid = X.late('renderGrid');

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
    if (tab === 'timeline') quietly(function () { Cues.render(); });
    else if (tab === 'screens') quietly(function () { Screens.renderTab(); });
    else if (tab === 'chat') quietly(function () { Chat.shown(); });
    else if (tab === 'slides') renderGrid(true);
    if (!quiet && shared.ui.tab !== tab) { shared.ui.tab = tab; saveUi(); }
    if (shared.state) setClickMode(tab === 'slides' ? 'pages' : 'programme');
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
    if (!quiet && shared.ui.htab !== h) { shared.ui.htab = h; saveUi(); }
    return h;
  }

  X.binds.tabs = function () {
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
    showTab(shared.ui.tab, true);
    showHomeTab(shared.ui.htab, true);
  };

  X.add({ showTab: showTab, showHomeTab: showHomeTab });
})(SlidesShared);
