/* Icon picker: the dialog in which a cue's icon (and how it moves) is chosen
 * from the icon font's whole set, by search, category or a short suggested list.
 * Reads the generated FA_ICONS / FA_CATS globals. */
var IconPick = (function () {
  'use strict';
  /* global FA_ICONS, FA_CATS, UI */

  var esc = UI.esc;
  var FIRST = 300, MORE = 600;
  var TILE = 48;   // an icon button and the grid's gap (.ip-icon, .ip-grid)
  var FX = [['beat', 'Beat'], ['bounce', 'Bounce'], ['shake', 'Shake'], ['spin', 'Spin'], ['fade', 'Fade'],
    ['beat-fade', 'Pulse'], ['flip', 'Flip']];
  var SUGGESTED = ('microphone microphone-slash headphones volume-high volume-xmark music guitar drum video camera ' +
    'film tv display desktop lightbulb sun moon star bell flag bullhorn comment comments hands-praying church cross ' +
    'book-bible person people-group user person-walking door-open clock hourglass-half stopwatch play pause stop ' +
    'forward backward repeat circle-exclamation triangle-exclamation circle-check check xmark arrow-up arrow-down ' +
    'arrow-right arrow-left fire bolt heart gift hand thumbs-up signal tower-broadcast wifi image images photo-film ' +
    'clapperboard podcast radio sliders gear wand-magic-sparkles champagne-glasses baby ring water').split(' ');
  var STYLE = { s: 'fa-solid', r: 'fa-regular', b: 'fa-brands' };

  function icons() { return Array.isArray(FA_ICONS) ? FA_ICONS : []; }
  function cats() { return Array.isArray(FA_CATS) ? FA_CATS : []; }
  function classOf(e) { return (STYLE[e[1]] || 'fa-solid') + ' fa-' + e[0]; }

  // What a search looks in, lower-cased once per icon list rather than on every keystroke.
  var keysFor = null, keys = [];
  function searchKeys(all) {
    if (keysFor !== all) {
      keys = all.map(function (e) { return (e[0] + ' ' + e[2] + ' ' + e[3]).toLowerCase(); });
      keysFor = all;
    }
    return keys;
  }

  // The icons listed for a search text or a category ("" = suggested, "*" = all).
  function listed(all, byName, query, cat) {
    var words = String(query || '').trim().toLowerCase().split(/\s+/).filter(Boolean);
    if (words.length) {
      var ranked = [], hays = searchKeys(all);
      all.forEach(function (e, i) {
        var hay = hays[i];
        for (var w = 0; w < words.length; w++) if (hay.indexOf(words[w]) < 0) return;
        var at = e[0].indexOf(words[0]);
        ranked.push({ e: e, i: i, r: at === 0 ? 0 : at > 0 ? 1 : 2 });
      });
      ranked.sort(function (a, b) { return a.r - b.r || a.i - b.i; });
      return ranked.map(function (x) { return x.e; });
    }
    var names = cat === '*' ? null : cat === '' ? SUGGESTED : (cats().find(function (c) { return c[0] === cat; }) || [0, []])[1];
    if (!names) return all.slice();
    return names.map(function (n) { return byName.get(n); }).filter(Boolean);
  }

  function pick(opts) {
    opts = opts || {};
    var all = icons();
    if (!all.length) {
      UI.toast('The icon set did not load.');
      return Promise.resolve(null);
    }
    var byName = new Map(all.map(function (e) { return [e[0], e]; }));
    var motion = !!opts.motion;
    var chosen = opts.icon || '';
    var fx = opts.fx || 'beat';
    var query = '', cat = '', shown = FIRST;

    return new Promise(function (resolve) {
      var catRows = '<button type="button" class="ip-cat on" data-cat="">Suggested</button>' +
        '<button type="button" class="ip-cat" data-cat="*">All icons</button>' +
        cats().map(function (c) {
          return '<button type="button" class="ip-cat" data-cat="' + esc(c[0]) + '">' + esc(c[0]) + ' (' + c[1].length + ')</button>';
        }).join('');
      var fxRows = motion ? '<div class="ip-fxhead">How it moves</div><div class="ip-fx">' + FX.map(function (f) {
        return '<button type="button" class="btn ip-fxbtn" data-fx="' + f[0] + '"><i class="fa-solid fa-star fa-' + f[0] +
          '"></i> ' + esc(f[1]) + '</button>';
      }).join('') + '</div>' : '';
      var wrap = UI.dialog({ cls: 'blocking iconpick', boxCls: 'ip-box', head: '<h2>Choose an icon</h2><span class="ip-count"></span>',
        bodyCls: 'ip-body', body: '<input class="field ip-search" type="search" placeholder="Search: microphone, camera, light, music…">' +
          '<div class="ip-main"><div class="ip-cats">' + catRows + '</div><div class="ip-grid"></div>' +
          '<div class="ip-side"><div class="ip-preview"><i></i></div><div class="ip-name"></div>' + fxRows + '</div></div>',
        foot: '<button type="button" class="btn" data-a="none">No icon</button>' +
          '<button type="button" class="btn" data-a="cancel">Cancel</button>' +
          '<button type="button" class="btn primary" data-a="use">Use this icon</button>' });
      var q = function (sel) { return wrap.querySelector(sel); };
      var grid = q('.ip-grid'), search = q('.ip-search');
      var done = false;
      var slots = [], inUse = 0, later = 0, cols = 0, rows = 0, top = 0;
      var more = document.createElement('button');
      more.type = 'button';
      more.className = 'btn ip-more';
      var none = document.createElement('div');
      none.className = 'ip-none';
      none.textContent = 'No icon matches. Try another word, like “sound” or “light”.';

      function finish(answer) {
        if (done) return;
        done = true;
        window.removeEventListener('keydown', onKey, true);
        clearTimeout(later);
        wrap.remove();
        resolve(answer);
      }
      function nameOfChosen() {
        if (!chosen) return 'No icon chosen';
        var m = /(?:^|\s)fa-(?!solid\b|regular\b|brands\b)([a-z0-9-]+)/.exec(chosen);
        var e = m && byName.get(m[1]);
        return e && classOf(e) === chosen ? e[2] : chosen;
      }
      function drawSide() {
        var i = q('.ip-preview i');
        if (chosen) { i.className = chosen + (motion ? ' fa-' + fx : ''); i.style.opacity = ''; }
        else { i.className = 'fa-regular fa-circle-question'; i.style.opacity = '0.3'; }
        q('.ip-name').textContent = nameOfChosen();
        q('[data-a="use"]').disabled = !chosen;
        wrap.querySelectorAll('.ip-fxbtn').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-fx') === fx); });
        for (var n = 0; n < inUse; n++) {
          var on = slots[n].icon === chosen;
          if (slots[n].on !== on) { slots[n].on = on; slots[n].el.classList.toggle('on', on); }
        }
      }
      // The grid's buttons are kept from one keystroke to the next: each shows the icon of its
      // position and only a changed position is touched; buttons past the list are taken out
      // and put back when the list grows. Laying out the icon glyphs is most of a redraw, so the
      // buttons in view get theirs at once and the ones scrolled out of view in the next task.
      function slotAt(n) {
        if (!slots[n]) {
          var el = document.createElement('button');
          el.type = 'button';
          el.className = 'ip-icon';
          el.appendChild(document.createElement('i'));
          slots[n] = { el: el, icon: '', glyph: '', on: false, shown: false };
        }
        return slots[n];
      }
      function tail() { return more.parentNode ? more : none.parentNode ? none : null; }
      function glyph(s) { if (s.glyph !== s.icon) { s.glyph = s.icon; s.el.firstChild.className = s.icon; } }
      function restGlyphs() {
        later = 0;
        for (var n = 0; n < inUse; n++) glyph(slots[n]);
      }
      // The positions in view: whole rows from the scrolled-to one. The grid's size is read once
      // and its scroll kept from its events, so a keystroke forces no layout before it writes.
      function inView() {
        if (!cols) {
          cols = Math.max(1, Math.floor((grid.clientWidth + 4) / TILE));
          rows = Math.ceil(grid.clientHeight / TILE) + 1;
        }
        var from = Math.floor(top / TILE) * cols;
        return [from, from + cols * rows];
      }
      function draw() {
        var view = inView(), rest = false;
        var list = listed(all, byName, query, cat);
        q('.ip-count').textContent = list.length + (list.length === 1 ? ' icon' : ' icons');
        var upto = Math.min(shown, list.length);
        clearTimeout(later);
        for (var n = 0; n < Math.max(upto, inUse); n++) {
          var s = slotAt(n), c = n < upto ? classOf(list[n]) : '';
          if (s.icon !== c) {
            s.icon = c;
            if (c) { s.el.setAttribute('data-icon', c); s.el.title = list[n][2]; }
            else { s.el.removeAttribute('data-icon'); s.el.removeAttribute('title'); }
          }
          if (!c || (n >= view[0] && n < view[1])) glyph(s);
          else if (s.glyph !== c) rest = true;
          if (s.shown !== !!c) {
            s.shown = !!c;
            if (c) grid.insertBefore(s.el, tail()); else s.el.remove();
          }
        }
        inUse = upto;
        if (rest) later = setTimeout(restGlyphs, 0);
        if (list.length > shown) {
          more.textContent = 'Show ' + Math.min(MORE, list.length - shown) + ' more…';
          if (!more.parentNode) grid.appendChild(more);
        } else more.remove();
        if (!list.length) grid.appendChild(none); else none.remove();
        drawSide();
      }
      function onKey(e) {
        if (done) return;
        e.stopPropagation(); // nothing reaches the page beneath while the picker is open
        if (e.key === 'Escape') { e.preventDefault(); finish(null); }
        else if (e.key === 'Enter' && chosen) { e.preventDefault(); finish({ icon: chosen, fx: fx }); }
      }

      wrap.addEventListener('click', function (e) {
        if (e.target === wrap) return finish(null);
        var t = e.target.closest('button');
        if (!t || !wrap.contains(t)) return;
        if (t.classList.contains('ip-icon')) { chosen = t.getAttribute('data-icon'); drawSide(); }
        else if (t.classList.contains('ip-more')) { shown += MORE; draw(); }
        else if (t.classList.contains('ip-cat')) {
          cat = t.getAttribute('data-cat'); query = ''; search.value = ''; shown = FIRST;
          wrap.querySelectorAll('.ip-cat').forEach(function (b) { b.classList.toggle('on', b === t); });
          grid.scrollTop = 0; top = 0; draw();
        } else if (t.hasAttribute('data-fx')) { fx = t.getAttribute('data-fx'); drawSide(); }
        else if (t.getAttribute('data-a') === 'use') { if (chosen) finish({ icon: chosen, fx: fx }); }
        else if (t.getAttribute('data-a') === 'none') finish({ icon: '', fx: fx });
        else if (t.getAttribute('data-a') === 'cancel') finish(null);
      });
      grid.addEventListener('dblclick', function (e) {
        var t = e.target.closest('.ip-icon');
        if (t) finish({ icon: t.getAttribute('data-icon'), fx: fx });
      });
      grid.addEventListener('scroll', function () { top = grid.scrollTop; }, { passive: true });
      search.addEventListener('input', function () { query = search.value; shown = FIRST; draw(); });
      window.addEventListener('keydown', onKey, true);
      document.body.appendChild(wrap);
      draw();
      setTimeout(function () { if (!done) search.focus(); }, 30);
    });
  }

  return { pick: pick, FX: FX };
})();
