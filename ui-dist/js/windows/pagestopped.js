/* The notice a window shows when its page kept ending: "Try again" loads that page again.
 * The page comes in the query ("?page=/index.html"); only a path of this origin is followed. */
var PageStopped = (function (root) {
  'use strict';

  // The page to go back to, or the desk when the query names nothing usable.
  function target(search) {
    var page = new URLSearchParams(search || '').get('page') || '';
    return /^\/(?!\/)[^\\]*$/.test(page) ? page : '/index.html';
  }

  function init() {
    var button = root.document.getElementById('tryAgain');
    button.addEventListener('click', function () { root.location.replace(target(root.location.search)); });
    button.focus();
  }

  if (root.document && root.document.getElementById('tryAgain')) init();
  return { target: target };
})(typeof window !== 'undefined' ? window : globalThis);

if (typeof module !== 'undefined' && module.exports) module.exports = PageStopped;
