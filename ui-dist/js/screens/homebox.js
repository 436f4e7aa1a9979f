/* Screens: the Home screen box with its previews, quick-look buttons and their editor. */
'use strict';

/* global UI, OutputRender, ScreensLogic, ScreensShared, TextKit */

(function (X) {
  var $ = UI.$, on = UI.on, show = UI.show, setText = UI.setText, setHTML = UI.setHTML, esc = UI.esc;
  var SL = ScreensLogic;
  var R = OutputRender;
  var shared = X.state;
  // from the files above
  var afterChange = X.afterChange, byId = X.byId, currentLook = X.currentLook, designs = X.designs,
    errText = X.errText, errorToast = X.errorToast, heightFor = X.heightFor, lookName = X.lookName,
    lookOptions = X.lookOptions, lookOpts = X.lookOpts, mainScreenId = X.mainScreenId,
    openScreen = X.openScreen, openScreensDialog = X.openScreensDialog, paint = X.paint, readKey = X.readKey,
    screens = X.screens, setLook = X.setLook, updateScreen = X.updateScreen, writeKey = X.writeKey;

  var pendingLook = null; // {id, look}: the Home box's keyboard choice, only previewed

  // ================================================================ Home box

  var homeSig = '';
  var frameSig = '';
  var compact = false;
  function homeScreenId() {
    var stored = readKey('zq-home-screen');
    if (stored && byId(stored)) return stored;
    return mainScreenId() || (screens()[0] && screens()[0].id) || '';
  }
  function quickLooks() { return SL.quickLooks(readKey('zq-quick-looks')); }

  function renderHomePreviews(force) {
    var col = $('screensCol');
    if (!col) return;
    var list = screens();
    var ql = quickLooks();
    var sig = JSON.stringify([list.map(function (s) { return [s.id, s.name, s.open, !!(s.ndi && s.ndi.enabled), s.screen ? s.screen.name : '', s.layout, s.main]; }),
      designs().map(function (d) { return [d.id, d.name, d.layout]; }), ql]);
    var box = $('mainPrevBox');
    if (box && box.contains(document.activeElement) && document.activeElement.tagName === 'SELECT') return;
    if (!force && sig === homeSig && box) return;
    homeSig = sig;
    var ordered = SL.ordered(list);
    var hid = homeScreenId();
    var fsig = JSON.stringify([ordered.map(function (s) { return [s.id, s.name, s.open || !!(s.ndi && s.ndi.enabled)]; }), hid]);
    if (!box || fsig !== frameSig) {
      frameSig = fsig;
      var mainId = mainScreenId();
      var tabs = ordered.length > 1 ? '<div class="mp-tabs" title="Choose the screen to see and change here">' + ordered.map(function (s) {
        var isMain = s.id === mainId;
        var lit = s.open || (s.ndi && s.ndi.enabled);
        return '<button type="button" class="mp-tab' + (s.id === hid ? ' on' : '') + '" data-home="' + esc(s.id) + '" title="' + esc(s.name + (isMain ? ' (main screen)' : '')) + '">' +
          '<span class="dot' + (lit ? ' lit' : '') + '"></span>' + esc((isMain ? '★ ' : '') + s.name) + '</button>';
      }).join('') + '</div>' : '';
      col.innerHTML = '<div class="mainprev" id="mainPrevBox" title="What this screen is showing right now. Click to set up screens.">' + tabs +
        '<div class="mp-head"><span class="dot"></span><span class="mp-name">Main screen</span></div>' +
        '<div class="mp-frame"><canvas class="mp-canvas" width="640" height="360"></canvas></div>' +
        '<div class="mp-ms"><label class="lbl">What this screen shows</label><select class="field mp-look"></select>' +
        '<button type="button" class="btn small mp-show">Show on display</button></div>' +
        '<div class="ms-quick" id="msQuick"></div><div class="mp-foot hidden"></div></div>';
      box = $('mainPrevBox');
      bindHome(box);
    }
    var s = byId(hid);
    var sel = box.querySelector('.mp-look');
    sel.innerHTML = s ? lookOptions(s, currentLook(s)) : '<option disabled selected>No screens set up</option>';
    var btn = box.querySelector('.mp-show');
    show(btn, !!s && !s.open);
    if (s) btn.title = s.screen ? 'Open ' + s.name + ' on ' + s.screen.name : 'Open this output (choose its display in Screens & NDI)';
    var cur = s ? currentLook(s) : '';
    $('msQuick').innerHTML = ql.map(function (q, i) {
      return '<button type="button" class="ms-btn' + (q.look === cur ? ' on' : '') + '" data-quick="' + i + '" style="background:' + SL.goodColor(q.color) +
        ';color:' + SL.inkFor(q.color) + '" title="' + esc(lookName(q.look)) + '"' + (s ? '' : ' disabled') + '>' + esc(q.label) + '</button>';
    }).join('') + '<button type="button" class="ms-edit" data-quick-edit="1" title="Change these buttons: names, colours and what each one shows">✎</button>';
    drawHome();
  }

  function bindHome(box) {
    var sel = box.querySelector('.mp-look');
    var keyed = false;
    on(box, 'click', function (e) {
      var t = e.target;
      var tab = t.closest('[data-home]');
      if (tab) { writeKey('zq-home-screen', tab.getAttribute('data-home')); renderHomePreviews(true); return; }
      if (t.closest('.mp-follow')) { updateScreen(homeScreenId(), function (x) { x.layout = Object.assign({}, x.layout, { followScreen: true }); }); afterChange(); return; }
      if (t.closest('.mp-show')) { openScreen(homeScreenId()).then(function () { afterChange(); }); return; }
      var q = t.closest('[data-quick]');
      if (q) { if (!q.disabled) setLook(homeScreenId(), (quickLooks()[+q.getAttribute('data-quick')] || {}).look); return; }
      if (t.closest('[data-quick-edit]')) { openQuickEditor(); return; }
      if (t.closest('.mp-ms') || t.closest('select') || t.closest('button')) return;
      openScreensDialog();
    });
    on(sel, 'keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); applyPending(); sel.blur(); return; }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); pendingLook = null; keyed = false; sel.blur(); renderHomePreviews(true); return; }
      keyed = true;
    });
    on(sel, 'change', function () {
      if (keyed) { pendingLook = { id: homeScreenId(), look: sel.value }; drawHome(); return; }
      setLook(homeScreenId(), sel.value);
      sel.blur();
    });
    on(sel, 'blur', function () {
      keyed = false;
      if (pendingLook) applyPending();
      setTimeout(function () { renderHomePreviews(true); }, 0);
    });
    function applyPending() {
      var p = pendingLook;
      pendingLook = null;
      keyed = false;
      if (p) setLook(p.id, p.look);
    }
  }

  function drawHome() {
    var box = $('mainPrevBox');
    if (!box || !shared.fontsReady) return;
    var r = box.getBoundingClientRect();
    var wide = r.width > 300 && r.height < 230;
    var tall = r.height >= 250 || r.width <= 300;
    if (!compact && wide) { compact = true; box.classList.add('compact'); delete shared.drawn['home:' + homeScreenId()]; }
    else if (compact && tall) { compact = false; box.classList.remove('compact'); delete shared.drawn['home:' + homeScreenId()]; }
    var s = byId(homeScreenId());
    var name = box.querySelector('.mp-name');
    var foot = box.querySelector('.mp-foot');
    var dot = box.querySelector('.mp-head .dot');
    if (!s) { setText(name, 'No screens set up'); setText(foot, 'Add one in Screens & NDI'); show(foot, true); return; }
    var lit = s.open || (s.ndi && s.ndi.enabled);
    dot.classList.toggle('lit', !!lit);
    setText(name, s.name + ' · ' + (s.open ? (s.screen ? 'on ' + s.screen.name : 'on screen') : s.ndi && s.ndi.enabled ? 'NDI' : 'not showing'));
    var pend = pendingLook && pendingLook.id === s.id ? pendingLook.look : '';
    var layout = pend ? SL.lookLayout(s, pend, lookOpts()) : s.layout;
    paint(box.querySelector('canvas'), 'home:' + s.id, layout, 640, heightFor(s, 640), s.id + '|' + pend);
    var html = '';
    var mode = shared.progState && (shared.progState.screen === 'holding' || shared.progState.screen === 'blank') ? shared.progState.screen : '';
    var L = R.resolve(layout);
    if (pend) html = esc('Preview — press Enter to put it on the screen, Esc to cancel');
    else if (mode) {
      var word = mode === 'holding' ? 'Holding' : 'Blank';
      if (L.followScreen) html = esc('Showing ' + word + ' — press Live to go back');
      else {
        html = '<span class="warn">' + esc('This screen ignores ' + word + (L.preset === 'multiview' ? ' (multiview tiles follow on their own)' : '')) + '</span>' +
          (L.preset === 'multiview' ? '' : ' <button type="button" class="btn small mp-follow" title="Let Live / Holding / Blank change this screen">Follow</button>');
      }
    }
    setHTML(foot, html);
    show(foot, !!html);
  }

  // ---- quick-look editor ----
  function openQuickEditor() {
    var work = quickLooks();
    var wrap = UI.dialog({ cls: 'blocking quick-ed', z: UI.questionLayer() });
    document.body.appendChild(wrap);
    var list = screens();
    var ref = byId(mainScreenId()) || { id: '', layout: { preset: 'speaker' } };
    function readBack() {
      Array.prototype.forEach.call(wrap.querySelectorAll('.qe-row'), function (row, i) {
        work[i].color = SL.goodColor(row.querySelector('[data-f="color"]').value);
        work[i].label = TextKit.cut(row.querySelector('[data-f="label"]').value.trim(), 24) || 'Button';
        work[i].look = row.querySelector('[data-f="look"]').value;
      });
    }
    function draw() {
      var rows = work.map(function (q, i) {
        return '<div class="qe-row"><input type="color" data-f="color" title="Button colour" value="' + esc(SL.goodColor(q.color)) + '">' +
          '<input class="field" type="text" data-f="label" maxlength="24" placeholder="Name" value="' + esc(q.label) + '">' +
          '<select class="field" data-f="look">' + SL.lookOptions(ref, list, designs(), q.look) + '</select>' +
          '<button type="button" class="btn small" data-q="up" data-i="' + i + '" title="Move left"' + (i === 0 ? ' disabled' : '') + '>↑</button>' +
          '<button type="button" class="btn small" data-q="down" data-i="' + i + '" title="Move right"' + (i === work.length - 1 ? ' disabled' : '') + '>↓</button>' +
          '<button type="button" class="btn small" data-q="rm" data-i="' + i + '" title="Remove">✕</button></div>';
      }).join('');
      wrap.innerHTML = UI.dialogBox({ width: 640, head: '<h2>Screen buttons</h2>',
        body: '<p class="help">Each button puts its look on a screen with one click (every screen box on Home has the same buttons). Pick a name, a colour and what it shows.</p>' +
        (rows || '<p class="muted">No buttons.</p>') +
        '<div class="qe-add"><button type="button" class="btn small" data-q="add"' + (work.length >= SL.MAX_QUICK ? ' disabled' : '') + '>＋ Add a button</button>' +
        '<button type="button" class="btn small" data-q="std">Back to the standard buttons</button></div>',
        foot: '<button type="button" class="btn" data-q="cancel">Cancel</button><button type="button" class="btn primary" data-q="save">Save</button>' });
    }
    function close() { wrap.remove(); }
    draw();
    wrap.addEventListener('click', function (e) {
      if (e.target === wrap) { close(); return; }
      var b = e.target.closest('[data-q]');
      if (!b || b.disabled) return;
      readBack();
      var q = b.getAttribute('data-q');
      var i = +b.getAttribute('data-i');
      if (q === 'cancel') { close(); return; }
      if (q === 'save') {
        try { writeKey('zq-quick-looks', JSON.stringify(work)); } catch (err) { errorToast('Could not save: ' + errText(err)); return; }
        close();
        renderHomePreviews(true);
        return;
      }
      if (q === 'add' && work.length < SL.MAX_QUICK) work.push({ label: 'New', color: SL.DEFAULT_COLOR, look: 'p:speaker' });
      if (q === 'std') work = SL.copy(SL.STANDARD_LOOKS);
      if (q === 'rm') work.splice(i, 1);
      if (q === 'up' && i > 0) work.splice(i - 1, 0, work.splice(i, 1)[0]);
      if (q === 'down' && i < work.length - 1) work.splice(i + 1, 0, work.splice(i, 1)[0]);
      draw();
    });
    wrap.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Escape') { e.preventDefault(); close(); }
    });
    var first = wrap.querySelector('input,button');
    if (first) first.focus();
  }

  X.add({ renderHomePreviews: renderHomePreviews, drawHome: drawHome });
})(ScreensShared);
