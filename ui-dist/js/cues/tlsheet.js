/* The Timeline tab: toolbar, Now and Stand-by panels, the Rehearse bar, the sheet
 * (ruler, lanes, scenes, cue tags, the Sound column's clips, the now line), pointer
 * and drags, zoom, the side list, Copy to… and Clear sheet. It reads and changes the
 * timelines only through `CuesShared`; every part's markup is written only when it changed,
 * and the now line moves by style, so an unchanged sheet costs a string compare. */
/* global UI, api, TimerEngine, CueFile, Access, CueForm, CueMidi, CueSound, CuesShared, Mixer, SheetGeom, Slides, Timeline, TextKit */
var TimelineSheet = (function (root) {
  'use strict';

  var TL = Timeline, G = SheetGeom;
  var el = null;             // the tab's parts, made once
  var last = {};             // part id -> markup last written
  var zoom = 1;
  var touchedAt = 0;         // last hand scroll, touch or click on the sheet
  var drag = null;
  var lastOpened = '';       // the tag opened last: drawn selected
  var logOpen = false;
  var geo = null;            // geometry of the last sheet drawn
  var sheetKey = null;
  var tagCache = { key: null };
  var nowKey = '';           // first active cue + state, for the arrival effect
  var pendingScroll = null;
  var memo = {};             // keys of the parts that are costly to build
  var mz = { sw: 0, sh: 0, st: 0, dh: 0, dt: 0 };   // sizes and scrolls read at the start of a redraw
  var listTop = 40;          // where the side list's rows begin

  function C() { return CuesShared; }
  function esc(v) { return UI.esc(v); }
  function toast(t, ms) { if (UI && UI.toast) UI.toast(t, ms); }
  // a call into the cue form, MIDI, sound or mixer parts, whose faults never stop a redraw
  // (the timeline's own, from rehearse.js)
  function call(o, fn, args) { return CuesShared.call(o, fn, args); }
  function plural(n, noun) { return n + ' ' + noun + (n === 1 ? '' : 's'); }
  function stored(tags) { return (tags || []).filter(function (t) { return t && !t._new; }); }
  function attr(s) { return esc(s); }
  function round5(s) { return Math.max(0, Math.round(s / 5) * 5); }
  // Clock times show hours and minutes; the locale formatting behind them is slow, so each
  // minute is formatted once.
  var clockCache = {}, clockN = 0;
  function fmtClock(ms) {
    if (!TimerEngine || !TimerEngine.fmtTime) return '';
    var m = Math.floor(ms / 60000);
    var hit = clockCache[m];
    if (hit !== undefined) return hit;
    if (++clockN > 2000) { clockCache = {}; clockN = 1; }
    return (clockCache[m] = TimerEngine.fmtTime(60000 * m));
  }
  function fmtDur(sec) { return TimerEngine && TimerEngine.fmtDuration ? TimerEngine.fmtDuration(1000 * sec) : TL.fmtOffset(sec); }
  function signed(sec) { return (sec < 0 ? '\u2212' : '+') + TL.fmtOffset(Math.abs(sec)); }
  function iconHtml(icon, extra) { return TL.isIcon(icon) ? '<i class="' + esc(icon) + (extra ? ' ' + extra : '') + '"></i> ' : ''; }
  function formOpen() { return !!call(CueForm, 'isOpen'); }

  // ---- the tab's skeleton -------------------------------------------------------------

  function parts(pane) {
    if (el && el.pane === pane && pane.contains(el.tool)) return el;
    pane.innerHTML =
      '<div class="tl-tool" id="tlTool"></div>' +
      '<div class="tl-panels"><div class="tl-now" id="tlNow"></div><div class="tl-standby" id="tlStandby"></div></div>' +
      '<div class="tl-reh" id="tlReh"></div>' +
      '<div class="tl-main"><div class="tl-sheetwrap"><div class="tl-headwrap"><div class="tl-heads" id="tlHeads"></div></div>' +
      '<div class="tl-sheet" id="tlSheet"><div class="tl-canvas" id="tlCanvas"></div>' +
      '<div class="tl-past hidden" id="tlPast"></div><div class="tl-nowline hidden" id="tlNowLine"><span></span></div></div></div>' +
      '<div class="tl-side" id="tlSide"></div></div>';
    var q = function (id) { return pane.querySelector('#' + id); };
    el = { pane: pane, tool: q('tlTool'), now: q('tlNow'), standby: q('tlStandby'), reh: q('tlReh'), heads: q('tlHeads'),
      sheet: q('tlSheet'), canvas: q('tlCanvas'), past: q('tlPast'), nowLine: q('tlNowLine'), side: q('tlSide') };
    last = {};
    memo = {};
    sheetKey = null;
    bind(pane);
    return el;
  }
  function put(name, html) {
    if (last[name] === html) return false;
    el[name].innerHTML = html;
    last[name] = html;
    return true;
  }

  function fit() {
    var pane = el.pane, doc = root.document;
    var area = doc.getElementById('stageBottom');
    var top = pane.getBoundingClientRect().top;
    var bottom = area ? area.getBoundingClientRect().bottom : root.innerHeight;
    var h = Math.max(440, Math.floor(bottom - top - 14));
    var px = h + 'px';
    if (pane.style.height !== px) pane.style.height = px;
  }

  // ---- what is shown ------------------------------------------------------------------

  // Sorted cues, their ends and what the sheet shows, rebuilt when the timelines, the item or
  // the follow settings change.
  function tagsOf(it) {
    var c = C(), p = c.prefs();
    var key = c.version() + '|' + it.id + '|' + p.follow.depts.join(',') + '|' + p.follow.name + '|' + (it.durationSec || 0);
    if (tagCache.key === key && tagCache.sheet === c.sheet(it.id) && tagCache.n === c.sheet(it.id).length) return tagCache;
    var all = TL.sortTags(stored(c.sheet(it.id)));
    var cues = TL.cuesOf(all);
    var f = p.follow.depts;
    var viewer = { depts: f, name: p.follow.name, all: !f.length };
    var lanes = G.lanes(c.depts(), f);
    var hasLane = {};
    lanes.forEach(function (l) { if (l.dept) hasLane[l.dept] = true; });
    var shown = all.filter(function (t) {
      if (t.kind === 'audio') return false;
      if (!TL.visibleTo(t, viewer)) return false;
      return !t.dept || hasLane[t.dept] || TL.concerns(t, viewer);
    });
    var shownCues = TL.cuesOf(shown);
    var idx = {};
    cues.forEach(function (t, i) { idx[t.id] = i; });
    tagCache = {
      key: key, sheet: c.sheet(it.id), n: c.sheet(it.id).length, all: all, cues: cues, ends: G.ends(cues, it.durationSec || 0),
      idx: idx, shown: shown, shownCues: shownCues, scenes: TL.scenes(shown), allScenes: TL.scenes(all), audios: TL.audiosOf(all),
      lanes: lanes, viewer: viewer
    };
    return tagCache;
  }
  // The scene of the whole timeline at t (Timeline.sceneAt, from the cached scene list).
  function sceneAt(tc, t) {
    if (t === null) return null;
    var found = null;
    tc.allScenes.forEach(function (s) { if (!s.scene.dept && s.from <= t && t < s.to) found = s.scene; });
    return found;
  }
  function endOfCue(tc, t) { var i = tc.idx[t.id]; return i === undefined ? TL.endOf(t, tc.cues, 0) : tc.ends[i]; }
  function activeOf(tc, t) {
    if (t === null) return [];
    var out = [];
    for (var i = tc.cues.length - 1; i >= 0; i--) { var c = tc.cues[i]; if (c.at <= t && t < tc.ends[i]) out.push(c); }
    return out;
  }
  function upcomingOf(tc, t, n) {
    var p = t === null ? -1 : t, out = [];
    for (var i = 0; i < tc.cues.length && out.length < n; i++) {
      var c = tc.cues[i];
      if (c.at > p) out.push({ tag: c, inSec: c.at - Math.max(0, p) });
    }
    return out;
  }
  function laneNameOf(t) { return t.dept ? C().laneName(t) || 'Everyone' : 'Everyone'; }
  function laneColor(t) { var d = C().depts().filter(function (x) { return x.id === t.dept; })[0]; return d ? d.color : G.EVERYONE; }

  // ---- render -------------------------------------------------------------------------

  function render() {
    var doc = root.document;
    var pane = doc && doc.getElementById('tabTimeline');
    var c = C();
    if (!pane || !c || typeof c.prefs !== 'function' || !c.prefs()) return;
    parts(pane);
    fit();
    // every size is read before anything is written: one layout per redraw
    mz = { sw: el.sheet.clientWidth, sh: el.sheet.clientHeight, st: el.sheet.scrollTop, dh: el.side.clientHeight, dt: el.side.scrollTop };
    var it = c.shownItem();
    var pos = c.itemPosition(it);
    var tc = it ? tagsOf(it) : null;
    var st = c.programme(), p = c.prefs();
    var toolKey = [c.version(), st && st.status, st && st.currentIndex, it && it.id, c.undoDepth(), c.redoDepth(),
      c.undoTitle(), c.redoTitle(), p.live, p.tr, p.follow.depts.join(), p.follow.name, !!(c.rehearsal() && c.rehearsal().playing)].join('|');
    if (toolKey !== memo.tool || st !== memo.toolSt) { memo.tool = toolKey; memo.toolSt = st; put('tool', toolbar(it)); }
    setRehLabel(pos);
    nowPanel(it, pos, tc);
    put('standby', standby(it, pos, tc));
    put('reh', c.prefs().tr ? rehearseBar(it, pos) : '');
    setRehClock(pos);
    if (!it) {
      put('heads', '');
      put('canvas', '<p class="tl-empty">No programme loaded</p>');
      put('side', '');
      sheetKey = null;
      memo = {};
      el.past.classList.add('hidden');
      el.nowLine.classList.add('hidden');
      return;
    }
    drawSheet(it, pos, tc);
    var sideKey = [tc.key, pos.len, logOpen, c.shiftLog(it.id).length, sideBand().i].join('|');
    if (sideKey !== memo.side) {
      memo.side = sideKey;
      memo.sideBand = sideBand().i;
      put('side', sideList(it, pos, tc));
    }
  }

  function toolbar(it) {
    var c = C(), p = c.prefs(), items = c.items(), live = c.programme() && c.programme().status === 'running' ? c.liveItem() : null;
    var reh = c.rehearsal();
    var rehearsing = !!(reh && reh.playing);
    var opts = items.length ? items.map(function (x, i) {
      var sheet = stored(c.sheet(x.id));
      var n = TL.cuesOf(sheet).length, audio = sheet.some(function (t) { return t.kind === 'audio'; });
      return '<option value="' + attr(x.id) + '"' + (it && it.id === x.id ? ' selected' : '') + '>' + (i + 1) + '. ' + esc(x.title) +
        (live && live.id === x.id ? ' \u25CF live' : '') + (n ? ' (' + n + ')' : '') + (audio ? ' \u266B' : '') + '</option>';
    }).join('') : '<option value="">No programme loaded</option>';
    var f = p.follow.depts;
    var chips = c.depts().map(function (d) {
      var on = f.indexOf(d.id) >= 0;
      return '<button type="button" class="tl-chip' + (on ? ' on' : '') + '" data-follow="' + attr(d.id) + '" style="--c:' + attr(d.color) + '" aria-pressed="' + on + '">' + esc(d.name) + '</button>';
    }).join('');
    return '<select id="tlItem" title="Item"' + (rehearsing || !items.length ? ' disabled' : '') + '>' + opts + '</select>' +
      '<label class="tl-check"><input type="checkbox" id="tlFollow"' + (p.live ? ' checked' : '') + '> Follow live</label>' +
      '<span class="tl-chips" title="Departments you follow (none ticked: all)">' + chips + '</span>' +
      '<span class="tl-grp"><button type="button" id="tlUndo" title="' + attr(c.undoTitle()) + '"' + (c.undoDepth() ? '' : ' disabled') + '>\u21B6 Undo</button>' +
      '<button type="button" id="tlHistory" title="Timeline history"' + (c.undoDepth() || c.redoDepth() ? '' : ' disabled') + '>History</button>' +
      '<button type="button" id="tlRedo" title="' + attr(c.redoTitle()) + '"' + (c.redoDepth() ? '' : ' disabled') + '>\u21B7 Redo</button></span>' +
      '<label class="tl-you">You <input type="text" id="tlYou" maxlength="40" placeholder="Control desk" value="' + attr(p.follow.name) + '"></label>' +
      '<button type="button" id="tlDepts">Departments</button>' +
      '<button type="button" id="tlShare">Share with crew</button>' +
      '<button type="button" id="tlRehBtn" class="' + (p.tr ? 'on' : '') + '" title="Show or hide the Rehearse bar"><span id="tlRehLbl"></span>Rehearse</button>' +
      '<button type="button" id="tlShift" title="Running late or early? Move cues later or earlier, all or only those not reached yet (recorded, can be undone)">\u21C5 Shift</button>' +
      '<button type="button" id="tlImport">Import</button><button type="button" id="tlExport">Export</button>' +
      '<button type="button" id="tlScene">Scene</button><button type="button" id="tlAdd" class="primary">\uFF0B Cue</button>';
  }
  function setRehLabel(pos) {
    var lbl = el.tool.querySelector('#tlRehLbl');
    if (!lbl) return;
    var c = C(), reh = c.rehearsal();
    var text = !c.prefs().tr && reh && reh.playing ? (reh.paused ? '\u275A\u275A ' : '\u25CF ') + TL.fmtOffset(reh.t) + ' ' : '';
    void pos;
    if (lbl.textContent !== text) lbl.textContent = text;
  }

  function stateLabel(pos) {
    if (pos.state === 'rehearse') return 'Rehearsal' + (pos.rpaused ? ' \u00b7 paused' : '');
    if (pos.state === 'ext') return 'Ableton' + (pos.running ? '' : ' \u00b7 stopped');
    return pos.state === 'paused' ? 'Paused' : 'Live';
  }
  function screenCue() { var s = C().programme(); return s && s.cue && s.cue.id ? s.cue : null; }
  function playBtn(t) {
    if (!t.play || t.playHow !== 'manual') return '';
    var on = !!call(CueSound, 'playing', [t.play]);
    return '<button type="button" class="tl-playbtn" data-play="' + attr(t.play) + '" title="' + (on ? 'Stop the music' : 'Play its music') + '">' + (on ? '\u25A0' : '\u25B6') + '</button>';
  }
  function sceneChip(tc, t) {
    var s = sceneAt(tc, t);
    return s ? ' \u00b7 <span class="tl-scenechip" style="--c:' + attr(s.color) + '">' + iconHtml(s.icon) + esc(s.title) + '</span>' : '';
  }

  function nowPanel(it, pos, tc) {
    var html, active = [], c = C();
    if (!it) html = '<p>No programme loaded</p>';
    else {
      var t = pos.t;
      active = activeOf(tc, t);
      if (t === null) {
        var n = tc.cues.length;
        var lead = pos.state === 'ext' ? 'Ableton \u00b7 ' + (call(CueMidi, 'label') || 'no timecode') + ' \u00b7 before this item'
          : pos.state === 'done' ? 'Done' : 'Not live';
        html = '<div class="tl-lbl">' + esc(lead) + '</div><div class="tl-big">' + esc(it.title) + '</div>' +
          '<p>' + plural(n, 'cue') + ' \u00b7 ' + esc(fmtDur(it.durationSec || 0)) +
          (pos.base ? ' \u00b7 ' + (pos.state === 'done' ? 'ran from ' : 'planned ') + esc(fmtClock(pos.base)) : '') +
          '. The bar moves when this item is live, or when you rehearse it.</p>';
      } else if (active.length) {
        var a = active[0];
        var lbl = pos.state === 'rehearse' || pos.state === 'ext' ? stateLabel(pos) + ' \u00b7 ' : 'Now \u00b7 ';
        var anim = a.anim || null;
        var sc = screenCue();
        var plays = active.map(playBtn).join('');
        html = '<div class="tl-lbl">' + esc(lbl) + TL.fmtOffset(a.at) + ' \u00b7 <span class="tl-dot" style="background:' + attr(laneColor(a)) + '"></span>' +
          esc(laneNameOf(a)) + (a.who ? ' \u00b7 for <bdi>' + esc(a.who) + '</bdi>' : '') + sceneChip(tc, t) + '</div>' +
          '<div class="tl-big">' + (anim && anim.kind === 'icon' ? '<i class="' + esc(anim.icon) + ' fa-' + esc(anim.fx) + '"></i> ' : '') + iconHtml(a.icon) + esc(a.title) + '</div>' +
          (a.desc ? '<div class="tl-desc">' + esc(a.desc) + '</div>' : '') +
          (anim && anim.kind === 'media' ? '<div class="tl-pic">\uD83D\uDDBC ' + esc(picName(anim.media)) + (pos.state === 'rehearse' ? ' (goes on the screens when live)' : '') + '</div>' : '') +
          '<div class="tl-acts">' + plays + (sc && sc.id === a.id ? '' : '<button type="button" data-screen="' + attr(a.id) + '">Show on screens</button>') + '</div>' +
          (active.length > 1 ? '<div class="tl-also">Also now: ' + active.slice(1).map(function (x) {
            return '<span class="tl-pill" data-open="' + attr(x.id) + '" style="--c:' + attr(x.color) + '">' + esc(x.title) + '</span>';
          }).join(' ') + '</div>' : '');
        el.now.style.setProperty('--c', a.color);
      } else {
        var s = sceneAt(tc, t);
        html = '<div class="tl-lbl">' + esc(stateLabel(pos)) + ' \u00b7 ' + TL.fmtOffset(t) + sceneChip(tc, t) + '</div>' +
          '<div class="tl-big">' + esc(s ? s.title : it.title) + '</div><p>Nothing cued yet at this point.</p>';
      }
      var onScr = screenCue();
      if (onScr) html += '<div class="tl-onscreen">On screens: ' + esc(onScr.title) + ' <button type="button" data-clearscreen="1">Clear</button></div>';
    }
    if (!active.length) el.now.style.removeProperty('--c');
    var changed = put('now', html);
    var k = active.length ? active[0].id + ':' + active[0].updatedAt + ':' + pos.state : '';
    if (k && k !== nowKey && changed) {
      var fx = active[0].anim && active[0].anim.kind === 'flash' ? 'tl-flash' : 'tl-arrive';
      el.now.classList.remove('tl-flash', 'tl-arrive');
      void el.now.offsetWidth;
      el.now.classList.add(fx);
    }
    nowKey = k;
  }
  function picName(id) {
    var lib = Slides && Slides.images;
    if (!lib || !lib[id]) return 'missing picture';
    return lib[id].name || 'Picture';
  }

  function standby(it, pos, tc) {
    if (!it) return '';
    var c = C(), p = c.prefs(), t = pos.t;
    var out = '';
    var ctx = c.goContext(it);
    var next = upcomingOf(tc, t, 4);
    if (ctx && next.length) {
      var first = next.filter(function (n) { return n.tag.at === next[0].tag.at; });
      out += '<div class="tl-go"><button type="button" id="tlGo" class="primary" title="It came early: set it off now (G)">GO ' +
        esc(first.map(function (n) { return n.tag.title; }).join(' + ')) + ' in ' + TL.fmtIn(first[0].inSec) + '</button>' +
        '<label title="The whole running order is early: bring the cues after it forward by the same amount"><input type="checkbox" id="tlGoPull"' +
        (p.goPull ? ' checked' : '') + '> later cues too</label></div>';
    }
    out += '<div class="tl-lbl">' + (t === null ? 'Cues' : 'Stand by') + '</div>';
    if (!next.length) return out + '<p>' + (t === null ? 'No cues yet. Click a lane below to add one.' : 'Nothing more on this item.') + '</p>';
    return out + '<ul class="tl-next">' + next.map(function (n) {
      var x = n.tag;
      var soon = t !== null && n.inSec <= Math.max(30, 60 * (x.alertMin || 0));
      return '<li class="tl-nextrow' + (soon ? ' soon' : '') + '" data-open="' + attr(x.id) + '" style="--c:' + attr(x.color) + '">' +
        '<span class="tl-when">' + (t === null ? TL.fmtOffset(x.at) : 'in ' + TL.fmtIn(n.inSec)) + '</span> ' +
        '<span class="tl-ntitle">' + iconHtml(x.icon) + esc(x.title) + '</span> ' +
        '<button type="button" data-screen="' + attr(x.id) + '" title="Show on screens">Show on screens</button>' + playBtn(x) +
        ' <span class="tl-lanename">' + esc(laneNameOf(x)) + '</span></li>';
    }).join('') + '</ul>';
  }

  function rehearseBar(it, pos) {
    var c = C(), reh = c.rehearsal();
    var mine = !!(it && reh && reh.itemId === it.id);
    var playing = mine && reh.playing;
    var play = !playing ? '<button type="button" id="tlRehPlay" title="Play this stretch of the sheet, with its sound, to try the cues (the live programme is not touched)">\u25B6 Play</button>'
      : reh.paused ? '<button type="button" id="tlRehResume" title="Carry on from here">\u25B6 Resume</button>'
        : '<button type="button" id="tlRehPause" title="Pause (the bar stays where it is)">\u275A\u275A Pause</button>';
    var speed = reh ? reh.speed : 1;
    var audios = it ? tagsOf(it).audios : [];
    var free = !!call(Mixer, 'playing', ['free']);
    void pos;
    return '<span class="tl-rehclock" id="tlRehClock"></span>' + play +
      '<button type="button" id="tlRehRestart" title="Back to the start of the stretch, and play"' + (it ? '' : ' disabled') + '>\u23EE</button>' +
      '<button type="button" id="tlRehStop" title="Stop rehearsing"' + (playing ? '' : ' disabled') + '>\u25A0</button>' +
      '<label title="Go round again"><input type="checkbox" id="tlRehLoop"' + (reh && reh.loop ? ' checked' : '') + '> Loop</label>' +
      '<select id="tlRehSpeed" title="Speed">' + c.SPEEDS.map(function (s) { return '<option value="' + s + '"' + (s === speed ? ' selected' : '') + '>' + s + '\u00d7</option>'; }).join('') + '</select>' +
      '<label>from <input type="text" id="tlRehFrom" size="6" title="Where it starts (or click the ruler)" value="' + (mine ? TL.fmtOffset(reh.from) : '0:00') + '"></label>' +
      '<label>to <input type="text" id="tlRehTo" size="6" placeholder="end" title="Where it stops (empty = the end; or shift-click the ruler)" value="' + (mine && reh.to !== null ? TL.fmtOffset(reh.to) : '') + '"></label>' +
      '<button type="button" id="tlMark" title="Drop a cue where the bar is (M)"' + (playing ? '' : ' disabled') + '>Mark</button>' +
      '<span class="tl-zoom"><button type="button" id="tlZoomOut" title="Zoom out">\u2212</button><span id="tlZoomVal">' + (zoom === 1 ? 'Fit' : zoom.toFixed(1) + '\u00d7') +
      '</span><button type="button" id="tlZoomIn" title="Zoom in">\uFF0B</button>' +
      (audios.length ? '<button type="button" id="tlZoomSound" title="Zoom to the sound">Zoom to the sound</button>' : '') + '</span>' +
      (call(CueMidi, 'chip') || '') + (call(CueSound, 'chip') || '') +
      (free ? '<button type="button" id="tlStopSound" title="Stop the sound played by hand (previews and Play on cues)">Stop sound</button>' : '');
  }
  function setRehClock(pos) {
    var e = el.reh.querySelector('#tlRehClock');
    if (!e) return;
    var text = pos.state === 'rehearse' ? (pos.rpaused ? '\u275A\u275A ' : '\u25CF ') + TL.fmtOffset(pos.t) : '';
    if (e.textContent !== text) e.textContent = text;
  }

  // ---- the sheet ----------------------------------------------------------------------

  function drawSheet(it, pos, tc) {
    var c = C(), p = c.prefs();
    var len = pos.len || it.durationSec || 0;
    var w = G.rulerLen(len, tc.shown.concat(tc.audios), pos.t);
    var cw = mz.sw, ch = mz.sh;
    var k = G.drawHeight(ch, zoom);
    var lanes = tc.lanes;
    var cl = TL.clipLanes(tc.audios);
    var cols = G.columns(cw, lanes.length, tc.audios.length ? cl.n : 0);
    var states = G.states(tc.cues, tc.ends, pos.t);
    var reh = c.rehearsal();
    var rk = reh && reh.itemId === it.id ? reh.from + ':' + reh.to : '';
    var playing = tc.audios.map(function (a) { return call(CueSound, 'playing', [a.id]) ? 1 : 0; }).join('');
    var locks = [p.locks.everyone, p.locks.sound].join();
    var bd = band(mz.sh, pendingScroll === null ? mz.st : pendingScroll);
    var key = [tc.key, w, k, cw, locks, states, lastOpened, pos.base, rk, playing, len, screenCueId(), bd.i].join('|');
    geo = { it: it, w: w, k: k, cols: cols, lanes: lanes, clipLane: cl.lane, len: len, tc: tc, band: bd };
    if (key !== sheetKey) {
      sheetKey = key;
      put('canvas', sheetMarkup(it, pos, tc, geo, states));
      put('heads', heads(lanes, cols, tc));
    }
    nowLine(pos, geo);
    autoScroll(pos, geo);
  }
  // Only what lies within a viewport's height above and below the visible part is built: a
  // long, dense sheet stays a few dozen nodes. The band moves in whole viewport heights.
  function band(height, scrollTop) {
    var H = Math.max(100, height);
    var i = Math.floor(scrollTop / H);
    return { i: i, top: (i - 1) * H, bot: (i + 2) * H };
  }
  function inBand(g, y0, y1) { return y1 >= g.band.top && y0 <= g.band.bot; }
  function screenCueId() { var s = screenCue(); return s ? s.id : ''; }
  function laneX(g, i) { return g.cols.ruler + g.cols.sound + i * g.cols.lane; }

  function heads(lanes, cols, tc) {
    var c = C();
    var out = '<div class="tl-head tl-timehead" style="width:' + cols.ruler + 'px">Time</div>';
    if (cols.sound) out += '<div class="tl-head tl-soundhead' + (c.isLaneLocked('sound') ? ' locked' : '') + '" style="width:' + cols.sound + 'px">\u266B Sound ' + lockBtn('sound') + '</div>';
    var groups = '';
    var x = cols.ruler + cols.sound;
    lanes.forEach(function (l, i) {
      var lk = l.dept ? 'dept:' + l.dept : 'everyone';
      var locked = c.isLaneLocked(lk);
      var first = l.group && (i === 0 || lanes[i - 1].group !== l.group);
      if (first) {
        var span = lanes.filter(function (o) { return o.group === l.group; }).length;
        groups += '<div class="tl-group' + (locked ? ' locked' : '') + '" style="left:' + (x + i * cols.lane) + 'px;width:' + (span * cols.lane) + 'px;--c:' + attr(l.color) + '">' +
          esc(l.groupName) + ' ' + lockBtn(lk) + '</div>';
      }
      out += '<div class="tl-head' + (locked ? ' locked' : '') + '" style="width:' + cols.lane + 'px;--c:' + attr(l.color) + '" title="' + attr(l.group ? l.groupName + ' \u00b7 ' + l.name : l.name) + '">' +
        '<span class="tl-dot" style="background:' + attr(l.color) + '"></span>' + esc(l.name) + (l.group ? '' : ' ' + lockBtn(lk)) + '</div>';
    });
    void tc;
    return (groups ? '<div class="tl-groups">' + groups + '</div>' : '') + '<div class="tl-headrow">' + out + '</div>';
  }
  function lockBtn(k) {
    var on = C().isLaneLocked(k);
    return '<button type="button" class="tl-lock" data-lock="' + attr(k) + '" title="' +
      (on ? 'Locked: click to unlock' : 'Lock: no changes here until unlocked') + '">' + (on ? '\uD83D\uDD12' : '\uD83D\uDD13') + '</button>';
  }

  function sheetMarkup(it, pos, tc, g, states) {
    var c = C(), w = g.w, k = g.k;
    var y = function (s) { return G.yOf(s, w, k); };
    var H = k + G.TOP + G.BOTTOM;
    var W = laneX(g, g.lanes.length) + 2;
    var out = [];
    var reh = c.rehearsal();
    // the ruler and what sits behind the lanes
    var step = TL.tickStep(w, k, 40);
    out.push('<div class="tl-ruler" data-ruler="1" style="width:' + g.cols.ruler + 'px;height:' + H + 'px" title="Click to rehearse from here \u00b7 Shift-click to set where it stops"></div>');
    for (var s = 0; s <= w; s += step) {
      if (!inBand(g, y(s) - 30, y(s) + 30)) continue;
      out.push('<div class="tl-tick" style="top:' + y(s) + 'px;width:' + W + 'px"><span>' + TL.fmtOffset(s) +
        (pos.base ? '<small>' + esc(fmtClock(pos.base + 1000 * s)) + '</small>' : '') + '</span></div>');
    }
    if (reh && reh.itemId === it.id && (reh.from > 0 || reh.to !== null)) {
      var to = reh.to === null ? w : Math.min(reh.to, w);
      out.push('<div class="tl-stretch" style="top:' + y(reh.from) + 'px;height:' + Math.max(2, y(to) - y(reh.from)) + 'px;left:' + g.cols.ruler + 'px;width:' + (W - g.cols.ruler) + 'px" title="The stretch Rehearse plays"></div>');
    }
    if (w > g.len) out.push('<div class="tl-overtime" style="top:' + y(g.len) + 'px;height:' + (y(w) - y(g.len)) + 'px;left:' + g.cols.ruler + 'px;width:' + (W - g.cols.ruler) + 'px"><span>overtime</span></div>');
    out.push('<div class="tl-end" style="top:' + y(g.len) + 'px;width:' + W + 'px" title="Allotted time ends"><span>end ' + TL.fmtOffset(g.len) + '</span></div>');
    if (g.cols.sound) out.push('<div class="tl-soundcol' + (c.isLaneLocked('sound') ? ' locked' : '') + '" data-soundcol="1" style="left:' + g.cols.ruler + 'px;width:' + g.cols.sound + 'px;height:' + H + 'px"></div>');
    g.lanes.forEach(function (l, i) {
      var locked = c.isLaneLocked(l.dept ? 'dept:' + l.dept : 'everyone');
      out.push('<div class="tl-lane' + (locked ? ' locked' : '') + (l.group && l.area ? ' area' : '') + '" data-lane="' + i + '" style="left:' + laneX(g, i) + 'px;width:' + g.cols.lane + 'px;height:' + H + 'px"></div>');
    });
    // scenes across their lanes
    tc.scenes.forEach(function (sc, n) {
      var t = sc.scene;
      var idx = [];
      g.lanes.forEach(function (l, i) { if (!t.dept || l.dept === t.dept) idx.push(i); });
      if (!idx.length) return;
      var x0 = laneX(g, idx[0]), x1 = laneX(g, idx[idx.length - 1]) + g.cols.lane;
      var top = y(sc.from), bot = y(Math.min(sc.to, w));
      if (!inBand(g, top, bot + 20)) return;
      out.push('<div class="tl-scene' + (n % 2 ? ' alt' : '') + '" style="left:' + x0 + 'px;width:' + (x1 - x0) + 'px;top:' + top + 'px;height:' + Math.max(2, bot - top) + 'px;--c:' + attr(t.color) + '"></div>' +
        '<div class="tl-scenelabel" style="left:' + x0 + 'px;top:' + top + 'px;max-width:' + (x1 - x0) + 'px">' +
        '<span data-open="' + attr(t.id) + '" title="' + attr(TL.fmtOffset(t.at) + ' ' + t.title) + '">' + iconHtml(t.icon) + esc(t.title) + '</span>' +
        '<button type="button" data-rehscene="' + attr(t.id) + '" title="Rehearse this scene">\u25B6</button></div>');
    });
    // cue tags, stacked per lane
    var laneOf = function (t) { return G.laneIndex(g.lanes, t); };
    var stateOf = {};
    tc.cues.forEach(function (t, i) { stateOf[t.id] = states.charAt(i); });
    // leaders of tags outside the band share their lane's x: one line per lane stands for them
    var runs = {};
    G.stack(tc.shownCues, laneOf, y).forEach(function (p) {
      if (inBand(g, p.top, p.top + 38)) { out.push(tagMarkup(p, g, stateOf[p.tag.id] || '-', y)); return; }
      if (p.tag.dur > 0 && inBand(g, p.y, y(p.tag.at + p.tag.dur))) out.push(spanMarkup(p.tag, laneX(g, p.lane), y));
      if (p.top > p.y && inBand(g, p.y, p.top)) {
        var r = runs[p.lane] || (runs[p.lane] = { y0: p.y, y1: p.top, c: p.tag.color });
        r.y0 = Math.min(r.y0, p.y);
        r.y1 = Math.max(r.y1, p.top);
      }
    });
    Object.keys(runs).forEach(function (li) {
      var r = runs[li], y0 = Math.max(r.y0, g.band.top), y1 = Math.min(r.y1, g.band.bot);
      out.push('<div class="tl-leader" style="left:' + (laneX(g, Number(li)) + 6) + 'px;top:' + y0 + 'px;height:' + (y1 - y0) + 'px;--c:' + attr(r.c) + '"></div>');
    });
    // the Sound column
    tc.audios.forEach(function (a) { if (inBand(g, y(a.at), Math.max(y(a.at) + 8, y(a.at + a.dur)))) out.push(clipMarkup(a, g, y)); });
    return '<div class="tl-grid" style="height:' + H + 'px;width:' + W + 'px">' + out.join('') + '</div>';
  }

  function spanMarkup(t, x, y) {
    return '<div class="tl-span" style="left:' + (x + 2) + 'px;top:' + y(t.at) + 'px;height:' + Math.max(3, y(t.at + t.dur) - y(t.at)) + 'px;background:' + attr(t.color) + '"></div>';
  }
  function tagMarkup(p, g, st, y) {
    var c = C(), t = p.tag, x = laneX(g, p.lane);
    var locked = c.tagLocked(t);
    var over = t.at > g.len || t.at + (t.dur || 0) > g.len;
    var a = t.anim || null;
    var active = st === 'a';
    var lane = laneNameOf(t);
    var midi = t.midi ? (call(CueMidi, 'text', [t]) || TL.midiText(t.midi)) : '';
    var marks = (midi ? '<span class="tl-m" title="' + attr(midi) + '">\uD83C\uDFB9</span>' : '') +
      (t.clip ? '<span class="tl-m" title="Stuck to a sound clip">\uD83D\uDD17</span>' : '') +
      (t.play ? (t.playHow === 'manual' ? playBtn(t) : '<span class="tl-m" title="Starts music">\u266A</span>') : '') +
      (t.internal ? '<span class="tl-m" title="Only this department sees it">\uD83D\uDD12</span>' : '') +
      (a && a.kind === 'flash' ? '<span class="tl-m" title="Flash">\u26A1</span>' : '') +
      (a && a.kind === 'icon' ? '<i class="tl-m ' + esc(a.icon) + (active ? ' fa-' + esc(a.fx) : '') + '"></i>' : '') +
      (a && a.kind === 'media' ? '<span class="tl-m" title="Picture on screens">\uD83D\uDDBC</span>' : '') +
      (t.alertMin > 0 ? '<span class="tl-m" title="Heads-up ' + attr(String(t.alertMin)) + ' min before">\uD83D\uDD14</span>' : '') +
      (t.who ? '<span class="tl-m" title="For ' + attr(t.who) + '">\uD83D\uDC64</span>' : '');
    var tip = TL.fmtOffset(t.at) + ' ' + t.title + ' \u00b7 ' + lane + (t.internal ? ' (only this department sees it)' : '') +
      (t.shift ? ' (shifted ' + signed(t.shift) + ', was ' + TL.fmtOffset(t.at - t.shift) + ')' : '') +
      (over ? '\nIn overtime: after the item ends' : '') + (t.desc ? '\n' + t.desc : '');
    var out = '';
    if (p.top > p.y) out += '<div class="tl-leader" style="left:' + (x + 6) + 'px;top:' + p.y + 'px;height:' + (p.top - p.y) + 'px;--c:' + attr(t.color) + '"></div>';
    if (t.dur > 0) out += spanMarkup(t, x, y);
    return out + '<div class="tl-tag' + (locked ? ' locked' : '') + (active ? ' now' : '') + (st === 'p' ? ' past' : '') + (over ? ' over' : '') +
      (lastOpened === t.id ? ' sel' : '') + '" data-tag="' + attr(t.id) + '" style="left:' + (x + 4) + 'px;top:' + p.top + 'px;width:' + (g.cols.lane - 8) + 'px;--c:' + attr(t.color) + '" title="' + attr(tip) + '">' +
      '<div class="tl-tagtop">' + TL.fmtOffset(t.at) + (t.dur ? ' \u00b7 ' + TL.fmtOffset(t.dur) : '') +
      (t.shift ? ' <span class="tl-shiftmark">' + signed(t.shift) + '</span>' : '') + ' ' + marks + '</div>' +
      '<div class="tl-tagtitle">' + iconHtml(t.icon) + esc(t.title) + '</div></div>';
  }

  function clipMarkup(a, g, y) {
    var c = C();
    var lane = g.clipLane[a.id] || 0;
    var x = g.cols.ruler + lane * G.CLIP_LANE_W;
    var top = y(a.at), h = Math.max(8, y(a.at + a.dur) - y(a.at));
    var au = a.audio || {};
    var live = au.mode === 'live';
    var started = g.tc.cues.some(function (t) { return t.play === a.id; });
    var tip = a.title + ' \u00b7 ' + TL.fmtOffset(a.at) + '\u2013' + TL.fmtOffset(a.at + a.dur) + ' \u00b7 ' + (live ? 'plays live' : 'rehearsal only') +
      (started ? ' \u00b7 started by a cue' : '') +
      '\nDrag to move it (its cues move too) \u00b7 drag its top or bottom edge to cut \u00b7 click for fades, volume and more \u00b7 double-click to put a cue there';
    // the part of the waveform that plays, as a vertical line of points
    var peaks = TL.unpackPeaks(au.peaks || '');
    var L = TL.fileLen(a) || a.dur || 1;
    var i0 = Math.floor((au.in || 0) / L * peaks.length), i1 = Math.ceil(((au.in || 0) + a.dur) / L * peaks.length);
    var pts = G.reducePeaks(peaks.slice(i0, Math.max(i0, i1)), 500);
    var wave = '';
    if (pts.length > 1) {
      var half = (G.CLIP_LANE_W - 8) / 2;
      var line = pts.map(function (v, i) { return (half + v * half).toFixed(1) + ',' + (i / (pts.length - 1) * h).toFixed(1); });
      var back = pts.map(function (v, i) { return (half - v * half).toFixed(1) + ',' + (i / (pts.length - 1) * h).toFixed(1); }).reverse();
      wave = '<svg class="tl-wave" width="' + (G.CLIP_LANE_W - 8) + '" height="' + h.toFixed(1) + '" preserveAspectRatio="none"><polygon points="' + line.concat(back).join(' ') + '"/></svg>';
    }
    var fi = Math.min(au.fadeIn || 0, a.dur), fo = Math.min(au.fadeOut || 0, a.dur);
    var fades = (fi > 0 ? '<div class="tl-fade in" style="height:' + (fi / a.dur * h).toFixed(1) + 'px"></div>' : '') +
      (fo > 0 ? '<div class="tl-fade out" style="height:' + (fo / a.dur * h).toFixed(1) + 'px"></div>' : '');
    var on = !!call(CueSound, 'playing', [a.id]);
    return '<div class="tl-clip' + (c.isLaneLocked('sound') ? ' locked' : '') + (au.file ? '' : ' missing') + (live ? ' live' : ' rehearse') +
      (lastOpened === a.id ? ' sel' : '') + '" data-clip="' + attr(a.id) + '" style="left:' + (x + 3) + 'px;top:' + top + 'px;height:' + h + 'px;width:' + (G.CLIP_LANE_W - 6) + 'px;--c:' + attr(a.color) + '" title="' + attr(tip) + '">' +
      wave + fades + '<div class="tl-cliphead">' + (live ? '\u25CF' : '\u25CB') + ' ' + TL.fmtOffset(a.at) + '</div>' +
      '<button type="button" class="tl-playbtn" data-playclip="' + attr(a.id) + '" title="' + (on ? 'Stop' : 'Play') + '">' + (on ? '\u25A0' : '\u25B6') + '</button></div>';
  }

  function nowLine(pos, g) {
    var line = el.nowLine, past = el.past;
    if (pos.t === null) { line.classList.add('hidden'); past.classList.add('hidden'); return; }
    var t = Math.min(pos.t, g.w);
    var y = G.yOf(t, g.w, g.k);
    var top = Math.round(y * 2) / 2 + 'px';
    line.classList.remove('hidden');
    past.classList.remove('hidden');
    if (line.style.top !== top) { line.style.top = top; past.style.height = top; }
    var cls = 'tl-nowline' + (pos.over ? ' over' : '') + (pos.state === 'paused' || pos.rpaused || (pos.state === 'ext' && !pos.running) ? ' paused' : '') +
      (pos.state === 'rehearse' ? ' rehearse' : '') + (pos.state === 'ext' ? ' ext' : '');
    if (line.className !== cls) line.className = cls;
    var text = TL.fmtOffset(pos.t);
    var span = line.firstChild;
    if (span.textContent !== text) span.textContent = text;
    var width = (laneX(g, g.lanes.length) + 2) + 'px';
    if (line.style.width !== width) { line.style.width = width; past.style.width = width; }
  }

  function autoScroll(pos, g) {
    if (pendingScroll !== null) { el.sheet.scrollTop = pendingScroll; pendingScroll = null; return; }
    var c = C(), p = c.prefs();
    if (pos.t === null || drag || formOpen() || Date.now() - touchedAt < 8000) return;
    var following = (p.live && c.isLive(g.it)) || pos.state === 'rehearse';
    if (!following) return;
    var y = G.yOf(Math.min(pos.t, g.w), g.w, g.k);
    var top = mz.st, h = mz.sh;
    if (y < top + 40 || y > top + h - 60) el.sheet.scrollTop = Math.max(0, y - h / 3);
  }

  // ---- the side list ------------------------------------------------------------------

  var ROW_H = 22;
  // The side list builds the rows of a band around its visible part, like the sheet.
  function sideBand() {
    var H = Math.max(100, mz.dh);
    var y = Math.max(0, mz.dt - (listTop || 40));
    var i = Math.floor(y / H);
    return { i: i, top: (i - 1) * H, bot: (i + 2) * H };
  }
  function sideList(it, pos, tc) {
    var c = C();
    var tags = tc.all.filter(function (t) { return t.kind !== 'audio'; });
    var nc = tc.cues.length, ns = tags.length - nc;
    var len = pos.len || it.durationSec || 0;
    var overN = tc.cues.filter(function (t) { return t.at > len || t.at + (t.dur || 0) > len; }).length;
    var head = '<div class="tl-sidehead"><b>Cue sheet</b> <span>' + plural(nc, 'cue') + (ns ? ' \u00b7 ' + plural(ns, 'scene') : '') + '</span>' +
      (overN ? ' <span class="tl-warn" title="' + attr('These cues come after the item\u2019s allotted end (' + TL.fmtOffset(len) + '): add time to the item or shift them earlier') + '">\u26A0 ' + overN + ' in overtime</span>' : '') + '</div>';
    var sb = sideBand();
    var from = Math.max(0, Math.floor(sb.top / ROW_H)), to = Math.min(tags.length, Math.ceil(sb.bot / ROW_H));
    var rows = tags.length ? '<ol class="tl-list" style="height:' + (tags.length * ROW_H) + 'px">' + tags.slice(from, to).map(function (t, j) {
      var over = t.kind !== 'scene' && (t.at > len || t.at + (t.dur || 0) > len);
      var lane = t.kind === 'scene' ? 'Scene \u00b7 ' + (t.dept ? c.deptName(t.dept) || 'Everyone' : 'whole timeline') : laneNameOf(t);
      return '<li class="tl-row' + (t.kind === 'scene' ? ' scene' : '') + '" data-open="' + attr(t.id) + '" style="top:' + ((from + j) * ROW_H) + 'px;--c:' + attr(t.color) + '">' +
        '<span class="tl-at">' + TL.fmtOffset(t.at) + '</span> ' + iconHtml(t.icon) + '<b>' + esc(t.title) + '</b>' +
        (t.internal ? ' \uD83D\uDD12' : '') + ' <span class="tl-lanename">' + esc(lane) + '</span>' +
        (t.shift ? ' <span class="tl-shiftmark">' + signed(t.shift) + '</span>' : '') + (over ? ' <span class="tl-warn">overtime</span>' : '') + '</li>';
    }).join('') + '</ol>'
      : '<p class="tl-hint">Click anywhere in a department\u2019s lane to put a cue there, or use \uFF0B Cue. Drag a cue up or down to move it. Scenes mark sections; \u266B Audio adds a sound track to cue against.</p>';
    var log = c.shiftLog(it.id).slice().reverse();
    var shifts = log.length ? '<details class="tl-shifts"' + (logOpen ? ' open' : '') + '><summary>Shifts (' + log.length + ')</summary>' +
      log.map(function (e, i) {
        var d = new Date(e.at);
        var hm = ('0' + d.getHours()).slice(-2) + ':' + ('0' + d.getMinutes()).slice(-2);
        var n = Array.isArray(e.moves) ? e.moves.length : 0;
        return '<div class="tl-shift">' + hm + ' ' + signed(e.delta) + ' ' + plural(n, 'cue') + ' ' + esc(e.scope) +
          (e.undoes ? ' (undo)' : '') + (e.overBy > 0 ? ' \u00b7 ' + TL.fmtOffset(e.overBy) + ' over' : '') +
          '<div class="tl-shift-by">' + esc(e.by) + (e.reason ? ' \u00b7 ' + esc(e.reason) : '') + '</div>' +
          (i === 0 && !e.undoes ? '<button type="button" class="tl-shift-undo" title="Put these cues back where they were">Undo</button>' : '') + '</div>';
      }).join('') + '</details>' : '';
    return head + rows + shifts + '<div class="tl-sidebtns"><button type="button" id="tlCopy">Copy to\u2026</button>' +
      (stored(c.sheet(it.id)).length ? '<button type="button" id="tlClear" class="danger">Clear sheet</button>' : '') + '</div>';
  }

  // ---- actions ------------------------------------------------------------------------

  function openTag(itemId, tagId) {
    lastOpened = tagId;
    sheetKey = null;
    var c = C();
    var t = c.sheet(itemId).filter(function (x) { return x.id === tagId; })[0];
    if (t && t.kind === 'audio') { call(CueSound, 'clipPanel', [itemId, tagId]); render(); return; }
    if (CueForm) call(CueForm, 'open', [itemId, tagId]);
    else if (typeof c.openCueForm === 'function') c.openCueForm(itemId, tagId);
    render();
  }

  // A new cue or scene at an offset; the cue form takes it from here.
  function newCue(opts) {
    var c = C(), it = c.shownItem();
    if (!it) { toast('Load a programme first.'); return false; }
    if (c.refuseLocked(c.laneOfDept(opts.dept || ''))) return false;
    var o = { at: Math.max(0, Math.round(opts.at || 0)), dept: opts.dept || '', area: opts.area || '', kind: opts.kind || 'cue', clip: opts.clip || '' };
    if (CueForm && typeof CueForm.newCue === 'function') call(CueForm, 'newCue', [it.id, o]);
    else if (typeof c.newCue === 'function') c.newCue(it.id, o);
    return true;
  }
  function barAt(it) { var p = C().itemPosition(it); return p.t === null ? 0 : p.t; }
  function singleDept() {
    var c = C(), f = c.prefs().follow.depts;
    return f.length === 1 && c.depts().some(function (d) { return d.id === f[0]; }) ? f[0] : '';
  }

  function setCue(tag) {
    if (tag) {
      api.action('setCue', { id: tag.id, title: tag.title, desc: tag.desc, color: tag.color });
      toast('On the timer screens: ' + tag.title);
    } else {
      api.action('setCue', null);
      toast('Cue taken off the timer screens.');
    }
    setTimeout(render, 50);
  }

  function copyDialog() {
    var c = C(), it = c.shownItem();
    if (!it) return;
    var others = c.items().filter(function (x) { return x.id !== it.id; });
    var tags = stored(c.sheet(it.id));
    if (!others.length) { toast('There is no other item to copy to.'); return; }
    if (!tags.length) { toast('This item has no cues to copy.'); return; }
    var doc = root.document;
    var box = UI.dialog({ cls: 'tl-copydlg', width: 420, body: '<h3>Copy ' + tags.length + ' to\u2026</h3><ul class="tl-copylist">' +
      others.map(function (x) {
        var k = stored(c.sheet(x.id)).length;
        return '<li><button type="button" data-copyto="' + attr(x.id) + '">' + esc(x.title) + (k ? ' (has ' + k + ')' : '') + '</button></li>';
      }).join('') + '</ul><p class="note">The cues, scenes and sound clips are added to what that item already has.</p>' +
      '<button type="button" data-done="1">Cancel</button>' });
    function close() { box.remove(); doc.removeEventListener('keydown', onKey, true); }
    function onKey(e) { if (e.key === 'Escape') { e.preventDefault(); close(); } }
    box.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button') : null;
      if (e.target === box || (b && b.dataset.done)) { close(); return; }
      if (b && b.dataset.copyto) { close(); copyTo(it.id, b.dataset.copyto); }
    });
    doc.addEventListener('keydown', onKey, true);
    doc.body.appendChild(box);
  }
  // Copies every tag (sound clips too) with new ids; clip and play references follow the copies.
  function copyTo(fromId, toId) {
    var c = C();
    var src = stored(c.sheet(fromId));
    var map = {};
    src.forEach(function (t) { map[t.id] = TL.uid('t'); });
    var copies = src.map(function (t) {
      var raw = JSON.parse(JSON.stringify(t));
      raw.id = map[t.id];
      var n = TL.normTag(raw, t.color);
      if (n.clip && map[n.clip]) n.clip = map[n.clip];
      if (n.play && map[n.play]) n.play = map[n.play];
      if (t.origin !== undefined) n.origin = t.origin;
      return n;
    });
    var dest = c.sheet(toId);
    copies.forEach(function (t) { dest.push(t); });
    c.commitTimelines();
    toast('Copied');
    return copies;
  }

  function clearSheet() {
    var c = C(), it = c.shownItem();
    if (!it) return;
    var tags = stored(c.sheet(it.id)).filter(function (t) { return t.kind !== 'audio'; });
    var locked = tags.filter(c.tagLocked);
    var q = locked.length
      ? 'Remove ' + (tags.length - locked.length) + ' cues and scenes from \u201c' + it.title + '\u201d? ' + locked.length + ' in locked lanes stay, and so does the sound.'
      : 'Remove all ' + tags.length + ' cues and scenes from \u201c' + it.title + '\u201d? Its sound track stays.';
    return Promise.resolve(UI.ask(q, locked.length ? 'Clear' : 'Clear sheet', true)).then(function (yes) {
      if (!yes) return false;
      var sheet = c.sheet(it.id);
      var keep = sheet.filter(function (t) { return t.kind === 'audio' || t._new || c.tagLocked(t); });
      sheet.length = 0;
      keep.forEach(function (t) { sheet.push(t); });
      c.commitTimelines();
      return true;
    });
  }

  function zoomBy(f, py) {
    if (!geo) return;
    var r = G.zoomAround(zoom, f, el.sheet.scrollTop, py === undefined ? el.sheet.clientHeight / 2 : py, el.sheet.clientHeight, geo.w);
    zoom = r.zoom;
    pendingScroll = r.scrollTop;
    last.reh = null;
    render();
  }
  function zoomToSound() {
    if (!geo || !geo.tc.audios.length) return;
    var a = geo.tc.audios;
    var first = a[0].at, lastEnd = 0;
    a.forEach(function (x) { lastEnd = Math.max(lastEnd, x.at + x.dur); });
    zoom = G.clampZoom(geo.w / Math.max(10, 1.15 * (lastEnd - first)));
    last.reh = null;
    render();
    el.sheet.scrollTop = Math.max(0, G.yOf(first, geo.w, geo.k) - 24);
    touchedAt = Date.now();
  }

  // ---- pointer ------------------------------------------------------------------------

  function sheetY(e) { var r = el.sheet.getBoundingClientRect(); return e.clientY - r.top + el.sheet.scrollTop; }
  function offsetOf(e) { return G.offsetAt(sheetY(e), geo.w, geo.k); }
  function findTag(id) { var it = C().shownItem(); return it ? C().sheet(it.id).filter(function (t) { return t.id === id; })[0] || null : null; }

  function onDown(e) {
    if (e.button !== 0 || !geo) return;
    var c = C(), it = c.shownItem();
    if (!it) return;
    touchedAt = Date.now();
    var tgt = e.target;
    var cl = function (s) { return tgt.closest ? tgt.closest(s) : null; };
    if (cl('.tl-scenelabel')) return;
    var pb = cl('[data-play], [data-playclip]');
    if (pb) { e.preventDefault(); playClip(it, pb.dataset.play || pb.dataset.playclip, !!pb.dataset.play); return; }
    var tagEl = cl('.tl-tag'), clipEl = cl('.tl-clip');
    if (tagEl || clipEl) {
      var id = (tagEl || clipEl).dataset[tagEl ? 'tag' : 'clip'];
      var t = findTag(id);
      if (!t) return;
      var edge = null;
      if (clipEl) {
        var r = clipEl.getBoundingClientRect();
        if (e.clientY - r.top < 5) edge = 'start';
        else if (r.bottom - e.clientY < 5) edge = 'end';
      }
      e.preventDefault();
      drag = { itemId: it.id, id: id, kind: clipEl ? 'clip' : 'cue', edge: edge, y0: e.clientY, moved: false, warned: false,
        locked: clipEl ? c.isLaneLocked('sound') : c.tagLocked(t), orig: JSON.parse(JSON.stringify(t)),
        cuesOrig: clipEl ? stored(c.sheet(it.id)).filter(function (x) { return !x.kind && (x.clip === id || x.play === id); }).map(function (x) { return [x, x.at]; }) : [] };
      root.document.addEventListener('pointermove', onMove);
      root.document.addEventListener('pointerup', onUp);
      root.document.addEventListener('pointercancel', onUp);
      return;
    }
    if (cl('[data-ruler]')) {
      var s = Math.round(offsetOf(e));
      if (e.shiftKey) c.rehEndAt(s); else c.rehPlay(it.id, s);
      return;
    }
    var laneEl = cl('.tl-lane');
    if (laneEl && !cl('button')) {
      var l = geo.lanes[Number(laneEl.dataset.lane)];
      if (!l) return;
      newCue({ at: round5(offsetOf(e)), dept: l.dept, area: l.area, kind: 'cue' });
    }
  }

  function playClip(it, clipId, fromCue) {
    var c = C();
    var clip = c.sheet(it.id).filter(function (t) { return t.id === clipId && t.kind === 'audio'; })[0];
    if (!clip) { if (fromCue) toast('That cue\u2019s music is no longer on this item.'); return; }
    call(CueSound, 'toggle', [it.id, clipId]);
    sheetKey = null;
    setTimeout(render, 50);
  }

  function onMove(e) {
    if (!drag) return;
    var c = C();
    var dy = e.clientY - drag.y0;
    if (!drag.moved && Math.abs(dy) < 4) return;
    if (drag.locked) {
      if (!drag.warned && Math.abs(dy) > 6) { drag.warned = true; c.refuseLocked(drag.kind === 'clip' ? 'sound' : c.laneOfTag(drag.orig)); }
      return;
    }
    drag.moved = true;
    var change = dy / geo.k * geo.w;
    var sheet = c.sheet(drag.itemId);
    var t = sheet.filter(function (x) { return x.id === drag.id; })[0];
    if (!t) { drop(); return; }
    if (drag.kind === 'cue') {
      t.at = round5(drag.orig.at + change);
    } else if (!drag.edge) {
      TL.moveClip(sheet, t.id, drag.orig.at + change);
      sheet.forEach(function (x) { if (!x.kind && x.play === t.id && x.playHow !== 'manual') x.at = t.at; });
    } else {
      // trims start again from the clip as it was when the drag began
      t.at = drag.orig.at; t.dur = drag.orig.dur; t.audio = JSON.parse(JSON.stringify(drag.orig.audio));
      var edgeAt = drag.edge === 'start' ? drag.orig.at : drag.orig.at + drag.orig.dur;
      TL.trimClip(sheet, t.id, drag.edge, edgeAt + change);
    }
    sheetKey = null;
    tagCache.key = null;
    render();
  }

  function onUp() {
    var d = drag;
    drop();
    if (!d) return;
    var c = C();
    var t = findTag(d.id);
    if (!t) return;
    if (!d.moved) { openTag(d.itemId, d.id); return; }
    t.updatedAt = Date.now();
    lastOpened = t.id;
    if (d.kind === 'cue') {
      t.editedBy = c.deskName();
      c.commitTimelines();
      toast('\u201c' + t.title + '\u201d moved to ' + TL.fmtOffset(t.at));
    } else if (!d.edge) {
      var stuck = c.sheet(d.itemId).some(function (x) { return !x.kind && x.clip === t.id; });
      c.commitTimelines();
      toast('\u201c' + t.title + '\u201d now starts at ' + TL.fmtOffset(t.at) + (stuck ? ' (its cues moved with it)' : ''));
    } else {
      c.commitTimelines();
      toast('\u201c' + t.title + '\u201d now plays ' + TL.fmtOffset(t.at) + '\u2013' + TL.fmtOffset(t.at + t.dur));
    }
  }
  function drop() {
    drag = null;
    var doc = root.document;
    doc.removeEventListener('pointermove', onMove);
    doc.removeEventListener('pointerup', onUp);
    doc.removeEventListener('pointercancel', onUp);
  }
  // Undo, redo and the like drop a drag in progress: the tags it held may be gone.
  function cancelDrag() {
    if (!drag) return;
    var t = findTag(drag.id);
    if (t && drag.moved) {
      var sheet = C().sheet(drag.itemId);
      if (drag.kind === 'cue') t.at = drag.orig.at;
      else {
        Object.assign(t, JSON.parse(JSON.stringify(drag.orig)));
        drag.cuesOrig.forEach(function (p) { if (sheet.indexOf(p[0]) >= 0) p[0].at = p[1]; });
      }
    }
    drop();
  }

  function onDbl(e) {
    var c = C(), it = c.shownItem();
    if (!it || !geo) return;
    var tgt = e.target;
    if (tgt.closest('button')) return;
    var clipEl = tgt.closest('.tl-clip'), col = tgt.closest('[data-soundcol]');
    if (!clipEl && !col) return;
    e.preventDefault();
    newCue({ at: Math.round(offsetOf(e)), dept: singleDept(), area: '', kind: 'cue', clip: clipEl ? clipEl.dataset.clip : '' });
  }

  function onClick(e) {
    var c = C(), it = c.shownItem();
    var b = e.target.closest ? e.target.closest('button, [data-open]') : null;
    if (!b || !el.pane.contains(b)) return;
    var id = b.id;
    if (b.dataset.lock) { c.toggleLock(b.dataset.lock); return; }
    if (b.dataset.follow) { toggleFollow(b.dataset.follow); return; }
    if (b.dataset.screen) { var t = it ? findTag(b.dataset.screen) : null; if (t) setCue(t); return; }
    if (b.dataset.clearscreen) { setCue(null); return; }
    if (b.dataset.rehscene) { if (it) c.rehScene(it.id, b.dataset.rehscene); return; }
    if (b.dataset.play && b.closest('#tlNow, #tlStandby')) { if (it) playClip(it, b.dataset.play, true); return; }
    if (b.tagName !== 'BUTTON' && b.dataset.open) { if (it) openTag(it.id, b.dataset.open); return; }
    if (b.classList.contains('tl-shift-undo')) { if (it) c.undoShift(it.id); return; }
    switch (id) {
      case 'tlUndo': c.undoRedo('undo', 1); break;
      case 'tlRedo': c.undoRedo('redo', 1); break;
      case 'tlHistory': c.historyDialog(); break;
      case 'tlDepts': call(CueForm, 'departments'); break;
      case 'tlShare': if (Access && typeof Access.open === 'function') Access.open(it && !c.isLive(it) ? it.id : undefined); break;
      case 'tlRehBtn': c.prefs().tr = !c.prefs().tr; c.savePrefs(); render(); break;
      case 'tlShift': c.shiftDialog(); break;
      case 'tlImport': if (CueFile && CueFile.importDialog) CueFile.importDialog(); break;
      case 'tlExport': if (CueFile && CueFile.exportDialog) CueFile.exportDialog(); break;
      case 'tlScene': newCue({ at: it ? Math.round(barAt(it)) : 0, dept: '', kind: 'scene' }); break;
      case 'tlAdd': newCue({ at: it ? Math.round(barAt(it)) : 0, dept: singleDept(), kind: 'cue' }); break;
      case 'tlGo': c.go(); break;
      case 'tlRehPlay': if (it) { var r = c.rehearsal(); c.rehPlay(it.id, r && r.itemId === it.id ? r.from : 0); } break;
      case 'tlRehPause': c.rehPause(); break;
      case 'tlRehResume': c.rehResume(); break;
      case 'tlRehRestart': if (it) { var r2 = c.rehearsal(); c.rehPlay(it.id, r2 && r2.itemId === it.id ? r2.from : 0); } break;
      case 'tlRehStop': c.rehStop(); break;
      case 'tlMark': c.mark(); break;
      case 'tlZoomIn': zoomBy(1.6); break;
      case 'tlZoomOut': zoomBy(1 / 1.6); break;
      case 'tlZoomSound': zoomToSound(); break;
      case 'tlStopSound': call(Mixer, 'stop', ['free']); render(); break;
      case 'tlCopy': copyDialog(); break;
      case 'tlClear': clearSheet(); break;
      default: break;
    }
  }

  function toggleFollow(id) {
    var c = C(), f = c.prefs().follow;
    var i = f.depts.indexOf(id);
    if (i >= 0) f.depts.splice(i, 1); else f.depts.push(id);
    c.savePrefs();
    render();
  }

  function onChange(e) {
    var c = C(), p = c.prefs(), t = e.target;
    switch (t.id) {
      case 'tlItem': {
        var id = t.value;
        if (!c.itemById(id)) return;
        c.rehStop(true);
        call(CueForm, 'close');
        p.sel = id;
        p.live = c.isLive(c.itemById(id));
        c.savePrefs();
        render();
        break;
      }
      case 'tlFollow': p.live = t.checked; c.savePrefs(); render(); break;
      case 'tlYou': p.follow.name = TextKit.cut(String(t.value || '').trim(), 40); c.savePrefs(); render(); break;
      case 'tlGoPull': if (t.checked) p.goPull = true; else delete p.goPull; c.savePrefs(); break;
      case 'tlRehLoop': c.rehLoop(t.checked); break;
      case 'tlRehSpeed': c.rehSpeed(Number(t.value)); break;
      case 'tlRehFrom': if (!c.rehRange('from', t.value)) { last.reh = null; render(); } break;
      case 'tlRehTo': if (!c.rehRange('to', t.value)) { last.reh = null; render(); } break;
      default: break;
    }
  }

  function onWheel(e) {
    if (!(e.ctrlKey || e.metaKey) || !geo) return;
    e.preventDefault();
    var r = el.sheet.getBoundingClientRect();
    zoomBy(e.deltaY < 0 ? 1.25 : 0.8, e.clientY - r.top);
  }

  function bind(pane) {
    pane.addEventListener('click', onClick);
    pane.addEventListener('change', onChange);
    pane.addEventListener('toggle', function (e) { if (e.target.classList && e.target.classList.contains('tl-shifts')) logOpen = e.target.open; }, true);
    el.sheet.addEventListener('pointerdown', onDown);
    el.sheet.addEventListener('dblclick', onDbl);
    el.sheet.addEventListener('wheel', onWheel, { passive: false });
    el.sheet.addEventListener('scroll', function () {
      el.heads.style.transform = 'translateX(' + (-el.sheet.scrollLeft) + 'px)';
      if (geo && !drag && band(el.sheet.clientHeight, el.sheet.scrollTop).i !== geo.band.i) render();
    });
    el.side.addEventListener('scroll', function () {
      var lb = el.side.querySelector('.tl-list');
      if (lb) listTop = lb.offsetTop;
      mz.dh = el.side.clientHeight;
      mz.dt = el.side.scrollTop;
      if (memo.sideBand !== undefined && sideBand().i !== memo.sideBand) render();
    });
    ['wheel', 'touchstart'].forEach(function (ev) { el.sheet.addEventListener(ev, function () { touchedAt = Date.now(); }, { passive: true }); });
    pane.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && e.target && (e.target.id === 'tlYou' || e.target.id === 'tlRehFrom' || e.target.id === 'tlRehTo')) e.target.blur();
    });
  }

  function init() {
    var doc = root.document;
    if (!doc) return;
    root.addEventListener('resize', function () { if (el) { sheetKey = null; render(); } });
    var area = doc.getElementById('stageBottom');
    if (area && typeof root.ResizeObserver === 'function') new root.ResizeObserver(function () { if (el) { sheetKey = null; render(); } }).observe(area);
    // the desk's People & access button is wired by Access itself (one handler)
  }
  // Builds every part again, as after a resize.
  function redraw() { last = {}; memo = {}; sheetKey = null; tagCache.key = null; render(); }

  return {
    init: function () { if (root.document) init(); },
    render: render,
    redraw: redraw,
    busy: function () { return !!drag; },
    // the tag opened last from elsewhere (a pop-up, the cue form) is drawn selected
    select: function (id) { lastOpened = String(id || ''); sheetKey = null; },
    cancelDrag: cancelDrag,
    copyTo: copyTo,
    clearSheet: clearSheet,
    zoom: function () { return zoom; },
    setZoom: function (z) { zoom = G.clampZoom(z); sheetKey = null; last.reh = null; render(); }
  };
})(typeof window !== 'undefined' ? window : this);
