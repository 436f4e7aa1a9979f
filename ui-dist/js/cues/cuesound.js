/* Sound clips on the timeline: adding sound files (waveform, markers, copy into the
 * media store), playing clips by hand or from a cue, the sound dialog with its marker
 * import, the clip panel and the live deck of the running loop. Clips are timeline tags
 * of kind "audio"; their files live in the media store (object URLs in a plain browser). */
/* global api, CueMidi, FileRead, CuesShared, Mixer, Timeline, UI, TextKit */
var CueSound = (function (root) {
  'use strict';

  var TL = Timeline;
  var EXTS = ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'flac'];
  var MAX_BYTES = 419430400;
  var CHUNK = 8388608;
  var LOW_RATE = 4000;       // a format that cannot be cut is decoded whole at this rate
  var CLIP_COLOR = '#94a3b8';
  var FADES = [0, 0.5, 1, 2, 3, 5, 8];
  var objectUrls = {};       // plain browser: file name -> object URL
  var dlg = null;            // the sound dialog {el, item, marks, markClip}
  var panel = null;          // the clip panel {el, item, clip, fromDialog}

  function ui() { return UI || null; }
  function toast(text, ms) { var U = ui(); if (U && U.toast) U.toast(text, ms); }
  function esc(v) { return ui().esc(v); }
  function C() { return CuesShared.sheet ? CuesShared : null; }
  function M() { return Mixer; }
  function plural(n, noun) { return n + ' ' + noun + (n === 1 ? '' : 's'); }
  function itemOf(id) { var c = C(); return c ? c.item(id) : null; }
  function sheet(id) { var c = C(); return c ? c.sheet(id) : []; }
  function stored(id) { return sheet(id).filter(function (t) { return !t._new; }); }
  function clipsOf(id) { return TL.audiosOf(stored(id)); }
  function byId(id, tid) { return sheet(id).filter(function (t) { return t.id === tid; })[0] || null; }
  function commit() { var c = C(); if (c) c.commitTimelines(); }
  function soundLocked() { var c = C(); return !!(c && c.isLaneLocked('sound')); }
  function refuseSound() { var c = C(); return !!(c && c.refuseLocked('sound')); }
  function fmt(s) { return TL.fmtOffset(s); }

  // ---- file URLs ----------------------------------------------------------------

  function srcOf(name) {
    if (!name) return '';
    if (objectUrls[name]) return objectUrls[name];
    var base = root.HostApi && root.HostApi.mediaBase;
    return api.isDesktop && base ? base + encodeURIComponent(name) : '';
  }
  if (M()) M().src(srcOf);

  // ---- reading a sound file -----------------------------------------------------

  function points(secs) { return Math.max(200, Math.min(4000, Math.round(4 * secs))); }

  // blocks: the running maxima per block; finishes into the packed peak text
  function packed(blocks) {
    var top = 0.01;
    for (var i = 0; i < blocks.length; i++) if (blocks[i] > top) top = blocks[i];
    var out = new Array(blocks.length);
    for (var k = 0; k < blocks.length; k++) out[k] = Math.sqrt(blocks[k] / top);
    return TL.packPeaks(out);
  }

  function peaksOfBuffer(buf) {
    var n = points(buf.duration);
    var L = buf.getChannelData(0), R = buf.numberOfChannels > 1 ? buf.getChannelData(1) : null;
    var blocks = new Float64Array(n), len = L.length;
    for (var i = 0; i < len; i += 4) {
      var v = R ? (Math.abs(L[i]) + Math.abs(R[i])) / 2 : Math.abs(L[i]);
      var b = Math.min(n - 1, Math.floor(i * n / len));
      if (v > blocks[b]) blocks[b] = v;
    }
    return packed(Array.from(blocks));
  }

  function readSlice(file, from, to) { return file.slice(from, to).arrayBuffer(); }

  // A WAV file's sample format, where its samples lie and its markers, read in the reading worker
  // by its chunk headers (AudioMarks.readWav): the file goes there as a handle, and no byte of it is read here.
  function wavLayout(file) {
    var none = { name: file.name, arrayBuffer: function () { return Promise.resolve(new ArrayBuffer(0)); } };
    return FileRead.read('wav', none, { blob: file });
  }

  function sampleReader(f) {
    var bytes = f.bits / 8;
    if (f.tag === 3 && f.bits === 32) return function (d, at) { return d.getFloat32(at, true); };
    if (f.tag !== 1) return null;
    if (bytes === 1) return function (d, at) { return (d.getUint8(at) - 128) / 128; };
    if (bytes === 2) return function (d, at) { return d.getInt16(at, true) / 32768; };
    if (bytes === 3) return function (d, at) { var v = d.getUint8(at) | (d.getUint8(at + 1) << 8) | (d.getInt8(at + 2) << 16); return v / 8388608; };
    if (bytes === 4) return function (d, at) { return d.getInt32(at, true) / 2147483648; };
    return null;
  }

  // The waveform of PCM samples fed slice by slice (the copy's 8 MiB slices of the file), so
  // a long file is never held whole. A frame split across two slices is left out.
  function wavWave(lay) {
    var f = lay.fmt, read = f ? sampleReader(f) : null;
    if (!read || !lay.data || !f.rate || !f.ch) return null;
    var align = f.align || (f.ch * f.bits / 8), size = f.bits / 8;
    var frames = Math.floor(lay.data.size / align);
    var secs = frames / f.rate, n = points(secs), blocks = new Float64Array(n), stereo = f.ch > 1;
    var start = lay.data.at, end = start + frames * align, step = 4 * align;
    return {
      secs: secs,
      feed: function (buf, off) {
        var from = Math.max(off, start), to = Math.min(off + buf.byteLength, end);
        if (to <= from) return;
        var fr = Math.ceil((from - start) / step) * 4;
        var d = new DataView(buf);
        for (var at = start + fr * align - off; at + align <= to - off; at += step, fr += 4) {
          var v = stereo ? (Math.abs(read(d, at)) + Math.abs(read(d, at + size))) / 2 : Math.abs(read(d, at));
          var k = Math.min(n - 1, Math.floor(fr * n / frames));
          if (v > blocks[k]) blocks[k] = v;
        }
      },
      done: function () { return { secs: secs, peaks: packed(Array.from(blocks)) }; }
    };
  }

  function decodeLow(file) {
    return file.arrayBuffer().then(function (buf) {
      var OAC = root.OfflineAudioContext || root.webkitOfflineAudioContext;
      var ctx;
      try { ctx = new OAC(1, 1, LOW_RATE); } catch (e) { ctx = new OAC(1, 1, 44100); }
      return new Promise(function (ok, bad) {
        var p = ctx.decodeAudioData(buf, ok, bad);
        if (p && p.then) p.then(ok, bad);
      });
    }).then(function (b) { return { secs: b.duration, peaks: peaksOfBuffer(b) }; });
  }

  // Copies the file into the media store in 8 MiB chunks, one after the other, at least one
  // call even for an empty file; each slice read is also handed to onSlice. A failed copy
  // takes its part-written file away again.
  function copyIn(file, name, onSlice) {
    if (!api.isDesktop) {
      objectUrls[name] = URL.createObjectURL(file);
      if (!onSlice) return Promise.resolve();
      return (function feed(off) {
        if (off >= file.size) return Promise.resolve();
        return readSlice(file, off, Math.min(file.size, off + CHUNK)).then(function (b) { onSlice(b, off); return feed(off + CHUNK); });
      })(0);
    }
    function put(off) {
      var end = Math.min(file.size, off + CHUNK);
      return readSlice(file, off, end).then(function (b) {
        var sent = api.invoke('media_put', b, { headers: { 'x-name': name, 'x-offset': String(off), 'x-length': String(file.size) } });
        if (onSlice) onSlice(b, off);   // while the chunk travels
        return sent;
      }).then(function () { return end < file.size ? put(end) : null; });
    }
    return put(0).catch(function (e) {
      Promise.resolve(api.invoke('media_delete', { name: name })).catch(function () { /* nothing was written */ });
      throw e;
    });
  }

  function extOf(name) { var m = /\.([A-Za-z0-9]+)$/.exec(String(name || '')); return m ? m[1].toLowerCase() : ''; }

  function addSoundFile(item, file, offset) {
    var it = typeof item === 'string' ? itemOf(item) : item;
    if (!it || !file) return Promise.resolve(null);
    var ext = extOf(file.name);
    if (EXTS.indexOf(ext) < 0) { toast('That isn\u2019t a sound file this can play: use MP3, WAV, M4A, AAC, OGG or FLAC.'); return Promise.resolve(null); }
    if (file.size > MAX_BYTES) { toast('That sound file is too big (over 400 MB).'); return Promise.resolve(null); }
    if (stored(it.id).length >= TL.MAX_TAGS + 40) { toast('This item has too many things on it to add more sound.'); return Promise.resolve(null); }
    toast('Reading ' + file.name + '\u2026');
    var marks = [];
    var name = TL.uid('aud') + '.' + ext;
    var copyFailed = function () { toast('The sound file could not be copied into the app.'); return null; };
    var unreadable = function () { toast('That sound file could not be read.'); return null; };
    var decodeThenCopy = function () {
      return decodeLow(file).then(function (wave) {
        if (!wave || !(wave.secs > 0)) throw new Error('empty');
        return wave;
      }).then(function (wave) {
        return copyIn(file, name).then(function () { return wave; }, copyFailed);
      }, unreadable);
    };
    var notice = '';
    var work = ext !== 'wav' ? decodeThenCopy() : wavLayout(file).then(function (lay) {
      if (lay) { marks = lay.marks || []; notice = lay.notice || ''; }
      var w = lay ? wavWave(lay) : null;
      // PCM: the waveform comes from the very slices that are copied
      if (!w) return decodeThenCopy();
      if (!(w.secs > 0)) return unreadable();
      return copyIn(file, name, w.feed).then(function () { return w.done(); }, copyFailed);
    }, function (e) {
      // a refusal or the deadline names the file itself
      if (e && e.whole) { toast(e.message); return null; }
      return unreadable();
    });
    return work.then(function (wave) {
      if (!wave) return null;
      var tags = sheet(it.id);
      var at = typeof offset === 'number' && isFinite(offset) ? offset
        : clipsOf(it.id).reduce(function (m, c) { return Math.max(m, c.at + c.dur); }, 0);
      var title = TextKit.cut(String(file.name).replace(/\.[^.]*$/, ''), 80);
      var tag = TL.normTag({ kind: 'audio', at: at, dur: Math.max(1, Math.round(wave.secs)), title: title, color: CLIP_COLOR,
        by: C().deskName(), audio: { file: name, peaks: wave.peaks, len: Math.round(wave.secs * 10) / 10, in: 0, vol: 1, mode: 'rehearse' } });
      tags.push(tag);
      commit();
      return { tag: tag, marks: marks, notice: notice };
    });
  }

  // ---- playing --------------------------------------------------------------------

  function playing(clipId) { var m = M(); return !!(m && m.playing('free', clipId)); }
  function findClip(clipId, itemId) {
    var c = C();
    if (!c) return null;
    var ids = itemId ? [itemId] : c.items().map(function (i) { return i.id; });
    for (var i = 0; i < ids.length; i++) {
      var t = byId(ids[i], clipId);
      if (t && t.kind === 'audio') return t;
    }
    return null;
  }
  function toggle(itemId, clipId) {
    var m = M(), clip = findClip(clipId, itemId);
    if (!m || !clip) return false;
    if (m.playing('free', clip.id)) { m.stop('free', clip.id); afterPlay(); return false; }
    var ok = m.start('free', clip);
    if (!ok) toast('That sound\u2019s file is missing on this computer.');
    afterPlay();
    return ok;
  }
  function playCue(itemId, cue) {
    var clip = cue && cue.play ? findClip(cue.play, itemId) : null;
    if (!clip) { toast('That cue\u2019s music is no longer on this item.'); return false; }
    var was = playing(clip.id);
    var on = toggle(itemId, clip.id);
    if (!was && on) toast('Playing \u201c' + clip.title + '\u201d (' + fmt(clip.dur) + ')');
    return on;
  }
  function stopFree() { var m = M(); if (m) m.stop('free'); afterPlay(); }
  function afterPlay() {
    var c = C();
    if (c && c.render) c.render();
    if (panel) drawPanel();
    if (dlg) drawDialog();
  }

  function chip() {
    var c = C(), it = c ? (c.shownItem ? c.shownItem() : c.selected ? c.selected() : null) : null;
    if (!it) return '';
    var clips = clipsOf(it.id);
    var live = clips.some(function (x) { return x.audio && x.audio.mode === 'live'; });
    var h = '<button type="button" class="tl-chip tl-soundchip" data-sound-chip="1">' + (clips.length
      ? 'Sound <span class="muted">\u00b7 ' + plural(clips.length, 'clip') + (live ? ' \u00b7 plays live' : '') + '</span>' : 'Add sound') + '</button>';
    var m = M();
    if (m && m.playing('free')) h += '<button type="button" class="tl-chip" data-sound-stop="1" title="Stop the sound played by hand (previews and Play on cues)">\u25A0 Stop sound</button>';
    return h;
  }

  // ---- the running loop's step ---------------------------------------------------

  function step(it, pos) {
    var m = M();
    if (!m) return;
    var c = C();
    var st = c ? c.programme() : null;
    var rec = it && st && st.records ? st.records[it.id] : null;
    var tc = CueMidi && CueMidi.position ? CueMidi.position() : null;
    var runs = pos && pos.t !== null && rec && rec.actualStart && (pos.state === 'live' || (pos.state === 'ext' && tc && tc.running));
    if (!runs) { m.sync('live', []); return; }
    var list = TL.placedClips(stored(it.id)).filter(function (x) { return x.audio && x.audio.mode === 'live'; })
      .map(function (x) { return { clip: x, pos: pos.t - x.at }; });
    m.sync('live', list, 1);
  }

  // ---- drawing helpers -----------------------------------------------------------

  // A small waveform as an inline SVG of bars; dim marks the parts outside [from, to) of the file.
  function wave(clip, whole) {
    var pk = TL.unpackPeaks(clip.audio && clip.audio.peaks);
    if (!pk.length) return '<span class="sd-wave empty"></span>';
    var L = TL.fileLen(clip) || 1, a = clip.audio.in || 0, b = a + clip.dur;
    var from = whole ? 0 : Math.floor(a / L * pk.length), to = whole ? pk.length : Math.ceil(Math.min(1, b / L) * pk.length);
    var part = pk.slice(from, Math.max(from + 1, to));
    var n = Math.min(200, part.length), w = 200, h = 28, bars = '';
    for (var i = 0; i < n; i++) {
      var s = Math.floor(i * part.length / n), e = Math.max(s + 1, Math.floor((i + 1) * part.length / n)), v = 0;
      for (var k = s; k < e; k++) v = Math.max(v, part[k]);
      var x = i * w / n, at = (from + s) / pk.length * L;
      var dim = whole && (at < a || at >= b);
      bars += '<rect x="' + x.toFixed(1) + '" y="' + ((1 - v) * h / 2).toFixed(1) + '" width="' + Math.max(0.6, w / n - 0.3).toFixed(1) +
        '" height="' + Math.max(0.5, v * h).toFixed(1) + '"' + (dim ? ' opacity="0.3"' : '') + '/>';
    }
    return '<svg class="sd-wave" viewBox="0 0 ' + w + ' ' + h + '" preserveAspectRatio="none" fill="currentColor" style="' +
      (whole ? 'width:100%;height:48px' : 'width:160px;height:24px') + ';vertical-align:middle">' + bars + '</svg>';
  }
  function starter(itemId, clip) {
    return stored(itemId).filter(function (t) { return !t.kind && t.play === clip.id; })[0] || null;
  }

  // ---- the sound dialog ----------------------------------------------------------

  function dialog(itemId) {
    var it = itemOf(itemId);
    if (!it) return;
    if (dlg && dlg.item === it.id) return;
    if (dlg) closeDialog();
    var doc = root.document;
    var wrap = ui().dialog({ cls: 'blocking tl-sounddlg', width: 720, head: '<h2></h2>', body: '',
      foot: '<button type="button" class="btn primary" data-s="done">Done</button>' });
    doc.body.appendChild(wrap);
    dlg = { el: wrap, item: it.id, marks: [], markClip: '' };
    wrap.addEventListener('click', onDialogClick);
    wrap.addEventListener('change', onDialogChange);
    wrap.addEventListener('dragover', function (e) { e.preventDefault(); });
    wrap.addEventListener('drop', function (e) {
      e.preventDefault();
      var fs = e.dataTransfer && e.dataTransfer.files;
      if (fs && fs.length) takeFiles(Array.from(fs));
    });
    doc.addEventListener('keydown', onDialogKey, true);
    drawDialog();
  }
  function closeDialog() {
    if (!dlg) return;
    dlg.el.remove();
    dlg = null;
    root.document.removeEventListener('keydown', onDialogKey, true);
  }
  function onDialogKey(e) {
    if (e.key === 'Escape' && !panel && dlg) { e.preventDefault(); e.stopPropagation(); closeDialog(); }
  }

  function drawDialog() {
    if (!dlg) return;
    var it = itemOf(dlg.item);
    if (!it) { closeDialog(); return; }
    var clips = clipsOf(it.id);
    dlg.el.querySelector('h2').textContent = 'Sound \u00b7 ' + it.title + ' (' + clips.length + ')';
    var rows = clips.map(function (c) {
      var s = starter(it.id, c);
      return '<div class="sd-row" data-clip="' + esc(c.id) + '"><button type="button" class="btn small" data-s="play" title="Play it now (also while the timer runs)">' +
        (playing(c.id) ? '\u25A0' : '\u25B6') + '</button>' + wave(c, false) + '<span class="sd-title">' + esc(c.title) + '</span> <span class="muted">' +
        (c.audio.mode === 'live' ? 'Live' : 'Rehearsal only') + ' \u00b7 ' + fmt(c.at) + '\u2013' + fmt(c.at + c.dur) +
        (s ? ' \u00b7 starts with \u201c' + esc(s.title) + '\u201d' : '') + (c.audio.file ? '' : ' \u00b7 <b>file missing</b>') + '</span>' +
        ' <button type="button" class="btn small" data-s="edit">Edit\u2026</button></div>';
    }).join('');
    var h = (clips.length ? rows : '<p class="muted">Add the item\u2019s music or recordings to plan cues against them. Each clip shows as a waveform beside the sheet; you can move, cut and fade it, stick cues to it, and play it live with the countdown or only when rehearsing.</p>') +
      '<label class="drop sd-drop">' + (clips.length ? 'Add more sound' : 'Drop sound files here, or click to choose') +
      ' <span class="muted">(MP3, WAV, M4A, AAC, OGG, FLAC; several at once)</span>' +
      '<input type="file" class="hidden sd-file" multiple accept=".mp3,.wav,.m4a,.aac,.ogg,.flac,audio/*"></label>' +
      '<div class="sd-marks"><div class="lbl">Make cues from markers</div>' +
      '<label class="btn small">Label / marker file\u2026<input type="file" class="hidden sd-labels" accept=".txt,.csv,.tsv,text/*"></label>';
    if (dlg.marks.length) {
      var c = C(), depts = c.depts(), followed = c.followed ? c.followed() : [];
      var clipId = clips.some(function (x) { return x.id === dlg.markClip; }) ? dlg.markClip : (clips.length ? clips[clips.length - 1].id : '');
      dlg.markClip = clipId;
      var dept = dlg.markDept !== undefined ? dlg.markDept : (followed.length === 1 ? followed[0] : '');
      dlg.markDept = dept;
      h += '<ol class="sd-marklist">' + dlg.marks.slice(0, 60).map(function (m) {
        return '<li>' + fmt(m.at) + ' ' + esc(m.title) + '</li>';
      }).join('') + '</ol>' + (dlg.marks.length > 60 ? '<div class="muted">\u2026and ' + (dlg.marks.length - 60) + ' more</div>' : '') +
        (clips.length > 1 ? '<label>Clip <select class="field" data-s="mclip">' + clips.map(function (x) {
          return '<option value="' + esc(x.id) + '"' + (x.id === clipId ? ' selected' : '') + '>' + esc(x.title) + '</option>';
        }).join('') + '</select></label> ' : '') +
        '<label>Department <select class="field" data-s="mdept"><option value="">Everyone</option>' + depts.map(function (d) {
          return '<option value="' + esc(d.id) + '"' + (d.id === dept ? ' selected' : '') + '>' + esc(d.name) + '</option>';
        }).join('') + '</select></label> ' +
        '<button type="button" class="btn primary small" data-s="make"' + (clipId ? '' : ' disabled') + '>Make ' + plural(dlg.marks.length, 'cue') + '</button>';
    }
    h += '</div>';
    dlg.el.querySelector('.body').innerHTML = h;
  }

  function takeFiles(files) {
    if (!dlg) return;
    var itemId = dlg.item;
    var snd = files.filter(function (f) { return EXTS.indexOf(extOf(f.name)) >= 0; });
    var txt = files.filter(function (f) { return /\.(txt|csv|tsv)$/i.test(f.name) || /^text\//.test(f.type || ''); });
    if (!snd.length && txt.length) { readLabels(txt[0]); return; }
    if (!snd.length) { toast('Drop sound files (MP3, WAV\u2026) or a label / marker file (.txt, .csv).'); return; }
    if (refuseSound()) return;
    snd.reduce(function (p, f) {
      return p.then(function () {
        return addSoundFile(itemId, f).then(function (r) {
          if (!r) return;
          var n = r.marks.length;
          toast('Added \u201c' + r.tag.title + '\u201d (' + fmt(r.tag.dur) + ')' + (n ? ', with ' + n + ' markers' : '') + (r.notice ? '; ' + r.notice : ''));
          if (n && dlg) { dlg.marks = r.marks; dlg.markClip = r.tag.id; }
          drawDialog();
        });
      });
    }, Promise.resolve());
  }
  function readLabels(f) {
    // label files come from many programs: UTF-8, or UTF-16 as some write them
    FileRead.read('markers', f).then(function (got) {
      var marks = got.marks;
      if (!marks.length) { toast('No markers found in that file.'); return; }
      if (got.notice) toast('\u201c' + f.name + '\u201d: ' + got.notice);
      if (dlg) { dlg.marks = marks; drawDialog(); }
    }, function (e) {
      toast(e && e.whole ? e.message : 'Could not read that file: ' + (e && e.message || e));
    });
  }

  function makeCues() {
    var c = C(), it = itemOf(dlg.item);
    var clip = byId(it.id, dlg.markClip);
    if (!clip) return;
    var dept = dlg.markDept || '';
    if (c.refuseLocked(dept ? 'dept:' + dept : 'everyone')) return;
    var d = c.depts().filter(function (x) { return x.id === dept; })[0];
    var tags = sheet(it.id), made = 0, inn = clip.audio.in || 0;
    dlg.marks.forEach(function (m) {
      if (m.at < inn || m.at >= inn + clip.dur) return;
      if (TL.cuesOf(tags.filter(function (t) { return !t._new; })).length >= TL.MAX_TAGS) return;
      tags.push(TL.normTag({ at: Math.round(clip.at - inn + m.at), dur: Math.round(m.dur), title: m.title, dept: dept,
        color: d ? d.color : TL.COLORS[0], clip: clip.id, by: c.deskName() }));
      made++;
    });
    commit();
    toast('Made ' + plural(made, 'cue') + ' from the markers.');
    dlg.marks = [];
    drawDialog();
  }

  function onDialogClick(e) {
    var b = e.target.closest ? e.target.closest('button') : null;
    if (e.target === dlg.el || (b && b.dataset.s === 'done')) { closeDialog(); return; }
    if (!b) return;
    var row = b.closest('[data-clip]');
    if (b.dataset.s === 'play' && row) toggle(dlg.item, row.dataset.clip);
    else if (b.dataset.s === 'edit' && row) clipPanel(dlg.item, row.dataset.clip, true);
    else if (b.dataset.s === 'make') makeCues();
  }
  function onDialogChange(e) {
    var t = e.target;
    if (t.classList.contains('sd-file')) { var fs = Array.from(t.files || []); t.value = ''; takeFiles(fs); }
    else if (t.classList.contains('sd-labels')) { if (t.files && t.files[0]) readLabels(t.files[0]); t.value = ''; }
    else if (t.dataset.s === 'mclip') dlg.markClip = t.value;
    else if (t.dataset.s === 'mdept') dlg.markDept = t.value;
  }

  // ---- the clip panel ------------------------------------------------------------

  function clipPanel(itemId, clipId, fromDialog) {
    var clip = byId(itemId, clipId);
    if (!clip || clip.kind !== 'audio') return;
    if (panel) closePanel();
    var doc = root.document;
    // floats above the sound dialog it may be opened from
    var wrap = ui().dialog({ cls: 'tl-clippanel', z: ui().questionLayer(), width: 520, head: '<h2></h2>', body: '',
      foot: '<button type="button" class="btn danger" data-c="delete">Delete clip</button>' +
        '<button type="button" class="btn" data-c="dup">Duplicate</button><button type="button" class="btn primary" data-c="done">Done</button>' });
    doc.body.appendChild(wrap);
    panel = { el: wrap, item: itemId, clip: clipId, fromDialog: !!fromDialog, watch: setInterval(watchPanel, 300) };
    wrap.addEventListener('click', onPanelClick);
    wrap.addEventListener('change', onPanelChange);
    wrap.addEventListener('input', function (e) {
      if (e.target.dataset.c !== 'vol' || soundLocked()) return;
      var c = panelClip();
      if (!c) return;
      c.audio.vol = Math.round(Number(e.target.value) * 20) / 20;
      var out = wrap.querySelector('.cp-volv');
      if (out) out.textContent = Math.round(c.audio.vol * 100) + '%';
    });
    doc.addEventListener('keydown', onPanelKey, true);
    drawPanel();
  }
  function panelClip() { return panel ? byId(panel.item, panel.clip) : null; }
  function watchPanel() { if (panel && !panelClip()) closePanel(); }
  function closePanel() {
    if (!panel) return;
    var from = panel.fromDialog;
    clearInterval(panel.watch);
    panel.el.remove();
    panel = null;
    root.document.removeEventListener('keydown', onPanelKey, true);
    if (from) drawDialog();
  }
  function onPanelKey(e) { if (e.key === 'Escape' && panel) { e.preventDefault(); e.stopPropagation(); closePanel(); } }

  function drawPanel() {
    var c = panelClip();
    if (!c) { closePanel(); return; }
    var ro = soundLocked(), dis = ro ? ' disabled' : '';
    var s = starter(panel.item, c);
    var stuck = stored(panel.item).filter(function (t) { return !t.kind && t.clip === c.id; });
    var c2 = C(), pos = c2 && c2.itemPosition ? c2.itemPosition(itemOf(panel.item)) : null;
    var bar = pos && pos.t !== null && pos.t > c.at && pos.t < c.at + c.dur ? Math.round(pos.t) : Math.round(c.at + c.dur / 2);
    var a = c.audio;
    panel.el.querySelector('h2').innerHTML = '<button type="button" class="btn small" data-c="play">' + (playing(c.id) ? '\u25A0 Stop' : '\u25B6 Play') + '</button> ' +
      esc(TextKit.cut(c.title, 80));
    var chips = function (key, cur) {
      return FADES.map(function (v) {
        return '<button type="button" class="chip' + (cur === v ? ' on' : '') + '" data-c="' + key + '" data-v="' + v + '"' + dis + '>' + (v ? v + ' s' : 'None') + '</button>';
      }).join('');
    };
    panel.el.querySelector('.body').innerHTML = wave(c, true) +
      '<div class="chips"><button type="button" class="chip' + (a.mode === 'live' ? ' on' : '') + '" data-c="mode" data-v="live" title="At its place while the item is live (and when rehearsing)"' + dis + '>Live</button>' +
      '<button type="button" class="chip' + (a.mode !== 'live' ? ' on' : '') + '" data-c="mode" data-v="rehearse" title="Only when rehearsing or played by hand"' + dis + '>Rehearsal only</button></div>' +
      '<p class="muted">' + (s ? ' Starts with the cue \u201c' + esc(s.title) + '\u201d ' + (s.playHow === 'manual' ? '(when Play is pressed on it)' : '(at ' + fmt(s.at) + '; moving one moves the other)') + '.'
        : 'To start it from a cue, open the cue and choose it under Start music.') + '</p>' +
      '<label>Starts at <input class="field" data-c="at" size="7" value="' + fmt(c.at) + '"' + dis + '></label> ' +
      '<label>From (in the file) <input class="field" data-c="in" size="7" value="' + fmt(a.in) + '"' + dis + '></label> ' +
      '<label>Plays for <input class="field" data-c="dur" size="7" value="' + fmt(c.dur) + '"' + dis + '></label> ' +
      '<span class="muted">File ' + fmt(TL.fileLen(c)) + '</span>' +
      '<div>Fade in ' + chips('fadeIn', a.fadeIn) + '</div><div>Fade out ' + chips('fadeOut', a.fadeOut) + '</div>' +
      '<label>Volume <input type="range" min="0" max="1" step="0.05" data-c="vol" value="' + a.vol + '"' + dis + '> <span class="cp-volv">' + Math.round(a.vol * 100) + '%</span></label>' +
      '<div><label>Cut in two at <input class="field" data-c="cutat" size="7" value="' + fmt(bar) + '"' + dis + '></label> <button type="button" class="btn small" data-c="cut"' + dis + '>Cut here</button>' +
      ' <span class="muted">Overlap two clips with fades to mix them.</span></div>' +
      '<div class="cp-stuck">Stuck cues: ' + (stuck.length ? stuck.slice(0, 8).map(function (t) { return esc(t.title); }).join(', ') + (stuck.length > 8 ? ' +' + (stuck.length - 8) : '')
        : '<span class="muted">None yet. Stuck cues move when the clip moves.</span>') + '</div>' +
      '<button type="button" class="btn small" data-c="stick"' + dis + '>Stick the cues under it</button> ' +
      '<button type="button" class="btn small" data-c="unstick"' + (ro || !stuck.length ? ' disabled' : '') + '>Unstick all</button>';
    panel.el.querySelectorAll('.foot [data-c="delete"], .foot [data-c="dup"]').forEach(function (b) { b.disabled = ro; });
  }

  function changed(c) { c.updatedAt = Date.now(); commit(); drawPanel(); if (panel && panel.fromDialog) drawDialog(); }

  function onPanelChange(e) {
    var k = e.target.dataset.c, c = panelClip();
    if (!c || soundLocked() || !k) return;
    var tags = sheet(panel.item);
    if (k === 'vol') { changed(c); return; }
    if (k === 'cutat') return;
    var v = TL.parseOffset(e.target.value);
    if (v === null) { toast('Use minutes:seconds, e.g. 1:30.'); drawPanel(); return; }
    if (k === 'at') {
      TL.moveClip(tags, c.id, v);
      tags.forEach(function (t) { if (!t.kind && t.play === c.id && t.playHow !== 'manual') t.at = c.at; });
    } else if (k === 'in') {
      var L = TL.fileLen(c), oldIn = c.audio.in || 0, oldEnd = Math.min(L, oldIn + c.dur);
      var nin = Math.max(0, Math.min(L - 1, v));
      c.audio.in = nin;
      c.audio.len = L;
      c.dur = Math.max(1, Math.round(oldEnd - nin));
    } else if (k === 'dur') {
      TL.trimClip(tags, c.id, 'end', c.at + v);
    }
    changed(c);
  }

  function onPanelClick(e) {
    var b = e.target.closest ? e.target.closest('button') : null;
    if (!b || !panel) return;
    var k = b.dataset.c, c = panelClip();
    if (!c) { closePanel(); return; }
    if (k === 'done') { closePanel(); return; }
    if (k === 'play') { toggle(panel.item, c.id); return; }
    if (soundLocked()) return;
    var tags = sheet(panel.item), itemId = panel.item;
    if (k === 'mode') { c.audio.mode = b.dataset.v === 'live' ? 'live' : 'rehearse'; c.audio.live = c.audio.mode === 'live'; changed(c); }
    else if (k === 'fadeIn' || k === 'fadeOut') { c.audio[k] = Number(b.dataset.v); changed(c); }
    else if (k === 'cut') {
      var at = TL.parseOffset(panel.el.querySelector('[data-c="cutat"]').value);
      var n = at === null ? null : TL.splitClip(tags, c.id, at);
      if (n) { toast('Cut at ' + fmt(at) + ': \u201c' + c.title + '\u201d is now two clips.'); changed(c); }
      else toast('Cut between ' + fmt(c.at + 1) + ' and ' + fmt(c.at + c.dur - 1) + '.');
    } else if (k === 'stick') {
      tags.forEach(function (t) { if (!t.kind && !t._new && !t.clip && t.play !== c.id && t.at >= c.at && t.at <= c.at + c.dur) t.clip = c.id; });
      changed(c);
    } else if (k === 'unstick') {
      tags.forEach(function (t) { if (!t.kind && t.clip === c.id) t.clip = ''; });
      changed(c);
    } else if (k === 'dup') {
      var raw = JSON.parse(JSON.stringify(c));
      raw.id = TL.uid('t');
      raw.at = c.at + c.dur;
      var copy = TL.normTag(raw, c.color);
      tags.push(copy);
      panel.clip = copy.id;
      commit();
      drawPanel();
      toast('Duplicated: the copy starts where this one ends.');
    } else if (k === 'delete') {
      var stuck = tags.filter(function (t) { return !t.kind && t.clip === c.id; }).length;
      ui().ask('Delete the clip \u201c' + c.title + '\u201d?' + (stuck ? ' Its ' + plural(stuck, 'stuck cue') + ' stay where they are.' : ''), 'Delete', true).then(function (yes) {
        if (!yes) return;
        var m = M();
        if (m) m.stop('free', c.id);
        var list = sheet(itemId);
        list.forEach(function (t) { if (!t.kind) { if (t.clip === c.id) t.clip = ''; if (t.play === c.id) t.play = ''; } });
        var i = list.indexOf(c);
        if (i >= 0) list.splice(i, 1);
        closePanel();
        commit();
      });
    }
  }

  // ---- the cue form's music section -----------------------------------------------

  // w: the form's working copy {clip, play, playHow, at}
  function formSection(itemId, w) {
    var clips = clipsOf(itemId);
    if (!clips.length) {
      return '<div class="cf-sec cf-music"><div class="lbl">Music</div><div class="muted">Add sound (\u266B on the Rehearse bar) to stick cues to the music or start music from a cue.</div></div>';
    }
    var at = TL.parseOffset(w.at);
    var spans = function (c) { return at !== null && at >= c.at && at <= c.at + c.dur; };
    var stick = clips.filter(function (c) { return c.id !== w.play; });
    stick = stick.filter(spans).concat(stick.filter(function (c) { return !spans(c); }));
    var opt = function (c, cur) { return '<option value="' + esc(c.id) + '"' + (c.id === cur ? ' selected' : '') + '>' + esc(c.title) + ' (' + fmt(c.at) + ')</option>'; };
    return '<div class="cf-sec cf-music"><label>Stick to music <select class="field" data-f="clip"><option value="">None</option>' +
      stick.map(function (c) { return opt(c, w.clip); }).join('') + '</select></label> ' +
      '<label>Start music <select class="field" data-f="play"><option value="">None</option>' + clips.map(function (c) { return opt(c, w.play); }).join('') + '</select></label>' +
      (w.play ? '<div class="chips"><button type="button" class="chip' + (w.playHow !== 'manual' ? ' on' : '') + '" data-play-how="auto">When the bar reaches this cue</button>' +
        '<button type="button" class="chip' + (w.playHow === 'manual' ? ' on' : '') + '" data-play-how="manual">When I press Play</button></div>' : '') + '</div>';
  }

  // Saving an automatic start on a clip in Rehearsal only makes it play live.
  function liveForStart(itemId, play, playHow) {
    if (!play || playHow === 'manual') return;
    var clip = byId(itemId, play);
    if (clip && clip.kind === 'audio' && clip.audio.mode !== 'live') {
      clip.audio.mode = 'live';
      clip.audio.live = true;
      toast('\u201c' + clip.title + '\u201d now plays live (it starts with this cue).', 3500);
    }
  }

  // chips on the Rehearse bar, wherever they are drawn
  function init() {
    if (root.document && root.document.addEventListener) {
      root.document.addEventListener('click', function (e) {
        var b = e.target.closest ? e.target.closest('[data-sound-chip],[data-sound-stop],[data-midi-chip]') : null;
        if (!b) return;
        var c = C(), it = c ? (c.shownItem ? c.shownItem() : c.selected ? c.selected() : null) : null;
        if (b.dataset.soundStop) stopFree();
        else if (b.dataset.soundChip && it) dialog(it.id);
        else if (b.dataset.midiChip && CueMidi) CueMidi.dialog();
      });
    }
  }

  return {
    init: init, addSoundFile: addSoundFile, src: srcOf, toggle: toggle, playing: playing, playCue: playCue, stop: stopFree,
    chip: chip, step: step, dialog: dialog, isDialogOpen: function () { return !!dlg; }, closeDialog: closeDialog,
    clipPanel: function (itemId, clipId) { clipPanel(itemId, clipId, false); }, closePanel: closePanel, panelClip: function () { return panel ? panel.clip : null; },
    formSection: formSection, liveForStart: liveForStart, points: points
  };
})(typeof window !== 'undefined' ? window : this);
