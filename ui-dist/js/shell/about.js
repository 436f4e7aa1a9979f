// About box: version, build time and platform of the running build.
var About = (function (root) {
  'use strict';
  /* global api, UI */

  var SITE = 'https://tarnquist.com';
  var OS_NAMES = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };
  var ARCH_NAMES = { aarch64: 'Apple Silicon / ARM64', x86_64: 'Intel / x64' };

  function versionText(info) {
    var v = info.version == null ? '' : String(info.version);
    return info.commit ? v + ' (' + info.commit + ')' : v;
  }

  function builtText(ms) {
    var n = Number(ms);
    if (!n || !isFinite(n)) return 'unknown';
    return new Date(n).toLocaleString(undefined, {
      weekday: 'short', day: 'numeric', month: 'long', year: 'numeric', hour: '2-digit', minute: '2-digit'
    });
  }

  function platformText(os, arch) {
    var o = os == null ? '' : String(os), a = arch == null ? '' : String(arch);
    return (OS_NAMES[o] || o) + ' · ' + (ARCH_NAMES[a] || a);
  }

  function copyText(year) { return '© ' + year + ' Tarnquist. All rights reserved.'; }

  var logic = { versionText: versionText, builtText: builtText, platformText: platformText, copyText: copyText };
  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (typeof document === 'undefined') return;

  // Started with the desk (start.js).
  function init() {
    var byId = UI.$;

    var modal = byId('aboutModal');
    if (!modal) return;
    // The icon removes itself when it cannot be loaded (it may have failed before this script ran).
    Array.prototype.forEach.call(modal.querySelectorAll('img.about-icon'), function (img) {
      if (img.complete && img.naturalWidth === 0) img.remove();
      else img.addEventListener('error', function () { img.remove(); });
    });
    var web = byId('abWeb');
    var site = (web && /^https?:\/\//.test(web.getAttribute('href') || '')) ? web.getAttribute('href') : SITE;
    if (web) {
      web.setAttribute('href', site);
      if (!web.textContent.trim()) { try { web.textContent = new URL(site).host; } catch (e) { web.textContent = site; } }
    }

    function show() {
      var ask = api.isDesktop ? Promise.resolve().then(function () { return api.invoke('app_info', {}); })
        .then(function (v) { return v && typeof v === 'object' ? v : null; }, function () { return null; })
        : Promise.resolve(null);
      return ask.then(function (info) {
        if (info) {
          UI.setText(byId('abVersion'), versionText(info));
          UI.setText(byId('abBuilt'), builtText(info.buildTimeMs));
          UI.setText(byId('abPlatform'), platformText(info.os, info.arch));
        } else {
          var nav = root.navigator || {};
          UI.setText(byId('abVersion'), 'browser preview');
          UI.setText(byId('abBuilt'), 'not a built app');
          UI.setText(byId('abPlatform'), nav.platform || 'browser');
        }
        UI.setText(byId('abCopy'), copyText(new Date().getFullYear()));
        modal.classList.remove('hidden');
      });
    }

    [byId('btnAbout'), byId('appIcon')].forEach(function (b) { if (b) b.addEventListener('click', show); });
    var close = byId('btnAboutClose');
    if (close) close.addEventListener('click', function () { modal.classList.add('hidden'); });
    if (web) {
      web.addEventListener('click', function (e) {
        e.preventDefault();
        if (api.isDesktop) {
          Promise.resolve().then(function () { return api.invoke('open_external', { url: site }); })
            .catch(function () { root.open(site, '_blank'); });
        } else {
          root.open(site, '_blank');
        }
      });
    }
  }
  return { init: init };
})(typeof window !== 'undefined' ? window : globalThis);
