// Drop-down menus of the markup: a .menu-btn names its .menu by data-menu; at most one is open.
var Menus = (function () {
  'use strict';
  if (typeof document === 'undefined') return;

  // Started with the desk (start.js).
  function init() {
    function closeAll(except) {
      document.querySelectorAll('.menu').forEach(function (m) {
        if (m !== except) m.classList.add('hidden');
      });
      document.querySelectorAll('.menu-btn.open').forEach(function (b) {
        if (!except || b.getAttribute('data-menu') !== except.id) b.classList.remove('open');
      });
    }

    // Entries run their own click handlers first (bound on the entry); this one sits on the document.
    document.addEventListener('click', function (e) {
      var btn = e.target && e.target.closest ? e.target.closest('.menu-btn[data-menu]') : null;
      var menu = btn ? document.getElementById(btn.getAttribute('data-menu')) : null;
      if (!menu) { closeAll(null); return; }
      closeAll(menu);
      var opening = menu.classList.contains('hidden');
      menu.classList.toggle('hidden', !opening);
      btn.classList.toggle('open', opening);
    });

    document.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeAll(null); });
    window.addEventListener('blur', function () { closeAll(null); });
  }
  return { init: init };
})();
