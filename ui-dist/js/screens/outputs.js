/* Screens: the desk's whole screens side. The screens dialog (what each screen shows, where it
 * opens, NDI), looks and the Home screen box with its quick-look buttons, item-driven looks,
 * monitor follow, the NDI send loop, the all-screens actions and the Screens tab. The screen
 * list is never cached: it is read afresh from the bridge after every await. */
'use strict';

/* global api, UI, OutputRender, ScreensLogic, NdiMedia, CamMedia, ZQStore, Crawlers, NdiFrames */

// Lyrics words from the lyrics program's NDI metadata. The text comes from anyone on the
// network: it is read as XML only, never as markup.
var LyricsFeed = (function () {
  function num(v, dflt) {
    if (v == null || String(v).trim() === '') return dflt;
    var n = Number(v);
    return isFinite(n) ? n : dflt;
  }
  function lines(root, name) {
    var el = root.getElementsByTagName(name)[0];
    if (!el) return [];
    return Array.prototype.map.call(el.getElementsByTagName('line'), function (l) { return l.textContent; });
  }
  function parse(text, source) {
    var doc;
    try { doc = new DOMParser().parseFromString(String(text == null ? '' : text), 'application/xml'); } catch (e) { return null; }
    var root = doc && doc.documentElement;
    if (!root || (root.localName || root.nodeName) !== 'halvicor_lyrics') return null;
    var at = function (k) { return root.getAttribute(k); };
    return { source: String(source == null ? '' : source), kind: at('kind') || 'lyrics', song: at('song') || '',
      section: at('section') || '', nextSection: at('next_section') || '', index: num(at('index'), 0), count: num(at('count'), 0),
      highlight: num(at('highlight'), -1), current: lines(root, 'current'), next: lines(root, 'next'), at: Date.now() };
  }
  return { parse: parse };
})();

var Screens = (function () {
  var $ = UI.$, on = UI.on, show = UI.show, setText = UI.setText, setHTML = UI.setHTML, esc = UI.esc;
  var SL = ScreensLogic;
  var R = OutputRender;
  var NDI_TOOLS = 'https://ndi.video/tools/';

  // ---- module state ----
  var monitors = [];
  var ndi = { available: false, version: '', error: '', running: [] };
  var sources = [];
  var cameras = [];
  var progState = null;
  var fontsReady = false;
  var selectedId = null;
  var cfgTab = 'look';
  var customFont = {};
  var slots = {};
  var lastMonKeys = null;
  var lastMoment = null;
  var pendingLook = null; // {id, look}: the Home box's keyboard choice, only previewed
  var drawn = {}; // canvas memory: key -> last drawn text

  function screens() { var l = api.getOutputs(); return Array.isArray(l) ? l : []; }
  function byId(id) { return screens().find(function (s) { return s.id === id; }) || null; }
  function setScreens(list) { api.setOutputs(list); }
  function ndiMedia() { return typeof NdiMedia !== 'undefined' ? NdiMedia : undefined; }
  function storeKey(k) { return typeof ZQStore !== 'undefined' && ZQStore ? ZQStore.key(k) : k; }
  function readKey(k) { try { return localStorage.getItem(storeKey(k)); } catch (e) { return null; } }
  function writeKey(k, v) { localStorage.setItem(storeKey(k), v); }
  function designs() { return SL.parseList(readKey('zq-designs'), []).filter(function (d) { return d && d.id; }); }
  function firstSource() { return sources[0] || ''; }
  function lookOpts() { return { list: screens(), designs: designs(), source: firstSource() }; }

  function mainScreenId() { return SL.mainScreenId(screens()); }
  function ensureOneMain() { var l = SL.withOneMain(screens()); if (l) setScreens(l); }
  function findMonitor(s) { return SL.findMonitor(s, monitors); }
  function updateScreen(id, change) {
    var list = screens();
    var i = list.findIndex(function (s) { return s.id === id; });
    if (i < 0) return null;
    var c = SL.copy(list[i]);
    change(c);
    var out = list.slice();
    out[i] = c;
    setScreens(out);
    return c;
  }
  function newScreenId() { return R.newOutputId(); }

  function errText(e) { return e && e.message ? e.message : String(e); }
  function errorToast(e) { UI.toast(errText(e), 4000); }
  function infoToast(text) { UI.toast(text, 2600); }
  function confirmBox(text, label, danger) { return UI.ask(text, label, danger, null, { buttonsOnly: true }); }

  function listMonitors() {
    return Promise.resolve().then(function () { return api.listMonitors(); })
      .then(function (m) { monitors = Array.isArray(m) ? m : []; }, function () { monitors = []; });
  }
  function refreshNdiStatus() {
    if (!api.isDesktop) {
      ndi = { available: false, version: '', error: 'NDI output needs the desktop app.', running: [] };
      return Promise.resolve();
    }
    return Promise.resolve().then(function () { return api.invoke('ndi_status', {}); }).then(function (st) {
      st = st || {};
      ndi = { available: !!st.available, version: String(st.version || ''), error: String(st.error || ''),
        running: Array.isArray(st.running) ? st.running : [] };
    }, function (e) { ndi = { available: false, version: '', error: errText(e), running: [] }; });
  }
  function refreshSources() {
    var N = ndiMedia();
    return Promise.resolve().then(function () { return N && N.sources ? N.sources() : []; })
      .then(function (l) { sources = Array.isArray(l) ? l.map(String) : []; }, function () { sources = []; })
      .then(function () {
        if (sources.length) autoPickFeeds();
        if (typeof CamMedia === 'undefined' || !CamMedia.available) { cameras = []; return null; }
        return CamMedia.list().then(function (c) { cameras = Array.isArray(c) ? c : []; }, function () { cameras = []; });
      });
  }
  // ---- lyrics and slide feeds ----
  var poll = { seq: -1, src: '', busy: false };
  function readFeeds() {
    var v = null;
    try { v = JSON.parse(readKey('zq-feeds')); } catch (e) { v = null; }
    var out = { lyrics: '', ew: '', ewNext: '' };
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      ['lyrics', 'ew', 'ewNext'].forEach(function (k) { if (typeof v[k] === 'string') out[k] = v[k]; });
    }
    return out;
  }
  function saveFeeds(choice) {
    try { writeKey('zq-feeds', JSON.stringify(choice)); } catch (e) { /* still sent to the state */ }
    api.action('setFeeds', { lyrics: choice.lyrics || null, ew: choice.ew || null, ewNext: choice.ewNext || null });
    poll.seq = -1;
    poll.src = '';
  }
  function autoPickFeeds() {
    var c = SL.pickFeeds(readFeeds(), sources);
    if (c) saveFeeds(c);
  }
  function pollLyrics() {
    if (!api.isDesktop || poll.busy || !progState) return;
    var source = progState.feeds && progState.feeds.lyrics;
    if (!source) return;
    poll.busy = true;
    Promise.resolve().then(function () { return api.invoke('ndi_lyrics', { name: source }); }).then(function (ans) {
      if (source !== poll.src) {
        poll.src = source;
        poll.seq = -1;
        if (ans == null) api.action('setLyrics', { source: source, kind: 'none' });
      }
      if (Array.isArray(ans) && ans[0] !== poll.seq) {
        poll.seq = ans[0];
        var rec = LyricsFeed.parse(ans[1], source);
        if (rec) {
          api.action('setLyrics', rec);
          if (dialogShown()) setTimeout(renderFeeds, 0);
        }
      }
    }, function () { /* tried again next time */ }).then(function () { poll.busy = false; });
  }
  function renderFeeds() {
    var box = $('scrFeeds');
    if (!box) return;
    var c = readFeeds();
    var N = ndiMedia();
    var off = !(N && N.available);
    function list(key, label, tip) {
      var cur = c[key];
      var names = sources.slice();
      if (cur && names.indexOf(cur) < 0) names.push(cur);
      var opts = '<option value=""' + (cur ? '' : ' selected') + '>— none —</option>' + names.map(function (n) {
        var text = R.shortName(n) + (sources.indexOf(n) < 0 ? ' (offline)' : '') + ' — ' + String(n).split(' (')[0];
        return '<option value="' + esc(n) + '"' + (n === cur ? ' selected' : '') + '>' + esc(text) + '</option>';
      }).join('');
      var chipHtml = '';
      if (key === 'lyrics' && cur) {
        var ly = progState && progState.lyrics;
        chipHtml = ly && ly.kind !== 'none'
          ? chip('words ✓' + (ly.song ? ' · ' + ly.song : ''), 'good', 'Receiving the words from Halvicor Lyrics')
          : chip('picture only', 'skip', 'No words received yet. The picture still works; the words need an Halvicor Lyrics version that sends them.');
      }
      return '<label class="scr-feed" title="' + esc(tip) + '"><span class="lbl">' + esc(label) + '</span> ' + chipHtml +
        '<select class="field" data-feed="' + key + '"' + (off ? ' disabled' : '') + '>' + opts + '</select></label>';
    }
    box.innerHTML = '<div class="scr-feeds" title="NDI feeds from Halvicor Lyrics and EasyWorship, for the Lyrics and EasyWorship layouts on any screen">' +
      '<div class="lbl">Lyrics &amp; EasyWorship feeds</div>' +
      list('lyrics', 'Halvicor Lyrics', 'Halvicor Lyrics\' NDI output: its slide picture, and the current and next lyrics as words') +
      list('ew', 'EasyWorship', 'EasyWorship\'s NDI output for the live slide') +
      list('ewNext', 'next slide', 'Optional: a second EasyWorship NDI output set to show the next slide (for the current + next layout)') +
      (off ? '<p class="help">NDI feeds need the desktop app.</p>' : '') + '</div>';
  }
  function onFeedChange(e) {
    var k = e.target && e.target.getAttribute && e.target.getAttribute('data-feed');
    if (!k) return;
    var c = readFeeds();
    c[k] = e.target.value;
    saveFeeds(c);
    renderFeeds();
  }

  function runningEntry(id) { return (ndi.running || []).find(function (r) { return r && r[0] === id; }) || null; }

  function openScreen(id) {
    var s = byId(id);
    if (!s) return Promise.resolve(false);
    return Promise.resolve().then(function () { return api.openOutput(s); }).then(function () {
      updateScreen(id, function (c) { c.open = true; });
      return true;
    }, function (e) { errorToast(e); return false; });
  }
  function closeScreen(id) {
    return Promise.resolve().then(function () { return api.closeOutput(id); }).catch(function () { /* marked off all the same */ })
      .then(function () { updateScreen(id, function (c) { c.open = false; }); });
  }

  function dialogShown() { var m = $('outputsModal'); return !!m && !m.classList.contains('hidden'); }
  function tabShown() { var t = $('tabScreens'); return !!t && !t.classList.contains('hidden'); }
  function afterChange() {
    renderHomePreviews(true);
    if (dialogShown()) renderScreensDialog();
    if (tabShown()) renderScreensTab(true);
  }

  // ---- drawing a screen into a canvas when its picture changed ----
  function paint(canvas, memKey, layout, width, height, extra) {
    if (!canvas || !progState) return;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    var now = Date.now();
    var N = ndiMedia();
    var sig = R.signature(progState, layout, now, N) + '|' + height + '|' + R.mediaGen() + '|' + (extra || '');
    if (drawn[memKey] === sig && canvas._zqDrawn) return;
    drawn[memKey] = sig;
    canvas._zqDrawn = true;
    try { R.draw(canvas.getContext('2d'), width, height, progState, layout, now, N); } catch (e) { console.error('draw', e); }
  }
  function heightFor(s, width) { var a = SL.aspect(s); return Math.round(width * a.h / a.w); }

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
      selectedId = typeof id === 'string' && byId(id) ? id : mainScreenId() || null;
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
    var line = ndi.available
      ? chip('NDI ready', 'good') + ' <span class="muted small">' + esc(SL.versionShort(ndi.version)) + '</span>'
      : chip('NDI not available', 'warn') + ' <span class="muted small">' + esc(api.isDesktop
        ? 'Install the free NDI Tools (' + NDI_TOOLS + ') or NDI Runtime, then restart the app.' : ndi.error) + '</span>';
    setHTML($('scrNdiLine'), line);
    if (!byId(selectedId)) selectedId = mainScreenId() || (list[0] && list[0].id) || null;
    var mainId = mainScreenId();
    var html = list.map(function (s) {
      var st = [];
      if (s.open) st.push(chip('ON SCREEN', 'live'));
      var r = runningEntry(s.id);
      if (r) st.push(chip(Number(r[2]) > 0 ? 'NDI · ' + r[2] : 'NDI', 'ndi'));
      else if (s.ndi && s.ndi.enabled) st.push(chip('NDI', 'skip'));
      if (!s.open && !(s.ndi && s.ndi.enabled)) st.push('<span class="muted small">not showing</span>');
      var isMain = s.id === mainId;
      return '<div class="scr-entry' + (s.id === selectedId ? ' on' : '') + '" data-sel="' + esc(s.id) + '">' +
        '<canvas class="scr-thumb" data-prev="' + esc(s.id) + '" width="192" height="' + heightFor(s, 192) + '"></canvas>' +
        '<div class="scr-entry-text"><div class="scr-name" title="' + esc(s.name + (isMain ? ' (default screen)' : '')) + '">' +
        esc((isMain ? '★ ' : '') + s.name) + '</div><div class="scr-status">' + st.join(' ') + '</div>' +
        '<div class="muted small scr-look">' + esc(SL.shortLabel(s.layout)) + '</div></div></div>';
    }).join('');
    $('scrList').innerHTML = html || '<p class="muted">No screens yet.</p>';
    Array.prototype.forEach.call($('scrList').querySelectorAll('canvas'), function (c) { c._zqDrawn = false; });
    renderEditor();
    if (typeof LayoutEditor !== 'undefined') LayoutEditor.reset();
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
    var s = byId(selectedId);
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
        check('labels', 'Labels', L.labels) + check('show.message', 'Stage messages', L.show.message) +
        '<button type="button" class="btn small" data-b="sources">↻ NDI sources (' + sources.length + ') · cameras (' + cameras.length + ')</button>' +
        field('NDI quality', '<select class="field" data-c="ndiq">' + optionList([['auto', 'Auto — full for the main picture, low bandwidth for small tiles'],
          ['low', 'Low bandwidth — fastest, softer picture'], ['medium', 'Balanced — half resolution, less delay'], ['high', 'Full quality — sharpest, most network']], L.ndiq) + '</select>');
      t += g.cells.map(function (c, i) {
        var star = g.focus && i === 0;
        return '<div class="scr-tile"><span class="scr-tile-n" title="' + (star ? 'Main picture' : 'Tile ' + (i + 1)) + '">' + (star ? '★' : i + 1) + '</span>' +
          '<select class="field" data-c="tile" data-i="' + i + '">' + tileOptions(L.tiles[i]) + '</select></div>';
      }).join('');
      out += field('Multiview tiles', t);
    } else {
      out += field('Show on this layout', Object.keys(R.SHOW_KEYS).map(function (k) { return check('show.' + k, R.SHOW_KEYS[k], L.show[k]); }).join(''));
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
      var c = cameras.find(function (x) { return x.id === id; });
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
    if (t && t.kind === 'cam' && !cameras.some(function (c) { return c.id === t.device; })) cams += o('cam:' + t.device, '📷 ' + (t.label || 'Camera') + ' (not connected)');
    cams += cameras.map(function (c) { return o('cam:' + c.id, '📷 ' + (c.label || 'Camera')); }).join('');
    if (!cameras.length) cams += o('-', 'No cameras found — connect one and press ↻', true);
    html += '<optgroup label="Cameras and capture cards on this computer">' + cams + '</optgroup>';
    var N = ndiMedia();
    var nd = '';
    function ndiLabel(n) {
      return R.shortName(n) + (sources.indexOf(n) < 0 ? ' (offline)' : '') + ' — ' + String(n).split(' (')[0];
    }
    if (t && t.kind === 'ndi' && !t.source) nd += '<option value="ndi:" selected disabled>Choose an NDI source…</option>';
    if (t && t.kind === 'ndi' && t.source && sources.indexOf(t.source) < 0) nd += o('ndi:' + t.source, ndiLabel(t.source));
    nd += sources.map(function (n) { return o('ndi:' + n, ndiLabel(n)); }).join('');
    if (!sources.length) nd += o('-', 'No NDI sources found — press ↻', true);
    html += '<optgroup label="' + esc('NDI sources on the network' + (N && N.available ? '' : ' (desktop app only)')) + '">' + nd + '</optgroup>';
    return html;
  }

  function paneWhere(s) {
    var idx = findMonitor(s);
    var opts = '<option value="-1"' + (s.screen ? '' : ' selected') + '>— choose a display —</option>';
    opts += monitors.map(function (m, i) {
      return '<option value="' + i + '"' + (i === idx ? ' selected' : '') + '>' + esc((m.primary ? '★ ' : '') + (m.name || 'Display') + ' — ' + m.width + '×' + m.height) + '</option>';
    }).join('');
    if (s.screen && idx < 0) opts += '<option value="gone" selected>' + esc(String(s.screen.name) + ' (not connected)') + '</option>';
    var out = field('Display', '<select class="field" data-c="monitor">' + opts + '</select>');
    var m = monitors[idx];
    var onlyOne = s.fill && m && m.primary && monitors.length === 1;
    out += check('fill', 'Fill the display (full screen)', !!s.fill) +
      (onlyOne ? '<p class="help">Only one display is connected, so this opens as a window rather than covering your control screen.</p>' : '');
    var dis = !ndi.available;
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
    var s = byId(selectedId);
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
      var m = monitors[+v];
      updateScreen(id, function (x) { x.screen = +v >= 0 && m ? SL.monitorRef(m) : null; });
    } else if (c === 'fill') updateScreen(id, function (x) { x.fill = !!v; });
    else if (c === 'ndi') updateScreen(id, function (x) { x.ndi = Object.assign({ name: x.name, res: '1920x1080' }, x.ndi || {}); x.ndi.enabled = !!v; });
    else if (c === 'ndiName') updateScreen(id, function (x) { x.ndi = x.ndi || {}; x.ndi.name = String(v).trim().slice(0, 80) || x.name; });
    else if (c === 'res') updateScreen(id, function (x) { x.ndi = x.ndi || {}; x.ndi.res = v; });
    else return;
    afterDialogChange(id, kind);
  }
  var changesInFlight = 0;
  function afterDialogChange(id, kind) {
    changesInFlight += 1;
    var s = byId(id);
    var p = Promise.resolve();
    if (s && kind === 'monitor' && s.screen && api.isDesktop && !s.open) p = openScreen(id);
    else if (s && s.open && (kind === 'monitor' || kind === 'fill' || kind === 'name')) {
      p = Promise.resolve().then(function () { return api.openOutput(byId(id)); }).catch(errorToast);
    }
    return p.then(syncNdiSenders).then(function () { renderScreensDialog(); renderHomePreviews(true); })
      .then(function () { changesInFlight -= 1; }, function (e) { changesInFlight -= 1; console.error('screens', e); });
  }

  function onDialogClick(e) {
    var t = e.target.closest('[data-b],[data-sel],[data-tab-cfg],[data-part]');
    if (!t || t.disabled) return;
    if (t.hasAttribute('data-sel')) { selectedId = t.getAttribute('data-sel'); renderScreensDialog(); return; }
    if (t.hasAttribute('data-tab-cfg')) { cfgTab = t.getAttribute('data-tab-cfg'); renderScreensDialog(); return; }
    if (t.hasAttribute('data-part')) {
      if (typeof LayoutEditor !== 'undefined') LayoutEditor.selectPart(+t.getAttribute('data-part'));
      return;
    }
    var b = t.getAttribute('data-b');
    var id = selectedId;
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
      selectedId = c.id;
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
    setScreens(list.concat([SL.newScreen(list, monitors, newScreenId())]));
    if (!selectedId) selectedId = screens()[0].id;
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
    var s = byId(selectedId);
    var pc = $('scrPrev');
    if (typeof LayoutEditor !== 'undefined') LayoutEditor.redraw(false);
    else if (s && pc) paint(pc, 'ed:' + s.id, s.layout, 960, heightFor(s, 960));
  }

  // ================================================================ saved setups

  function readSetups() { return SL.parseList(readKey('zq-screen-setups'), []).filter(function (x) { return x && typeof x === 'object' && x.id; }); }
  function currentSetup() {
    var id = readKey('zq-setup-current') || '';
    return id ? readSetups().find(function (x) { return x.id === id; }) || null : null;
  }
  function renderSetupBar() {
    var bar = $('scrSetupBar');
    if (!bar) return;
    var list = readSetups().slice().sort(function (a, b) { return String(a.name).localeCompare(String(b.name)); });
    var cur = currentSetup();
    var opts = (cur ? '' : '<option value="" selected>— not saved as a setup —</option>') + list.map(function (x) {
      return '<option value="' + esc(x.id) + '"' + (cur && cur.id === x.id ? ' selected' : '') + '>' + esc(SL.setupLabel(x)) + '</option>';
    }).join('');
    var changed = !!cur && !SL.sameSetup(screens(), cur);
    setHTML(bar, '<span class="scr-setup" title="Changes are kept automatically and reopen next time. Save a setup to switch rooms or events in one click.">' +
      '<span class="lbl">Setup</span> <select class="field" data-setup="pick" title="Pick a saved setup to load it">' + opts + '</select>' +
      (changed ? ' ' + chip('changed', 'warn', 'The screens have changed since this setup was saved') : '') +
      ' <button type="button" class="btn small" data-setup="save" title="Save the screens into this setup">' + (cur ? 'Save' : 'Save…') + '</button>' +
      '<button type="button" class="btn small" data-setup="saveas" title="Save the screens as a new setup">Save as…</button>' +
      '<button type="button" class="btn small danger" data-setup="del" title="Delete this saved setup"' + (cur ? '' : ' disabled') + '>Delete</button></span>');
  }
  function saveSetup(id, name) {
    var rec = { id: id || 's' + Date.now().toString(36), name: name, savedAt: Date.now(), outputs: SL.copy(screens()) };
    var list = readSetups();
    var i = list.findIndex(function (x) { return x.id === rec.id; });
    if (i >= 0) list[i] = rec; else list.push(rec);
    try { writeKey('zq-screen-setups', JSON.stringify(list)); } catch (e) { errorToast('Could not save: ' + errText(e)); return; }
    writeKey('zq-setup-current', rec.id);
    renderSetupBar();
    infoToast('Saved setup "' + name + '"');
  }
  function saveSetupAs() {
    return UI.ask('Name this setup (for example "Main hall" or "Conference"):', 'Save', false, '').then(function (name) {
      name = String(name || '').trim().slice(0, 80);
      if (!name) return null;
      var same = readSetups().find(function (x) { return String(x.name).toLowerCase() === name.toLowerCase(); });
      if (!same) { saveSetup(null, name); return null; }
      return confirmBox('Replace the saved setup "' + same.name + '"?', 'Replace', false).then(function (yes) { if (yes) saveSetup(same.id, name); });
    });
  }
  function loadSetup(id) {
    var st = readSetups().find(function (x) { return x.id === id; });
    if (!st) { renderSetupBar(); return Promise.resolve(); }
    if (!SL.loadableSetup(st)) { errorToast('Could not load: this setup holds no screens'); renderSetupBar(); return Promise.resolve(); }
    var cur = currentSetup();
    var ask = cur && SL.sameSetup(screens(), cur) ? Promise.resolve(true)
      : confirmBox('Load "' + st.name + '"? It replaces the screens you have now' + (cur ? ' (unsaved changes are lost)' : '') + '.', 'Load', false);
    return ask.then(function (yes) {
      if (!yes) { renderSetupBar(); return null; }
      return screens().reduce(function (p, s) {
        return p.then(function () { return api.closeOutput(s.id); }).catch(function () {});
      }, Promise.resolve()).then(function () {
        setScreens(SL.copy(st.outputs));
        writeKey('zq-setup-current', st.id);
        ensureOneMain();
        return listMonitors();
      }).then(function () {
        return screens().filter(function (s) { return s.open; }).map(function (s) { return s.id; }).reduce(function (p, sid) {
          return p.then(function () {
            var s = byId(sid);
            if (api.isDesktop && (!s.screen || findMonitor(s) >= 0)) {
              return Promise.resolve().then(function () { return api.openOutput(s); })
                .catch(function () { updateScreen(sid, function (x) { x.open = false; }); });
            }
            updateScreen(sid, function (x) { x.open = false; });
            return null;
          });
        }, Promise.resolve());
      }).then(syncNdiSenders).then(function () {
        selectedId = mainScreenId() || null;
        renderScreensDialog();
        renderSetupBar();
        renderHomePreviews(true);
        infoToast('Loaded "' + st.name + '"');
      });
    });
  }
  function onSetupEvent(e) {
    var t = e.target.closest && e.target.closest('[data-setup]');
    if (!t || t.disabled) return;
    var a = t.getAttribute('data-setup');
    if (e.type === 'change' && a === 'pick') { if (t.value) loadSetup(t.value); else renderSetupBar(); return; }
    if (e.type !== 'click') return;
    var cur = currentSetup();
    if (a === 'save') { if (cur) saveSetup(cur.id, cur.name); else saveSetupAs(); }
    else if (a === 'saveas') saveSetupAs();
    else if (a === 'del' && cur) {
      confirmBox('Delete the saved setup "' + cur.name + '"? The screens stay as they are.', 'Delete', true).then(function (yes) {
        if (!yes) return;
        writeKey('zq-screen-setups', JSON.stringify(readSetups().filter(function (x) { return x.id !== cur.id; })));
        writeKey('zq-setup-current', '');
        renderSetupBar();
      });
    }
  }

  // ================================================================ looks

  function currentLook(s) { return SL.currentLook(s, screens(), designs()); }
  function setLook(id, look) {
    if (!id || !look || !byId(id)) return;
    updateScreen(id, function (x) { x.layout = SL.lookLayout(x, look, lookOpts()); delete x.baseLayout; });
    afterChange();
  }
  function onProgrammeState(rep) {
    if (!rep || !rep.state) return;
    progState = rep.state;
    var key = SL.momentKey(progState);
    if (lastMoment === null) { lastMoment = key; return; }
    if (key === lastMoment) return;
    lastMoment = key;
    var out = SL.applyMoment(screens(), progState, { designs: designs(), source: firstSource() });
    if (out) { setScreens(out); afterChange(); }
  }

  // ================================================================ Home box

  var homeSig = '';
  var frameSig = '';
  var compact = false;
  function homeScreenId() {
    var stored = readKey('zq-home-screen');
    if (stored && byId(stored)) return stored;
    return mainScreenId() || (screens()[0] && screens()[0].id) || '';
  }
  function quickLooks() { return SL.quickLooks(readKey('zq-quick-looks')); }

  function renderHomePreviews(force) {
    var col = $('screensCol');
    if (!col) return;
    var list = screens();
    var ql = quickLooks();
    var sig = JSON.stringify([list.map(function (s) { return [s.id, s.name, s.open, !!(s.ndi && s.ndi.enabled), s.screen ? s.screen.name : '', s.layout, s.main]; }),
      designs().map(function (d) { return [d.id, d.name, d.layout]; }), ql]);
    var box = $('mainPrevBox');
    if (box && box.contains(document.activeElement) && document.activeElement.tagName === 'SELECT') return;
    if (!force && sig === homeSig && box) return;
    homeSig = sig;
    var ordered = SL.ordered(list);
    var hid = homeScreenId();
    var fsig = JSON.stringify([ordered.map(function (s) { return [s.id, s.name, s.open || !!(s.ndi && s.ndi.enabled)]; }), hid]);
    if (!box || fsig !== frameSig) {
      frameSig = fsig;
      var mainId = mainScreenId();
      var tabs = ordered.length > 1 ? '<div class="mp-tabs" title="Choose the screen to see and change here">' + ordered.map(function (s) {
        var isMain = s.id === mainId;
        var lit = s.open || (s.ndi && s.ndi.enabled);
        return '<button type="button" class="mp-tab' + (s.id === hid ? ' on' : '') + '" data-home="' + esc(s.id) + '" title="' + esc(s.name + (isMain ? ' (main screen)' : '')) + '">' +
          '<span class="dot' + (lit ? ' lit' : '') + '"></span>' + esc((isMain ? '★ ' : '') + s.name) + '</button>';
      }).join('') + '</div>' : '';
      col.innerHTML = '<div class="mainprev" id="mainPrevBox" title="What this screen is showing right now. Click to set up screens.">' + tabs +
        '<div class="mp-head"><span class="dot"></span><span class="mp-name">Main screen</span></div>' +
        '<div class="mp-frame"><canvas class="mp-canvas" width="640" height="360"></canvas></div>' +
        '<div class="mp-ms"><label class="lbl">What this screen shows</label><select class="field mp-look"></select>' +
        '<button type="button" class="btn small mp-show">Show on display</button></div>' +
        '<div class="ms-quick" id="msQuick"></div><div class="mp-foot hidden"></div></div>';
      box = $('mainPrevBox');
      bindHome(box);
    }
    var s = byId(hid);
    var sel = box.querySelector('.mp-look');
    sel.innerHTML = s ? lookOptions(s, currentLook(s)) : '<option disabled selected>No screens set up</option>';
    var btn = box.querySelector('.mp-show');
    show(btn, !!s && !s.open);
    if (s) btn.title = s.screen ? 'Open ' + s.name + ' on ' + s.screen.name : 'Open this output (choose its display in Screens & NDI)';
    var cur = s ? currentLook(s) : '';
    $('msQuick').innerHTML = ql.map(function (q, i) {
      return '<button type="button" class="ms-btn' + (q.look === cur ? ' on' : '') + '" data-quick="' + i + '" style="background:' + SL.goodColor(q.color) +
        ';color:' + SL.inkFor(q.color) + '" title="' + esc(lookName(q.look)) + '"' + (s ? '' : ' disabled') + '>' + esc(q.label) + '</button>';
    }).join('') + '<button type="button" class="ms-edit" data-quick-edit="1" title="Change these buttons: names, colours and what each one shows">✎</button>';
    drawHome();
  }

  function bindHome(box) {
    var sel = box.querySelector('.mp-look');
    var keyed = false;
    on(box, 'click', function (e) {
      var t = e.target;
      var tab = t.closest('[data-home]');
      if (tab) { writeKey('zq-home-screen', tab.getAttribute('data-home')); renderHomePreviews(true); return; }
      if (t.closest('.mp-follow')) { updateScreen(homeScreenId(), function (x) { x.layout = Object.assign({}, x.layout, { followScreen: true }); }); afterChange(); return; }
      if (t.closest('.mp-show')) { openScreen(homeScreenId()).then(function () { afterChange(); }); return; }
      var q = t.closest('[data-quick]');
      if (q) { if (!q.disabled) setLook(homeScreenId(), (quickLooks()[+q.getAttribute('data-quick')] || {}).look); return; }
      if (t.closest('[data-quick-edit]')) { openQuickEditor(); return; }
      if (t.closest('.mp-ms') || t.closest('select') || t.closest('button')) return;
      openScreensDialog();
    });
    on(sel, 'keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); applyPending(); sel.blur(); return; }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); pendingLook = null; keyed = false; sel.blur(); renderHomePreviews(true); return; }
      keyed = true;
    });
    on(sel, 'change', function () {
      if (keyed) { pendingLook = { id: homeScreenId(), look: sel.value }; drawHome(); return; }
      setLook(homeScreenId(), sel.value);
      sel.blur();
    });
    on(sel, 'blur', function () {
      keyed = false;
      if (pendingLook) applyPending();
      setTimeout(function () { renderHomePreviews(true); }, 0);
    });
    function applyPending() {
      var p = pendingLook;
      pendingLook = null;
      keyed = false;
      if (p) setLook(p.id, p.look);
    }
  }

  function drawHome() {
    var box = $('mainPrevBox');
    if (!box || !fontsReady) return;
    var r = box.getBoundingClientRect();
    var wide = r.width > 300 && r.height < 230;
    var tall = r.height >= 250 || r.width <= 300;
    if (!compact && wide) { compact = true; box.classList.add('compact'); delete drawn['home:' + homeScreenId()]; }
    else if (compact && tall) { compact = false; box.classList.remove('compact'); delete drawn['home:' + homeScreenId()]; }
    var s = byId(homeScreenId());
    var name = box.querySelector('.mp-name');
    var foot = box.querySelector('.mp-foot');
    var dot = box.querySelector('.mp-head .dot');
    if (!s) { setText(name, 'No screens set up'); setText(foot, 'Add one in Screens & NDI'); show(foot, true); return; }
    var lit = s.open || (s.ndi && s.ndi.enabled);
    dot.classList.toggle('lit', !!lit);
    setText(name, s.name + ' · ' + (s.open ? (s.screen ? 'on ' + s.screen.name : 'on screen') : s.ndi && s.ndi.enabled ? 'NDI' : 'not showing'));
    var pend = pendingLook && pendingLook.id === s.id ? pendingLook.look : '';
    var layout = pend ? SL.lookLayout(s, pend, lookOpts()) : s.layout;
    paint(box.querySelector('canvas'), 'home:' + s.id, layout, 640, heightFor(s, 640), s.id + '|' + pend);
    var html = '';
    var mode = progState && (progState.screen === 'holding' || progState.screen === 'blank') ? progState.screen : '';
    var L = R.resolve(layout);
    if (pend) html = esc('Preview — press Enter to put it on the screen, Esc to cancel');
    else if (mode) {
      var word = mode === 'holding' ? 'Holding' : 'Blank';
      if (L.followScreen) html = esc('Showing ' + word + ' — press Live to go back');
      else {
        html = '<span class="warn">' + esc('This screen ignores ' + word + (L.preset === 'multiview' ? ' (multiview tiles follow on their own)' : '')) + '</span>' +
          (L.preset === 'multiview' ? '' : ' <button type="button" class="btn small mp-follow" title="Let Live / Holding / Blank change this screen">Follow</button>');
      }
    }
    setHTML(foot, html);
    show(foot, !!html);
  }

  // ---- quick-look editor ----
  function openQuickEditor() {
    var work = quickLooks();
    var wrap = document.createElement('div');
    wrap.className = 'modal blocking quick-ed';
    wrap.style.zIndex = String(UI.questionLayer());
    document.body.appendChild(wrap);
    var list = screens();
    var ref = byId(mainScreenId()) || { id: '', layout: { preset: 'speaker' } };
    function readBack() {
      Array.prototype.forEach.call(wrap.querySelectorAll('.qe-row'), function (row, i) {
        work[i].color = SL.goodColor(row.querySelector('[data-f="color"]').value);
        work[i].label = row.querySelector('[data-f="label"]').value.trim().slice(0, 24) || 'Button';
        work[i].look = row.querySelector('[data-f="look"]').value;
      });
    }
    function draw() {
      var rows = work.map(function (q, i) {
        return '<div class="qe-row"><input type="color" data-f="color" title="Button colour" value="' + esc(SL.goodColor(q.color)) + '">' +
          '<input class="field" type="text" data-f="label" maxlength="24" placeholder="Name" value="' + esc(q.label) + '">' +
          '<select class="field" data-f="look">' + SL.lookOptions(ref, list, designs(), q.look) + '</select>' +
          '<button type="button" class="btn small" data-q="up" data-i="' + i + '" title="Move left"' + (i === 0 ? ' disabled' : '') + '>↑</button>' +
          '<button type="button" class="btn small" data-q="down" data-i="' + i + '" title="Move right"' + (i === work.length - 1 ? ' disabled' : '') + '>↓</button>' +
          '<button type="button" class="btn small" data-q="rm" data-i="' + i + '" title="Remove">✕</button></div>';
      }).join('');
      wrap.innerHTML = '<div class="box" style="width:640px"><div class="head"><h2>Screen buttons</h2></div><div class="body">' +
        '<p class="help">Each button puts its look on a screen with one click (every screen box on Home has the same buttons). Pick a name, a colour and what it shows.</p>' +
        (rows || '<p class="muted">No buttons.</p>') +
        '<div class="qe-add"><button type="button" class="btn small" data-q="add"' + (work.length >= SL.MAX_QUICK ? ' disabled' : '') + '>＋ Add a button</button>' +
        '<button type="button" class="btn small" data-q="std">Back to the standard buttons</button></div></div>' +
        '<div class="foot"><button type="button" class="btn" data-q="cancel">Cancel</button><button type="button" class="btn primary" data-q="save">Save</button></div></div>';
    }
    function close() { wrap.remove(); }
    draw();
    wrap.addEventListener('click', function (e) {
      if (e.target === wrap) { close(); return; }
      var b = e.target.closest('[data-q]');
      if (!b || b.disabled) return;
      readBack();
      var q = b.getAttribute('data-q');
      var i = +b.getAttribute('data-i');
      if (q === 'cancel') { close(); return; }
      if (q === 'save') {
        try { writeKey('zq-quick-looks', JSON.stringify(work)); } catch (err) { errorToast('Could not save: ' + errText(err)); return; }
        close();
        renderHomePreviews(true);
        return;
      }
      if (q === 'add' && work.length < SL.MAX_QUICK) work.push({ label: 'New', color: SL.DEFAULT_COLOR, look: 'p:speaker' });
      if (q === 'std') work = SL.copy(SL.STANDARD_LOOKS);
      if (q === 'rm') work.splice(i, 1);
      if (q === 'up' && i > 0) work.splice(i - 1, 0, work.splice(i, 1)[0]);
      if (q === 'down' && i < work.length - 1) work.splice(i + 1, 0, work.splice(i, 1)[0]);
      draw();
    });
    wrap.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Escape') { e.preventDefault(); close(); }
    });
    var first = wrap.querySelector('input,button');
    if (first) first.focus();
  }

  // ================================================================ monitor follow

  function followMonitors() {
    if (!api.isDesktop) return Promise.resolve();
    return Promise.resolve().then(function () { return api.listMonitors(); }).then(function (answer) {
      var list = Array.isArray(answer) ? answer : [];
      var keys = SL.monitorKeys(list);
      var last = lastMonKeys;
      lastMonKeys = keys;
      if (last === null) return null;
      var same = keys.length === last.length && keys.every(function (k) { return last.indexOf(k) >= 0; });
      if (same) return null;
      monitors = list;
      var off = [], back = [];
      var ids = screens().filter(function (s) { return s.screen; }).map(function (s) { return s.id; });
      return ids.reduce(function (p, id) {
        return p.then(function () {
          var s = byId(id);
          if (!s) return null;
          var found = findMonitor(s) >= 0;
          if (!found && s.open) {
            return Promise.resolve().then(function () { return api.closeOutput(id); }).catch(function () {}).then(function () {
              updateScreen(id, function (x) { x.open = false; });
              off.push(s.name);
            });
          }
          if (found && !s.open) {
            return Promise.resolve().then(function () { return api.openOutput(s); }).then(function () {
              updateScreen(id, function (x) { x.open = true; });
              back.push(s.name);
            }, function () { /* stays off; the next change tries again */ });
          }
          return null;
        });
      }, Promise.resolve()).then(function () {
        if (back.length) infoToast('Display connected: ' + back.join(', ') + ' ' + (back.length === 1 ? 'is' : 'are') + ' live');
        if (off.length) errorToast('Display disconnected: ' + off.join(', ') + ' taken off (back when it\'s connected)');
        afterChange();
      });
    }, function () { /* skip this poll */ });
  }

  // ================================================================ NDI send loop

  function syncNdiSenders() {
    if (!api.isDesktop || !ndi.available) return Promise.resolve();
    var list = screens();
    var wanted = list.filter(function (s) { return s.ndi && s.ndi.enabled; });
    var ids = wanted.map(function (s) { return s.id; });
    var p = Promise.resolve();
    Object.keys(slots).forEach(function (id) {
      if (ids.indexOf(id) >= 0) return;
      delete slots[id];
      NdiFrames.drop(id);
      p = p.then(function () { return api.invoke('ndi_stop', { id: id }); }).catch(function () {});
    });
    wanted.forEach(function (s) {
      p = p.then(function () {
        var name = SL.ndiName(s);
        var size = SL.ndiSize(s.ndi.res);
        var slot = slots[s.id];
        var start = !slot || slot.name !== name
          ? Promise.resolve().then(function () { return api.invoke('ndi_start', { id: s.id, name: name, fps: 30 }); })
          : Promise.resolve();
        return start.then(function () {
          var cur = slots[s.id];
          if (!cur || cur.w !== size.w || cur.h !== size.h || cur.name !== name) slots[s.id] = newSlot(name, size.w, size.h);
        }, function (e) { delete slots[s.id]; errorToast('NDI: ' + errText(e)); });
      });
    });
    return p.then(refreshNdiStatus).then(updateBadge);
  }
  // The slot's page canvas is made by NdiFrames when a frame is drawn on the page.
  function newSlot(name, w, h) {
    return { canvas: null, context: null, sig: '', busy: false, name: name, w: w, h: h, sentAt: 0 };
  }

  function sendNdiFrames() {
    if (!progState || !fontsReady) return Promise.resolve();
    var now = Date.now();
    var N = ndiMedia();
    var todo = screens().filter(function (s) { var sl = slots[s.id]; return sl && !sl.busy; });
    return todo.reduce(function (p, s) {
      return p.then(function () {
        var slot = slots[s.id];
        if (!slot || slot.busy) return null;
        var sig = R.signature(progState, s.layout, now, N);
        if (sig === slot.sig && now - slot.sentAt < 5000) return null;
        slot.busy = true;
        return Promise.resolve().then(function () {
          return NdiFrames.pixels(slot, s.id, progState, s.layout, now, N);
        }).then(function (px) {
          var alpha = R.resolve(s.layout).bg === 'transparent' ? '1' : '0';
          return api.invoke('ndi_frame', px,
            { headers: { 'x-id': s.id, 'x-width': String(slot.w), 'x-height': String(slot.h), 'x-alpha': alpha } });
        }).then(function () { slot.sig = sig; slot.sentAt = now; }, function (e) { console.error('NDI frame', e); })
          .then(function () { slot.busy = false; });
      });
    }, Promise.resolve());
  }

  function somethingMoves() {
    var S = progState;
    if (!S) return false;
    var now = Date.now();
    if (S.slide && S.slide.transition && R.transitioning(S, now)) return true;
    if (R.crawlersOn && R.crawlersOn(S).length) return true;
    var list = screens();
    var camTile = list.some(function (s) {
      if (!(s.ndi && s.ndi.enabled)) return false;
      var L = R.resolve(s.layout);
      return (L.tiles || []).some(function (t) { return t && t.kind === 'cam'; });
    });
    if (camTile) return true;
    if (R.pageHasCrawl && S.slide && Array.isArray(S.slide.pages)) {
      var i = Number(S.slide.index) || 0;
      if (R.pageHasCrawl(S.slide.pages[i]) || R.pageHasCrawl(S.slide.pages[i + 1])) return true;
    }
    if (R.videoPlaying && R.videoPlaying()) return true;
    return list.some(function (s) { return s.layout && Array.isArray(s.layout.parts) && s.layout.parts.some(function (p) { return p && p.kind === 'cam'; }); });
  }

  function updateBadge() { setText($('outBadge'), SL.screensBadge(screens(), Object.keys(slots).length, ndi.running)); }

  // ================================================================ all screens

  function goLive() {
    return listMonitors().then(function () {
      var plan = SL.goLivePlan(screens(), monitors, api.isDesktop);
      return plan.open.reduce(function (p, id) { return p.then(function () { return openScreen(id); }); }, Promise.resolve()).then(function () {
        // Without any display chosen the operator is sent to choose them.
        if (!plan.anyDisplay) return openScreensDialog();
        if (plan.notes.length) errorToast('Not shown: ' + plan.notes.join(', '));
        return null;
      });
    }).then(function () { afterChange(); });
  }
  function allScreensOff() {
    var p;
    if (api.isDesktop) p = Promise.resolve().then(function () { return api.invoke('close_all_outputs', {}); }).catch(function () {});
    else {
      p = screens().reduce(function (q, s) {
        return q.then(function () { return api.closeOutput(s.id); }).catch(function () {});
      }, Promise.resolve());
    }
    return p.then(function () {
      var list = screens();
      if (list.some(function (s) { return s.open; })) setScreens(list.map(function (s) { var c = SL.copy(s); c.open = false; return c; }));
      afterChange();
    });
  }

  // ================================================================ Screens tab

  var tabSig = '';
  function renderTab() { return Promise.all([listMonitors(), refreshNdiStatus()]).then(function () { renderScreensTab(true); }); }
  function renderScreensTab(force) {
    var view = $('scrView');
    if (!view) return;
    var list = screens();
    var mainId = mainScreenId();
    var sig = JSON.stringify([list.map(function (s) { return [s.id, s.name, s.open, s.main, s.screen, s.ndi, currentLook(s)]; }), monitors, ndi.running, mainId]);
    if (!force && sig === tabSig) { drawTabPreviews(); return; }
    tabSig = sig;
    Object.keys(drawn).forEach(function (k) { if (k.indexOf('tab:') === 0) delete drawn[k]; });
    var n = list.length, open = list.filter(function (s) { return s.open; }).length;
    var onNdi = list.filter(function (s) { return s.ndi && s.ndi.enabled; }).length;
    var html = '<div class="scr-summary"><span><b>' + n + '</b> screen' + (n === 1 ? '' : 's') + ' · <b>' + open + '</b> showing · <b>' + onNdi +
      '</b> on NDI · <b>' + monitors.length + '</b> display' + (monitors.length === 1 ? '' : 's') + ' connected</span><span class="sp"></span>' +
      '<button type="button" class="btn small" data-t="relist" title="Look for displays and NDI again">↻</button>' +
      '<button type="button" class="btn small go-live" data-t="live" title="Every screen live on its connected display (⌘/Ctrl ⇧ L)">● Go Live</button>' +
      '<button type="button" class="btn small" data-t="off">⏻ All off</button>' +
      '<button type="button" class="btn small" data-t="add">＋ Add screen</button></div>';
    if (!n) html += '<p class="muted">No screens yet. Add one to put the countdown, slides or anything else on a projector, TV or NDI.</p>';
    html += '<div class="scr-cards">' + list.map(function (s) {
      var mi = findMonitor(s);
      var m = monitors[mi];
      var disp;
      if (s.open) disp = m ? 'On ' + SL.monitorLabel(m, mi) : 'In a window';
      else if (m) disp = 'Ready for ' + SL.monitorLabel(m, mi);
      else if (s.screen) disp = '<span class="warn">' + esc(s.screen.name + ' isn\'t connected') + '</span>';
      else disp = 'No display chosen';
      if (disp.indexOf('<span') !== 0) disp = esc(disp);
      var nd;
      if (s.ndi && s.ndi.enabled) {
        var r = runningEntry(s.id);
        nd = 'NDI \u201c' + SL.ndiName(s) + '\u201d' + (r ? ' · ' + (Number(r[2]) || 0) + ' watching' : ' · starting');
      } else nd = 'Not sent over NDI';
      var gone = !!s.screen && mi < 0;
      return '<div class="scr-card' + (s.open ? ' live' : '') + '" data-card="' + esc(s.id) + '"><div class="scr-card-prev">' +
        '<canvas data-tabprev="' + esc(s.id) + '" width="480" height="' + heightFor(s, 480) + '"></canvas>' + (s.open ? '<span class="scr-live">● LIVE</span>' : '') + '</div>' +
        '<div class="scr-card-name">' + esc(s.name) + (s.id === mainId ? ' <span title="Main screen">★</span>' : '') + '</div>' +
        '<div class="muted small">' + esc(lookName(currentLook(s))) + '</div><div class="small">' + disp + '</div><div class="small">' + esc(nd) + '</div>' +
        '<div class="scr-card-btns">' + (s.open ? '<button type="button" class="btn small" data-t="takeoff">Take off</button>'
          : '<button type="button" class="btn small" data-t="show"' + (gone ? ' disabled title="Its display is not connected"' : '') + '>Show</button>') +
        '<button type="button" class="btn small" data-t="setup">Set up…</button>' +
        (s.id === mainId ? '' : '<button type="button" class="btn small" data-t="main" title="Make this the main screen">☆ Main</button>') + '</div></div>';
    }).join('') + '</div>';
    html += '<h3 class="scr-h">Displays on this computer</h3>';
    var map = SL.monitorMap(monitors);
    if (!map) html += '<p class="muted">No displays found. Connect a projector or TV and press ↻.</p>';
    else {
      html += '<div class="scr-map" style="aspect-ratio:' + map.ratio.toFixed(4) + '">' + monitors.map(function (m, i) {
        var rc = map.rects[i];
        var here = list.filter(function (s) { return findMonitor(s) === i; });
        var live = here.some(function (s) { return s.open; });
        var pills = here.length ? here.map(function (s) {
          return s.open ? '<span class="pill live" title="Showing here now">' + esc('● ' + s.name) + '</span>'
            : '<span class="pill" title="Set to show here (not showing)">' + esc(s.name) + '</span>';
        }).join('') : '<span class="muted small">nothing set to show here</span>';
        return '<div class="scr-mon' + (live ? ' live' : '') + '" style="left:' + rc.x + '%;top:' + rc.y + '%;width:' + rc.w + '%;height:' + rc.h + '%">' +
          '<b>' + esc((m.primary ? '★ ' : '') + SL.monitorLabel(m, i)) + '</b><span class="small">' + esc(m.width + '×' + m.height + (m.primary ? ' · main display' : '')) + '</span>' + pills + '</div>';
      }).join('') + '</div>';
    }
    html += '<p class="help">A <b>screen</b> is what you design (a layout). It shows on a <b>display</b> (a projector or TV connected to this computer), over <b>NDI</b> to vMix, OBS or an ATEM, or both. ★ marks the main screen.</p>';
    view.innerHTML = html;
    drawTabPreviews();
  }
  function drawTabPreviews() {
    var view = $('scrView');
    if (!view) return;
    Array.prototype.forEach.call(view.querySelectorAll('canvas[data-tabprev]'), function (c) {
      var s = byId(c.getAttribute('data-tabprev'));
      if (s) paint(c, 'tab:' + s.id, s.layout, 480, heightFor(s, 480));
    });
  }
  function onTabClick(e) {
    var b = e.target.closest('[data-t]');
    if (!b || b.disabled) return;
    var t = b.getAttribute('data-t');
    var card = b.closest('[data-card]');
    var id = card ? card.getAttribute('data-card') : null;
    var redraw = function () { renderHomePreviews(true); renderScreensTab(true); };
    if (t === 'relist') renderTab();
    else if (t === 'live') goLive();
    else if (t === 'off') allScreensOff();
    else if (t === 'add') openScreensDialog().then(addScreen);
    else if (t === 'setup') openScreensDialog(id);
    else if (t === 'main') { Screens.setMain(id); redraw(); }
    else if (t === 'show') openScreen(id).then(redraw);
    else if (t === 'takeoff') closeScreen(id).then(redraw);
  }

  // ================================================================ Screens members

  function lookName(look) { return SL.lookName(look, screens(), designs()); }
  function lookOptions(s, selected) { return SL.lookOptions(s, screens(), designs(), selected); }

  var Screens = {
    list: function () {
      var mainId = mainScreenId();
      return SL.ordered(screens()).map(function (s) { return { id: s.id, name: s.name, main: s.id === mainId }; });
    },
    setMainLook: function (look) { var id = mainScreenId(); if (look && id) setLook(id, look); },
    setLook: setLook,
    setMain: function (id) {
      var list = screens();
      if (!list.some(function (s) { return s.id === id; })) return;
      setScreens(list.map(function (s) { var c = SL.copy(s); c.main = c.id === id; return c; }));
      renderHomePreviews(true);
      if (dialogShown()) renderScreensDialog();
    },
    renderTab: renderTab,
    lookOptionsHtml: function (selected, id) {
      var s = byId(id || mainScreenId());
      return s ? lookOptions(s, String(selected == null ? '' : selected)) : '';
    },
    lookName: lookName,
    // Shared with the screens extras (setups, feeds, layout editor) that build on this module.
    _inner: {
      screens: screens, updateScreen: updateScreen, mainScreenId: mainScreenId, ensureOneMain: ensureOneMain,
      findMonitor: findMonitor, openScreensDialog: openScreensDialog, renderScreensDialog: renderScreensDialog,
      refreshNdiStatus: refreshNdiStatus, refreshSources: refreshSources, syncNdiSenders: syncNdiSenders,
      sendNdiFrames: sendNdiFrames, followMonitors: followMonitors, goLive: goLive, allScreensOff: allScreensOff,
      errorToast: errorToast, infoToast: infoToast, readFeeds: readFeeds, saveFeeds: saveFeeds, confirmBox: confirmBox, renderHomePreviews: renderHomePreviews,
      currentLook: currentLook, isFontInstalled: isFontInstalled, addScreen: addScreen, deleteScreen: deleteScreen,
      tileOptions: tileOptions, tileFromValue: tileFromValue, dialogShown: dialogShown,
      state: function () { return { monitors: monitors, ndi: ndi, sources: sources, cameras: cameras, slots: slots, selectedId: selectedId, changesInFlight: changesInFlight, progState: progState }; }
    }
  };

  // ================================================================ desk start

  function start() {
    on($('btnOutputs'), 'click', function () { openScreensDialog(); });
    on($('btnShowAll'), 'click', goLive);
    on($('btnAllOnTop'), 'click', goLive);
    on($('btnAllOff'), 'click', allScreensOff);
    on($('btnAllOffTop'), 'click', allScreensOff);
    on($('btnCrawlers'), 'click', function () { if (typeof Crawlers !== 'undefined' && Crawlers && Crawlers.open) Crawlers.open(); });
    on($('scrView'), 'click', onTabClick);
    document.addEventListener('keydown', function (e) {
      if (!(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey) return;
      var k = String(e.key).toLowerCase();
      if (k !== 'l' && k !== 'o') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (k === 'l') goLive(); else allScreensOff();
    }, true);
    api.onState(onProgrammeState);
    Promise.resolve(api.getState()).then(onProgrammeState, function () {});
    if (api.onOutputClosed) {
      api.onOutputClosed(function (id) {
        var s = byId(id);
        if (s && s.open) updateScreen(id, function (x) { x.open = false; });
        if (dialogShown()) renderScreensDialog();
      });
    }
    Promise.resolve(R.fontsReady()).then(function () { fontsReady = true; renderHomePreviews(true); });

    ensureOneMain();
    Promise.all([listMonitors(), refreshNdiStatus()]).then(function () {
      var list = screens();
      return list.reduce(function (p, s0) {
        return p.then(function () {
          var s = byId(s0.id);
          if (!s || !s.open) return null;
          if (api.isDesktop && (!s.screen || findMonitor(s) >= 0)) {
            return Promise.resolve().then(function () { return api.openOutput(s); })
              .catch(function () { updateScreen(s.id, function (x) { x.open = false; }); });
          }
          updateScreen(s.id, function (x) { x.open = false; });
          return null;
        });
      }, Promise.resolve());
    }).then(syncNdiSenders).then(updateBadge, function (e) { console.error('screens start', e); });
    renderHomePreviews(true);

    setInterval(function () {
      sendNdiFrames();
      if (dialogShown()) { drawDialogPreviews(); renderSetupBar(); }
      if (fontsReady) { renderHomePreviews(false); drawHome(); }
    }, 100);
    setInterval(function () { if (somethingMoves()) sendNdiFrames(); }, 33);
    setInterval(pollLyrics, 200);
    setTimeout(function () { var c = readFeeds(); if (c.lyrics || c.ew || c.ewNext) saveFeeds(c); }, 800);
    setInterval(updateBadge, 2000);
    setInterval(followMonitors, 2500);
    setInterval(function () { if (Object.keys(slots).length) refreshNdiStatus().then(updateBadge); }, 3000);
    setInterval(function () {
      var live = screens().filter(function (s) { return s.open; }).length;
      setText($('scrTabBadge'), live ? live + ' live' : '');
      if (tabShown()) renderScreensTab(false);
    }, 300);
    setInterval(function () { if (tabShown()) renderTab(); }, 4000);
  }

  if (typeof document !== 'undefined' && $('screensCol') && typeof api !== 'undefined') start();
  return Screens;
})();
