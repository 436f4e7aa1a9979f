/* Screens: the Screens tab (cards, the display map). */
'use strict';

/* global UI, ScreensLogic, ScreensShared, Screens */

(function (X) {
  var $ = UI.$, esc = UI.esc;
  var SL = ScreensLogic;
  var shared = X.state;
  // from the files above
  var addScreen = X.addScreen, allScreensOff = X.allScreensOff, byId = X.byId, closeScreen = X.closeScreen,
    currentLook = X.currentLook, findMonitor = X.findMonitor, goLive = X.goLive, heightFor = X.heightFor,
    listMonitors = X.listMonitors, lookName = X.lookName, mainScreenId = X.mainScreenId,
    openScreen = X.openScreen, openScreensDialog = X.openScreensDialog, paint = X.paint,
    refreshNdiStatus = X.refreshNdiStatus, renderHomePreviews = X.renderHomePreviews,
    runningEntry = X.runningEntry, screens = X.screens;

  // ================================================================ Screens tab

  var tabSig = '';
  function renderTab() { return Promise.all([listMonitors(), refreshNdiStatus()]).then(function () { renderScreensTab(true); }); }
  function renderScreensTab(force) {
    var view = $('scrView');
    if (!view) return;
    var list = screens();
    var mainId = mainScreenId();
    var sig = JSON.stringify([list.map(function (s) { return [s.id, s.name, s.open, s.main, s.screen, s.ndi, currentLook(s)]; }), shared.monitors, shared.ndi.running, mainId]);
    if (!force && sig === tabSig) { drawTabPreviews(); return; }
    tabSig = sig;
    Object.keys(shared.drawn).forEach(function (k) { if (k.indexOf('tab:') === 0) delete shared.drawn[k]; });
    var n = list.length, open = list.filter(function (s) { return s.open; }).length;
    var onNdi = list.filter(function (s) { return s.ndi && s.ndi.enabled; }).length;
    var html = '<div class="scr-summary"><span><b>' + n + '</b> screen' + (n === 1 ? '' : 's') + ' · <b>' + open + '</b> showing · <b>' + onNdi +
      '</b> on NDI · <b>' + shared.monitors.length + '</b> display' + (shared.monitors.length === 1 ? '' : 's') + ' connected</span><span class="sp"></span>' +
      '<button type="button" class="btn small" data-t="relist" title="Look for displays and NDI again">↻</button>' +
      '<button type="button" class="btn small go-live" data-t="live" title="Every screen live on its connected display (⌘/Ctrl ⇧ L)">● Go Live</button>' +
      '<button type="button" class="btn small" data-t="off">⏻ All off</button>' +
      '<button type="button" class="btn small" data-t="add">＋ Add screen</button></div>';
    if (!n) html += '<p class="muted">No screens yet. Add one to put the countdown, slides or anything else on a projector, TV or NDI.</p>';
    html += '<div class="scr-cards">' + list.map(function (s) {
      var mi = findMonitor(s);
      var m = shared.monitors[mi];
      var disp;
      if (s.open) disp = m ? 'On ' + SL.monitorLabel(m, mi) : 'In a window';
      else if (m) disp = 'Ready for ' + SL.monitorLabel(m, mi);
      else if (s.screen) disp = '<span class="warn">' + esc(s.screen.name + ' isn\'t connected') + '</span>';
      else disp = 'No display chosen';
      if (disp.indexOf('<span') !== 0) disp = esc(disp);
      var nd;
      if (s.ndi && s.ndi.enabled) {
        var r = runningEntry(s.id);
        nd = 'NDI \u201c' + SL.ndiName(s) + '\u201d' + (r ? ' · ' + (Number(r[2]) || 0) + ' watching' : ' · starting');
      } else nd = 'Not sent over NDI';
      var gone = !!s.screen && mi < 0;
      return '<div class="scr-card' + (s.open ? ' live' : '') + '" data-card="' + esc(s.id) + '"><div class="scr-card-prev">' +
        '<canvas data-tabprev="' + esc(s.id) + '" width="480" height="' + heightFor(s, 480) + '"></canvas>' + (s.open ? '<span class="scr-live">● LIVE</span>' : '') + '</div>' +
        '<div class="scr-card-name">' + esc(s.name) + (s.id === mainId ? ' <span title="Main screen">★</span>' : '') + '</div>' +
        '<div class="muted small">' + esc(lookName(currentLook(s))) + '</div><div class="small">' + disp + '</div><div class="small">' + esc(nd) + '</div>' +
        '<div class="scr-card-btns">' + (s.open ? '<button type="button" class="btn small" data-t="takeoff">Take off</button>'
          : '<button type="button" class="btn small" data-t="show"' + (gone ? ' disabled title="Its display is not connected"' : '') + '>Show</button>') +
        '<button type="button" class="btn small" data-t="setup">Set up…</button>' +
        (s.id === mainId ? '' : '<button type="button" class="btn small" data-t="main" title="Make this the main screen">☆ Main</button>') + '</div></div>';
    }).join('') + '</div>';
    html += '<h3 class="scr-h">Displays on this computer</h3>';
    var map = SL.monitorMap(shared.monitors);
    if (!map) html += '<p class="muted">No displays found. Connect a projector or TV and press ↻.</p>';
    else {
      html += '<div class="scr-map" style="aspect-ratio:' + map.ratio.toFixed(4) + '">' + shared.monitors.map(function (m, i) {
        var rc = map.rects[i];
        var here = list.filter(function (s) { return findMonitor(s) === i; });
        var live = here.some(function (s) { return s.open; });
        var pills = here.length ? here.map(function (s) {
          return s.open ? '<span class="pill live" title="Showing here now">' + esc('● ' + s.name) + '</span>'
            : '<span class="pill" title="Set to show here (not showing)">' + esc(s.name) + '</span>';
        }).join('') : '<span class="muted small">nothing set to show here</span>';
        return '<div class="scr-mon' + (live ? ' live' : '') + '" style="left:' + rc.x + '%;top:' + rc.y + '%;width:' + rc.w + '%;height:' + rc.h + '%">' +
          '<b>' + esc((m.primary ? '★ ' : '') + SL.monitorLabel(m, i)) + '</b><span class="small">' + esc(m.width + '×' + m.height + (m.primary ? ' · main display' : '')) + '</span>' + pills + '</div>';
      }).join('') + '</div>';
    }
    html += '<p class="help">A <b>screen</b> is what you design (a layout). It shows on a <b>display</b> (a projector or TV connected to this computer), over <b>NDI</b> to vMix, OBS or an ATEM, or both. ★ marks the main screen.</p>';
    view.innerHTML = html;
    drawTabPreviews();
  }
  function drawTabPreviews() {
    var view = $('scrView');
    if (!view) return;
    Array.prototype.forEach.call(view.querySelectorAll('canvas[data-tabprev]'), function (c) {
      var s = byId(c.getAttribute('data-tabprev'));
      if (s) paint(c, 'tab:' + s.id, s.layout, 480, heightFor(s, 480));
    });
  }
  function onTabClick(e) {
    var b = e.target.closest('[data-t]');
    if (!b || b.disabled) return;
    var t = b.getAttribute('data-t');
    var card = b.closest('[data-card]');
    var id = card ? card.getAttribute('data-card') : null;
    var redraw = function () { renderHomePreviews(true); renderScreensTab(true); };
    if (t === 'relist') renderTab();
    else if (t === 'live') goLive();
    else if (t === 'off') allScreensOff();
    else if (t === 'add') openScreensDialog().then(addScreen);
    else if (t === 'setup') openScreensDialog(id);
    else if (t === 'main') { Screens.setMain(id); redraw(); }
    else if (t === 'show') openScreen(id).then(redraw);
    else if (t === 'takeoff') closeScreen(id).then(redraw);
  }

  X.add({ renderTab: renderTab, renderScreensTab: renderScreensTab, onTabClick: onTabClick });
})(ScreensShared);
