/* The cue form (create or edit one cue or scene of an item's timeline) and the
 * departments dialog (names, colours, order, areas, locks). Both change data only
 * through the timeline's two commits. */
/* global api, IconPick, CueMidi, CueSound, CuesShared, ImageLib, Slides, Timeline, TimerEngine, UI, TextKit */
var CueForm = (function (root) {
  'use strict';

  var TL = Timeline;
  var ALERTS = [[0, 'Off'], [0.5, '30 s before'], [1, '1 min before'], [2, '2 min before'], [3, '3 min before'],
    [5, '5 min before'], [10, '10 min before'], [15, '15 min before']];
  var MAX_AREAS = 12;
  var form = null;   // {el, item, tag (the live record), w (working copy), ro, gone}

  function ui() { return UI; }
  function esc(v) { return ui().esc(v); }
  function toast(text, ms) { ui().toast(text, ms); }
  function C() { return CuesShared; }
  function plural(n, noun) { return n + ' ' + noun + (n === 1 ? '' : 's'); }
  function sheet(id) { return C().sheet(id); }
  function deptById(id) { return C().depts().filter(function (d) { return d.id === id; })[0] || null; }
  function laneOf(dept) { return dept ? 'dept:' + dept : 'everyone'; }
  function images() {
    var S = Slides;
    var m = S && S.images;
    return typeof m === 'function' ? m.call(S) || {} : m || {};
  }
  function pictureName(id) {
    var r = id ? images()[id] : null;
    return !r ? 'missing picture' : r.name || 'Picture';
  }
  function baseOf(it) {
    var st = C().programme();
    var rec = st && st.records ? st.records[it.id] : null;
    if (rec && rec.actualStart) return { at: rec.actualStart, planned: false };
    return it.plannedStart ? { at: it.plannedStart, planned: true } : null;
  }
  function clockText(ms) {
    var E = TimerEngine;
    if (E && E.fmtTime) return E.fmtTime(ms);
    var d = new Date(ms);
    return ('0' + d.getHours()).slice(-2) + ':' + ('0' + d.getMinutes()).slice(-2);
  }

  // ---- new and open ---------------------------------------------------------------

  function dropUnsaved(itemId) {
    var l = sheet(itemId);
    for (var i = l.length - 1; i >= 0; i--) if (l[i]._new) l.splice(i, 1);
  }

  function newCue(itemId, opts) {
    var o = opts || {};
    var it = C().item(itemId);
    if (!it) return null;
    var dept = o.dept || '';
    if (C().refuseLocked(laneOf(dept))) return null;
    if (form && form.item === itemId) closeForm();
    dropUnsaved(itemId);
    var tags = sheet(itemId);
    if (TL.cuesOf(tags).length >= TL.MAX_TAGS) { toast('An item can have up to ' + TL.MAX_TAGS + ' cues.'); return null; }
    var d = deptById(dept);
    var raw = { kind: o.kind === 'scene' ? 'scene' : '', at: o.at || 0, dept: dept, area: o.area || '', title: '',
      color: d ? d.color : TL.COLORS[tags.length % 10], by: C().deskName(), alertMin: 0 };
    Object.keys(o).forEach(function (k) { if (['at', 'dept', 'area', 'kind'].indexOf(k) < 0) raw[k] = o[k]; });
    var t = TL.normTag(raw, raw.color);
    t.title = '';
    t._new = true;
    tags.push(t);
    if (C().render) C().render();
    openOn(it, t);
    setTimeout(function () { var f = form && form.el.querySelector('[data-f="title"]'); if (f) f.focus(); }, 30);
    return t;
  }

  function open(itemId, tagId) {
    var it = C().item(itemId);
    var t = it ? sheet(itemId).filter(function (x) { return x.id === tagId; })[0] : null;
    if (!t) return;
    if (t.kind === 'audio') { if (CueSound) CueSound.clipPanel(itemId, tagId); return; }
    if (form) closeForm();
    openOn(it, t);
  }

  function working(t) {
    var a = t.anim || {};
    return {
      kind: t.kind === 'scene' ? 'scene' : '', title: t.title, at: TL.fmtOffset(t.at), dur: t.dur ? TL.fmtOffset(t.dur) : '',
      dept: t.dept, area: t.area, internal: !!t.internal, who: t.who || '', alertMin: String(t.alertMin || 0), color: t.color,
      desc: t.desc || '', anim: a.kind || '', media: a.kind === 'media' ? a.media : '', icon: t.icon || '',
      aIcon: a.kind === 'icon' ? a.icon : '', fx: a.kind === 'icon' ? a.fx : 'beat',
      clip: t.clip || '', play: t.play || '', playHow: t.playHow || 'auto', screen: !!t.screen,
      midiType: t.midi ? t.midi.type : '', midiCh: t.midi ? t.midi.ch : 1, midiNum: t.midi ? t.midi.num : 60, midiVal: t.midi ? t.midi.val : 127
    };
  }

  function openOn(it, t) {
    var doc = root.document;
    var wrap = ui().dialog({ cls: 'tl-cueform', width: 560, head: '', body: '', foot: '' });
    doc.body.appendChild(wrap);
    form = { el: wrap, item: it.id, tag: t, w: working(t), ro: !t._new && C().tagLocked(t), gone: false };
    wrap.addEventListener('click', onClick, true);
    doc.addEventListener('pointerdown', onAnyClick, true);
    wrap.addEventListener('input', onInput);
    wrap.addEventListener('change', onChange);
    wrap.addEventListener('keydown', onFieldKey);
    doc.addEventListener('keydown', onKey, true);
    draw();
  }

  function exists() {
    return !!form && sheet(form.item).indexOf(form.tag) >= 0;
  }

  function closeForm() {
    if (!form) return;
    var f = form;
    form = null;
    f.el.remove();
    root.document.removeEventListener('keydown', onKey, true);
    root.document.removeEventListener('pointerdown', onAnyClick, true);
    if (f.tag._new) {
      var l = sheet(f.item), i = l.indexOf(f.tag);
      if (i >= 0) l.splice(i, 1);
      if (C().render) C().render();
    }
  }

  // ---- drawing ----------------------------------------------------------------------

  function chip(attr, value, label, on, title) {
    return '<button type="button" class="chip' + (on ? ' on' : '') + '" ' + attr + '="' + esc(value) + '"' + (title ? ' title="' + esc(title) + '"' : '') + '>' + label + '</button>';
  }

  function draw() {
    if (!form) return;
    var w = form.w, t = form.tag, it = C().item(form.item), scene = w.kind === 'scene';
    var noun = scene ? 'scene' : 'cue';
    var d = deptById(w.dept);
    var head = '<h2>' + (t._new ? 'New ' : 'Edit ') + noun + '</h2><span class="muted">' +
      (t._new ? esc(it ? it.title : '') : 'by ' + esc(t.by) + (t.editedBy ? ', changed by ' + esc(t.editedBy) : '')) + '</span>' +
      '<button type="button" class="btn small" data-a="close" title="Close (Esc)">\u2715</button>';
    var at = TL.parseOffset(w.at), base = it ? baseOf(it) : null;
    var h = '<div class="chips">' + chip('data-kind', '', 'Cue', !scene, 'Something that happens at a time') +
      chip('data-kind', 'scene', 'Scene', scene, 'A named section that runs until the next scene') + '</div>' +
      '<div class="cf-title"><button type="button" class="btn small" data-a="icon" title="' + (w.icon ? 'Change the icon' : 'Add an icon') + '">' +
      (w.icon ? '<i class="' + esc(w.icon) + '"></i>' : '\u2606') + '</button><input class="field" data-f="title" maxlength="80" value="' + esc(w.title) +
      '" placeholder="' + (scene ? 'e.g. Worship set, Sermon, Altar call' : 'e.g. Lapel mic on the speaker') + '"></div>' +
      '<label>' + (scene ? 'Starts at' : 'At') + ' <input class="field" data-f="at" size="7" value="' + esc(w.at) + '" title="Minutes:seconds after the item starts"></label> ' +
      (scene ? '<span class="muted">A scene runs until the next scene in the same place.</span>'
        : '<label>Lasts <input class="field" data-f="dur" size="7" value="' + esc(w.dur) + '" placeholder="until next" title="How long it stays \u201cnow\u201d (empty = until the next cue in its lane)"></label>') +
      (base && at !== null ? ' <span class="muted cf-clock">' + (base.planned ? 'Planned at ' : 'At ') + esc(clockText(base.at + at * 1000)) + ' by the clock</span>' : '') +
      '<div class="lbl">' + (scene ? 'Where' : 'Department') + '</div><div class="chips">' +
      chip('data-dept', '', scene ? 'Whole timeline' : 'Everyone', !w.dept) +
      C().depts().map(function (x) {
        return '<button type="button" class="chip' + (x.id === w.dept ? ' on' : '') + '" data-dept="' + esc(x.id) + '" style="border-color:' + esc(x.color) + '">' + esc(x.name) + '</button>';
      }).join('') + '</div>';
    if (!scene && d && d.areas.length) {
      h += '<div class="lbl">Area in ' + esc(d.name) + '</div><div class="chips">' + chip('data-area', '', 'Main', !w.area) +
        d.areas.map(function (a) { return chip('data-area', a.id, esc(a.name), a.id === w.area); }).join('') + '</div>';
    }
    if (!scene && d) h += '<label class="chk"><input type="checkbox" data-f="internal"' + (w.internal ? ' checked' : '') + '> Only ' + esc(d.name) + ' sees this cue</label>';
    if (!scene) {
      h += '<label>For a person <input class="field" data-f="who" maxlength="40" value="' + esc(w.who) + '"> <span class="muted">(optional, gets the heads-up)</span></label>' +
        '<div class="lbl">Heads-up</div><div class="chips">' + ALERTS.map(function (a) { return chip('data-alert', String(a[0]), a[1], Number(w.alertMin) === a[0]); }).join('') + '</div>';
    }
    h += '<div class="lbl">Colour</div><div class="chips cf-colors">' + TL.COLORS.map(function (c) {
      return '<button type="button" class="swatch' + (c === w.color ? ' on' : '') + '" data-color="' + c + '" style="background:' + c + '" title="' + c + '"></button>';
    }).join('') + '</div>' +
      '<label class="lbl">Notes</label><textarea class="field" data-f="desc" maxlength="600" placeholder="' + (scene ? 'What this section is' : 'What to do, where, who') + '">' + esc(w.desc) + '</textarea>';
    if (!scene) {
      h += '<div class="lbl">When it starts</div><div class="chips">' + chip('data-anim', '', 'Nothing', !w.anim, 'Just show it as now') +
        chip('data-anim', 'flash', 'Flash', w.anim === 'flash', 'Flash it here and on phones') +
        chip('data-anim', 'icon', 'Icon', w.anim === 'icon', 'A moving icon here and on phones') +
        chip('data-anim', 'media', 'Picture / video', w.anim === 'media', 'Put a picture or video on the screens') + '</div>';
      if (w.anim === 'icon') {
        var fx = IconPick && IconPick.FX ? IconPick.FX : TL.ICON_FX.map(function (f) { return [f, f]; });
        h += '<div class="cf-anim"><button type="button" class="btn small" data-a="aicon">' + (w.aIcon ? '<i class="' + esc(w.aIcon) + '"></i> Change icon\u2026' : 'Choose an icon\u2026') + '</button> ' +
          '<span class="chips">' + fx.map(function (f) { return chip('data-fx', f[0], esc(f[1]), w.fx === f[0]); }).join('') + '</span>' +
          '<div class="muted">It moves on the desk and on the crew\'s phones while the cue is now.</div></div>';
      } else if (w.anim === 'media') {
        h += '<div class="cf-anim"><span class="cf-pic">' + esc(w.media ? pictureName(w.media) : 'none chosen') + '</span> ' +
          '<button type="button" class="btn small" data-a="pick">Choose / upload\u2026</button> ' +
          '<button type="button" class="btn small" data-a="shownow" title="Show it on the screens now"' + (w.media ? '' : ' disabled') + '>Show now</button>' +
          '<div class="muted">It goes on the screens when the bar reaches the cue and comes off when the cue ends (if nothing else went live). For motion use a video (MP4, MOV, WebM): GIFs show as a still picture.</div></div>';
      }
      h += '<label class="chk"><input type="checkbox" data-f="screen"' + (w.screen ? ' checked' : '') + '> Also show its title and notes on the timer screens while it is now</label>';
      h += CueSound ? CueSound.formSection(form.item, w) : '';
      h += CueMidi ? CueMidi.formSection(w) : '';
    }
    var foot = '<button type="button" class="btn danger" data-a="delete">Delete</button>' +
      (scene ? '' : '<button type="button" class="btn" data-a="screens" title="Put this cue\u2019s title and notes on the timer screens now">Show on screens</button>') +
      '<span style="flex:1"></span><button type="button" class="btn" data-a="cancel">Cancel</button><button type="button" class="btn primary" data-a="save">Save</button>';
    var focus = root.document.activeElement, fkey = focus && form.el.contains(focus) && focus.dataset ? focus.dataset.f : null;
    var caret = fkey && typeof focus.selectionStart === 'number' ? focus.selectionStart : null;
    form.el.querySelector('.head').innerHTML = head;
    form.el.querySelector('.body').innerHTML = h;
    form.el.querySelector('.foot').innerHTML = foot;
    if (form.ro) {
      form.el.querySelectorAll('.body input, .body textarea, .body button, [data-a="delete"], [data-a="save"]').forEach(function (x) { x.disabled = true; });
    }
    if (fkey) {
      var again = form.el.querySelector('[data-f="' + fkey + '"]');
      if (again) { again.focus(); if (caret !== null && again.setSelectionRange) try { again.setSelectionRange(caret, caret); } catch (e) { /* number field */ } }
    }
  }

  // ---- events -----------------------------------------------------------------------

  function onKey(e) {
    if (!form || e.key !== 'Escape') return;
    if (ui().modalBusy && root.document.querySelector('.modal.blocking:not(.hidden)')) return;
    e.preventDefault();
    e.stopPropagation();
    closeForm();
  }
  function onFieldKey(e) {
    var t = e.target;
    if (e.key === 'Enter' && t.tagName === 'INPUT' && t.type !== 'checkbox') { e.preventDefault(); save(); }
  }

  function onInput(e) {
    var k = e.target.dataset ? e.target.dataset.f : '';
    if (!form || !k) return;
    form.w[k] = e.target.type === 'checkbox' ? e.target.checked : e.target.value;
    if (k === 'at' || k === 'midiNum' || (k === 'play' && e.type === 'change')) draw();
  }
  function onChange(e) { onInput(e); }

  // an undo or a phone may take the tag away while the form is open
  function goneCheck(e) {
    if (!form || exists()) return false;
    e.preventDefault(); e.stopPropagation();
    closeForm();
    toast('That cue was removed meanwhile.');
    return true;
  }
  function onAnyClick(e) { goneCheck(e); }

  function onClick(e) {
    if (!form || goneCheck(e)) return;
    var b = e.target.closest ? e.target.closest('button') : null;
    if (!b || !form.el.contains(b)) return;
    var w = form.w, ds = b.dataset;
    if (ds.a === 'close' || ds.a === 'cancel') { closeForm(); return; }
    if (ds.a === 'save') { save(); return; }
    if (ds.a === 'delete') { remove(); return; }
    if (ds.a === 'screens') {
      api.action('setCue', { id: form.tag.id, title: w.title.trim() || 'Cue', desc: w.desc.trim(), color: w.color });
      return;
    }
    if (form.ro) return;
    if (ds.kind !== undefined) w.kind = ds.kind;
    else if (ds.dept !== undefined) {
      w.dept = ds.dept;
      w.area = '';
      if (!ds.dept) w.internal = false;
      var d = deptById(ds.dept);
      if (form.tag._new && d) w.color = d.color;
    } else if (ds.area !== undefined) w.area = ds.area;
    else if (ds.alert !== undefined) w.alertMin = ds.alert;
    else if (ds.color) w.color = ds.color;
    else if (ds.fx) w.fx = ds.fx;
    else if (ds.playHow) w.playHow = ds.playHow;
    else if (ds.midiType !== undefined) w.midiType = ds.midiType;
    else if (ds.midiNow) { if (CueMidi) CueMidi.sendNow(w); return; }
    else if (ds.anim !== undefined) {
      w.anim = ds.anim;
      if (ds.anim === 'icon' && !w.aIcon) { pickMoving(); }
    } else if (ds.a === 'icon') {
      var f = form;
      Promise.resolve(IconPick ? IconPick.pick({ icon: w.icon, fx: '', motion: false }) : null).then(function (r) {
        if (r && form === f) { f.w.icon = r.icon || ''; draw(); }
      });
      return;
    } else if (ds.a === 'aicon') { pickMoving(); return; }
    else if (ds.a === 'pick') {
      var f2 = form;
      var L = ImageLib;
      if (!L || !L.pick) return;
      Promise.resolve(L.pick('Choose a picture or video for this cue. Drop files in to upload; for motion use MP4, MOV or WebM')).then(function (id) {
        if (id && form === f2) { f2.w.media = id; draw(); }
      });
      return;
    } else if (ds.a === 'shownow') {
      var S = Slides;
      if (w.media && S && typeof S.showImage === 'function') {
        S.showImage(w.media, w.title, 'tl:' + form.tag.id);
        if (C().showNow) C().showNow('tl:' + form.tag.id);
      }
      return;
    } else return;
    draw();
  }

  function pickMoving() {
    var f = form;
    Promise.resolve(IconPick ? IconPick.pick({ icon: f.w.aIcon, fx: f.w.fx, motion: true }) : null).then(function (r) {
      if (form !== f) return;
      if (r && r.icon) { f.w.aIcon = r.icon; f.w.fx = r.fx || f.w.fx; }
      else if (!f.w.aIcon) f.w.anim = '';
      draw();
    });
  }

  // ---- delete and save ----------------------------------------------------------------

  function remove() {
    var f = form, t = f.tag;
    if (t._new) { closeForm(); return; }
    if (C().tagLocked(t)) return;
    var scene = t.kind === 'scene';
    ui().ask('Delete the ' + (scene ? 'scene' : 'cue') + ' \u201c' + t.title + '\u201d?', 'Delete', true).then(function (yes) {
      if (!yes) return;
      var l = sheet(f.item), i = l.indexOf(t);
      if (i >= 0) l.splice(i, 1);
      if (form === f) closeForm();
      C().commitTimelines();
    });
  }

  function save() {
    if (!form) return;
    var f = form, w = f.w, t = f.tag, scene = w.kind === 'scene';
    if (!t._new && C().tagLocked(t)) return;
    if (C().refuseLocked(laneOf(w.dept))) return;
    var at = TL.parseOffset(w.at);
    if (at === null) { toast('\u201cAt\u201d needs a time like 2:30 (minutes:seconds).'); return; }
    if (!scene && w.anim === 'media' && !w.media) { toast('Choose a picture or video for the screens, or pick another animation.'); return; }
    if (!scene && w.anim === 'icon' && !w.aIcon) { toast('Choose the icon that moves, or pick another animation.'); return; }
    var anim = scene || !w.anim ? null : w.anim === 'flash' ? { kind: 'flash' }
      : w.anim === 'icon' ? { kind: 'icon', icon: w.aIcon, fx: w.fx } : { kind: 'media', media: w.media };
    var play = scene ? '' : w.play;
    var vals = {
      kind: scene ? 'scene' : '', title: w.title.trim() || (scene ? 'Scene' : 'Cue'), at: at,
      dur: scene ? 0 : TL.parseOffset(w.dur) || 0, dept: w.dept, area: w.area, internal: !!w.internal && !!w.dept,
      who: scene ? '' : w.who.trim(), alertMin: scene ? 0 : Number(w.alertMin) || 0, color: w.color, desc: w.desc.trim(),
      anim: anim, icon: w.icon, clip: scene || w.clip === play ? '' : w.clip, play: play, playHow: w.playHow,
      screen: scene ? false : !!w.screen,
      midi: scene || !w.midiType ? null : { type: w.midiType, ch: Number(w.midiCh), num: Number(w.midiNum), val: Number(w.midiVal) }
    };
    if (!scene && CueSound) CueSound.liveForStart(f.item, play, w.playHow);
    var fresh = !!t._new;
    var who = C().deskName();
    var next = TL.normTag(Object.assign({}, t, vals, fresh ? { by: who, editedBy: '', updatedAt: Date.now() } : { editedBy: who, updatedAt: Date.now() }), w.color);
    Object.keys(t).forEach(function (k) { delete t[k]; });
    Object.assign(t, next);
    f.tag = t;
    form = null;
    f.el.remove();
    root.document.removeEventListener('keydown', onKey, true);
    root.document.removeEventListener('pointerdown', onAnyClick, true);
    C().commitTimelines();
    toast(fresh ? (scene ? 'Scene' : 'Cue') + ' added at ' + TL.fmtOffset(at) : 'Saved');
  }

  // ---- departments ------------------------------------------------------------------

  var DEFAULT_NAMES = 'Sound crew, Projection, Graphics, Communication, Broadcast, Musicians';
  var depOpen = null;

  function tagsOfDept(id, area) {
    var out = [];
    C().items().forEach(function (it) {
      sheet(it.id).forEach(function (t) { if (!t._new && t.dept === id && (area === undefined || t.area === area)) out.push(t); });
    });
    return out;
  }

  function departments() {
    if (depOpen) return;
    var doc = root.document;
    var wrap = ui().dialog({ cls: 'blocking tl-deptdlg', width: 620, head: '<h2>Departments</h2>', body: '',
      foot: '<button type="button" class="btn" data-d="defaults" title="Put back ' + DEFAULT_NAMES + '">Restore defaults</button>' +
        '<span style="flex:1"></span><button type="button" class="btn primary" data-d="done">Done</button>' });
    doc.body.appendChild(wrap);
    depOpen = { el: wrap, areas: {} };
    function close() { wrap.remove(); depOpen = null; doc.removeEventListener('keydown', onKey2, true); }
    function onKey2(e) {
      if (e.key !== 'Escape' || doc.querySelector('.modal.ask')) return;
      e.preventDefault(); e.stopPropagation(); close();
    }
    doc.addEventListener('keydown', onKey2, true);
    wrap.addEventListener('click', function (e) {
      if (e.target === wrap) { close(); return; }
      var b = e.target.closest ? e.target.closest('button') : null;
      if (!b) return;
      var row = b.closest('[data-dept-row]'), d = row ? deptById(row.dataset.deptRow) : null, list = C().depts();
      var k = b.dataset.d;
      if (k === 'done') { close(); return; }
      if (k === 'areas' && d) { depOpen.areas[d.id] = !depOpen.areas[d.id]; drawDepts(); }
      else if (k === 'lock' && d) { C().toggleLock('dept:' + d.id); drawDepts(); }
      else if (k === 'up' && d) {
        var i = list.indexOf(d);
        if (i > 0) { list.splice(i, 1); list.splice(i - 1, 0, d); C().commitDepts('Moved ' + d.name + ' up'); drawDepts(); }
      } else if (k === 'remove' && d) removeDept(d);
      else if (k === 'add') {
        var inp = wrap.querySelector('[data-d="newname"]'), name = TextKit.cut(inp.value.trim(), 40);
        if (!name) return;
        list.push(TL.normDept({ name: name }, list.length));
        C().commitDepts('Added ' + name);
        drawDepts();
      } else if (k === 'aup' && d) {
        var ai = Number(b.dataset.i);
        if (ai > 0) { var a = d.areas.splice(ai, 1)[0]; d.areas.splice(ai - 1, 0, a); C().commitDepts('Moved an area of ' + d.name); drawDepts(); }
      } else if (k === 'aremove' && d) removeArea(d, d.areas[Number(b.dataset.i)]);
      else if (k === 'aadd' && d) {
        var ain = row.querySelector('[data-d="newarea"]'), an = TextKit.cut(ain.value.trim(), 40);
        if (!an || d.areas.length >= MAX_AREAS) return;
        d.areas.push({ id: TL.uid('a'), name: an });
        C().commitDepts('Added the area ' + an + ' to ' + d.name);
        drawDepts();
      } else if (k === 'defaults') restoreDefaults();
    });
    wrap.addEventListener('change', function (e) {
      var x = e.target, row = x.closest('[data-dept-row]'), d = row ? deptById(row.dataset.deptRow) : null;
      if (!d) return;
      if (x.dataset.d === 'name') {
        var n = TextKit.cut(x.value.trim(), 40);
        if (n && n !== d.name) { d.name = n; C().commitDepts('Renamed a department to ' + n); }
        drawDepts();
      } else if (x.dataset.d === 'color' && /^#[0-9a-fA-F]{6}$/.test(x.value)) {
        d.color = x.value.toLowerCase();
        C().commitDepts('Recoloured ' + d.name);
      } else if (x.dataset.d === 'aname') {
        var a = d.areas[Number(x.dataset.i)], an = TextKit.cut(x.value.trim(), 40);
        if (a && an && an !== a.name) { a.name = an; C().commitDepts('Renamed an area of ' + d.name); }
        drawDepts();
      }
    });
    wrap.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || !e.target.dataset) return;
      var k = e.target.dataset.d;
      var btn = k === 'newname' ? wrap.querySelector('[data-d="add"]') : k === 'newarea' ? e.target.closest('[data-dept-row]').querySelector('[data-d="aadd"]') : null;
      if (btn) { e.preventDefault(); btn.click(); }
    });
    drawDepts();
  }

  function drawDepts() {
    if (!depOpen) return;
    var list = C().depts();
    var h = '<p>Teams and groups that follow the timelines, e.g. Sound crew, Projection, Musicians. Each gets a lane and its own heads-ups. Give a department <b>areas</b> (e.g. Front of house, Monitors, Stage) to split its lane: each area keeps its own cues.</p>' +
      list.map(function (d, i) {
        var open = !!depOpen.areas[d.id];
        var r = '<div class="dp-row" data-dept-row="' + esc(d.id) + '"><input type="color" data-d="color" value="' + esc(d.color) + '"> ' +
          '<input class="field" data-d="name" maxlength="40" value="' + esc(d.name) + '"> ' +
          '<button type="button" class="btn small" data-d="areas" title="Lanes inside this department">Areas (' + d.areas.length + ')</button> ' +
          '<button type="button" class="btn small" data-d="lock" title="' + (d.locked ? 'Locked: click to unlock' : 'Lock: no changes here until unlocked') + '">' + (d.locked ? '\uD83D\uDD12' : '\uD83D\uDD13') + '</button> ' +
          (i > 0 ? '<button type="button" class="btn small" data-d="up" title="Move up">\u2191</button> ' : '') +
          '<button type="button" class="btn small" data-d="remove" title="Remove">\u2715</button>';
        if (open) {
          r += '<div class="dp-areas">' + (d.areas.length ? d.areas.map(function (a, k) {
            return '<div><input class="field" data-d="aname" data-i="' + k + '" maxlength="40" value="' + esc(a.name) + '"> ' +
              (k > 0 ? '<button type="button" class="btn small" data-d="aup" data-i="' + k + '">\u2191</button> ' : '') +
              '<button type="button" class="btn small" data-d="aremove" data-i="' + k + '" title="Remove this area">\u2715</button></div>';
          }).join('') : '<div class="muted">No areas yet: all of this department\u2019s cues share one lane.</div>') +
            '<input class="field" data-d="newarea" maxlength="40" placeholder="New area, e.g. Monitors"> <button type="button" class="btn small" data-d="aadd"' +
            (d.areas.length >= MAX_AREAS ? ' disabled' : '') + '>Add area</button></div>';
        }
        return r + '</div>';
      }).join('') +
      '<div class="dp-new"><input class="field" data-d="newname" maxlength="40" placeholder="New department, e.g. Lighting"> <button type="button" class="btn" data-d="add">Add</button></div>';
    depOpen.el.querySelector('.body').innerHTML = h;
  }

  function removeArea(d, a) {
    if (!a) return;
    var used = tagsOfDept(d.id, a.id);
    ui().ask('Remove the area \u201c' + a.name + '\u201d?' + (used.length ? ' Its ' + plural(used.length, 'cue') + ' move to ' + d.name + '\'s main lane.' : ''), 'Remove', true).then(function (yes) {
      if (!yes) return;
      used.forEach(function (t) { t.area = ''; });
      var i = d.areas.indexOf(a);
      if (i >= 0) d.areas.splice(i, 1);
      oneStep('Removed the area ' + a.name);
      drawDepts();
    });
  }

  function removeDept(d) {
    var used = tagsOfDept(d.id);
    ui().ask('Remove \u201c' + d.name + '\u201d?' + (used.length ? ' Its ' + plural(used.length, 'cue') + ' and scenes move to Everyone.' : ''), 'Remove', true).then(function (yes) {
      if (!yes) return;
      used.forEach(function (t) { t.dept = ''; t.area = ''; t.internal = false; });
      var list = C().depts(), i = list.indexOf(d);
      if (i >= 0) list.splice(i, 1);
      var p = C().prefs();
      var fi = p.follow.depts.indexOf(d.id);
      if (fi >= 0) { p.follow.depts.splice(fi, 1); C().savePrefs(); }
      oneStep('Removed ' + d.name);
      drawDepts();
    });
  }

  // The departments' commit records one undo step with the cues already changed, so the
  // timelines' commit after it only saves and publishes: one undo puts both back.
  function oneStep(label) {
    C().commitDepts(label);
    C().commitTimelines();
  }

  function restoreDefaults() {
    ui().ask('Put back the default departments? Ones you added stay.', 'Restore', false).then(function (yes) {
      if (!yes) return;
      var list = C().depts(), added = 0;
      TL.DEFAULT_DEPTS().forEach(function (d) {
        if (!list.some(function (x) { return x.id === d.id; })) { list.push(TL.normDept(d, list.length)); added++; }
      });
      if (added) C().commitDepts('Restored the default departments');
      drawDepts();
    });
  }

  // ---- the contract with the timeline ---------------------------------------------------

  var self = {
    open: open, newCue: function (itemId, o) { return newCue(itemId, o); }, isOpen: function () { return !!form; },
    itemId: function () { return form ? form.item : null; }, tagId: function () { return form ? form.tag.id : null; },
    close: closeForm, departments: departments
  };
  if (CuesShared) CuesShared.add({ newCue: self.newCue, openCueForm: open });
  return self;
})(typeof window !== 'undefined' ? window : this);
