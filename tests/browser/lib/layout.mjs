// Layout faults of what is on screen inside one element, found from the boxes the page lays
// out: text cut by its box (ellipsis, hidden overflow, a placeholder or a chosen option wider
// than its field), controls running off the element or the window, and controls overlapping.
// `layoutFaults(app, css)` answers a list of readable faults, empty when the layout holds.

// Runs in the page; arguments[0] is the selector of the element to check.
const IN_PAGE = `
const root = document.querySelector(arguments[0]);
if (!root) return ['no element ' + arguments[0]];
const out = [];
const vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
const ctx = document.createElement('canvas').getContext('2d');
const visible = (e) => {
  if (e.closest('.hidden')) return false;
  const cs = getComputedStyle(e);
  if (cs.visibility === 'hidden' || cs.display === 'none' || Number(cs.opacity) === 0) return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
const name = (e) => {
  const t = (e.getAttribute('placeholder') || e.textContent || e.value || '').trim().replace(/\\s+/g, ' ').slice(0, 40);
  return e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '') + (t ? ' "' + t + '"' : '');
};
const textWidth = (e, text) => { const cs = getComputedStyle(e); ctx.font = cs.fontStyle + ' ' + cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily; return ctx.measureText(text).width; };
const innerWidth = (e) => { const cs = getComputedStyle(e); return e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight); };
// What the element may show: the part of it no scrolling or clipping ancestor hides.
const clipOf = (e) => {
  let r = { left: 0, top: 0, right: vw, bottom: vh };
  for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const cs = getComputedStyle(a);
    if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
      const b = a.getBoundingClientRect();
      r = { left: Math.max(r.left, b.left), top: Math.max(r.top, b.top), right: Math.min(r.right, b.right), bottom: Math.min(r.bottom, b.bottom) };
    }
  }
  return r;
};
const box = root.getBoundingClientRect();
const area = { left: Math.max(0, box.left), top: Math.max(0, box.top), right: Math.min(vw, box.right), bottom: Math.min(vh, box.bottom) };
const seen = (e) => { const r = e.getBoundingClientRect(), c = clipOf(e);
  return { left: Math.max(r.left, c.left), top: Math.max(r.top, c.top), right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) }; };
// Scrolled wholly out of view in a scrolling part: not on screen.
const controls = [...root.querySelectorAll('button, input:not([type=hidden]):not([type=file]), select, textarea, label, th, td, .chip, .mono, img, svg, canvas, h1, h2, h3, .lbl')]
  .filter(visible).filter((e) => { const v = seen(e); return v.right - v.left > 1 && v.bottom - v.top > 1; });
for (const e of controls) {
  const r = e.getBoundingClientRect();
  const cs = getComputedStyle(e);
  // Runs off the element or the window (1 px of rounding allowed). Inside a scrolling part,
  // what is scrolled out of view is not cut: the scroll box itself is checked instead.
  const clip = clipOf(e);
  const scrolls = (a) => { const s = getComputedStyle(a); return /auto|scroll/.test(s.overflowX + s.overflowY); };
  let inScroller = false;
  for (let a = e.parentElement; a && a !== root.parentElement; a = a.parentElement) if (scrolls(a) && (a.scrollHeight > a.clientHeight + 1 || a.scrollWidth > a.clientWidth + 1)) { inScroller = true; break; }
  if (!inScroller && (r.left < area.left - 1 || r.right > area.right + 1 || r.top < area.top - 1 || r.bottom > area.bottom + 1)) out.push('runs off: ' + name(e) + ' ' + JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round)));
  else if (!inScroller && (r.left < clip.left - 1 || r.right > clip.right + 1)) out.push('cut at the side: ' + name(e));
  // Text cut by its own box.
  const tag = e.tagName;
  if ((tag === 'BUTTON' || tag === 'TH' || tag === 'TD' || tag === 'LABEL' || e.classList.contains('chip')) && e.children.length === 0 || tag === 'BUTTON') {
    if (e.scrollWidth > e.clientWidth + 1 && cs.overflowX !== 'visible') out.push('text cut: ' + name(e));
    else if (cs.textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth) out.push('text cut: ' + name(e));
  }
  if ((tag === 'INPUT' || tag === 'TEXTAREA') && e.placeholder && !e.value && /^(text|search|email|password|number|tel|url|)$/.test(e.type || '')) {
    if (textWidth(e, e.placeholder) > innerWidth(e) + 1) out.push('placeholder cut: ' + name(e) + ' ' + Math.round(textWidth(e, e.placeholder)) + ' > ' + Math.round(innerWidth(e)));
  }
  if (tag === 'INPUT' && e.type === 'datetime-local' && e.value) {
    // the field shows the moment in the locale's numeric date and time
    const shown = new Date(e.value).toLocaleString([], { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
    if (textWidth(e, shown) > innerWidth(e) + 1) out.push('value cut: ' + name(e) + ' "' + shown + '"');
  }
  if ((tag === 'INPUT' && /^(text|search|)$/.test(e.type || '')) && e.value) {
    if (textWidth(e, e.value) > innerWidth(e) + 1) out.push('value cut: ' + name(e));
  }
  if (tag === 'SELECT' && e.selectedOptions && e.selectedOptions[0]) {
    // the arrow takes about 20 px of a closed list
    const t = e.selectedOptions[0].textContent;
    if (textWidth(e, t) > innerWidth(e) - 18) out.push('choice cut: ' + name(e) + ' "' + t + '"');
  }
}
// Controls overlapping each other (a box inside another, such as a label around its field, is fine).
const leaves = controls.filter((e) => !['TD', 'TH', 'LABEL', 'H1', 'H2', 'H3'].includes(e.tagName) && !e.classList.contains('lbl'));
const rects = leaves.map(seen);
for (let i = 0; i < leaves.length; i++) {
  for (let j = i + 1; j < leaves.length; j++) {
    if (leaves[i].contains(leaves[j]) || leaves[j].contains(leaves[i])) continue;
    const a = rects[i], b = rects[j];
    const w = Math.min(a.right, b.right) - Math.max(a.left, b.left), h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    if (w > 1 && h > 1) out.push('overlap: ' + name(leaves[i]) + ' / ' + name(leaves[j]));
  }
}
return out;`;

export function layoutFaults(app, css) { return app.exec(IN_PAGE, css); }

// The rows the shown children of an element are laid out in (their tops within 4 px are one row).
export function rowsOf(app, css) {
  return app.exec(`const tops = [...document.querySelector(arguments[0]).children].filter((e) => e.getClientRects().length)
    .map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0).map((r) => r.top + r.height / 2).sort((a, b) => a - b);
  let rows = 0, last = -Infinity;
  for (const t of tops) { if (t - last > 4) rows++; last = t; }
  return rows;`, css);
}

// Whether a click at the centre of each element reaches that element (nothing lies over it
// and it is inside the window): the names of those it does not reach.
export function unreachable(app, css) {
  return app.exec(`return [...document.querySelectorAll(arguments[0])].filter((e) => {
    const r = e.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    if (!(r.width > 0 && x >= 0 && y >= 0 && x < innerWidth && y < innerHeight)) return true;
    const hit = document.elementFromPoint(x, y);
    return !hit || !(hit === e || e.contains(hit));
  }).map((e) => e.textContent.trim())`, css);
}
