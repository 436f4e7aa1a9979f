// Start-up checks of the main window: five quick probes, notes for whatever looks wrong, the
// record in session storage, then the control desk. Nothing here may stop the start.
(function () {
  'use strict';

  var LIMIT_MS = 4000;
  var STEP_MIN_MS = 140;
  var FONTS = ['QV Sans', 'QV Mono', 'QV Montserrat', 'QV Oswald', 'QV Roboto Slab', 'QV Roboto Mono'];
  var PROFILE_KEYS = [
    ['tallowmere-state', 'programme'],
    ['tallowmere-outputs', 'screens'],
    ['zq-programmes', 'saved programmes'],
    ['zq-theme', 'theme']
  ];
  var TEXT = {
    fonts: function (missing) {
      return "Some fonts didn't load (" + missing.join(', ') + '); the system font is used instead.';
    },
    storage: "This computer won't let the app save its settings. Changes won't be kept.",
    idb: "Slides and pictures can't be stored on this computer.",
    unreadable: function (labels) {
      return "Some saved data couldn't be read (" + labels.join(', ') + '); it starts fresh.';
    },
    screens: 'No screens found yet. Outputs can be set up once one is connected.',
    ndi: "NDI isn't available on this computer; screen outputs still work."
  };

  // "hold" as a whole query parameter name keeps the splash on screen.
  function holds(search) {
    return /[?&]hold(?![A-Za-z0-9_])/.test(String(search || ''));
  }

  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // The late answer is ignored; the work itself goes on in the back end.
  function withLimit(promise, ms) {
    var timer;
    var late = new Promise(function (_, reject) {
      timer = setTimeout(function () { reject(new Error('took too long')); }, ms);
    });
    return Promise.race([Promise.resolve(promise), late]).then(
      function (v) { clearTimeout(timer); return v; },
      function (e) { clearTimeout(timer); throw e; });
  }

  function failureText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string' && e.message) return e.message;
    return String(e);
  }

  function profileKey(profile, base) {
    return profile === 'default' ? base : 'zq@' + profile + ':' + base;
  }

  // Answers {note, profile}; `getStorage` may throw, as may its reads.
  function profileCheck(getStorage, hasIndexedDB) {
    var storage;
    try {
      storage = getStorage();
      storage.getItem('zq-profiles');
    } catch (e) {
      return { note: { level: 'bad', text: TEXT.storage } };
    }
    var active = null;
    try { active = storage.getItem('zq-active-profile'); } catch (e) { active = null; }
    var profile = active ? active : 'default';
    var unreadable = [];
    PROFILE_KEYS.forEach(function (k) {
      var raw = null;
      try { raw = storage.getItem(profileKey(profile, k[0])); } catch (e) { raw = null; }
      if (raw === null || raw === undefined) return;
      try { JSON.parse(raw); } catch (e) { unreadable.push(k[1]); }
    });
    var note = null;
    if (!hasIndexedDB) note = { level: 'warn', text: TEXT.idb };
    else if (unreadable.length) note = { level: 'warn', text: TEXT.unreadable(unreadable) };
    return { note: note, profile: profile };
  }

  function fontCheck(fontSet) {
    if (!fontSet || typeof fontSet.load !== 'function') return Promise.resolve(null);
    var loads = FONTS.map(function (family) {
      return Promise.resolve()
        .then(function () { return fontSet.load('400 16px "' + family + '"', '0123456789:'); })
        .then(function (faces) { return !!(faces && faces.length >= 1); }, function () { return false; });
    });
    return withLimit(Promise.all(loads), LIMIT_MS).then(function (ok) {
      var missing = FONTS.filter(function (_, i) { return !ok[i]; }).map(function (f) { return f.replace(/^QV /, ''); });
      return missing.length ? { level: 'warn', text: TEXT.fonts(missing) } : null;
    });
  }

  // The five steps against an environment: {invoke|null, fonts, storage(), hasIndexedDB, setVersion}.
  function makeSteps(env, record) {
    var invoke = env.invoke;
    return [
      { label: 'Starting the desktop core…', run: function () {
        if (!invoke) { record.browser = true; return null; }
        return withLimit(invoke('app_info', {}), LIMIT_MS).then(function (info) {
          record.version = info && info.version ? String(info.version) : '';
          if (record.version) env.setVersion('v' + record.version);
          return null;
        });
      } },
      { label: 'Loading fonts…', run: function () { return fontCheck(env.fonts); } },
      { label: 'Reading your profile…', run: function () {
        var r = profileCheck(env.storage, env.hasIndexedDB);
        if (r.profile !== undefined) record.profile = r.profile;
        return r.note;
      } },
      { label: 'Finding screens…', run: function () {
        if (!invoke) return null;
        return withLimit(invoke('list_monitors', {}), LIMIT_MS).then(function (list) {
          record.screens = Array.isArray(list) ? list.length : 0;
          return record.screens === 0 ? { level: 'warn', text: TEXT.screens } : null;
        });
      } },
      { label: 'Checking NDI…', run: function () {
        if (!invoke) return null;
        return withLimit(invoke('ndi_status', {}), LIMIT_MS).then(function (st) {
          record.ndi = st;
          return st && st.available === false ? { level: 'warn', text: TEXT.ndi } : null;
        });
      } }
    ];
  }

  function stepName(label) { return label.replace(/…$/, ''); }

  // Runs one step: its BootCheck, never a rejection.
  function runStep(step, now) {
    var started = now();
    return Promise.resolve()
      .then(function () { return step.run(); })
      .then(function (note) { return note || null; },
        function (e) { return { level: 'warn', text: stepName(step.label) + ': ' + failureText(e) }; })
      .then(function (note) {
        return {
          step: stepName(step.label),
          ok: !note,
          level: note ? note.level : 'ok',
          text: note ? note.text : '',
          ms: Math.round(now() - started)
        };
      });
  }

  // The record with its keys in their fixed order.
  function bootRecord(startedAt, checks, rec) {
    var out = { startedAt: startedAt, checks: checks, version: rec.version || '' };
    if (rec.browser) out.browser = true;
    if (rec.profile !== undefined) out.profile = rec.profile;
    if (rec.screens !== undefined) out.screens = rec.screens;
    if (rec.ndi !== undefined) out.ndi = rec.ndi;
    return out;
  }

  var api = {
    holds: holds, withLimit: withLimit, profileCheck: profileCheck, fontCheck: fontCheck,
    makeSteps: makeSteps, runStep: runStep, bootRecord: bootRecord, TEXT: TEXT
  };
  if (typeof module !== 'undefined') module.exports = api;
  if (typeof document === 'undefined' || typeof location === 'undefined') return;

  // ---- the page -------------------------------------------------------------------------
  var startedAt = Date.now();
  var hold = holds(location.search);
  var host = typeof HostApi !== 'undefined' ? HostApi : null;
  var invoke = host && typeof host.invoke === 'function' ? host.invoke.bind(host) : null;
  var $ = function (id) { return document.getElementById(id); };
  var now = function () { return (window.performance && performance.now) ? performance.now() : Date.now(); };

  function toDesk(withHash) {
    location.replace('index.html' + (withHash ? location.hash : ''));
  }

  // A close request here quits straight away; the desk is the one that asks first.
  if (host && host.event && typeof host.event.listen === 'function') {
    try {
      Promise.resolve(host.event.listen('zq-close-requested', function () {
        try { Promise.resolve(host.invoke('app_quit', {})).catch(function () {}); } catch (e) { /* ignored */ }
      })).catch(function () {});
    } catch (e) { /* no events: nothing to answer */ }
  }

  // Whatever happens below, the desk opens within 30 s.
  setTimeout(function () {
    if (!hold && location.pathname.indexOf('splash.html') !== -1) location.replace('index.html');
  }, 30000);

  function setProgress(i, total, label) {
    var pct = i / total * 100;
    $('splashBar').style.width = pct + '%';
    $('splashTrack').setAttribute('aria-valuenow', String(Math.round(pct)));
    $('splashLabel').textContent = label;
  }

  function showNote(note) {
    var line = document.createElement('div');
    line.className = note.level;
    line.textContent = (note.level === 'bad' ? '✕ ' : '⚠ ') + note.text;
    $('splashChecks').appendChild(line);
  }

  function setIn(el) { el.classList.add('is-in'); el.classList.remove('is-out'); }
  function setOut(el) { el.classList.add('is-out'); el.classList.remove('is-in'); }

  async function sequence() {
    var items = Array.prototype.slice.call(document.querySelectorAll('.splash-item'));
    for (var k = 0; k < items.length; k++) {
      if (k > 0) await sleep(120);
      setIn(items[k]);
    }
    await sleep(520);
    await sleep(450);
    var loader = $('splashLoader');
    loader.removeAttribute('aria-hidden');
    setIn(loader);
    await sleep(312);

    var rec = { version: '' };
    var steps = makeSteps({
      invoke: invoke,
      fonts: document.fonts,
      storage: function () { return window.localStorage; },
      hasIndexedDB: typeof indexedDB !== 'undefined' && !!indexedDB,
      setVersion: function (t) { $('splashVersion').textContent = t; }
    }, rec);
    var checks = [], notes = 0;
    for (var i = 0; i < steps.length; i++) {
      setProgress(i, steps.length, steps[i].label);
      var began = now();
      var check = await runStep(steps[i], now);
      checks.push(check);
      if (!check.ok) { showNote(check); notes++; }
      var spent = now() - began;
      if (spent < STEP_MIN_MS) await sleep(STEP_MIN_MS - spent);
    }
    setProgress(steps.length, steps.length, notes ? 'Ready, with a note above' : 'Ready');
    try {
      sessionStorage.setItem('zq-boot', JSON.stringify(bootRecord(startedAt, checks, rec)));
    } catch (e) { /* the record is for inspection only */ }
    await sleep(notes ? 1600 : 380);
    if (hold) return;
    items.concat([loader]).forEach(setOut);
    await sleep(520);
    toDesk(true);
  }

  sequence().catch(function (e) {
    if (window.console) console.error(e);
    if (!hold) toDesk(false);
  });
})();
