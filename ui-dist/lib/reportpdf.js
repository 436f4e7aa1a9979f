/* Report PDF writer: draws the after-event report on A4 canvas pages, encodes
 * them as JPEG and packs them into a small PDF 1.4 file, one full-page picture
 * per page. `pack` is shared with the timeline's cue sheet. Load after
 * engine.js and report.js; it draws with render.js's pieces. */
(function (root) {
  'use strict';

  var TE = typeof root.TimerEngine !== 'undefined' ? root.TimerEngine
    : typeof require === 'function' ? require('./engine.js') : null;
  var RV = typeof root.ReportView !== 'undefined' ? root.ReportView
    : typeof require === 'function' ? require('./report.js') : null;

  var W = 1240;
  var H = Math.round(1240 * 841.89 / 595.28); // 1754
  var M = 70;
  var CW = 1100;
  var INK = '#0f172a', MUTED = '#64748b', LINE = '#e2e8f0', GOOD = '#059669', BAD = '#dc2626';
  var FONT = '-apple-system, "Segoe UI", Roboto, Arial, sans-serif';
  var PRODUCT = 'Halvicor Zivoridor';
  var DASH = '\u2014';

  var COLS = [
    { head: '#', w: 44, right: false },
    { head: 'Item', w: 258, right: false },
    { head: 'Planned', w: 104, right: false },
    { head: 'Started', w: 124, right: false },
    { head: 'Delay', w: 112, right: true },
    { head: 'Allotted', w: 104, right: true },
    { head: 'Actual', w: 104, right: true },
    { head: 'Over / under', w: 132, right: true, bold: true },
    { head: 'Status', w: 118, right: false, bold: true, start: 18 }
  ];
  (function () { var x = M; COLS.forEach(function (c) { c.x = x; x += c.w; }); })();

  // ---- drawing helpers -----------------------------------------------------

  function setFont(ctx, family, weight, size) { ctx.font = (weight || 400) + ' ' + size + 'px ' + family; }

  function fitFontSize(ctx, family, text, width, start, min, weight) {
    for (var s = start; s > min; s--) {
      setFont(ctx, family, weight, s);
      if (ctx.measureText(text).width <= width) return s;
    }
    return min;
  }

  // Cuts by whole characters so a pair of UTF-16 halves is never split.
  function ellipsize(ctx, text, width) {
    text = String(text == null ? '' : text);
    if (ctx.measureText(text).width <= width) return text;
    var chars = Array.from(text);
    while (chars.length > 1 && ctx.measureText(chars.join('') + '\u2026').width > width) chars.pop();
    return chars.join('') + '\u2026';
  }

  // The rounded-rectangle path is the renderer's; render.js loads after this file, so it is
  // looked up when a page is drawn.
  function roundBox(ctx, x, y, w, h, r, fill, stroke) {
    var R = typeof root.OutputRender !== 'undefined' ? root.OutputRender : require('./render.js');
    R._pieces.roundRect(ctx, x, y, w, h, r);
    if (fill) { ctx.fillStyle = fill; ctx.fill(); }
    if (stroke) { ctx.strokeStyle = stroke; ctx.lineWidth = 2; ctx.stroke(); }
  }

  function text(ctx, s, x, y, color, family, weight, size, align) {
    setFont(ctx, family, weight, size);
    ctx.fillStyle = color;
    ctx.textAlign = align || 'left';
    ctx.fillText(s, x, y);
  }

  function newCanvas() {
    if (typeof document !== 'undefined' && document.createElement) {
      var c = document.createElement('canvas');
      c.width = W; c.height = H;
      return c;
    }
    if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(W, H);
    throw new Error('No drawing surface is available to make the PDF.');
  }

  function hasDay(t) { return typeof t === 'number' && isFinite(t) && t !== 0; }
  function timeSec(t) {
    return hasDay(t) ? new Date(t).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' }) : DASH;
  }

  function newPage(pages, first, title, logo, family) {
    var canvas = newCanvas();
    var ctx = canvas.getContext('2d');
    ctx.textBaseline = 'alphabetic';
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, W, H);
    var band = first ? 150 : 86;
    var g = ctx.createLinearGradient(0, 0, W, 0);
    g.addColorStop(0, '#0f1115');
    g.addColorStop(1, '#1e1b4b');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, band);
    ctx.fillStyle = '#3b82f6';
    ctx.fillRect(0, band, 768.8, 6);
    ctx.fillStyle = '#8b5cf6';
    ctx.fillRect(768.8, band, W - 768.8, 6);
    var size = first ? 84 : 52;
    var top = (band - size) / 2;
    var natural = logo ? (logo.naturalWidth !== undefined ? logo.naturalWidth : logo.width) : 0;
    if (natural) {
      ctx.save();
      roundBox(ctx, M, top, size, size, 0.22 * size);
      ctx.clip();
      ctx.drawImage(logo, M, top, size, size);
      ctx.restore();
    }
    var nx = M + size + 22;
    if (first) {
      text(ctx, PRODUCT, nx, band / 2 - 2, '#ffffff', family, 800, 40);
      text(ctx, 'Programme report', nx, 109, 'rgba(255,255,255,0.7)', family, 500, 22);
    } else {
      text(ctx, PRODUCT, nx, band / 2 + 10, '#ffffff', family, 800, 28);
      setFont(ctx, family, 600, 22);
      text(ctx, ellipsize(ctx, title, 558), W - M, 51, 'rgba(255,255,255,0.75)', family, 600, 22, 'right');
    }
    pages.push(canvas);
    return { canvas: canvas, ctx: ctx, y: band + 50 };
  }

  function tableHead(ctx, family, y) {
    roundBox(ctx, M, y, CW, 50, 10, INK);
    COLS.forEach(function (c) {
      text(ctx, c.head.toUpperCase(), c.right ? c.x + c.w - 14 : c.x + 14, y + 32, '#ffffff', family, 700, 18,
        c.right ? 'right' : 'left');
    });
    return y + 50;
  }

  function cellsOf(r) {
    var delayColor = r.startDelayMs != null && r.startDelayMs > 59999 ? BAD
      : r.startDelayMs != null && r.startDelayMs < -59999 ? GOOD : INK;
    var over = RV.overSign(r);
    var overColor = over > 0 ? BAD : over < 0 ? GOOD : INK;
    var stColor = r.status === 'over' ? BAD : r.status === 'done' ? GOOD : MUTED;
    return [
      [String(r.index), MUTED],
      null,
      [TE.fmtTime(r.plannedStart), INK],
      [timeSec(r.actualStart), INK],
      [TE.fmtDuration(r.startDelayMs, true), delayColor],
      [TE.fmtDuration(r.plannedMs), INK],
      [TE.fmtDuration(r.actualMs), INK],
      [RV.overText(r), overColor],
      [RV.statusWord(r.status), stColor]
    ];
  }

  function drawRow(ctx, family, r, i, y) {
    if (i % 2 === 1) { ctx.fillStyle = '#f8fafc'; ctx.fillRect(M, y, CW, 64); }
    ctx.fillStyle = LINE;
    ctx.fillRect(M, y + 63, CW, 1);
    cellsOf(r).forEach(function (cell, k) {
      var c = COLS[k];
      if (!cell) {
        setFont(ctx, family, 700, 21);
        var t = ellipsize(ctx, r.title, c.w - 24);
        text(ctx, t, c.x + 14, r.speaker ? y + 28 : y + 39, INK, family, 700, 21);
        if (r.speaker) {
          setFont(ctx, family, 500, 17);
          text(ctx, ellipsize(ctx, r.speaker, c.w - 24), c.x + 14, y + 51, MUTED, family, 500, 17);
        }
        return;
      }
      var weight = c.bold ? 700 : 500;
      var size = fitFontSize(ctx, family, cell[0], c.w - 22, c.start || 19, 13, weight);
      setFont(ctx, family, weight, size);
      var s = ellipsize(ctx, cell[0], c.w - 22);
      text(ctx, s, c.right ? c.x + c.w - 12 : c.x + 12, y + 39, cell[1], family, weight, size, c.right ? 'right' : 'left');
    });
  }

  function longDate(t) {
    return new Date(t).toLocaleDateString([], { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
  }

  function draw(rep, opts) {
    var family = opts.font || FONT;
    var logo = opts.logo || null;
    var pages = [];
    var pg = newPage(pages, true, rep.title, logo, family);
    var ctx = pg.ctx, y = pg.y;

    setFont(ctx, family, 800, 46);
    text(ctx, ellipsize(ctx, rep.title, CW), M, y, INK, family, 800, 46);
    y += 40;

    var t = rep.totals;
    var day = hasDay(t.actualStart) ? longDate(t.actualStart) : hasDay(t.plannedStart) ? longDate(t.plannedStart) : '';
    text(ctx, day + (rep.status !== 'finished' ? '  \u00b7  programme still in progress' : ''), M, y, MUTED, family, 500, 23);
    y += 46;

    var summary = RV.summaryLine(rep);
    if (summary) {
      roundBox(ctx, M, y - 34, CW, 58, 12, '#eff6ff');
      setFont(ctx, family, 650, 24);
      text(ctx, ellipsize(ctx, summary, 1060), 90, y + 3, '#1e3a8a', family, 650, 24);
      y += 62;
    }

    var cw = 1060 / 3;
    RV.cards(rep).forEach(function (c, i) {
      var x = M + (i % 3) * (cw + 20), top = y + 138 * Math.floor(i / 3);
      roundBox(ctx, x, top, cw, 120, 14, '#f1f5f9');
      text(ctx, c.label.toUpperCase(), x + 20, top + 34, MUTED, family, 700, 18);
      var color = c.cls === 'bad' ? BAD : c.cls === 'good' ? GOOD : INK;
      var size = fitFontSize(ctx, family, c.value, cw - 40, 32, 18, 800);
      setFont(ctx, family, 800, size);
      text(ctx, ellipsize(ctx, c.value, cw - 40), x + 20, top + 76, color, family, 800, size);
      setFont(ctx, family, 500, 18);
      var sub = c.label === 'Items' ? RV.itemsSub(c, ' late') : c.sub;
      text(ctx, ellipsize(ctx, sub, cw - 40), x + 20, top + 104, MUTED, family, 500, 18);
    });
    y += 296;

    if (rep.worst.length) {
      text(ctx, 'Biggest overruns:', M, y, INK, family, 700, 21);
      setFont(ctx, family, 500, 21);
      var list = rep.worst.map(function (r) { return r.title + ' (+' + TE.fmtDuration(r.overtimeMs) + ')'; }).join(',  ');
      text(ctx, ellipsize(ctx, list, 910), 260, y, BAD, family, 500, 21);
      y += 46;
    }

    y = tableHead(ctx, family, y);
    rep.rows.forEach(function (r, i) {
      if (y + 64 > H - 90) {
        pg = newPage(pages, false, rep.title, logo, family);
        ctx = pg.ctx;
        y = tableHead(ctx, family, pg.y);
      }
      drawRow(ctx, family, r, i, y);
      y += 64;
    });

    var stamp = new Date(rep.generatedAt != null ? rep.generatedAt : Date.now()).toLocaleString();
    pages.forEach(function (canvas, k) {
      var c2 = canvas.getContext('2d');
      c2.fillStyle = LINE;
      c2.fillRect(M, 1684, CW, 2);
      text(c2, PRODUCT + ' \u00b7 part of the Halvicor System \u00b7 generated ' + stamp, M, 1716, MUTED, family, 500, 17);
      text(c2, 'Page ' + (k + 1) + ' of ' + pages.length, W - M, 1716, MUTED, family, 500, 17, 'right');
    });
    return pages;
  }

  function isJpeg(b) { return b && b.length > 2 && b[0] === 0xff && b[1] === 0xd8; }

  function encode(canvas) {
    var blobP = typeof canvas.convertToBlob === 'function'
      ? canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })
      : new Promise(function (resolve) { canvas.toBlob(resolve, 'image/jpeg', 0.9); });
    return blobP.then(function (blob) {
      if (!blob) throw new Error('The page picture could not be encoded as JPEG.');
      return blob.arrayBuffer().then(function (buf) {
        var bytes = new Uint8Array(buf);
        if (!isJpeg(bytes)) {
          throw new Error('The page picture could not be encoded as JPEG (the drawing surface gave ' +
            (blob.type || 'an unknown type') + ').');
        }
        return bytes;
      });
    });
  }

  function build(rep, opts) {
    return Promise.resolve().then(function () {
      // Every page is drawn first; the encodings then run side by side.
      var pages = draw(rep, opts || {});
      return Promise.all(pages.map(encode));
    }).then(function (jpegs) { return pack(jpegs, rep.title); });
  }

  // ---- the PDF file --------------------------------------------------------

  function ascii(s) {
    var b = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) b[i] = s.charCodeAt(i) & 0x7f;
    return b;
  }

  function infoTitle(title) {
    var t = String(title == null ? '' : title) || 'Programme report';
    return t.replace(/[\\()]/g, '\\$&').replace(/[^\x20-\x7e]/g, '?');
  }

  function pad10(n) { var s = String(n); while (s.length < 10) s = '0' + s; return s; }

  function pack(jpegs, title) {
    var list = (jpegs || []).map(function (j, k) {
      var b = j instanceof Uint8Array ? j : j instanceof ArrayBuffer ? new Uint8Array(j) : Uint8Array.from(j || []);
      // A page that is not a JPEG would make a PDF no reader can show: refuse it.
      if (!isJpeg(b)) throw new Error('Page ' + (k + 1) + ' is not a JPEG picture; the PDF was not written.');
      return b;
    });
    var P = list.length, S = 3 + 3 * P;
    var chunks = [], pos = 0, offsets = [];
    function put(b) { if (typeof b === 'string') b = ascii(b); chunks.push(b); pos += b.length; }
    function obj(n, parts) {
      offsets[n] = pos;
      put(n + ' 0 obj\n');
      parts.forEach(put);
      put('\nendobj\n');
    }
    put('%PDF-1.4\n');
    put(new Uint8Array([0x25, 0xc3, 0xa2, 0xc3, 0xa3, 0xc3, 0x8f, 0xc3, 0x93, 0x0a]));
    obj(1, ['<< /Type /Catalog /Pages 2 0 R >>']);
    var kids = [];
    for (var k = 0; k < P; k++) kids.push((4 + 3 * k) + ' 0 R');
    obj(2, ['<< /Type /Pages /Count ' + P + ' /Kids [' + kids.join(' ') + '] >>']);
    obj(3, ['<< /Title (' + infoTitle(title) + ' - report) /Producer (' + PRODUCT + ') /Creator (' + PRODUCT + ') >>']);
    list.forEach(function (jpg, k) {
      obj(4 + 3 * k, ['<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /XObject << /Im' + k +
        ' ' + (6 + 3 * k) + ' 0 R >> >> /Contents ' + (5 + 3 * k) + ' 0 R >>']);
      var ops = 'q 595.28 0 0 841.89 0 0 cm /Im' + k + ' Do Q';
      obj(5 + 3 * k, ['<< /Length ' + ops.length + ' >>\nstream\n' + ops + '\nendstream']);
      obj(6 + 3 * k, ['<< /Type /XObject /Subtype /Image /Width ' + W + ' /Height ' + H +
        ' /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ' + jpg.length + ' >>\nstream\n',
      jpg, '\nendstream']);
    });
    var xref = pos;
    var x = 'xref\n0 ' + (S + 1) + '\n0000000000 65535 f \n';
    for (var n = 1; n <= S; n++) x += pad10(offsets[n]) + ' 00000 n \n';
    put(x);
    put('trailer\n<< /Size ' + (S + 1) + ' /Root 1 0 R /Info 3 0 R >>\nstartxref\n' + xref + '\n%%EOF\n');
    var out = new Uint8Array(pos), at = 0;
    chunks.forEach(function (c) { out.set(c, at); at += c.length; });
    return out;
  }

  var ReportPdf = { W: W, H: H, build: build, pack: pack, ellipsize: ellipsize };

  if (typeof module !== 'undefined' && module.exports) module.exports = ReportPdf;
  else root.ReportPdf = ReportPdf;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
