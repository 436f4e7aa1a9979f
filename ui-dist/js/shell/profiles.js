// Profiles dialog: create, rename, duplicate, delete, export, import and switch profiles.
var Profiles = (function (root) {
  'use strict';
  /* global api, Access, DeskLogic, UI, ZQStore */

  var HELP_TEXT = 'A profile keeps everything together: the programme and saved programmes, screens and NDI outputs, saved setups and screen designs, slides and notes, images, and settings. Use one per venue, team or event. Sharing (web server and passwords) is the same in every profile.';

  var Kit = typeof UI !== 'undefined' ? UI
    : typeof require === 'function' ? require('./ui.js') : null;
  var esc = Kit.esc;

  // File-name stem shared by every file the desk saves: ASCII letters, digits, "_", "-", spaces.
  var fileStem = (typeof DeskLogic !== 'undefined' ? DeskLogic
    : typeof require === 'function' ? require('../../lib/desk.js') : null).deskFileStem;

  function exportFileName(list, id) {
    var e = (list || []).filter(function (p) { return p.id === id; })[0];
    return fileStem(e ? e.name : '', 'profile') + '.zqprofile.json';
  }

  // A name typed for a new or renamed profile: trimmed; nothing when blank.
  function cleanName(v) {
    var s = String(v == null ? '' : v).trim();
    return s ? s : null;
  }

  // Which row buttons a profile gets.
  function rowActions(entry, activeId) {
    var isActive = entry.id === activeId;
    return {
      inUse: isActive,
      switchTo: !isActive,
      remove: !isActive && entry.id !== 'default'
    };
  }

  var logic = { fileStem: fileStem, exportFileName: exportFileName, cleanName: cleanName, rowActions: rowActions };
  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (typeof document === 'undefined') return;

  // Started with the desk (start.js).
  function init() {
    // ---- the page ------------------------------------------------------------

    var Z = ZQStore;
    var byId = UI.$;
    function activeId() { return typeof Z.active === 'function' ? Z.active() : Z.active; }

    function toast(text) { UI.toast(text, 3000); }

    // A question drawn above the other dialogs; with a default value it asks for a name.
    function ask(text, confirmLabel, danger, value) {
      return new Promise(function (resolve) {
        var field = value !== undefined;
        var el = Kit.dialog({ cls: 'blocking prof-ask', z: Kit.questionLayer(), width: 440, fit: true,
          body: '<p>' + esc(text) + '</p>' + (field ? '<input type="text" maxlength="60" style="width:100%">' : ''),
          foot: '<button type="button" class="btn" data-a="0">Cancel</button>' +
            '<button type="button" class="btn ' + (danger ? 'danger' : 'primary') + '" data-a="1">' + esc(confirmLabel) + '</button>' });
        var input = el.querySelector('input');
        function done(yes) {
          el.remove();
          if (field) resolve(yes ? cleanName(input.value) : null);
          else resolve(!!yes);
        }
        el.addEventListener('click', function (e) {
          var b = e.target.closest('[data-a]');
          if (b) done(b.getAttribute('data-a') === '1');
        });
        if (input) {
          input.value = value == null ? '' : String(value);
          input.addEventListener('keydown', function (e) {
            if (e.key === 'Enter') { e.preventDefault(); done(true); }
          });
        }
        document.body.appendChild(el);
        if (input) { input.focus(); input.select(); } else el.querySelector('[data-a="1"]').focus();
      });
    }

    var modal = byId('profilesModal');
    var listEl = byId('profList');
    var nameEl = byId('profNewName');
    var copyEl = byId('profCopy');
    var fileEl = byId('profFile');
    var nameOut = byId('profileName');

    if (nameOut) nameOut.textContent = Z.activeName();
    if (copyEl) copyEl.checked = true;
    var helpEl = byId('profHelp');
    if (helpEl && !helpEl.textContent.trim()) helpEl.textContent = HELP_TEXT;

    function draw() {
      if (!listEl) return;
      var act = activeId();
      listEl.innerHTML = Z.list().map(function (p) {
        var a = rowActions(p, act);
        return '<div class="prof-row" data-id="' + esc(p.id) + '"><span class="prof-name"><b>' + esc(p.name) + '</b>' +
          (a.inUse ? ' <span class="chip live">in use</span>' : '') + '</span><span class="prof-acts">' +
          (a.switchTo ? '<button type="button" class="btn small primary" data-act="switch">Switch to</button>' : '') +
          '<button type="button" class="btn small" data-act="rename">Rename</button>' +
          '<button type="button" class="btn small" data-act="dup">Duplicate</button>' +
          '<button type="button" class="btn small" data-act="export">Export</button>' +
          (a.remove ? '<button type="button" class="btn small danger" data-act="del" title="Delete">✕</button>' : '') +
          '</span></div>';
      }).join('');
    }

    function entryOf(id) { return Z.list().filter(function (p) { return p.id === id; })[0]; }

    function open() { draw(); if (modal) modal.classList.remove('hidden'); }

    function switchTo(id) {
      var outs = [];
      try { outs = api.getOutputs() || []; } catch (e) { outs = []; }
      var chain = Promise.resolve();
      outs.forEach(function (o) {
        chain = chain.then(function () {
          return Promise.resolve().then(function () { return api.closeOutput(o.id); }).catch(function () {});
        }).then(function () {
          return Promise.resolve().then(function () { return api.invoke('ndi_stop', { id: o.id }); }).catch(function () {});
        });
      });
      return chain.then(function () {
        Z.setActive(id);
        root.location.reload();
      });
    }

    function exportProfile(id) {
      return Promise.resolve(Z.exportProfile(id)).then(function (file) {
        return api.saveFile({
          name: exportFileName(Z.list(), id), filterName: 'Halvicor Zivoridor profile', extensions: ['json'],
          text: JSON.stringify(file), mime: 'application/json'
        });
      }).then(function (path) { if (path) toast('Exported ' + path); });
    }

    function create() {
      var name = cleanName(nameEl ? nameEl.value : '');
      if (!name) { if (nameEl) nameEl.focus(); toast('Give the profile a name.'); return Promise.resolve(); }
      var src = copyEl && copyEl.checked ? activeId() : undefined;
      return Promise.resolve(Z.create(name, src)).then(function (id) {
        if (nameEl) nameEl.value = '';
        return ask('Profile "' + name + '" created. Switch to it now?', 'Switch', false).then(function (yes) {
          if (yes) return switchTo(id);
          draw();
        });
      }, function (e) { toast(e && e.message ? e.message : String(e)); });
    }

    function importFile() {
      var f = fileEl && fileEl.files && fileEl.files[0];
      if (fileEl) fileEl.value = '';
      if (!f) return Promise.resolve();
      return f.text().then(function (text) {
        return Z.importProfile(JSON.parse(text));
      }).then(function (id) {
        draw();
        var e = entryOf(id);
        return ask('Imported "' + (e ? e.name : '') + '". Switch to it now?', 'Switch', false).then(function (yes) {
          if (yes) return switchTo(id);
        });
      }).catch(function (e) { toast(e && e.message ? e.message : String(e)); });
    }

    if (listEl) {
      listEl.addEventListener('click', function (ev) {
        var b = ev.target.closest('[data-act]');
        var row = b && b.closest('[data-id]');
        if (!row) return;
        var id = row.getAttribute('data-id');
        var p = entryOf(id);
        if (!p) return;
        var act = b.getAttribute('data-act');
        if (act === 'switch') switchTo(id);
        else if (act === 'rename') {
          ask('New name for this profile:', 'Rename', false, p.name).then(function (name) {
            if (!name) return;
            Z.rename(id, name);
            if (id === activeId() && nameOut) nameOut.textContent = name;
            draw();
          });
        } else if (act === 'dup') {
          Promise.resolve(Z.create(p.name + ' copy', id)).then(function () { draw(); toast('Duplicated'); },
            function (e) { draw(); toast(e && e.message ? e.message : String(e)); });
        } else if (act === 'export') {
          exportProfile(id).catch(function () { /* a failing save stays quiet */ });
        } else if (act === 'del') {
          ask('Delete the profile "' + p.name + '" and everything in it (programmes, screens, slides, images)? This can\'t be undone.',
            'Delete', true).then(function (yes) {
            if (!yes) return;
            return Promise.resolve(Z.remove(id)).then(function () {
              // The profile's passes sit in the protected store, outside the profile's own keys.
              if (Access.forgetProfile) Access.forgetProfile(id);
              draw();
            }, function (e) { toast(e && e.message ? e.message : String(e)); });
          });
        }
      });
    }

    function wire(id, fn) { var b = byId(id); if (b) b.addEventListener('click', fn); }
    wire('btnProfiles', open);
    wire('btnProfilesMenu', open);
    wire('btnProfExportMenu', function () { exportProfile(activeId()).catch(function () {}); });
    wire('btnProfImportMenu', function () { if (fileEl) fileEl.click(); });
    wire('btnProfImport', function () { if (fileEl) fileEl.click(); });
    wire('btnProfCreate', create);
    wire('btnProfDone', function () { if (modal) modal.classList.add('hidden'); });
    if (fileEl) fileEl.addEventListener('change', importFile);
  }
  return { init: init };
})(typeof window !== 'undefined' ? window : globalThis);
