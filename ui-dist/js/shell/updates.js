// Update notices: the header badge, the update dialog, "What’s new" once per upgrade.
// The version logic is plain functions so node can test it; the page part runs only in a page.
var Updates = (function (root) {
  'use strict';
  /* global api, UI, ZQStore */

  var APP = 'Halvicor Zivoridor';
  var MEMO_KEY = 'zq-upd';
  var SIX_HOURS = 21600000;

  var Kit = typeof UI !== 'undefined' ? UI
    : typeof require === 'function' ? require('./ui.js') : null;
  var esc = Kit.esc;

  function parts(v) {
    var s = (v == null || v === '') ? '0' : String(v);
    if (s === '') s = '0';
    return s.split(/[.+-]/).map(function (p) {
      var m = /^\s*(\d+)/.exec(p);
      return m ? parseInt(m[1], 10) : 0;
    });
  }

  // Compares dotted versions by number; suffixes like "-beta.2" count as further positions.
  function cmp(a, b) {
    var x = parts(a), y = parts(b);
    var n = Math.max(x.length, y.length);
    for (var i = 0; i < n; i++) {
      var p = x[i] || 0, q = y[i] || 0;
      if (p < q) return -1;
      if (p > q) return 1;
    }
    return 0;
  }

  function isList(v) { return Array.isArray(v); }
  function isEntry(e) { return e !== null && typeof e === 'object' && !Array.isArray(e); }

  // releases.json text → notes; anything unreadable gives an empty release list.
  function parseReleaseNotes(text) {
    try {
      var v = JSON.parse(text);
      if (isEntry(v) && isList(v.releases)) {
        return { app: v.app, releases: v.releases.filter(isEntry) };
      }
    } catch (e) { /* unreadable notes: none */ }
    return { releases: [] };
  }

  function latestOf(feed) {
    if (!isEntry(feed)) return '';
    if (feed.latest != null && String(feed.latest) !== '') return String(feed.latest);
    if (isList(feed.releases) && feed.releases.length && isEntry(feed.releases[0]) &&
        feed.releases[0].version != null) return String(feed.releases[0].version);
    return '';
  }

  function newerReleases(feed, installed) {
    if (!isEntry(feed) || !isList(feed.releases)) return [];
    return feed.releases.filter(function (e) {
      return isEntry(e) && cmp(e.version, installed) > 0;
    }).sort(function (a, b) { return cmp(b.version, a.version); });
  }

  // The installed entry and up to three earlier ones, newest first.
  function notesUpTo(notes, installed) {
    var list = (notes && isList(notes.releases) ? notes.releases : []).filter(function (e) {
      return isEntry(e) && cmp(e.version, installed) <= 0;
    }).sort(function (a, b) { return cmp(b.version, a.version); });
    return { current: list[0] || null, earlier: list.slice(1, 4) };
  }

  function badgeVisible(latest, installed, skip) {
    return latest !== '' && cmp(latest, installed) > 0 && latest !== (skip == null ? undefined : String(skip));
  }

  function downloadAddress(feed, platform) {
    var d = isEntry(feed) && isEntry(feed.downloads) ? feed.downloads : {};
    var p = String(platform || '').toLowerCase();
    var url = '';
    if (p.indexOf('mac') >= 0) url = d.mac || '';
    else if (p.indexOf('win') >= 0) url = d.windows || d.msi || '';
    if (!url && isEntry(feed) && feed.page) url = feed.page;
    return url ? String(url) : '';
  }

  function readMemo(storage) {
    try {
      var t = storage.getItem(MEMO_KEY);
      if (!t) return {};
      var v = JSON.parse(t);
      return isEntry(v) ? v : {};
    } catch (e) { return {}; }
  }

  function writeMemo(storage, fields) {
    var m = readMemo(storage);
    Object.keys(fields).forEach(function (k) { m[k] = fields[k]; });
    try { storage.setItem(MEMO_KEY, JSON.stringify(m)); } catch (e) { /* storage refused: not kept */ }
  }

  // "2026-12-09" → localised "9 December 2026"; nothing when it is not such a date.
  function fmtDate(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text == null ? '' : text));
    if (!m) return '';
    var d = new Date(+m[1], +m[2] - 1, +m[3]);
    if (isNaN(d.getTime()) || d.getMonth() !== +m[2] - 1) return '';
    return d.toLocaleDateString(undefined, { day: 'numeric', month: 'long', year: 'numeric' });
  }

  function releaseBlock(e) {
    var h = '<div class="upd-rel"><div class="upd-rel-h"><b>' + esc(e.version) + '</b>';
    if (e.title) h += ' ' + esc(e.title);
    if (e.date) h += ' <span class="muted">· ' + esc(fmtDate(e.date)) + '</span>';
    h += '</div>';
    if (isList(e.notes) && e.notes.length) {
      h += '<ul>' + e.notes.map(function (n) { return '<li>' + esc(n) + '</li>'; }).join('') + '</ul>';
    }
    return h + '</div>';
  }

  var logic = {
    cmp: cmp, parseReleaseNotes: parseReleaseNotes, latestOf: latestOf, newerReleases: newerReleases,
    notesUpTo: notesUpTo, badgeVisible: badgeVisible, downloadAddress: downloadAddress,
    readMemo: readMemo, writeMemo: writeMemo, fmtDate: fmtDate, releaseBlock: releaseBlock
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (typeof document === 'undefined') return;

  // Started with the desk (start.js).
  function init() {
    // ---- the page ------------------------------------------------------------

    var installed = '';
    var feed = null;
    var notes = null;
    var notesLoading = null;
    var open = [];

    // the keys every profile shares, through the one storage helper (it fails softly)
    function storage() { return { getItem: ZQStore.app.get, setItem: ZQStore.app.set }; }
    function memo() { var s = storage(); return s ? readMemo(s) : {}; }
    function remember(fields) { var s = storage(); if (s) writeMemo(s, fields); }

    function loadNotes() {
      if (notes) return Promise.resolve(notes);
      if (!notesLoading) {
        notesLoading = fetch('releases.json', { cache: 'no-store' })
          .then(function (r) { return r.text(); })
          .then(parseReleaseNotes, function () { return { releases: [] }; })
          .then(function (n) { notes = n; return n; });
      }
      return notesLoading;
    }

    function loadInstalled() {
      if (installed) return Promise.resolve(installed);
      var ask = api.isDesktop ? Promise.resolve().then(function () { return api.invoke('app_info', {}); })
        .then(function (info) { return info && info.version ? String(info.version) : ''; }, function () { return ''; })
        : Promise.resolve('');
      return ask.then(function (v) {
        if (v) { installed = v; return installed; }
        return loadNotes().then(function (n) {
          if (!installed && n.releases.length && n.releases[0].version) installed = String(n.releases[0].version);
          return installed;
        });
      });
    }

    function prepare() { return loadNotes().then(loadInstalled); }

    var badge = document.createElement('button');
    badge.id = 'btnUpdate';
    badge.type = 'button';
    badge.className = 'btn upd-badge hidden';
    var share = document.getElementById('btnShare');
    if (share && share.parentNode) share.parentNode.insertBefore(badge, share);
    else document.body.appendChild(badge);
    badge.addEventListener('click', function () { showUpdate(); });

    function refreshBadge() {
      var latest = latestOf(feed);
      if (!badgeVisible(latest, installed, memo().skip)) { badge.classList.add('hidden'); return; }
      badge.innerHTML = '<i class="fa-solid fa-circle-arrow-up"></i> Update <b>' + esc(latest) + '</b>';
      badge.title = APP + ' ' + latest + ' is out (you have ' + installed + '). Click to see what’s new.';
      var wasHidden = badge.classList.contains('hidden');
      badge.classList.remove('hidden');
      if (wasHidden) { // restart the pulse each time it is shown
        badge.style.animation = 'none';
        void badge.offsetWidth;
        badge.style.animation = '';
      }
    }

    function closeDialog(el) {
      var i = open.indexOf(el);
      if (i >= 0) open.splice(i, 1);
      if (el.parentNode) el.parentNode.removeChild(el);
    }

    function dialog(head, body, foot) {
      var el = Kit.dialog({ cls: 'upd-modal', width: 600, fit: true, head: head, body: body, bodyCls: 'upd-body', foot: foot });
      el.addEventListener('click', function (e) {
        if (e.target === el || (e.target.closest && e.target.closest('[data-close]'))) closeDialog(el);
      });
      document.body.appendChild(el);
      open.push(el);
      return el;
    }

    // Escape closes the newest of these dialogs before the desk's own keys see it.
    document.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' || !open.length) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      closeDialog(open[open.length - 1]);
    }, true);

    function openLink(url) {
      if (api.isDesktop) {
        Promise.resolve().then(function () { return api.invoke('open_external', { url: url }); })
          .catch(function () { UI.toast('Couldn’t open the link.'); });
      } else {
        root.open(url, '_blank', 'noopener');
      }
    }

    function platformName() {
      var nav = root.navigator || {};
      return nav.platform || nav.userAgent || '';
    }

    function showUpdate() {
      var newer = newerReleases(feed, installed);
      var latest = latestOf(feed);
      if (!newer.length) { whatsNew(); return; }
      var url = downloadAddress(feed, platformName());
      var intro = '<p class="muted">You have ' + esc(installed) + '.' +
        (newer.length >= 2 ? ' Here is what’s new in the ' + newer.length + ' versions since.' : ' Here is what’s new.') +
        '</p>';
      var el = dialog(
        '<h2><i class="fa-solid fa-circle-arrow-up"></i> ' + esc(APP + ' ' + latest + ' is out') + '</h2>',
        intro + newer.map(releaseBlock).join(''),
        '<button type="button" class="btn" data-skip title="' + esc('Don’t show the Update badge for ' + latest) +
          '">Skip this version</button><span style="flex:1"></span>' +
        '<button type="button" class="btn" data-close>Later</button>' +
        '<button type="button" class="btn primary" data-dl' + (url ? '' : ' disabled') +
          '><i class="fa-solid fa-download"></i> Download ' + esc(latest) + '</button>');
      el.querySelector('[data-skip]').addEventListener('click', function () {
        remember({ skip: latest });
        refreshBadge();
        closeDialog(el);
        UI.toast('You won’t be reminded about ' + latest + '. Help → Check for updates still finds it.', 4000);
      });
      el.querySelector('[data-dl]').addEventListener('click', function () {
        if (url) openLink(url);
        closeDialog(el);
      });
    }

    function whatsNew() {
      return prepare().then(function () {
        var got = notesUpTo(notes, installed);
        var body = got.current ? releaseBlock(got.current) : '<p class="muted">No notes for this version.</p>';
        if (got.earlier.length) {
          body += '<details class="upd-older"><summary>Earlier versions</summary>' +
            got.earlier.map(releaseBlock).join('') + '</details>';
        }
        var el = dialog(
          '<h2><i class="fa-solid fa-gift"></i> ' + esc('What’s new in ' + APP + ' ' + installed) + '</h2>',
          body,
          '<button type="button" class="btn" data-check><i class="fa-solid fa-rotate"></i> Check for updates</button>' +
          '<span style="flex:1"></span><button type="button" class="btn primary" data-close>Close</button>');
        el.querySelector('[data-check]').addEventListener('click', function () {
          closeDialog(el);
          check(true);
        });
        remember({ seen: installed });
      });
    }

    function check(manual) {
      return prepare().then(function () {
        if (!api.isDesktop) {
          if (root.__updateFeed && typeof root.__updateFeed === 'object') {
            feed = root.__updateFeed;
            refreshBadge();
            if (manual) showUpdate();
          } else if (manual) {
            UI.toast('Checking for updates needs the desktop app.');
          }
          return;
        }
        return Promise.resolve().then(function () { return api.invoke('update_check', {}); })
          .catch(function (e) { return { ok: false, error: String(e) }; })
          .then(function (r) {
            r = r || {};
            remember({ at: Date.now() });
            if (r.ok === true) {
              feed = r.feed;
              refreshBadge();
              if (manual) {
                if (newerReleases(feed, installed).length) showUpdate();
                else UI.toast('You have the latest version (' + installed + ').');
              }
            } else if (manual) {
              if (r.offline === true) UI.toast('Couldn’t reach the update server: check the internet connection.', 5000);
              else if (r.missing === true) {
                UI.toast('No update information has been published yet, so the app can’t tell whether there is a newer version. You have ' +
                  installed + '.', 5000);
              } else UI.toast('Couldn’t check for updates. ' + (r.error == null ? '' : String(r.error)), 5000);
            }
          });
      });
    }

    // Help menu entries, shaped like the menu's own.
    var help = document.getElementById('mHelp');
    if (help) {
      help.appendChild(document.createElement('hr'));
      [['btnWhatsNew', 'What’s new', 'in the version you have', function () { whatsNew(); }],
        ['btnCheckUpdates', 'Check for updates', 'is there a newer version?', function () { check(true); }]]
        .forEach(function (d) {
          var b = document.createElement('button');
          b.type = 'button';
          b.id = d[0];
          b.setAttribute('role', 'menuitem');
          b.innerHTML = esc(d[1]) + '<span class="hint">' + esc(d[2]) + '</span>';
          b.addEventListener('click', d[3]);
          help.appendChild(b);
        });
    }

    prepare().then(function () {
      var seen = memo().seen;
      if (!installed) return;
      if (seen) {
        if (cmp(installed, seen) > 0) setTimeout(function () { whatsNew(); }, 2500);
      } else {
        remember({ seen: installed });
      }
    });

    setTimeout(function () { check(false); }, 20000);
    setInterval(function () { check(false); }, SIX_HOURS);
    root.addEventListener('online', function () { setTimeout(function () { check(false); }, 3000); });

    root.Updates = { check: check, showUpdate: showUpdate, whatsNew: whatsNew, cmp: cmp };
  }
  return { init: init };
})(typeof window !== 'undefined' ? window : globalThis);
