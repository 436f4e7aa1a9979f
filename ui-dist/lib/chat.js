/* Chat helpers shared by the control desk and the phone pages: escaping, name colours,
 * "@" addressing and mentions, highlighting, the "@" name picker and the edge flash.
 * The DOM parts do nothing where there is no document. */
var ChatLib = (function () {
  'use strict';
  /* global DeskLogic */

  var HUES = [210, 340, 145, 28, 270, 185, 52, 0, 300, 95, 235, 160];
  var WORD_START = /^[\p{L}\p{N}_]/u;
  var ALERT = '#f59e0b';

  // The page's own escaper, found when called: the desk's (DeskLogic.esc, which is UI.esc) or the
  // phones' (PhonePage.esc, from web/page.js, which loads after this file).
  function esc(v) {
    var kit = typeof DeskLogic !== 'undefined' ? DeskLogic
      : typeof PhonePage !== 'undefined' ? PhonePage : require('./desk.js');
    return kit.esc(v);
  }

  function hue(name) {
    var h = 0;
    var s = String(name === null || name === undefined ? '' : name).trim().toLowerCase();
    for (var ch of s) h = (31 * h + ch.codePointAt(0)) % 4294967296;
    return HUES[h % 12];
  }
  function colour(name) { return 'hsl(' + hue(name) + ' 75% 55%)'; }
  function style(name) {
    var h = hue(name);
    return '--c:hsl(' + h + ' 75% 55%);--cb:hsl(' + h + ' 75% 55% / .16)';
  }

  function trimmed(n) { return String(n === null || n === undefined ? '' : n).trim(); }
  function reEsc(s) { return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }

  function resolveTo(text, people) {
    text = String(text === null || text === undefined ? '' : text);
    if (text.charAt(0) !== '@') return null;
    var q = text.slice(1).toLowerCase();
    var best = null, bestLen = -1;
    (people || []).forEach(function (p) {
      var n = trimmed(p && p.name);
      if (!n) return;
      var l = n.toLowerCase();
      if (q.indexOf(l) !== 0 || WORD_START.test(q.slice(l.length))) return;
      if (n.length > bestLen) { best = p; bestLen = n.length; }
    });
    return best;
  }

  function mentions(m, person) {
    if (!m || !person) return false;
    if (person.id && m.to === person.id) return true;
    var n = trimmed(person.name);
    if (!n) return false;
    return new RegExp('@' + reEsc(n) + '(?![\\p{L}\\p{N}_])', 'iu').test(String(m.text || ''));
  }

  function names(messages) {
    var out = [], seen = {};
    for (var i = (messages || []).length - 1; i >= 0; i--) {
      var w = trimmed(messages[i] && messages[i].who);
      var k = w.toLowerCase();
      if (!w || Object.prototype.hasOwnProperty.call(seen, k)) continue;
      seen[k] = true;
      out.push(w);
    }
    return out;
  }

  // A sender as the phones show one: the name isolated, so nothing in it can turn round the time
  // or the text after it, and the chip the desk shows too, which tells a crew pass's own name
  // from a typed one.
  function sender(m) {
    return (m.role === 'desk' ? '\uD83C\uDF9B ' : '') + '<bdi>' + esc(m.who) + '</bdi>' +
      (m.pass && m.role !== 'desk' ? ' <span class="chl-pass">crew pass</span>' : '');
  }

  function html(text, known) {
    var e = esc(text);
    var list = (known || []).map(trimmed).filter(Boolean).sort(function (a, b) { return b.length - a.length; });
    if (!list.length) return e;
    var re = new RegExp('@(?:' + list.map(function (n) { return reEsc(esc(n)); }).join('|') + ')(?![\\p{L}\\p{N}_])', 'giu');
    return e.replace(re, function (m) { return '<b class="chl-tag">' + m + '</b>'; });
  }

  var CSS = [
    '.chl-edge{position:fixed;inset:0;pointer-events:none;z-index:2147483647;opacity:0;',
    'box-shadow:inset 0 0 0 6px var(--c),inset 0 0 80px var(--c);animation:chl-pulse .9s ease-in-out var(--n,2)}',
    '@keyframes chl-pulse{0%,100%{opacity:0}45%{opacity:.95}}',
    '.chl-blink{animation:chl-blink 1.1s ease-in-out infinite}',
    '@keyframes chl-blink{0%,100%{box-shadow:none}50%{box-shadow:0 0 0 3px var(--c,#f59e0b),0 0 18px var(--c,#f59e0b);',
    'background-color:color-mix(in srgb,var(--c,#f59e0b) 40%,transparent)}}',
    '@media (prefers-reduced-motion:reduce){.chl-edge{animation:none;opacity:.8;transition:opacity 1s}',
    '.chl-blink{animation:none;box-shadow:0 0 0 3px var(--c,#f59e0b)}}',
    '.chl-tag{font-weight:700;text-decoration:underline;text-underline-offset:2px}',
    '.chl-me{box-shadow:0 0 0 2px #f59e0b,0 0 14px #f59e0b !important}',
    '.chl-pass{display:inline-block;background:rgba(34,197,94,.18);color:#4ade80;font-size:10.5px;font-weight:700;',
    'padding:0 6px;border-radius:999px;margin-left:2px}',
    '.chl-dm{display:inline-block;background:#7c3aed;color:#fff;font-size:10.5px;font-weight:700;padding:0 6px;',
    'border-radius:999px;margin-left:4px}',
    '.chl-pick{position:fixed;z-index:2147483646;min-width:180px;max-width:280px;max-height:220px;overflow:auto;',
    'background:var(--panel,#1f2937);color:var(--text,#f3f4f6);border:1px solid var(--line,#374151);border-radius:10px;',
    'box-shadow:0 8px 24px rgba(0,0,0,.35);padding:4px;font:14px system-ui,sans-serif}',
    '.chl-pick[hidden]{display:none}',
    '.chl-pick .chl-row{padding:6px 10px;border-radius:7px;cursor:pointer;display:flex;align-items:center;gap:8px}',
    '.chl-pick .chl-row.on{background:var(--accent,#2563eb);color:#fff}',
    '.chl-pick .chl-dot{width:10px;height:10px;border-radius:50%;background:var(--c);flex:none}'
  ].join('');

  function doc() { return typeof document !== 'undefined' ? document : null; }

  function css() {
    var d = doc();
    if (!d || d.getElementById('chl-css')) return;
    var s = d.createElement('style');
    s.id = 'chl-css';
    s.textContent = CSS;
    (d.head || d.documentElement).appendChild(s);
  }

  function alert(c, strong) {
    var d = doc();
    if (!d || !d.body) return;
    css();
    var n = strong ? 4 : 2;
    var el = d.createElement('div');
    el.className = 'chl-edge';
    el.style.setProperty('--c', c || ALERT);
    el.style.setProperty('--n', String(n));
    d.body.appendChild(el);
    setTimeout(function () { el.remove(); }, 900 * n + 200);
  }

  // The "@" word before the caret: {at, query}, or null.
  function context(value, caret) {
    var before = value.slice(0, caret);
    var at = before.lastIndexOf('@');
    if (at < 0) return null;
    if (at > 0 && !/\s/.test(before.charAt(at - 1))) return null;
    var q = before.slice(at + 1);
    if (q.length > 40 || /[\r\n]/.test(q)) return null;
    return { at: at, query: q };
  }

  function candidates(q, source) {
    var l = q.toLowerCase();
    var all = (typeof source === 'function' ? source() : source) || [];
    return all.filter(function (n) {
      var k = String(n).toLowerCase();
      return k.indexOf(l) === 0 && k !== l;
    }).slice(0, 8);
  }

  function picker(field, source) {
    var d = doc();
    if (!d || !field) return;
    css();
    var list = d.createElement('div');
    list.className = 'chl-pick';
    list.setAttribute('role', 'listbox');
    list.hidden = true;
    d.body.appendChild(list);
    var sel = 0, shown = [], ctx = null, hideTimer = null;

    function hide() { list.hidden = true; shown = []; }
    function draw() {
      list.innerHTML = shown.map(function (n, i) {
        return '<div class="chl-row' + (i === sel ? ' on' : '') + '" role="option" data-i="' + i + '" style="' +
          esc(style(n)) + '"><span class="chl-dot"></span>' + esc(n) + '</div>';
      }).join('');
      list.hidden = false;
      var r = field.getBoundingClientRect();
      list.style.left = r.left + 'px';
      list.style.top = Math.max(4, r.top - 4 - list.offsetHeight) + 'px';
    }
    function rebuild() {
      sel = 0;
      ctx = context(field.value, field.selectionStart === null ? field.value.length : field.selectionStart);
      shown = ctx ? candidates(ctx.query, source) : [];
      if (!shown.length) { hide(); return; }
      sel = Math.min(sel, shown.length - 1);
      draw();
    }
    function pick(name) {
      if (!ctx) return;
      var end = ctx.at + 1 + ctx.query.length;
      var put = '@' + name + ' ';
      field.value = field.value.slice(0, ctx.at) + put + field.value.slice(end);
      var caret = ctx.at + put.length;
      field.setSelectionRange(caret, caret);
      field.focus();
      hide();
    }
    field.addEventListener('input', rebuild);
    field.addEventListener('keydown', function (e) {
      if (list.hidden || !shown.length) return;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        sel = (sel + (e.key === 'ArrowDown' ? 1 : shown.length - 1)) % shown.length;
        draw();
      } else if (e.key === 'Enter' || e.key === 'Tab') {
        pick(shown[sel]);
      } else if (e.key === 'Escape') {
        hide();
      } else {
        return;
      }
      e.preventDefault();
      e.stopPropagation();
    });
    field.addEventListener('blur', function () {
      clearTimeout(hideTimer);
      hideTimer = setTimeout(hide, 150);
    });
    list.addEventListener('mousedown', function (e) {
      var row = e.target.closest('.chl-row');
      e.preventDefault();  // keep the focus in the field
      if (row) pick(shown[Number(row.getAttribute('data-i'))]);
    });
  }

  return {
    esc: esc,
    hue: hue,
    colour: colour,
    style: style,
    resolveTo: resolveTo,
    mentions: mentions,
    names: names,
    sender: sender,
    html: html,
    css: css,
    picker: picker,
    alert: alert
  };
})();

if (typeof module !== 'undefined') module.exports = ChatLib;
