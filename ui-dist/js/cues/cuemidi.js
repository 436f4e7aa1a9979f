/* MIDI on the desk's timeline: cues send one MIDI message when they fire, and the
 * timeline can follow an outside player's time code or clock. The ports are chosen by
 * name and kept in the timeline prefs; the back end keeps the connections. Without the
 * desktop host (a plain browser) every operation here does nothing. */
var CueMidi = (function (root) {
  'use strict';
  /* global api, CuesShared, Timeline, UI */

  var TL = Timeline;
  var STALE_MS = 4000;
  var NOTE_OFF_MS = 150;   // after the note-on
  var reading = null;      // {r: the last reply with a source, seenAt: performance.now()}
  var pending = false;
  var connected = false;   // midi_set was called in this page: clearing both must still close them
  var dlg = null;          // the open dialog {el, timer, ports}
  var ext = null;          // {item, prev} of the time-code pass for an item that is not live
  var NO_SYSTEM = 'No MIDI ports: this computer has no MIDI system running.';
  var system = null;       // false once the back end said there is no MIDI system; null until asked
  var asking = null;       // the pending midi_ports call of a cue that fired without an output
  var told = false;        // the no-MIDI-system notice is shown once per session

  function ui() { return UI || null; }
  function toast(text, ms) { var U = ui(); if (U && U.toast) U.toast(text, ms); }
  function esc(v) { return ui().esc(v); }
  function nowMs() { return root.performance && performance.now ? performance.now() : Date.now(); }
  function cues() { return CuesShared.prefs ? CuesShared : null; }
  function prefs() {
    var C = cues();
    var p = C ? C.prefs() : null;
    return p && p.midi ? p.midi : { out: '', in: '', follow: false, rehearse: true, starts: {} };
  }
  function save() { var C = cues(); if (C && C.savePrefs) C.savePrefs(); }
  function redrawTab() { var C = cues(); if (C && C.render) C.render(); }
  function errText(e) { return e && e.message ? e.message : String(e); }

  // ---- sending ------------------------------------------------------------------

  // Remembers what a ports answer says of the MIDI system.
  function seen(r) { if (r && typeof r.system === 'boolean') system = r.system; return r; }
  function tellNoSystem() {
    if (told) return;
    told = true;
    toast(NO_SYSTEM, 5000);
  }
  // A MIDI cue with nowhere to go: silent while the computer has MIDI (no port was chosen),
  // the notice once when it has no MIDI system at all.
  function noOutput() {
    if (told) return;
    if (system === false) { tellNoSystem(); return; }
    if (system !== null || asking) return;
    asking = Promise.resolve(api.invoke('midi_ports', {})).then(seen, function () { return null; }).then(function () {
      asking = null;
      if (system === false) tellNoSystem();
    });
  }

  function midiSend(m) {
    if (!api.isDesktop) return false;
    var msgs = TL.midiBytes(m);
    if (!msgs.length) return false;
    if (!prefs().out) { noOutput(); return false; }
    // A note's note-off goes with it and leaves from the back end's own timer: a page busy with
    // an item's start would hold the note on.
    var args = { bytes: msgs[0] };
    if (msgs[1]) { args.later = msgs[1]; args.laterMs = NOTE_OFF_MS; }
    Promise.resolve(api.invoke('midi_send', args)).catch(function (e) {
      if (system === false) tellNoSystem(); else toast('MIDI: ' + errText(e), 3000);
    });
    return true;
  }

  function midiConnect() {
    var p = prefs();
    if (!api.isDesktop || (!p.out && !p.in && !connected)) return Promise.resolve(null);
    connected = true;
    return Promise.resolve(api.invoke('midi_set', { out: p.out || '', input: p.in || '' })).then(function (r) {
      seen(r);
      if (system === false && (p.out || p.in)) tellNoSystem();
      else if (r && Array.isArray(r.errors) && r.errors.length) toast('MIDI: ' + r.errors.join(' '), 5000);
      return r || null;
    }, function (e) {
      toast('MIDI: ' + errText(e), 4000);
      return null;
    });
  }

  // ---- time code ----------------------------------------------------------------

  function pollMidiSync() {
    var p = prefs();
    if (pending || !api.isDesktop || !p.in || !(p.follow || dlg)) return;
    pending = true;
    Promise.resolve(api.invoke('midi_sync', {})).then(function (r) {
      reading = r && r.source ? { r: r, seenAt: nowMs() } : null;
    }, function () { reading = null; }).then(function () { pending = false; });
  }

  function secsNow() {
    if (!reading) return 0;
    var s = Number(reading.r.secs) || 0;
    return reading.r.running ? s + (nowMs() - reading.seenAt) / 1000 : s;
  }

  function followedItem() {
    var C = cues();
    if (!C) return null;
    var st = C.programme();
    var live = st && st.status === 'running' ? C.liveItem() : null;
    return live || (C.selected && C.selected()) || (C.items()[0] || null);
  }

  function followsTimecode(item) {
    var p = prefs();
    if (!p.follow || !p.in || !reading || !reading.r.source || !item) return false;
    var f = followedItem();
    if (!f || f.id !== item.id) return false;
    // the age of the last message the back end saw, plus the time since we asked
    return (Number(reading.r.ageMs) || 0) + nowMs() - reading.seenAt < STALE_MS;
  }

  function startOf(item) {
    var s = item && prefs().starts ? prefs().starts[item.id] : 0;
    return typeof s === 'number' && isFinite(s) ? s : 0;
  }
  function offsetOf(item) { return secsNow() - startOf(item); }

  // The followed item's time-code position {item, t, running} (t null before its start),
  // or null when the timeline does not follow time code now.
  function position() {
    var it = followedItem();
    if (!followsTimecode(it)) return null;
    var t = offsetOf(it);
    return { item: it, t: t < 0 ? null : t, running: !!reading.r.running };
  }

  function label() {
    if (!reading) return 'no timecode';
    var r = reading.r;
    var s = (r.source === 'mtc' ? 'MTC' : 'MIDI clock') + ' ' + (r.smpte || '');
    if (r.source === 'clock' && r.bpm) s += ' \u00b7 ' + r.bpm + ' bpm';
    if (!r.running) s += ' \u00b7 stopped';
    return s;
  }

  function two(n) { return (n < 10 ? '0' : '') + n; }
  function tcText(secs) {
    var v = Math.max(0, Number(secs) || 0);
    var tenths = Math.round(v * 10);
    var whole = Math.floor(tenths / 10), d = tenths % 10;
    var h = Math.floor(whole / 3600), m = Math.floor((whole % 3600) / 60), s = whole % 60;
    return h + ':' + two(m) + ':' + two(s) + (d ? '.' + d : '');
  }
  function tcParse(text) {
    var s = String(text == null ? '' : text).trim();
    if (/^\d+(\.\d+)?$/.test(s)) return Number(s);
    var m = /^(?:(\d+):)?(\d{1,2}):(\d{1,2}(?:\.\d+)?)$/.exec(s);
    if (!m) return null;
    return 3600 * Number(m[1] || 0) + 60 * Number(m[2]) + Number(m[3]);
  }

  // ---- the running loop's step --------------------------------------------------

  // Polls the sync reading and fires the cues of a followed item that is not the live one
  // as "ext" while its time code runs; a first reading, another item, a jump of over 3 s or
  // a step back only re-anchor.
  function step(liveIt) {
    pollMidiSync();
    var pos = position();
    var C = cues();
    if (!pos || !C || !pos.running || pos.t === null || (liveIt && liveIt.id === pos.item.id)) { ext = null; return; }
    var t = pos.t;
    if (!ext || ext.item !== pos.item.id || t - ext.prev > 3 || t < ext.prev) { ext = { item: pos.item.id, prev: t }; return; }
    var prev = ext.prev;
    ext.prev = t;
    if (t <= prev) return;
    var tags = (C.sheet(pos.item.id) || []).filter(function (x) { return !x._new; });
    TL.crossed(tags, prev, t).forEach(function (c) { if (C.fire) C.fire(c, pos.item, 'ext'); });
  }

  // ---- the chip and the dialog --------------------------------------------------

  function chip() {
    var p = prefs();
    var following = p.follow && !!p.in;
    var text = following ? 'Ableton \u00b7 ' + label() : p.out || p.in ? 'MIDI' : 'Ableton / MIDI';
    return '<button type="button" class="tl-chip tl-midichip' + (following && reading ? ' on' : '') + '" data-midi-chip="1" title="' +
      esc('Ableton Live & MIDI: cues send MIDI, the timeline can follow Ableton\'s timecode') + '">' + esc(text) + '</button>';
  }

  function portOptions(list, chosen, ports, withVirtual) {
    var names = Array.isArray(list) ? list : [];
    var h = '<option value=""' + (chosen ? '' : ' selected') + '>None</option>';
    if (withVirtual && ports && ports.virtual) {
      h += '<option value="virtual"' + (chosen === 'virtual' ? ' selected' : '') + '>' + esc((ports.virtualName || '') + ' (this app\u2019s own port)') + '</option>';
    }
    names.forEach(function (n) { h += '<option value="' + esc(n) + '"' + (n === chosen ? ' selected' : '') + '>' + esc(n) + '</option>'; });
    if (chosen && chosen !== 'virtual' && names.indexOf(chosen) < 0) {
      h += '<option value="' + esc(chosen) + '" selected>' + esc(chosen + ' (not found)') + '</option>';
    }
    return h;
  }

  // Whether the chosen output is one the back end offers now: a stored name it does not
  // list, or its own port where it makes none, leaves the list on None or "(not found)".
  function outputOffered(p, ports) {
    if (!p.out || !ports) return false;
    if (p.out === 'virtual') return !!ports.virtual;
    return Array.isArray(ports.outputs) && ports.outputs.indexOf(p.out) >= 0;
  }

  function draw() {
    if (!dlg) return;
    var p = prefs(), ports = dlg.ports, it = followedItem();
    var desk = api.isDesktop;
    var box = dlg.el.querySelector('.body');
    box.innerHTML = (desk ? '' : '<p class="note">MIDI needs the desktop app.</p>') +
      (ports && ports.system === false ? '<p class="note mi-nosystem">' + esc(NO_SYSTEM) + '</p>' : '') +
      '<label class="lbl">Cues send MIDI to <select class="field" data-m="out">' + portOptions(ports && ports.outputs, p.out, ports, true) + '</select></label>' +
      '<label class="chk"><input type="checkbox" data-m="rehearse"' + (p.rehearse ? ' checked' : '') + '> Also when rehearsing or following an item that isn\u2019t live</label>' +
      '<button type="button" class="btn small" data-m="test" title="Send note C3 on channel 1"' + (outputOffered(p, ports) ? '' : ' disabled') + '>Send a test note</button>' +
      '<label class="lbl">Timecode comes from <select class="field" data-m="in">' + portOptions(ports && ports.inputs, p.in, ports, true) + '</select></label>' +
      '<div class="mi-live' + (reading && reading.r.running ? ' on' : '') + '">' + esc(label()) + '</div>' +
      '<label class="chk"><input type="checkbox" data-m="follow"' + (p.follow ? ' checked' : '') + (p.in ? '' : ' disabled') +
      '> Move the timeline with this timecode (the bar follows Ableton\u2019s playhead; cues go off as it plays)</label>' +
      (it ? '<div class="mi-start">' + esc(it.title) + ' starts at timecode <input class="field" data-m="start" size="10" value="' + esc(tcText(startOf(it))) +
        '" title="Hours:minutes:seconds (where this item\u2019s 0:00 is in Ableton\u2019s arrangement)"> ' +
        '<button type="button" class="btn small" data-m="now" title="Use where Ableton\u2019s playhead is now"' + (p.in ? '' : ' disabled') + '>Use Ableton\u2019s position now</button></div>' : '') +
      '<details class="mi-help"><summary>Setting up Ableton Live</summary><ol>' +
      '<li>In Ableton\u2019s MIDI settings, switch on Sync for this computer\u2019s port that the desk reads (MIDI clock with song position, or MIDI time code where offered, for frame-accurate following).</li>' +
      '<li>Switch on Track and Remote for the desk\u2019s output port, and map a cue\u2019s test note to a scene.</li>' +
      '<li>Set each item\u2019s start above, with the field or with the button while Ableton plays.</li>' +
      '<li>Here on Linux the ports are ALSA sequencer ports: another program\u2019s ports show up in the lists by themselves; to reach a program on another computer or one without its own port, connect them with aconnect or a patchbay such as qjackctl. (On Windows, make two virtual ports with loopMIDI and choose them on both sides.)</li>' +
      '</ol></details>';
  }
  function refreshLive() {
    if (!dlg) return;
    pollMidiSync();
    var el = dlg.el.querySelector('.mi-live');
    if (el) { el.textContent = label(); el.classList.toggle('on', !!(reading && reading.r.running)); }
  }

  function loadPorts(r) {
    seen(r);
    if (!dlg) return;
    dlg.ports = r || null;
    draw();
  }

  function dialog() {
    if (dlg) return;
    var doc = root.document;
    var wrap = ui().dialog({ cls: 'blocking tl-mididlg', width: 560, head: '<h2>Ableton Live &amp; MIDI</h2>', body: '',
      foot: '<button type="button" class="btn primary" data-m="done">Done</button>' });
    doc.body.appendChild(wrap);
    dlg = { el: wrap, ports: null, timer: setInterval(refreshLive, 250) };
    draw();
    if (api.isDesktop) Promise.resolve(api.invoke('midi_ports', {})).then(loadPorts, function () { loadPorts(null); });
    function close() {
      if (!dlg) return;
      clearInterval(dlg.timer);
      dlg = null;
      wrap.remove();
      doc.removeEventListener('keydown', onKey, true);
    }
    function onKey(e) { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); } }
    doc.addEventListener('keydown', onKey, true);
    wrap.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button') : null;
      if (e.target === wrap || (b && b.dataset.m === 'done')) { close(); return; }
      if (b && b.dataset.m === 'test') {
        if (midiSend({ type: 'note', ch: 1, num: 60, val: 100 })) toast('Sent note C3 on channel 1.');
      } else if (b && b.dataset.m === 'now') {
        var it = followedItem();
        if (!reading) { toast('No timecode coming in yet: play Ableton.'); return; }
        var s = Math.round(secsNow() * 10) / 10;
        prefs().starts[it.id] = s;
        save();
        toast(it.title + ' starts at ' + tcText(s) + ' in Ableton.');
        draw();
      }
    });
    wrap.addEventListener('change', function (e) {
      var k = e.target.dataset ? e.target.dataset.m : '';
      var p = prefs();
      if (k === 'out' || k === 'in') {
        p[k] = e.target.value;
        if (k === 'in') reading = null;
        save();
        midiConnect().then(function (r) { if (r) loadPorts(r); else draw(); });
      } else if (k === 'rehearse' || k === 'follow') {
        p[k] = !!e.target.checked;
        save();
        redrawTab();
      } else if (k === 'start') {
        var v = tcParse(e.target.value);
        if (v === null) { toast('Use hours:minutes:seconds, e.g. 0:03:30.'); return; }
        var it = followedItem();
        if (!it) return;
        if (!p.starts || typeof p.starts !== 'object') p.starts = {};
        p.starts[it.id] = v;
        save();
        e.target.value = tcText(v);
      }
    });
  }

  // ---- the cue form's section ---------------------------------------------------

  // w: the form's working copy {midiType, midiCh, midiNum, midiVal}
  function formSection(w) {
    var p = prefs();
    var types = [['', 'No'], ['note', 'Note'], ['cc', 'Control change'], ['pc', 'Program change']];
    var h = '<div class="cf-sec cf-midi"><div class="lbl">Send MIDI when it starts <span class="muted">\u00b7 to Ableton Live or a desk</span></div><div class="chips">' +
      types.map(function (t) {
        return '<button type="button" class="chip' + (w.midiType === t[0] ? ' on' : '') + '" data-midi-type="' + t[0] + '">' + esc(t[1]) + '</button>';
      }).join('') + '</div>';
    if (w.midiType) {
      h += '<label>Channel <input class="field" type="number" min="1" max="16" data-f="midiCh" value="' + esc(w.midiCh) + '"></label> ';
      if (w.midiType === 'note') {
        h += '<label>Note <input class="field" type="number" min="0" max="127" data-f="midiNum" value="' + esc(w.midiNum) + '"> <span class="cf-note">' +
          esc(TL.noteName(w.midiNum)) + '</span></label> ';
      } else {
        h += '<label>' + (w.midiType === 'cc' ? 'Controller' : 'Program (0-127)') + ' <input class="field" type="number" min="0" max="127" data-f="midiNum" value="' + esc(w.midiNum) + '"></label> ';
      }
      if (w.midiType !== 'pc') {
        h += '<label>' + (w.midiType === 'note' ? 'Velocity' : 'Value') + ' <input class="field" type="number" min="0" max="127" data-f="midiVal" value="' + esc(w.midiVal) + '"></label>';
      }
      h += '<div class="muted">' + (p.out ? 'Goes to ' + esc(p.out === 'virtual' ? 'this app\u2019s MIDI port' : p.out) + '.'
        : 'Choose where MIDI goes under Ableton / MIDI on the Rehearse bar.') + '</div>' +
        '<button type="button" class="btn small" data-midi-now="1"' + (p.out ? '' : ' disabled') + '>Send now</button>';
    }
    return h + '</div>';
  }
  function formValue(w) {
    return w.midiType ? TL.normMidi({ type: w.midiType, ch: Number(w.midiCh), num: Number(w.midiNum), val: Number(w.midiVal) }) : null;
  }
  function sendNow(w) { var m = formValue(w); if (m) midiSend(m); }

  return {
    init: function () { setTimeout(function () { midiConnect(); }, 1500); },
    send: midiSend, midiSend: midiSend, connect: midiConnect, poll: pollMidiSync, followsTimecode: followsTimecode,
    position: position, label: label, tcText: tcText, tcParse: tcParse, secsNow: secsNow, step: step,
    chip: chip, dialog: dialog, isOpen: function () { return !!dlg; },
    formSection: formSection, formValue: formValue, sendNow: sendNow,
    text: function (tag) { return TL.midiText(tag && tag.midi !== undefined ? tag.midi : tag); }
  };
})(typeof window !== 'undefined' ? window : this);
