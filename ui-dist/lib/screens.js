/* ScreensLogic: the screens set-up's pure rules (main screen, monitors, new and copied screens,
 * looks, item-driven switching, quick looks, badges, the display map). No DOM: js/screens/
 * and node tests both load it. Load after render.js and desk.js. */
(function (root) {
  'use strict';
  /* global TextKit */
  // cuts by whole code points; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('./text.js') : null;

  var R = typeof root.OutputRender !== 'undefined' ? root.OutputRender
    : typeof require === 'function' ? require('./render.js') : null;
  var Logic = typeof root.DeskLogic !== 'undefined' ? root.DeskLogic
    : typeof require === 'function' ? require('./desk.js') : null;
  // The page's escaper, found when called: the desk's, or on the remote (which loads this file for
  // its look list) the phones' PhonePage.esc from web/page.js, which loads after this file.
  function esc(v) { return (Logic || root.PhonePage).esc(v); }

  var RES = ['1920x1080', '1280x720', '3840x2160', '1080x1920'];
  var STANDARD_LOOKS = [
    { label: 'Confidence', color: '#2563eb', look: 'p:speaker' },
    { label: 'Slides', color: '#7c3aed', look: 'p:page' },
    { label: 'Pages + next', color: '#db2777', look: 'p:pagenext' },
    { label: 'Clock', color: '#059669', look: 'p:clock' },
    { label: 'Run sheet', color: '#d97706', look: 'p:runsheet' }
  ];
  var MAX_QUICK = 10;
  var DEFAULT_COLOR = '#0ea5e9';

  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function copy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }
  function has(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }

  // Only the four sizes offered are honoured: a stored "100000x100000" would ask for a canvas
  // of tens of gigabytes.
  function ndiSize(res) {
    var r = RES.indexOf(res) >= 0 ? res : '1920x1080';
    var p = r.split('x');
    return { w: +p[0], h: +p[1], res: r };
  }
  // Every preview of a screen has the shape of its NDI picture while NDI is on.
  function aspect(s) {
    if (s && s.ndi && s.ndi.enabled) { var z = ndiSize(s.ndi.res); return { w: z.w, h: z.h }; }
    return { w: 1920, h: 1080 };
  }

  function mainScreen(list) {
    if (!Array.isArray(list) || !list.length) return null;
    return list.find(function (o) { return o && o.main === true; }) || list.find(function (o) { return o && o.open; }) ||
      list.find(function (o) { return o && o.ndi && o.ndi.enabled; }) || list[0];
  }
  function mainScreenId(list) { var m = mainScreen(list); return m ? m.id : undefined; }
  // The list with exactly one main screen, or null when it already has one (or is empty).
  function withOneMain(list) {
    if (!Array.isArray(list) || !list.length) return null;
    if (list.filter(function (o) { return o && o.main === true; }).length === 1) return null;
    var id = mainScreenId(list);
    return list.map(function (o) { var c = copy(o); c.main = c.id === id; return c; });
  }
  // Main screen first, then the others in list order.
  function ordered(list) {
    var m = mainScreen(list);
    if (!m) return [];
    return [m].concat(list.filter(function (o) { return o !== m; }));
  }

  function findMonitor(s, monitors) {
    var ref = s && s.screen;
    if (!isObj(ref) || !Array.isArray(monitors)) return -1;
    var i = monitors.findIndex(function (m) { return m.name === ref.name && m.x === ref.x && m.y === ref.y; });
    if (i >= 0) return i;
    return monitors.findIndex(function (m) { return m.name === ref.name; });
  }
  function monitorRef(m) { return m ? { name: m.name, x: m.x, y: m.y } : null; }
  function monitorKeys(monitors) {
    return (monitors || []).map(function (m) { return [m.name, m.x, m.y].join('|'); });
  }
  function monitorLabel(m, i) { return m && m.name ? String(m.name) : 'Display ' + (i + 1); }

  function newScreen(list, monitors, id) {
    var n = list.length + 1;
    var used = list.map(function (o) { return o && o.screen ? o.screen.name : null; });
    var free = (monitors || []).find(function (m) { return used.indexOf(m.name) < 0; });
    var name = 'Output ' + n;
    return { id: id, name: name, layout: { preset: n === 1 ? 'speaker' : n === 2 ? 'audience' : 'clock' },
      main: n === 1, screen: monitorRef(free), fill: true, open: false,
      ndi: { enabled: false, name: name, res: '1920x1080' } };
  }

  function ndiFollowsName(s) {
    var n = s && s.ndi ? s.ndi.name : '';
    return !n || n === s.name || n === 'Zivoridor ' + s.name;
  }
  function rename(s, text) {
    var follows = ndiFollowsName(s);
    var name = TK.cut(String(text == null ? '' : text).trim(), 80) || 'Output';
    s.name = name;
    if (follows) { s.ndi = isObj(s.ndi) ? s.ndi : {}; s.ndi.name = name; }
    return s;
  }
  function duplicate(s, id) {
    var c = copy(s);
    var ndiName = (s.ndi && s.ndi.name) || s.name;
    c.id = id;
    c.name = s.name + ' copy';
    c.open = false;
    c.main = false;
    c.screen = null;
    c.ndi = Object.assign({}, s.ndi || {}, { enabled: false, name: ndiName + ' copy' });
    delete c.baseLayout;
    return c;
  }
  function ndiName(s) { return (s.ndi && s.ndi.name) || s.name; }

  function versionShort(v) { return String(v == null ? '' : v).replace(/^NDI SDK \w+ [\d: ]+\w+ \d+ \d+ /, 'v'); }

  // ---------------------------------------------------------------- looks

  function isFocus(L) { return L.preset === 'multiview' && !!(R.GRIDS[L.grid] && R.GRIDS[L.grid].focus); }
  // Whether a resolved layout shows one of its optional elements, as the renderer reads it: no
  // preset names crawlers, so they show unless switched off; every other key only when set.
  function showOn(L, key) {
    var v = L && L.show ? L.show[key] : undefined;
    return key === 'crawl' ? v !== false : v === true;
  }
  function presetLabel(key) { return R.PRESETS[key] ? R.PRESETS[key].label : String(key); }
  function shortLabel(layout) {
    var L = R.resolve(layout);
    if (isFocus(L)) return 'NDI focus';
    return presetLabel(L.preset).split(' (')[0];
  }

  var PLAIN_KEYS = ['preset', 'font', 'clockFont', 'followScreen', 'trim'];
  function currentLook(s, list, designs) {
    var stored = isObj(s.layout) ? s.layout : {};
    var L = R.resolve(stored);
    if (L.preset !== 'multiview' && Object.keys(stored).every(function (k) { return PLAIN_KEYS.indexOf(k) >= 0; })) return 'p:' + L.preset;
    var text = JSON.stringify(stored);
    var other = (list || []).find(function (o) { return o !== s && o.id !== s.id && JSON.stringify(o.layout || {}) === text; });
    if (other) return 'o:' + other.id;
    var d = (designs || []).find(function (x) { return x && JSON.stringify(x.layout || {}) === text; });
    if (d) return 'd:' + d.id;
    return isFocus(L) ? 'p:focus' : 'p:' + L.preset;
  }

  function lookName(look, list, designs) {
    var t = String(look == null ? '' : look);
    if (t.indexOf('o:') === 0) { var o = (list || []).find(function (x) { return x.id === t.slice(2); }); return o ? o.name : '(deleted screen)'; }
    if (t.indexOf('d:') === 0) { var d = (designs || []).find(function (x) { return x.id === t.slice(2); }); return d ? d.name : '(deleted design)'; }
    if (t === 'p:focus') return 'NDI focus';
    if (t.indexOf('p:') === 0 && R.PRESETS[t.slice(2)]) return R.PRESETS[t.slice(2)].label;
    return t;
  }

  // The look choice of one screen as option markup; every outside text is escaped.
  function lookOptions(s, list, designs, selected) {
    function opt(v, label) { return '<option value="' + esc(v) + '"' + (v === selected ? ' selected' : '') + '>' + esc(label) + '</option>'; }
    function group(label, body) { return body ? '<optgroup label="' + esc(label) + '">' + body + '</optgroup>' : ''; }
    var keys = Object.keys(R.PRESETS);
    var html = opt('p:speaker', R.PRESETS.speaker.label);
    var scr = (list || []).filter(function (o) { return o.id !== s.id; })
      .map(function (o) { return opt('o:' + o.id, o.name + ' — ' + shortLabel(o.layout)); }).join('') +
      (designs || []).map(function (d) { return opt('d:' + d.id, d.name + ' — ' + shortLabel(d.layout)); }).join('');
    html += group('Screens', scr);
    html += group('Slides & pages', keys.filter(function (k) { return R.PRESETS[k].pages; }).map(function (k) { return opt('p:' + k, R.PRESETS[k].label); }).join(''));
    html += group('Lyrics & EasyWorship (NDI)', keys.filter(function (k) { return R.PRESETS[k].lyrics; }).map(function (k) { return opt('p:' + k, R.PRESETS[k].label); }).join(''));
    html += group('Zivoridor layouts', keys.filter(function (k) {
      var p = R.PRESETS[k];
      return !p.pages && !p.lyrics && k !== 'speaker' && k !== 'multiview';
    }).map(function (k) { return opt('p:' + k, R.PRESETS[k].label); }).join('') + opt('p:multiview', 'Multiview') + opt('p:focus', 'NDI focus'));
    return html;
  }

  function carryParts(old, nw) {
    if (!isObj(old) || !Array.isArray(old.parts) || !old.parts.length) return nw;
    nw.parts = copy(old.parts);
    ['pos', 'z'].forEach(function (k) {
      if (!isObj(old[k])) return;
      Object.keys(old[k]).forEach(function (key) {
        if (key.indexOf('part:') !== 0) return;
        if (!isObj(nw[k])) nw[k] = {};
        nw[k][key] = copy(old[k][key]);
      });
    });
    return nw;
  }
  function focusLayout(layout, src) {
    var L = R.resolve(layout);
    return carryParts(layout, { preset: 'multiview', grid: 'c4', tiles: R.defaultTiles('c4', src || ''), labels: false, font: L.font, clockFont: L.clockFont });
  }
  function presetLayout(layout, preset) {
    var L = R.resolve(layout);
    var stored = isObj(layout) ? layout : {};
    var nw = { preset: preset, font: L.font, clockFont: L.clockFont };
    if (has(stored, 'followScreen')) nw.followScreen = stored.followScreen;
    if (has(stored, 'trim')) nw.trim = stored.trim;
    return carryParts(layout, nw);
  }
  // opts: {list, designs, source: the first known NDI source}
  function lookLayout(s, look, opts) {
    var t = String(look || '');
    var o = opts || {};
    if (t.indexOf('d:') === 0) {
      var d = (o.designs || []).find(function (x) { return x.id === t.slice(2); });
      return d ? copy(d.layout) : s.layout;
    }
    if (t.indexOf('o:') === 0) {
      var other = (o.list || []).find(function (x) { return x.id === t.slice(2); });
      return other ? copy(other.layout) : s.layout;
    }
    if (t === 'p:focus') return focusLayout(s.layout, o.source);
    if (t.indexOf('p:') === 0) return presetLayout(s.layout, t.slice(2));
    return s.layout;
  }

  // ---------------------------------------------------------------- item-driven switching

  function momentKey(st) {
    if (!st) return '';
    if (st.status === 'running') {
      var it = Array.isArray(st.items) ? st.items[st.currentIndex] : null;
      return 'i' + st.currentIndex + '|' + (it ? it.id : '');
    }
    return String(st.status);
  }
  // The look each screen shows for the state's moment (screen id -> look id).
  function momentLooks(st, list) {
    var out = {};
    var mainId = mainScreenId(list);
    if (!st) return out;
    if (st.status === 'running') {
      var it = Array.isArray(st.items) ? st.items[st.currentIndex] : null;
      if (!it) return out;
      (list || []).forEach(function (s) {
        if (isObj(it.looks) && typeof it.looks[s.id] === 'string' && it.looks[s.id]) out[s.id] = it.looks[s.id];
        else if (s.id === mainId && typeof it.look === 'string' && it.look) out[s.id] = it.look;
      });
    } else if (st.status === 'finished' && typeof st.endScreen === 'string' && st.endScreen.indexOf('look:') === 0 && mainId !== undefined) {
      out[mainId] = st.endScreen.slice(5);
    }
    return out;
  }
  // A new list when any screen changes for the moment, else null.
  function applyMoment(list, st, opts) {
    var looks = momentLooks(st, list);
    var changed = false;
    var out = list.map(function (s) {
      var look = looks[s.id];
      var c = copy(s);
      if (look && look !== 'o:' + s.id) {
        if (!c.baseLayout) c.baseLayout = copy(c.layout);
        c.layout = lookLayout(c, look, Object.assign({}, opts, { list: list }));
      } else if (!look && c.baseLayout) {
        c.layout = c.baseLayout;
        delete c.baseLayout;
      } else return s;
      if (JSON.stringify(c) !== JSON.stringify(s)) { changed = true; return c; }
      return s;
    });
    return changed ? out : null;
  }

  // ---------------------------------------------------------------- quick looks and stored keys

  function parseList(text, fallback) {
    try { var v = JSON.parse(text); return Array.isArray(v) ? v : fallback; } catch (e) { return fallback; }
  }
  function goodColor(c) { return /^#[0-9a-fA-F]{6}$/.test(String(c)) ? String(c) : DEFAULT_COLOR; }
  function quickLooks(text) {
    if (text == null) return copy(STANDARD_LOOKS);
    var v = parseList(text, null);
    if (!v) return copy(STANDARD_LOOKS);
    return v.filter(isObj).slice(0, MAX_QUICK).map(function (q) {
      return { label: TK.cut(String(q.label == null ? 'Button' : q.label), 24) || 'Button', color: goodColor(q.color), look: String(q.look || 'p:speaker') };
    });
  }
  function inkFor(color) {
    var c = goodColor(color);
    var r = parseInt(c.slice(1, 3), 16), g = parseInt(c.slice(3, 5), 16), b = parseInt(c.slice(5, 7), 16);
    return 0.299 * r + 0.587 * g + 0.114 * b > 160 ? '#111' : '#fff';
  }

  // ---------------------------------------------------------------- badges, tab, map

  function connections(running) { return (running || []).reduce(function (n, r) { return n + (Number(r && r[2]) || 0); }, 0); }
  function screensBadge(list, slotCount, running) {
    var parts = [];
    var open = (list || []).filter(function (s) { return s.open; }).length;
    if (open) parts.push(open + ' on screen');
    if (slotCount) {
      var v = connections(running);
      parts.push(slotCount + ' NDI' + (v > 0 ? ' (' + v + ' viewing)' : ''));
    }
    return parts.join(' · ');
  }

  // Monitor rectangles in percent of a map with the monitors' bounding box.
  function monitorMap(monitors) {
    if (!monitors || !monitors.length) return null;
    var sc = function (m) { return Number(m.scale) > 0 ? Number(m.scale) : 1; };
    var left = Math.min.apply(null, monitors.map(function (m) { return m.x; }));
    var top = Math.min.apply(null, monitors.map(function (m) { return m.y; }));
    var right = Math.max.apply(null, monitors.map(function (m) { return m.x + m.width / sc(m); }));
    var bottom = Math.max.apply(null, monitors.map(function (m) { return m.y + m.height / sc(m); }));
    var bw = right - left || 1, bh = bottom - top || 1;
    return { ratio: bw / bh, rects: monitors.map(function (m) {
      return { x: (m.x - left) / bw * 100, y: (m.y - top) / bh * 100, w: m.width / sc(m) / bw * 100, h: m.height / sc(m) / bh * 100 };
    }) };
  }

  // Go Live's choice per screen: 'open', 'skip' (with a note) or 'quiet' (skipped, NDI on).
  function goLivePlan(list, monitors, desktop) {
    var named = false;
    var notes = [];
    var open = [];
    (list || []).forEach(function (s) {
      if (s.screen) named = true;
      if (desktop && (!s.screen || findMonitor(s, monitors) < 0)) {
        if (!(s.ndi && s.ndi.enabled)) notes.push(s.name + ' (no display chosen)');
        return;
      }
      open.push(s.id);
    });
    return { open: open, notes: notes, anyDisplay: named };
  }

  // Feeds picked from a source listing: exactly one match per pattern; the next-slide feed is
  // never guessed. Answers the new choice, or null when nothing was picked.
  function pickFeeds(choice, names) {
    var c = Object.assign({ lyrics: '', ew: '', ewNext: '' }, choice);
    var picked = false;
    function one(re) { var m = (names || []).filter(function (n) { return re.test(n); }); return m.length === 1 ? m[0] : ''; }
    if (!c.lyrics) { var l = one(/lyrics/i); if (l) { c.lyrics = l; picked = true; } }
    if (!c.ew) { var e = one(/easy\s*worship|\bEW\b/i); if (e) { c.ew = e; picked = true; } }
    return picked ? c : null;
  }

  // Screens equal a saved setup when they differ at most in which are showing.
  function sameSetup(list, setup) {
    if (!setup || !Array.isArray(setup.outputs) || !Array.isArray(list)) return false;
    var strip = function (l) { return JSON.stringify(l.map(function (o) { var c = Object.assign({}, o); delete c.open; return c; })); };
    return strip(list) === strip(setup.outputs);
  }
  function setupLabel(st) {
    var n = Array.isArray(st.outputs) ? st.outputs.length : 0;
    return st.name + ' (' + n + ' screen' + (n === 1 ? '' : 's') + ')';
  }
  // A setup that holds no screen records would wipe every screen when loaded.
  function loadableSetup(st) {
    return !!st && Array.isArray(st.outputs) && st.outputs.length > 0 &&
      st.outputs.every(function (o) { return isObj(o) && typeof o.id === 'string' && o.id; });
  }

  var api = {
    sameSetup: sameSetup, setupLabel: setupLabel, loadableSetup: loadableSetup,
    pickFeeds: pickFeeds,
    RES: RES, STANDARD_LOOKS: STANDARD_LOOKS, MAX_QUICK: MAX_QUICK, DEFAULT_COLOR: DEFAULT_COLOR,
    copy: copy, ndiSize: ndiSize, aspect: aspect, mainScreen: mainScreen, mainScreenId: mainScreenId, withOneMain: withOneMain,
    ordered: ordered, findMonitor: findMonitor, monitorRef: monitorRef, monitorKeys: monitorKeys, monitorLabel: monitorLabel,
    newScreen: newScreen, ndiFollowsName: ndiFollowsName, rename: rename, duplicate: duplicate, ndiName: ndiName,
    versionShort: versionShort, isFocus: isFocus, showOn: showOn, presetLabel: presetLabel, shortLabel: shortLabel, currentLook: currentLook,
    lookName: lookName, lookOptions: lookOptions, carryParts: carryParts, focusLayout: focusLayout, presetLayout: presetLayout,
    lookLayout: lookLayout, momentKey: momentKey, momentLooks: momentLooks, applyMoment: applyMoment, parseList: parseList,
    goodColor: goodColor, quickLooks: quickLooks, inkFor: inkFor, connections: connections, screensBadge: screensBadge,
    monitorMap: monitorMap, goLivePlan: goLivePlan
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.ScreensLogic = api;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
