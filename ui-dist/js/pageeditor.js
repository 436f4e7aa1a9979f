/* PageEditor: page text to editable markup and back. The dialog and its editing surface come
 * with the page editor; until then `surface` is null and `fromHtml` reads only the open page. */
(function (root) {
  'use strict';

  const OR = () => root.OutputRender || null;
  const escText = s => String(s).replace(/[&<>"']/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', '\'': '&#39;' }[c]));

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
  function imageUrl(id) {
    const lib = root.ImageLib;
    if (lib && typeof lib.url === 'function') {
      try { const u = lib.url(id); return typeof u === 'string' ? u : ''; } catch (e) { return ''; }
    }
    return '';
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
        inner = '<span style="font-size:' + safeSize(first.s) + 'px"><br></span>';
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
    fromHtml() {
      const base = PageEditor.page && typeof PageEditor.page === 'object' ? JSON.parse(JSON.stringify(PageEditor.page)) : {};
      const out = Object.assign(base, {
        bgImage: base.bgImage || null,
        valign: base.valign || 'middle',
        blocks: PageEditor.surface ? readSurface(PageEditor.surface, PageEditor.scale) : (base.blocks || []),
        objs: Array.isArray(base.objs) ? base.objs : [],
      });
      if (!out.bg) out.bg = '#000000';
      return out;
    },
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = PageEditor;
  else root.PageEditor = PageEditor;
})(typeof window !== 'undefined' ? window : globalThis);
