/* Keeps the live view's own files so an installed live view still opens offline. Network
 * first; the cache only answers when the network fails. API calls are never touched. */
'use strict';

var CACHE = 'zq-live-v6';
// Only files that are served today: one missing file would fail the whole batch.
var PRECACHE = [
  '/web/view.html',
  '/web/page.js',
  '/web/view.js',
  '/web/client.js',
  '/web/crew.html',
  '/web/crew.js',
  '/lib/timeline.js',
  '/lib/chat.js',
  '/lib/text.js',
  '/lib/engine.js',
  '/lib/render.js',
  '/lib/renderpage.js',
  '/js/ndimedia.js',
  '/css/fonts.css',
  '/web/manifest.json',
  '/web/icons/icon-192.png'
];

self.addEventListener('install', function (e) {
  e.waitUntil(
    caches.open(CACHE)
      .then(function (c) { return c.addAll(PRECACHE); })
      .catch(function () { /* nothing stored; the worker still installs */ })
      .then(function () { return self.skipWaiting(); })
  );
});

self.addEventListener('activate', function (e) {
  e.waitUntil(
    caches.keys()
      .then(function (names) {
        return Promise.all(names.filter(function (n) { return n !== CACHE; }).map(function (n) { return caches.delete(n); }));
      })
      .then(function () { return self.clients.claim(); })
  );
});

self.addEventListener('fetch', function (e) {
  var req = e.request;
  if (req.method !== 'GET') return;
  var url = new URL(req.url);
  if (url.origin !== self.location.origin || url.pathname.indexOf('/api/') === 0) return;
  var key = url.pathname;
  var keep = PRECACHE.indexOf(key) >= 0 || key.indexOf('/fonts/') === 0;
  e.respondWith(
    fetch(req).then(function (res) {
      if (res.ok && keep) {
        var copy = res.clone();
        caches.open(CACHE).then(function (c) { return c.put(key, copy); }).catch(function () {});
      }
      return res;
    }, function () {
      return caches.open(CACHE).then(function (c) { return c.match(key); }).then(function (hit) {
        return hit || Response.error();
      });
    })
  );
});
