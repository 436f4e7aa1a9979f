/* Crawlers: the editor of the scrolling text bands. It works on its own copy of the state's
 * crawlers while open and sends the whole copy with setCrawlers: at once for switches and
 * structure, 350 ms after typing stops, and when it closes. */
'use strict';

/* global api, UI */

var Crawlers = (function () {
  var $ = UI.$, setText = UI.setText, esc = UI.esc;
  var LATER_MS = 350;
  var MAX = 20; // the engine keeps the first 20: a 21st would vanish unseen
  var EXAMPLE = { name: 'Welcome', text: 'Welcome! Please silence your phones. Refreshments are served after the service.',
    on: false, speed: 120, pos: 'bottom', size: 8, bg: '#b91c1c', color: '#ffffff', loops: 0 };

  var state = null;
  var work = null;
  var wrap = null;
  var timer = 0;

  function copy(v) { return JSON.parse(JSON.stringify(v)); }
  function newId() {
    var s = '';
    for (var i = 0; i < 3; i++) s += Math.floor(Math.random() * 36).toString(36);
    return 'c' + Date.now().toString(36) + s;
  }
  function fresh() { return { id: newId(), name: '', text: '', on: false, speed: 120, pos: 'bottom', size: 8, bg: '#1d4ed8', color: '#ffffff', loops: 0 }; }
  function onAir(list) { return (list || []).filter(function (c) { return c && c.on; }).length; }

  function sendNow() {
    clearTimeout(timer);
    timer = 0;
    if (work) api.action('setCrawlers', copy(work));
  }
  function sendLater() { clearTimeout(timer); timer = setTimeout(sendNow, LATER_MS); }

  function open() {
    if (wrap) return;
    var list = state && Array.isArray(state.crawlers) ? state.crawlers : [];
    work = copy(list);
    if (!work.length) work.push(Object.assign({ id: newId() }, EXAMPLE));
    wrap = UI.dialog({ cls: 'blocking crawl-ed', id: 'crawlModal', z: UI.questionLayer() });
    document.body.appendChild(wrap);
    wrap.addEventListener('click', onClick);
    wrap.addEventListener('input', onInput);
    wrap.addEventListener('change', onChange);
    wrap.tabIndex = -1;
    wrap.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Escape') { e.preventDefault(); close(); }
    });
    render();
    var first = wrap.querySelector('button');
    if (first) first.focus();
  }

  function close() {
    if (!wrap) return;
    sendNow();
    wrap.remove();
    wrap = null;
    work = null;
  }

  function render() {
    var n = onAir(work);
    var rows = work.map(function (c, i) {
      var on = !!c.on;
      return '<div class="crawl-row' + (on ? ' on' : '') + '" data-i="' + i + '">' +
        '<div class="crawl-top"><label class="crawl-switch" title="' + (on ? 'Take it off the screens' : 'Put it on the screens') + '">' +
        '<input type="checkbox" data-f="on"' + (on ? ' checked' : '') + '> <b>' + (on ? 'On air' : 'Off') + '</b></label>' +
        '<input class="field" type="text" data-f="name" maxlength="60" placeholder="Name (for you)" value="' + esc(c.name || '') + '">' +
        '<button type="button" class="btn small danger" data-a="del" title="Delete this crawler">✕</button></div>' +
        '<textarea class="field" data-f="text" rows="2" maxlength="1000" placeholder="The text that scrolls">' + esc(c.text || '') + '</textarea>' +
        '<div class="crawl-opts">' +
        '<label>Speed <input type="range" data-f="speed" min="40" max="400" step="10" value="' + esc(c.speed) + '"></label>' +
        '<span class="seg"><button type="button" data-a="pos" data-v="bottom"' + (c.pos !== 'top' ? ' class="on"' : '') + '>Bottom</button>' +
        '<button type="button" data-a="pos" data-v="top"' + (c.pos === 'top' ? ' class="on"' : '') + '>Top</button></span>' +
        '<label>Height <input type="range" data-f="size" min="4" max="16" value="' + esc(c.size) + '"></label>' +
        '<label>Bar <input type="color" data-f="bg" value="' + esc(c.bg) + '"></label>' +
        '<label>Text <input type="color" data-f="color" value="' + esc(c.color) + '"></label>' +
        '<label title="0 = keep scrolling until you switch it off">Repeat <input class="field" type="number" data-f="loops" min="0" max="99" value="' + esc(c.loops) + '"></label>' +
        '</div></div>';
    }).join('');
    var full = work.length >= MAX;
    wrap.innerHTML = UI.dialogBox({ width: 760, head: '<h2>Crawlers</h2><span class="muted"><span class="chip">' +
      (n ? n + ' on air' : 'none on air') + '</span></span>',
      body: '<p class="help">Scrolling text along the top or bottom of the screens. Switch one <b>On air</b> to run it; changes show straight away. ' +
      'A screen can hide crawlers with its <b>Crawlers</b> tick box in Screens &amp; NDI.</p>' + rows +
      '<button type="button" class="btn" data-a="new"' + (full ? ' disabled title="The screens show at most 20 crawlers"' : '') + '>＋ New crawler</button>',
      foot: '<button type="button" class="btn primary" data-a="done">Done</button>' });
    // A redraw drops the focused control; the focus stays in the editor so its keys stay here.
    if (!wrap.contains(document.activeElement)) wrap.focus({ preventScroll: true });
  }

  function rowOf(el) { var r = el.closest('[data-i]'); return r ? work[+r.getAttribute('data-i')] : null; }

  function onInput(e) {
    var f = e.target.getAttribute('data-f');
    var c = rowOf(e.target);
    if (!c || !f || f === 'on') return;
    c[f] = f === 'speed' || f === 'size' || f === 'loops' ? Number(e.target.value) : e.target.value;
    sendLater();
  }
  function onChange(e) {
    var c = rowOf(e.target);
    if (!c || e.target.getAttribute('data-f') !== 'on') return;
    if (e.target.checked && !String(c.text || '').trim()) {
      e.target.checked = false;
      UI.toast("Type the crawler's text first");
      return;
    }
    c.on = e.target.checked;
    sendNow();
    render();
  }
  function onClick(e) {
    if (e.target === wrap) { close(); return; }
    var b = e.target.closest('[data-a]');
    if (!b || b.disabled) return;
    var a = b.getAttribute('data-a');
    if (a === 'done') { close(); return; }
    if (a === 'new') { if (work.length < MAX) { work.push(fresh()); render(); } return; }
    var c = rowOf(b);
    if (!c) return;
    if (a === 'pos') { c.pos = b.getAttribute('data-v'); sendNow(); render(); return; }
    if (a === 'del') {
      UI.ask('Delete this crawler?', 'Delete', true).then(function (yes) {
        if (!yes || !work) return;
        var i = work.indexOf(c);
        if (i >= 0) work.splice(i, 1);
        sendNow();
        render();
      });
    }
  }

  function onState(rep) {
    if (!rep || !rep.state) return;
    state = rep.state;
    var n = onAir(state.crawlers);
    setText($('crawlBadge'), n ? n + ' on air' : '');
  }
  function init() {
    api.onState(onState);
    Promise.resolve(api.getState()).then(onState, function () {});
  }

  return { init: init, open: open };
})();
