/* "Send to people" in the sharing dialog (global `Contacts`): named lists of people with phone
 * numbers, kept per profile; the live link or the programme report sent one person at a time
 * through the operator's own WhatsApp or messaging app, or to everyone selected at once through
 * Halvicor Hub (`Hub.blast`). Names and numbers from imported files are escaped before markup. */
var Contacts = (function (root) {
  'use strict';
  /* global api, FileRead, Hub, ShareStatus, UI, ZQStore */

  var TE = typeof root.TimerEngine !== 'undefined' ? root.TimerEngine
    : typeof require === 'function' ? require('../../lib/engine.js') : null;
  var RV = typeof root.ReportView !== 'undefined' ? root.ReportView
    : typeof require === 'function' ? require('../../lib/report.js') : null;
  var Logic = typeof root.DeskLogic !== 'undefined' ? root.DeskLogic
    : typeof require === 'function' ? require('../../lib/desk.js') : null;
  var esc = Logic.esc;
  var Rows = typeof root.SheetRows !== 'undefined' ? root.SheetRows
    : typeof require === 'function' ? require('../../lib/sheetrows.js') : null;
  var Parser = typeof root.ProgrammeParser !== 'undefined' ? root.ProgrammeParser
    : typeof require === 'function' ? require('../../lib/parser.js') : null;

  var DASH = '\u2014';
  var BOOK_KEY = 'contacts';
  var PHONE_WORDS = ['phone', 'mobile', 'whats', 'number', 'tel', 'contact'];

  function str(v) { return v == null ? '' : String(v); }
  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function digits(s) { return str(s).replace(/\D+/g, ''); }

  var book = { lists: [], cc: '233', kind: 'link', link: '' };

  // ---- pure parts ---------------------------------------------------------------------------

  function normPhone(raw, cc) {
    var t = str(raw).trim();
    if (t === '') return '';
    var intl = t.charAt(0) === '+' || t.slice(0, 2) === '00';
    var n = digits(t);
    if (t.slice(0, 2) === '00') n = n.slice(2);
    var code = digits(cc != null ? cc : book.cc);
    if (!intl) {
      if (n.charAt(0) === '0') n = code + n.slice(1);
      else if (code !== '' && n.indexOf(code) !== 0 && n.length <= 10) n = code + n;
    }
    return n.length >= 10 && n.length <= 15 ? n : '';
  }

  function firstName(name) { var s = str(name).trim(); var i = s.search(/\s/); return i < 0 ? s : s.slice(0, i); }
  function personalMessage(text, name) { return str(text).trim().replace(/\{name\}/gi, function () { return firstName(name); }); }

  function smsParts(text) { var n = str(text).length; return n <= 160 ? 1 : Math.ceil(n / 153); }
  function counterText(text) {
    var p = smsParts(text);
    return str(text).length + ' characters \u00b7 ' + p + ' SMS' + (p > 1 ? ' messages' : '') + ' each';
  }

  function reportTextOf(state, now) {
    if (!state || !Array.isArray(state.items) || !state.items.length || !TE || typeof TE.report !== 'function') return '';
    var rep = TE.report(state, now);
    var t = rep.totals;
    var fmt = TE.fmtTime;
    var lines = ['*' + str(state.title) + '* \u2014 programme report'];
    lines.push(RV && typeof RV.summaryLine === 'function' ? str(RV.summaryLine(rep)) : '');
    lines.push('Planned ' + fmt(t.plannedStart) + '\u2013' + fmt(t.plannedEnd) + ' \u00b7 Actual ' +
      fmt(t.actualStart) + '\u2013' + fmt(t.actualEnd));
    lines.push('Items: ' + t.completed + '/' + t.items + ' done' +
      (t.overran > 0 ? ' \u00b7 ' + t.overran + ' overran (total ' + TE.fmtDuration(t.overtimeMs) + ')' : '') +
      (t.savedMs > 0 ? ' \u00b7 ' + TE.fmtDuration(t.savedMs) + ' saved' : ''));
    if (rep.worst.length) {
      lines.push('Biggest overruns: ' + rep.worst.map(function (r) {
        return str(r.title) + ' (+' + TE.fmtDuration(r.overtimeMs) + ')';
      }).join(', '));
    }
    lines.push('');
    rep.rows.forEach(function (r) {
      if (r.actualMs == null) return;
      lines.push(r.index + '. ' + str(r.title) + ' \u2014 ' + TE.fmtDuration(r.actualMs) +
        (r.overtimeMs > 999 ? ' (+' + TE.fmtDuration(r.overtimeMs) + ')' : ''));
    });
    lines.push('');
    lines.push('\u2014 Halvicor Zivoridor');
    return lines.filter(function (l, i) { return !(l === '' && i > 0 && lines[i - 1] === ''); }).join('\n');
  }

  // Rows of cell texts → {name, phone} pairs to add, or a failure text. `emptySheet` names the
  // first sheet when it was read empty while a later one holds rows.
  function importRows(rows, cc, emptySheet) {
    if (!rows.length) {
      return { error: emptySheet ? 'the first sheet, \u201c' + emptySheet + '\u201d, is empty' : 'the file is empty' };
    }
    var head = rows[0].map(function (c) { return str(c).toLowerCase(); });
    var phoneCol = -1;
    var nameCol = -1;
    head.some(function (c, i) {
      if (PHONE_WORDS.some(function (w) { return c.indexOf(w) >= 0; })) { phoneCol = i; return true; }
      return false;
    });
    var data;
    if (phoneCol >= 0) {
      nameCol = head.findIndex(function (c) { return c.indexOf('name') >= 0; });
      data = rows.slice(1);
    } else {
      data = rows;
      phoneCol = rows[0].findIndex(function (c) { return normPhone(c, cc) !== ''; });
      if (phoneCol >= 0) nameCol = rows[0].findIndex(function (c, i) { return i !== phoneCol && /\p{L}/u.test(str(c)); });
    }
    if (phoneCol < 0) return { error: 'no phone number column found' };
    var out = [];
    data.forEach(function (r) {
      var raw = str(r[phoneCol]).trim();
      if (raw === '') return;
      out.push({ name: nameCol >= 0 ? str(r[nameCol]) : '', raw: raw });
    });
    return { people: out };
  }

  // The first sheet of a chosen file as rows of cell texts, and the name of that sheet when it
  // is empty while a later one is not. A plain .xlsx is read without building a workbook
  // (SheetRows), which keeps a 10,000-row import from costing the page a hundred megabytes. A
  // text file is decoded first (UTF-8 or UTF-16), as SheetJS would take its bytes one by one.
  function readSheet(name, bytes, X) {
    var data = /\.(csv|txt|tsv)$/i.test(name || '') ? Parser.decodeText(bytes) : bytes;
    var rows = Rows.read(data, X);
    return { rows: rows, emptySheet: rows.length ? null : Rows.emptyFirst(data, X) };
  }

  function linkChoicesOf(publicUrl, web) {
    var out = [];
    if (publicUrl) out.push({ url: publicUrl, label: 'Halvicor Hub live page (works anywhere)' });
    if (web && web.running) {
      var tun = isRecord(web.tunnel) ? web.tunnel : {};
      if (tun.state === 'on' && typeof tun.url === 'string' && tun.url !== '') {
        out.push({ url: tun.url + '/web/view.html', label: 'Online link (works anywhere, changes when you go online again)' });
      }
      (Array.isArray(web.lan_urls) ? web.lan_urls : []).forEach(function (u) {
        if (typeof u === 'string' && u !== '') out.push({ url: u + '/web/view.html', label: 'This network only (Wi-Fi in the building)' });
      });
    }
    return out;
  }

  function chatLink(via, phone, text) {
    var t = encodeURIComponent(text);
    return via === 'sms' ? 'sms:+' + phone + '?&body=' + t : 'https://wa.me/' + phone + '?text=' + t;
  }

  var pure = { normPhone: normPhone, personalMessage: personalMessage, smsParts: smsParts, counterText: counterText,
    reportText: reportTextOf, importRows: importRows, readSheet: readSheet, linkChoices: linkChoicesOf, chatLink: chatLink };
  if (!root.document) return pure;

  // ---- the desk ----------------------------------------------------------------------------

  var $ = UI.$;
  function toast(t, ms) { UI.toast(t, ms); }

  var loaded = false;
  var state = null;
  var chosen = '';
  var selected = new Set();
  var edited = false;
  var walk = null;
  var saveTimer = null;

  function rid(prefix) {
    var r = '';
    for (var i = 0; i < 4; i++) r += Math.floor(Math.random() * 36).toString(36);
    return prefix + Date.now().toString(36) + r;
  }
  function current() {
    for (var i = 0; i < book.lists.length; i++) if (book.lists[i].id === chosen) return book.lists[i];
    return null;
  }

  function save() {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(function () {
      saveTimer = null;
      Promise.resolve().then(function () { return ZQStore.idb.set(BOOK_KEY, JSON.parse(JSON.stringify(book))); })
        .catch(function (e) { toast('Could not save contacts: ' + (e && e.message ? e.message : String(e))); });
    }, 200);
  }

  function publicUrl() { return Hub.publicUrl(); }
  function webStatus() {
    try { return ShareStatus(); } catch (e) { return null; }
  }
  function linkChoices() { return linkChoicesOf(publicUrl(), webStatus()); }

  function defaultMessage() {
    if (book.kind === 'report') return reportTextOf(state, Date.now());
    var ch = linkChoices();
    var link = ch.some(function (c) { return c.url === book.link; }) ? book.link : ch.length ? ch[0].url : '';
    var title = state && str(state.title) !== '' ? str(state.title) : 'our programme';
    return link ? title + ': follow the live countdown here ' + link
      : title + ': the live link appears here once Share is started.';
  }

  // Adds one person; answers 'added', 'dup' or 'bad'. `have` is the list's set of numbers.
  function addPerson(list, name, raw, have) {
    var phone = normPhone(raw);
    if (!phone) return 'bad';
    if (have.has(phone)) return 'dup';
    have.add(phone);
    list.people.push({ id: rid('p'), name: str(name).trim().slice(0, 80), phone: phone });
    return 'added';
  }
  function phonesOf(list) { return new Set(list.people.map(function (p) { return p.phone; })); }

  function addFromFields() {
    var list = current();
    var nameEl = $('pplName');
    var phoneEl = $('pplPhone');
    if (!list) return;
    if (phoneEl.value.trim() === '') { phoneEl.focus(); return; }
    var r = addPerson(list, nameEl.value, phoneEl.value, phonesOf(list));
    if (r === 'bad') { toast("That doesn't look like a phone number. Use 024 123 4567 or +233 24 123 4567."); return; }
    nameEl.value = '';
    phoneEl.value = '';
    nameEl.focus();
    save();
    render();
  }

  function importFile(file) {
    var list = current();
    if (!list || !file) return Promise.resolve();
    // Read in the reading worker (readSheet there); the list changes only once rows are back.
    return FileRead.read('contacts', file).then(function (got) {
      var r = importRows(got.rows, book.cc, got.emptySheet);
      if (r.error) throw new Error(r.error);
      var have = phonesOf(list);
      var ok = 0;
      var bad = 0;
      r.people.forEach(function (p) {
        if (addPerson(list, p.name, p.raw, have) === 'bad') bad += 1; else ok += 1;
      });
      save();
      render();
      toast('Imported ' + ok + ' contact' + (ok === 1 ? '' : 's') +
        (bad > 0 ? ', skipped ' + bad + ' without a usable number' : '') + (got.notice ? '; ' + got.notice : ''), 5000);
    }).catch(function (e) {
      toast(e && e.whole ? e.message : 'Could not import ' + file.name + ': ' + (e && e.message ? e.message : String(e)), 5000);
    });
  }

  function openChat(person, via) {
    var text = personalMessage($('pplMsg').value, person.name);
    if (text === '') { toast('Write a message first'); return false; }
    var url = chatLink(via, person.phone, text);
    if (api.isDesktop) {
      Promise.resolve().then(function () { return api.invoke('open_external', { url: url }); })
        .catch(function (e) { toast(e && e.message ? e.message : String(e)); });
    } else {
      root.open(url, '_blank', 'noopener');
    }
    return true;
  }

  function selectedPeople() {
    var list = current();
    return list ? list.people.filter(function (p) { return selected.has(p.id); }) : [];
  }

  function drawWalk() {
    var bar = $('pplWalk');
    if (!walk) { UI.show(bar, false); return; }
    var p = walk.people[walk.pos];
    var who = p.name ? p.name : '+' + p.phone;
    UI.show(bar, true);
    $('pplWalkInfo').textContent = 'Opened ' + (walk.via === 'sms' ? 'Messages' : 'WhatsApp') + ' for ' + who + ' (' +
      (walk.pos + 1) + ' of ' + walk.people.length + '). Press Send there, then come back.';
    var nxt = walk.people[walk.pos + 1];
    $('pplWalkNext').textContent = nxt ? 'Next: ' + (nxt.name || '+' + nxt.phone) + ' \u25b6' : 'Finish';
  }
  function walkStep() {
    if (!walk) return;
    if (walk.pos >= walk.people.length) {
      walk = null;
      drawWalk();
      toast('Done: everyone selected has been opened');
      return;
    }
    openChat(walk.people[walk.pos], walk.via);
    drawWalk();
  }

  // Only the rows in view (and a margin) are in the page: thousands of rows with four
  // controls each take seconds to lay out.
  var ROW_H = 30;
  var ROW_MARGIN = 20;
  function rowHtml(p) {
    return '<div class="ppl-row" data-id="' + esc(p.id) + '" style="height:' + ROW_H + 'px;box-sizing:border-box">' +
      '<input type="checkbox" data-a="sel"' + (selected.has(p.id) ? ' checked' : '') + '> <bdi class="ppl-name">' +
      esc(p.name || DASH) + '</bdi> <bdi class="ppl-phone" dir="ltr">+' + esc(p.phone) + '</bdi> ' +
      '<button type="button" class="btn small" data-a="wa">WhatsApp</button>' +
      '<button type="button" class="btn small" data-a="sms">SMS</button>' +
      '<button type="button" class="btn small" data-a="rm" title="Remove">\u2715</button></div>';
  }
  function drawRows(list) {
    var box = $('pplRows');
    var view = box.clientHeight || 240;
    var first = Math.max(0, Math.floor(box.scrollTop / ROW_H) - ROW_MARGIN);
    var last = Math.min(list.people.length, Math.ceil((box.scrollTop + view) / ROW_H) + ROW_MARGIN);
    var out = [];
    for (var i = first; i < last; i++) out.push(rowHtml(list.people[i]));
    UI.setHTML(box, '<div class="ppl-rows-all" style="position:relative;height:' + list.people.length * ROW_H + 'px">' +
      '<div style="position:absolute;left:0;right:0;top:' + first * ROW_H + 'px">' + out.join('') + '</div></div>');
  }

  function render() {
    var panel = $('peoplePanel');
    if (!loaded || !panel || !$('pplList')) return;
    var list = current();
    if (!list && book.lists.length) { chosen = book.lists[0].id; list = book.lists[0]; }
    UI.setHTML($('pplList'), book.lists.length
      ? book.lists.map(function (l) {
        return '<option value="' + esc(l.id) + '"' + (l.id === chosen ? ' selected' : '') + '>' + esc(l.name) +
          ' (' + l.people.length + ')</option>';
      }).join('')
      : '<option value="">\u2014 no lists yet \u2014</option>');
    ['pplRen', 'pplDel', 'pplImport', 'pplAddBtn', 'pplSelAll'].forEach(function (id) { $(id).disabled = !list; });
    if (document.activeElement !== $('pplCc')) $('pplCc').value = book.cc;
    var rows = $('pplRows');
    if (!list) {
      UI.setHTML(rows, '<p class="help">Make a list first (for example "Ushers", "Choir" or "Pastors"), then add people or import a spreadsheet.</p>');
    } else if (!list.people.length) {
      UI.setHTML(rows, '<p class="help">No one in this list yet. Add someone above, or import an Excel / CSV file with name and phone columns.</p>');
    } else {
      drawRows(list);
    }
    var n = selectedPeople().length;
    $('pplSelAll').checked = !!list && list.people.length > 0 && n === list.people.length;
    $('pplSelInfo').textContent = n + ' selected';
    $('pplOneByOne').disabled = n === 0;
    $('pplBlast').disabled = n === 0;
    var hubReady = Hub.ready();
    $('pplBlast').title = hubReady ? 'Send to everyone selected through Halvicor Hub'
      : 'Set up Halvicor Hub below to send to a whole list at once';
    Array.prototype.forEach.call($('pplKind').querySelectorAll('[data-k]'), function (b) {
      b.classList.toggle('primary', b.getAttribute('data-k') === book.kind);
    });
    UI.show($('pplLinkRow'), book.kind === 'link');
    var ch = linkChoices();
    UI.setHTML($('pplLink'), ch.length
      ? ch.map(function (c) {
        return '<option value="' + esc(c.url) + '"' + (c.url === book.link ? ' selected' : '') + '>' + esc(c.label) + '</option>';
      }).join('')
      : '<option value="">Start sharing (above) to get a link</option>');
    var msg = $('pplMsg');
    if (!edited) msg.value = defaultMessage();
    $('pplCount').textContent = counterText(msg.value);
    UI.setHTML($('pplQueue'), Hub.queueInfo());
    drawWalk();
  }

  function changed() { save(); render(); }

  function bind() {
    var on = UI.on;
    on($('pplList'), 'change', function () { chosen = $('pplList').value; selected.clear(); render(); });
    on($('pplNew'), 'click', function () {
      UI.ask('Name the new list (for example "Ushers" or "Pastors"):', 'Create', false, '').then(function (name) {
        if (!name) return;
        var l = { id: rid('l'), name: name, people: [] };
        book.lists.push(l);
        chosen = l.id;
        selected.clear();
        changed();
      });
    });
    on($('pplRen'), 'click', function () {
      var l = current();
      if (!l) return;
      UI.ask('Rename the list:', 'Rename', false, l.name).then(function (name) {
        if (!name) return;
        l.name = name;
        changed();
      });
    });
    on($('pplDel'), 'click', function () {
      var l = current();
      if (!l) return;
      var k = l.people.length;
      UI.ask('Delete the list "' + l.name + '" and its ' + k + ' contact' + (k === 1 ? '' : 's') + "? This can't be undone.",
        'Delete', true).then(function (yes) {
        if (!yes) return;
        book.lists = book.lists.filter(function (x) { return x !== l; });
        chosen = book.lists.length ? book.lists[0].id : '';
        selected.clear();
        changed();
      });
    });
    on($('pplImport'), 'click', function () { $('pplFile').value = ''; $('pplFile').click(); });
    on($('pplFile'), 'change', function () { var f = $('pplFile').files[0]; if (f) importFile(f); });
    on($('pplCc'), 'input', function () {
      var el = $('pplCc');
      var v = digits(el.value).slice(0, 4);
      if (el.value !== v) el.value = v;
      book.cc = v;
      save();
    });
    on($('pplAddBtn'), 'click', addFromFields);
    ['pplName', 'pplPhone'].forEach(function (id) {
      on($(id), 'keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); addFromFields(); } });
    });
    on($('pplSelAll'), 'change', function () {
      var l = current();
      selected.clear();
      if ($('pplSelAll').checked && l) l.people.forEach(function (p) { selected.add(p.id); });
      render();
    });
    on($('pplRows'), 'scroll', function () { var l = current(); if (l && l.people.length) drawRows(l); });
    on($('pplRows'), 'click', function (e) {
      var b = e.target.closest('[data-a]');
      var row = e.target.closest('.ppl-row');
      var l = current();
      if (!b || !row || !l) return;
      var id = row.getAttribute('data-id');
      var p = l.people.find(function (x) { return x.id === id; });
      if (!p) return;
      var a = b.getAttribute('data-a');
      if (a === 'sel') { if (b.checked) selected.add(id); else selected.delete(id); render(); }
      else if (a === 'rm') { l.people = l.people.filter(function (x) { return x !== p; }); selected.delete(id); changed(); }
      else openChat(p, a === 'sms' ? 'sms' : 'wa');
    });
    on($('pplKind'), 'click', function (e) {
      var b = e.target.closest('[data-k]');
      if (!b) return;
      book.kind = b.getAttribute('data-k') === 'report' ? 'report' : 'link';
      edited = false;
      changed();
    });
    on($('pplLink'), 'change', function () { book.link = $('pplLink').value; edited = false; changed(); });
    on($('pplMsg'), 'input', function () { edited = true; $('pplCount').textContent = counterText($('pplMsg').value); });
    on($('pplReset'), 'click', function () { edited = false; render(); });
    on($('pplOneByOne'), 'click', function () {
      var people = selectedPeople();
      if (!people.length) return;
      walk = { people: people, pos: 0, via: $('pplVia').value === 'sms' ? 'sms' : 'wa' };
      walkStep();
    });
    on($('pplWalkNext'), 'click', function () { if (walk) { walk.pos += 1; walkStep(); } });
    on($('pplWalkStop'), 'click', function () { walk = null; drawWalk(); });
    on($('pplBlast'), 'click', function () {
      var people = selectedPeople();
      if (!people.length) return;
      if (!Hub.ready()) {
        toast('Sending to a whole list at once needs Halvicor Hub. Set it up under "Halvicor Hub" below.', 5000);
        return;
      }
      var msg = $('pplMsg').value;
      var l = current();
      Hub.blast({
        channel: $('pplVia').value === 'sms' ? 'sms' : 'whatsapp',
        people: people.map(function (p) { return { name: p.name, phone: p.phone, text: personalMessage(msg, p.name) }; }),
        listName: l ? l.name : ''
      });
    });
  }

  function loadBook() {
    var read = Promise.resolve().then(function () { return ZQStore.idb.get(BOOK_KEY); });
    return read.catch(function () { return null; }).then(function (v) {
      if (isRecord(v) && Array.isArray(v.lists)) {
        book = { lists: [], cc: '233', kind: 'link', link: '' };
        Object.keys(v).forEach(function (k) { book[k] = v[k]; });
        book.lists = v.lists.filter(isRecord).map(function (l) {
          return { id: str(l.id), name: str(l.name), people: Array.isArray(l.people) ? l.people.filter(isRecord) : [] };
        });
      }
      loaded = true;
      render();
    });
  }

  function modalOpen() { var m = $('shareModal'); return !!m && !m.classList.contains('hidden'); }

  var first = true;
  function onState(p) {
    if (!p || !p.state) return;
    state = p.state;
    if (first) { first = false; loadBook(); return; }
    if (modalOpen()) render();
  }
  function init() {
    if ($('peoplePanel') && $('pplList')) bind();
    api.onState(onState);
    Promise.resolve(api.getState()).then(onState).catch(function () {});
  }

  var Contacts = {
    init: init,
    render: render,
    normPhone: normPhone,
    reportText: function () { return reportTextOf(state, Date.now()); },
    personalMessage: personalMessage,
    linkChoices: linkChoices,
    defaultMessage: defaultMessage,
    openChat: openChat,
    importFile: importFile,
    book: function () { return book; }
  };
  return Contacts;
})(typeof globalThis !== 'undefined' ? globalThis : this);
if (typeof module !== 'undefined') module.exports = Contacts;
