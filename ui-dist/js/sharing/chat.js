/* Desk chat: the conversation with the people on the phone pages. Phone messages arrive
 * relayed by the server; the desk's own and the stored ones go back out as the chat blob,
 * which the server cuts per viewer. */
var Chat = (function (root) {
  'use strict';
  /* global api, Access, ChatLib, ChatNameKeys, TextKit, UI, ZQStore */

  var MAX_KEPT = 200, MAX_TEXT = 500, MAX_NAME = 40;

  var TK = typeof TextKit !== 'undefined' ? TextKit
    : typeof require === 'function' ? require('../../lib/text.js') : null;
  var cut = TK.cut;

  function addressChatMessage(m, resolve, people, deskPerson) {
    if (!resolve) return m;
    var p = ChatLib.resolveTo(m.text, people);
    if (p && p.id !== m.pass && !(p.id === 'desk' && m.role === 'desk')) {
      m.to = p.id;
      m.toName = p.name;
    }
    return m;
  }

  // Bidi controls in a name would turn round what is shown after it; the name shows as typed.
  var BIDI = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

  // A relayed phone message as the desk stores it, or null when it has no text.
  function fromPhone(m) {
    m = m || {};
    var text = cut(m.text == null ? '' : String(m.text), MAX_TEXT).trim();
    if (!text) return null;
    var pass = typeof m.pass === 'string' && m.pass ? m.pass : null;
    var out = { who: cut(m.who == null ? 'Guest' : String(m.who).replace(BIDI, ''), MAX_NAME), text: text, role: m.role === 'control' ? 'control' : 'view' };
    if (pass) out.pass = pass;
    return out;
  }

  function inRanges(rs, c) {
    var lo = 0, hi = rs.length - 1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (c < rs[mid][0]) hi = mid - 1;
      else if (c > rs[mid][1]) lo = mid + 1;
      else return true;
    }
    return false;
  }

  // A name's comparison keys, step for step as the back end's (src/base/namekey.cpp): NFKC,
  // invisible characters dropped, runs of white space and blank-looking characters one space;
  // `folded` is the confusables skeleton of the case-folded text, `cased` the skeleton taken
  // before folding (so a capital I meets the l it looks like), folded, and its skeleton again.
  // The tables (js/sharing/namekeys.js) are generated at build time from the ICU the back end
  // uses, so both sides map every character alike. On the page they are `ChatNameKeys`, taken
  // below once there is a document; node passes its own.
  var pageTables = null;
  function nameKeys(name, tables) {
    var t = tables || pageTables;
    var s = String(name === null || name === undefined ? '' : name).normalize('NFKC');
    if (!t) { s = s.trim().toLowerCase(); return { folded: s, cased: s }; }  // without the tables: the plain comparison
    var out = '', gap = false, ch;
    for (ch of s) {
      var c = ch.codePointAt(0);
      if (inRanges(t.drop, c)) continue;
      if (inRanges(t.space, c)) { gap = true; continue; }
      if (gap && out) out += ' ';
      gap = false;
      out += ch;
    }
    function mapped(text, table) {
      var r = '', m;
      for (var x of text) { m = table[x.codePointAt(0)]; r += m === undefined ? x : m; }
      return r;
    }
    function skeleton(text) { return mapped(text.normalize('NFD'), t.skel).normalize('NFD'); }
    return { folded: skeleton(mapped(out, t.fold)), cased: skeleton(mapped(skeleton(out), t.fold)) };
  }
  function nameKey(name, tables) { return nameKeys(name, tables).folded; }
  function alike(a, b) { return a.folded !== '' && (a.folded === b.folded || a.cased === b.cased); }

  // The name without what shows nothing at its start and without the desk's mark there, which a
  // zero-width character before it would otherwise hide from the comparison.
  var MARK = '\u{1F39B}';
  function unmarked(name, tables) {
    var t = tables || pageTables, s = String(name === null || name === undefined ? '' : name);
    for (;;) {
      var cp = s.codePointAt(0);
      if (cp === undefined) return s;
      var blank = /\s/.test(s.charAt(0)) || (t && (inRanges(t.drop, cp) || inRanges(t.space, cp)));
      if (!blank && s.indexOf(MARK) !== 0) return s;
      s = s.slice(cp > 0xFFFF ? 2 : 1);
    }
  }

  // The server keeps pass holders' names and "Control desk" for their owners; only the desk knows
  // the name it chats under, so a sender without a pass who takes it (or a name that reads the
  // same) is shown as a guest.
  function asGuestIfDesk(m, deskName, tables) {
    var who = unmarked(m.who, tables);
    if (!m.pass && m.role !== 'desk' && alike(nameKeys(who, tables), nameKeys(deskName, tables))) {
      m.who = cut(who, 32).trim() + ' (guest)';
    }
    return m;
  }

  // How a message came, for its chip and pop-up: a crew pass's name is the pass holder's own,
  // so its messages say so and a guest's (plain live view) cannot look the same.
  function via(m) { return m.pass ? 'crew pass' : m.role === 'control' ? 'remote' : 'live view'; }

  var logic = { addressChatMessage: addressChatMessage, fromPhone: fromPhone, asGuestIfDesk: asGuestIfDesk, nameKey: nameKey, nameKeys: nameKeys, via: via, cut: cut };
  if (typeof document === 'undefined') return logic;

  pageTables = ChatNameKeys;
  var L = ChatLib, $ = UI.$, on = UI.on;
  var list = [], name = '', seen = 0, sharing = false, connected = 0, audio = null, built = false;

  function read(k) { try { return JSON.parse(ZQStore.get(k)); } catch (e) { return null; } }
  function write(k, v) { ZQStore.set(k, v); } // refused: kept in memory

  function deskName() { return name || 'Control desk'; }
  function deskPerson() { return { id: 'desk', name: deskName() }; }
  function people() {
    return Access.chatPeople().concat([deskPerson()]);
  }
  function known() {
    var out = [], seenN = {};
    L.names(list).concat(people().map(function (p) { return p.name; })).concat([deskName()]).forEach(function (n) {
      if (n && !seenN[n]) { seenN[n] = true; out.push(n); }
    });
    return out;
  }
  function tabShown() { var t = $('tabChat'); return !!t && !t.classList.contains('hidden'); }

  function save() { write('zq-chat', JSON.stringify(list)); }
  function publish() { try { api.publishWeb(); } catch (e) { /* next change */ } }

  function add(m) {
    var t = Date.now();
    m.id = 'm' + t.toString(36) + Math.floor(Math.random() * 46656).toString(36).padStart(3, '0');
    m.at = t;
    list.push(m);
    if (list.length > MAX_KEPT) list = list.slice(list.length - MAX_KEPT);
    save();
    publish();
    renderChat();
    return m;
  }

  function receive(raw) {
    var m = fromPhone(raw);
    if (!m) return;
    asGuestIfDesk(m, deskName());
    var stored = add(addressChatMessage(m, !!m.pass || m.role === 'control', people()));
    var tagged = L.mentions(stored, deskPerson());
    if (tabShown() && document.visibilityState === 'visible' && document.hasFocus()) {
      if (tagged) L.alert(L.colour(stored.who), true);
    } else showChatPopup(stored, tagged);
  }

  function hm(ms) { return UI.dateText(ms, { hour: '2-digit', minute: '2-digit' }); }

  function build() {
    if (built) return;
    var tab = $('tabChat');
    if (!tab) return;
    built = true;
    L.css();
    tab.innerHTML = '<div class="chat-head"><b>Chat</b> <span id="chatWho"></span>' +
      '<label class="chat-name">Your name <input class="field" id="chatName" maxlength="40" placeholder="Control desk"></label>' +
      '<button type="button" class="btn" id="chatShare" title="Live view and phone remote: share the link so people can join the chat">Share…</button>' +
      '<button type="button" class="btn" id="chatClear" title="Clear the conversation for everyone">Clear</button></div>' +
      '<div class="chat-list" id="chatList"></div><form id="chatForm" class="chat-form">' +
      '<input class="field" id="chatText" maxlength="500" autocomplete="off" placeholder="Message everyone on the live view and phone remote · start with @ to message one person">' +
      '<button type="submit" class="btn primary">Send</button></form>';
    $('chatName').value = name;
    ['chatName', 'chatText'].forEach(function (id) { on($(id), 'keydown', function (e) { e.stopPropagation(); }); });
    on($('chatName'), 'change', function () { name = $('chatName').value.trim(); write('zq-chat-name', JSON.stringify(name)); renderChat(); });
    on($('chatShare'), 'click', function () { var b = $('btnShare'); if (b) b.click(); });
    on($('chatClear'), 'click', clear);
    on($('chatForm'), 'submit', function (e) { e.preventDefault(); send(); });
    L.picker($('chatText'), known);
  }

  function send() {
    var field = $('chatText');
    var text = field.value.trim();
    if (!text) return Promise.resolve();
    var named = L.resolveTo(text, known().map(function (n) { return { name: n }; }));
    var go = Promise.resolve(true);
    if (named && !L.resolveTo(text, people())) {
      go = UI.ask(named.name + ' has no pass with chat, so this can\'t be private: everyone in the chat will see it. Send anyway?', 'Send to everyone');
    }
    return go.then(function (yes) {
      if (!yes) return;
      add(addressChatMessage({ who: deskName(), text: text, role: 'desk' }, true, people()));
      field.value = '';
    });
  }

  function clear() {
    if (!list.length) return;
    UI.ask('Clear the whole conversation, for everyone?', 'Clear', true).then(function (yes) {
      if (!yes) return;
      list = [];
      save();
      publish();
      renderChat();
    });
  }

  function renderChat() {
    build();
    var box = $('chatList');
    if (!box) return;
    var nearBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 60;
    var names = known(), me = deskPerson(), h = '', lastDay = '';
    list.forEach(function (m) {
      var d = new Date(m.at);
      var day = d.toDateString();
      if (day !== lastDay) {
        lastDay = day;
        h += '<div class="chat-day">' + UI.esc(UI.dateText(m.at, { weekday: 'long', day: 'numeric', month: 'short' })) + '</div>';
      }
      var cls = 'chat-m' + (m.role === 'desk' ? ' mine' : '') + (m.role !== 'desk' && L.mentions(m, me) ? ' chl-me' : '');
      var meta = (m.role === 'desk' ? '🎛 ' : '') + '<b><bdi>' + UI.esc(m.who) + '</bdi></b>';
      if (m.role !== 'desk') meta += ' <span class="chip' + (m.pass ? ' chat-pass' : '') + '">' + via(m) + '</span>';
      if (m.to) {
        meta += ' <span class="chl-dm" title="' + UI.esc('Private: only ' + m.who + ', ' + m.toName + ' and the control desk see it') +
          '">🔒 to <bdi>' + UI.esc(m.to === 'desk' ? 'the desk' : m.toName) + '</bdi></span>';
      }
      meta += ' · ' + hm(m.at);
      h += '<div class="' + cls + '" style="' + UI.esc(L.style(m.who)) + '"><div class="chat-meta">' + meta + '</div><div class="chat-text" dir="auto">' +
        L.html(m.text, names) + '</div></div>';
    });
    if (!list.length) {
      h = '<div class="chat-empty">💬<br><b>No messages yet</b><br>' + (sharing
        ? 'People on the live view or phone remote tap 💬 to write to you. Your messages reach all of them.'
        : 'Turn on Share (live view and phone remote) so people can join. They tap 💬 on their phone or browser to write to you.') + '</div>';
    }
    UI.setHTML(box, h);
    var shown = tabShown();
    if (nearBottom || shown) box.scrollTop = box.scrollHeight;
    if (shown && list.length) seen = Math.max(seen, list[list.length - 1].at);
    write('zq-chat-seen', String(seen));
    var unread = list.filter(function (m) { return m.at > seen && m.role !== 'desk'; });
    UI.setText($('chatBadge'), unread.length ? (unread.length > 9 ? '9+' : String(unread.length)) : '');
    var tb = document.querySelector('#mainTabs [data-tab="chat"]');
    if (tb) {
      tb.classList.toggle('chl-blink', unread.length > 0);
      if (unread.length) tb.style.setProperty('--c', L.colour(unread[unread.length - 1].who));
      else tb.style.removeProperty('--c');
    }
    UI.setText($('chatWho'), sharing ? '· ' + connected + ' connected' : '· sharing is off');
  }

  function chime() {
    try {
      var Ctx = root.AudioContext || root.webkitAudioContext;
      if (!Ctx) return;
      audio = audio || new Ctx();
      [[880, 0], [1320, 0.12]].forEach(function (t) {
        var at = audio.currentTime + t[1], o = audio.createOscillator(), g = audio.createGain();
        o.frequency.value = t[0];
        g.gain.setValueAtTime(0.0001, at);
        g.gain.exponentialRampToValueAtTime(0.08, at + 0.02);
        g.gain.exponentialRampToValueAtTime(0.0001, at + 0.25);
        o.connect(g);
        g.connect(audio.destination);
        o.start(at);
        o.stop(at + 0.26);
      });
    } catch (e) { /* no sound here */ }
  }

  function showChatPopup(m, tagged) {
    var box = $('chatPops');
    if (!box) {
      box = document.createElement('div');
      box.id = 'chatPops';
      box.setAttribute('aria-live', 'polite');
      box.style.cssText = 'position:fixed;top:64px;right:16px;display:flex;flex-direction:column;gap:8px;max-width:360px;z-index:9000';
      document.body.appendChild(box);
    }
    var pop = document.createElement('div');
    pop.className = 'chat-pop chl-blink';
    pop.setAttribute('role', 'status');
    pop.setAttribute('style', L.style(m.who));
    var how = m.to ? '🔒 private' : m.pass ? 'crew pass' : m.role === 'control' ? 'phone remote' : 'live view';
    pop.innerHTML = '<div class="chat-pop-head">💬 <b><bdi>' + UI.esc(m.who) + '</bdi></b> ' + how + (tagged && !m.to ? ' · tagged you' : '') +
      ' · ' + hm(m.at) + ' <button type="button" class="chat-x" title="Dismiss" aria-label="Dismiss">✕</button></div>' +
      '<div class="chat-pop-text" dir="auto">' + UI.esc(m.text) + '</div><button type="button" class="btn sm chat-reply">Reply</button>';
    box.insertBefore(pop, box.firstChild);
    while (box.children.length > 4) box.lastChild.remove();
    var timer = null;
    function close() { pop.classList.add('out'); setTimeout(function () { pop.remove(); }, 250); }
    function arm() { clearTimeout(timer); timer = setTimeout(close, 10000); }
    arm();
    on(pop, 'mouseenter', function () { clearTimeout(timer); pop.classList.remove('chl-blink'); });
    on(pop, 'mouseleave', arm);
    on(pop, 'click', function (e) {
      if (e.target.closest('.chat-x')) { clearTimeout(timer); close(); return; }
      var tb = document.querySelector('#mainTabs [data-tab="chat"]');
      if (tb) tb.click();
      box.innerHTML = '';
    });
    L.alert(L.colour(m.who), tagged);
    if (!document.hasFocus()) {
      try {
        var w = root.HostApi && root.HostApi.window;
        if (w && typeof w.requestAttention === 'function') Promise.resolve(w.requestAttention(tagged ? 1 : 2)).catch(function () {});
      } catch (e) { /* ignored */ }
    }
    chime();
  }

  function pollChatStatus() {
    return Promise.resolve().then(function () { return api.invoke('web_status', {}); }).then(function (s) { sharing = !!(s && s.running); connected = (s && s.clients) || 0; },
      function () { sharing = false; }).then(renderChat);
  }

  function shown() {
    if (list.length) seen = Math.max(seen, list[list.length - 1].at);
    renderChat();
    var f = $('chatText');
    if (f) f.focus({ preventScroll: true });
  }

  function init() {
    api.publishes('chat', function () { return list; });
    api.receives('chat', receive);
    var stored = read('zq-chat');
    list = Array.isArray(stored) ? stored : [];
    var n = read('zq-chat-name');
    name = typeof n === 'string' ? n.trim() : '';
    seen = Number(read('zq-chat-seen')) || 0;
    build();
    renderChat();
    pollChatStatus();
    setInterval(pollChatStatus, 5000);
  }

  return Object.assign({ init: init, receive: receive, forWeb: function () { return list; }, shown: shown, send: send, deskName: deskName }, logic);
})(typeof window !== 'undefined' ? window : globalThis);

if (typeof module !== 'undefined' && module.exports) module.exports = Chat;
