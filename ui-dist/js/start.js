/* Desk start: the one place the desk's features are started, in order, each through its
 * init(desk), once every script has loaded (this file comes last); also the desk's shared state
 * and the entries the features offer each other on the desk object. The desk never changes the
 * programme itself: every control sends an action through api.action and the desk redraws from
 * api.onState. Nothing here is global: once the first state is drawn the root element carries
 * data-desk="ready". */
'use strict';

/* global api, UI, ZQStore, Screens, DeskList, DeskControls, DeskLayout, DeskEditor, ItemSettings,
   CountdownReport, DeskImport, DeskKeys, Share, Contacts, HubKey, Hub, Crawlers, Chat, Slides, ImageLib,
   PptxImport, Mixer, Cues, TimelineSheet, CueMidi, CueSound, Access, CueFile, About, ProgrammeLibrary, Menus, Help, Profiles, Dock, Updates, PageEditor */

(function () {
  var deskState = null;

  function start() {
    // What every feature gets: the desk's own state and entries, each feature adding those it
    // offers the others. The host and the other windows are reached through the bridge, `api`.
    var desk = {
      state: function () { return deskState; },
      items: function () { return deskState && Array.isArray(deskState.items) ? deskState.items : []; },
      act: act,
      // the keys every profile shares; a feature's own keys go through ZQStore
      store: ZQStore.app,
      // the desk's passing notice
      toast: function (text, ms) { UI.toast(text, ms == null ? 2600 : ms); },
      // the desk's blocking yes/no question: only its two buttons answer it
      ask: function (text, label, red) { return UI.ask(text, label || 'OK', red, null, { buttonsOnly: true }); },
      anyDialogShown: function () { return !!document.querySelector('.modal:not(.hidden), .item-set'); }
    };
    // The page editor first: its window key listener must run before every other key handler.
    PageEditor.init(desk);
    // The programme's features add the entries they offer the others to the desk object.
    [DeskList, DeskControls, DeskLayout, DeskEditor, ItemSettings, CountdownReport, DeskImport, DeskKeys]
      .forEach(function (feature) { Object.assign(desk, feature.init(desk)); });

    var listSig = '';
    function renderDesk(rep) {
      if (!rep || !rep.state) return;
      deskState = rep.state;
      var st = deskState;
      var sig = JSON.stringify([st.items, st.records, st.currentIndex, st.status, st.paused]);
      if (sig !== listSig) { listSig = sig; desk.renderList(); }
      desk.renderControls();
      desk.tickHero();
      document.documentElement.setAttribute('data-desk', 'ready');
    }

    api.onState(renderDesk);
    Promise.resolve(api.getState()).then(renderDesk, function (e) { console.error('getState', e); });
    setInterval(function () { desk.tickHero(); }, 100);

    // The other features, in the order they depend on each other.
    [Screens, Share, Contacts, HubKey, Hub, About, ProgrammeLibrary, Menus, Help, Crawlers, Chat, Profiles, Slides,
      ImageLib, PptxImport, Mixer, Cues, TimelineSheet, CueMidi, CueSound, Access, CueFile, Dock, Updates]
      .forEach(function (feature) { feature.init(desk); });

    function act(name, arg) {
      try {
        var p = api.action(name, arg);
        if (p && p.catch) p.catch(function (e) { console.error('action ' + name, e); });
      } catch (e) { console.error('action ' + name, e); }
    }
  }

  if (document.getElementById('clockcard')) start();
})();
