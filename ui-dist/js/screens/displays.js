/* Screens: following displays plugged in and out, and the all-screens actions (Go Live, All off). */
'use strict';

/* global api, ScreensLogic, ScreensShared */

(function (X) {
  var SL = ScreensLogic;
  var shared = X.state;
  // from the files above
  var afterChange = X.afterChange, byId = X.byId, errorToast = X.errorToast, findMonitor = X.findMonitor,
    infoToast = X.infoToast, listMonitors = X.listMonitors, openScreen = X.openScreen,
    openScreensDialog = X.openScreensDialog, screens = X.screens, setScreens = X.setScreens,
    updateScreen = X.updateScreen;

  var lastMonKeys = null;

  // ================================================================ monitor follow

  function followMonitors() {
    if (!api.isDesktop) return Promise.resolve();
    return Promise.resolve().then(function () { return api.listMonitors(); }).then(function (answer) {
      var list = Array.isArray(answer) ? answer : [];
      var keys = SL.monitorKeys(list);
      var last = lastMonKeys;
      lastMonKeys = keys;
      if (last === null) return null;
      var same = keys.length === last.length && keys.every(function (k) { return last.indexOf(k) >= 0; });
      if (same) return null;
      shared.monitors = list;
      var off = [], back = [];
      var ids = screens().filter(function (s) { return s.screen; }).map(function (s) { return s.id; });
      return ids.reduce(function (p, id) {
        return p.then(function () {
          var s = byId(id);
          if (!s) return null;
          var found = findMonitor(s) >= 0;
          if (!found && s.open) {
            return Promise.resolve().then(function () { return api.closeOutput(id); }).catch(function () {}).then(function () {
              updateScreen(id, function (x) { x.open = false; });
              off.push(s.name);
            });
          }
          if (found && !s.open) {
            return Promise.resolve().then(function () { return api.openOutput(s); }).then(function () {
              updateScreen(id, function (x) { x.open = true; });
              back.push(s.name);
            }, function () { /* stays off; the next change tries again */ });
          }
          return null;
        });
      }, Promise.resolve()).then(function () {
        if (back.length) infoToast('Display connected: ' + back.join(', ') + ' ' + (back.length === 1 ? 'is' : 'are') + ' live');
        if (off.length) errorToast('Display disconnected: ' + off.join(', ') + ' taken off (back when it\'s connected)');
        afterChange();
      });
    }, function () { /* skip this poll */ });
  }

  // ================================================================ all screens

  function goLive() {
    return listMonitors().then(function () {
      var plan = SL.goLivePlan(screens(), shared.monitors, api.isDesktop);
      return plan.open.reduce(function (p, id) { return p.then(function () { return openScreen(id); }); }, Promise.resolve()).then(function () {
        // Without any display chosen the operator is sent to choose them.
        if (!plan.anyDisplay) return openScreensDialog();
        if (plan.notes.length) errorToast('Not shown: ' + plan.notes.join(', '));
        return null;
      });
    }).then(function () { afterChange(); });
  }
  function allScreensOff() {
    var p;
    if (api.isDesktop) p = Promise.resolve().then(function () { return api.invoke('close_all_outputs', {}); }).catch(function () {});
    else {
      p = screens().reduce(function (q, s) {
        return q.then(function () { return api.closeOutput(s.id); }).catch(function () {});
      }, Promise.resolve());
    }
    return p.then(function () {
      var list = screens();
      if (list.some(function (s) { return s.open; })) setScreens(list.map(function (s) { var c = SL.copy(s); c.open = false; return c; }));
      afterChange();
    });
  }

  X.add({ followMonitors: followMonitors, goLive: goLive, allScreensOff: allScreensOff });
})(ScreensShared);
