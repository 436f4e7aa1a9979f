/* Screens: saved setups of the whole screen list. */
'use strict';

/* global api, UI, ScreensLogic, ScreensShared, TextKit */

(function (X) {
  var $ = UI.$, setHTML = UI.setHTML, esc = UI.esc;
  var SL = ScreensLogic;
  var shared = X.state;
  // from the files above
  var byId = X.byId, chip = X.chip, confirmBox = X.confirmBox, ensureOneMain = X.ensureOneMain,
    errText = X.errText, errorToast = X.errorToast, findMonitor = X.findMonitor, infoToast = X.infoToast,
    listMonitors = X.listMonitors, mainScreenId = X.mainScreenId, readKey = X.readKey,
    renderScreensDialog = X.renderScreensDialog, screens = X.screens, setScreens = X.setScreens,
    updateScreen = X.updateScreen, writeKey = X.writeKey;
  // from the files below, found when called
  var renderHomePreviews = X.late('renderHomePreviews'), syncNdiSenders = X.late('syncNdiSenders');

  // ================================================================ saved setups

  function readSetups() { return SL.parseList(readKey('zq-screen-setups'), []).filter(function (x) { return x && typeof x === 'object' && x.id; }); }
  function currentSetup() {
    var id = readKey('zq-setup-current') || '';
    return id ? readSetups().find(function (x) { return x.id === id; }) || null : null;
  }
  function renderSetupBar() {
    var bar = $('scrSetupBar');
    if (!bar) return;
    var list = readSetups().slice().sort(function (a, b) { return String(a.name).localeCompare(String(b.name)); });
    var cur = currentSetup();
    var opts = (cur ? '' : '<option value="" selected>— not saved as a setup —</option>') + list.map(function (x) {
      return '<option value="' + esc(x.id) + '"' + (cur && cur.id === x.id ? ' selected' : '') + '>' + esc(SL.setupLabel(x)) + '</option>';
    }).join('');
    var changed = !!cur && !SL.sameSetup(screens(), cur);
    setHTML(bar, '<span class="scr-setup" title="Changes are kept automatically and reopen next time. Save a setup to switch rooms or events in one click.">' +
      '<span class="lbl">Setup</span> <select class="field" data-setup="pick" title="Pick a saved setup to load it">' + opts + '</select>' +
      (changed ? ' ' + chip('changed', 'warn', 'The screens have changed since this setup was saved') : '') +
      ' <button type="button" class="btn small" data-setup="save" title="Save the screens into this setup">' + (cur ? 'Save' : 'Save…') + '</button>' +
      '<button type="button" class="btn small" data-setup="saveas" title="Save the screens as a new setup">Save as…</button>' +
      '<button type="button" class="btn small danger" data-setup="del" title="Delete this saved setup"' + (cur ? '' : ' disabled') + '>Delete</button></span>');
  }
  function saveSetup(id, name) {
    var rec = { id: id || 's' + Date.now().toString(36), name: name, savedAt: Date.now(), outputs: SL.copy(screens()) };
    var list = readSetups();
    var i = list.findIndex(function (x) { return x.id === rec.id; });
    if (i >= 0) list[i] = rec; else list.push(rec);
    try { writeKey('zq-screen-setups', JSON.stringify(list)); } catch (e) { errorToast('Could not save: ' + errText(e)); return; }
    writeKey('zq-setup-current', rec.id);
    renderSetupBar();
    infoToast('Saved setup "' + name + '"');
  }
  function saveSetupAs() {
    return UI.ask('Name this setup (for example "Main hall" or "Conference"):', 'Save', false, '').then(function (name) {
      name = TextKit.cut(String(name || '').trim(), 80);
      if (!name) return null;
      var same = readSetups().find(function (x) { return String(x.name).toLowerCase() === name.toLowerCase(); });
      if (!same) { saveSetup(null, name); return null; }
      return confirmBox('Replace the saved setup "' + same.name + '"?', 'Replace', false).then(function (yes) { if (yes) saveSetup(same.id, name); });
    });
  }
  function loadSetup(id) {
    var st = readSetups().find(function (x) { return x.id === id; });
    if (!st) { renderSetupBar(); return Promise.resolve(); }
    if (!SL.loadableSetup(st)) { errorToast('Could not load: this setup holds no screens'); renderSetupBar(); return Promise.resolve(); }
    var cur = currentSetup();
    var ask = cur && SL.sameSetup(screens(), cur) ? Promise.resolve(true)
      : confirmBox('Load "' + st.name + '"? It replaces the screens you have now' + (cur ? ' (unsaved changes are lost)' : '') + '.', 'Load', false);
    return ask.then(function (yes) {
      if (!yes) { renderSetupBar(); return null; }
      return screens().reduce(function (p, s) {
        return p.then(function () { return api.closeOutput(s.id); }).catch(function () {});
      }, Promise.resolve()).then(function () {
        setScreens(SL.copy(st.outputs));
        writeKey('zq-setup-current', st.id);
        ensureOneMain();
        return listMonitors();
      }).then(function () {
        return screens().filter(function (s) { return s.open; }).map(function (s) { return s.id; }).reduce(function (p, sid) {
          return p.then(function () {
            var s = byId(sid);
            if (api.isDesktop && (!s.screen || findMonitor(s) >= 0)) {
              return Promise.resolve().then(function () { return api.openOutput(s); })
                .catch(function () { updateScreen(sid, function (x) { x.open = false; }); });
            }
            updateScreen(sid, function (x) { x.open = false; });
            return null;
          });
        }, Promise.resolve());
      }).then(syncNdiSenders).then(function () {
        shared.selectedId = mainScreenId() || null;
        renderScreensDialog();
        renderSetupBar();
        renderHomePreviews(true);
        infoToast('Loaded "' + st.name + '"');
      });
    });
  }
  function onSetupEvent(e) {
    var t = e.target.closest && e.target.closest('[data-setup]');
    if (!t || t.disabled) return;
    var a = t.getAttribute('data-setup');
    if (e.type === 'change' && a === 'pick') { if (t.value) loadSetup(t.value); else renderSetupBar(); return; }
    if (e.type !== 'click') return;
    var cur = currentSetup();
    if (a === 'save') { if (cur) saveSetup(cur.id, cur.name); else saveSetupAs(); }
    else if (a === 'saveas') saveSetupAs();
    else if (a === 'del' && cur) {
      confirmBox('Delete the saved setup "' + cur.name + '"? The screens stay as they are.', 'Delete', true).then(function (yes) {
        if (!yes) return;
        writeKey('zq-screen-setups', JSON.stringify(readSetups().filter(function (x) { return x.id !== cur.id; })));
        writeKey('zq-setup-current', '');
        renderSetupBar();
      });
    }
  }

  X.add({ renderSetupBar: renderSetupBar, onSetupEvent: onSetupEvent });
})(ScreensShared);
