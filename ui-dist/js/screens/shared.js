/* The screens side of the desk is one module in several files (shared.js, feeds.js, dialog.js,
 * setups.js, homebox.js, displays.js, ndisend.js, tab.js, screens.js, loaded in that order). They
 * share ScreensShared: the module state, and each file's functions that another file calls. The
 * screen list is never cached: it is read afresh from the bridge after every await. */
'use strict';

/* global api, UI, OutputRender, ScreensLogic, NdiMedia, CamMedia, ZQStore */

var ScreensShared = (function () {
  var X = {
    state: {
      monitors: [],
      ndi: { available: false, version: '', error: '', running: [] },
      sources: [],
      cameras: [],
      progState: null,
      fontsReady: false,
      selectedId: null,
      slots: {},
      drawn: {}, // canvas memory: key -> last drawn text
      changesInFlight: 0
    },
    add: function (fns) { Object.keys(fns).forEach(function (k) { X[k] = fns[k]; }); },
    // A function of a file loaded later, looked up when it is called.
    late: function (name) { return function () { return X[name].apply(null, arguments); }; }
  };
  return X;
})();

(function (X) {
  var $ = UI.$;
  var SL = ScreensLogic;
  var R = OutputRender;
  var shared = X.state;
  // from the files below, found when called
  var autoPickFeeds = X.late('autoPickFeeds'), renderHomePreviews = X.late('renderHomePreviews'),
    renderScreensDialog = X.late('renderScreensDialog'), renderScreensTab = X.late('renderScreensTab');

  // ---- module state ----

  var lastMoment = null;

  function screens() { var l = api.getOutputs(); return Array.isArray(l) ? l : []; }
  function byId(id) { return screens().find(function (s) { return s.id === id; }) || null; }
  function setScreens(list) { api.setOutputs(list); }
  function ndiMedia() { return NdiMedia; }
  // writes throw: the screens' dialogs tell why a setup or a look was not saved
  var readKey = ZQStore.get, writeKey = ZQStore.put;
  function designs() { return SL.parseList(readKey('zq-designs'), []).filter(function (d) { return d && d.id; }); }
  function firstSource() { return shared.sources[0] || ''; }
  function lookOpts() { return { list: screens(), designs: designs(), source: firstSource() }; }

  function mainScreenId() { return SL.mainScreenId(screens()); }
  function ensureOneMain() { var l = SL.withOneMain(screens()); if (l) setScreens(l); }
  function findMonitor(s) { return SL.findMonitor(s, shared.monitors); }
  function updateScreen(id, change) {
    var list = screens();
    var i = list.findIndex(function (s) { return s.id === id; });
    if (i < 0) return null;
    var c = SL.copy(list[i]);
    change(c);
    var out = list.slice();
    out[i] = c;
    setScreens(out);
    return c;
  }
  function newScreenId() { return R.newOutputId(); }

  function errText(e) { return e && e.message ? e.message : String(e); }
  function errorToast(e) { UI.toast(errText(e), 4000); }
  function infoToast(text) { UI.toast(text, 2600); }
  function confirmBox(text, label, danger) { return UI.ask(text, label, danger, null, { buttonsOnly: true }); }

  function listMonitors() {
    return Promise.resolve().then(function () { return api.listMonitors(); })
      .then(function (m) { shared.monitors = Array.isArray(m) ? m : []; }, function () { shared.monitors = []; });
  }
  function refreshNdiStatus() {
    if (!api.isDesktop) {
      shared.ndi = { available: false, version: '', error: 'NDI output needs the desktop app.', running: [] };
      return Promise.resolve();
    }
    return Promise.resolve().then(function () { return api.invoke('ndi_status', {}); }).then(function (st) {
      st = st || {};
      shared.ndi = { available: !!st.available, version: String(st.version || ''), error: String(st.error || ''),
        running: Array.isArray(st.running) ? st.running : [] };
    }, function (e) { shared.ndi = { available: false, version: '', error: errText(e), running: [] }; });
  }
  function refreshSources() {
    var N = ndiMedia();
    return Promise.resolve().then(function () { return N && N.sources ? N.sources() : []; })
      .then(function (l) { shared.sources = Array.isArray(l) ? l.map(String) : []; }, function () { shared.sources = []; })
      .then(function () {
        if (shared.sources.length) autoPickFeeds();
        if (typeof CamMedia === 'undefined' || !CamMedia.available) { shared.cameras = []; return null; }
        return CamMedia.list().then(function (c) { shared.cameras = Array.isArray(c) ? c : []; }, function () { shared.cameras = []; });
      });
  }

  function runningEntry(id) { return (shared.ndi.running || []).find(function (r) { return r && r[0] === id; }) || null; }

  function openScreen(id) {
    var s = byId(id);
    if (!s) return Promise.resolve(false);
    return Promise.resolve().then(function () { return api.openOutput(s); }).then(function () {
      updateScreen(id, function (c) { c.open = true; });
      return true;
    }, function (e) { errorToast(e); return false; });
  }
  function closeScreen(id) {
    return Promise.resolve().then(function () { return api.closeOutput(id); }).catch(function () { /* marked off all the same */ })
      .then(function () { updateScreen(id, function (c) { c.open = false; }); });
  }

  function dialogShown() { var m = $('outputsModal'); return !!m && !m.classList.contains('hidden'); }
  function tabShown() { var t = $('tabScreens'); return !!t && !t.classList.contains('hidden'); }
  function afterChange() {
    renderHomePreviews(true);
    if (dialogShown()) renderScreensDialog();
    if (tabShown()) renderScreensTab(true);
  }

  // ---- drawing a screen into a canvas when its picture changed ----
  function paint(canvas, memKey, layout, width, height, extra) {
    if (!canvas || !shared.progState) return;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    var now = Date.now();
    var N = ndiMedia();
    var sig = R.signature(shared.progState, layout, now, N) + '|' + height + '|' + R.mediaGen() + '|' + (extra || '');
    if (shared.drawn[memKey] === sig && canvas._zqDrawn) return;
    shared.drawn[memKey] = sig;
    canvas._zqDrawn = true;
    try { R.draw(canvas.getContext('2d'), width, height, shared.progState, layout, now, N); } catch (e) { console.error('draw', e); }
  }
  function heightFor(s, width) { var a = SL.aspect(s); return Math.round(width * a.h / a.w); }

  // ================================================================ looks

  function currentLook(s) { return SL.currentLook(s, screens(), designs()); }
  function setLook(id, look) {
    if (!id || !look || !byId(id)) return;
    updateScreen(id, function (x) { x.layout = SL.lookLayout(x, look, lookOpts()); delete x.baseLayout; });
    afterChange();
  }
  function onProgrammeState(rep) {
    if (!rep || !rep.state) return;
    shared.progState = rep.state;
    var key = SL.momentKey(shared.progState);
    if (lastMoment === null) { lastMoment = key; return; }
    if (key === lastMoment) return;
    lastMoment = key;
    var out = SL.applyMoment(screens(), shared.progState, { designs: designs(), source: firstSource() });
    if (out) { setScreens(out); afterChange(); }
  }

  function lookName(look) { return SL.lookName(look, screens(), designs()); }
  function lookOptions(s, selected) { return SL.lookOptions(s, screens(), designs(), selected); }

  X.add({ screens: screens, byId: byId, setScreens: setScreens, ndiMedia: ndiMedia, readKey: readKey,
    writeKey: writeKey, designs: designs, firstSource: firstSource, lookOpts: lookOpts,
    mainScreenId: mainScreenId, ensureOneMain: ensureOneMain, findMonitor: findMonitor,
    updateScreen: updateScreen, newScreenId: newScreenId, errText: errText, errorToast: errorToast,
    infoToast: infoToast, confirmBox: confirmBox, listMonitors: listMonitors,
    refreshNdiStatus: refreshNdiStatus, refreshSources: refreshSources, runningEntry: runningEntry,
    openScreen: openScreen, closeScreen: closeScreen, dialogShown: dialogShown, tabShown: tabShown,
    afterChange: afterChange, paint: paint, heightFor: heightFor, currentLook: currentLook, setLook: setLook,
    onProgrammeState: onProgrammeState, lookName: lookName, lookOptions: lookOptions });
})(ScreensShared);
