/* PageEditor: page text to editable markup and back, and the page editor dialog: the editing
 * surface that mirrors the renderer's page text layout, formatting, zoom, preview, undo and saving.
 * The objects layer and the side panel are PageObjects (js/slides/pageobjects.js, loaded first). */
(function (root) {
  'use strict';
  /* global ImageLib, OutputRender, PageObjects, Slides, UI */

  const OR = () => OutputRender;
  // The desk kit's escaper: every escaped value sits in text or in a double-quoted attribute.
  const escText = s => UI.esc(s);

  // Pages come from note and presentation files: every value that goes into the markup is
  // checked or escaped here.
  const HEX = /^#[0-9a-fA-F]{6}$/;
  const IMAGE_ID = /^(img|vid)[0-9a-z]+$/;
  const safeColour = c => typeof c === 'string' && HEX.test(c) ? c.toLowerCase() : '#ffffff';
  const safeSize = s => { const n = Number(s); return s != null && s !== '' && isFinite(n) && n > 0 ? n : 64; };
  const safeAlign = (a, def) => a === 'left' || a === 'center' || a === 'right' ? a : def;
  function safeStack(f) {
    const R = OR();
    const key = typeof f === 'string' && f ? f : 'inter';
    if (R && typeof R.fontStack === 'function') return R.fontStack(key, false);
    return '"' + key.replace(/["\\;{}<>&]/g, '').trim() + '", sans-serif';
  }
  // Picture sources come only from the library's own data URLs; a page without the library has none.
  function imageUrl(id) {
    let map = null;
    try { map = Slides.images(); } catch (e) { map = null; }
    const r = map && typeof id === 'string' && Object.prototype.hasOwnProperty.call(map, id) ? map[id] : null;
    return r && typeof r.url === 'string' && r.url.indexOf('data:image/') === 0 ? r.url : '';
  }

  function runSpan(r) {
    let st = 'font-family:' + safeStack(r.f) + ';font-size:' + safeSize(r.s) + 'px;color:' + safeColour(r.c);
    if (r.b) st += ';font-weight:700';
    if (r.i) st += ';font-style:italic';
    if (r.u) st += ';text-decoration:underline';
    return '<span style="' + escText(st) + '">' + String(r.x).split('\n').map(escText).join('<br>') + '</span>';
  }

  function toHtml(page) {
    const blocks = page && Array.isArray(page.blocks) ? page.blocks : [];
    let out = '', open = null;
    const close = () => { if (open) { out += '</' + open + '>'; open = null; } };
    for (const b of blocks) {
      if (!b || typeof b !== 'object') continue;
      if (b.t === 'img') {
        if (typeof b.id !== 'string' || !IMAGE_ID.test(b.id)) continue;
        close();
        const w = Math.min(1, Math.max(0.05, isFinite(Number(b.w)) && b.w != null ? Number(b.w) : 0.6));
        out += '<div style="text-align:' + safeAlign(b.align, 'center') + '"><img data-id="' + b.id + '" src="' +
          escText(imageUrl(b.id)) + '" style="width:' + Math.round(100 * w) + '%"></div>';
        continue;
      }
      const runs = Array.isArray(b.runs) ? b.runs.filter(r => r && typeof r.x === 'string' && r.x !== '') : [];
      let inner;
      if (runs.length) inner = runs.map(runSpan).join('');
      else {
        const first = Array.isArray(b.runs) && b.runs[0] && typeof b.runs[0] === 'object' ? b.runs[0] : {};
        // An empty line keeps its run's font and colour, so the text typed into it takes
        // them instead of the desk's own font.
        let st = 'font-size:' + safeSize(first.s) + 'px';
        if (typeof first.f === 'string' && first.f) st += ';font-family:' + safeStack(first.f);
        if (typeof first.c === 'string' && HEX.test(first.c)) st += ';color:' + safeColour(first.c);
        inner = '<span style="' + escText(st) + '"><br></span>';
      }
      const list = b.list === 'ul' || b.list === 'ol' ? b.list : null;
      if (list) {
        if (open !== list) { close(); out += '<' + list + '>'; open = list; }
        out += '<li style="text-align:' + safeAlign(b.align, 'left') + '">' + inner + '</li>';
      } else {
        close();
        out += '<div style="text-align:' + safeAlign(b.align, 'center') + '">' + inner + '</div>';
      }
    }
    close();
    return out || '<div><br></div>';
  }

  // ---------------------------------------------------------------- reading the surface

  const BLOCK = new Set(['DIV', 'P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'LI', 'UL', 'OL', 'BLOCKQUOTE', 'SECTION', 'ARTICLE', 'PRE']);

  function hexOf(c) {
    const m = /^rgba?\(\s*(\d+)[,\s]+(\d+)[,\s]+(\d+)/.exec(String(c || ''));
    if (!m) return '#ffffff';
    return '#' + [m[1], m[2], m[3]].map(v => Math.min(255, Number(v)).toString(16).padStart(2, '0')).join('');
  }
  const firstFamily = f => String(f || '').split(',')[0].replace(/["']/g, '').trim();
  function fontKey(family) {
    const R = OR();
    const first = firstFamily(family);
    if (!first) return 'inter';
    if (R && R.FONTS) {
      for (const k of Object.keys(R.FONTS)) if (firstFamily(R.FONTS[k].family) === first) return k;
    }
    return first;
  }
  const alignOf = a => a === 'center' ? 'center' : a === 'right' || a === 'end' ? 'right' : 'left';

  function readSurface(surface, scale) {
    const win = surface.ownerDocument.defaultView;
    const cs = el => win.getComputedStyle(el);
    const blocks = [];
    let cur = null;
    const sizeOf = el => { const n = Math.round(parseFloat(cs(el).fontSize)); return isFinite(n) && n > 0 ? n : 64; };
    const blockOf = node => {
      let e = node.nodeType === 1 ? node : node.parentElement;
      while (e && e !== surface && !BLOCK.has(e.tagName)) e = e.parentElement;
      return e || surface;
    };
    const underlined = node => {
      for (let e = node.parentElement; e && e !== surface.parentElement; e = e.parentElement) {
        if (e.tagName === 'U') return true;
        if (/underline/.test(cs(e).textDecorationLine || cs(e).textDecoration || '')) return true;
        if (e === surface) break;
      }
      return false;
    };
    const openPara = (node, list) => {
      if (cur) return;
      cur = { t: 'p', align: alignOf(cs(blockOf(node)).textAlign), list: list || null, runs: [] };
      blocks.push(cur);
    };
    const tidy = p => {
      if (p.runs.length >= 2 && p.runs[p.runs.length - 1].x === '\n') p.runs.pop();
      if (p.runs.length === 1 && p.runs[0].x === '\n') p.runs[0].x = '';
      if (!p.runs.length) p.runs.push({ x: '', s: 64 });
    };
    const endPara = () => { cur = null; };

    function inline(node) {
      for (const ch of Array.from(node.childNodes)) {
        if (ch.nodeType === 3) {
          if (!ch.nodeValue) continue;
          openPara(ch);
          const p = ch.parentElement, st = cs(p);
          const r = { x: ch.nodeValue.replace(/\s+/g, ' '), s: sizeOf(p), c: hexOf(st.color), f: fontKey(st.fontFamily) };
          if (Number(st.fontWeight) >= 600 || st.fontWeight === 'bold') r.b = true;
          if (st.fontStyle === 'italic') r.i = true;
          if (underlined(ch)) r.u = true;
          cur.runs.push(r);
        } else if (ch.nodeType === 1) {
          if (ch.tagName === 'BR') { openPara(ch); cur.runs.push({ x: '\n', s: sizeOf(ch.parentElement) }); } else if (ch.tagName === 'IMG') {
            endPara();
            let w;
            const inl = ch.style && ch.style.width;
            if (inl && /%$/.test(inl)) w = parseFloat(inl) / 100;
            else w = ch.getBoundingClientRect().width / (scale || 1) / 1440;
            w = Math.min(1, Math.max(0.05, Math.round((isFinite(w) ? w : 0.6) * 100) / 100));
            blocks.push({ t: 'img', id: ch.getAttribute('data-id') || '', w: w, align: alignOf(cs(ch.parentElement).textAlign) });
          } else if (BLOCK.has(ch.tagName)) block(ch, null); else inline(ch);
        }
      }
    }

    function block(el, list) {
      if (el.tagName === 'UL' || el.tagName === 'OL') {
        for (const c of Array.from(el.children)) block(c, el.tagName.toLowerCase());
        endPara();
        return;
      }
      endPara();
      cur = { t: 'p', align: alignOf(cs(el).textAlign), list: el.tagName === 'LI' ? list || 'ul' : null, runs: [] };
      const mine = cur;
      blocks.push(mine);
      const at = blocks.length;
      inline(el);
      // A division that held only a picture (or other blocks) is no paragraph of its own: reading
      // it as an empty line would add a line above every picture on each round trip.
      if (!mine.runs.length && blocks.length > at) blocks.splice(at - 1, 1);
      else tidy(mine);
      endPara();
    }

    for (const ch of Array.from(surface.childNodes)) {
      if (ch.nodeType === 1 && BLOCK.has(ch.tagName)) block(ch, null);
      else inline({ childNodes: [ch] });
    }
    for (const b of blocks) {
      if (b.t !== 'p') continue;
      if (!b.runs.length) b.runs.push({ x: '', s: 64 });
      const joined = [];
      for (const r of b.runs) {
        const l = joined[joined.length - 1];
        if (l && l.s === r.s && l.c === r.c && l.f === r.f && !!l.b === !!r.b && !!l.i === !!r.i && !!l.u === !!r.u) l.x += r.x;
        else joined.push(r);
      }
      b.runs = joined;
    }
    const blank = b => b.t === 'p' && !b.runs.some(r => /\S/.test(r.x));
    while (blocks.length && blank(blocks[0])) blocks.shift();
    while (blocks.length && blank(blocks[blocks.length - 1])) blocks.pop();
    return blocks;
  }

  const PageEditor = {
    surface: null, // the editing surface, set by the dialog
    page: null, // the page open in the editor
    scale: 1,
    toHtml,
    readSurface,
    imageUrl,
    beforeRead: null, // commits a text box being typed in
    fromHtml() {
      if (typeof PageEditor.beforeRead === 'function') PageEditor.beforeRead();
      const base = PageEditor.page && typeof PageEditor.page === 'object' ? JSON.parse(JSON.stringify(PageEditor.page)) : {};
      const out = Object.assign(base, {
        bgImage: typeof base.bgImage === 'string' && base.bgImage ? base.bgImage : null,
        valign: base.valign === 'top' ? 'top' : 'middle',
        blocks: PageEditor.surface && PageEditor.page ? readSurface(PageEditor.surface, PageEditor.scale) : (Array.isArray(base.blocks) ? base.blocks : []),
        objs: Array.isArray(base.objs) ? base.objs : [],
      });
      out.bg = typeof out.bg === 'string' && HEX.test(out.bg) ? out.bg.toLowerCase() : '#000000';
      return out;
    },
    open() { /* replaced by the dialog below */ },
  };

  if (typeof module !== 'undefined' && module.exports) { module.exports = PageEditor; return; }
  root.PageEditor = PageEditor;

  // The dialog is wired once, by the desk's start; pages without it keep the markup helpers only.
  let started = false;
  PageEditor.init = function () {
    if (started || typeof document === 'undefined' || !document.getElementById('peModal')) return;
    started = true;
    startDialog();
  };

  // ---------------------------------------------------------------- the dialog
  function startDialog() {

  const $ = UI.$, on = UI.on, show = UI.show;
  const copy = v => JSON.parse(JSON.stringify(v));
  const SIZES = [24, 32, 40, 48, 56, 64, 72, 84, 96, 110, 128, 150, 180, 220];
  const HELP_OVER = 'There is more page text than fits: on the screens it will be made smaller so it all fits. Tick “Preview as on screen” to check.';
  const HELP = 'Type on the page, or add text boxes, shapes and images and drag them anywhere. Right-click something to bring it to the front or send it back.';
  const el = {
    modal: $('peModal'), title: $('peTitle'), prev: $('pePrev'), next: $('peNext'), zoomOut: $('peZoomOut'),
    zoomPct: $('peZoomPct'), zoomIn: $('peZoomIn'), preview: $('pePreview'), tools: $('peTools'), font: $('peFont'),
    size: $('peSize'), color: $('peColor'), picTools: $('pePicTools'), picW: $('pePicW'), picDel: $('pePicDel'),
    bg: $('peBg'), bgImg: $('peBgImg'), bgDel: $('peBgDel'), valign: $('peValign'), stage: $('peStage'),
    wrap: $('peWrap'), surface: $('peSurface'), layer: $('peLayer'), canvas: $('peCanvas'), help: $('peHelp'),
    cancel: $('peCancel'), save: $('peSave'), saveShow: $('peSaveShow'),
  };
  const surface = el.surface;
  PageEditor.surface = surface;

  // The edit state; null while the dialog is closed.
  let st = null;
  let pad = 0;
  let layersTimer = 0, previewTimer = 0;
  const ed = {
    el, surface, toHtml, readSurface, imageUrl, HEX,
    get st() { return st; },
    get scale() { return PageEditor.scale; },
    record, help: updateHelp, preview: drawPreview, showBg, layout, clearTextSelection,
    fontKey: () => el.font.value,
  };
  const objects = PageObjects(ed);
  ed.objects = objects;
  PageEditor.beforeRead = () => { if (st && objects) objects.commitTyping(); };

  // ---- toolbar lists
  const R = OR();
  if (R && R.FONTS) {
    Object.keys(R.FONTS).forEach(k => {
      const o = document.createElement('option');
      o.value = k; o.textContent = R.FONTS[k].label;
      o.style.fontFamily = R.fontStack(k, false);
      el.font.appendChild(o);
    });
  }
  el.font.value = 'inter';
  function sizeOption(n) {
    const o = document.createElement('option');
    o.value = String(n); o.textContent = String(n);
    el.size.appendChild(o);
    return o;
  }
  SIZES.forEach(sizeOption);
  el.size.value = '64';

  // ---- stage layout and zoom
  function layout(anchor) {
    if (!st) return;
    const W = el.stage.clientWidth, H = el.stage.clientHeight;
    const margin = Math.round(0.1 * Math.min(W, H));
    let fit = Math.min((W - 2 * margin - 16) / 1600, (H - 2 * margin - 16) / 900);
    if (!(fit > 0)) fit = 1;
    const oldScale = PageEditor.scale, oldPad = pad;
    let px = 0, py = 0;
    if (anchor) {
      px = (el.stage.scrollLeft + anchor.x - oldPad) / oldScale;
      py = (el.stage.scrollTop + anchor.y - oldPad) / oldScale;
    }
    const scale = fit * st.zoom;
    PageEditor.scale = scale;
    pad = st.zoom > 1.01 ? Math.round(0.35 * Math.max(W, H)) : margin;
    el.stage.style.padding = pad + 'px';
    el.stage.classList.toggle('zoomed', st.zoom > 1.01);
    el.wrap.style.width = Math.round(1600 * scale) + 'px';
    el.wrap.style.height = Math.round(900 * scale) + 'px';
    const t = 'scale(' + scale + ')';
    surface.style.transform = t; el.layer.style.transform = t; el.canvas.style.transform = t;
    el.zoomPct.textContent = Math.abs(st.zoom - 1) <= 0.01 ? 'Fit' : Math.round(100 * st.zoom) + '%';
    if (anchor) {
      el.stage.scrollLeft = px * scale + pad - anchor.x;
      el.stage.scrollTop = py * scale + pad - anchor.y;
    } else if (st.zoom <= 1.01) {
      el.stage.scrollLeft = 0; el.stage.scrollTop = 0;
    }
    if (objects) objects.scaled();
  }
  function zoomTo(z, anchor) {
    if (!st) return;
    st.zoom = Math.min(6, Math.max(0.25, z));
    layout(anchor || { x: el.stage.clientWidth / 2, y: el.stage.clientHeight / 2 });
  }
  on(el.zoomIn, 'click', () => st && zoomTo(st.zoom * 1.25));
  on(el.zoomOut, 'click', () => st && zoomTo(st.zoom / 1.25));
  on(el.zoomPct, 'click', () => st && zoomTo(1));
  el.stage.addEventListener('wheel', e => {
    if (!st || !(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    const r = el.stage.getBoundingClientRect();
    zoomTo(st.zoom * Math.exp(-0.0025 * e.deltaY), { x: e.clientX - r.left, y: e.clientY - r.top });
  }, { passive: false });
  // The window, and the object bar coming and going, change the stage's size.
  let lastSize = '';
  const relayout = () => {
    const k = el.stage.clientWidth + 'x' + el.stage.clientHeight;
    if (st && k !== lastSize) { lastSize = k; layout(); }
  };
  window.addEventListener('resize', relayout);
  if (typeof ResizeObserver === 'function') new ResizeObserver(relayout).observe(el.stage);

  // ---- loading and saving
  function hexOrDefault(c, d) { return typeof c === 'string' && HEX.test(c) ? c.toLowerCase() : d; }
  function showBg() {
    if (!st) return;
    surface.style.backgroundColor = hexOrDefault(st.page.bg, '#000000');
    const url = st.page.bgImage ? imageUrl(st.page.bgImage) : '';
    surface.style.backgroundImage = url ? 'url("' + url.replace(/["\\\n\r]/g, '') + '")' : '';
    show(el.bgDel, !!st.page.bgImage);
    if (objects) objects.renderLayers();
  }
  function showValign() {
    const top = st.page.valign === 'top';
    surface.classList.toggle('top', top);
    el.valign.querySelectorAll('[data-v]').forEach(b => b.classList.toggle('on', (b.getAttribute('data-v') === 'top') === top));
  }
  function load(index) {
    const note = st.note;
    st.index = index;
    const page = copy(note.pages[index] || {});
    page.objs = objects ? objects.tidy(page.objs) : (Array.isArray(page.objs) ? page.objs : []);
    st.page = page;
    PageEditor.page = page;
    const t = (note.title || '') + ' — page ' + (index + 1) + ' of ' + note.pages.length;
    el.title.textContent = t; el.title.title = t;
    surface.innerHTML = toHtml(page);
    el.bg.value = hexOrDefault(page.bg, '#000000');
    showBg(); showValign();
    el.prev.disabled = index <= 0;
    el.next.disabled = index >= note.pages.length - 1;
    st.pic = null; st.range = null; st.sel = null; st.typing = null; st.undo = [];
    show(el.picTools, false);
    if (objects) objects.redrawAll();
    updateHelp(); drawPreview();
  }
  function writeBack() {
    const v = PageEditor.fromHtml();
    st.note.pages[st.index] = v;
    st.page = copy(v);
    PageEditor.page = st.page;
    if (objects) objects.pageSwapped();
    if (typeof Slides.changed === 'function') Slides.changed(st.note);
  }
  function close() {
    if (!st) return;
    if (objects) objects.commitTyping();
    clearTimeout(layersTimer); clearTimeout(previewTimer);
    st = null;
    PageEditor.page = null;
    show(el.modal, false);
  }
  // Escape (the desk's own dialog rule) or anything else that hides the dialog ends the edit too.
  new MutationObserver(() => { if (st && el.modal.classList.contains('hidden')) close(); })
    .observe(el.modal, { attributes: true, attributeFilter: ['class'] });

  PageEditor.open = function (note, index) {
    if (!note || !Array.isArray(note.pages) || !Number.isInteger(index) || !note.pages[index]) return;
    if (st) close();
    st = { note, index, page: null, range: null, pic: null, sel: null, typing: null, zoom: 1, undo: [] };
    show(el.modal, true);
    el.preview.checked = false;
    showPreview();
    PageEditor.scale = 1; pad = 0;
    layout();
    load(index);
    surface.focus();
    const mine = st;
    requestAnimationFrame(() => {
      if (st !== mine) return;
      layout();
      const o = st.page.objs;
      if (o.length === 1 && o[0] && o[0].t === 'text' && objects && !objects.textOf(o[0])) objects.startTyping(o[0].id);
    });
    if (objects) objects.opened();
  };
  root.PageEditorZoom = () => (st ? st.zoom : 1);
  // The dialog's first layout costs more than the rest of an opening: it is done once, unseen,
  // while the desk is idle after its start.
  setTimeout(() => {
    if (st || !el.modal.classList.contains('hidden')) return;
    el.modal.style.visibility = 'hidden';
    el.modal.classList.remove('hidden');
    void el.modal.offsetHeight;
    el.modal.classList.add('hidden');
    el.modal.style.visibility = '';
  }, 3000);

  on(el.save, 'click', () => { if (!st) return; writeBack(); close(); UI.toast('Page saved'); });
  on(el.saveShow, 'click', () => {
    if (!st) return;
    writeBack();
    const note = st.note, i = st.index;
    if (typeof Slides.goLive === 'function') Slides.goLive(note, i);
    close();
  });
  on(el.cancel, 'click', close);
  function step(d) {
    if (!st) return;
    const j = st.index + d;
    if (j < 0 || j >= st.note.pages.length) return;
    writeBack();
    load(j);
  }
  on(el.prev, 'click', () => step(-1));
  on(el.next, 'click', () => step(1));

  // ---- undo: objects, surface markup and the background picture
  function record() {
    if (!st) return;
    st.undo.push(JSON.stringify([st.page.objs, surface.innerHTML, st.page.bgImage || null]));
    if (st.undo.length > 60) st.undo.shift();
  }
  function undo() {
    if (!st || !st.undo.length) return;
    const [objs, html, bgImage] = JSON.parse(st.undo.pop());
    st.page.objs = objs;
    if (surface.innerHTML !== html) { surface.innerHTML = html; updateHelp(); }
    if ((st.page.bgImage || null) !== bgImage) { st.page.bgImage = bgImage; showBg(); }
    if (st.sel && !objs.some(o => o && o.id === st.sel)) st.sel = null;
    if (objects) objects.redrawAll();
    drawPreview();
  }

  // ---- help line and preview
  function updateHelp() {
    if (!st) return;
    const kids = Array.from(surface.children);
    let over = false;
    if (kids.length) {
      const top = Math.min(...kids.map(k => k.offsetTop));
      const bottom = Math.max(...kids.map(k => k.offsetTop + k.offsetHeight));
      over = bottom - top > 740 + 2;
    }
    el.help.textContent = over ? HELP_OVER : HELP;
  }
  function showPreview() {
    const on = el.preview.checked;
    show(el.canvas, on);
    surface.style.visibility = on ? 'hidden' : '';
    el.layer.style.visibility = on ? 'hidden' : '';
  }
  function paintPreview() {
    const R2 = OR();
    if (!st || !el.preview.checked || !R2 || typeof R2.drawPage !== 'function') return;
    const ctx = el.canvas.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, 1600, 900);
    try { R2.drawPage(ctx, PageEditor.fromHtml(), 0, 0, 1600, 900, null); } catch (e) { /* a broken page draws what it can */ }
  }
  function drawPreview() {
    if (!st || !el.preview.checked) return;
    paintPreview();
    clearTimeout(previewTimer);
    previewTimer = setTimeout(paintPreview, 400);
  }
  on(el.preview, 'change', () => { showPreview(); drawPreview(); });

  // ---- formatting
  const sel = () => window.getSelection();
  function editRoot() { return st && st.typing && objects ? objects.typingEl() : surface; }
  function rememberRange() {
    const s = sel();
    if (!st || !s || !s.rangeCount) return;
    const r = s.getRangeAt(0);
    const box = editRoot();
    if (box && box.contains(r.startContainer)) { st.range = r.cloneRange(); follow(r); }
  }
  function restoreRange() {
    const s = sel();
    if (!st || !st.range || !s) return;
    s.removeAllRanges();
    s.addRange(st.range);
  }
  function clearTextSelection() {
    const s = sel();
    if (s && s.rangeCount && surface.contains(s.getRangeAt(0).startContainer)) s.removeAllRanges();
    if (st) st.range = null;
  }
  function follow(r) {
    let n = r.startContainer;
    if (n.nodeType !== 1) n = n.parentElement;
    if (!n) return;
    const cs = getComputedStyle(n);
    const k = fontKey(cs.fontFamily);
    if (R && R.FONTS && Object.prototype.hasOwnProperty.call(R.FONTS, k)) el.font.value = k;
    const size = Math.round(parseFloat(cs.fontSize));
    if (isFinite(size) && size > 0) {
      if (!Array.from(el.size.options).some(o => o.value === String(size))) sizeOption(size);
      el.size.value = String(size);
    }
    el.color.value = hexOf(cs.color);
  }
  document.addEventListener('selectionchange', () => { if (st) rememberRange(); });

  function exec(cmd, value) {
    document.execCommand('styleWithCSS', false, true);
    document.execCommand(cmd, false, value);
  }
  // Runs a formatting step on the box selected (its whole text) or on the remembered range.
  function format(fn) {
    if (!st) return;
    const o = objects && st.sel && !st.typing ? objects.selected() : null;
    if (o && o.t === 'text') {
      const id = o.id;
      objects.startTyping(id);
      const box = objects.typingEl();
      const r = document.createRange();
      r.selectNodeContents(box);
      sel().removeAllRanges(); sel().addRange(r);
      st.range = r.cloneRange();
      fn(box);
      objects.commitTyping();
      objects.select(id);
      return;
    }
    const box = editRoot();
    box.focus();
    restoreRange();
    fn(box);
    rememberRange();
    updateHelp();
    drawPreview();
  }
  function applySize(n) {
    format(box => {
      document.execCommand('styleWithCSS', false, false);
      document.execCommand('fontSize', false, '7');
      const spans = [];
      box.querySelectorAll('font[size="7"]').forEach(f => {
        const sp = document.createElement('span');
        sp.style.fontSize = n + 'px';
        while (f.firstChild) sp.appendChild(f.firstChild);
        sp.querySelectorAll('span').forEach(x => { x.style.fontSize = ''; });
        f.replaceWith(sp);
        spans.push(sp);
      });
      if (spans.length) {
        const r = document.createRange();
        const last = spans[spans.length - 1];
        r.setStart(spans[0], 0);
        r.setEnd(last, last.childNodes.length);
        sel().removeAllRanges(); sel().addRange(r);
        st.range = r.cloneRange();
      }
      document.execCommand('styleWithCSS', false, true);
    });
  }
  el.tools.addEventListener('mousedown', e => {
    // Command buttons keep the focus (and the selection) in the text.
    if (e.target.closest('[data-cmd]')) e.preventDefault();
  });
  document.querySelectorAll('#peModal [data-cmd]').forEach(b => {
    on(b, 'click', () => { const c = b.getAttribute('data-cmd'); format(() => exec(c)); });
  });
  on(el.font, 'change', () => { const k = el.font.value; format(() => exec('fontName', R ? R.fontStack(k, false) : k)); });
  on(el.size, 'change', () => { const n = Number(el.size.value); if (n > 0) applySize(n); });
  on(el.color, 'input', () => { const c = el.color.value; format(() => exec('foreColor', c)); });

  // ---- the page text itself
  on(surface, 'keydown', e => { e.stopPropagation(); });
  on(surface, 'input', () => {
    updateHelp(); drawPreview();
    clearTimeout(layersTimer);
    layersTimer = setTimeout(() => { if (st && objects) objects.renderLayers(); }, 400);
  });
  on(surface, 'mousedown', () => {
    if (!st || !objects) return;
    if (st.typing) objects.commitTyping();
    if (st.sel) objects.select(null);
  });
  function pastePlain(e) {
    if (!st) return;
    e.preventDefault();
    const dt = e.clipboardData;
    const files = ImageLib.droppedImages ? ImageLib.droppedImages(dt) : [];
    if (files.length) { if (objects) objects.placeFiles(files, null); return; }
    const text = dt ? dt.getData('text/plain') : '';
    if (text) document.execCommand('insertText', false, text);
  }
  on(surface, 'paste', pastePlain);
  on(el.layer, 'paste', pastePlain);
  // Pictures pasted while nothing in the dialog holds the caret go on the page too.
  document.addEventListener('paste', e => {
    if (!st || e.defaultPrevented || !objects) return;
    const t = e.target;
    const here = t === document.body || (t instanceof Node && el.modal.contains(t) && !inField(t));
    const files = here && ImageLib.droppedImages ? ImageLib.droppedImages(e.clipboardData) : [];
    if (files.length) { e.preventDefault(); objects.placeFiles(files, null); }
  });

  function selectPic(img) {
    if (st.pic) st.pic.classList.remove('sel');
    st.pic = img;
    if (img) {
      img.classList.add('sel');
      const w = /%$/.test(img.style.width) ? Math.round(parseFloat(img.style.width)) : 60;
      el.picW.value = String(w);
    }
    show(el.picTools, !!img);
  }
  on(surface, 'click', e => {
    if (!st) return;
    selectPic(e.target && e.target.tagName === 'IMG' && surface.contains(e.target) ? e.target : null);
  });
  on(el.picW, 'input', () => {
    if (!st || !st.pic) return;
    st.pic.style.width = el.picW.value + '%';
    updateHelp(); drawPreview();
  });
  on(el.picDel, 'click', () => {
    if (!st || !st.pic) return;
    const img = st.pic, parent = img.parentElement;
    if (parent && parent !== surface && parent.childNodes.length === 1) parent.remove(); else img.remove();
    selectPic(null);
    updateHelp(); drawPreview();
    if (objects) objects.renderLayers();
  });

  // ---- page controls
  on(el.bg, 'input', () => { if (!st) return; st.page.bg = el.bg.value.toLowerCase(); showBg(); drawPreview(); });
  el.valign.addEventListener('click', e => {
    const b = e.target.closest('[data-v]');
    if (!st || !b) return;
    st.page.valign = b.getAttribute('data-v') === 'top' ? 'top' : 'middle';
    showValign(); updateHelp(); drawPreview();
  });
  on(el.bgDel, 'click', () => { if (!st) return; st.page.bgImage = null; showBg(); drawPreview(); });
  on(el.bgImg, 'click', () => {
    if (!st || !ImageLib.pick) return;
    const mine = st;
    ImageLib.pick('Choose a background picture').then(id => { if (id && st === mine && objects) objects.backgroundLayer(id); });
  });

  // ---- keys: this listener is registered before every other key handler of the page (the
  // desk's start wires this dialog first).
  // Fields, lists (the picture grid of the Images panel among them) keep their own keys.
  const inField = t => !!(t && t.closest && t.closest('input, select, textarea, .il-grid'));
  window.addEventListener('keydown', e => {
    if (!st || el.modal.classList.contains('hidden')) return;
    if (document.querySelector('.modal.blocking:not(.hidden)') || document.querySelector('.ctx-menu')) return;
    const img = $('imgLibModal');
    if (img && !img.classList.contains('hidden')) return;
    const t = e.target;
    if (t && t.closest && t.closest('.modal') && !el.modal.contains(t)) return;
    const mod = e.ctrlKey || e.metaKey;
    const stop = () => { e.preventDefault(); e.stopImmediatePropagation(); };
    if (mod && !e.altKey) {
      if (e.key === '=' || e.key === '+') { stop(); zoomTo(st.zoom * 1.25); return; }
      if (e.key === '-' || e.key === '_') { stop(); zoomTo(st.zoom / 1.25); return; }
      if (e.key === '0') { stop(); zoomTo(1); return; }
    }
    if (st.typing) {
      if (e.key === 'Escape' && objects) { stop(); const id = st.typing; objects.commitTyping(); objects.select(id); }
      return;
    }
    if (inField(t) || (t instanceof Node && surface.contains(t))) return;
    if (mod && !e.shiftKey && (e.key === 'z' || e.key === 'Z')) { stop(); undo(); return; }
    if (objects && objects.key(e)) stop();
  }, true);

  }
})(typeof window !== 'undefined' ? window : globalThis);
