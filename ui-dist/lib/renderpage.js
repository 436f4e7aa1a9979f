/* Page drawing for OutputRender: page layout and media, the page and lyrics presets, the
 * NDI-picture presets, the multiview with its tiles and the added parts. Loaded after
 * lib/render.js (or required under node after it) and fills its family hooks. DOM-free
 * except for creating images and video elements where the page offers them. */
(function (root) {
  'use strict';
  /* global TimerEngine, CamMedia */

  const OR = (root && root.OutputRender) || (typeof require === 'function' ? require('./render.js') : null);
  if (!OR) throw new Error('renderpage.js needs OutputRender');
  const P = OR._pieces;
  const { place, fitText, titleText, clockText, timeText, progressBar, roundRect, background, banners, infoBar,
    crawlBand, clockColour, clockOpacity, COL, media, family } = P;
  const PAGE = OR.PAGE;

  function engine() {
    if (typeof TimerEngine !== 'undefined') return TimerEngine; // eslint-disable-line no-undef
    if (root && root.TimerEngine) return root.TimerEngine;
    return require('./engine.js');
  }
  const camSource = () => typeof CamMedia !== 'undefined' ? CamMedia : (root && root.CamMedia) || null; // eslint-disable-line no-undef

  const num = (v, d) => { const n = Number(v); return v != null && v !== '' && isFinite(n) ? n : d; };
  const clamp01 = v => Math.min(1, Math.max(0, v));
  const isWhite = s => /^\s+$/.test(s);
  const LOADED = Date.now();
  // The time of the draw in progress (crawling page objects move with it); the clock outside one.
  let drawT = null;
  const nowT = () => drawT == null ? Date.now() : drawT;

  // ---------------------------------------------------------------- colours

  // A colour the canvas cannot read would leave the previous fillStyle in place: such a value
  // draws as the field's default instead.
  const colourOk = new Map();
  let probe;
  function probeCtx() {
    if (probe !== undefined) return probe;
    probe = null;
    try {
      if (typeof OffscreenCanvas !== 'undefined') probe = new OffscreenCanvas(1, 1).getContext('2d');
      else if (typeof document !== 'undefined' && document.createElement) probe = document.createElement('canvas').getContext('2d');
    } catch (e) { probe = null; }
    return probe;
  }
  const COLOUR_RE = /^(#[0-9a-f]{3,4}|#[0-9a-f]{6}|#[0-9a-f]{8}|[a-z]{3,30}|(rgba?|hsla?)\([0-9.,%\s/+-]*\))$/i;
  function colour(v, def) {
    if (typeof v !== 'string' || !v || v.length > 80) return def;
    let ok = colourOk.get(v);
    if (ok === undefined) {
      const p = probeCtx();
      if (p) {
        p.fillStyle = '#000000'; p.fillStyle = v;
        const a = p.fillStyle;
        p.fillStyle = '#ffffff'; p.fillStyle = v;
        ok = !(a === '#000000' && p.fillStyle === '#ffffff');
      } else ok = COLOUR_RE.test(v.trim());
      if (colourOk.size > 500) colourOk.clear();
      colourOk.set(v, ok);
    }
    return ok ? v : def;
  }
  const filled = v => v != null && v !== 'none' && v !== '';

  // ---------------------------------------------------------------- media

  const images = new Map(); // id -> {url, img, ok, failed, waiters}
  const videos = new Map(); // id -> {url, el}
  let audible = false, soundBlocked = false;

  function setMedia(map) {
    if (!map || typeof map !== 'object' || typeof Image === 'undefined') return;
    for (const k of Object.keys(map)) {
      const url = map[k];
      if (typeof url !== 'string' || !url) continue;
      if (k.indexOf('v:') === 0) {
        const id = k.slice(2), cur = videos.get(id);
        if (cur && cur.url === url) continue;
        if (cur && cur.el) {
          try { cur.el.pause(); cur.el.removeAttribute('src'); cur.el.load(); } catch (e) { /* already gone */ }
        }
        videos.set(id, { url: url, el: null, pending: false });
        continue;
      }
      const cur = images.get(k);
      if (cur && cur.url === url) continue;
      const e = { url: url, img: new Image(), ok: false, failed: false, waiters: [] };
      const done = ok => {
        if (images.get(k) !== e) return;
        e.ok = ok; e.failed = !ok;
        if (ok) media.gen++;
        const w = e.waiters; e.waiters = [];
        for (const f of w) f();
      };
      e.img.onload = () => done(true);
      e.img.onerror = () => done(false);
      images.set(k, e);
      e.img.src = url;
    }
  }

  function whenMedia(ids) {
    const list = Array.isArray(ids) ? ids : [];
    return Promise.all(list.map(id => new Promise(res => {
      const e = images.get(id);
      if (!e || e.ok || e.failed) { res(); return; }
      const tm = setTimeout(res, 8000);
      e.waiters.push(() => { clearTimeout(tm); res(); });
    }))).then(() => {});
  }

  function videoEl(id) {
    const v = videos.get(id);
    if (!v) return null;
    if (v.el || typeof document === 'undefined') return v.el;
    const el = document.createElement('video');
    el.crossOrigin = 'anonymous';
    el.preload = 'auto';
    el.playsInline = true;
    el.setAttribute('playsinline', '');
    el.muted = !audible;
    const bump = () => { media.frames++; };
    for (const ev of ['loadedmetadata', 'loadeddata', 'canplay', 'seeked', 'pause', 'play']) el.addEventListener(ev, bump);
    if (typeof el.requestVideoFrameCallback === 'function') {
      const onFrame = () => { bump(); if (videos.get(id) === v && v.el === el) el.requestVideoFrameCallback(onFrame); };
      el.requestVideoFrameCallback(onFrame);
    } else el.addEventListener('timeupdate', bump);
    el.src = v.url;
    v.el = el;
    return el;
  }

  const livePage = S => {
    const s = S && S.slide;
    return s && Array.isArray(s.pages) ? s.pages[s.index | 0] || null : null;
  };

  function pageVideos(page) {
    const out = [];
    if (!page) return out;
    if (page.bgImage && videos.has(page.bgImage)) out.push(page.bgImage);
    for (const o of Array.isArray(page.objs) ? page.objs : []) {
      if (o && !o.hidden && o.t === 'img' && o.img && videos.has(o.img) && out.indexOf(o.img) < 0) out.push(o.img);
    }
    return out;
  }

  function play(v, el) {
    if (v.pending) return;
    const wasMuted = !audible || soundBlocked;
    el.muted = wasMuted;
    let p;
    try { p = el.play(); } catch (e) { p = null; }
    if (!p || typeof p.then !== 'function') return;
    v.pending = true;
    p.then(() => { v.pending = false; }, () => {
      v.pending = false;
      if (wasMuted) return;
      soundBlocked = true;
      el.muted = true;
      el.play().catch(() => {});
    });
  }

  function syncVideos(state, now) {
    const live = pageVideos(livePage(state));
    for (const [id, v] of videos) {
      if (v.el && live.indexOf(id) < 0 && !v.el.paused) v.el.pause();
    }
    media.videos.clear();
    for (const id of live) media.videos.add(id);
    if (!live.length) return;
    const s = Math.max(0, now - num(state.slide.at, now)) / 1000;
    for (const id of live) {
      const v = videos.get(id);
      const el = videoEl(id);
      if (!el) continue;
      const d = isFinite(el.duration) && el.duration > 0 ? el.duration : 0;
      if (d && s >= d - 0.05) {
        if (!el.paused) el.pause();
        if (el.currentTime < d - 0.1) { try { el.currentTime = d; } catch (e) { /* refused */ } }
        continue;
      }
      if (el.readyState < 1) continue;
      if (Math.abs(el.currentTime - s) > 0.6) { try { el.currentTime = s; } catch (e) { /* refused */ } }
      if (el.paused) play(v, el);
    }
  }

  const videoPlaying = () => {
    for (const id of media.videos) { const v = videos.get(id); if (v && v.el && !v.el.paused) return true; }
    return false;
  };

  function allowSound() {
    soundBlocked = false;
    if (!audible) return;
    for (const id of media.videos) {
      const v = videos.get(id);
      if (v && v.el) { v.el.muted = false; v.el.play().catch(() => {}); }
    }
  }

  // A live video with a decoded frame, else a loaded picture, else none.
  function mediaFor(id) {
    if (!id) return null;
    const v = videos.get(id);
    if (v && v.el && media.videos.has(id) && v.el.readyState >= 2 && v.el.videoWidth) {
      return { el: v.el, w: v.el.videoWidth, h: v.el.videoHeight, video: true, playing: !v.el.paused };
    }
    const e = images.get(id);
    if (e && e.ok && e.img.naturalWidth) return { el: e.img, w: e.img.naturalWidth, h: e.img.naturalHeight, video: !!v, playing: false };
    return null;
  }

  // ---------------------------------------------------------------- layout

  function runStyle(r) {
    let s = num(r.s, 64);
    if (!s) s = 64;
    s = Math.max(1, s);
    const stack = OR.fontStack(typeof r.f === 'string' && r.f ? r.f : 'inter', false);
    return { s: s, stack: stack, font: (r.i ? 'italic ' : '') + (r.b ? 700 : 400) + ' ' + s + 'px ' + stack };
  }

  // Widths by font and text: fitting tries a dozen column widths with the same fonts, and
  // every screen of the page lays out the same words. Dropped when faces arrive.
  const widths = new Map();
  let widthsFonts = -1;
  // Setting a canvas font is itself costly, so the font is set only when a width is not known.
  let fontSet = null;
  function measure(ctx, font, text) {
    if (widthsFonts !== P.fontsCounter || widths.size > 20000) { widths.clear(); widthsFonts = P.fontsCounter; }
    const k = font + '\u0000' + text;
    let w = widths.get(k);
    if (w === undefined) {
      if (fontSet !== font) { ctx.font = font; fontSet = font; }
      w = ctx.measureText(text).width;
      widths.set(k, w);
    }
    return w;
  }

  // Hyphens a word wider than the column may break after; the non-breaking hyphen is not one.
  const HYPHEN = /[-\u2010]/;
  // A word wider than the column, cut into lines: the first takes `room`, the others `avail`.
  // Each line ends after the last hyphen that fits (one with another character before it on
  // the line and none of a run of hyphens but the last); where none fits, between characters
  // (whole code points), at least one character a line.
  function breakWord(word, room, avail, width) {
    const chars = Array.from(word), out = [];
    let at = 0, space = room;
    while (at < chars.length) {
      // The longest run of characters that fits, noting the last hyphen break inside it.
      let line = '', n = at, cut = 0, letter = false;
      while (n < chars.length && width(line + chars[n]) <= space) {
        line += chars[n];
        if (!HYPHEN.test(chars[n])) letter = true;
        else if (letter && n + 1 < chars.length && !HYPHEN.test(chars[n + 1])) cut = n + 1;
        n++;
      }
      if (n === chars.length) { out.push(line); break; }
      const end = cut || Math.max(n, at + 1);
      out.push(chars.slice(at, end).join(''));
      at = end;
      space = avail;
    }
    return out;
  }

  function layoutPage(ctx, page, W) {
    fontSet = null;
    const items = [];
    const blocks = page && Array.isArray(page.blocks) ? page.blocks : [];
    let y = 0, counter = 0;
    for (const bl of blocks) {
      if (!bl) continue;
      if (bl.t === 'img') {
        const bw = Math.min(W, Math.max(40, num(bl.w, 0.6) * W));
        const m = mediaFor(bl.id);
        const bh = m && m.w ? bw * m.h / m.w : bw * 9 / 16;
        const x = bl.align === 'left' ? 0 : bl.align === 'right' ? W - bw : (W - bw) / 2;
        items.push({ img: bl.id, x: x, y: y + 10, w: bw, h: bh });
        y += bh + 20;
        counter = 0;
        continue;
      }
      const runs = (Array.isArray(bl.runs) ? bl.runs : []).filter(r => r && typeof r.x === 'string' && r.x !== '');
      const isList = !!bl.list;
      const indent = isList ? 70 : 0;
      counter = bl.list === 'ol' ? counter + 1 : 0;
      if (!runs.length) {
        const first = Array.isArray(bl.runs) && bl.runs[0];
        y += 1.28 * Math.max(first ? num(first.s, 64) || 64 : 64, 38.4);
        continue;
      }
      const avail = Math.max(1, W - indent);
      const lines = [];
      let cur = { parts: [], w: 0 };
      let maxS = 0;
      const endLine = () => {
        const ps = cur.parts;
        while (ps.length) {
          const last = ps[ps.length - 1];
          const t = last.text.replace(/\s+$/, '');
          if (t === last.text) break;
          if (t) { cur.w -= last.w; last.text = t; last.w = measure(ctx, last.st.font, t); cur.w += last.w; break; }
          cur.w -= last.w; ps.pop();
        }
        lines.push(cur);
        cur = { parts: [], w: 0 };
      };
      const add = (r, st, text, wd) => {
        const ps = cur.parts, last = ps[ps.length - 1];
        if (last && last.run === r) { last.text += text; last.w += wd; } else ps.push({ run: r, st: st, text: text, w: wd });
        cur.w += wd;
      };
      for (const r of runs) {
        const st = runStyle(r);
        maxS = Math.max(maxS, st.s);
        for (const piece of r.x.split(/(\s+)/)) {
          if (!piece) continue;
          if (isWhite(piece)) {
            if (piece.indexOf('\n') >= 0) { endLine(); continue; }
            if (!cur.parts.length) continue;
            add(r, st, piece, measure(ctx, st.font, piece));
            continue;
          }
          const wd = measure(ctx, st.font, piece);
          if (cur.parts.length && cur.w + wd > avail) endLine();
          if (wd <= avail) { add(r, st, piece, wd); continue; }
          const chunks = breakWord(piece, avail - cur.w, avail, t => measure(ctx, st.font, t));
          chunks.forEach((c, k) => {
            if (k) endLine();
            add(r, st, c, measure(ctx, st.font, c));
          });
        }
      }
      if (cur.parts.length || !lines.length) endLine();
      lines.forEach((ln, i) => {
        let big = 0;
        for (const p of ln.parts) big = Math.max(big, p.st.s);
        const g = 1.28 * Math.max(big, 38.4);
        // Left lines start at the list indent, so the mark 60 units before them stays on the column.
        const x = bl.align === 'center' ? indent + (W - indent - ln.w) / 2 : bl.align === 'right' ? W - indent - ln.w : indent;
        const it = { parts: ln.parts, x: x, y: y + 0.78 * g, h: g };
        if (i === 0 && isList) it.bullet = bl.list === 'ol' ? counter + '.' : '•';
        if (ln.parts.length || it.bullet) items.push(it);
        y += g;
      });
      y += 0.25 * maxS;
    }
    return { height: y, items: items };
  }

  function drawItems(ctx, L, ox, oy, k, o) {
    o = o || {};
    ctx.save();
    ctx.translate(ox, oy);
    ctx.scale(k, k);
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    let last = null;
    for (const it of L.items) {
      if (it.img !== undefined) {
        if (o.noPictures) continue;
        const m = mediaFor(it.img);
        if (m) ctx.drawImage(m.el, it.x, it.y, it.w, it.h);
        else if (!o.loadedOnly) { ctx.fillStyle = 'rgba(255,255,255,.08)'; ctx.fillRect(it.x, it.y, it.w, it.h); }
        continue;
      }
      let x = it.x;
      if (it.bullet && it.parts.length) {
        const r0 = it.parts[0].run, st = it.parts[0].st;
        ctx.font = (r0.i ? 'italic ' : '') + '700 ' + st.s + 'px ' + st.stack;
        last = null;
        ctx.fillStyle = o.colour ? o.colour(r0.c) : colour(r0.c, '#ffffff');
        ctx.fillText(it.bullet, x - 60, it.y);
      }
      for (const p of it.parts) {
        const col = o.colour ? o.colour(p.run.c) : colour(p.run.c, '#ffffff');
        if (last !== p.st.font) { ctx.font = p.st.font; last = p.st.font; }
        ctx.fillStyle = col;
        ctx.fillText(p.text, x, it.y);
        if (p.run.u) ctx.fillRect(x, it.y + 0.1 * p.st.s, p.w, Math.max(2, 0.06 * p.st.s));
        x += p.w;
      }
    }
    ctx.restore();
  }

  // Lays the blocks out at the column width, reflowing wider (at most three times) while too tall.
  function shrinkLayout(ctx, src, W, H, floor) {
    let factor = 1;
    let L = layoutPage(ctx, src, W);
    for (let i = 0; i < 3 && L.height * factor > H; i++) {
      factor = Math.max(floor, H / L.height);
      L = layoutPage(ctx, src, W / factor);
    }
    return { L: L, factor: factor };
  }

  const pageCache = new Map();
  function cachedPageLayout(ctx, page, key) {
    const k = key ? key + '|' + media.gen + '|' + P.fontsCounter : null;
    if (k && pageCache.has(k)) return pageCache.get(k);
    const v = shrinkLayout(ctx, page, 1440, 740, 0.2);
    if (k) {
      pageCache.set(k, v);
      if (pageCache.size > 60) pageCache.delete(pageCache.keys().next().value);
    }
    return v;
  }

  function drawPage(ctx, page, x, y, w, h, key) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
    ctx.fillStyle = colour(page && page.bg, '#000000');
    ctx.fillRect(x, y, w, h);
    if (!page) { ctx.restore(); return; }
    const o = Math.min(w / PAGE.W, h / PAGE.H);
    const pw = PAGE.W * o, ph = PAGE.H * o;
    const px = x + (w - pw) / 2, py = y + (h - ph) / 2;
    const bgm = mediaFor(page.bgImage);
    if (bgm && bgm.w && bgm.h) {
      const s = Math.max(pw / bgm.w, ph / bgm.h);
      ctx.drawImage(bgm.el, px + (pw - bgm.w * s) / 2, py + (ph - bgm.h * s) / 2, bgm.w * s, bgm.h * s);
    }
    ctx.translate(px, py);
    ctx.scale(o, o);
    const { L, factor } = cachedPageLayout(ctx, page, key);
    const top = 80 + (page.valign === 'top' ? 0 : Math.max(0, (740 - L.height * factor) / 2));
    drawItems(ctx, L, 80, top, factor);
    for (const ob of Array.isArray(page.objs) ? page.objs : []) drawObj(ctx, ob);
    ctx.restore();
  }

  const objLayouts = new WeakMap();
  function objLayout(ctx, ob, iw, ih) {
    const c = objLayouts.get(ob);
    if (c && c.gen === media.gen && c.fonts === P.fontsCounter && c.iw === iw && c.ih === ih && c.blocks === ob.blocks) return c;
    const v = shrinkLayout(ctx, ob, iw, ih, 0.15);
    const n = { gen: media.gen, fonts: P.fontsCounter, iw: iw, ih: ih, blocks: ob.blocks, L: v.L, factor: v.factor };
    objLayouts.set(ob, n);
    return n;
  }

  function crawlText(ob) {
    const bl = Array.isArray(ob.blocks) ? ob.blocks : [];
    const t = bl.filter(b => b && Array.isArray(b.runs)).map(b => b.runs.map(r => r && typeof r.x === 'string' ? r.x : '').join('')).join('   ').trim();
    return t || (typeof ob.text === 'string' ? ob.text : '');
  }

  function playSymbol(ctx, cx, cy, r) {
    ctx.fillStyle = 'rgba(0,0,0,.55)';
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, 2 * Math.PI);
    ctx.fill();
    ctx.fillStyle = '#ffffff';
    ctx.beginPath();
    ctx.moveTo(cx - 0.35 * r, cy - 0.5 * r);
    ctx.lineTo(cx + 0.55 * r, cy);
    ctx.lineTo(cx - 0.35 * r, cy + 0.5 * r);
    ctx.closePath();
    ctx.fill();
  }

  function drawObj(ctx, ob) {
    if (!ob || typeof ob !== 'object' || ob.hidden) return;
    const x = num(ob.x, 0), y = num(ob.y, 0), w = num(ob.w, 0), h = num(ob.h, 0);
    ctx.save();
    if (ob.op != null) ctx.globalAlpha *= clamp01(num(ob.op, 1));
    try {
      if (ob.t === 'crawl') {
        crawlBand(ctx, { text: crawlText(ob), startedAt: LOADED, keepBlanks: true, speed: num(ob.speed, 120) || 120, loops: 0,
          bg: filled(ob.fill) ? colour(ob.fill, 'rgba(0,0,0,0)') : 'rgba(0,0,0,0)', color: colour(ob.color, '#ffffff') },
        x, y, w, h, nowT(), PAGE.W / 1920);
        return;
      }
      if (ob.t === 'line') {
        ctx.strokeStyle = colour(ob.stroke, '#ffffff');
        ctx.lineWidth = num(ob.sw, 6) || 6;
        ctx.lineCap = 'round';
        ctx.beginPath();
        ctx.moveTo(x, y + h / 2);
        ctx.lineTo(x + w, y + h / 2);
        ctx.stroke();
        return;
      }
      if (ob.t === 'img') {
        ctx.beginPath();
        ctx.rect(x, y, w, h);
        ctx.clip();
        if (filled(ob.fill)) { ctx.fillStyle = colour(ob.fill, 'rgba(0,0,0,0)'); ctx.fillRect(x, y, w, h); }
        const m = mediaFor(ob.img);
        if (!m) { ctx.fillStyle = 'rgba(255,255,255,.08)'; ctx.fillRect(x, y, w, h); return; }
        if (ob.fit === 'stretch') ctx.drawImage(m.el, x, y, w, h);
        else {
          const s = ob.fit === 'cover' ? Math.max(w / m.w, h / m.h) : Math.min(w / m.w, h / m.h);
          ctx.drawImage(m.el, x + (w - m.w * s) / 2, y + (h - m.h * s) / 2, m.w * s, m.h * s);
        }
        if (m.video && !m.playing && w > 120) playSymbol(ctx, x + w / 2, y + h / 2, 0.12 * Math.min(w, h));
        return;
      }
      const outline = !!ob.stroke && num(ob.sw, 0) !== 0;
      if (!(ob.t === 'text' && !filled(ob.fill) && !outline)) {
        ctx.beginPath();
        if (ob.t === 'ellipse') ctx.ellipse(x + w / 2, y + h / 2, Math.abs(w / 2), Math.abs(h / 2), 0, 0, 2 * Math.PI);
        else if (num(ob.r, 0) > 0) roundRect(ctx, x, y, w, h, Math.min(num(ob.r, 0), Math.abs(w) / 2, Math.abs(h) / 2));
        else ctx.rect(x, y, w, h);
        if (filled(ob.fill)) { ctx.fillStyle = colour(ob.fill, '#ffffff'); ctx.fill(); }
        if (outline) { ctx.strokeStyle = colour(ob.stroke, '#ffffff'); ctx.lineWidth = num(ob.sw, 0); ctx.stroke(); }
      }
      if (Array.isArray(ob.blocks) && ob.blocks.length) {
        const n = num(ob.pad, 12);
        const iw = Math.max(20, w - 2 * n), ih = Math.max(20, h - 2 * n);
        const c = objLayout(ctx, ob, iw, ih);
        const H = c.L.height * c.factor;
        const ty = y + n + (ob.valign === 'top' ? 0 : ob.valign === 'bottom' ? ih - H : (ih - H) / 2);
        ctx.beginPath();
        ctx.rect(x, y, w, h);
        ctx.clip();
        drawItems(ctx, c.L, x + n, ty, c.factor, { loadedOnly: true });
      }
    } finally {
      ctx.restore();
    }
  }

  function textBlocks(page) {
    if (!page || typeof page !== 'object') return [];
    const out = (Array.isArray(page.blocks) ? page.blocks : []).filter(b => b && b.t === 'p');
    const objs = (Array.isArray(page.objs) ? page.objs : []).filter(o => o && !o.hidden && Array.isArray(o.blocks) && o.blocks.length);
    objs.map((o, i) => [o, i]).sort((a, b) => num(a[0].y, 0) - num(b[0].y, 0) || num(a[0].x, 0) - num(b[0].x, 0) || a[1] - b[1])
      .forEach(([o]) => { for (const b of o.blocks) if (b && b.t === 'p') out.push(b); });
    return out;
  }

  const pageHasCrawl = page => !!(page && Array.isArray(page.objs) && page.objs.some(o => o && !o.hidden && o.t === 'crawl'));

  function fitColour(c) {
    const m = typeof c === 'string' ? /^#?([0-9a-f]{6})$/i.exec(c.trim()) : null;
    if (!m) return '#fff';
    const v = parseInt(m[1], 16);
    const lum = (0.2126 * (v >> 16) + 0.7152 * ((v >> 8) & 255) + 0.0722 * (v & 255)) / 255;
    return lum < 0.35 ? '#ffffff' : '#' + m[1];
  }

  function fitPageText(ctx, page, x, y, w, h, opts) {
    const o = opts || {};
    const blocks = textBlocks(page);
    if (!blocks.some(b => Array.isArray(b.runs) && b.runs.some(r => r && typeof r.x === 'string' && /\S/.test(r.x)))) return 0;
    const src = { blocks: blocks };
    let lo = 0.05, hi = num(o.maxK, 1.6 * w / 1600), best = null;
    for (let i = 0; i < 12; i++) {
      const k = (lo + hi) / 2;
      const L = layoutPage(ctx, src, w / k);
      if (L.height * k <= h) { lo = k; best = { L: L, k: k }; } else hi = k;
    }
    if (!best) best = { L: layoutPage(ctx, src, w / 0.05), k: 0.05 };
    const H = Math.min(h, best.L.height * best.k);
    const top = o.valign === 'top' ? y : y + (h - H) / 2;
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
    drawItems(ctx, best.L, x, top, best.k, { noPictures: true, colour: o.muted ? () => '#9a9a9a' : fitColour });
    ctx.restore();
    return H;
  }

  // ---------------------------------------------------------------- transitions

  const tr = { key: null, start: 0, page: null, prev: null };
  function feed(state, now) {
    const s = state && state.slide;
    if (!s) return;
    const key = s.noteId + '|' + (s.index | 0);
    if (key !== tr.key) {
      tr.prev = tr.key === null ? null : tr.page;
      tr.key = key;
      tr.start = now;
    }
    tr.page = livePage(state);
  }
  const fxMs = fx => { const m = num(fx && fx.ms, 700); return m > 0 ? m : 700; };
  function transitioning(state, now) {
    feed(state, now);
    const fx = state && state.slide && state.slide.fx;
    return !!(fx && fx.type && fx.type !== 'none' && tr.prev && now - tr.start < fxMs(fx));
  }

  function drawLivePage(ctx, state, page, x, y, w, h, key, now) {
    if (!transitioning(state, now)) { drawPage(ctx, page, x, y, w, h, key); return; }
    const fx = state.slide.fx;
    const f = clamp01((now - tr.start) / fxMs(fx));
    const g = f < 0.5 ? 2 * f * f : 1 - (2 - 2 * f) * (2 - 2 * f) / 2;
    const prev = tr.prev;
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
    const at = (dx, dy, pg, k) => { ctx.save(); ctx.translate(dx, dy); drawPage(ctx, pg, x, y, w, h, k); ctx.restore(); };
    const black = a => { ctx.save(); ctx.globalAlpha *= a; ctx.fillStyle = '#000'; ctx.fillRect(x, y, w, h); ctx.restore(); };
    switch (fx.type) {
      case 'slide': at(-w * g, 0, prev); at(w * (1 - g), 0, page, key); break;
      case 'push': at(0, -h * g, prev); at(0, h * (1 - g), page, key); break;
      case 'wipe':
        drawPage(ctx, prev, x, y, w, h);
        ctx.save(); ctx.beginPath(); ctx.rect(x, y, w * g, h); ctx.clip(); drawPage(ctx, page, x, y, w, h, key); ctx.restore();
        break;
      case 'zoom': {
        drawPage(ctx, prev, x, y, w, h);
        const s = 0.82 + 0.18 * g, cx = x + w / 2, cy = y + h / 2;
        ctx.save(); ctx.globalAlpha *= g; ctx.translate(cx, cy); ctx.scale(s, s); ctx.translate(-cx, -cy);
        drawPage(ctx, page, x, y, w, h, key); ctx.restore();
        break;
      }
      case 'black':
        if (g < 0.5) { drawPage(ctx, prev, x, y, w, h); black(2 * g); } else { drawPage(ctx, page, x, y, w, h, key); black(2 * (1 - g)); }
        break;
      default:
        drawPage(ctx, prev, x, y, w, h);
        ctx.save(); ctx.globalAlpha *= g; drawPage(ctx, page, x, y, w, h, key); ctx.restore();
    }
    ctx.restore();
  }

  // ---------------------------------------------------------------- page and lyrics presets

  function lyricsAsPage(lines) {
    const list = Array.isArray(lines) ? lines : [];
    return { blocks: list.map(l => ({ t: 'p', align: 'center', list: null,
      runs: [{ x: l == null || String(l) === '' ? ' ' : String(l), s: 72, c: '#ffffff', f: 'inter' }] })) };
  }

  const FEED_NAMES = { lyrics: 'Halvicor Lyrics', ew: 'EasyWorship', ewNext: 'EasyWorship (next slide)' };

  function pageKey(S, k, w, h) {
    const s = S.slide;
    return s.noteId + '|' + s.rev + '|' + ((s.index | 0) + k) + '|' + Math.round(w) + 'x' + Math.round(h);
  }
  const pageAt = (S, k) => {
    const s = S && S.slide;
    return s && Array.isArray(s.pages) ? s.pages[(s.index | 0) + k] || null : null;
  };

  function frame(ctx, w, h, C, R, t) {
    background(ctx, w, h, C, R, false);
    const u = banners(ctx, w, h, C, R);
    const b = !R.bar || R.bar === 'none' ? 0 : Math.round(0.12 * h);
    const T = R.bar === 'top' ? b : 0;
    const Ph = h - u - b;
    if (b) {
      // A top bar sits under the top crawler bands; a bottom one stays on the banners, or on the
      // bottom bands when no banner shows.
      const off = R.bar === 'top' ? P.edges.top : P.edges.bottom;
      const by = R.bar === 'top' ? off : Ph - off;
      P.placeOff(ctx, off, 'infobar', [0, by, w, b], () => infoBar(ctx, 0, by, w, b, C, R, t));
    }
    return { T: T, P: Ph };
  }

  const emptyBox = (ctx, x, y, bw, bh, text, maxW, size, spacing) => {
    ctx.fillStyle = '#0d0d0d';
    ctx.fillRect(x, y, bw, bh);
    fitText(ctx, text, x + bw / 2, y + bh / 2, maxW, size, COL.dim, { weight: 800, spacing: spacing });
  };

  function drawPagePreset(ctx, w, h, C, R, t, S) {
    const F = frame(ctx, w, h, C, R, t);
    const pg = pageAt(S, 0);
    if (!pg) return;
    place(ctx, 'page', [0, F.T, w, F.P], () => drawLivePage(ctx, S, pg, 0, F.T, w, F.P, pageKey(S, 0, w, F.P), t));
  }

  function sideGeometry(w, F) {
    const m = Math.round(0.012 * w), B = Math.round(0.64 * w), Sw = w - B - 3 * m;
    const H1 = Math.min(F.P - 2 * m, 9 * B / 16);
    return { m: m, B: B, S: Sw, H1: H1, k: F.T + (F.P - H1) / 2, x0: 2 * m + B, N: 9 * Sw / 16 };
  }

  function drawPageNext(ctx, w, h, C, R, t, S) {
    const F = frame(ctx, w, h, C, R, t);
    const g = sideGeometry(w, F);
    const pg = pageAt(S, 0), nx = pageAt(S, 1), sl = S.slide;
    place(ctx, 'page', [g.m, g.k, g.B, g.H1], () => {
      if (pg) drawLivePage(ctx, S, pg, g.m, g.k, g.B, g.H1, pageKey(S, 0, g.B, g.H1), t);
      else emptyBox(ctx, g.m, g.k, g.B, g.H1, 'NO PAGE LIVE', 0.6 * g.B, 0.07 * g.H1, 0.15);
    });
    place(ctx, 'nextpage', [g.x0, g.k - 0.04 * h, g.S, g.N + 0.17 * h], () => {
      fitText(ctx, 'NEXT', g.x0, g.k - 0.2 * g.m, g.S, 0.03 * h, COL.secondary, { align: 'left', weight: 800, spacing: 0.15, baseline: 'bottom' });
      if (nx) drawPage(ctx, nx, g.x0, g.k, g.S, g.N, pageKey(S, 1, g.S, g.N));
      else emptyBox(ctx, g.x0, g.k, g.S, g.N, sl ? 'END OF NOTE' : '—', 0.7 * g.S, 0.12 * g.N, 0.12);
      if (sl) {
        titleText(ctx, String(sl.title || ''), g.x0, g.k + g.N + 0.06 * h, g.S, 0.04 * h, COL.text, { align: 'left', weight: 700 });
        const n = Array.isArray(sl.pages) ? sl.pages.length : 0;
        fitText(ctx, 'Page ' + ((sl.index | 0) + 1) + ' of ' + n, g.x0, g.k + g.N + 0.11 * h, g.S, 0.032 * h, COL.secondary, { align: 'left', weight: 600 });
      }
    });
  }

  function drawPageStack(ctx, w, h, C, R, t, S) {
    const F = frame(ctx, w, h, C, R, t);
    const l = Math.round(0.02 * Math.min(w, h)), s = Math.round(0.045 * h), r = F.P - 3 * l - s;
    const o = Math.min(0.6 * r, 9 * (w - 2 * l) / 16), c = Math.min(0.4 * r, 9 * (w - 2 * l) / 16);
    const ow = 16 * o / 9, cwid = 16 * c / 9;
    const lx = (w - ow) / 2, ly = F.T + l + (r - o - c) / 2;
    const nxx = (w - cwid) / 2, ny = ly + o + l + s;
    const pg = pageAt(S, 0), nx = pageAt(S, 1), sl = S.slide;
    place(ctx, 'page', [lx, ly, ow, o], () => {
      if (pg) drawLivePage(ctx, S, pg, lx, ly, ow, o, pageKey(S, 0, ow, o), t);
      else emptyBox(ctx, lx, ly, ow, o, 'NO PAGE LIVE', 0.7 * ow, 0.1 * o, 0.12);
    });
    place(ctx, 'nextpage', [nxx, ny - s, cwid, c + s], () => {
      const n = sl && Array.isArray(sl.pages) ? sl.pages.length : 0;
      const title = sl ? String(sl.title || '') : '';
      const label = !sl ? 'NEXT' : nx ? 'NEXT  ·  page ' + ((sl.index | 0) + 2) + ' of ' + n + '  ·  ' + title : 'NEXT  ·  end of note  ·  ' + title;
      fitText(ctx, label, nxx, ny - 0.45 * s, cwid, 0.6 * s, COL.secondary, { align: 'left', weight: 700, spacing: 0.04 });
      if (nx) drawPage(ctx, nx, nxx, ny, cwid, c, pageKey(S, 1, cwid, c));
      else emptyBox(ctx, nxx, ny, cwid, c, sl ? 'END OF NOTE' : '—', 0.7 * cwid, 0.1 * c, 0.12);
    });
  }

  const hasWords = pg => textBlocks(pg).some(b => Array.isArray(b.runs) && b.runs.some(r => r && typeof r.x === 'string' && /\S/.test(r.x)));

  function drawPageText(ctx, w, h, C, R, t, S) {
    const F = frame(ctx, w, h, C, R, t);
    const l = Math.round(0.035 * Math.min(w, h)), s = Math.round(0.04 * h), a = 1.5 * l, r = w - 3 * l;
    const pg = pageAt(S, 0), nx = pageAt(S, 1), sl = S.slide;
    const c = nx ? Math.round(0.34 * (F.P - 3 * l - s)) : 0;
    const g = F.P - 2 * l - (nx ? c + s + l : 0);
    place(ctx, 'page', [a, F.T + l, r, g], () => {
      if (pg && hasWords(pg)) fitPageText(ctx, pg, a, F.T + l, r, g, { maxK: 1.8 * w / 1600 });
      else if (pg) fitText(ctx, '(black page)', w / 2, F.T + l + g / 2, 0.6 * r, 0.04 * h, COL.dim, { weight: 600 });
      else fitText(ctx, 'NO PAGE LIVE', w / 2, F.T + l + g / 2, 0.6 * r, 0.05 * h, COL.dim, { weight: 800, spacing: 0.15 });
    });
    if (!sl) return;
    const m0 = F.T + 2 * l + g;
    place(ctx, 'nextpage', [a, m0, r, s + 0.3 * l + c], () => {
      ctx.fillStyle = '#2a2a2a';
      ctx.fillRect(a, m0, r, Math.max(1, 0.002 * h));
      const n = Array.isArray(sl.pages) ? sl.pages.length : 0;
      const label = nx ? 'NEXT  ·  page ' + ((sl.index | 0) + 2) + ' of ' + n : 'END OF NOTE  ·  ' + String(sl.title || '');
      fitText(ctx, label, a, m0 + 0.6 * s, r, 0.55 * s, COL.secondary, { align: 'left', weight: 700, spacing: 0.06 });
      if (!nx) return;
      if (hasWords(nx)) fitPageText(ctx, nx, a, m0 + s + 0.3 * l, r, c, { muted: true, valign: 'top', maxK: 0.9 * w / 1600 });
      else fitText(ctx, '(black page)', a, m0 + s + 0.3 * l + 0.03 * h, r, 0.03 * h, COL.dim, { align: 'left', weight: 600 });
    });
  }

  function drawLyrics(ctx, w, h, C, R, t, S, withNext) {
    const F = frame(ctx, w, h, C, R, t);
    const l = Math.round(0.035 * Math.min(w, h)), b = Math.round(0.04 * h), x = 1.5 * l, y = w - 3 * l;
    const ph = text => fitText(ctx, text, w / 2, F.T + F.P / 2, 0.7 * y, 0.045 * h, COL.dim, { weight: 800, spacing: 0.15 });
    const L = S.lyrics;
    if (!L || typeof L !== 'object') { ph('CHOOSE THE HALVICOR LYRICS SOURCE IN SCREENS & NDI'); return; }
    const heading = [L.song, L.section].filter(v => typeof v === 'string' && v).join('  ·  ');
    const cur = Array.isArray(L.current) ? L.current : [];
    const nextLines = withNext && L.kind === 'lyrics' && Array.isArray(L.next) ? L.next : [];
    const v = heading && withNext ? b : 0;
    const E = withNext ? Math.round(0.34 * (F.P - 3 * l - b - v)) : 0;
    const O = F.P - 2 * l - v - (withNext ? E + b + l : 0);
    if (v > 0) {
      place(ctx, 'title', [x, F.T + l, y, v], () =>
        fitText(ctx, heading.toUpperCase(), x, F.T + l + 0.55 * v, y, 0.6 * v, COL.secondary, { align: 'left', weight: 700, spacing: 0.06 }));
    }
    const top = F.T + l + v;
    place(ctx, 'page', [x, top, y, O], () => {
      if (L.kind === 'none') {
        fitText(ctx, L.stale ? 'NO SIGNAL FROM HALVICOR LYRICS' : 'WAITING FOR HALVICOR LYRICS…', w / 2, F.T + F.P / 2, 0.7 * y, 0.045 * h, COL.dim, { weight: 800, spacing: 0.15 });
        return;
      }
      if (L.kind !== 'clear' && cur.length) fitPageText(ctx, lyricsAsPage(cur), x, top, y, O, { maxK: (withNext ? 1.6 : 2.2) * w / 1600 });
      else fitText(ctx, '(nothing on screen)', x + y / 2, top + O / 2, 0.6 * y, 0.035 * h, COL.dim, { weight: 600 });
      if (L.stale) fitText(ctx, 'NO SIGNAL', w - l, top + 0.5 * b, 0.3 * y, 0.5 * b, COL.red, { align: 'right', weight: 800, spacing: 0.15 });
    });
    if (!withNext) return;
    const N0 = top + O + l;
    place(ctx, 'nextpage', [x, N0, y, b + 0.3 * l + E], () => {
      ctx.fillStyle = '#2a2a2a';
      ctx.fillRect(x, N0, y, Math.max(1, 0.002 * h));
      const label = L.kind === 'header' ? 'NEXT' : nextLines.length ? 'NEXT' + (L.nextSection ? '  ·  ' + L.nextSection : '') : 'END OF SONG';
      fitText(ctx, label.toUpperCase(), x, N0 + 0.6 * b, y, 0.55 * b, COL.secondary, { align: 'left', weight: 700, spacing: 0.06 });
      if (nextLines.length) fitPageText(ctx, lyricsAsPage(nextLines), x, N0 + b + 0.3 * l, y, E, { muted: true, valign: 'top', maxK: 0.9 * w / 1600 });
    });
  }

  const available = N => !!(N && (typeof N.available === 'function' ? N.available() : N.available));
  const contain = (ctx, el, x, y, w, h) => {
    const iw = el.videoWidth || el.naturalWidth || el.width, ih = el.videoHeight || el.naturalHeight || el.height;
    if (!iw || !ih) return;
    const s = Math.min(w / iw, h / ih);
    ctx.drawImage(el, x + (w - iw * s) / 2, y + (h - ih * s) / 2, iw * s, ih * s);
  };
  const fresh = (N, src, q, t) => {
    const at = N && typeof N.lastFrameAt === 'function' ? N.lastFrameAt(src, q) : 0;
    return at > 0 && t - at < 3000;
  };

  function feedPicture(ctx, S, N, K, x, y, w, h, t, small) {
    const src = S.feeds && typeof S.feeds[K] === 'string' && S.feeds[K] ? S.feeds[K] : null;
    const q = small ? 'medium' : 'high';
    const fr = src && N && typeof N.get === 'function' ? N.get(src, q) : null;
    ctx.fillStyle = '#000';
    ctx.fillRect(x, y, w, h);
    if (fr) contain(ctx, fr, x, y, w, h);
    if (fr && fresh(N, src, q, t)) return;
    if (fr) { ctx.fillStyle = 'rgba(0,0,0,.6)'; ctx.fillRect(x, y, w, h); }
    const name = FEED_NAMES[K].toUpperCase();
    const text = src ? (available(N) ? 'NO SIGNAL FROM ' + name : 'NDI needs the desktop app') : 'CHOOSE THE ' + name + ' SOURCE IN SCREENS & NDI';
    fitText(ctx, text, x + w / 2, y + h / 2, 0.8 * w, Math.min(0.06 * h, 0.03 * w), COL.secondary, { weight: 800, spacing: 0.1 });
  }

  function drawNdiPreset(ctx, w, h, C, R, t, S, N, K, side) {
    const F = frame(ctx, w, h, C, R, t);
    if (!side) {
      place(ctx, 'page', [0, F.T, w, F.P], () => feedPicture(ctx, S, N, K, 0, F.T, w, F.P, t, false));
      return;
    }
    const g = sideGeometry(w, F);
    place(ctx, 'page', [g.m, g.k, g.B, g.H1], () => feedPicture(ctx, S, N, K, g.m, g.k, g.B, g.H1, t, false));
    const L = S.lyrics && typeof S.lyrics === 'object' ? S.lyrics : null;
    place(ctx, 'nextpage', [g.x0, g.k - 0.04 * h, g.S, g.N + 0.17 * h], () => {
      const label = side === 'words' && L && L.nextSection ? 'NEXT  ·  ' + String(L.nextSection).toUpperCase() : 'NEXT';
      fitText(ctx, label, g.x0, g.k - 0.2 * g.m, g.S, 0.03 * h, COL.secondary, { align: 'left', weight: 800, spacing: 0.15, baseline: 'bottom' });
      if (side !== 'words') { feedPicture(ctx, S, N, 'ewNext', g.x0, g.k, g.S, g.N, t, true); return; }
      ctx.fillStyle = '#0d0d0d';
      ctx.fillRect(g.x0, g.k, g.S, g.N);
      const nl = L && Array.isArray(L.next) ? L.next : [];
      if (nl.length) fitPageText(ctx, lyricsAsPage(nl), g.x0 + 0.05 * g.S, g.k + 0.06 * g.N, 0.9 * g.S, 0.88 * g.N, { maxK: 0.8 * w / 1600 });
      else fitText(ctx, L ? 'END OF SONG' : 'NO LYRICS TEXT', g.x0 + g.S / 2, g.k + g.N / 2, 0.7 * g.S, 0.1 * g.N, COL.dim, { weight: 800, spacing: 0.12 });
      if (L && L.song) titleText(ctx, String(L.song), g.x0, g.k + g.N + 0.06 * h, g.S, 0.04 * h, COL.text, { align: 'left', weight: 700 });
      if (L && L.section) fitText(ctx, String(L.section), g.x0, g.k + g.N + 0.11 * h, g.S, 0.032 * h, COL.secondary, { align: 'left', weight: 600 });
    });
  }

  // ---------------------------------------------------------------- multiview, tiles, parts

  function elementTile(ctx, w, h, S, el, t, C) {
    const o = 0.08 * Math.min(w, h), c = w - 2 * o;
    const header = text => fitText(ctx, text, w / 2, 0.14 * h, c, Math.min(0.09 * h, 0.08 * w), COL.secondary, { weight: 700, spacing: 0.14 });
    const centred = (text, col, maxW, sp) => fitText(ctx, text, w / 2, h / 2, maxW, 0.07 * h, col, { weight: 800, spacing: sp });
    switch (el) {
      case 'clock':
        if (C.overBg) { ctx.fillStyle = C.overBg; ctx.fillRect(0, 0, w, h); }
        ctx.save();
        ctx.globalAlpha *= clockOpacity(C);
        clockText(ctx, C.clock, w / 2, 0.47 * h, c, 0.55 * h, clockColour(C.phase), { weight: 800 });
        ctx.restore();
        if (C.tag) fitText(ctx, C.tag.toUpperCase(), w / 2, 0.84 * h, 0.8 * c, 0.09 * h, C.paused ? COL.secondary : COL.red, { weight: 800, spacing: 0.2 });
        return;
      case 'title':
        if (C.status === 'running') header('NOW'); else if (C.status === 'ready') header('FIRST');
        titleText(ctx, C.title, w / 2, 0.47 * h, c, Math.min(0.24 * h, 0.14 * w), COL.text, { weight: 700 });
        if (C.speaker) fitText(ctx, C.speaker, w / 2, 0.78 * h, c, Math.min(0.12 * h, 0.08 * w), COL.secondary, { weight: 500 });
        return;
      case 'next':
        header('NEXT');
        if (C.next) titleText(ctx, C.next, w / 2, 0.52 * h, c, Math.min(0.22 * h, 0.13 * w), COL.text, { weight: 650 });
        else fitText(ctx, '—', w / 2, 0.52 * h, c, 0.2 * h, COL.dim, { weight: 600 });
        return;
      case 'timeofday':
        clockText(ctx, timeText(t, true), w / 2, 0.45 * h, c, 0.32 * h, COL.text, { weight: 700 });
        fitText(ctx, shortDate(t), w / 2, 0.75 * h, c, Math.min(0.1 * h, 0.08 * w), COL.secondary, { weight: 500 });
        return;
      case 'message':
        if (C.message) {
          const dark = C.msgFlash && !C.msgOn;
          ctx.fillStyle = dark ? COL.red : COL.yellow;
          ctx.fillRect(0, 0, w, h);
          titleText(ctx, C.message, w / 2, h / 2, c, Math.min(0.3 * h, 0.14 * w), dark ? '#fff' : '#111', { weight: 800 });
        } else centred('NO STAGE MESSAGE', '#333', 0.8 * c, 0.15);
        return;
      case 'programme': {
        const items = Array.isArray(S.items) ? S.items : [];
        if (C.programme) titleText(ctx, C.programme.toUpperCase(), w / 2, 0.32 * h, c, Math.min(0.14 * h, 0.09 * w), COL.secondary, { weight: 700, spacing: 0.06 });
        const n = items.length;
        const line = !n ? 'No programme' : C.status === 'finished' ? 'Finished' : C.status === 'running' ? 'Item ' + ((C.index | 0) + 1) + ' of ' + n : n + ' items';
        fitText(ctx, line, w / 2, 0.58 * h, c, Math.min(0.16 * h, 0.1 * w), COL.text, { weight: 700 });
        if (C.status === 'running') progressBar(ctx, o, 0.8 * h, c, Math.max(3, 0.035 * h), C);
        return;
      }
      case 'page': case 'nextpage': {
        const k = el === 'page' ? 0 : 1;
        const pg = pageAt(S, k);
        if (pg) drawPage(ctx, pg, 0, 0, w, h, pageKey(S, k, w, h));
        else centred(k ? 'NO NEXT PAGE' : 'NO PAGE LIVE', '#333', 0.8 * c, 0.15);
        return;
      }
      case 'lyrics': case 'lyricsnext': {
        const L = S.lyrics && typeof S.lyrics === 'object' ? S.lyrics : null;
        const nx = el === 'lyricsnext';
        if (nx) header('NEXT' + (L && L.nextSection ? ' · ' + String(L.nextSection).toUpperCase() : ''));
        else header(L && L.section ? String(L.section).toUpperCase() : 'LYRICS');
        const lines = L ? (nx ? L.next : L.current) : null;
        const say = text => fitText(ctx, text, w / 2, 0.55 * h, 0.8 * c, 0.07 * h, '#444', { weight: 800, spacing: 0.15 });
        if (!L) say('NO LYRICS SOURCE');
        else if (Array.isArray(lines) && lines.length) fitPageText(ctx, lyricsAsPage(lines), o, 0.22 * h, c, 0.72 * h, { muted: nx, maxK: 1.4 * w / 1600 });
        else say(nx ? 'END OF SONG' : '—');
        return;
      }
      case 'status': {
        header('SCHEDULE');
        const V = P.view(S, t);
        let text = '—', col = COL.secondary;
        if (S.status === 'running' && V.scheduleDelayMs != null) {
          const m = Math.round(V.scheduleDelayMs / 60000);
          if (Math.abs(m) < 1) { text = 'On time'; col = COL.green; } else if (m > 0) { text = m + ' min behind'; col = COL.red; } else { text = -m + ' min ahead'; col = COL.green; }
        }
        fitText(ctx, text, w / 2, 0.48 * h, c, Math.min(0.2 * h, 0.12 * w), col, { weight: 800 });
        if (V.projectedEnd != null) fitText(ctx, 'Ends ' + engine().fmtTime(V.projectedEnd), w / 2, 0.75 * h, c, Math.min(0.11 * h, 0.08 * w), COL.secondary, { weight: 500 });
      }
    }
  }

  let fmtShort = null;
  function shortDate(t) {
    if (!fmtShort) fmtShort = new Intl.DateTimeFormat(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
    return fmtShort.format(new Date(t));
  }

  function tileLabel(tile, part) {
    if (!tile || typeof tile !== 'object') return part ? 'Part' : 'Empty';
    if (tile.kind === 'cam') return 'Camera' + (tile.label ? ': ' + tile.label : '');
    if (tile.kind === 'ndi') return 'NDI' + (tile.source ? ': ' + OR.shortName(tile.source) : '');
    if (tile.kind === 'layout' && Object.prototype.hasOwnProperty.call(OR.PRESETS, tile.preset)) return OR.PRESETS[tile.preset].label.split(' (')[0];
    if (tile.kind === 'element' && Object.prototype.hasOwnProperty.call(OR.ELEMENTS, tile.el)) return OR.ELEMENTS[tile.el];
    return part ? 'Part' : 'Empty';
  }

  // The layout a tile or part draws nested in it, or null.
  function tileLayout(tile, R) {
    const tl = tile && typeof tile === 'object' ? tile : {};
    if (tl.kind !== 'layout' || !Object.prototype.hasOwnProperty.call(OR.PRESETS, tl.preset) || tl.preset === 'multiview') return null;
    const sub = { preset: tl.preset, font: R.font, clockFont: R.clockFont };
    if (tl.preset === 'lowerthird') sub.bg = 'black';
    return sub;
  }

  function tileContent(ctx, w, h, S, R, t, N, tile, big, sub) {
    const tl = tile && typeof tile === 'object' ? tile : {};
    if (sub === undefined) sub = tileLayout(tl, R);
    if (sub) {
      OR.draw(ctx, w, h, S, sub, t, null, null);
      return OR.PRESETS[tl.preset].label.split(' /')[0].split(' (')[0];
    }
    if (tl.kind === 'ndi' && tl.source) {
      const q = R.ndiq === 'low' || R.ndiq === 'medium' || R.ndiq === 'high' ? R.ndiq : big ? 'high' : 'low';
      const fr = N && typeof N.get === 'function' ? N.get(tl.source, q) : null;
      if (fr) contain(ctx, fr, 0, 0, w, h);
      if (!(fr && fresh(N, tl.source, q, t))) {
        if (fr) { ctx.fillStyle = 'rgba(0,0,0,.55)'; ctx.fillRect(0, 0, w, h); }
        fitText(ctx, available(N) ? 'NO SIGNAL' : 'NDI needs the desktop app', w / 2, h / 2, 0.8 * w, 0.09 * h, COL.secondary, { weight: 800, spacing: 0.15 });
      }
      return OR.shortName(tl.source);
    }
    if (tl.kind === 'cam') {
      const cam = camSource();
      const on = !!(cam && (typeof cam.available === 'function' ? cam.available() : cam.available));
      const v = on && tl.device ? cam.get(tl.device) : null;
      if (v) contain(ctx, v, 0, 0, w, h);
      else {
        const text = !on ? 'CAMERAS NEED THE DESKTOP APP ON THIS COMPUTER' : !tl.device ? 'CHOOSE A CAMERA'
          : cam.error(tl.device) ? 'CAMERA NOT ALLOWED OR IN USE' : 'STARTING CAMERA…';
        fitText(ctx, text, w / 2, h / 2, 0.8 * w, 0.06 * h, COL.secondary, { weight: 800, spacing: 0.12 });
      }
      return tl.label || 'Camera';
    }
    if (tl.kind === 'ndi') {
      fitText(ctx, 'CHOOSE AN NDI SOURCE', w / 2, h / 2, 0.8 * w, 0.07 * h, COL.dim, { weight: 800, spacing: 0.12 });
      return 'NDI';
    }
    if (tl.kind === 'element' && Object.prototype.hasOwnProperty.call(OR.ELEMENTS, tl.el)) {
      elementTile(ctx, w, h, S, tl.el, t, OR.content(S, t));
      return OR.ELEMENTS[tl.el];
    }
    fitText(ctx, 'EMPTY', w / 2, h / 2, 0.6 * w, 0.07 * h, '#333', { weight: 800, spacing: 0.2 });
    return '';
  }

  function labelBand(ctx, label, bx, by, bw, bh) {
    const b = Math.max(14, Math.min(0.075 * bh, 40));
    const lw = Math.min(bw, P.widthIn(ctx, P.fontOf(0.62 * b, 650), label) + b);
    ctx.fillStyle = 'rgba(0,0,0,.7)';
    ctx.fillRect(bx, by + bh - b, lw, b);
    fitText(ctx, label, bx + 0.5 * b, by + bh - b / 2, Math.max(1, bw - b), 0.62 * b, '#e5e5e5', { align: 'left', weight: 650 });
  }

  function drawMultiview(ctx, w, h, C, R, t, S, N) {
    const A = h - P.bannersHeight(h, C, R);
    const g = Math.max(2, Math.round(0.006 * Math.min(w, A)));
    const grid = OR.GRIDS[R.grid] || OR.GRIDS['2x2'];
    const single = grid.cells.length === 1;
    const pos = R.pos || {};
    const order = grid.cells.map((c, i) => i);
    const moved = i => Object.prototype.hasOwnProperty.call(pos, 'tile' + i);
    order.sort((a, b) => (moved(a) ? 1 : 0) - (moved(b) ? 1 : 0) || a - b);
    const box = i => {
      const [cx, cy, cw, chh] = grid.cells[i];
      return [Math.round(cx * w + g / 2), Math.round(cy * A + g / 2), Math.round(cw * w - g), Math.round(chh * A - g)];
    };
    // A tile left in its cell paints its whole box first, with an opaque fill that sets every
    // pixel of it (fillBgAround falls back to the whole screen where that does not hold), so
    // the screen's background is filled only around such tiles.
    P.fillBgAround(ctx, w, h, R, '#000', order.filter(i => !moved(i)).map(box));
    banners(ctx, w, h, C, R);
    for (const i of order) {
      const [bx, by, bw, bh] = box(i);
      const [, , cw, chh] = grid.cells[i];
      const tile = R.tiles[i];
      place(ctx, 'tile' + i, [bx, by, bw, bh], () => {
        ctx.save();
        ctx.beginPath();
        ctx.rect(bx, by, bw, bh);
        ctx.clip();
        ctx.translate(bx, by);
        // A nested layout starts with an opaque background over the whole tile; where that
        // fill sets every pixel outright, the tile's own background under it would never show.
        const sub = tileLayout(tile, R);
        if (!(sub && OR.resolve(sub).bg !== 'transparent' && P.fillReplaces(ctx, bw, bh, '#0d0d0d'))) {
          ctx.fillStyle = '#0d0d0d';
          ctx.fillRect(0, 0, bw, bh);
        }
        const label = tileContent(ctx, bw, bh, S, R, t, N, tile, single || cw * chh >= 0.3, sub);
        ctx.restore();
        if (R.labels && label) labelBand(ctx, label, bx, by, bw, bh);
      }, 'Tile ' + (i + 1) + ' · ' + tileLabel(tile, false));
    }
  }

  function drawParts(ctx, w, h, S, R, layout, t, N) {
    for (const p of R.parts) {
      if (!p || typeof p !== 'object') continue;
      const bx = num(p.x, 0) * w, by = num(p.y, 0) * h, bw = num(p.w, 0) * w, bh = num(p.h, 0) * h;
      if (!(bw > 0 && bh > 0)) continue;
      place(ctx, 'part:' + p.id, [bx, by, bw, bh], () => {
        ctx.save();
        roundRect(ctx, bx, by, bw, bh, 0.04 * Math.min(bw, bh));
        ctx.clip();
        ctx.translate(bx, by);
        if (p.bg !== false) { ctx.fillStyle = 'rgba(10,10,10,.82)'; ctx.fillRect(0, 0, bw, bh); }
        P.softClip(() => tileContent(ctx, bw, bh, S, R, t, N, p, bw * bh >= 0.2 * w * h));
        ctx.restore();
      }, tileLabel(p, true));
    }
  }

  // ---------------------------------------------------------------- hooks

  const withT = fn => function (ctx, w, h, C, R, t, S, N) {
    const saved = drawT;
    drawT = t;
    try { return fn(ctx, w, h, C, R, t, S || {}, N); } finally { drawT = saved; }
  };
  family.pageHasCrawl = pageHasCrawl;
  family.feedTransition = feed;
  family.transitioning = transitioning;
  family.syncVideos = syncVideos;
  family.parts = (ctx, w, h, S, R, layout, t, N) => {
    const saved = drawT;
    drawT = t;
    try { drawParts(ctx, w, h, S || {}, R, layout, t, N); } finally { drawT = saved; }
  };
  Object.assign(family.draw, {
    page: withT(drawPagePreset),
    pagenext: withT(drawPageNext),
    pagestack: withT(drawPageStack),
    pagetext: withT(drawPageText),
    lyrics: withT((ctx, w, h, C, R, t, S) => drawLyrics(ctx, w, h, C, R, t, S, true)),
    lyricsnow: withT((ctx, w, h, C, R, t, S) => drawLyrics(ctx, w, h, C, R, t, S, false)),
    lyricsndi: withT((ctx, w, h, C, R, t, S, N) => drawNdiPreset(ctx, w, h, C, R, t, S, N, 'lyrics', null)),
    lyricshybrid: withT((ctx, w, h, C, R, t, S, N) => drawNdiPreset(ctx, w, h, C, R, t, S, N, 'lyrics', 'words')),
    ewcur: withT((ctx, w, h, C, R, t, S, N) => drawNdiPreset(ctx, w, h, C, R, t, S, N, 'ew', null)),
    ewnext: withT((ctx, w, h, C, R, t, S, N) => drawNdiPreset(ctx, w, h, C, R, t, S, N, 'ew', 'ewNext')),
    multiview: withT(drawMultiview),
  });

  Object.assign(OR, {
    layoutPage, breakWord, drawPage, drawObj, textBlocks, pageHasCrawl, fitPageText, setMedia, whenMedia,
    syncVideos, pageVideos, lyricsAsPage, drawLivePage, feedPicture, tileContent, elementTile, tileLabel,
    videoPlaying,
    setAudible: on => { audible = !!on; },
    soundBlocked: () => soundBlocked,
    allowSound,
  });

  if (typeof module !== 'undefined' && module.exports) module.exports = OR;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
