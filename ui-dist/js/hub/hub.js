/* The desk's side of the online service (global `Hub`): whether it can be used, its panel at
 * the end of the sharing dialog, the permanent live page (publish, keep it up to date, stop),
 * the permanent live link for the tunnel, and bulk messages to contact lists with their jobs.
 * Every request goes through `callHub` and so through `HubKey.call`, which never rejects.
 * Everything the service answers is escaped before it goes into markup, and its addresses are
 * opened with open_external, never followed as links inside the desk. */
var Hub = (function (root) {
  'use strict';
  /* global api, Contacts, HubKey, UI, ZQStore */

  var Store = typeof ZQStore !== 'undefined' ? ZQStore
    : typeof require === 'function' ? require('../shell/store.js').create(root) : null;
  var TE = typeof root.TimerEngine !== 'undefined' ? root.TimerEngine
    : typeof require === 'function' ? require('../../lib/engine.js') : null;
  var Logic = typeof root.DeskLogic !== 'undefined' ? root.DeskLogic
    : typeof require === 'function' ? require('../../lib/desk.js') : null;
  var esc = Logic.esc;

  var JOBS_KEY = 'zq-hub-jobs';
  var JOBS_MAX = 10;
  var PUSH_MS = 3000;
  var RESEND_MS = 20000;
  var POLL_MS = 3000;
  var DAY_MS = 86400000;
  var NEEDS_DESKTOP = 'Halvicor Hub needs the desktop app.';

  function isRecord(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function str(v) { return v == null ? '' : String(v); }
  function plural(n, one, many) { return n === 1 ? one : many; }
  function hasStart(item) {
    return !!item && typeof item.plannedStart === 'number' && isFinite(item.plannedStart) && item.plannedStart !== 0;
  }
  function iso(ms) { return new Date(ms).toISOString(); }
  function recOf(state, id) {
    var recs = state && state.records;
    return isRecord(recs) && Object.prototype.hasOwnProperty.call(recs, str(id)) && isRecord(recs[str(id)]) ? recs[str(id)] : null;
  }

  // ---- pure parts ---------------------------------------------------------------------------

  // SMS parts: up to 160 UTF-16 units is one; longer texts go in parts of 153.
  function smsParts(text) {
    var n = str(text).length;
    return n <= 160 ? 1 : Math.ceil(n / 153);
  }

  // 31·h + c over the UTF-16 units, wrapped to signed 32 bits, read unsigned, in base 36.
  function hash36(text) {
    var h = 0;
    for (var i = 0; i < text.length; i++) h = (Math.imul(31, h) + text.charCodeAt(i)) | 0;
    return (h >>> 0).toString(36);
  }
  function dedupeKey(request, now) {
    return 'zq-' + hash36(JSON.stringify(request) + '|' + Math.floor(now / 300000));
  }

  // The request body of a bulk send, members in the order the service reads them.
  function bulkRequest(channel, people, config, senderId, now) {
    var req = {
      channel: channel,
      messages: people.map(function (p) { return { to: str(p.phone), name: str(p.name), text: str(p.text) }; })
    };
    if (channel === 'sms') {
      var sms = config && isRecord(config.sms) ? config.sms : null;
      if (sms && typeof sms.default === 'string' && sms.default !== '') req.provider = sms.default;
      if (typeof senderId === 'string' && senderId !== '') req.sender_id = senderId;
    }
    req.dedupe_key = dedupeKey(req, now);
    return req;
  }

  function shareId(title) {
    var base = str(title) !== '' ? str(title) : 'programme';
    return 'zq-' + base.toLowerCase().replace(/[^a-z0-9]+/g, '-').slice(0, 40);
  }

  // The programme and its live run as the live page shows them, at the time `now`.
  function sharePayload(state, now) {
    var items = state && Array.isArray(state.items) ? state.items : [];
    var running = !!state && state.status === 'running';
    var view = TE.view(state, now);
    var offset = 0;
    var liveId = null;
    var liveEnd = 0;
    var slots = [];
    items.forEach(function (it, i) {
      var rec = recOf(state, it.id);
      var ended = !!rec && rec.actualEnd != null;
      var skipped = !!rec && !!rec.skipped && rec.actualStart == null;
      var live = running && i === state.currentIndex;
      var ranSec = ended ? Math.round((rec.actualEnd - rec.actualStart - (Number(rec.pausedMs) || 0)) / 1000) : 0;
      var planned = Number(it.durationSec) || 0;
      var len;
      if (live) len = Math.round(view.allottedMs / 1000);
      else if (ended) len = ranSec;
      else if (skipped) len = 0;
      else len = planned;
      var clock = TE.isClock(it);
      var slot = {
        id: str(it.id),
        capture: str(it.title),
        description: str(it.description),
        contact: str(it.speaker),
        startOffsetSec: offset,
        durationSec: planned,
        endOffsetSec: offset + (len > 0 ? len : 0),
        status: skipped ? 'skipped' : ended ? 'completed' : live ? 'running' : 'pending',
        actualStartAt: rec && rec.actualStart != null ? iso(rec.actualStart) : null,
        actualEndAt: ended ? iso(rec.actualEnd) : null,
        overtimeSec: ended ? Math.max(0, ranSec - planned) : 0,
        countdownMode: clock ? 'time' : 'duration',
        countdownToTime: clock ? iso(it.plannedStart + planned * 1000) : ''
      };
      slots.push({ slot: slot, header: it.header, index: i });
      if (live) { liveId = slot.id; liveEnd = slot.endOffsetSec; }
      offset = slot.endOffsetSec;
    });

    var sections = [];
    var cur = { id: 's0', label: '', order: 0, color: '', slots: [] };
    slots.forEach(function (s) {
      var h = s.header;
      if (isRecord(h) && str(h.text).trim() !== '') {
        if (cur.slots.length) sections.push(cur);
        cur = { id: 's' + s.index, label: str(h.text), order: sections.length, color: str(h.color), slots: [] };
      }
      cur.slots.push(s.slot);
    });
    sections.push(cur);

    var elapsed;
    if (liveId !== null) elapsed = Math.max(0, liveEnd - Math.round(view.remainingMs / 1000));
    else if (state && state.status === 'finished' && slots.length) elapsed = slots[slots.length - 1].slot.endOffsetSec;
    else elapsed = 0;

    var status = running ? (state.paused ? 'paused' : 'running') : state && state.status === 'finished' ? 'finished' : 'idle';
    var first = null;
    for (var i = 0; i < items.length; i++) if (hasStart(items[i])) { first = items[i]; break; }
    var title = state ? str(state.title) : '';
    return {
      programme: {
        id: shareId(title),
        name: title !== '' ? title : 'Programme',
        eventDate: first ? iso(first.plannedStart).slice(0, 10) : '',
        anchorStart: state && state.startedAt != null ? iso(state.startedAt) : first ? iso(first.plannedStart) : '',
        sections: sections,
        revision: 1,
        updatedAt: iso(now)
      },
      runtime: {
        status: status,
        elapsedSec: elapsed,
        pausedAt: status === 'paused' && state.pausedAt != null ? iso(state.pausedAt) : null,
        pauseOffsetSec: 0,
        activeSlotId: liveId,
        startedAt: status === 'running' ? iso(now - elapsed * 1000) : null
      }
    };
  }

  function shareSignature(p) {
    return JSON.stringify([p.programme.sections, p.runtime.status, p.runtime.activeSlotId, Math.round(p.runtime.elapsedSec / 5)]);
  }

  var STATUS_WORDS = { queued: 'Waiting to start', sending: 'Sending', done: 'Sent', cancelled: 'Stopped',
    failed: 'Failed', gone: 'Finished' };

  // The recent jobs beside the contact lists: the last three of the past 24 hours, newest first.
  function queueHtml(jobs, states, now) {
    var recent = jobs.filter(function (j) { return now - (Number(j.at) || 0) < DAY_MS; }).slice(-3).reverse();
    if (!recent.length) return '';
    return recent.map(function (j) {
      var st = isRecord(states[j.id]) ? states[j.id] : {};
      var total = Number(st.total) || Number(j.total) || 0;
      var sent = Number(st.sent) || 0;
      var failed = Number(st.failed) || 0;
      var status = typeof st.status === 'string' && st.status !== '' ? st.status : 'queued';
      var word = Object.prototype.hasOwnProperty.call(STATUS_WORDS, status) ? STATUS_WORDS[status] : status;
      var pct = total > 0 ? Math.round((sent + failed) / total * 100) : 0;
      var stop = status === 'queued' || status === 'sending'
        ? ' <button type="button" class="btn small" data-hub-stop="' + esc(j.id) + '">Stop</button>' : '';
      return '<div class="hub-job" data-job="' + esc(j.id) + '"><div class="hub-job-line">' +
        (j.channel === 'whatsapp' ? 'WhatsApp' : 'SMS') + ' to "' + esc(j.list) + '": <b>' + esc(word) + '</b> ' +
        sent + '/' + total + (failed > 0 ? ' \u00b7 <span style="color:var(--danger,#e5484d)">' + failed + ' failed</span>' : '') +
        stop + '</div><div class="hub-bar" style="height:4px;background:rgba(127,127,127,.25);border-radius:2px">' +
        '<div style="height:100%;width:' + pct + '%;background:var(--accent,#3b82f6);border-radius:2px"></div></div></div>';
    }).join('');
  }

  var pure = { smsParts: smsParts, dedupeKey: dedupeKey, bulkRequest: bulkRequest, shareId: shareId,
    sharePayload: sharePayload, shareSignature: shareSignature, queueHtml: queueHtml };
  if (!root.document) return pure;

  // ---- the desk ----------------------------------------------------------------------------

  function toast(t, ms) { UI.toast(t, ms); }
  var $ = UI.$;

  var account = HubKey.load();
  var status = null;
  var messaging = null;
  var programme = null;

  function callHub(method, path, query, body) {
    if (!api.isDesktop) return Promise.resolve({ success: false, error: NEEDS_DESKTOP });
    return HubKey.call(method, path, query, body);
  }

  function ready() {
    return !!(status && status.configured) && typeof account.key === 'string' && account.key !== '';
  }

  function saveAccount(members) { account = HubKey.save(members); return account; }

  function loadMessagingConfig() {
    return callHub('GET', 'countdown/messaging-config').then(function (r) {
      if (r && r.success) messaging = r;
      else {
        var err = r && typeof r.error === 'string' ? r.error : '';
        messaging = { unavailable: (r && r.status === 404) || /unknown/i.test(err), error: err };
      }
    });
  }

  function refresh(reload) {
    if (!api.isDesktop) {
      status = { configured: false };
      render();
      return Promise.resolve();
    }
    return HubKey.status(!!reload, 6000).then(function (s) {
      status = s;
      account = HubKey.load();
      if (ready()) return loadMessagingConfig();
      messaging = null;
      return undefined;
    }).then(function () { render(); });
  }

  // ---- live page shares ----
  function storedShare() { return isRecord(account.share) && typeof account.share.token === 'string' ? account.share : null; }
  function publicUrl() {
    var s = storedShare();
    return s && ready() && typeof s.publicUrl === 'string' ? s.publicUrl : '';
  }
  function hasItems() { return !!programme && Array.isArray(programme.items) && programme.items.length > 0; }

  var lastSig = null;
  var lastSigAt = 0;
  var pushing = false;

  function publish() {
    if (!hasItems()) { toast('Load a programme first'); return Promise.resolve(); }
    var p = sharePayload(programme, Date.now());
    var body = { programme: p.programme, runtime: p.runtime, shared_by: HubKey.deviceName() };
    if (Object.prototype.hasOwnProperty.call(account, 'share')) body.share_token = storedShare() ? account.share.token : null;
    return callHub('POST', 'countdown/shares', null, body).then(function (r) {
      if (r && r.success) {
        var token = typeof r.token === 'string' ? r.token : str(r.shareToken);
        saveAccount({ share: { token: token, publicUrl: str(r.publicUrl) } });
        lastSig = null;
        render();
        toast('Live page published');
      } else {
        var why = r && r.status === 404 ? "the live page isn't switched on at Halvicor Hub yet."
          : r && r.error ? str(r.error) : 'unknown error';
        toast('Could not publish: ' + why, 6000);
      }
    });
  }

  function pushShareState() {
    var share = storedShare();
    if (!share || !account.key || !programme || pushing) return Promise.resolve();
    var p = sharePayload(programme, Date.now());
    var sig = shareSignature(p);
    if (sig === lastSig && Date.now() - lastSigAt < RESEND_MS) return Promise.resolve();
    pushing = true;
    return callHub('PUT', 'countdown/shares/' + encodeURIComponent(share.token) + '/state', null, p).then(function (r) {
      if (r && r.success) { lastSig = sig; lastSigAt = Date.now(); }
      else if (r && r.status === 404 && /not found/i.test(str(r.error))) {
        saveAccount({ share: null });
        render();
      }
    }).then(function () { pushing = false; }, function () { pushing = false; });
  }

  function unpublishShare() {
    var share = storedShare();
    if (!share) return Promise.resolve();
    return callHub('DELETE', 'countdown/shares/' + encodeURIComponent(share.token)).then(function () {
      saveAccount({ share: null });
      render();
    });
  }

  // ---- permanent live link ----
  function liveLink(port) {
    if (!ready()) return Promise.resolve({ success: false, code: 'not_registered' });
    return callHub('POST', 'countdown/live-link', null, { port: Number(port) });
  }
  function renameLiveLink(name) { return callHub('PUT', 'countdown/live-link', null, { name: name }); }

  // ---- bulk messages ----
  function readJobs() {
    try {
      var v = JSON.parse(Store.app.get(JOBS_KEY) || '[]');
      return Array.isArray(v) ? v.filter(isRecord) : [];
    } catch (e) { return []; }
  }
  function writeJobs(list) {
    Store.app.set(JOBS_KEY, JSON.stringify(list));
  }
  var jobStates = {};
  var pollTimer = null;

  function smsReady() { var s = messaging && isRecord(messaging.sms) ? messaging.sms : {}; return !!(s.mnotify || s.spryconnect); }
  function waReady() { return !!(messaging && isRecord(messaging.whatsapp) && messaging.whatsapp.configured === true); }

  function blast(opts) {
    var o = isRecord(opts) ? opts : {};
    var people = Array.isArray(o.people) ? o.people : [];
    if (!people.length) return Promise.resolve();
    var channel = o.channel === 'sms' ? 'sms' : 'whatsapp';
    if (channel === 'sms' && !smsReady()) { toast("SMS isn't set up on Halvicor Hub yet"); return Promise.resolve(); }
    if (channel === 'whatsapp' && !waReady()) { toast("WhatsApp isn't set up on Halvicor Hub yet"); return Promise.resolve(); }
    var n = people.length;
    var parts = smsParts(people[0].text);
    var listName = str(o.listName);
    var q = (channel === 'whatsapp' ? 'Send this WhatsApp message to ' : 'Send this SMS to ') + n +
      plural(n, ' person', ' people') + ' in "' + listName + '"?' +
      (channel === 'sms' && parts > 1 ? " It's long, so it counts as " + parts + ' SMS each.' : '');
    return UI.ask(q, 'Send', false).then(function (yes) {
      if (!yes) return undefined;
      var req = bulkRequest(channel, people, messaging, account.senderId, Date.now());
      return callHub('POST', 'countdown/messages', null, req).then(function (r) {
        if (!r || !r.success) {
          var why = r && r.status === 404 ? "sending to lists isn't switched on at Halvicor Hub yet."
            : r && r.error ? str(r.error) : 'unknown error';
          toast('Could not send: ' + why, 6000);
          return undefined;
        }
        var jobs = readJobs();
        jobs.push({ id: str(r.job_id), channel: channel, list: listName, total: n, at: Date.now() });
        writeJobs(jobs.slice(-JOBS_MAX));
        if (channel === 'sms' && typeof r.sent === 'number') {
          var sent = r.sent;
          var failed = typeof r.failed === 'number' ? r.failed : 0;
          var last = typeof r.last_error === 'string' && r.last_error !== '' ? r.last_error : '';
          var msg = failed > 0 && sent === 0 ? 'SMS not sent: ' + (last || 'the SMS provider refused it')
            : 'Sent ' + sent + ' SMS' + (failed > 0 ? ' \u00b7 ' + failed + ' failed' + (last ? ': ' + last : '') : '');
          toast(msg, failed > 0 ? 7000 : undefined);
        } else {
          var count = typeof r.queued === 'number' ? r.queued : n;
          toast('Sending ' + count + (channel === 'whatsapp' ? ' WhatsApp message' + (n === 1 ? '' : 's') : ' SMS'));
        }
        return pollJobs();
      });
    });
  }

  function unfinished(id) {
    var s = jobStates[id];
    return !s || s.status === 'queued' || s.status === 'sending';
  }

  function pollJobs() {
    if (pollTimer !== null) { clearTimeout(pollTimer); pollTimer = null; }
    var jobs = readJobs();
    var open = jobs.filter(function (j) { return unfinished(j.id); });
    var chain = Promise.resolve();
    open.forEach(function (j) {
      chain = chain.then(function () {
        return callHub('GET', 'countdown/messages/' + encodeURIComponent(j.id)).then(function (r) {
          if (r && r.success && isRecord(r.job)) jobStates[j.id] = r.job;
          else if (r && r.status === 404) jobStates[j.id] = { status: 'gone' };
        });
      });
    });
    return chain.then(function () {
      drawContacts();
      if (open.length) pollTimer = setTimeout(function () { pollTimer = null; pollJobs(); }, POLL_MS);
    });
  }

  function stopJob(id) {
    return UI.ask('Stop sending? Messages already sent stay sent; the rest are cancelled.', 'Stop sending', true).then(function (yes) {
      if (!yes) return undefined;
      return callHub('DELETE', 'countdown/messages/' + encodeURIComponent(id)).then(function (r) {
        if (!r || !r.success) toast('Could not stop: ' + (r && r.error ? str(r.error) : 'unknown error'));
        return pollJobs();
      });
    });
  }

  function queueInfo() { return queueHtml(readJobs(), jobStates, Date.now()); }

  // ---- the panel ----
  function drawContacts() { Contacts.render(); }

  function messagingLine() {
    if (messaging && messaging.unavailable) return 'Not switched on at Halvicor Hub yet.';
    if (messaging && messaging.whatsapp !== undefined) {
      return 'WhatsApp ' + (waReady() ? 'ready' : 'not set up') + ' \u00b7 SMS ' + (smsReady() ? 'ready' : 'not set up');
    }
    return 'Checking\u2026';
  }

  function render() {
    var el = $('hubPanel');
    if (!el) return;
    var h = ['<h3 class="hub-head">4 \u00b7 Halvicor Hub</h3>'];
    if (status && status.desktop === false || !api.isDesktop) {
      h.push('<p class="help">' + NEEDS_DESKTOP + '</p>');
    } else if (!ready()) {
      if (status && status.configured) {
        h.push('<div class="row hub-key"><input type="password" class="field" id="hubKey" autocomplete="off" ' +
          'placeholder="Account key" aria-label="Account key">' +
          '<button type="button" class="btn primary" id="hubKeySave">Save key</button>' +
          (account.key ? '<button type="button" class="btn" id="hubKeyClear">Remove key</button>' : '') + '</div>');
      } else if (account.key) {
        h.push('<div class="row hub-key"><button type="button" class="btn" id="hubKeyClear">Remove key</button></div>');
      }
    } else {
      var url = publicUrl();
      h.push('<div class="hub-row" id="hubLiveRow"><b>Permanent live page</b>' +
        '<p class="help">A link on Halvicor Hub\u2019s own site that never changes and works anywhere, without keeping Online on.</p>' +
        (url
          ? '<div class="row"><a href="#" class="hub-url" data-hub="open">' + esc(url) + '</a>' +
            '<button type="button" class="btn small" data-hub="copy">Copy</button>' +
            '<button type="button" class="btn small" data-hub="stop">Stop</button></div>'
          : '<div class="row"><button type="button" class="btn primary" data-hub="publish">Publish</button></div>') + '</div>');
      var ids = messaging && isRecord(messaging.sms) && Array.isArray(messaging.sms.senderIds) ? messaging.sms.senderIds : [];
      var from = '';
      if (ids.length) {
        from = ' <label>from <select id="hubSender">' + ids.map(function (s) {
          return '<option value="' + esc(s) + '"' + (str(s) === str(account.senderId) ? ' selected' : '') + '>' + esc(s) + '</option>';
        }).join('') + '</select></label>';
      }
      h.push('<div class="hub-row" id="hubSendRow"><b>Sending to lists</b><div class="hub-status" id="hubMsgStatus">' +
        esc(messagingLine()) + '</div>' + from + '</div>');
      h.push('<div class="row hub-key"><button type="button" class="btn small" id="hubKeyClear">Remove key</button></div>');
    }
    el.innerHTML = h.join('');
    drawContacts();
  }

  function onPanelClick(e) {
    var t = e.target;
    if (!t || !t.closest) return;
    if (t.closest('#hubKeySave')) {
      var f = $('hubKey');
      saveAccount({ key: f ? f.value.trim() : '' });
      HubKey.keySaved.then(function () { return refresh(false); });
      return;
    }
    if (t.closest('#hubKeyClear')) {
      saveAccount({ key: '' });
      HubKey.keySaved.then(function () { return refresh(false); });
      return;
    }
    var b = t.closest('[data-hub]');
    if (!b) return;
    e.preventDefault();
    var what = b.getAttribute('data-hub');
    var url = publicUrl();
    if (what === 'open' && url) {
      Promise.resolve().then(function () { return api.invoke('open_external', { url: url }); }).catch(function () {});
    } else if (what === 'copy' && url) {
      var clip = root.navigator && root.navigator.clipboard;
      Promise.resolve().then(function () { return clip.writeText(url); })
        .then(function () { toast('Link copied'); }, function () { toast(url); });
    } else if (what === 'publish') {
      publish();
    } else if (what === 'stop') {
      unpublishShare();
    }
  }


  var Hub = {
    ready: ready,
    refresh: refresh,
    render: render,
    publicUrl: publicUrl,
    publish: publish,
    pushShareState: pushShareState,
    unpublishShare: unpublishShare,
    liveLink: liveLink,
    renameLiveLink: renameLiveLink,
    blast: blast,
    pollJobs: pollJobs,
    queueInfo: queueInfo,
    loadMessagingConfig: loadMessagingConfig,
    callHub: callHub,
    messaging: function () { return messaging; },
    state: function () { return programme; },
    sharePayload: function () { return sharePayload(programme, Date.now()); },
    smsParts: smsParts
  };

  // Start: the panel's events, a device id exists, the state is followed, then the first
  // refresh and job poll.
  function init() {
    var panel = $('hubPanel');
    if (panel) {
      panel.addEventListener('click', onPanelClick);
      panel.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' && e.target && e.target.id === 'hubKey') { e.preventDefault(); $('hubKeySave').click(); }
      });
      panel.addEventListener('change', function (e) {
        if (e.target && e.target.id === 'hubSender') saveAccount({ senderId: e.target.value });
      });
    }
    document.addEventListener('click', function (e) {
      var b = e.target && e.target.closest ? e.target.closest('[data-hub-stop]') : null;
      if (b) stopJob(b.getAttribute('data-hub-stop'));
    });
    account = HubKey.load();
    HubKey.deviceId();
    account = HubKey.load();
    api.onState(function (p) { if (p && p.state) programme = p.state; });
    Promise.resolve(api.getState()).then(function (p) {
      if (p && p.state) programme = p.state;
      return refresh(false);
    }).then(function () { if (readJobs().length) pollJobs(); }).catch(function () {});
    setInterval(pushShareState, PUSH_MS);
  }
  Hub.init = init;
  return Hub;
})(typeof globalThis !== 'undefined' ? globalThis : this);
if (typeof module !== 'undefined') module.exports = Hub;
