/* After the host brought this window back (its page's web process had ended), the desk says so
 * once. The state itself comes back from storage exactly as at start. */
var PageRestart = (function (root) {
  'use strict';

  var NOTICE = 'The window had to be reloaded; the programme carried on.';

  function init(api) {
    var host = root.HostApi;
    if (host && host.window && host.window.restarts > 0 && api && api.toast) api.toast(NOTICE, 5000);
  }

  return { init: init, NOTICE: NOTICE };
})(typeof window !== 'undefined' ? window : globalThis);

if (typeof document !== 'undefined' && document.getElementById('clockcard')) PageRestart.init(UI);
if (typeof module !== 'undefined' && module.exports) module.exports = PageRestart;
