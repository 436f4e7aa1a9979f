/* Screens: the screens dialog (what each screen shows, where it opens, NDI) and its events. */
'use strict';

/* global api, UI, OutputRender, ScreensLogic, ScreensShared, Screens, LayoutEditor, TextKit */

(function (X) {
  var $ = UI.$, on = UI.on, show = UI.show, setHTML = UI.setHTML, esc = UI.esc;
  var SL = ScreensLogic;
  var R = OutputRender;
  var NDI_TOOLS = 'https://ndi.video/tools/';
  var shared = X.state;
  // from the files above
  var byId = X.byId, closeScreen = X.closeScreen, confirmBox = X.confirmBox, dialogShown = X.dialogShown,
    ensureOneMain = X.ensureOneMain, errorToast = X.errorToast, findMonitor = X.findMonitor,
    firstSource = X.firstSource, heightFor = X.heightFor, listMonitors = X.listMonitors,
    mainScreenId = X.mainScreenId, ndiMedia = X.ndiMedia, newScreenId = X.newScreenId,
    onFeedChange = X.onFeedChange, openScreen = X.openScreen, paint = X.paint,
    refreshNdiStatus = X.refreshNdiStatus, refreshSources = X.refreshSources, renderFeeds = X.renderFeeds,
    runningEntry = X.runningEntry, screens = X.screens, setScreens = X.setScreens,
    updateScreen = X.updateScreen;
  // from the files below, found when called
  var onSetupEvent = X.late('onSetupEvent'), renderHomePreviews = X.late('renderHomePreviews'),
    renderSetupBar = X.late('renderSetupBar'), syncNdiSenders = X.late('syncNdiSenders');

  var cfgTab = 'look';
  var customFont = {};

  // ================================================================ screens dialog

  function modal() { return $('outputsModal'); }
  function dialogParts() {
    var m = modal();
    var head = m.querySelector('.head');
    if (!head.querySelector('.scr-head')) {
      var x = document.createElement('div');
      x.className = 'scr-head';
      x.innerHTML = '<span class="scr-setupbar" id="scrSetupBar"></span><span class="scr-ndi" id="scrNdiLine"></span>' +
        '<button type="button" class="btn small" data-b="refresh" title="Re-detect connected displays and NDI">↻ Refresh</button>';
      head.appendChild(x);
      m.querySelector('.foot').innerHTML = '<span class="help scr-foot">Put a screen on any connected display, send it over NDI to vMix, OBS, a TriCaster or ATEM, or both.</span>' +
        '<button type="button" class="btn primary" data-b="done">Done</button>';
      m.querySelector('.body').innerHTML = '<div class="scr-dlg"><div class="scr-side"><div class="scr-list" id="scrList"></div>' +
        '<button type="button" class="btn" data-b="add">＋ Add screen</button><div id="scrFeeds"></div></div>' +
        '<div class="scr-editor" id="scrEditor"></div></div>';
      on(m, 'click', onDialogClick);
      on(m, 'change', onDialogChange);
      on(m, 'click', onSetupEvent);
      on(m, 'change', onSetupEvent);
    }
    return m;
  }

  function openScreensDialog(id) {
    dialogParts();
    return Promise.all([listMonitors(), refreshNdiStatus(), refreshSources()]).then(function () {
      ensureOneMain();
      shared.selectedId = typeof id === 'string' && byId(id) ? id : mainScreenId() || null;
      renderScreensDialog();
      renderSetupBar();
      renderFeeds();
      show(modal(), true);
    });
  }

  function chip(text, cls, title) {
    return '<span class="chip ' + (cls || '') + '"' + (title ? ' title="' + esc(title) + '"' : '') + '>' + esc(text) + '</span>';
  }

  function renderScreensDialog() {
    var m = dialogParts();
    var list = screens();
    var line = shared.ndi.available
      ? chip('NDI ready', 'good') + ' <span class="muted small">' + esc(SL.versionShort(shared.ndi.version)) + '</span>'
      : chip('NDI not available', 'warn') + ' <span class="muted small">' + esc(api.isDesktop
        ? 'Install the free NDI Tools (' + NDI_TOOLS + ') or NDI Runtime, then restart the app.' : shared.ndi.error) + '</span>';
    setHTML($('scrNdiLine'), line);
    if (!byId(shared.selectedId)) shared.selectedId = mainScreenId() || (list[0] && list[0].id) || null;
    var mainId = mainScreenId();
    var html = list.map(function (s) {
      var st = [];
      if (s.open) st.push(chip('ON SCREEN', 'live'));
      var r = runningEntry(s.id);
      if (r) st.push(chip(Number(r[2]) > 0 ? 'NDI · ' + r[2] : 'NDI', 'ndi'));
      else if (s.ndi && s.ndi.enabled) st.push(chip('NDI', 'skip'));
      if (!s.open && !(s.ndi && s.ndi.enabled)) st.push('<span class="muted small">not showing</span>');
      var isMain = s.id === mainId;
      return '<div class="scr-entry' + (s.id === shared.selectedId ? ' on' : '') + '" data-sel="' + esc(s.id) + '">' +
        '<canvas class="scr-thumb" data-prev="' + esc(s.id) + '" width="192" height="' + heightFor(s, 192) + '"></canvas>' +
        '<div class="scr-entry-text"><div class="scr-name" title="' + esc(s.name + (isMain ? ' (default screen)' : '')) + '">' +
        esc((isMain ? '★ ' : '') + s.name) + '</div><div class="scr-status">' + st.join(' ') + '</div>' +
        '<div class="muted small scr-look">' + esc(SL.shortLabel(s.layout)) + '</div></div></div>';
    }).join('');
    $('scrList').innerHTML = html || '<p class="muted">No screens yet.</p>';
    Array.prototype.forEach.call($('scrList').querySelectorAll('canvas'), function (c) { c._zqDrawn = false; });
    renderEditor();
    LayoutEditor.reset();
    drawDialogPreviews();
    renderSetupBar();
  }

  function optionList(items, value) {
    return items.map(function (o) {
      return '<option value="' + esc(o[0]) + '"' + (o[0] === value ? ' selected' : '') + '>' + esc(o[1]) + '</option>';
    }).join('');
  }
  function field(label, inner, help) {
    return '<div class="scr-field"><label class="lbl">' + esc(label) + '</label>' + inner + (help ? '<p class="help">' + help + '</p>' : '') + '</div>';
  }
  function check(c, label, ticked, disabled, title) {
    return '<label class="scr-check"' + (title ? ' title="' + esc(title) + '"' : '') + '><input type="checkbox" data-c="' + esc(c) + '"' +
      (ticked ? ' checked' : '') + (disabled ? ' disabled' : '') + '> ' + esc(label) + '</label>';
  }

  function renderEditor() {
    var ed = $('scrEditor');
    var s = byId(shared.selectedId);
    if (!s) { ed.innerHTML = '<p class="muted scr-empty">Add a screen to get started.</p>'; return; }
    var isMain = s.id === mainScreenId();
    var a = SL.aspect(s);
    var head = '<div class="scr-ed-head"><input class="field scr-name-field" data-c="name" type="text" maxlength="80" placeholder="Screen name" value="' + esc(s.name) + '">' +
      (isMain ? chip('★ Main screen', 'live', "The main screen: the one Home shows first. It can't be deleted.")
        : '<button type="button" class="btn small" data-b="main" title="Make this the main screen: the one Home shows first">☆ Make main</button>') +
      (s.open ? '<button type="button" class="btn small" data-b="off">Take off</button>'
        : '<button type="button" class="btn small" data-b="show">Show on display</button>') +
      '<button type="button" class="btn small" data-b="dup" title="Make a copy of this screen">Duplicate</button>' +
      '<button type="button" class="btn small danger" data-b="del"' + (isMain
        ? ' disabled title="The main screen can\'t be deleted. Make another screen the main one first."' : ' title="Delete this screen"') + '>Delete</button></div>';
    var ph = Math.round(960 * a.h / a.w);
    var stage = '<div class="scr-stage" id="scrStage"><div class="scr-canvases" style="aspect-ratio:' + a.w + '/' + a.h + '">' +
      '<canvas id="scrPrev" width="960" height="' + ph + '"></canvas><canvas id="scrOverlay" width="960" height="' + ph + '"></canvas></div>' +
      '<div class="scr-tools" id="scrTools"></div></div>';
    var tabs = [['look', 'What it shows'], ['where', 'Display & NDI'], ['text', 'Fonts']];
    var tabBar = '<div class="seg scr-tabs">' + tabs.map(function (t) {
      return '<button type="button" data-tab-cfg="' + t[0] + '"' + (t[0] === cfgTab ? ' class="on"' : '') + '>' + esc(t[1]) + '</button>';
    }).join('') + '</div>';
    var pane = cfgTab === 'where' ? paneWhere(s) : cfgTab === 'text' ? paneText(s) : paneLook(s);
    ed.innerHTML = head + '<div class="scr-ed-main">' + stage + '<div class="scr-cfg">' + tabBar + '<div class="scr-pane">' + pane + '</div></div></div>';
  }

  function paneLook(s) {
    var L = R.resolve(s.layout);
    var focus = SL.isFocus(L);
    var presets = Object.keys(R.PRESETS).map(function (k) { return [k, R.PRESETS[k].label]; });
    presets.push(['focus', 'NDI focus — an NDI source in the middle']);
    var sel = focus ? 'focus' : L.preset;
    var out = field('Layout', '<select class="field" data-c="preset">' + optionList(presets, sel) + '</select>',
      esc(focus ? 'An NDI source large in the middle with information around it.' : (R.PRESETS[L.preset] || {}).desc || ''));
    var bg = '<select class="field" data-c="bg">' + optionList([['black', 'Black'], ['transparent', 'Transparent (NDI key)'], ['green', 'Green screen']], L.bg) + '</select>';
    if (L.preset !== 'multiview') bg += check('followScreen', 'Follows Holding / Blank', L.followScreen);
    out += field('Background', bg);
    if (L.preset !== 'multiview') {
      out += field('Long titles', '<select class="field" data-c="trim">' + optionList([['shrink', 'Shrink to fit'], ['trim', 'Keep the size, trim with …']], L.trim ? 'trim' : 'shrink') + '</select>');
    }
    var entry = R.PRESETS[L.preset] || {};
    if (entry.pages || entry.lyrics) {
      out += field('Info bar', '<select class="field" data-c="bar">' + optionList([['none', 'None — page only'], ['bottom', 'Bottom: countdown and item'], ['top', 'Top: countdown and item']], L.bar) + '</select>');
    }
    if (L.preset === 'multiview') {
      var g = R.GRIDS[L.grid];
      var t = '<select class="field" data-c="grid">' + optionList(Object.keys(R.GRIDS).map(function (k) { return [k, R.GRIDS[k].label]; }), L.grid) + '</select>' +
        check('labels', 'Labels', L.labels) + check('show.message', 'Stage messages', SL.showOn(L, 'message')) +
        '<button type="button" class="btn small" data-b="sources">↻ NDI sources (' + shared.sources.length + ') · cameras (' + shared.cameras.length + ')</button>' +
        field('NDI quality', '<select class="field" data-c="ndiq">' + optionList([['auto', 'Auto — full for the main picture, low bandwidth for small tiles'],
          ['low', 'Low bandwidth — fastest, softer picture'], ['medium', 'Balanced — half resolution, less delay'], ['high', 'Full quality — sharpest, most network']], L.ndiq) + '</select>');
      t += g.cells.map(function (c, i) {
        var star = g.focus && i === 0;
        return '<div class="scr-tile"><span class="scr-tile-n" title="' + (star ? 'Main picture' : 'Tile ' + (i + 1)) + '">' + (star ? '★' : i + 1) + '</span>' +
          '<select class="field" data-c="tile" data-i="' + i + '">' + tileOptions(L.tiles[i]) + '</select></div>';
      }).join('');
      out += field('Multiview tiles', t);
    } else {
      out += field('Show on this layout', Object.keys(R.SHOW_KEYS).map(function (k) { return check('show.' + k, R.SHOW_KEYS[k], SL.showOn(L, k)); }).join(''));
    }
    var parts = Array.isArray(L.parts) ? L.parts : [];
    out += field('Added parts', parts.length ? parts.map(function (p, i) {
      return '<button type="button" class="chip scr-part" data-part="' + i + '">' + esc(partLabel(p)) + '</button>';
    }).join(' ') : '', parts.length ? '' : 'Nothing added. Use <b>＋ Add a part</b> under the preview to put a clock, the next item, a page, a camera or an NDI source anywhere on this screen.');
    return out;
  }

  function partLabel(p) {
    if (!p) return 'Part';
    if (p.kind === 'cam') return '📷 ' + (p.label || 'Camera');
    if (p.kind === 'ndi') return 'NDI ' + R.shortName(p.source);
    if (p.kind === 'layout') return SL.presetLabel(p.preset).split(' (')[0];
    if (p.kind === 'element') return R.ELEMENTS[p.el] || 'Part';
    return 'Part';
  }

  function tileValue(t) {
    if (!t || t.kind === 'empty') return 'empty';
    if (t.kind === 'element') return 'el:' + t.el;
    if (t.kind === 'layout') return 'layout:' + t.preset;
    if (t.kind === 'cam') return 'cam:' + t.device;
    if (t.kind === 'ndi') return t.source ? 'ndi:' + t.source : 'ndi:';
    return 'empty';
  }
  function tileFromValue(v) {
    if (v.indexOf('el:') === 0) return { kind: 'element', el: v.slice(3) };
    if (v.indexOf('layout:') === 0) return { kind: 'layout', preset: v.slice(7) };
    if (v.indexOf('cam:') === 0) {
      var id = v.slice(4);
      var c = shared.cameras.find(function (x) { return x.id === id; });
      return { kind: 'cam', device: id, label: c ? c.label : 'Camera' };
    }
    if (v.indexOf('ndi:') === 0) return { kind: 'ndi', source: v.slice(4) };
    return { kind: 'empty' };
  }
  function tileOptions(t, noEmpty) {
    var val = tileValue(t);
    function o(v, label, dis) { return '<option value="' + esc(v) + '"' + (v === val && !dis && !noEmpty ? ' selected' : '') + (dis ? ' disabled' : '') + '>' + esc(label) + '</option>'; }
    var html = noEmpty ? '' : o('empty', '— empty —');
    html += '<optgroup label="Information">' + Object.keys(R.ELEMENTS).map(function (k) { return o('el:' + k, R.ELEMENTS[k]); }).join('') + '</optgroup>';
    html += '<optgroup label="Zivoridor layouts">' + Object.keys(R.PRESETS).filter(function (k) { return k !== 'multiview'; })
      .map(function (k) { return o('layout:' + k, R.PRESETS[k].label); }).join('') + '</optgroup>';
    var cams = '';
    if (t && t.kind === 'cam' && !shared.cameras.some(function (c) { return c.id === t.device; })) cams += o('cam:' + t.device, '📷 ' + (t.label || 'Camera') + ' (not connected)');
    cams += shared.cameras.map(function (c) { return o('cam:' + c.id, '📷 ' + (c.label || 'Camera')); }).join('');
    if (!shared.cameras.length) cams += o('-', 'No cameras found — connect one and press ↻', true);
    html += '<optgroup label="Cameras and capture cards on this computer">' + cams + '</optgroup>';
    var N = ndiMedia();
    var nd = '';
    function ndiLabel(n) {
      return R.shortName(n) + (shared.sources.indexOf(n) < 0 ? ' (offline)' : '') + ' — ' + String(n).split(' (')[0];
    }
    if (t && t.kind === 'ndi' && !t.source) nd += '<option value="ndi:" selected disabled>Choose an NDI source…</option>';
    if (t && t.kind === 'ndi' && t.source && shared.sources.indexOf(t.source) < 0) nd += o('ndi:' + t.source, ndiLabel(t.source));
    nd += shared.sources.map(function (n) { return o('ndi:' + n, ndiLabel(n)); }).join('');
    if (!shared.sources.length) nd += o('-', 'No NDI sources found — press ↻', true);
    html += '<optgroup label="' + esc('NDI sources on the network' + (N && N.available ? '' : ' (desktop app only)')) + '">' + nd + '</optgroup>';
    return html;
  }

  function paneWhere(s) {
    var idx = findMonitor(s);
    var opts = '<option value="-1"' + (s.screen ? '' : ' selected') + '>— choose a display —</option>';
    opts += shared.monitors.map(function (m, i) {
      return '<option value="' + i + '"' + (i === idx ? ' selected' : '') + '>' + esc((m.primary ? '★ ' : '') + (m.name || 'Display') + ' — ' + m.width + '×' + m.height) + '</option>';
    }).join('');
    if (s.screen && idx < 0) opts += '<option value="gone" selected>' + esc(String(s.screen.name) + ' (not connected)') + '</option>';
    var out = field('Display', '<select class="field" data-c="monitor">' + opts + '</select>');
    var m = shared.monitors[idx];
    var onlyOne = s.fill && m && m.primary && shared.monitors.length === 1;
    out += check('fill', 'Fill the display (full screen)', !!s.fill) +
      (onlyOne ? '<p class="help">Only one display is connected, so this opens as a window rather than covering your control screen.</p>' : '');
    var dis = !shared.ndi.available;
    var follows = SL.ndiFollowsName(s);
    var res = SL.RES.map(function (k) { return [k, R.NDI_RES[k]]; });
    out += field('NDI', check('ndi', 'Send this screen over NDI', !!(s.ndi && s.ndi.enabled), dis) +
      '<input class="field" type="text" data-c="ndiName" maxlength="80" placeholder="NDI source name" title="Follows the screen name until you change it here" value="' +
      esc(SL.ndiName(s)) + '"' + (dis ? ' disabled' : '') + '>' +
      '<p class="help">' + (follows ? 'Same as the screen name: renaming the screen renames it too.' : 'Its own name. Clear it to go back to the screen name.') + '</p>' +
      '<select class="field" data-c="res"' + (dis ? ' disabled' : '') + '>' + optionList(res, SL.ndiSize(s.ndi && s.ndi.res).res) + '</select>',
    dis ? 'NDI needs the desktop app with NDI installed.' : '');
    return out;
  }

  function isFontInstalled(name) {
    if (typeof document === 'undefined') return true;
    var c = document.createElement('canvas').getContext('2d');
    var text = 'mmmmmmmmmmlli1WQ@#0123456789';
    var fam = '"' + String(name).replace(/["\\;{}]/g, '') + '"';
    return ['monospace', 'serif', 'sans-serif'].some(function (g) {
      c.font = '72px ' + g;
      var a = c.measureText(text).width;
      c.font = '72px ' + fam + ', ' + g;
      return c.measureText(text).width !== a;
    });
  }

  function fontPicker(s, key, L) {
    var clock = key === 'clockFont';
    var keys = Object.keys(R.FONTS);
    if (clock) keys.sort(function (a, b) { return (R.FONTS[b].kind === 'mono') - (R.FONTS[a].kind === 'mono'); });
    var val = L[key];
    var custom = !Object.prototype.hasOwnProperty.call(R.FONTS, val) || customFont[s.id + '|' + key];
    function group(label, builtin) {
      return '<optgroup label="' + esc(label) + '">' + keys.filter(function (k) { return !!R.FONTS[k].builtin === builtin; })
        .map(function (k) { return '<option value="' + esc(k) + '"' + (!custom && k === val ? ' selected' : '') + '>' + esc(R.FONTS[k].label) + '</option>'; }).join('') + '</optgroup>';
    }
    var html = '<select class="field" data-c="font" data-k="' + key + '" title="' + (clock ? 'Font for the countdown and clocks' : 'Font for titles, names and messages') + '">' +
      group('Built in — looks the same everywhere', true) + group('Installed on this computer', false) +
      '<option value="__other"' + (custom ? ' selected' : '') + '>Other installed font…</option></select>';
    if (custom) {
      var typed = Object.prototype.hasOwnProperty.call(R.FONTS, val) ? '' : val;
      html += '<input class="field" type="text" data-c="fontName" data-k="' + key + '" placeholder="Font name, e.g. Avenir Next" spellcheck="false" value="' + esc(typed) + '">';
      if (typed && !isFontInstalled(typed)) {
        html += chip('not found', 'warn', 'This computer doesn\u2019t seem to have a font called \u201c' + typed + '\u201d. A built-in font is used instead.');
      }
    }
    return html;
  }
  function paneText(s) {
    var L = R.resolve(s.layout);
    return field('Text font', fontPicker(s, 'font', L)) + field('Clock font', fontPicker(s, 'clockFont', L));
  }

  // ---- dialog events ----
  function sourceOfOld(L) {
    var t = (L.tiles || []).find(function (x) { return x && x.kind === 'ndi' && x.source; });
    return t ? t.source : firstSource();
  }
  function onDialogChange(e) {
    var el = e.target;
    if (el.hasAttribute && el.hasAttribute('data-feed')) { onFeedChange(e); return; }
    if (el.hasAttribute && el.hasAttribute('data-setup')) return;
    var c = el.getAttribute && el.getAttribute('data-c');
    var s = byId(shared.selectedId);
    if (!c || !s) return;
    var v = el.type === 'checkbox' ? el.checked : el.value;
    var id = s.id;
    var layoutSet = function (fn) { updateScreen(id, function (x) { var L = R.resolve(x.layout); fn(L, x); x.layout = L; }); };
    var kind = c;
    if (c === 'name') updateScreen(id, function (x) { SL.rename(x, v); });
    else if (c === 'preset') {
      updateScreen(id, function (x) {
        if (v === 'focus') x.layout = SL.focusLayout(x.layout, sourceOfOld(R.resolve(x.layout)));
        else x.layout = SL.presetLayout(x.layout, v);
      });
    } else if (c === 'bg' || c === 'bar' || c === 'ndiq') layoutSet(function (L) { L[c] = v; });
    else if (c === 'labels' || c === 'followScreen') layoutSet(function (L) { L[c] = !!v; });
    else if (c === 'trim') layoutSet(function (L) { if (v === 'trim') L.trim = true; else delete L.trim; });
    else if (c.indexOf('show.') === 0) {
      layoutSet(function (L) { L.show[c.slice(5)] = !!v; });
      renderScreensDialog();
      return;
    } else if (c === 'grid') {
      layoutSet(function (L) {
        var wasFocus = SL.isFocus(L);
        var src = sourceOfOld(L);
        L.grid = v;
        if (R.GRIDS[v] && R.GRIDS[v].focus && !wasFocus) L.tiles = R.defaultTiles(v, src);
      });
    } else if (c === 'tile') {
      var i = +el.getAttribute('data-i');
      layoutSet(function (L) { L.tiles = L.tiles.slice(); L.tiles[i] = tileFromValue(v); });
    } else if (c === 'font') {
      var k = el.getAttribute('data-k');
      if (v === '__other') customFont[id + '|' + k] = true;
      else { delete customFont[id + '|' + k]; layoutSet(function (L) { L[k] = v; }); }
    } else if (c === 'fontName') {
      var fk = el.getAttribute('data-k');
      var name = String(v).trim();
      if (name) { delete customFont[id + '|' + fk]; layoutSet(function (L) { L[fk] = name; }); }
    } else if (c === 'monitor') {
      if (v === 'gone') return;
      var m = shared.monitors[+v];
      updateScreen(id, function (x) { x.screen = +v >= 0 && m ? SL.monitorRef(m) : null; });
    } else if (c === 'fill') updateScreen(id, function (x) { x.fill = !!v; });
    else if (c === 'ndi') updateScreen(id, function (x) { x.ndi = Object.assign({ name: x.name, res: '1920x1080' }, x.ndi || {}); x.ndi.enabled = !!v; });
    else if (c === 'ndiName') updateScreen(id, function (x) { x.ndi = x.ndi || {}; x.ndi.name = TextKit.cut(String(v).trim(), 80) || x.name; });
    else if (c === 'res') updateScreen(id, function (x) { x.ndi = x.ndi || {}; x.ndi.res = v; });
    else return;
    afterDialogChange(id, kind);
  }

  function afterDialogChange(id, kind) {
    shared.changesInFlight += 1;
    var s = byId(id);
    var p = Promise.resolve();
    if (s && kind === 'monitor' && s.screen && api.isDesktop && !s.open) p = openScreen(id);
    else if (s && s.open && (kind === 'monitor' || kind === 'fill' || kind === 'name')) {
      p = Promise.resolve().then(function () { return api.openOutput(byId(id)); }).catch(errorToast);
    }
    return p.then(syncNdiSenders).then(function () { renderScreensDialog(); renderHomePreviews(true); })
      .then(function () { shared.changesInFlight -= 1; }, function (e) { shared.changesInFlight -= 1; console.error('screens', e); });
  }

  function onDialogClick(e) {
    var t = e.target.closest('[data-b],[data-sel],[data-tab-cfg],[data-part]');
    if (!t || t.disabled) return;
    if (t.hasAttribute('data-sel')) { shared.selectedId = t.getAttribute('data-sel'); renderScreensDialog(); return; }
    if (t.hasAttribute('data-tab-cfg')) { cfgTab = t.getAttribute('data-tab-cfg'); renderScreensDialog(); return; }
    if (t.hasAttribute('data-part')) {
      LayoutEditor.selectPart(+t.getAttribute('data-part'));
      return;
    }
    var b = t.getAttribute('data-b');
    var id = shared.selectedId;
    var done = function () { renderScreensDialog(); renderHomePreviews(true); };
    if (b === 'done') { show(modal(), false); return; }
    if (b === 'refresh') { Promise.all([listMonitors(), refreshNdiStatus()]).then(done); return; }
    if (b === 'add') { addScreen(); return; }
    if (b === 'show') { openScreen(id).then(done); return; }
    if (b === 'off') { closeScreen(id).then(done); return; }
    if (b === 'main') { Screens.setMain(id); return; }
    if (b === 'dup') {
      var s = byId(id);
      if (!s) return;
      var c = SL.duplicate(s, newScreenId());
      setScreens(screens().concat([c]));
      shared.selectedId = c.id;
      done();
      return;
    }
    if (b === 'del') { deleteScreen(id).then(done); return; }
    if (b === 'sources') {
      t.textContent = 'Searching…';
      setTimeout(function () { refreshSources().then(done); }, 1500);
    }
  }
  function addScreen() {
    var list = screens();
    setScreens(list.concat([SL.newScreen(list, shared.monitors, newScreenId())]));
    if (!shared.selectedId) shared.selectedId = screens()[0].id;
    renderScreensDialog();
    renderHomePreviews(true);
  }
  function deleteScreen(id) {
    var s = byId(id);
    if (!s || id === mainScreenId()) return Promise.resolve(false);
    return confirmBox('Delete the screen "' + s.name + '"? This can\'t be undone.', 'Delete', true).then(function (yes) {
      if (!yes) return false;
      // Asked again after the wait: the main screen may have changed meanwhile.
      if (id === mainScreenId()) return false;
      return Promise.resolve().then(function () { return api.closeOutput(id); }).catch(function () {}).then(function () {
        setScreens(screens().filter(function (x) { return x.id !== id; }));
        return syncNdiSenders();
      }).then(function () { return true; });
    });
  }

  function drawDialogPreviews() {
    if (!dialogShown() && !modal().querySelector('canvas')) return;
    Array.prototype.forEach.call($('scrList').querySelectorAll('canvas[data-prev]'), function (c) {
      var s = byId(c.getAttribute('data-prev'));
      if (s) paint(c, 'dlg:' + s.id, s.layout, 192, heightFor(s, 192));
    });
    LayoutEditor.redraw(false);
  }

  X.add({ openScreensDialog: openScreensDialog, chip: chip, renderScreensDialog: renderScreensDialog,
    tileFromValue: tileFromValue, tileOptions: tileOptions, isFontInstalled: isFontInstalled,
    addScreen: addScreen, deleteScreen: deleteScreen, drawDialogPreviews: drawDialogPreviews });
})(ScreensShared);
