/* People & access: named crew passes with one-time codes, what each may open, links and QR
 * codes to hand out, and the passes-only switch. Passes are credentials, so they live in the
 * protected store (never local storage); the server gets a copy on every change. */
var Access = (function (root) {
  'use strict';
  /* global api, Cues, qrcode, UI, ZQStore, TextKit */
  // cuts by whole code points; node loads the helpers by path
  var TK = typeof TextKit !== 'undefined' ? TextKit : typeof require === 'function' ? require('../../lib/text.js') : null;

  var KEY = 'zq-passes';
  var PERMS = [
    ['crew', 'Crew timeline', 'their department’s cues, now / next, heads-ups'],
    ['tag', 'Add their own tags', 'on the crew timeline'],
    ['view', 'Live view', 'the countdown screens'],
    ['chat', 'Chat', 'with the control desk'],
    ['remote', 'Remote control', 'run the programme from a phone']
  ];
  var VALID = [[10, '10 minutes'], [60, '1 hour'], [240, '4 hours'], [1440, '1 day']];
  var LINK_TEXT = {
    none: 'Turn on Share to get a link (on this network or online).',
    off: 'Sharing is off: turn on Share so the link works.',
    tunnel: 'Online link: works from anywhere.',
    lan: 'This network only: go online in Share for people elsewhere.',
    local: 'Sharing is on for this computer only: allow the local network or go online in Share.'
  };

  function now() { return Date.now(); }

  function randomBytes(n) {
    var b = new Uint8Array(n);
    root.crypto.getRandomValues(b);
    return b;
  }

  function makePassToken() {
    var out = 'p';
    randomBytes(20).forEach(function (x) { out += (x < 16 ? '0' : '') + x.toString(16); });
    return out;
  }

  function makePassCode(passes) {
    for (;;) {
      var b = randomBytes(4);
      var n = ((b[0] * 16777216) + (b[1] << 16) + (b[2] << 8) + b[3]) % 1000000;
      var code = String(n).padStart(6, '0');
      if (!(passes || []).some(function (p) { return p.code === code; })) return code;
    }
  }

  function codeIsValid(p, t) { return !!p.code && Number(p.codeExp) > (t == null ? now() : t) && !p.revoked; }

  function serverForm(settings, t) {
    return {
      only: !!settings.only,
      passes: settings.passes.map(function (p) {
        var ok = codeIsValid(p, t);
        return {
          id: String(p.id), name: String(p.name), token: String(p.token),
          code: ok ? String(p.code) : '', code_exp: ok ? Math.floor(Number(p.codeExp)) : 0,
          perms: (p.perms || []).map(String), screens: Array.isArray(p.screens) ? p.screens.map(String) : [],
          depts: Array.isArray(p.depts) ? p.depts.map(String) : [],
          revoked: !!p.revoked
        };
      })
    };
  }

  function passPage(p) {
    var has = function (n) { return (p.perms || []).indexOf(n) >= 0; };
    return has('crew') ? 'crew' : has('view') ? 'view' : has('remote') ? 'remote' : 'crew';
  }

  function passLink(base, p, page, item, t) {
    if (!base) return '';
    page = page || passPage(p);
    var link = base + '/web/' + page + '.html';
    if (page === 'crew' && item) link += '?item=' + encodeURIComponent(item);
    if (codeIsValid(p, t)) link += '#code=' + p.code;
    return link;
  }

  function linkBaseOf(status) {
    if (!status) return { base: '', text: LINK_TEXT.none };
    if (!status.running) return { base: '', text: LINK_TEXT.off };
    if (status.tunnel && status.tunnel.state === 'on' && status.tunnel.url) return { base: status.tunnel.url, text: LINK_TEXT.tunnel };
    var lan = Array.isArray(status.lan_urls) ? status.lan_urls : [];
    if (lan.length) return { base: lan[0], text: LINK_TEXT.lan };
    return { base: '', text: LINK_TEXT.local };
  }

  function readSettings(text) {
    var v = null;
    try { v = text == null ? null : JSON.parse(text); } catch (e) { v = null; }
    if (!v || typeof v !== 'object' || Array.isArray(v)) v = { only: false, passes: [] };
    if (!Array.isArray(v.passes)) v.passes = [];
    return v;
  }

  function withPerm(perms, name, on) {
    var out = perms.filter(function (x) { return x !== name; });
    if (on) out.push(name);
    if (on && name === 'tag' && out.indexOf('crew') < 0) out.push('crew');
    return out;
  }

  var logic = {
    makePassToken: makePassToken, makePassCode: makePassCode, codeIsValid: codeIsValid, serverForm: serverForm,
    passPage: passPage, passLink: passLink, linkBaseOf: linkBaseOf, readSettings: readSettings, withPerm: withPerm,
    PERMS: PERMS, LINK_TEXT: LINK_TEXT
  };
  if (typeof document === 'undefined') return logic;

  // ---- the desk side ----------------------------------------------------------------

  var esc = UI.esc, $ = UI.$, on = UI.on, show = UI.show;
  var settings = { only: false, passes: [] };
  var form = { name: '', perms: ['crew', 'tag', 'chat'], depts: [], valid: 60 };
  var link = { base: '', text: LINK_TEXT.none };
  var crewItem = '', qrFor = '', state = null, built = false;
  var writes = Promise.resolve();

  function invoke(name, args) {
    try { return Promise.resolve(api.invoke(name, args)); } catch (e) { return Promise.reject(e); }
  }
  function storeKey() { return ZQStore.key(KEY); }
  function toast(t) { UI.toast(t, 2600); }

  // Read once at load; every later write waits for it and for the writes before it.
  var loaded = invoke('secure_get', { key: storeKey() }).then(function (text) {
    var local = ZQStore.get(KEY);
    if (text == null && local != null) {
      settings = readSettings(local);
      return invoke('secure_set', { key: storeKey(), value: JSON.stringify(settings) }).then(function () {
        ZQStore.del(KEY); // refused: tried again next start
      }, function () { /* left where it was until the store takes it */ });
    }
    settings = readSettings(text);
  }, function () { /* no protected store: the passes live in memory only */ }).then(function () {
    sendPasses();
    if (isShown()) renderAccess();
  });
  writes = loaded;

  function savePasses() {
    var text = JSON.stringify(settings), key = storeKey();
    writes = writes.then(function () {
      return invoke('secure_set', { key: key, value: text }).catch(function () { toast('Could not save the passes'); });
    });
    sendPasses();
    try { api.publishWeb(); } catch (e) { /* next change publishes */ }
    renderAccess();
    return writes;
  }

  function sendPasses() {
    invoke('web_set_passes', { json: JSON.stringify(serverForm(settings)) }).catch(function () { /* ignored */ });
  }

  function forgetProfile(profile) {
    var key = profile === 'default' ? KEY : 'zq@' + profile + ':' + KEY;
    writes = writes.then(function () { return invoke('secure_set', { key: key, value: null }).catch(function () {}); });
    return writes;
  }

  function find(id) { return settings.passes.filter(function (p) { return p.id === id; })[0] || null; }

  // The stored passes count only once they are read.
  function used(id, code) { loaded.then(function () { markUsed(id, code); }); }
  function markUsed(id, code) {
    var p = find(id);
    if (!p || !p.code || p.code !== code) return;
    p.code = '';
    p.codeExp = 0;
    p.usedAt = now();
    savePasses();
    toast(p.name + ' signed in with their code');
  }

  function chatPeople() {
    return settings.passes.filter(function (p) { return !p.revoked && (p.perms || []).indexOf('chat') >= 0; })
      .map(function (p) { return { id: p.id, name: p.name }; });
  }
  function deptsForWeb() {
    var out = {};
    settings.passes.forEach(function (p) { if (!p.revoked && Array.isArray(p.depts) && p.depts.length) out[p.id] = p.depts.slice(); });
    return out;
  }
  function depts(id) { var p = find(id); return p ? (Array.isArray(p.depts) ? p.depts.slice() : []) : null; }

  function deskDepts() {
    try { return Cues.depts() || []; }
    catch (e) { return []; }
  }
  function items() { return state && Array.isArray(state.items) ? state.items : []; }
  function isShown() { var m = $('accessModal'); return !!m && !m.classList.contains('hidden'); }
  function minutes() { return Number(form.valid) || 60; }

  function build() {
    if (built) return;
    built = true;
    var m = UI.dialog({ cls: 'hidden', id: 'accessModal', width: 720, head: '<h2>People &amp; access</h2>', body: '',
      foot: '<button type="button" class="btn" id="acClose">Close</button>' });
    m.querySelector('.body').id = 'acBody';
    document.body.appendChild(m);
    on(m, 'click', function (e) { if (e.target === m) hide(); onClick(e); });
    on($('acClose'), 'click', hide);
    on(m, 'keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Escape') hide();
      if (e.key === 'Enter' && e.target.id === 'acName') { e.preventDefault(); create(); }
    });
    on(m, 'change', onChange);
    on(m, 'input', function (e) { if (e.target.id === 'acName') form.name = e.target.value; });
    setInterval(function () { if (isShown()) renderAccess(); }, 15000);
  }
  function hide() { show($('accessModal'), false); }

  function readLinkBase() {
    return invoke('web_status', {}).then(linkBaseOf, function () { return linkBaseOf(null); })
      .then(function (l) { link = l; });
  }

  function open(item) {
    var args = arguments;
    loaded.then(function () { openNow.apply(null, args); });
  }
  function openNow(item) {
    build();
    if (arguments.length) crewItem = item ? String(item) : '';
    Promise.resolve(api.getState()).then(function (rep) { if (rep && rep.state) { state = rep.state; renderAccess(); } }, function () {});
    show($('accessModal'), true);
    renderAccess();
    readLinkBase().then(renderAccess);
    setTimeout(function () { if (!settings.passes.length && $('acName')) $('acName').focus(); }, 30);
  }

  function create() {
    var name = ($('acName') ? $('acName').value : form.name).trim();
    if (!name) { toast('Give the pass a name.'); if ($('acName')) $('acName').focus(); return; }
    if (!form.perms.length) { toast('Tick at least one thing they can open.'); return; }
    var perms = form.perms.slice();
    if (perms.indexOf('tag') >= 0 && perms.indexOf('crew') < 0) perms.push('crew');
    var t = now();
    var p = {
      id: 'ps' + t.toString(36), name: TK.cut(name, 40), token: makePassToken(), code: makePassCode(settings.passes),
      codeExp: t + minutes() * 60000, perms: perms, depts: form.depts.slice(), created: t, usedAt: 0, revoked: false
    };
    settings.passes.unshift(p);
    form.name = '';
    form.depts = [];
    qrFor = p.id;
    savePasses();
    toast('Pass for ' + p.name + ': code ' + p.code);
  }

  function copy(text) { UI.copyText(text, 2600); }

  function onClick(e) {
    var b = e.target.closest('[data-act]');
    if (!b) return;
    var act = b.getAttribute('data-act');
    if (act === 'create') { create(); return; }
    var p = find(b.getAttribute('data-id'));
    if (!p) return;
    var t = now();
    if (act === 'code' || act === 'restore') {
      p.code = makePassCode(settings.passes);
      p.codeExp = t + minutes() * 60000;
      p.revoked = false;
      qrFor = p.id;
      savePasses();
      if (act === 'code') toast('New code for ' + p.name + ': ' + p.code);
    } else if (act === 'copy') {
      copy(passLink(link.base, p, null, crewItem));
    } else if (act === 'qr') {
      qrFor = qrFor === p.id ? '' : p.id;
      renderAccess();
    } else if (act === 'revoke') {
      UI.ask('Sign ' + p.name + ' out on every phone and browser? They\'ll need a new code to come back.', 'Sign out everywhere', true)
        .then(function (yes) {
          if (!yes) return;
          p.revoked = true; p.token = makePassToken(); p.code = ''; p.codeExp = 0;
          savePasses();
        });
    } else if (act === 'delete') {
      UI.ask('Delete the pass for ' + p.name + '? Anyone using it is signed out.', 'Delete', true).then(function (yes) {
        if (!yes) return;
        settings.passes = settings.passes.filter(function (x) { return x !== p; });
        savePasses();
      });
    } else if (act === 'dept' || act === 'screen') {
      var field = act === 'dept' ? 'depts' : 'screens';
      var id = b.getAttribute('data-v');
      var list = Array.isArray(p[field]) ? p[field] : [];
      p[field] = list.indexOf(id) >= 0 ? list.filter(function (x) { return x !== id; }) : list.concat([id]);
      savePasses();
    }
  }

  function onChange(e) {
    var el = e.target;
    if (el.id === 'acOnly') {
      settings.only = el.checked;
      savePasses();
      toast(settings.only ? 'Only people with a pass (or the operator password) can get in now.'
        : 'The viewer password lets people in again.');
    } else if (el.id === 'acValid') {
      form.valid = Number(el.value) || 60;
    } else if (el.id === 'acItem') {
      crewItem = el.value;
      renderAccess();
    } else if (el.hasAttribute('data-fperm')) {
      var n = el.getAttribute('data-fperm');
      form.perms = form.perms.filter(function (x) { return x !== n; }).concat(el.checked ? [n] : []);
      renderAccess();
    } else if (el.hasAttribute('data-perm')) {
      var p = find(el.getAttribute('data-id'));
      if (!p) return;
      p.perms = withPerm(p.perms || [], el.getAttribute('data-perm'), el.checked);
      savePasses();
    }
  }

  function hm(ms) { return UI.dateText(ms, { hour: '2-digit', minute: '2-digit' }); }

  function chips(kind, all, chosen, id) {
    return all.map(function (d) {
      var on = chosen.indexOf(d.id) >= 0;
      return '<button type="button" class="chip' + (on ? ' on' : '') + '" data-act="' + kind + '" data-id="' + esc(id || '') +
        '" data-v="' + esc(d.id) + '"' + (d.color ? ' style="--c:' + esc(d.color) + '"' : '') + '>' + esc(d.name) + '</button>';
    }).join('');
  }

  function qrSvg(text) {
    try {
      var q = qrcode(0, 'M');
      q.addData(text);
      q.make();
      return q.createSvgTag({ cellSize: 4, margin: 0, scalable: true });
    } catch (e) { return ''; }
  }

  function passBlock(p, ds, outs) {
    var t = now(), valid = codeIsValid(p, t), l = passLink(link.base, p, null, crewItem);
    var st = p.revoked ? 'Signed out everywhere'
      : valid ? 'Code ' + p.code.slice(0, 3) + ' ' + p.code.slice(3) + ' · until ' + hm(p.codeExp)
        : p.usedAt ? 'Signed in ' + UI.dateText(p.usedAt, { day: 'numeric', month: 'short' }) + ' ' + hm(p.usedAt)
          : 'No code yet';
    var id = esc(p.id), perms = p.perms || [];
    var h = '<div class="ac-pass' + (p.revoked ? ' revoked' : '') + '" data-pass="' + id + '"><div class="ac-top"><b>' + esc(p.name) +
      '</b> <span class="ac-state">' + esc(st) + '</span><span class="ac-acts">' +
      '<button type="button" class="btn sm" data-act="code" data-id="' + id + '" title="A new one-time code for another phone or browser">New code</button>';
    if (l) {
      h += '<button type="button" class="btn sm" data-act="copy" data-id="' + id + '" title="' + esc(l) + '">Copy link</button>' +
        '<button type="button" class="btn sm" data-act="qr" data-id="' + id + '">QR</button>';
    }
    h += p.revoked
      ? '<button type="button" class="btn sm" data-act="restore" data-id="' + id + '" title="Allow this pass again (devices need a new code)">Allow again</button>'
      : '<button type="button" class="btn sm danger" data-act="revoke" data-id="' + id + '" title="Every phone or browser using this pass is signed out">Sign out everywhere</button>';
    h += '<button type="button" class="btn sm" data-act="delete" data-id="' + id + '" title="Remove the pass">✕</button></span></div><div class="ac-perms">';
    PERMS.forEach(function (x) {
      h += '<label title="' + esc(x[2]) + '"><input type="checkbox" data-perm="' + x[0] + '" data-id="' + id + '"' +
        (perms.indexOf(x[0]) >= 0 ? ' checked' : '') + '> ' + esc(x[1]) + '</label> ';
    });
    h += '</div>';
    if (ds.length && (perms.indexOf('crew') >= 0 || perms.indexOf('tag') >= 0)) {
      var pd = Array.isArray(p.depts) ? p.depts : [];
      h += '<div class="ac-chips">' + chips('dept', ds, pd, p.id) + ' <span class="note">' +
        (pd.length ? 'follows and tags only these' : 'all departments') + '</span></div>';
    }
    if (perms.indexOf('view') >= 0 && outs.length > 1) {
      var ps = Array.isArray(p.screens) ? p.screens : [];
      h += '<div class="ac-chips">' + chips('screen', outs.map(function (o) { return { id: String(o.id), name: o.name || o.id }; }), ps, p.id) +
        ' <span class="note">' + (ps.length ? 'sees only these on the live view' : 'every shared screen') + '</span></div>';
    }
    if (qrFor === p.id && l) {
      h += '<div class="ac-qr">' + qrSvg(l) + '<div class="ac-link">' + esc(l) + '</div><div class="note">Scan with the phone\'s camera. ' +
        (valid ? 'The code inside works once; after that this phone stays signed in.' : 'No code in this link: they sign in with a code you give them.') +
        '</div></div>';
    }
    return h + '</div>';
  }

  function renderAccess() {
    if (!isShown()) return;
    var body = $('acBody');
    var scroll = body.querySelector('.ac-list') ? body.querySelector('.ac-list').scrollTop : 0;
    var ds = deskDepts().map(function (d) { return { id: String(d.id), name: d.name || d.id, color: d.color }; });
    var outs = [];
    try { outs = api.getOutputs() || []; } catch (e) { outs = []; }
    if (!Array.isArray(outs)) outs = [];
    var h = '<label class="ac-only" title="Only people with a pass can get in"><input type="checkbox" id="acOnly"' +
      (settings.only ? ' checked' : '') + '> Only people with a pass can get in</label><div class="note">' +
      (settings.only ? 'The viewer password and open links no longer let anyone in. The operator password still works.'
        : 'Off: the viewer password (or open access, when there is none) still lets anyone in to the live view, crew timeline and chat. Passes add named access, and the remote for chosen people.') +
      '</div><div class="note ac-base">' + esc(link.text);
    if (items().length) {
      h += ' · Crew links open <select id="acItem"><option value="">the item that is live</option>' + items().map(function (it, i) {
        return '<option value="' + esc(it.id) + '"' + (String(it.id) === crewItem ? ' selected' : '') + '>' + (i + 1) + '. ' + esc(it.title) + '</option>';
      }).join('') + '</select>';
    }
    h += '</div><div class="ac-new"><input class="field" id="acName" maxlength="40" placeholder="Name, e.g. Kofi or Sound desk" value="' +
      esc(form.name) + '"><select id="acValid" title="How long the first code works">' + VALID.map(function (v) {
      return '<option value="' + v[0] + '"' + (v[0] === minutes() ? ' selected' : '') + '>code valid ' + v[1] + '</option>';
    }).join('') + '</select><button type="button" class="btn primary" data-act="create">Create pass</button><div class="ac-perms">';
    PERMS.forEach(function (x) {
      h += '<label title="' + esc(x[2]) + '"><input type="checkbox" data-fperm="' + x[0] + '"' +
        (form.perms.indexOf(x[0]) >= 0 ? ' checked' : '') + '> ' + esc(x[1]) + '</label> ';
    });
    h += '</div>';
    if (ds.length) h += '<div class="ac-chips">Departments ' + chips('fdept', ds, form.depts) + ' <span class="note">(none = all)</span></div>';
    h += '</div><div class="ac-list">';
    h += settings.passes.length ? settings.passes.map(function (p) { return passBlock(p, ds, outs); }).join('')
      : '<div class="note">No passes yet. Create one for each person or team phone: choose what they can open, then send them the link or the code.</div>';
    body.innerHTML = h + '</div>';
    body.querySelector('.ac-list').scrollTop = scroll;
    body.querySelectorAll('[data-act="fdept"]').forEach(function (c) {
      c.onclick = function () {
        var v = c.getAttribute('data-v');
        form.depts = form.depts.indexOf(v) >= 0 ? form.depts.filter(function (x) { return x !== v; }) : form.depts.concat([v]);
        renderAccess();
      };
    });
  }

  function init() {
    api.receives('passUsed', function (m) { used(m.id, m.code); });
    api.onState(function (rep) { if (rep && rep.state) state = rep.state; });
    // One handler, even when another script binds the same button.
    var btn = $('btnAccess');
    if (btn) btn.onclick = function () { open(); };
  }

  return Object.assign({
    init: init, open: open, used: used, chatPeople: chatPeople, deptsForWeb: deptsForWeb, depts: depts,
    savePasses: savePasses, sendPasses: sendPasses, forgetProfile: forgetProfile, ready: function () { return loaded; }
  }, logic);
})(typeof window !== 'undefined' ? window : globalThis);

if (typeof module !== 'undefined' && module.exports) module.exports = Access;
