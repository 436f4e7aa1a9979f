/* PhonePage: the small helpers every phone page shares (the desk's ui.js is not served to
 * phones). On a page it sets the global PhonePage; under node it is the module export. */
(function (root) {
  'use strict';

  var ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  // Text made safe to put into markup, attributes included.
  function esc(s) {
    return String(s == null ? '' : s).replace(/[&<>"']/g, function (c) { return ESC[c]; });
  }

  function $(id) { return root.document.getElementById(id); }

  // Storage that a private window or a full disk refuses: reads give null, writes are dropped.
  function sget(k) { try { return root.localStorage.getItem(k); } catch (e) { return null; } }
  function sset(k, v) { try { root.localStorage.setItem(k, v); } catch (e) { /* no storage */ } }

  function has(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }

  // Replaces an element's markup only when it changed, so selections and scroll survive.
  function setHtml(el, html) {
    if (el.__html !== html) { el.__html = html; el.innerHTML = html; }
  }

  function pad2(n) { return n < 10 ? '0' + n : String(n); }

  // Width over height of a screen: its NDI size while NDI is on, else 16:9 (as desk previews).
  function screenAspect(out) {
    var res = out && out.ndi && out.ndi.enabled && out.ndi.res ? String(out.ndi.res) : '';
    var wh = res.split('x').map(Number);
    return wh.length === 2 && wh[0] > 0 && wh[1] > 0 ? wh[0] / wh[1] : 16 / 9;
  }

  var PhonePage = { esc: esc, $: $, sget: sget, sset: sset, has: has, setHtml: setHtml, pad2: pad2, screenAspect: screenAspect };

  if (typeof module !== 'undefined' && module.exports) module.exports = PhonePage;
  else root.PhonePage = PhonePage;
})(typeof window !== 'undefined' ? window : globalThis);
