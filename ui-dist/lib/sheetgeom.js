/* Layout maths of the desk's Timeline sheet: which lanes there are, how long
 * the ruler runs, where an offset sits in pixels and back, how tags of one lane
 * stack, and the per-cue states the sheet marks. Pure functions, loaded by the
 * desk page and by node tests alike. */
var SheetGeom = (function () {
  'use strict';

  var TOP = 12, BOTTOM = 18;
  var RULER_W = 78, CLIP_LANE_W = 64;
  var TAG_STEP = 41;           // a tag is 38 px high with a 3 px gap
  var EVERYONE = '#64748b';
  var ZOOM_MIN = 1, ZOOM_MAX = 40;
  var FAR = 1000000000;

  // The Everyone lane, then per followed department (all when none is) one lane,
  // or "Main" and one per area under a group head.
  function lanes(depts, followed) {
    var f = Array.isArray(followed) ? followed : [];
    var out = [{ key: 'everyone', dept: '', area: '', name: 'Everyone', color: EVERYONE, group: '' }];
    (Array.isArray(depts) ? depts : []).forEach(function (d) {
      if (f.length && f.indexOf(d.id) < 0) return;
      var areas = Array.isArray(d.areas) ? d.areas : [];
      if (!areas.length) {
        out.push({ key: 'dept:' + d.id, dept: d.id, area: '', name: d.name, color: d.color, group: '' });
        return;
      }
      out.push({ key: 'dept:' + d.id, dept: d.id, area: '', name: 'Main', color: d.color, group: d.id, groupName: d.name });
      areas.forEach(function (a) {
        out.push({ key: 'dept:' + d.id + '/' + a.id, dept: d.id, area: a.id, name: a.name, color: d.color, group: d.id, groupName: d.name });
      });
    });
    return out;
  }

  // Index of the lane a tag goes into: its department and area, else its
  // department's main lane, else Everyone (0).
  function laneIndex(ls, tag) {
    var main = -1;
    for (var i = 1; i < ls.length; i++) {
      if (ls[i].dept !== (tag.dept || '')) continue;
      if (tag.area && ls[i].area === tag.area) return i;
      if (!ls[i].area && main < 0) main = i;
    }
    return main < 0 ? 0 : main;
  }

  // Seconds the ruler covers: the item's length, the latest end of what is shown
  // plus 15, the bar plus 10 rounded up to minutes when it runs past the length; 60 at least.
  function rulerLen(len, tags, t) {
    var w = Math.max(Number(len) || 0, 60);
    var latest = -1;
    (Array.isArray(tags) ? tags : []).forEach(function (x) {
      var e = (Number(x.at) || 0) + (Number(x.dur) || 0);
      if (e > latest) latest = e;
    });
    if (latest >= 0) w = Math.max(w, latest + 15);
    if (t !== null && t !== undefined && isFinite(t) && t + 10 > len) w = Math.max(w, 60 * Math.ceil((t + 10) / 60));
    return w;
  }

  function drawHeight(canvasH, zoom) { return Math.max(200, (Number(canvasH) || 0) - TOP - BOTTOM) * clampZoom(zoom); }
  function clampZoom(z) { var n = Number(z); return !isFinite(n) ? 1 : n < ZOOM_MIN ? ZOOM_MIN : n > ZOOM_MAX ? ZOOM_MAX : n; }
  function yOf(s, w, k) { return TOP + s / w * k; }
  function offsetAt(y, w, k) { return Math.max(0, Math.min(w, (y - TOP) / k * w)); }

  // Widths: the ruler, the Sound column (when clips exist) and equal lanes.
  function columns(canvasW, nLanes, nClipLanes) {
    var sound = nClipLanes > 0 ? CLIP_LANE_W * nClipLanes : 0;
    var n = Math.max(1, nLanes);
    var lane = Math.max(n > 6 ? 96 : 60, ((Number(canvasW) || 0) - RULER_W - sound - 2) / n);
    return { ruler: RULER_W, sound: sound, lane: lane };
  }

  // Tops of sorted tags, one lane at a time: a tag that would overlap the one
  // above it in its lane goes just below it. `laneOf` gives a tag's lane index.
  function stack(sorted, laneOf, y) {
    var bottom = {}, out = [];
    sorted.forEach(function (t) {
      var li = laneOf(t), top = y(t.at);
      var place = bottom[li] !== undefined && bottom[li] + TAG_STEP > top ? bottom[li] + TAG_STEP : top;
      bottom[li] = place;
      out.push({ tag: t, lane: li, y: top, top: place });
    });
    return out;
  }

  // The end of each sorted plain cue, computed in one pass from the back: the
  // same answer as Timeline.endOf for each, without its scan per cue.
  function ends(sortedCues, len) {
    var out = new Array(sortedCues.length);
    var nextIn = {};   // lane key -> at of the nearest later cue without a duration
    for (var i = sortedCues.length - 1; i >= 0; i--) {
      var c = sortedCues[i];
      var lk = (c.dept || '') + '/' + (c.area || '');
      var cand = nextIn[lk];
      // a later cue at the same second does not end it
      if (c.dur > 0) out[i] = c.at + c.dur;
      else if (cand && cand.length) {
        var e = null;
        for (var j = cand.length - 1; j >= 0; j--) if (cand[j] > c.at) { e = cand[j]; break; }
        out[i] = e === null ? Math.max(Number(len) || 0, c.at + 1) + FAR : e;
      } else out[i] = Math.max(Number(len) || 0, c.at + 1) + FAR;
      if (!(c.dur > 0)) {
        var l = nextIn[lk] || (nextIn[lk] = []);
        // kept ascending from the back: the newest (smallest) at sits last
        if (!l.length || l[l.length - 1] !== c.at) l.push(c.at);
      }
    }
    return out;
  }

  // One letter per sorted cue: "a" active at t, "p" past, "-" neither (t null: all "-").
  function states(sortedCues, endList, t) {
    if (t === null || t === undefined) return '';
    var s = '';
    for (var i = 0; i < sortedCues.length; i++) {
      var c = sortedCues[i];
      s += endList[i] <= t ? 'p' : c.at <= t ? 'a' : '-';
    }
    return s;
  }

  // A vertical waveform reduced to at most `max` points, each the largest of its share.
  function reducePeaks(values, max) {
    var v = Array.isArray(values) ? values : [];
    var n = Math.min(v.length, max || 500);
    if (n === v.length) return v.slice();
    var out = [];
    for (var i = 0; i < n; i++) {
      var a = Math.floor(i * v.length / n), b = Math.max(a + 1, Math.floor((i + 1) * v.length / n));
      var m = 0;
      for (var j = a; j < b; j++) if (v[j] > m) m = v[j];
      out.push(m);
    }
    return out;
  }

  // Zoom by a factor keeping the second under the pointer (at `py` inside the
  // scrolled sheet viewport) in place; answers the new zoom and scroll top.
  function zoomAround(zoom, factor, scrollTop, py, canvasH, w) {
    var z0 = clampZoom(zoom), z1 = clampZoom(z0 * factor);
    var k0 = drawHeight(canvasH, z0), k1 = drawHeight(canvasH, z1);
    var s = offsetAt(scrollTop + py, w, k0);
    return { zoom: z1, scrollTop: Math.max(0, yOf(s, w, k1) - py) };
  }

  return {
    TOP: TOP, BOTTOM: BOTTOM, RULER_W: RULER_W, CLIP_LANE_W: CLIP_LANE_W, TAG_STEP: TAG_STEP, EVERYONE: EVERYONE,
    ZOOM_MIN: ZOOM_MIN, ZOOM_MAX: ZOOM_MAX,
    lanes: lanes, laneIndex: laneIndex, rulerLen: rulerLen, drawHeight: drawHeight, clampZoom: clampZoom,
    yOf: yOf, offsetAt: offsetAt, columns: columns, stack: stack, ends: ends, states: states,
    reducePeaks: reducePeaks, zoomAround: zoomAround
  };
})();

if (typeof module !== 'undefined') module.exports = SheetGeom;
