/* Screens: the members the rest of the desk calls (global `Screens`) and the desk start. */
'use strict';

/* global api, UI, OutputRender, ScreensLogic, CamMedia, Crawlers, ScreensShared */

var Screens = (function (X) {
  var $ = UI.$, on = UI.on, setText = UI.setText;
  var SL = ScreensLogic;
  var R = OutputRender;
  var shared = X.state;
  // from the files above
  var addScreen = X.addScreen, allScreensOff = X.allScreensOff, byId = X.byId, confirmBox = X.confirmBox,
    currentLook = X.currentLook, deleteScreen = X.deleteScreen, dialogShown = X.dialogShown,
    drawDialogPreviews = X.drawDialogPreviews, drawHome = X.drawHome, ensureOneMain = X.ensureOneMain,
    errorToast = X.errorToast, findMonitor = X.findMonitor, followMonitors = X.followMonitors,
    goLive = X.goLive, infoToast = X.infoToast, isFontInstalled = X.isFontInstalled,
    listMonitors = X.listMonitors, lookName = X.lookName, lookOptions = X.lookOptions,
    mainScreenId = X.mainScreenId, onProgrammeState = X.onProgrammeState, onTabClick = X.onTabClick,
    openScreensDialog = X.openScreensDialog, pollLyrics = X.pollLyrics, readFeeds = X.readFeeds,
    refreshNdiStatus = X.refreshNdiStatus, refreshSources = X.refreshSources,
    renderHomePreviews = X.renderHomePreviews, renderScreensDialog = X.renderScreensDialog,
    renderScreensTab = X.renderScreensTab, renderSetupBar = X.renderSetupBar, renderTab = X.renderTab,
    saveFeeds = X.saveFeeds, screens = X.screens, sendNdiFrames = X.sendNdiFrames, setLook = X.setLook,
    setScreens = X.setScreens, somethingMoves = X.somethingMoves, syncNdiSenders = X.syncNdiSenders,
    tabShown = X.tabShown, tileFromValue = X.tileFromValue, tileOptions = X.tileOptions,
    updateBadge = X.updateBadge, updateScreen = X.updateScreen;

  var Screens = {
    list: function () {
      var mainId = mainScreenId();
      return SL.ordered(screens()).map(function (s) { return { id: s.id, name: s.name, main: s.id === mainId }; });
    },
    setMainLook: function (look) { var id = mainScreenId(); if (look && id) setLook(id, look); },
    setLook: setLook,
    setMain: function (id) {
      var list = screens();
      if (!list.some(function (s) { return s.id === id; })) return;
      setScreens(list.map(function (s) { var c = SL.copy(s); c.main = c.id === id; return c; }));
      renderHomePreviews(true);
      if (dialogShown()) renderScreensDialog();
    },
    renderTab: renderTab,
    lookOptionsHtml: function (selected, id) {
      var s = byId(id || mainScreenId());
      return s ? lookOptions(s, String(selected == null ? '' : selected)) : '';
    },
    lookName: lookName,
    // Shared with the screens extras (setups, feeds, layout editor) that build on this module.
    _inner: {
      screens: screens, updateScreen: updateScreen, mainScreenId: mainScreenId, ensureOneMain: ensureOneMain,
      findMonitor: findMonitor, openScreensDialog: openScreensDialog, renderScreensDialog: renderScreensDialog,
      refreshNdiStatus: refreshNdiStatus, refreshSources: refreshSources, syncNdiSenders: syncNdiSenders,
      sendNdiFrames: sendNdiFrames, followMonitors: followMonitors, goLive: goLive, allScreensOff: allScreensOff,
      errorToast: errorToast, infoToast: infoToast, readFeeds: readFeeds, saveFeeds: saveFeeds, confirmBox: confirmBox, renderHomePreviews: renderHomePreviews,
      currentLook: currentLook, isFontInstalled: isFontInstalled, addScreen: addScreen, deleteScreen: deleteScreen,
      tileOptions: tileOptions, tileFromValue: tileFromValue, dialogShown: dialogShown,
      state: function () { return { monitors: shared.monitors, ndi: shared.ndi, sources: shared.sources, cameras: shared.cameras, slots: shared.slots, selectedId: shared.selectedId, changesInFlight: shared.changesInFlight, progState: shared.progState }; }
    }
  };

  // ================================================================ desk start

  function start() {
    on($('btnOutputs'), 'click', function () { openScreensDialog(); });
    on($('btnShowAll'), 'click', goLive);
    on($('btnAllOnTop'), 'click', goLive);
    on($('btnAllOff'), 'click', allScreensOff);
    on($('btnAllOffTop'), 'click', allScreensOff);
    on($('btnCrawlers'), 'click', function () { if (Crawlers.open) Crawlers.open(); });
    on($('scrView'), 'click', onTabClick);
    document.addEventListener('keydown', function (e) {
      if (!(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey) return;
      var k = String(e.key).toLowerCase();
      if (k !== 'l' && k !== 'o') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (k === 'l') goLive(); else allScreensOff();
    }, true);
    api.onState(onProgrammeState);
    Promise.resolve(api.getState()).then(onProgrammeState, function () {});
    api.onOutputClosed(function (id) {
      var s = byId(id);
      if (s && s.open) updateScreen(id, function (x) { x.open = false; });
      if (dialogShown()) renderScreensDialog();
    });
    Promise.resolve(R.fontsReady()).then(function () { shared.fontsReady = true; renderHomePreviews(true); });

    ensureOneMain();
    // The first camera listing is the slow one (the web view's device monitor, and the short
    // camera opening that reveals labels): done in the background soon after the start, the
    // screens dialog's own listing, which it waits for, then answers at once.
    if (CamMedia.available && CamMedia.warm) setTimeout(function () { CamMedia.warm(); }, 1500);
    Promise.all([listMonitors(), refreshNdiStatus()]).then(function () {
      var list = screens();
      return list.reduce(function (p, s0) {
        return p.then(function () {
          var s = byId(s0.id);
          if (!s || !s.open) return null;
          if (api.isDesktop && (!s.screen || findMonitor(s) >= 0)) {
            return Promise.resolve().then(function () { return api.openOutput(s); })
              .catch(function () { updateScreen(s.id, function (x) { x.open = false; }); });
          }
          updateScreen(s.id, function (x) { x.open = false; });
          return null;
        });
      }, Promise.resolve());
    }).then(syncNdiSenders).then(updateBadge, function (e) { console.error('screens start', e); });
    renderHomePreviews(true);

    setInterval(function () {
      sendNdiFrames();
      if (dialogShown()) { drawDialogPreviews(); renderSetupBar(); }
      if (shared.fontsReady) { renderHomePreviews(false); drawHome(); }
    }, 100);
    setInterval(function () { if (somethingMoves()) sendNdiFrames(); }, 33);
    setInterval(pollLyrics, 200);
    setTimeout(function () { var c = readFeeds(); if (c.lyrics || c.ew || c.ewNext) saveFeeds(c); }, 800);
    setInterval(updateBadge, 2000);
    setInterval(followMonitors, 2500);
    setInterval(function () { if (Object.keys(shared.slots).length) refreshNdiStatus().then(updateBadge); }, 3000);
    setInterval(function () {
      var live = screens().filter(function (s) { return s.open; }).length;
      setText($('scrTabBadge'), live ? live + ' live' : '');
      if (tabShown()) renderScreensTab(false);
    }, 300);
    setInterval(function () { if (tabShown()) renderTab(); }, 4000);
  }

  Screens.init = function () {
    api.handles('setMainLook', Screens.setMainLook);
    api.handles('setMainScreen', Screens.setMain);
    if (typeof document !== 'undefined' && $('screensCol')) start();
  };
  return Screens;
})(ScreensShared);
