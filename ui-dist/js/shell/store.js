/* Profile store: the list of profiles, the active one, the per-profile storage
 * keys, a small key-value store in IndexedDB for large values, and copying,
 * exporting, importing and removing a profile's contents. The active profile
 * is read once, at load: switching takes effect with the next page load. */
var ZQStore = (function (global) {
  'use strict';

  var LIST_KEY = 'zq-profiles';
  var ACTIVE_KEY = 'zq-active-profile';
  var DB_NAME = 'halvicor-countdown';
  var DB_STORE = 'kv';
  // What a profile carries when it is copied, exported or imported.
  var LOCAL_KEYS = ['tallowmere-state', 'tallowmere-outputs', 'zq-programmes', 'zq-screen-setups',
    'zq-theme', 'zq-designs', 'zq-slides-ui'];
  var DATA_KEYS = ['slides', 'images'];
  // The rest of what belongs to a profile: it stays with the profile, and goes when it is removed.
  var OWN_LOCAL_KEYS = ['zq-activity', 'zq-passes', 'zq-chat', 'zq-chat-name', 'zq-chat-seen', 'zq-timelines',
    'zq-depts', 'zq-tl-prefs', 'zq-dock', 'zq-home-screen', 'zq-quick-looks', 'zq-feeds', 'zq-setup-current'];
  var OWN_DATA_KEYS = ['imageFolders', 'contacts'];
  var NOT_A_FILE = 'This is not an Halvicor Zivoridor profile file.';

  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

  function keyFor(profile, base) {
    return profile === 'default' ? String(base) : 'zq@' + profile + ':' + base;
  }

  function create(root) {
    function storage() {
      try { return root.localStorage || null; } catch (e) { return null; }
    }
    function read(k) {
      try { var s = storage(); return s ? s.getItem(k) : null; } catch (e) { return null; }
    }
    function write(k, v) {
      try { var s = storage(); if (s) s.setItem(k, v); } catch (e) { /* full or refused: keep the old value */ }
    }
    function drop(k) {
      try { var s = storage(); if (s) s.removeItem(k); } catch (e) { /* deleting never fails */ }
    }
    // The storage's own error, for the callers that tell the operator why nothing was saved.
    function put(k, v) {
      var s = storage();
      if (!s) throw new Error('This window has no local storage.');
      s.setItem(k, v);
    }
    function kept(k, v) { try { put(k, v); return true; } catch (e) { return false; } }
    function now() { return root.Date ? root.Date.now() : Date.now(); }

    function list() {
      var parsed = null;
      try { parsed = JSON.parse(read(LIST_KEY)); } catch (e) { parsed = null; }
      if (!Array.isArray(parsed) || parsed.length === 0) return [{ id: 'default', name: 'Default', created: now() }];
      var hasDefault = parsed.some(function (p) { return isRecord(p) && p.id === 'default'; });
      if (!hasDefault) parsed.unshift({ id: 'default', name: 'Default', created: now() });
      return parsed;
    }
    function find(id) {
      var l = list();
      for (var i = 0; i < l.length; i++) if (isRecord(l[i]) && l[i].id === id) return l[i];
      return null;
    }
    function storeList(l) { write(LIST_KEY, JSON.stringify(l)); }

    var activeId = (function () {
      var id = read(ACTIVE_KEY);
      if (id == null || id === '') return 'default';
      return find(id) ? id : 'default';
    })();

    // ---- IndexedDB: one opening for the life of the page ----
    var opening = null;
    function db() {
      if (opening) return opening;
      var factory = null;
      try { factory = root.indexedDB || null; } catch (e) { factory = null; }
      if (!factory) {
        opening = Promise.reject(new Error('IndexedDB is not available'));
      } else {
        opening = new Promise(function (resolve, reject) {
          var req;
          try { req = factory.open(DB_NAME, 1); } catch (e) { reject(e); return; }
          req.onupgradeneeded = function () {
            var d = req.result;
            if (!d.objectStoreNames.contains(DB_STORE)) d.createObjectStore(DB_STORE);
          };
          req.onsuccess = function () { resolve(req.result); };
          req.onerror = function () { reject(req.error || new Error('IndexedDB could not be opened')); };
        });
      }
      opening.catch(function () { /* each operation reports it */ });
      return opening;
    }
    function op(mode, fn) {
      return db().then(function (d) {
        return new Promise(function (resolve, reject) {
          var tx = d.transaction(DB_STORE, mode);
          var req = fn(tx.objectStore(DB_STORE));
          tx.oncomplete = function () { resolve(req.result); };
          tx.onerror = function () { reject(tx.error || req.error); };
          tx.onabort = function () { reject(tx.error || new Error('IndexedDB transaction aborted')); };
        });
      });
    }
    function rawGet(k) { return op('readonly', function (s) { return s.get(k); }); }
    function rawSet(k, v) { return op('readwrite', function (s) { return s.put(v, k); }).then(function () {}); }
    function rawDel(k) { return op('readwrite', function (s) { return s.delete(k); }).then(function () {}); }

    var idb = {
      get: function (k) { return rawGet(keyFor(activeId, k)); },
      set: function (k, v) { return rawSet(keyFor(activeId, k), v); },
      del: function (k) { return rawDel(keyFor(activeId, k)); }
    };

    // ---- contents of a profile ----
    function collect(id) {
      var local = {};
      LOCAL_KEYS.forEach(function (k) {
        var v = read(keyFor(id, k));
        if (v != null) local[k] = v;
      });
      var data = {};
      var chain = Promise.resolve();
      DATA_KEYS.forEach(function (k) {
        chain = chain.then(function () {
          return rawGet(keyFor(id, k)).then(function (v) { if (v !== undefined) data[k] = v; }, function () {});
        });
      });
      return chain.then(function () { return { local: local, data: data }; });
    }

    function writeInto(id, contents) {
      LOCAL_KEYS.forEach(function (k) { drop(keyFor(id, k)); });
      var local = isRecord(contents.local) ? contents.local : {};
      Object.keys(local).forEach(function (k) {
        // Only the copied keys, and only as the texts they were stored as.
        if (LOCAL_KEYS.indexOf(k) >= 0 && typeof local[k] === 'string') write(keyFor(id, k), local[k]);
      });
      var data = isRecord(contents.data) ? contents.data : {};
      var chain = Promise.resolve();
      DATA_KEYS.forEach(function (k) {
        chain = chain.then(function () {
          if (data[k] !== undefined) return rawSet(keyFor(id, k), data[k]);
          return rawDel(keyFor(id, k)).catch(function () {});
        });
      });
      return chain;
    }

    function newId() {
      var rnd = Math.random().toString(36).slice(2, 5);
      return 'p' + now().toString(36) + rnd;
    }

    function createProfile(name, source) {
      var id = newId();
      var l = list();
      l.push({ id: id, name: name ? String(name) : 'New profile', created: now() });
      storeList(l);
      if (source == null || source === '') return Promise.resolve(id);
      return collect(String(source)).then(function (c) { return writeInto(id, c); }).then(function () { return id; });
    }

    function rename(id, name) {
      var l = list();
      l.forEach(function (p) { if (isRecord(p) && p.id === id) p.name = String(name); });
      storeList(l);
    }

    function remove(id) {
      if (id === 'default') return Promise.reject(new Error('The Default profile cannot be deleted.'));
      return writeInto(id, {}).then(function () {
        OWN_LOCAL_KEYS.forEach(function (k) { drop(keyFor(id, k)); });
        var chain = Promise.resolve();
        OWN_DATA_KEYS.forEach(function (k) {
          chain = chain.then(function () { return rawDel(keyFor(id, k)).catch(function () {}); });
        });
        return chain;
      }).then(function () {
        storeList(list().filter(function (p) { return !(isRecord(p) && p.id === id); }));
        if (read(ACTIVE_KEY) === id || activeId === id) write(ACTIVE_KEY, 'default');
      });
    }

    function exportProfile(id) {
      var entry = find(id);
      var head = { app: 'halvicor-countdown', kind: 'profile', version: 1,
        name: entry ? entry.name : 'Profile', exported: now() };
      return collect(id).then(function (c) {
        head.local = c.local;
        head.data = c.data;
        return head;
      });
    }

    function importProfile(file) {
      if (!isRecord(file) || file.kind !== 'profile' || !('local' in file)) {
        return Promise.reject(new Error(NOT_A_FILE));
      }
      var name = file.name != null && String(file.name) !== '' ? String(file.name) : 'Imported profile';
      return createProfile(name).then(function (id) {
        return writeInto(id, file).then(function () { return id; });
      });
    }

    function usedElsewhere(base, test) {
      var others = list().filter(function (p) { return isRecord(p) && p.id !== activeId; });
      var i = 0;
      function nextOne() {
        if (i >= others.length) return Promise.resolve(false);
        var p = others[i++];
        return rawGet(keyFor(String(p.id), base)).then(function (v) {
          if (v !== undefined && test(v)) return true;
          return nextOne();
        }, nextOne);
      }
      return nextOne();
    }

    // The one way the desk's files reach local storage. get, set and del fail softly: get
    // answers null, set answers whether the storage took the text; put throws its error.
    function under(keyOf) {
      return {
        get: function (base) { return read(keyOf(base)); },
        set: function (base, text) { return kept(keyOf(base), text); },
        put: function (base, text) { put(keyOf(base), text); },
        del: function (base) { drop(keyOf(base)); }
      };
    }
    var own = under(function (base) { return keyFor(activeId, base); });

    return {
      key: function (base) { return keyFor(activeId, base); },
      // under the active profile's key
      // (`remove` is a profile's removal; `del` takes one key away, as idb.del does)
      get: own.get, set: own.set, put: own.put, del: own.del,
      // the keys every profile shares (the sharing settings, the hub's records)
      app: under(String),
      idb: idb,
      usedElsewhere: usedElsewhere,
      list: list,
      active: function () { return activeId; },
      activeName: function () { var p = find(activeId); return p && p.name != null ? String(p.name) : 'Default'; },
      create: createProfile,
      rename: rename,
      remove: remove,
      setActive: function (id) { write(ACTIVE_KEY, String(id)); },
      exportProfile: exportProfile,
      importProfile: importProfile
    };
  }

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { create: create, keyFor: keyFor, LOCAL_KEYS: LOCAL_KEYS, DATA_KEYS: DATA_KEYS,
      OWN_LOCAL_KEYS: OWN_LOCAL_KEYS, OWN_DATA_KEYS: OWN_DATA_KEYS };
    return null;
  }
  return create(global);
})(typeof window !== 'undefined' ? window : this);
