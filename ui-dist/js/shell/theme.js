// Desk look: dark / light / automatic mode and the accent colour, kept per profile.
// Runs in the head so the root element carries the theme before the first paint.
// Sets no global on a page; under node it exports its colour maths for the tests.
(function () {
  'use strict';
  /* global UI, ZQStore */

  var DEFAULTS = { mode: 'dark', accent: '#3b82f6' };
  var DEFAULT_RGB = [59, 130, 246];
  var PALETTE = [
    ['#3b82f6', 'Blue'], ['#7c3aed', 'Purple'], ['#0d9488', 'Teal'],
    ['#16a34a', 'Green'], ['#ca8a04', 'Gold'], ['#ea580c', 'Orange'],
    ['#dc2626', 'Red'], ['#db2777', 'Pink'], ['#475569', 'Slate'],
  ];

  function parseHex(text) {
    var m = /^#?([0-9a-fA-F]{6})$/.exec(typeof text === 'string' ? text : '');
    if (!m) return null;
    var n = parseInt(m[1], 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }

  function luminance(rgb) {
    return (0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]) / 255;
  }

  // The three accent properties; an accent of the wrong form is still set as is,
  // but the soft and ink colours then come from the default blue.
  function accentTokens(accent, light) {
    var rgb = parseHex(accent) || DEFAULT_RGB;
    return {
      accent: accent == null ? '' : String(accent),
      soft: 'rgba(' + rgb[0] + ', ' + rgb[1] + ', ' + rgb[2] + ', ' + (light ? 0.14 : 0.22) + ')',
      ink: luminance(rgb) > 0.62 ? '#111' : '#fff',
    };
  }

  function isLight(mode, systemLight) {
    return mode === 'light' || (mode === 'auto' && !!systemLight);
  }

  // Defaults overlaid with whatever the stored JSON holds; unknown members ride along.
  function parseRecord(text) {
    var rec = {};
    try {
      var v = JSON.parse(text);
      if (v && typeof v === 'object' && !Array.isArray(v)) rec = v;
    } catch (e) { /* not JSON: defaults */ }
    var out = {};
    for (var k in DEFAULTS) out[k] = DEFAULTS[k];
    for (var j in rec) out[j] = rec[j];
    return out;
  }

  function sameColour(a, b) {
    return typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
  }

  var logic = {
    DEFAULTS: DEFAULTS, PALETTE: PALETTE, parseHex: parseHex, luminance: luminance,
    accentTokens: accentTokens, isLight: isLight, parseRecord: parseRecord, sameColour: sameColour,
  };
  if (typeof module !== 'undefined' && module.exports) { module.exports = logic; return; }
  if (typeof document === 'undefined') return;

  var root = document.documentElement;
  var record = parseRecord(ZQStore.get('zq-theme'));

  var mql = null;
  try { mql = window.matchMedia ? window.matchMedia('(prefers-color-scheme: light)') : null; } catch (e) { mql = null; }

  function apply() {
    var light = isLight(record.mode, mql && mql.matches);
    var t = accentTokens(record.accent, light);
    root.setAttribute('data-theme', light ? 'light' : 'dark');
    root.style.setProperty('--accent', t.accent);
    root.style.setProperty('--accent-soft', t.soft);
    root.style.setProperty('--accent-ink', t.ink);
  }

  function save() {
    ZQStore.set('zq-theme', JSON.stringify(record)); // refused: the look still changes until reload
  }

  apply();
  if (mql) {
    var onSystem = function () { if (record.mode === 'auto') apply(); };
    if (mql.addEventListener) mql.addEventListener('change', onSystem);
    else if (mql.addListener) mql.addListener(onSystem);
  }

  function wire() {
    var modal = document.getElementById('themeModal');
    if (!modal) return;
    var seg = document.getElementById('segTheme');
    var row = document.getElementById('swatches');

    var esc = UI.esc; // wired after the whole page has loaded, the kit included

    function fill() {
      if (seg) {
        seg.querySelectorAll('[data-mode]').forEach(function (b) {
          b.classList.toggle('on', b.getAttribute('data-mode') === record.mode);
        });
      }
      if (!row) return;
      var html = PALETTE.map(function (p) {
        return '<button type="button" class="swatch' + (sameColour(p[0], record.accent) ? ' on' : '') +
          '" style="background:' + p[0] + '" title="' + p[1] + '" data-c="' + p[0] + '"></button>';
      }).join('');
      var custom = parseHex(record.accent) ? String(record.accent) : '';
      if (custom && custom.charAt(0) !== '#') custom = '#' + custom;
      html += '<input type="color" class="swatch-custom" id="accentCustom" title="Any colour" value="' +
        esc(custom.toLowerCase() || DEFAULTS.accent) + '">';
      row.innerHTML = html;
      var picker = document.getElementById('accentCustom');
      picker.addEventListener('input', function () { record.accent = picker.value; save(); apply(); });
      picker.addEventListener('change', function () { record.accent = picker.value; save(); apply(); fill(); });
    }

    function change(k, v) { record[k] = v; save(); apply(); fill(); }

    var open = document.getElementById('btnTheme');
    if (open) open.addEventListener('click', function () { fill(); modal.classList.remove('hidden'); });
    if (seg) {
      seg.addEventListener('click', function (e) {
        var b = e.target.closest('[data-mode]');
        if (b) change('mode', b.getAttribute('data-mode'));
      });
    }
    if (row) {
      row.addEventListener('click', function (e) {
        var b = e.target.closest('[data-c]');
        if (b) change('accent', b.getAttribute('data-c'));
      });
    }
    var reset = document.getElementById('btnThemeReset');
    if (reset) {
      reset.addEventListener('click', function () {
        record.mode = DEFAULTS.mode; record.accent = DEFAULTS.accent;
        save(); apply(); fill();
      });
    }
    var done = document.getElementById('btnThemeClose');
    if (done) done.addEventListener('click', function () { modal.classList.add('hidden'); });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();
})();
