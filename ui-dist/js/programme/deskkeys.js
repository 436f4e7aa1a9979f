/* Desk keys and the close question. The key map itself is DeskLogic.deskKey; here the page
 * says what it is doing (a dialog shown, a question up, typing in a field) and carries out
 * the answer. The close question is asked when the main window's close is requested. */
var DeskKeys = (function () {
  'use strict';
  /* global api, UI, DeskLogic, HostApi */
  var $ = UI.$;

  function init(desk) {
    var closeAsking = false;

    document.addEventListener('keydown', onKey);
    if (typeof HostApi !== 'undefined' && HostApi && HostApi.event && HostApi.event.listen) {
      HostApi.event.listen('zq-close-requested', askClose);
    }

    return {};

    function onKey(e) {
      if (e.defaultPrevented && e.key !== 'Escape') return;
      var t = e.target;
      var tag = t && t.tagName ? t.tagName.toLowerCase() : '';
      var typing = tag === 'textarea' || tag === 'select' || (t && t.isContentEditable) ||
        (tag === 'input' && !/^(button|checkbox|radio|range|color|submit|reset|file|image)$/i.test(t.type || ''));
      var blocking = !!document.querySelector('.modal.blocking:not(.hidden)');
      var bs = $('btnStart');
      var k = DeskLogic.deskKey(e, {
        dialogShown: desk.anyDialogShown(),
        blocking: blocking,
        busy: UI.modalBusy(e),
        typing: typing,
        startDisabled: !bs || bs.disabled,
        screen: desk.state() ? desk.state().screen : 'live'
      });
      if (!k) return;
      if (k.prevent) e.preventDefault();
      if (k.kind === 'escape') {
        document.querySelectorAll('.modal[id]:not(.hidden)').forEach(function (d) { d.classList.add('hidden'); });
      } else if (k.kind === 'new') desk.newProgramme();
      else if (k.kind === 'list') desk.toggleList();
      else if (k.kind === 'action') desk.act(k.name, k.arg);
    }

    // One question at a time: a second request while it stands is ignored.
    function askClose() {
      if (closeAsking) return;
      closeAsking = true;
      var outs = [];
      try { outs = api.getOutputs() || []; } catch (e) { outs = []; }
      desk.ask(DeskLogic.closeQuestion(desk.state(), outs), 'Close the app', true).then(function (yes) {
        closeAsking = false;
        if (!yes) return;
        var quit = function () {
          try {
            var p = api.invoke('app_quit', {});
            if (p && p.catch) p.catch(function () { /* the window stays open */ });
          } catch (e) { /* the window stays open */ }
        };
        // what a full disk held back is written first, but quitting never waits long for it
        var kept = Promise.resolve(api.keepNow());
        Promise.race([kept, new Promise(function (r) { setTimeout(r, 2000); })]).then(quit, quit);
      });
    }
  }

  return { init: init };
})();
