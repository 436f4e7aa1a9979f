/* Sharing dialog: starts and stops the built-in web server, takes it online through the
 * tunnel, picks the screens and options the phone pages offer, and shows the links and QR
 * codes to hand out. Step 4 hosts the contact lists and the online-service panel.
 * Settings are one record for the installation ("qv-share"): the plain members in local
 * storage, the passwords, the view key and the tunnel token only in the protected store. */
var Share = (function (root) {
  'use strict';
  /* global api, Contacts, Hub, OutputRender, qrcode, UI, ZQStore */

  var KEY = 'qv-share';
  var SECRETS = ['control', 'view', 'viewKey', 'tunnelToken'];
  var DEFAULT_PORT = 7878;
  var STEPS = ['connect', 'viewers', 'links', 'people'];
  var POLL_MS = 1500;
  var TOAST_MS = 3000;

  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function str(v) { return v == null ? '' : String(v); }
  function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

  // ---- pure parts ---------------------------------------------------------------------------

  // A stored record; unreadable text counts as an empty one.
  function readRecord(text) {
    var v = null;
    try { v = text == null ? null : JSON.parse(text); } catch (e) { v = null; }
    return isRecord(v) ? v : {};
  }

  // The record cut in two: what may sit in local storage, and the secrets.
  function splitSecrets(rec) {
    var plain = {}, secret = {};
    Object.keys(rec || {}).forEach(function (k) {
      if (SECRETS.indexOf(k) >= 0) secret[k] = rec[k];
      else plain[k] = rec[k];
    });
    return { plain: plain, secret: secret };
  }

  function viewOptions(s) {
    s = s || {};
    return { layouts: s.layouts === true, log: s.log !== false, install: s.install !== false };
  }

  // The port field's value: empty, not a number or zero means the default.
  function portOf(text) {
    var t = str(text).trim();
    var n = t === '' ? NaN : Number(t);
    return isFinite(n) && n !== 0 ? n : DEFAULT_PORT;
  }

  function tunnelHostOf(text) { return str(text).trim().replace(/\/$/, ''); }

  function sharedScreenIds(outputs) {
    var list = Array.isArray(outputs) ? outputs.filter(isRecord) : [];
    if (!list.length) return [];
    if (list.some(function (o) { return Object.prototype.hasOwnProperty.call(o, 'web'); })) {
      return list.filter(function (o) { return o.web === true; }).map(function (o) { return str(o.id); });
    }
    var main = list.filter(function (o) { return o.main === true; })[0] || list[0];
    return [str(main.id)];
  }

  // Every screen copied with an explicit `web` flag, the one id switched.
  function switchShared(outputs, id, on) {
    var ids = sharedScreenIds(outputs).filter(function (x) { return x !== str(id); });
    if (on) ids.push(str(id));
    return (outputs || []).map(function (o) {
      var c = Object.assign({}, o);
      c.web = ids.indexOf(str(o.id)) >= 0;
      return c;
    });
  }

  function tunnelOf(status) {
    var t = status && isRecord(status.tunnel) ? status.tunnel : null;
    return t && typeof t.state === 'string' ? t : { state: 'off', url: '', error: '' };
  }
  function online(status) { var t = tunnelOf(status); return t.state === 'on' && str(t.url) !== ''; }

  // Where the screen links point: the online address, else the first network one, else this computer.
  function screenBase(status) {
    if (!status) return '';
    if (online(status)) return str(tunnelOf(status).url);
    var lan = Array.isArray(status.lan_urls) ? status.lan_urls : [];
    if (lan.length) return str(lan[0]);
    return str(status.local_url);
  }
  function screenLink(base, id) { return base + '/web/view.html?output=' + encodeURIComponent(str(id)); }
  function obsLink(base, id) { return screenLink(base, id) + '&bg=transparent&clean=1'; }

  // The link cards of step 3: online view and remote, each network address's view and remote,
  // then this computer's view alone.
  function cardsOf(status) {
    if (!status || !status.running) return [];
    var out = [];
    if (online(status)) {
      var u = str(tunnelOf(status).url);
      out.push({ kind: 'view', base: u, online: true }, { kind: 'remote', base: u, online: true });
    }
    (Array.isArray(status.lan_urls) ? status.lan_urls : []).forEach(function (b) {
      out.push({ kind: 'view', base: str(b), online: false }, { kind: 'remote', base: str(b), online: false });
    });
    if (str(status.local_url) !== '') out.push({ kind: 'view', base: str(status.local_url), online: false });
    return out;
  }
  function cardLink(c) { return c.base + (c.kind === 'remote' ? '/web/remote.html' : '/web/view.html'); }
  function cardCaption(c) {
    var prefix = c.online ? '🌍 Online · ' : c.base.indexOf('localhost') >= 0 ? '💻 This computer · ' : '📶 This network · ';
    return prefix + (c.kind === 'remote' ? 'Remote control' : 'Live view');
  }

  function watching(status) {
    var n = Number(status && status.clients) || 0;
    return n ? ' · ' + n + ' watching' : '';
  }
  function badgeText(status) {
    if (!status || !status.running) return '';
    return '(' + (tunnelOf(status).state === 'on' ? 'online' : 'on') + watching(status) + ')';
  }
  function connectNextText(status) {
    if (!status || !status.running) return '';
    return '✓ Sharing' + (tunnelOf(status).state === 'on' ? ' online' : ' on this network') + watching(status);
  }
  function connectCaption(status) {
    if (!status || !status.running) return 'Not sharing';
    return tunnelOf(status).state === 'on' ? 'Online' : 'On this network';
  }
  function viewersCaption(outputs) {
    var n = Array.isArray(outputs) ? outputs.length : 0;
    if (!n) return 'No screens yet';
    return sharedScreenIds(outputs).length + ' of ' + plural(n, 'screen') + ' shared';
  }

  // What going online does with the online service's answer for the permanent link: use its
  // token and address, or fall back to a temporary link (with a message unless 403 or 503).
  function liveLinkChoice(reply) {
    var r = isRecord(reply) ? reply : null;
    if (r && r.success && isRecord(r.link) && typeof r.link.token === 'string' && r.link.token !== '') {
      var kept = Object.assign({}, r.link);
      delete kept.token;
      return { token: r.link.token, fixedUrl: str(r.link.url), link: kept, message: '' };
    }
    var message = '';
    if (r && r.status != null && r.status !== 403 && r.status !== 503) {
      message = 'Your permanent link isn’t available right now (' + (r.error ? str(r.error) : 'Hub error') +
        '). Using a temporary link.';
    }
    return { token: '', fixedUrl: '', link: null, message: message };
  }

  // The install hint warns while the online link is a temporary one: on, and not the fixed
  // address this dialog handed to the tunnel (its own or the permanent link's).
  function installHint(install, status, fixedUrl) {
    if (!install) return '';
    var t = tunnelOf(status);
    if (t.state === 'on' && str(t.url) !== '' && str(t.url) !== str(fixedUrl)) {
      return '⚠ Your online link changes each time you go online, so an installed app would lose it. ' +
        'The permanent link of Halvicor Hub, or your own fixed address under “Online” in step 1, keeps it the same.';
    }
    return 'People open the live view, tap <b>Install app</b>, and it stays on their home screen. It reopens on the ' +
      'screen they watched last and remembers the viewer password until you change it. Installing needs the secure ' +
      'online (https) link.';
  }

  function goOnlineDisabled(status) {
    var s = tunnelOf(status).state;
    return !(status && status.running) || s === 'downloading' || s === 'starting' || s === 'on';
  }

  var logic = {
    KEY: KEY, SECRETS: SECRETS, readRecord: readRecord, splitSecrets: splitSecrets, viewOptions: viewOptions,
    portOf: portOf, tunnelHostOf: tunnelHostOf, sharedScreenIds: sharedScreenIds, switchShared: switchShared,
    screenBase: screenBase, screenLink: screenLink, obsLink: obsLink, cardsOf: cardsOf, cardLink: cardLink,
    cardCaption: cardCaption, badgeText: badgeText, connectNextText: connectNextText, connectCaption: connectCaption,
    viewersCaption: viewersCaption, liveLinkChoice: liveLinkChoice, installHint: installHint,
    goOnlineDisabled: goOnlineDisabled
  };
  if (typeof document === 'undefined') return logic;

  // ---- the desk side ------------------------------------------------------------------------

  var $ = UI.$, on = UI.on, show = UI.show, esc = UI.esc, setText = UI.setText, setHTML = UI.setHTML;

  // Bindings: the dialog's controls and what they do.
  function bind() {
    on($('btnShare'), 'click', openDialog);
    on($('btnShareClose'), 'click', function () { show($('shareModal'), false); });
    on($('btnWebStart'), 'click', function () { startSharing(false); });
    on($('btnWebStop'), 'click', stopSharing);
    on($('btnTunnelStart'), 'click', goOnline);
    on($('btnTunnelStop'), 'click', goOffline);
    on($('shareAccess'), 'click', openAccess);
    on($('shareLayouts'), 'change', function (e) { write({ layouts: e.target.checked }); publishWeb(); });
    on($('shareLog'), 'change', function (e) { write({ log: e.target.checked }); publishWeb(); });
    on($('shareInstall'), 'change', function (e) { write({ install: e.target.checked }); renderShareScreens(true); publishWeb(); });
    on($('shareScreens'), 'change', function (e) {
      var id = e.target.getAttribute && e.target.getAttribute('data-ss');
      if (id != null) switchScreen(id, e.target.checked);
    });
    on($('shareModal'), 'click', onClick);
    on($('shareModal'), 'keydown', function (e) { if (e.key !== 'Escape') e.stopPropagation(); });
  }

  var settings = {};
  var status = { running: false, tunnel: { state: 'off' } };
  var liveLink = null;
  var fixedUrl = '';
  var screensSig = null;
  var secretText = null;
  var writes = Promise.resolve();

  function invoke(name, args) {
    try { return Promise.resolve(api.invoke(name, args === undefined ? {} : args)); } catch (e) { return Promise.reject(e); }
  }
  function errText(e) { return e && e.message ? e.message : str(e); }
  function toast(t) { UI.toast(t, TOAST_MS); }
  function publishWeb() { try { api.publishWeb(); } catch (e) { /* the next change publishes */ } }
  function drawContacts() {
    try { Contacts.render(); } catch (e) { /* the panel draws itself next time */ }
  }
  function outputs() {
    var l = null;
    try { l = api.getOutputs(); } catch (e) { l = null; }
    return Array.isArray(l) ? l : [];
  }
  function isShown() { var m = $('shareModal'); return !!m && !m.classList.contains('hidden'); }

  // ---- settings ----
  function readLocal() { return ZQStore.app.get(KEY); }
  // Secrets an older version left in local storage stay there until the protected store has
  // taken them: dropping them first would lose them.
  var leftover = {};
  function writeLocal(plain) {
    ZQStore.app.set(KEY, JSON.stringify(Object.assign({}, plain, leftover)));
  }
  function secretsOf(s) { return splitSecrets(s).secret; }

  // The secrets are written in order, and only after the read at load; a store that fails
  // keeps them in memory for this run (never in local storage) and says why.
  function storeSecrets() {
    writes = writes.then(function () {
      var text = JSON.stringify(secretsOf(settings));
      if (text === secretText) return undefined;
      return invoke('secure_set', { key: KEY, value: text }).then(function () {
        secretText = text;
        if (Object.keys(leftover).length) { leftover = {}; writeLocal(splitSecrets(settings).plain); }
      }, function (e) { toast(errText(e)); });
    });
    return writes;
  }

  // Before the read at load a change is only noted; the read applies it on top.
  var pending = {};
  var isLoaded = false;
  function write(members) {
    Object.keys(members).forEach(function (k) { settings[k] = members[k]; });
    if (!isLoaded) { Object.assign(pending, members); return; }
    writeLocal(splitSecrets(settings).plain);
    if (Object.keys(members).some(function (k) { return SECRETS.indexOf(k) >= 0; })) storeSecrets();
  }

  // At load: the plain record from local storage, the secrets from the protected store; a
  // secret still in local storage (an older version's) is moved, then removed from there.
  settings = readRecord(readLocal());
  var loaded = invoke('secure_get', { key: KEY }).then(function (text) {
    var stored = readRecord(text);
    secretText = text == null ? null : JSON.stringify(secretsOf(stored));
    var local = splitSecrets(settings);
    var moved = Object.keys(local.secret).length > 0;
    settings = Object.assign({}, local.plain, secretsOf(stored), local.secret);
    if (!moved) return undefined;
    return invoke('secure_set', { key: KEY, value: JSON.stringify(secretsOf(settings)) }).then(function () {
      secretText = JSON.stringify(secretsOf(settings));
      writeLocal(local.plain);
    }, function () { leftover = local.secret; });
  }, function () { leftover = secretsOf(settings); }).then(function () {
    isLoaded = true;
    var p = pending;
    pending = {};
    if (Object.keys(p).length) write(p);
  });
  writes = loaded;

  function fillFields() {
    var s = settings;
    if (s.port != null && $('webPort')) $('webPort').value = str(s.port);
    if ($('webLan')) $('webLan').checked = s.lan !== false;
    if ($('pwControl')) $('pwControl').value = str(s.control);
    if ($('pwView')) $('pwView').value = str(s.view);
    if ($('tunnelToken')) $('tunnelToken').value = str(s.tunnelToken);
    if ($('tunnelHost')) $('tunnelHost').value = str(s.tunnelHost);
  }

  function makeViewKey() {
    var b = new Uint8Array(24);
    root.crypto.getRandomValues(b);
    var out = '';
    b.forEach(function (x) { out += (x < 16 ? '0' : '') + x.toString(16); });
    return out;
  }

  // ---- the server ----
  function startSharing(silent) {
    var port = portOf($('webPort').value);
    var lan = $('webLan').checked;
    var control = $('pwControl').value;
    var view = $('pwView').value;
    if (control.length > 0 && control.length < 6) {
      toast('The operator password needs at least 6 characters.');
      return Promise.resolve();
    }
    write({ port: port, lan: lan, control: control, view: view, on: true });
    if (typeof settings.viewKey !== 'string' || settings.viewKey === '') write({ viewKey: makeViewKey() });
    return invoke('web_start', { port: port, lan: lan, controlPassword: control, viewPassword: view, viewKey: settings.viewKey })
      .then(function (st) {
        if (isRecord(st)) status = st;
        publishWeb();
        if (!silent) {
          toast(control ? 'Sharing started' : 'Sharing started. The remote stays off until you set an operator password.');
        }
      }, function (e) {
        toast(errText(e));
        write({ on: false });
      }).then(renderShareStatus);
  }

  function stopSharing() {
    return invoke('web_stop').then(function (st) { if (isRecord(st)) status = st; }, function (e) { toast(errText(e)); })
      .then(function () { write({ on: false }); renderShareStatus(); });
  }

  function pollShareStatus() {
    if (!api.isDesktop) return Promise.resolve();
    return invoke('web_status').then(function (st) { if (isRecord(st)) status = st; }, function () { /* the last one stays */ })
      .then(renderShareStatus);
  }

  // ---- the tunnel ----
  function serverPort() {
    if (status && status.running && Number(status.port)) return Number(status.port);
    return portOf($('webPort').value);
  }

  function goOnline() {
    if ($('pwControl').value === '') {
      toast('Set an operator password before going online, so only you can control the countdown.');
      return Promise.resolve();
    }
    var token = $('tunnelToken').value.trim();
    var host = tunnelHostOf($('tunnelHost').value);
    write({ tunnelToken: token, tunnelHost: host });
    liveLink = null;
    var ask = !token && Hub.ready()
      ? Promise.resolve().then(function () { return Hub.liveLink(serverPort()); }).catch(function () { return null; })
      : Promise.resolve(null);
    return ask.then(function (reply) {
      if (reply) {
        var c = liveLinkChoice(reply);
        if (c.token) { token = c.token; host = c.fixedUrl; liveLink = c.link; }
        else if (c.message) toast(c.message);
      }
      fixedUrl = host;
      return invoke('tunnel_start', { token: token || null, fixedUrl: host || null });
    }).then(function (t) {
      if (isRecord(t)) status = Object.assign({}, status, { tunnel: t });
    }, function (e) { toast(errText(e)); }).then(renderShareStatus);
  }

  function goOffline() {
    return invoke('tunnel_stop').then(function (t) {
      if (isRecord(t)) status = Object.assign({}, status, { tunnel: t });
    }, function (e) { toast(errText(e)); }).then(renderShareStatus);
  }

  function renameLink() {
    var l = liveLink;
    if (!l) return Promise.resolve();
    return UI.ask('New name for your permanent link. You can change it only once, and the old link stops working, on phones that installed the app too.',
      'Change name', false, str(l.name)).then(function (name) {
      if (!name || name === str(l.name)) return undefined;
      return Promise.resolve().then(function () { return Hub.renameLiveLink(name); }).catch(function () { return null; })
        .then(function (r) {
          if (r && r.success) {
            toast('Your link is now ' + str(r.link && r.link.hostname));
            return goOnline();
          }
          toast(r && r.error ? str(r.error) : 'Could not change the name');
          return undefined;
        });
    });
  }

  // ---- screens (step 2) ----
  function switchScreen(id, yes) {
    api.setOutputs(switchShared(outputs(), id, yes));
    renderShareScreens(true);
  }

  function presetLabel(o) {
    try {
      var p = OutputRender.PRESETS[OutputRender.resolve(o.layout).preset];
      return p && p.label ? str(p.label) : '';
    } catch (e) { return ''; }
  }

  function renderShareScreens(force) {
    var list = outputs();
    var ids = sharedScreenIds(list);
    var base = screenBase(status);
    var sig = JSON.stringify([list.map(function (o) { return [o.id, o.name, o.layout && o.layout.preset]; }), ids, base]);
    if (!force && sig === screensSig) return;
    screensSig = sig;
    var box = $('shareScreens');
    if (box) {
      box.innerHTML = list.length ? list.map(function (o) {
        var id = str(o.id), shared = ids.indexOf(id) >= 0;
        var h = '<div class="ss-item' + (shared ? ' on' : '') + '" title="' + (shared ? 'Viewers can watch this screen' : 'Hidden from viewers') + '">' +
          '<label><input type="checkbox" data-ss="' + esc(id) + '"' + (shared ? ' checked' : '') + '> <b>' + esc(o.name || id) + '</b>' +
          (o.main === true ? ' <span class="muted">· main</span>' : '') + '</label>' +
          '<div class="muted small">' + esc(presetLabel(o)) + '</div>';
        if (base) {
          h += '<div class="ss-acts">' + (shared
            ? '<button type="button" class="btn small" data-copy="' + esc(screenLink(base, id)) + '" title="Link straight to this screen">Copy link</button>' : '') +
            '<button type="button" class="btn small" data-copy="' + esc(obsLink(base, id)) + '" title="Transparent background, no buttons: ' +
            'for an OBS / vMix browser source. Works for every screen, shared or not">OBS</button></div>';
        }
        return h + '</div>';
      }).join('') : '<p class="muted">No screens yet. Add one in Screens.</p>';
    }
    setText($('stViewers'), viewersCaption(list));
    var opts = viewOptions(settings);
    if ($('shareLayouts')) $('shareLayouts').checked = opts.layouts;
    if ($('shareLog')) $('shareLog').checked = opts.log;
    if ($('shareInstall')) $('shareInstall').checked = opts.install;
    setHTML($('shareInstallHint'), installHint(opts.install, status, fixedUrl));
  }

  // ---- links (step 3) ----
  // The cards are redrawn on every poll; a link's code is made once.
  var qrMade = {};
  function qrSvg(text) {
    if (Object.prototype.hasOwnProperty.call(qrMade, text)) return qrMade[text];
    var svg = '';
    try {
      var q = qrcode(0, 'M');
      q.addData(text);
      q.make();
      svg = q.createSvgTag({ cellSize: 4, margin: 0, scalable: true });
    } catch (e) { svg = ''; }
    qrMade[text] = svg;
    return svg;
  }

  function shareLinkCard(kind, base, isOnline) {
    var c = { kind: kind, base: base, online: !!isOnline };
    var link = cardLink(c);
    return '<div class="share-link' + (c.online ? ' online' : '') + '" data-kind="' + kind + '"><div class="qr">' + qrSvg(link) + '</div>' +
      '<div class="share-link-text"><div class="cap">' + esc(cardCaption(c)) + '</div><div class="url mono">' + esc(link) + '</div>' +
      '<div class="row"><button type="button" class="btn small" data-copy="' + esc(link) + '">Copy</button>' +
      '<button type="button" class="btn small" data-open="' + esc(link) + '">Open</button></div></div></div>';
  }

  function tunnelStateHtml(running, t) {
    if (t.state === 'off') return running ? '' : 'Start sharing first.';
    if (t.state === 'downloading') return 'Downloading cloudflared…';
    if (t.state === 'starting') return 'Connecting to Cloudflare…';
    if (t.state === 'on') {
      var h = '<span class="chip good">ONLINE</span>';
      if (str(t.error) !== '') h += ' <span class="muted">' + esc(t.error) + '</span>';
      if (liveLink) {
        h += ' <span>Permanent link: <b>' + esc(liveLink.hostname) + '</b></span>';
        if (liveLink.canRename === true) h += ' <button type="button" class="btn small" id="shareRename" title="You can change the name once">Change name…</button>';
      }
      return h;
    }
    return '<span class="chip bad">Error</span> ' + esc(t.error);
  }

  function renderShareStatus() {
    var S = status || {}, T = tunnelOf(S), running = !!S.running;
    show($('btnWebStart'), !running);
    show($('btnWebStop'), running);
    setText($('webClients'), running ? (Number(S.clients) || 0) + ' watching' : '');
    ['webPort', 'webLan', 'pwControl', 'pwView'].forEach(function (id) { if ($(id)) $(id).disabled = running; });
    if ($('btnTunnelStart')) $('btnTunnelStart').disabled = goOnlineDisabled(S);
    show($('btnTunnelStart'), T.state !== 'on');
    show($('btnTunnelStop'), T.state !== 'off');
    setHTML($('tunnelState'), tunnelStateHtml(running, T));
    setText($('svcHint'), 'http://localhost:' + (S.port ? S.port : portOf($('webPort') ? $('webPort').value : '')));
    setHTML($('shareState'), running
      ? (T.state === 'on' ? '<span class="chip good">ONLINE</span>' : '<span class="chip good">SHARING ON THIS NETWORK</span>')
      : '<span class="muted">Not sharing</span>');
    var cards = cardsOf(S);
    setHTML($('shareLinks'), cards.map(function (c) { return shareLinkCard(c.kind, c.base, c.online); }).join(''));
    setText($('stConnect'), connectCaption(S));
    setText($('stLinks'), running ? plural(cards.length, 'link') : 'After step 1');
    var stepBtn = document.querySelector('#shareSteps [data-step="connect"]');
    if (stepBtn) stepBtn.classList.toggle('done', running);
    show($('shareLinksEmpty'), !running);
    setText($('connectNext'), connectNextText(S));
    setText($('shareBadge'), badgeText(S));
    renderShareScreens(false);
    if (isShown()) drawContacts();
  }

  function showShareStep(step) {
    var panes = document.querySelectorAll('#shareModal [data-pane]');
    var has = Array.prototype.some.call(panes, function (p) { return p.getAttribute('data-pane') === step; });
    if (!has) step = 'connect';
    Array.prototype.forEach.call(panes, function (p) { show(p, p.getAttribute('data-pane') === step); });
    document.querySelectorAll('#shareSteps [data-step]').forEach(function (b) {
      var yes = b.getAttribute('data-step') === step;
      b.classList.toggle('on', yes);
      b.setAttribute('aria-selected', yes ? 'true' : 'false');
    });
    write({ step: step });
    var body = document.querySelector('#shareModal .body');
    if (body) body.scrollTop = 0;
  }

  function copyText(text) { UI.copyText(text, TOAST_MS); }

  function openLink(url) {
    if (!api.isDesktop) { root.open(url, '_blank'); return; }
    invoke('open_external', { url: url }).catch(function (e) { toast(errText(e)); });
  }

  function openAccess() {
    var b = $('btnAccess');
    show($('shareModal'), false);
    if (b) b.click();
    else toast('People & access is in the Share menu.');
  }

  function onClick(e) {
    var t = e.target;
    if (!t || !t.closest) return;
    var b = t.closest('[data-step]');
    if (b) { showShareStep(b.getAttribute('data-step')); return; }
    b = t.closest('[data-reveal]');
    if (b) {
      var f = $(b.getAttribute('data-reveal'));
      if (f) {
        f.type = f.type === 'password' ? 'text' : 'password';
        b.textContent = f.type === 'text' ? 'Hide' : 'Show';
      }
      return;
    }
    b = t.closest('[data-copy]');
    if (b) { copyText(b.getAttribute('data-copy')); return; }
    b = t.closest('[data-open]');
    if (b) { openLink(b.getAttribute('data-open')); return; }
    if (t.closest('#shareRename')) renameLink();
  }

  function openDialog() {
    var first = api.isDesktop ? pollShareStatus()
      : (toast('The live view and remote need the desktop app. Contact lists work here too.'), Promise.resolve());
    return first.then(function () {
      show($('shareModal'), true);
      showShareStep(status && status.running ? (STEPS.indexOf(settings.step) >= 0 ? settings.step : 'links') : 'connect');
      renderShareScreens(true);
      drawContacts();
      Promise.resolve().then(function () { return Hub.refresh(false); }).catch(function () {});
    });
  }

  // ---- start ----
  var ready = null;
  function init() {
    // The phones' options go out through the bridge as the snapshot's `share`.
    api.publishes('share', shareView);
    fillFields();
    if ($('shareModal') && $('btnShare')) bind();
    ready = loaded.then(function () {
      fillFields();
      renderShareStatus();
      if (!api.isDesktop) return undefined;
      setInterval(pollShareStatus, POLL_MS);
      // A page reloaded after its web process died finds its server still running: starting it
      // again would sign every phone out.
      return pollShareStatus().then(function () {
        if (settings.on === true && !(status && status.running)) return startSharing(true);
        return undefined;
      });
    });
  }

  // What other scripts read of sharing: the phones' options and the last server status.
  function shareView() { return viewOptions(settings); }
  root.ShareView = shareView;
  root.ShareStatus = function () { return status; };

  return Object.assign({
    init: init, open: openDialog, startSharing: startSharing, goOnline: goOnline, showShareStep: showShareStep,
    copyText: copyText, renderShareStatus: renderShareStatus, renderShareScreens: renderShareScreens,
    ready: function () { return ready; }
  }, logic);
})(typeof window !== 'undefined' ? window : globalThis);

if (typeof module !== 'undefined' && module.exports) module.exports = Share;
