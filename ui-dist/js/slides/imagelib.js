// The image library as grids: the compact pane of the Slides tab, the page editor's panel and the
// "Image library" dialog, which also picks pictures. Records and folders belong to Slides.
var ImageLib = (function () {
  'use strict';
  /* global Slides, SlidesShared, UI, TextKit */

  var IMG_TYPE = 'application/x-zq-image';
  var ACCEPT = 'image/*,video/mp4,video/quicktime,video/webm,.mp4,.m4v,.mov,.webm';

  function isVideo(f) {
    return String((f && f.type) || '').toLowerCase().indexOf('video/') === 0 || /\.(mp4|m4v|mov|webm)$/i.test(String((f && f.name) || ''));
  }
  function isImageFile(f) {
    if (!f) return false;
    return String(f.type || '').toLowerCase().indexOf('image/') === 0 ||
      /\.(png|jpe?g|gif|webp|bmp|svg)$/i.test(String(f.name || '')) || isVideo(f);
  }
  // Numbers inside names by value, case and accents ignored: "p2" before "p10".
  var collator = typeof Intl !== 'undefined' ? new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }) : null;
  function natCompare(a, b) {
    return collator ? collator.compare(String(a), String(b)) : String(a).localeCompare(String(b));
  }
  function fmtDur(sec) {
    var s = Math.max(0, Math.round(Number(sec) || 0));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }
  function idsFromText(t) {
    return String(t || '').split(',').map(function (s) { return s.trim(); }).filter(Boolean);
  }
  // What the "Added" toast says for the kept files.
  function addedText(n, files) {
    var vids = files.filter(isVideo).length;
    var word = vids === files.length ? 'video' : vids > 0 ? 'file' : 'image';
    return 'Added ' + n + ' ' + word + (n === 1 ? '' : 's');
  }
  function deleteManyText(n, used) {
    return 'Delete ' + n + (n === 1 ? ' image' : ' images') + '?' +
      (used > 0 ? ' ' + used + (used === 1 ? ' is' : ' are') + ' used on pages and will disappear from them.' : '') +
      ' This can\'t be undone.';
  }

  var logic = { IMG_TYPE: IMG_TYPE, isImageFile: isImageFile, isVideo: isVideo, natCompare: natCompare, fmtDur: fmtDur,
    idsFromText: idsFromText, addedText: addedText, deleteManyText: deleteManyText };
  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (typeof document === 'undefined') return logic;

  var esc = UI.esc;
  var grids = [];
  function S() { return Slides; }
  function ready() { return !!(S() && S().ready && S().ready()); }
  function images() { return ready() ? S().images() : {}; }
  function folders() { return ready() ? S().folders() : []; }
  function renderAll() { grids.forEach(function (g) { g.render(); }); }

  function addFiles(files, folder) {
    var kept = Array.prototype.slice.call(files || []).filter(isImageFile);
    if (!kept.length || !S()) return Promise.resolve([]);
    return Promise.resolve(S().addFiles(kept, folder || null)).then(function (ids) {
      if (ids.length) UI.toast(addedText(ids.length, kept));
      renderAll();
      return ids;
    });
  }
  function droppedImages(dt) {
    return Array.prototype.slice.call((dt && dt.files) || []).filter(isImageFile);
  }
  function hasFiles(dt) {
    return !!dt && Array.prototype.indexOf.call(dt.types || [], 'Files') >= 0;
  }
  function idsFrom(dt) {
    if (!dt) return [];
    var t = '';
    try { t = dt.getData(IMG_TYPE); } catch (e) { t = ''; }
    if (!t) {
      try { var p = dt.getData('text/plain'); if (p && p.indexOf('image:') === 0) t = p.slice(6); } catch (e) { t = ''; }
    }
    var have = images();
    return idsFromText(t).filter(function (id) { return Object.prototype.hasOwnProperty.call(have, id); });
  }

  function readAll(dirEntry) {
    return new Promise(function (resolve) {
      var reader = dirEntry.createReader();
      var out = [];
      (function batch() {
        reader.readEntries(function (list) {
          if (!list.length) { resolve(out); return; }
          out = out.concat(Array.prototype.slice.call(list));
          batch();
        }, function () { resolve(out); });
      })();
    });
  }
  function walk(entry) {
    if (!entry) return Promise.resolve([]);
    if (entry.isFile) {
      return new Promise(function (resolve) { entry.file(function (f) { resolve([f]); }, function () { resolve([]); }); });
    }
    if (entry.isDirectory) {
      return readAll(entry).then(function (list) {
        return Promise.all(list.map(walk)).then(function (parts) { return [].concat.apply([], parts); });
      });
    }
    return Promise.resolve([]);
  }
  function byName(list) { return list.sort(function (a, b) { return natCompare(a.name, b.name); }); }
  function filesFromDrop(dt) {
    var items = Array.prototype.slice.call((dt && dt.items) || []);
    var entries = items.map(function (it) { return it.webkitGetAsEntry ? it.webkitGetAsEntry() : null; }).filter(Boolean);
    var dirs = entries.filter(function (e) { return e.isDirectory; });
    if (!dirs.length) return Promise.resolve({ files: byName(droppedImages(dt)), folderName: '' });
    return Promise.all(entries.map(walk)).then(function (parts) {
      return { files: byName([].concat.apply([], parts).filter(isImageFile)), folderName: dirs.length === 1 ? dirs[0].name : '' };
    });
  }

  function mount(el, opts) {
    opts = opts || {};
    var g = { el: el, folder: null, sel: [], anchor: null, compact: !!opts.compact, onPick: opts.onPick || null };
    el.classList.add('il-grid');
    if (g.compact) el.classList.add('compact');
    el.tabIndex = 0;
    var input = document.createElement('input');
    input.type = 'file'; input.multiple = true; input.accept = ACCEPT; input.className = 'hidden';
    input.addEventListener('change', function () {
      var files = Array.prototype.slice.call(input.files || []);
      input.value = '';
      addFiles(files, g.folder);
    });

    function shown() {
      var map = images();
      return Object.keys(map).filter(function (id) { return (map[id].folder || null) === g.folder; })
        .sort(function (a, b) { return (Number(map[b].added) || 0) - (Number(map[a].added) || 0); });
    }
    function render() {
      if (!ready()) { el.innerHTML = '<div class="il-empty">Loading…</div>'; el.appendChild(input); return; }
      var fl = folders();
      var open = g.folder ? fl.filter(function (f) { return f.id === g.folder; })[0] : null;
      if (g.folder && !open) g.folder = null;
      var ids = shown();
      var map = images();
      g.sel = g.sel.filter(function (id) { return ids.indexOf(id) >= 0; });
      var h = '<div class="il-bar">';
      if (g.sel.length) {
        h += '<span class="il-count">' + g.sel.length + ' selected</span>' +
          (g.onPick ? '<button type="button" class="btn small" data-b="use" title="Put the selected images on the page">Add to page</button>' : '') +
          (typeof logic.addPages === 'function' ? '<button type="button" class="btn small" data-b="pages" title="A new page for each selected image, in name order">Add as pages</button>' : '') +
          '<button type="button" class="btn small" data-b="move">Move to…</button>' +
          '<button type="button" class="btn small danger" data-b="del">Delete</button>' +
          '<button type="button" class="btn small" data-b="clear" title="Clear the selection (Esc)">✕</button>';
      } else {
        if (open) {
          h += '<button type="button" class="btn small" data-b="back" title="Back to all folders">←</button><span class="il-where">📁 ' + esc(open.name) + '</span>';
        } else {
          h += '<span class="il-where">' + (g.compact ? 'Library' : 'All images') + '</span>';
        }
        if (ids.length) h += '<button type="button" class="btn small" data-b="all" title="Select every image here (⌘A)">Select all</button>';
        if (!open) h += '<button type="button" class="btn small" data-b="folder" title="New folder">＋ Folder</button>';
        h += '<button type="button" class="btn small" data-b="add" title="Add images from this computer' + (open ? ' to this folder' : '') + '">＋ Images</button>';
      }
      h += '</div><div class="il-tiles">';
      if (!open) {
        fl.forEach(function (f) {
          var inside = Object.keys(map).filter(function (id) { return map[id].folder === f.id; });
          var first = inside[0] ? map[inside[0]] : null;
          h += '<div class="il-tile il-folder" tabindex="0" data-f="' + esc(f.id) + '" title="' + esc('Open ' + f.name) + '">' +
            '<div class="il-pic">' + (first ? '<img alt="" class="faint" src="' + esc(first.url) + '">' : '') + '<span class="il-ficon">📁</span></div>' +
            '<div class="il-name">' + esc(f.name) + ' <span class="muted">' + inside.length + '</span></div></div>';
        });
      }
      ids.forEach(function (id) {
        var r = map[id];
        var on = g.sel.indexOf(id) >= 0;
        var tip = r.name + ' · ' + r.w + '×' + r.h + (g.onPick ? ' — click to use' : '') + ' · ⌘/Shift-click to select several';
        h += '<div class="il-tile il-img' + (on ? ' sel' : '') + '" tabindex="0" draggable="true" data-id="' + esc(id) + '" title="' + esc(tip) + '">' +
          '<div class="il-pic"><img alt="" draggable="false" src="' + esc(r.url) + '">' +
          (r.kind === 'video' ? '<span class="il-vid" title="' + esc('Video · ' + Math.round(Number(r.dur) || 0) + ' s') + '">▶ ' + fmtDur(r.dur) + '</span>' : '') +
          '<span class="il-check" data-c="1">' + (on ? '✔' : '') + '</span>' +
          '<button type="button" class="il-del" data-d="1" title="Delete image">✕</button></div>' +
          '<div class="il-name">' + esc(r.name) + '</div></div>';
      });
      if (!ids.length && (open || !fl.length)) {
        h += '<div class="il-empty">' + (open ? 'This folder is empty.' : 'No images yet.') + '<br>Drop images here, or press <b>＋ Images</b>.</div>';
      }
      h += '</div>';
      el.innerHTML = h;
      el.appendChild(input);
    }
    g.render = render;

    function pick(id) { if (g.onPick) g.onPick(id); }
    function deleteOne(id) {
      var used = S().usedImage(id);
      UI.ask(used ? 'This image is used on a page. Delete it anyway? It will disappear from that page.' : 'Delete this image? This can\'t be undone.', 'Delete', true)
        .then(function (yes) { if (yes) return S().deleteImage(id); }).then(function () { g.sel = g.sel.filter(function (x) { return x !== id; }); renderAll(); });
    }
    function renameImage(id) {
      var r = images()[id];
      if (!r) return;
      UI.ask('Rename the image:', 'Rename', false, r.name).then(function (n) {
        if (n) Promise.resolve(S().renameImage(id, TextKit.cut(n, 80))).then(renderAll);
      });
    }
    function moveTo(ids, folder) {
      var chain = Promise.resolve();
      ids.forEach(function (id) { chain = chain.then(function () { return S().moveImage(id, folder); }); });
      return chain.then(renderAll);
    }
    function newFolder() {
      UI.ask('Name the new folder (for example "Backgrounds" or "Logos"):', 'Create', false, '').then(function (n) {
        if (n) { S().addFolder(n.slice(0, 80)); renderAll(); }
      });
    }
    function folderMenu(x, y, f) {
      UI.menu(x, y, [
        { label: 'Open', fn: function () { g.folder = f.id; g.sel = []; render(); } },
        { label: 'Rename…', fn: function () {
          UI.ask('Rename the folder:', 'Rename', false, f.name).then(function (n) { if (n) { S().renameFolder(f.id, TextKit.cut(n, 80)); renderAll(); } });
        } },
        '-',
        { label: 'Delete folder', danger: true, fn: function () {
          var map = images();
          var n = Object.keys(map).filter(function (id) { return map[id].folder === f.id; }).length;
          UI.ask('Delete the folder “' + f.name + '”?' + (n ? ' Its ' + n + (n === 1 ? ' image' : ' images') + ' stay in the library, outside any folder.' : ''), 'Delete folder', true)
            .then(function (yes) { if (yes) return Promise.resolve(S().deleteFolder(f.id)).then(renderAll); });
        } },
      ]);
    }
    function imageMenu(x, y, id) {
      var r = images()[id];
      var items = [];
      if (g.onPick) items.push({ label: 'Use on the page', fn: function () { pick(id); } }, '-');
      var places = [{ id: null, name: 'No folder' }].concat(folders());
      var moves = places.filter(function (p) { return (r.folder || null) !== p.id; });
      moves.forEach(function (p) { items.push({ label: 'Move to: ' + p.name, fn: function () { moveTo([id], p.id); } }); });
      if (moves.length) items.push('-');
      items.push({ label: 'Rename…', fn: function () { renameImage(id); } });
      items.push({ label: 'Delete image', danger: true, fn: function () { deleteOne(id); } });
      UI.menu(x, y, items);
    }

    el.addEventListener('click', function (e) {
      var bb = e.target.closest('[data-b]');
      if (bb && el.contains(bb)) {
        var what = bb.getAttribute('data-b');
        var ids = shown();
        if (what === 'back') { g.folder = null; g.sel = []; render(); }
        else if (what === 'folder') newFolder();
        else if (what === 'add') input.click();
        else if (what === 'all') { g.sel = ids.slice(); render(); }
        else if (what === 'clear') { g.sel = []; render(); }
        else if (what === 'use') { var list = g.sel.slice(); g.sel = []; render(); list.forEach(pick); }
        else if (what === 'pages') {
          var map = images();
          var sorted = g.sel.slice().sort(function (a, b) { return natCompare(map[a].name, map[b].name); });
          g.sel = []; render();
          logic.addPages(sorted);
        } else if (what === 'move') {
          var r = bb.getBoundingClientRect();
          var chosen = g.sel.slice();
          UI.menu(r.left, r.bottom, [{ id: null, name: 'No folder' }].concat(folders()).map(function (p) {
            return { label: p.name, fn: function () { g.sel = []; moveTo(chosen, p.id); } };
          }));
        } else if (what === 'del') {
          var sel = g.sel.slice();
          var used = sel.filter(function (id) { return S().usedImage(id); }).length;
          UI.ask(deleteManyText(sel.length, used), 'Delete', true).then(function (yes) {
            if (!yes) return;
            var chain = Promise.resolve();
            sel.forEach(function (id) { chain = chain.then(function () { return S().deleteImage(id); }); });
            return chain.then(function () { g.sel = []; renderAll(); });
          });
        }
        return;
      }
      var ft = e.target.closest('.il-folder');
      if (ft) { g.folder = ft.getAttribute('data-f'); g.sel = []; render(); return; }
      var t = e.target.closest('.il-img');
      if (!t) return;
      var id = t.getAttribute('data-id');
      if (e.target.closest('[data-d]')) { deleteOne(id); return; }
      var ids2 = shown();
      if (e.shiftKey && g.anchor && ids2.indexOf(g.anchor) >= 0) {
        var a = ids2.indexOf(g.anchor), z = ids2.indexOf(id);
        ids2.slice(Math.min(a, z), Math.max(a, z) + 1).forEach(function (x) { if (g.sel.indexOf(x) < 0) g.sel.push(x); });
        render();
      } else if (e.ctrlKey || e.metaKey || e.target.closest('[data-c]') || g.sel.length) {
        var at = g.sel.indexOf(id);
        if (at >= 0) g.sel.splice(at, 1); else g.sel.push(id);
        g.anchor = id;
        render();
      } else {
        g.anchor = id;
        pick(id);
      }
    });
    el.addEventListener('keydown', function (e) {
      var t = e.target.closest && e.target.closest('.il-tile');
      if (e.key === 'Enter' && t) {
        e.preventDefault();
        if (t.classList.contains('il-folder')) { g.folder = t.getAttribute('data-f'); g.sel = []; render(); el.focus(); }
        else pick(t.getAttribute('data-id'));
      } else if ((e.ctrlKey || e.metaKey) && (e.key === 'a' || e.key === 'A')) {
        e.preventDefault(); e.stopPropagation();
        g.sel = shown(); render();
      } else if (e.key === 'Escape' && g.sel.length) {
        e.preventDefault(); e.stopPropagation();
        g.sel = []; render();
      }
    });
    el.addEventListener('contextmenu', function (e) {
      if (!ready()) return;
      e.preventDefault();
      var ft = e.target.closest('.il-folder');
      var t = e.target.closest('.il-img');
      if (ft) { var f = folders().filter(function (x) { return x.id === ft.getAttribute('data-f'); })[0]; if (f) folderMenu(e.clientX, e.clientY, f); return; }
      if (t) { imageMenu(e.clientX, e.clientY, t.getAttribute('data-id')); return; }
      UI.menu(e.clientX, e.clientY, [
        { label: 'New folder…', disabled: !!g.folder, fn: newFolder },
        { label: 'Add images…', fn: function () { input.click(); } },
      ]);
    });
    el.addEventListener('dragstart', function (e) {
      var t = e.target.closest && e.target.closest('.il-img');
      if (!t || !e.dataTransfer) return;
      var id = t.getAttribute('data-id');
      var map = images();
      var list = g.sel.indexOf(id) >= 0 ? g.sel.slice().sort(function (a, b) { return natCompare(map[a].name, map[b].name); }) : [id];
      e.dataTransfer.setData(IMG_TYPE, list.join(','));
      e.dataTransfer.setData('text/plain', 'image:' + list.join(','));
      e.dataTransfer.effectAllowed = 'copyMove';
    });
    var hot = null;
    function mark(x) { if (hot && hot !== x) hot.classList.remove('drop'); hot = x; if (x) x.classList.add('drop'); }
    function target(e) { return e.target.closest && (e.target.closest('.il-folder') || e.target.closest('[data-b="back"]')); }
    el.addEventListener('dragover', function (e) {
      var dt = e.dataTransfer;
      var lib = dt && Array.prototype.indexOf.call(dt.types || [], IMG_TYPE) >= 0;
      if (!lib && !hasFiles(dt)) return;
      e.preventDefault();
      e.stopPropagation();
      dt.dropEffect = lib ? 'move' : 'copy';
      mark(target(e) || el);
    });
    el.addEventListener('dragleave', function (e) { if (!e.relatedTarget || !el.contains(e.relatedTarget)) mark(null); });
    el.addEventListener('drop', function (e) {
      var dt = e.dataTransfer;
      var t = target(e);
      mark(null);
      var ids = idsFrom(dt);
      if (!ids.length && !hasFiles(dt)) return;
      e.preventDefault();
      e.stopPropagation();
      var folder = t ? (t.getAttribute('data-f') || null) : g.folder;
      if (ids.length) { g.sel = []; moveTo(ids, folder); return; }
      filesFromDrop(dt).then(function (got) {
        if (got.folderName && !g.folder && !t) folder = S().addFolder(got.folderName);
        return addFiles(got.files, folder);
      });
    });
    el.addEventListener('paste', function (e) {
      var files = droppedImages(e.clipboardData);
      if (files.length) { e.preventDefault(); addFiles(files, g.folder); }
    });

    grids.push(g);
    render();
    return g;
  }

  // The dialog.
  var dlg = { grid: null, resolve: null };
  function modal() { return document.getElementById('imgLibModal'); }
  function closeDialog(id) {
    UI.show(modal(), false);
    var r = dlg.resolve;
    dlg.resolve = null;
    if (r) r(id == null ? null : id);
  }
  function open(title, picking) {
    var m = modal();
    if (!m) return;
    var h = document.getElementById('imgLibTitle');
    if (h) h.textContent = title;
    m.classList.toggle('picking', !!picking);
    if (!dlg.grid) {
      dlg.grid = mount(document.getElementById('imgLibGrid'), { onPick: function (id) { closeDialog(id); } });
      UI.on(document.getElementById('imgLibDone'), 'click', function () { closeDialog(null); });
      // Escape or any other way of hiding it answers a pending pick.
      new MutationObserver(function () { if (m.classList.contains('hidden') && dlg.resolve) closeDialog(null); })
        .observe(m, { attributes: true, attributeFilter: ['class'] });
    }
    dlg.grid.render();
    UI.show(m, true);
  }
  function pick(title) {
    if (dlg.resolve) closeDialog(null);
    return new Promise(function (resolve) {
      open(title, true);
      dlg.resolve = resolve;
    });
  }

  logic.mount = mount;
  logic.renderAll = renderAll;
  logic.pick = pick;
  logic.show = function () { if (dlg.resolve) closeDialog(null); open('Image library', false); };
  logic.addFiles = addFiles;
  logic.droppedImages = droppedImages;
  logic.filesFromDrop = filesFromDrop;
  logic.idsFrom = idsFrom;
  logic.hasFiles = hasFiles;
  // Started after Slides, whose pages it adds to.
  logic.init = function () {
    if (typeof SlidesShared.addPicturePages === 'function') logic.addPages = SlidesShared.addPicturePages;
  };
  return logic;
})();
