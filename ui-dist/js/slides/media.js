// Slides: pictures and videos: reading, copying into the media store, the picture folders.

(function (root, X) {
  'use strict';
  /* global api, FileRead, SlidesShared, ZQStore */

  var shared = X.state;
  // from the files above
  var BIG_COPY = X.BIG_COPY, CHUNK = X.CHUNK, MAX_VIDEO = X.MAX_VIDEO, baseName = X.baseName,
    isRecord = X.isRecord, isVideoFile = X.isVideoFile, mediaEntries = X.mediaEntries, newId = X.newId,
    pictureMime = X.pictureMime, pictureScale = X.pictureScale, saveFolders = X.saveFolders,
    saveImages = X.saveImages, sortFolders = X.sortFolders, toRenderer = X.toRenderer, toast = X.toast;

  // ---- pictures and videos ----
  // A picture is decoded, scaled and encoded in a worker (js/slides/pictureworker.js), so a large
  // photo never holds the desk up. An SVG (no worker decodes one), a page without workers and
  // a file the worker could not read take the page's own road: decode() off the page thread,
  // the scaling on a canvas, toBlob. The page's SVG drawing expands whatever the file asks of
  // it, so an SVG (by its type, name or first bytes) reaches it only once the reading worker
  // checked it (SvgCheck), whichever road it came by.
  // One worker decodes one picture at a time; a few share a larger batch, leaving a core.
  var PICTURE_WORKERS = Math.max(1, Math.min(3, ((root.navigator && root.navigator.hardwareConcurrency) || 2) - 1));
  var pictureWorkers = [], pictureCalls = new Map(), pictureSeq = 0;
  function pictureWorker() {
    var w = new Worker('js/slides/pictureworker.js');
    w.zqBusy = 0;
    w.onmessage = function (ev) {
      var d = ev.data || {}, done = pictureCalls.get(d.id);
      if (done) { pictureCalls.delete(d.id); done(d); }
    };
    w.onerror = function () {
      // A worker that cannot run ends the road; what the workers had goes the page's way.
      if (pictureWorkers) pictureWorkers.forEach(function (x) { x.terminate(); });
      pictureWorkers = false;
      var left = Array.from(pictureCalls.values());
      pictureCalls.clear();
      left.forEach(function (done) { done({ ok: false, error: 'the picture worker stopped' }); });
    };
    pictureWorkers.push(w);
    return w;
  }
  // The least busy worker; another one starts while every one has a picture, up to the limit.
  function workerCall(msg) {
    if (!pictureWorkers) return Promise.reject(new Error('the picture worker stopped'));
    var worker = pictureWorkers.reduce(function (a, c) { return !a || c.zqBusy < a.zqBusy ? c : a; }, null);
    if (!worker || (worker.zqBusy > 0 && pictureWorkers.length < PICTURE_WORKERS)) worker = pictureWorker();
    worker.zqBusy++;
    return new Promise(function (ok, bad) {
      pictureCalls.set(msg.id, function (d) { worker.zqBusy--; if (d.ok) ok(d); else bad(new Error(d.error)); });
      worker.postMessage(msg);
    });
  }
  // The picture's own size from its header (the page decodes nothing here).
  function pictureSize(file) {
    var url = URL.createObjectURL(file);
    var img = new Image();
    return new Promise(function (ok, bad) {
      img.onload = function () { URL.revokeObjectURL(url); ok({ w: img.naturalWidth, h: img.naturalHeight }); };
      img.onerror = function () { URL.revokeObjectURL(url); bad(new Error('not an image')); };
      img.src = url;
    });
  }
  function readInWorker(file) {
    if (pictureWorkers && !pictureWorkers.length) pictureWorker(); // starts while the header is read
    return pictureSize(file).then(function (n) {
      var s = pictureScale(n.w, n.h);
      var mime = pictureMime(file);
      return workerCall({ id: ++pictureSeq, file: file, w: s.w, h: s.h, mime: mime, quality: mime === 'image/png' ? undefined : 0.86 })
        .then(function (e) { return { name: baseName(file.name, 'image'), url: e.url, w: s.w, h: s.h, added: Date.now() }; });
    });
  }
  // Whether the file is SVG text: its type or name says so, or it begins as XML does (a raster
  // picture never begins with "<").
  function isSvgFile(file) {
    if (/svg/.test(String((file && (file.type || file.name)) || '').toLowerCase())) return Promise.resolve(true);
    return file.slice(0, 16).arrayBuffer().then(function (b) {
      var u = new Uint8Array(b), i = u[0] === 0xef && u[1] === 0xbb && u[2] === 0xbf ? 3 : 0;
      if ((u[0] === 0xff && u[1] === 0xfe) || (u[0] === 0xfe && u[1] === 0xff)) return true;
      while (i < u.length && (u[i] === 0x20 || u[i] === 0x09 || u[i] === 0x0a || u[i] === 0x0d)) i++;
      return u[i] === 0x3c;
    }, function () { return false; });
  }
  // The one check of an SVG before the page draws it (a file, or the text of a data address as
  // {name, arrayBuffer}); it fails with the operator's words alone.
  function checkSvg(file, opts) {
    return FileRead.read('svg', file, opts).catch(function (e) {
      var m = String((e && e.message) || e || '');
      var head = '\u201c' + String((file && file.name) || 'the file') + '\u201d could not be read: ';
      throw new Error(m.indexOf(head) === 0 ? m.slice(head.length) : m);
    });
  }
  function readPicture(file) {
    var can = pictureWorkers !== false && typeof Worker !== 'undefined' && typeof OffscreenCanvas !== 'undefined' &&
      typeof createImageBitmap !== 'undefined';
    return isSvgFile(file).then(function (svg) {
      if (svg || !can) return readPictureOnPage(file, svg);
      return readInWorker(file).catch(function () { return readPictureOnPage(file, false); });
    });
  }
  function readPictureOnPage(file, svg) {
    var checked = svg === false ? Promise.resolve(false) : svg ? Promise.resolve(true) : isSvgFile(file);
    return checked.then(function (isSvg) {
      return isSvg ? checkSvg(file).then(function () { return drawOnPage(file); }) : drawOnPage(file);
    });
  }
  function drawOnPage(file) {
    var url = URL.createObjectURL(file);
    var img = new Image();
    img.src = url;
    var decoded = typeof img.decode === 'function' ? img.decode()
      : new Promise(function (ok, bad) { img.onload = ok; img.onerror = bad; });
    return decoded.then(function () {
      var s = pictureScale(img.naturalWidth, img.naturalHeight);
      var c = document.createElement('canvas');
      c.width = s.w; c.height = s.h;
      c.getContext('2d').drawImage(img, 0, 0, s.w, s.h);
      URL.revokeObjectURL(url);
      var mime = pictureMime(file);
      return new Promise(function (ok, bad) {
        c.toBlob(function (blob) {
          if (!blob) { bad(new Error('not an image')); return; }
          var fr = new FileReader();
          fr.onerror = function () { bad(fr.error || new Error('could not read the picture')); };
          fr.onload = function () {
            ok({ name: baseName(file.name, 'image'), url: String(fr.result), w: s.w, h: s.h, added: Date.now() });
          };
          fr.readAsDataURL(blob);
        }, mime, mime === 'image/png' ? undefined : 0.86);
      });
    }, function () {
      URL.revokeObjectURL(url);
      throw new Error('not an image');
    });
  }

  function probeVideo(file) {
    return new Promise(function (resolve, reject) {
      var url = URL.createObjectURL(file);
      var v = document.createElement('video');
      var done = false;
      function fail(msg) {
        if (done) return;
        done = true; clearTimeout(timer);
        URL.revokeObjectURL(url);
        reject(new Error(msg));
      }
      var timer = setTimeout(function () { fail('this video took too long to open'); }, 20000);
      v.muted = true; v.preload = 'auto'; v.playsInline = true;
      v.onerror = function () { fail("this video format can't play here — use MP4 (H.264)"); };
      v.onloadedmetadata = function () {
        if (!v.videoWidth || !v.videoHeight) { fail('no picture in this video'); return; }
        var d = isFinite(v.duration) && v.duration > 0 ? v.duration : 2;
        v.currentTime = Math.min(1, d / 3);
      };
      v.onseeked = function () {
        if (done) return;
        var k = Math.min(1, 1280 / v.videoWidth);
        var c = document.createElement('canvas');
        c.width = Math.round(v.videoWidth * k); c.height = Math.round(v.videoHeight * k);
        c.getContext('2d').drawImage(v, 0, 0, c.width, c.height);
        done = true; clearTimeout(timer);
        resolve({ poster: c.toDataURL('image/jpeg', 0.82), w: v.videoWidth, h: v.videoHeight,
          dur: isFinite(v.duration) ? v.duration : 0, url: url });
      };
      v.src = url;
    });
  }

  // The whole length goes with every chunk: the store keeps the copy aside until its last byte
  // is down, so a copy cut off by a crash never looks like a file. A failed copy is removed.
  function putMediaFile(file, name) {
    var off = 0;
    function step() {
      var end = Math.min(file.size, off + CHUNK);
      return file.slice(off, end).arrayBuffer().then(function (buf) {
        return api.invoke('media_put', new Uint8Array(buf), { headers: { 'x-name': name, 'x-offset': String(off), 'x-length': String(file.size) } });
      }).then(function () {
        off = end;
        return off < file.size ? step() : name;
      });
    }
    return step().catch(function (e) {
      Promise.resolve(api.invoke('media_delete', { name: name })).catch(function () { /* nothing to remove */ });
      throw e;
    });
  }

  function importVideo(file, folder) {
    return probeVideo(file).then(function (p) {
      var id = newId('vid');
      var rec = { name: baseName(file.name, 'video'), url: p.poster, w: p.w, h: p.h, kind: 'video', dur: p.dur,
        added: Date.now(), size: file.size };
      if (folder) rec.folder = folder;
      var copying;
      if (api.isDesktop) {
        if (file.size > BIG_COPY) toast('Copying ' + rec.name + ' into the app…');
        var m = /\.(mp4|m4v|mov|webm)$/i.exec(String(file.name || ''));
        var name = id + '.' + (m ? m[1].toLowerCase() : 'mp4');
        copying = putMediaFile(file, name).then(function (n) { rec.file = n; URL.revokeObjectURL(p.url); },
          function (e) { URL.revokeObjectURL(p.url); throw e; });
      } else {
        shared.objectUrls[id] = p.url;
        copying = Promise.resolve();
      }
      return copying.then(function () {
        shared.images[id] = rec;
        var map = {};
        toRenderer(mediaEntries(id, rec, map));
        return id;
      });
    });
  }

  function addFiles(files, folder) {
    var ids = [];
    var list = Array.prototype.slice.call(files || []);
    var chain = Promise.resolve();
    // Pictures are read a few ahead (one per picture worker) and added in the files' order.
    var reads = [], ahead = 0;
    function readAhead(upTo) {
      for (; ahead < list.length && ahead <= upTo; ahead++) {
        if (!isVideoFile(list[ahead])) {
          reads[ahead] = readPicture(list[ahead]).then(function (rec) { return { rec: rec }; }, function (e) { return { error: e }; });
        }
      }
    }
    list.forEach(function (f, i) {
      chain = chain.then(function () {
        var p;
        if (isVideoFile(f)) {
          p = f.size > MAX_VIDEO ? Promise.reject(new Error('videos up to 4 GB')) : importVideo(f, folder);
        } else {
          readAhead(i + PICTURE_WORKERS - 1);
          p = reads[i].then(function (r) {
            reads[i] = null;
            if (r.error) throw r.error;
            return r.rec;
          }).then(function (rec) {
            if (folder) rec.folder = folder;
            var id = newId('img');
            shared.images[id] = rec;
            var map = {}; map[id] = rec.url;
            toRenderer(map);
            return id;
          });
        }
        return p.then(function (id) { ids.push(id); }, function (e) {
          toast('Could not add ' + f.name + ': ' + (e && e.message ? e.message : e));
        });
      });
    });
    return chain.then(function () { return ids.length ? saveImages() : null; })
      .catch(function (e) { toast('Could not save images: ' + (e && e.message ? e.message : e)); })
      .then(function () { return ids; });
  }

  function addImage(rec) {
    var id = newId('img');
    shared.images[id] = rec;
    var map = {}; map[id] = rec.url;
    toRenderer(map);
    return saveImages().then(function () { return id; });
  }

  function deleteImage(id) {
    var r = shared.images[id];
    if (!r) return Promise.resolve();
    var clean = Promise.resolve();
    if (r.kind === 'video' && r.file && api.isDesktop) {
      var file = r.file;
      var test = function (v) {
        return isRecord(v) && Object.keys(v).some(function (k) { return isRecord(v[k]) && v[k].file === file; });
      };
      clean = (ZQStore.usedElsewhere ? ZQStore.usedElsewhere('images', test) : Promise.resolve(false))
        .then(function (used) { if (!used) api.invoke('media_delete', { name: file }).catch(function () {}); },
          function () { /* unknown: keep the file */ });
    }
    return clean.then(function () {
      delete shared.images[id];
      delete shared.objectUrls[id];
      return saveImages();
    });
  }

  function addFolder(name) {
    var id = newId('f');
    shared.folders.push({ id: id, name: String(name) });
    sortFolders();
    saveFolders();
    return id;
  }
  function renameFolder(id, name) {
    var f = shared.folders.filter(function (x) { return x.id === id; })[0];
    if (!f) return;
    f.name = String(name);
    sortFolders();
    saveFolders();
  }
  function deleteFolder(id) {
    shared.folders = shared.folders.filter(function (x) { return x.id !== id; });
    Object.keys(shared.images).forEach(function (k) { if (shared.images[k].folder === id) delete shared.images[k].folder; });
    saveFolders();
    return saveImages();
  }
  function moveImage(id, folder) {
    var r = shared.images[id];
    if (!r) return Promise.resolve();
    if (folder) r.folder = folder; else delete r.folder;
    return saveImages();
  }
  function renameImage(id, name) {
    var r = shared.images[id];
    if (!r) return Promise.resolve();
    r.name = String(name);
    return saveImages();
  }

  X.add({ readPicture: readPicture, readPictureOnPage: readPictureOnPage, checkSvg: checkSvg, addFiles: addFiles, addImage: addImage, deleteImage: deleteImage,
    addFolder: addFolder, renameFolder: renameFolder, deleteFolder: deleteFolder, moveImage: moveImage,
    renameImage: renameImage });
})(typeof window !== 'undefined' ? window : this, SlidesShared);
