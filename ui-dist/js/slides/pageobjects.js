/* PageObjects: the page editor's objects layer over the editing surface, the object bar, the
 * object menus, the layers and images side panel, drops and the editor's shortcuts. Built by
 * the page editor (js/slides/pageeditor.js) with its edit context. */
var PageObjects = (function () {
  'use strict';
  /* global ImageLib, OutputRender, Slides, UI, TextKit */
  // cuts by whole code points; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('../../lib/text.js') : null;

  const KINDS = {
    crawl: ['⇠', 'Crawler'], text: ['T', 'Text'], rect: ['▭', 'Rectangle'], ellipse: ['◯', 'Ellipse'],
    line: ['╱', 'Line'], img: ['🖼', 'Image'],
  };
  const kindOf = t => (Object.prototype.hasOwnProperty.call(KINDS, t) ? KINDS[t] : ['?', 'Object']);
  const HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
  const rnd36 = n => { let s = ''; for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36); return s; };
  const newId = () => 'o' + Date.now().toString(36) + rnd36(4);
  const copy = v => JSON.parse(JSON.stringify(v));
  const num = (v, d) => { const n = Number(v); return v != null && v !== '' && isFinite(n) ? n : d; };

  function paraText(blocks) {
    return (Array.isArray(blocks) ? blocks : []).filter(b => b && b.t === 'p' && Array.isArray(b.runs))
      .map(b => b.runs.map(r => (r && typeof r.x === 'string' ? r.x : '')).join(''));
  }
  function textOf(o) { return paraText(o && o.blocks).join(' ').replace(/\s+/g, ' ').trim(); }
  function crawlText(o) {
    const t = paraText(o.blocks).join('   ').trim();
    return t || (typeof o.text === 'string' ? o.text.trim() : '');
  }
  function displayName(o) {
    if (o && typeof o.name === 'string' && o.name) return o.name;
    if (o && o.t === 'text') return TK.cut(textOf(o), 40) || 'Text box';
    return kindOf(o && o.t)[1];
  }

  // Snapping of a move: the first rule within 10 units wins, centre before the edges.
  function snapAxis(v, size, full) {
    const rules = [[full / 2 - size / 2, full / 2], [0, 0], [full - size, full]];
    for (const [at, guide] of rules) if (Math.abs(v - at) < 10) return { v: Math.round(at), guide };
    return { v: Math.round(v), guide: null };
  }
  // A resize from the start box; `keep` keeps the proportions (picture corners without Shift).
  function resizeBox(h, b, dx, dy, keep) {
    let x = b.x, y = b.y, w = b.w, hh = b.h;
    if (h.indexOf('e') >= 0) w = b.w + dx;
    if (h.indexOf('s') >= 0) hh = b.h + dy;
    if (h.indexOf('w') >= 0) { w = b.w - dx; x = b.x + dx; }
    if (h.indexOf('n') >= 0) { hh = b.h - dy; y = b.y + dy; }
    if (keep && h.length === 2) {
      const k = Math.max(w / b.w, hh / b.h);
      w = b.w * k; hh = b.h * k;
      if (h.indexOf('w') >= 0) x = b.x + b.w - w;
      if (h.indexOf('n') >= 0) y = b.y + b.h - hh;
    }
    if (w < 20) { if (h.indexOf('w') >= 0) x -= 20 - w; w = 20; }
    if (hh < 20) { if (h.indexOf('n') >= 0) y -= 20 - hh; hh = 20; }
    return { x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(hh) };
  }
  function clampAdd(o) {
    o.x = Math.min(1560, Math.max(40 - o.w, o.x));
    o.y = Math.min(860, Math.max(40 - o.h, o.y));
  }

  function make(ed) {
    const $ = UI.$, on = UI.on, show = UI.show, esc = UI.esc;
    const el = ed.el;
    const layer = el.layer;
    const bar = {
      box: $('peObjBar'), name: $('peObjName'), fill: $('peFill'), noFill: $('peNoFill'), stroke: $('peStroke'),
      sw: $('peSw'), r: $('peR'), fit: $('peFit'), valign: $('peObjValign'), op: $('peOp'),
    };
    const side = { tabs: $('peSideTabs'), layers: $('peLayers'), images: $('peImages') };
    const addText = $('peAddText'), addShape = $('peAddShape'), addImage = $('peAddImage');
    const IL = () => ImageLib;
    const isMac = /Mac|iPhone|iPad/.test(navigator.platform || '');
    const MOD = isMac ? '⌘' : 'Ctrl+';
    let imagesGrid = null;
    let drag = null;
    let draggedLayer = null;
    const hex = c => (typeof c === 'string' && ed.HEX.test(c) ? c.toLowerCase() : null);
    const fillOf = o => (o.fill && o.fill !== 'none' ? hex(o.fill) : null);
    const st = () => ed.st;
    const objs = () => (st() ? st().page.objs : []);
    const byId = id => objs().find(o => o && o.id === id) || null;
    const selected = () => (st() && st().sel ? byId(st().sel) : null);
    const viewOf = id => layer.querySelector('.pe-obj[data-id="' + CSS.escape(String(id)) + '"]');

    // ---- views
    function place(v, o) {
      v.style.left = num(o.x, 0) + 'px'; v.style.top = num(o.y, 0) + 'px';
      v.style.width = Math.max(1, num(o.w, 20)) + 'px'; v.style.height = Math.max(1, num(o.h, 20)) + 'px';
    }
    function boxLook(v, o) {
      const f = fillOf(o), s = hex(o.stroke), sw = num(o.sw, 0);
      v.style.background = f || 'transparent';
      if (s && sw > 0) v.style.border = sw + 'px solid ' + s;
      v.style.borderRadius = o.t === 'ellipse' ? '50%' : Math.max(0, num(o.r, 0)) + 'px';
    }
    function view(o, isSel) {
      const v = document.createElement('div');
      v.className = 'pe-obj' + (o.hidden ? ' hid' : '') + (isSel ? ' sel' : '');
      v.setAttribute('data-id', String(o.id));
      v.title = displayName(o);
      place(v, o);
      v.style.opacity = String(Math.min(1, Math.max(0, num(o.op, 1))));
      const h = Math.max(1, num(o.h, 20)), w = Math.max(1, num(o.w, 20));
      if (o.t === 'rect' || o.t === 'ellipse') boxLook(v, o);
      else if (o.t === 'line') {
        const b = document.createElement('div');
        const sw = num(o.sw, 6);
        b.className = 'pe-bar';
        b.style.height = sw + 'px'; b.style.marginTop = (-sw / 2) + 'px';
        b.style.background = hex(o.stroke) || '#ffffff';
        v.appendChild(b);
      } else if (o.t === 'img') {
        const src = ed.imageUrl(o.img);
        v.style.background = fillOf(o) || (src ? 'transparent' : 'rgba(255, 255, 255, .08)');
        const img = document.createElement('img');
        img.alt = ''; img.draggable = false;
        img.src = src;
        img.style.objectFit = o.fit === 'cover' ? 'cover' : o.fit === 'stretch' ? 'fill' : 'contain';
        v.appendChild(img);
      } else if (o.t === 'crawl') {
        v.style.background = fillOf(o) || 'transparent';
        const band = document.createElement('div');
        band.className = 'pe-crawl';
        band.style.color = hex(o.color) || '#ffffff';
        band.style.fontSize = Math.round(0.56 * h) + 'px';
        const sp = document.createElement('span');
        const t = crawlText(o);
        sp.textContent = t || 'Double-click to type the scrolling text';
        const speed = num(o.speed, 120) || 120;
        sp.style.animationDuration = Math.max(4, Math.round((w + 900) / (1600 * speed / 1920))) + 's';
        band.appendChild(sp);
        v.appendChild(band);
      } else if (o.t === 'text') {
        if ((fillOf(o)) || (hex(o.stroke) && num(o.sw, 0) > 0)) boxLook(v, o);
        else v.style.borderRadius = Math.max(0, num(o.r, 0)) + 'px';
        const box = document.createElement('div');
        box.className = 'pe-txbox' + (o.valign === 'top' ? ' top' : o.valign === 'bottom' ? ' bottom' : '');
        box.style.padding = Math.max(0, num(o.pad, 12)) + 'px';
        const tx = document.createElement('div');
        tx.className = 'pe-tx';
        tx.spellcheck = true;
        tx.innerHTML = ed.toHtml({ blocks: (Array.isArray(o.blocks) ? o.blocks : []).filter(b => b && b.t === 'p') });
        box.appendChild(tx);
        if (!textOf(o)) {
          const hint = document.createElement('div');
          hint.className = 'pe-hint';
          hint.textContent = 'Double-click to type';
          box.appendChild(hint);
        }
        v.appendChild(box);
      }
      if (isSel && !o.hidden) addHandles(v, o);
      return v;
    }
    function addHandles(v, o) {
      const size = 14 / ed.scale;
      (o.t === 'line' ? ['w', 'e'] : HANDLES).forEach(h => {
        const d = document.createElement('div');
        d.className = 'pe-h';
        d.setAttribute('data-h', h);
        d.style.width = d.style.height = size + 'px';
        d.style.left = (h.indexOf('w') >= 0 ? 0 : h.indexOf('e') >= 0 ? 100 : 50) + '%';
        d.style.top = (h.indexOf('n') >= 0 ? 0 : h.indexOf('s') >= 0 ? 100 : 50) + '%';
        d.style.margin = (-size / 2) + 'px 0 0 ' + (-size / 2) + 'px';
        d.style.cursor = h + '-resize';
        v.appendChild(d);
      });
    }
    function redraw() {
      if (!st() || st().typing) return;
      layer.textContent = '';
      const s = st().sel;
      objs().forEach(o => { if (o && typeof o === 'object') layer.appendChild(view(o, o.id === s)); });
    }

    // ---- object bar
    function renderBar() {
      const o = selected();
      // Hidden in place: the stage (and the page under the pointer) keeps its size.
      bar.box.classList.toggle('off', !o);
      if (!o) return;
      bar.name.textContent = displayName(o);
      bar.box.querySelectorAll('[data-k]').forEach(x => {
        const k = x.getAttribute('data-k');
        const yes = k === 'fill' ? o.t !== 'line' : k === 'stroke' ? o.t !== 'img' : k === 'r' ? (o.t === 'rect' || o.t === 'text')
          : k === 'fit' ? o.t === 'img' : k === 'valign' ? o.t === 'text' : true;
        show(x, yes);
      });
      bar.fill.value = fillOf(o) || '#3b82f6';
      bar.noFill.checked = !o.fill || o.fill === 'none';
      bar.stroke.value = hex(o.stroke) || '#ffffff';
      bar.sw.value = String(num(o.sw, 0));
      bar.r.value = String(num(o.r, 0));
      bar.fit.value = o.fit === 'cover' || o.fit === 'stretch' ? o.fit : 'contain';
      const va = o.valign === 'top' || o.valign === 'bottom' ? o.valign : 'middle';
      bar.valign.querySelectorAll('[data-v]').forEach(b => b.classList.toggle('on', b.getAttribute('data-v') === va));
      bar.op.value = String(Math.round(100 * num(o.op, 1)));
    }
    // One recorded change of the selected object from the bar.
    function change(fn) {
      const o = selected();
      if (!o) return;
      const id = o.id;
      if (st().typing === id) commitTyping();
      ed.record();
      fn(o);
      if (st().typing) commitTyping();
      select(id);
    }
    on(bar.fill, 'input', () => change(o => { o.fill = bar.fill.value.toLowerCase(); }));
    on(bar.noFill, 'change', () => change(o => { o.fill = bar.noFill.checked ? null : bar.fill.value.toLowerCase(); }));
    on(bar.stroke, 'input', () => change(o => {
      o.stroke = bar.stroke.value.toLowerCase();
      if (!num(o.sw, 0)) o.sw = o.t === 'line' ? 8 : 4;
    }));
    on(bar.sw, 'input', () => change(o => {
      o.sw = Math.max(0, num(bar.sw.value, 0));
      if (o.sw > 0 && !o.stroke) o.stroke = '#ffffff';
    }));
    on(bar.r, 'input', () => change(o => { o.r = num(bar.r.value, 0); }));
    on(bar.fit, 'change', () => change(o => { o.fit = bar.fit.value; }));
    on(bar.op, 'input', () => change(o => { o.op = num(bar.op.value, 100) / 100; }));
    bar.valign.addEventListener('click', e => {
      const b = e.target.closest('[data-v]');
      if (b) change(o => { o.valign = b.getAttribute('data-v'); });
    });
    bar.box.addEventListener('click', e => {
      const b = e.target.closest('[data-o]');
      if (!b || !selected()) return;
      const what = b.getAttribute('data-o');
      if (what === 'dup') duplicate(); else if (what === 'del') remove(); else stack(what);
    });

    // ---- layers panel
    function pageTextShown() {
      return !!(ed.surface.querySelector('img') || /\S/.test(ed.surface.textContent || ''));
    }
    function renderLayers() {
      if (!st()) return;
      const list = objs();
      const s = st().sel;
      let h = '';
      if (!list.length) h += '<div class="pe-empty">Add a text box, shape or image above. They appear here; the top of the list is in front. Drag to change the order, or right-click.</div>';
      for (let i = list.length - 1; i >= 0; i--) {
        const o = list[i];
        if (!o) continue;
        const k = kindOf(o.t), name = displayName(o);
        h += '<div class="pe-row' + (o.id === s ? ' sel' : '') + (o.hidden ? ' off' : '') + '" draggable="true" data-id="' + esc(String(o.id)) +
          '" title="' + esc(name + ' — drag to reorder, right-click for more') + '"><span class="ic">' + k[0] + '</span><span class="nm">' +
          esc(name) + '</span><button type="button" class="eye" title="' + (o.hidden ? 'Show' : 'Hide') + '">' + (o.hidden ? '◌' : '👁') + '</button></div>';
      }
      if (pageTextShown()) {
        h += '<div class="pe-row fixed" data-fixed="text" title="Text typed straight onto the page. It sits under the layers above — make it a text box to move it.">' +
          '<span class="ic">¶</span><span class="nm">Page text</span><button type="button" class="mv" title="Make it a movable text box">⇱ Movable</button></div>';
      }
      if (st().page.bgImage) {
        h += '<div class="pe-row fixed" data-fixed="bg" title="The background picture. Make it a layer to move, resize or re-order it.">' +
          '<span class="ic">🖼</span><span class="nm">Background picture</span><button type="button" class="mv" title="Make it a movable layer">⇱ Movable</button></div>';
      }
      const bg = hex(st().page.bg) || '#000000';
      h += '<div class="pe-row fixed" data-fixed="colour" title="The page colour, always at the back. Change it with Page in the toolbar.">' +
        '<span class="ic">▦</span><span class="nm">Page colour</span><span class="sw" style="background:' + bg + '"></span></div>';
      side.layers.innerHTML = h;
    }
    const rowOf = e => { const r = e.target.closest('.pe-row'); return r && side.layers.contains(r) ? r : null; };
    side.layers.addEventListener('click', e => {
      const r = rowOf(e);
      if (!r || !st()) return;
      const fixed = r.getAttribute('data-fixed');
      if (fixed) {
        if (e.target.closest('.mv')) { if (fixed === 'text') makeTextMovable(); else if (fixed === 'bg') makeBgMovable(); }
        return;
      }
      const id = r.getAttribute('data-id');
      if (e.target.closest('.eye')) { toggleHidden(id); return; }
      select(id);
    });
    side.layers.addEventListener('dblclick', e => {
      const r = rowOf(e);
      if (!r || r.getAttribute('data-fixed') || e.target.closest('button')) return;
      rename(r.getAttribute('data-id'));
    });
    side.layers.addEventListener('contextmenu', e => {
      const r = rowOf(e);
      if (!r || !st()) return;
      e.preventDefault();
      const fixed = r.getAttribute('data-fixed');
      if (fixed === 'text') UI.menu(e.clientX, e.clientY, [{ label: 'Make it a movable text box', fn: makeTextMovable }]);
      else if (fixed === 'bg') {
        UI.menu(e.clientX, e.clientY, [{ label: 'Make it a movable layer', fn: makeBgMovable },
          { label: 'Remove the background picture', danger: true, fn: () => { if (!st()) return; st().page.bgImage = null; ed.showBg(); redrawAll(); } }]);
      } else if (!fixed) objectMenu(r.getAttribute('data-id'), e.clientX, e.clientY);
    });
    function clearMarks() { side.layers.querySelectorAll('.drop-above, .drop-below').forEach(x => x.classList.remove('drop-above', 'drop-below')); }
    side.layers.addEventListener('dragstart', e => {
      const r = rowOf(e);
      if (!r || r.getAttribute('data-fixed')) return;
      draggedLayer = r.getAttribute('data-id');
      e.dataTransfer.setData('text/plain', 'layer');
      e.dataTransfer.effectAllowed = 'move';
    });
    side.layers.addEventListener('dragover', e => {
      if (!draggedLayer) return;
      const r = rowOf(e);
      clearMarks();
      if (!r || r.getAttribute('data-fixed')) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      const b = r.getBoundingClientRect();
      r.classList.add(e.clientY < b.top + b.height / 2 ? 'drop-above' : 'drop-below');
    });
    side.layers.addEventListener('dragend', () => { draggedLayer = null; clearMarks(); });
    side.layers.addEventListener('drop', e => {
      const r = rowOf(e);
      const from = draggedLayer;
      draggedLayer = null;
      if (!from || !r || r.getAttribute('data-fixed')) { clearMarks(); return; }
      e.preventDefault(); e.stopPropagation();
      const b = r.getBoundingClientRect();
      const above = e.clientY < b.top + b.height / 2;
      clearMarks();
      moveLayer(from, r.getAttribute('data-id'), above);
    });
    // Above in the panel means in front in the stacking order.
    function moveLayer(from, to, above) {
      if (from === to) return;
      const list = objs();
      const o = byId(from);
      if (!o || !byId(to)) return;
      ed.record();
      list.splice(list.indexOf(o), 1);
      const j = list.indexOf(byId(to));
      list.splice(above ? j + 1 : j, 0, o);
      redrawAll();
    }

    // ---- side tabs and the images panel
    side.tabs.addEventListener('click', e => {
      const b = e.target.closest('[data-side]');
      if (!b) return;
      const images = b.getAttribute('data-side') === 'images';
      side.tabs.querySelectorAll('[data-side]').forEach(x => x.classList.toggle('on', x === b));
      show(side.layers, !images); show(side.images, images);
      if (images) {
        if (!imagesGrid && IL() && IL().mount) imagesGrid = IL().mount(side.images, { compact: true, onPick: id => placePicture(id, null) });
        if (imagesGrid) imagesGrid.render();
      }
    });

    // ---- selection and typing
    function select(id) {
      if (!st()) return;
      if (st().typing && st().typing !== id) commitTyping();
      ed.clearTextSelection();
      st().sel = id && byId(id) ? id : null;
      redrawAll();
    }
    function redrawAll() { redraw(); renderLayers(); renderBar(); ed.preview(); }
    function typingEl() {
      const v = st() && st().typing ? viewOf(st().typing) : null;
      return v ? v.querySelector('.pe-tx') : null;
    }
    function startTyping(id) {
      const o = byId(id);
      if (!o || o.t !== 'text') return;
      if (st().typing && st().typing !== id) commitTyping();
      if (st().typing === id) return;
      st().sel = id;
      redraw();
      renderLayers(); renderBar();
      st().typing = id;
      const v = viewOf(id);
      if (!v) return;
      v.classList.add('typing');
      v.querySelectorAll('.pe-h, .pe-hint').forEach(x => x.remove());
      const tx = v.querySelector('.pe-tx');
      tx.contentEditable = 'true';
      tx.focus();
      const r = document.createRange();
      r.selectNodeContents(tx);
      r.collapse(false);
      const s = window.getSelection();
      s.removeAllRanges(); s.addRange(r);
    }
    function commitTyping() {
      if (!st() || !st().typing) return;
      const id = st().typing;
      const o = byId(id);
      const tx = typingEl();
      if (o && tx) {
        ed.record();
        o.blocks = ed.readSurface(tx, ed.scale).filter(b => b.t === 'p');
      }
      st().typing = null;
      redrawAll();
    }
    layer.addEventListener('keydown', e => { if (st() && st().typing) e.stopPropagation(); });
    layer.addEventListener('input', () => ed.preview());

    // ---- pointer: select, move, resize
    function toPage(e) {
      const r = el.wrap.getBoundingClientRect();
      return { x: (e.clientX - r.left) / ed.scale, y: (e.clientY - r.top) / ed.scale };
    }
    function guide(axis, at) {
      const g = document.createElement('div');
      g.className = 'pe-guide';
      if (axis === 'x') { g.style.left = (at - 2) + 'px'; g.style.top = '0'; g.style.width = '4px'; g.style.height = '900px'; }
      else { g.style.top = (at - 2) + 'px'; g.style.left = '0'; g.style.height = '4px'; g.style.width = '1600px'; }
      layer.appendChild(g);
      return g;
    }
    layer.addEventListener('pointerdown', e => {
      const v = e.target.closest('.pe-obj');
      if (!v || !st() || e.button !== 0) return;
      const id = v.getAttribute('data-id');
      if (st().typing === id) return;
      e.preventDefault();
      // The caret leaves the page text, so the keys that follow reach the object.
      const a = document.activeElement;
      if (a && a !== document.body && el.modal.contains(a)) a.blur();
      if (st().sel !== id || st().typing) select(id);
      const h = e.target.closest('.pe-h');
      const o = byId(id);
      if (!o) return;
      drag = { id, handle: h ? h.getAttribute('data-h') : null, start: toPage(e),
        box: { x: num(o.x, 0), y: num(o.y, 0), w: num(o.w, 20), h: num(o.h, 20) }, moved: false, view: viewOf(id), gx: null, gy: null };
      window.addEventListener('pointermove', dragMove);
      window.addEventListener('pointerup', dragEnd);
      window.addEventListener('pointercancel', dragEnd);
    });
    function dragMove(e) {
      if (!drag || !st()) return;
      const p = toPage(e);
      const dx = p.x - drag.start.x, dy = p.y - drag.start.y;
      if (!drag.moved) {
        if (Math.abs(dx) + Math.abs(dy) < 3) return;
        drag.moved = true;
        ed.record();
      }
      const o = byId(drag.id);
      if (!o) return;
      let gx = null, gy = null;
      if (drag.handle) {
        const keep = o.t === 'img' && drag.handle.length === 2 && !e.shiftKey;
        Object.assign(o, resizeBox(drag.handle, drag.box, dx, dy, keep));
        if (o.t === 'line') { o.y = drag.box.y; o.h = drag.box.h; }
      } else if (e.shiftKey) {
        o.x = Math.round(drag.box.x + dx); o.y = Math.round(drag.box.y + dy);
      } else {
        const sx = snapAxis(drag.box.x + dx, drag.box.w, 1600), sy = snapAxis(drag.box.y + dy, drag.box.h, 900);
        o.x = sx.v; o.y = sy.v; gx = sx.guide; gy = sy.guide;
      }
      if (drag.view) place(drag.view, o);
      if (gx !== drag.gxAt) { if (drag.gx) drag.gx.remove(); drag.gx = gx === null ? null : guide('x', gx); drag.gxAt = gx; }
      if (gy !== drag.gyAt) { if (drag.gy) drag.gy.remove(); drag.gy = gy === null ? null : guide('y', gy); drag.gyAt = gy; }
    }
    function dragEnd() {
      window.removeEventListener('pointermove', dragMove);
      window.removeEventListener('pointerup', dragEnd);
      window.removeEventListener('pointercancel', dragEnd);
      const d = drag;
      drag = null;
      if (!d) return;
      if (d.gx) d.gx.remove();
      if (d.gy) d.gy.remove();
      if (d.moved) redrawAll();
    }
    layer.addEventListener('dblclick', e => {
      const v = e.target.closest('.pe-obj');
      if (!v || !st()) return;
      const o = byId(v.getAttribute('data-id'));
      if (!o) return;
      if (o.t === 'text') startTyping(o.id);
      else if (o.t === 'crawl') crawlerText(o.id);
    });
    layer.addEventListener('contextmenu', e => {
      const v = e.target.closest('.pe-obj');
      if (!v || !st()) return;
      e.preventDefault();
      objectMenu(v.getAttribute('data-id'), e.clientX, e.clientY);
    });

    // ---- steps
    function stack(how) {
      const o = selected();
      if (!o) return;
      const list = objs(), i = list.indexOf(o), last = list.length - 1;
      const j = how === 'front' ? last : how === 'back' ? 0 : how === 'forward' ? Math.min(last, i + 1) : Math.max(0, i - 1);
      if (j === i) return;
      ed.record();
      list.splice(i, 1);
      list.splice(j, 0, o);
      redrawAll();
    }
    function duplicate() {
      const o = selected();
      if (!o) return;
      if (st().typing) commitTyping();
      ed.record();
      const d = copy(o);
      d.id = newId();
      d.x = num(o.x, 0) + 30; d.y = num(o.y, 0) + 30;
      if (typeof d.name === 'string' && d.name) d.name += ' copy';
      const list = objs();
      list.splice(list.indexOf(o) + 1, 0, d);
      select(d.id);
    }
    function remove() {
      const o = selected();
      if (!o) return;
      ed.record();
      if (st().typing === o.id) st().typing = null;
      st().page.objs = objs().filter(x => x !== o);
      st().sel = null;
      redrawAll();
    }
    function toggleHidden(id) {
      const o = byId(id);
      if (!o) return;
      if (st().typing === id) commitTyping();
      ed.record();
      if (o.hidden) delete o.hidden; else o.hidden = true;
      redrawAll();
    }
    function rename(id) {
      const o = byId(id);
      if (!o) return;
      const mine = st();
      UI.ask('Name this layer:', 'Rename', false, displayName(o)).then(n => {
        const name = typeof n === 'string' ? TK.cut(n.trim(), 80) : '';
        if (!name || st() !== mine || !byId(id)) return;
        ed.record();
        byId(id).name = name;
        redrawAll();
      });
    }
    function centre(id) {
      const o = byId(id);
      if (!o) return;
      ed.record();
      o.x = Math.round((1600 - num(o.w, 0)) / 2); o.y = Math.round((900 - num(o.h, 0)) / 2);
      redrawAll();
    }
    function crawlerText(id) {
      const o = byId(id);
      if (!o) return;
      const mine = st();
      UI.ask('The text that scrolls across this page:', 'Save', false, crawlText(o)).then(t => {
        if (!t || st() !== mine || !byId(id)) return;
        ed.record();
        byId(id).blocks = [{ t: 'p', align: 'left', list: null, runs: [{ x: t, s: 60, c: hex(o.color) || '#ffffff', f: 'inter' }] }];
        redrawAll();
      });
    }
    function crawlerSpeed(id, d) {
      const o = byId(id);
      if (!o) return;
      ed.record();
      const s = num(o.speed, 120);
      o.speed = d < 0 ? Math.max(40, s - 30) : Math.min(400, s + 30);
      redrawAll();
    }
    function crawlerColour(id) {
      const o = byId(id);
      if (!o) return;
      const mine = st();
      UI.ask('Text colour (for example #ffffff):', 'Set', false, hex(o.color) || '#ffffff').then(a => {
        if (!a || !/^#[0-9a-fA-F]{6}$/.test(a) || st() !== mine || !byId(id)) return;
        ed.record();
        byId(id).color = a.toLowerCase();
        redrawAll();
      });
    }
    function nudge(dx, dy) {
      const o = selected();
      if (!o) return;
      ed.record();
      o.x = num(o.x, 0) + dx; o.y = num(o.y, 0) + dy;
      // Only the box moves: its view is placed again rather than the layer rebuilt.
      const v = viewOf(o.id);
      if (v) place(v, o); else redraw();
      ed.preview();
    }
    function objectMenu(id, x, y) {
      const o = byId(id);
      if (!o) return;
      select(id);
      const list = objs(), i = list.indexOf(o), front = i === list.length - 1, back = i === 0;
      const items = [];
      if (o.t === 'text') items.push({ label: 'Edit text', fn: () => startTyping(id) }, '-');
      if (o.t === 'crawl') {
        items.push({ label: 'Edit text…', fn: () => crawlerText(id) }, { label: 'Speed: slower', fn: () => crawlerSpeed(id, -1) },
          { label: 'Speed: faster', fn: () => crawlerSpeed(id, 1) }, { label: 'Text colour…', fn: () => crawlerColour(id) }, '-');
      }
      items.push(
        { label: 'Bring to front', hint: MOD + '⇧]', disabled: front, fn: () => stack('front') },
        { label: 'Bring forward', hint: MOD + ']', disabled: front, fn: () => stack('forward') },
        { label: 'Send backward', hint: MOD + '[', disabled: back, fn: () => stack('backward') },
        { label: 'Send to back', hint: MOD + '⇧[', disabled: back, fn: () => stack('back') }, '-',
        { label: 'Duplicate', hint: MOD + 'D', fn: duplicate },
        { label: 'Rename layer…', fn: () => rename(id) },
        { label: o.hidden ? 'Show' : 'Hide', fn: () => toggleHidden(id) },
        { label: 'Centre on the page', fn: () => centre(id) }, '-',
        { label: 'Delete', hint: '⌫', danger: true, fn: remove });
      UI.menu(x, y, items);
    }

    // ---- adding
    function add(o, point) {
      ed.record();
      o.id = newId();
      if (point) { o.x = Math.round(point.x - o.w / 2); o.y = Math.round(point.y - o.h / 2); }
      clampAdd(o);
      objs().push(o);
      select(o.id);
      return o;
    }
    function fontChoice() {
      const R = OutputRender;
      const k = ed.fontKey();
      return R && R.FONTS && Object.prototype.hasOwnProperty.call(R.FONTS, k) ? k : 'inter';
    }
    function addTextBox() {
      const o = add({ t: 'text', x: 400, y: 330, w: 800, h: 240, valign: 'middle',
        blocks: [{ t: 'p', align: 'center', list: null, runs: [{ x: '', s: 72, c: '#ffffff', f: fontChoice() }] }] });
      startTyping(o.id);
    }
    const SHAPES = {
      rect: () => ({ t: 'rect', x: 600, y: 300, w: 400, h: 300, fill: '#3b82f6', r: 0 }),
      rrect: () => ({ t: 'rect', x: 600, y: 300, w: 400, h: 300, fill: '#3b82f6', r: 40 }),
      ellipse: () => ({ t: 'ellipse', x: 600, y: 300, w: 300, h: 300, fill: '#3b82f6', r: 0 }),
      line: () => ({ t: 'line', x: 500, y: 430, w: 600, h: 40, stroke: '#ffffff', sw: 8 }),
      crawl: () => ({ t: 'crawl', x: 0, y: 770, w: 1600, h: 110, fill: '#b91c1c', color: '#ffffff', speed: 120,
        blocks: [{ t: 'p', align: 'left', list: null, runs: [{ x: '', s: 60, c: '#ffffff', f: 'inter' }] }] }),
    };
    on(addText, 'click', () => { if (st()) addTextBox(); });
    on(addShape, 'change', () => {
      const k = addShape.value;
      addShape.value = '';
      if (!st() || !Object.prototype.hasOwnProperty.call(SHAPES, k)) return;
      const o = add(SHAPES[k]());
      if (o.t === 'crawl') crawlerText(o.id);
    });
    on(addImage, 'click', () => {
      if (!st() || !IL() || !IL().pick) return;
      const mine = st();
      IL().pick('Choose an image for the page').then(id => { if (id && st() === mine) placePicture(id, null); });
    });
    function record(id) {
      const m = typeof Slides.images === 'function' ? Slides.images() : null;
      return m && Object.prototype.hasOwnProperty.call(m, id) ? m[id] : null;
    }
    function placePicture(id, point) {
      const r = record(id);
      if (!r || !st()) return null;
      const W = Number(r.w), H = Number(r.h);
      const k = Math.min(1, 960 / W, 540 / H);
      let w = Math.round(W * k), h = Math.round(H * k);
      if (!(w > 0) || !(h > 0)) { w = 640; h = 360; }
      const o = { t: 'img', img: id, x: (1600 - w) / 2, y: (900 - h) / 2, w, h, fit: 'contain', name: r.name || 'Image' };
      return add(o, point);
    }
    function placeFiles(files, point) {
      if (!IL() || !IL().addFiles) return Promise.resolve([]);
      const mine = st();
      return Promise.resolve(IL().addFiles(files, null)).then(ids => {
        if (st() !== mine) return ids;
        ids.forEach((id, n) => placePicture(id, point ? { x: point.x + 30 * n, y: point.y + 30 * n } : null));
        if (IL().renderAll) IL().renderAll();
        return ids;
      });
    }
    function bgObject(id) {
      const r = record(id);
      return { t: 'img', img: id, x: 0, y: 0, w: 1600, h: 900, fit: 'cover', name: 'Background: ' + ((r && r.name) || 'Image') };
    }
    function backgroundLayer(id) {
      if (!st() || !record(id)) return;
      ed.record();
      const o = bgObject(id);
      o.id = newId();
      objs().unshift(o);
      select(o.id);
    }
    // Page text becomes a text box; its pictures become picture objects where they stood, so
    // they are not lost at the next save.
    function makeTextMovable() {
      if (!st()) return;
      if (st().typing) commitTyping();
      const blocks = ed.readSurface(ed.surface, ed.scale);
      if (!blocks.length) return;
      const pics = [];
      ed.surface.querySelectorAll('img[data-id]').forEach(img => {
        const id = img.getAttribute('data-id');
        const sr = ed.surface.getBoundingClientRect(), ir = img.getBoundingClientRect();
        const s = ed.scale || 1;
        const w = Math.max(20, Math.round(ir.width / s)), h = Math.max(20, Math.round(ir.height / s));
        const r = record(id);
        pics.push({ id: newId(), t: 'img', img: id, x: Math.round((ir.left - sr.left) / s), y: Math.round((ir.top - sr.top) / s),
          w, h, fit: 'contain', name: (r && r.name) || 'Image' });
      });
      ed.record();
      const paras = blocks.filter(b => b.t === 'p');
      const list = objs();
      pics.forEach(p => list.push(p));
      let o = null;
      if (paras.length) {
        o = { id: newId(), t: 'text', x: 80, y: 80, w: 1440, h: 740, valign: st().page.valign === 'top' ? 'top' : 'middle', blocks: paras };
        list.push(o);
      }
      ed.surface.innerHTML = '<div><br></div>';
      st().sel = null;
      select(o ? o.id : (pics.length ? pics[pics.length - 1].id : null));
      ed.help();
    }
    function makeBgMovable() {
      if (!st() || !st().page.bgImage) return;
      const id = st().page.bgImage;
      ed.record();
      st().page.bgImage = null;
      ed.showBg();
      const o = bgObject(id);
      o.id = newId();
      objs().unshift(o);
      select(o.id);
    }

    // ---- drops on the stage
    const accepts = dt => !!dt && ((IL() && IL().hasFiles && IL().hasFiles(dt)) ||
      Array.prototype.indexOf.call(dt.types || [], (IL() && IL().IMG_TYPE) || 'application/x-zq-image') >= 0);
    el.stage.addEventListener('dragover', e => {
      if (!st() || draggedLayer || !accepts(e.dataTransfer)) return;
      e.preventDefault(); e.stopPropagation();
      e.dataTransfer.dropEffect = 'copy';
      el.stage.classList.add('over');
    });
    el.stage.addEventListener('dragleave', e => { if (!el.stage.contains(e.relatedTarget)) el.stage.classList.remove('over'); });
    el.stage.addEventListener('drop', e => {
      el.stage.classList.remove('over');
      if (!st() || draggedLayer || !accepts(e.dataTransfer)) return;
      e.preventDefault(); e.stopPropagation();
      const p = toPage(e);
      const ids = IL().idsFrom(e.dataTransfer);
      if (ids.length) { ids.forEach((id, n) => placePicture(id, { x: p.x + 30 * n, y: p.y + 30 * n })); return; }
      Promise.resolve(IL().filesFromDrop(e.dataTransfer)).then(files => placeFiles(files, p));
    });

    // ---- keys (called by the editor's own key handler, which checks focus and typing)
    function key(e) {
      const mod = e.ctrlKey || e.metaKey;
      const o = selected();
      const k = e.key;
      if (!mod && (k === 't' || k === 'T') && !o) { addTextBox(); return true; }
      if (!o) return false;
      if (k === 'Delete' || k === 'Backspace') { remove(); return true; }
      if (k === 'Escape') { select(null); return true; }
      if (k === 'Enter' && o.t === 'text') { startTyping(o.id); return true; }
      const n = e.shiftKey ? 20 : 2;
      if (k === 'ArrowLeft') { nudge(-n, 0); return true; }
      if (k === 'ArrowRight') { nudge(n, 0); return true; }
      if (k === 'ArrowUp') { nudge(0, -n); return true; }
      if (k === 'ArrowDown') { nudge(0, n); return true; }
      if (mod && (k === 'd' || k === 'D')) { duplicate(); return true; }
      if (mod && (k === ']' || k === '}')) { stack(e.shiftKey ? 'front' : 'forward'); return true; }
      if (mod && (k === '[' || k === '{')) { stack(e.shiftKey ? 'back' : 'backward'); return true; }
      return false;
    }

    // Every object of the open page has an id of its own (older or hand-made pages may lack one).
    function tidy(list) {
      const seen = new Set();
      return (Array.isArray(list) ? list : []).filter(o => o && typeof o === 'object' && !Array.isArray(o)).map(o => {
        if (typeof o.id !== 'string' || !o.id || seen.has(o.id)) o.id = newId() + seen.size.toString(36);
        seen.add(o.id);
        return o;
      });
    }

    return {
      commitTyping, tidy, startTyping, typingEl, selected, select, textOf, redrawAll, renderLayers, placeFiles, placePicture,
      backgroundLayer, makeTextMovable, makeBgMovable, key,
      scaled() { if (st() && st().sel && !st().typing) redraw(); },
      pageSwapped() { if (st()) st().typing = null; },
      opened() { if (imagesGrid) imagesGrid.render(); },
    };
  }

  make.displayName = displayName;
  make.snapAxis = snapAxis;
  make.resizeBox = resizeBox;
  return make;
})();
if (typeof module !== 'undefined') module.exports = PageObjects;
