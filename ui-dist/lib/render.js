/* OutputRender: the one canvas renderer of every screen layout.
 * Loaded as a page script (reads the global TimerEngine, sets the global OutputRender)
 * or required under node, where font loading does nothing and drawing still works on
 * any 2D context. */
(function (root) {
  'use strict';
  /* global CamMedia */

  const TE = typeof root.TimerEngine !== 'undefined' ? root.TimerEngine
    : typeof require === 'function' ? require('./engine.js') : null;

  // ---------------------------------------------------------------- vocabulary

  const ALL8 = ['programme', 'timeOfDay', 'title', 'speaker', 'next', 'progress', 'message', 'cue'];
  // Every preset carries a full map of the eight keys; cue follows message unless given.
  function shows(on, cueOff) {
    const m = {};
    for (const k of ALL8) m[k] = on.indexOf(k) >= 0;
    if (on.indexOf('cue') < 0 && !cueOff) m.cue = m.message;
    return m;
  }
  function preset(label, desc, family, on, bg, bar, cueOff) {
    const p = { label: label, desc: desc };
    if (family === 'pages') p.pages = true;
    if (family === 'lyrics') p.lyrics = true;
    p.show = shows(on, cueOff);
    p.bg = bg;
    if (bar) p.bar = bar;
    return p;
  }
  const BAR6 = ['timeOfDay', 'title', 'next', 'progress', 'message', 'cue'];
  const PRESETS = {
    speaker: preset('Speaker / confidence', 'Big clock, title, next item, messages', 'programme', ALL8, 'black'),
    audience: preset('Audience / projector', 'Title and clock, no private messages', 'programme', ['programme', 'title', 'speaker', 'next', 'progress'], 'black'),
    clock: preset('Clock only', 'Just the countdown, as large as possible', 'programme', [], 'black'),
    runsheet: preset('Run sheet', 'Programme list with the live item and clock', 'programme', ALL8, 'black'),
    lowerthird: preset('Lower third (NDI key)', 'Transparent overlay bar for streams and switchers', 'programme', ['title', 'speaker', 'progress', 'message', 'cue'], 'transparent'),
    cues: preset('Timeline: current + next cue', 'The cue happening now, large, and the next one with how long until it. For crews, backstage and band', 'programme', ['timeOfDay', 'title', 'progress', 'message'], 'black', null, true),
    timeofday: preset('Time of day', 'Large wall clock', 'programme', ['programme', 'timeOfDay'], 'black'),
    multiview: preset('Multiview', 'Several countdown layouts and NDI feeds in one picture', 'multiview', [], 'black'),
    page: preset('Page (audience)', 'The live page, full screen. Optional info bar with the countdown', 'pages', [], 'black', 'none'),
    pagestack: preset('Pages: current above next', 'The live page on top and the next page underneath, with an info bar. Good on portrait screens too', 'pages', BAR6, 'black', 'bottom'),
    pagetext: preset('Pages: text, current and next', 'Only the words from the pages: the live page large, the next page below it. No page boxes, backgrounds or images, so the text gets all the room', 'pages', BAR6, 'black', 'bottom'),
    lyrics: preset('Lyrics: current + next', 'The live lyrics from Halvicor Lyrics, large, with the next section underneath. Good for confidence monitors', 'lyrics', BAR6, 'black', 'none'),
    lyricsnow: preset('Lyrics: current only', 'Just the live lyrics from Halvicor Lyrics, as large as fits', 'lyrics', [], 'black', 'none'),
    lyricshybrid: preset('Lyrics: picture + next words', 'Halvicor Lyrics\' own slide large, with the next lyrics as words beside it', 'lyrics', BAR6, 'black', 'none'),
    ewcur: preset('EasyWorship: current slide', 'The slide exactly as EasyWorship shows it (its NDI picture)', 'lyrics', ['message', 'cue'], 'black', 'none'),
    ewnext: preset('EasyWorship: current + next', 'EasyWorship\'s live slide large and its next slide beside it (set its second NDI output to show the next slide)', 'lyrics', BAR6, 'black', 'none'),
    lyricsndi: preset('Lyrics: Halvicor Lyrics picture', 'The slide exactly as Halvicor Lyrics shows it (its NDI picture)', 'lyrics', ['message', 'cue'], 'black', 'none'),
    pagenext: preset('Pages: current + next', 'The live page large, the next page beside it, and an info bar with the countdown', 'pages', BAR6, 'black', 'bottom'),
  };

  const SHOW_KEYS = {
    title: 'Item title', speaker: 'Speaker', next: 'Next item', progress: 'Progress bar',
    message: 'Stage messages', cue: 'Timeline cues', programme: 'Programme name',
    timeOfDay: 'Time of day', crawl: 'Crawlers',
  };

  function regular(c, r) {
    const cells = [];
    for (let row = 0; row < r; row++) for (let col = 0; col < c; col++) cells.push([col / c, row / r, 1 / c, 1 / r]);
    return cells;
  }
  const T3 = 1 / 3, T23 = 2 / 3;
  const GRIDS = {
    '1x1': { label: 'Single (1)', cells: [[0, 0, 1, 1]] },
    '2x1': { label: 'Side by side (2)', cells: [[0, 0, 0.5, 1], [0.5, 0, 0.5, 1]] },
    '2x2': { label: '2 × 2 (4)', cells: regular(2, 2) },
    '1+3': { label: 'Big + 3 (4)', cells: [[0, 0, T23, 1], [T23, 0, T3, T3], [T23, T3, T3, T3], [T23, T23, T3, T3]] },
    '1+5': { label: 'Big + 5 (6)', cells: [[0, 0, T23, T23], [T23, 0, T3, T3], [T23, T3, T3, T3], [0, T23, T3, T3], [T3, T23, T3, T3], [T23, T23, T3, T3]] },
    '3x3': { label: '3 × 3 (9)', cells: regular(3, 3) },
    '4x4': { label: '4 × 4 (16)', cells: regular(4, 4) },
    c4: { label: 'NDI centre + 4', focus: true, cells: [[0.2, 0, 0.6, 0.6], [0, 0, 0.2, 0.6], [0.8, 0, 0.2, 0.6], [0, 0.6, 0.5, 0.4], [0.5, 0.6, 0.5, 0.4]],
      tiles: ['ndi', 'next', 'clock', 'title', 'message'] },
    c8: { label: 'NDI centre + 8', focus: true,
      cells: [[0.2, 0, 0.6, 0.6], [0, 0, 0.2, 0.2], [0, 0.2, 0.2, 0.2], [0, 0.4, 0.2, 0.2], [0.8, 0, 0.2, 0.2], [0.8, 0.2, 0.2, 0.2], [0.8, 0.4, 0.2, 0.2], [0, 0.6, 0.5, 0.4], [0.5, 0.6, 0.5, 0.4]],
      tiles: ['ndi', 'programme', 'status', 'timeofday', 'next', 'message', 'empty', 'title', 'clock'] },
    cbar: { label: 'NDI centre + bar', focus: true, cells: [[0.125, 0, 0.75, 0.75], [0, 0.75, 0.34, 0.25], [0.34, 0.75, 0.33, 0.25], [0.67, 0.75, 0.33, 0.25]],
      tiles: ['ndi', 'title', 'clock', 'next'] },
    m7: { label: 'NDI main + 7 (multiviewer)', focus: true,
      cells: [[0, 0, 0.75, 0.75], [0.75, 0, 0.25, 0.25], [0.75, 0.25, 0.25, 0.25], [0.75, 0.5, 0.25, 0.25], [0, 0.75, 0.25, 0.25], [0.25, 0.75, 0.25, 0.25], [0.5, 0.75, 0.25, 0.25], [0.75, 0.75, 0.25, 0.25]],
      tiles: ['ndi', 'clock', 'next', 'timeofday', 'title', 'status', 'message', 'programme'] },
  };

  const ELEMENTS = {
    clock: 'Zivoridor', title: 'Current item', next: 'Next item', timeofday: 'Time of day',
    message: 'Stage message', programme: 'Programme & progress', status: 'Schedule (ahead / behind)',
    page: 'Live page', nextpage: 'Next page', lyrics: 'Lyrics: current', lyricsnext: 'Lyrics: next',
  };

  const SCREEN_LABELS = { live: 'Live', holding: 'Holding', blank: 'Blank' };

  const FONTS = {
    inter: { label: 'Inter', family: '"QV Sans"', kind: 'sans', builtin: true },
    montserrat: { label: 'Montserrat', family: '"QV Montserrat"', kind: 'sans', builtin: true },
    oswald: { label: 'Oswald (condensed)', family: '"QV Oswald"', kind: 'sans', builtin: true },
    robotoslab: { label: 'Roboto Slab', family: '"QV Roboto Slab"', kind: 'serif', builtin: true },
    jetbrains: { label: 'JetBrains Mono', family: '"QV Mono"', kind: 'mono', builtin: true },
    robotomono: { label: 'Roboto Mono', family: '"QV Roboto Mono"', kind: 'mono', builtin: true },
    system: { label: 'System font', family: 'system-ui, -apple-system, "Segoe UI"', kind: 'sans', builtin: false },
    arial: { label: 'Arial / Helvetica', family: 'Arial, Helvetica', kind: 'sans', builtin: false },
    georgia: { label: 'Georgia', family: 'Georgia', kind: 'serif', builtin: false },
    times: { label: 'Times New Roman', family: '"Times New Roman", Times', kind: 'serif', builtin: false },
    impact: { label: 'Impact', family: 'Impact, "Arial Black"', kind: 'sans', builtin: false },
  };

  const ELEMENT_NAMES = {
    title: 'Item title', speaker: 'Speaker', clock: 'Zivoridor', tag: 'Overtime / paused',
    progress: 'Progress bar', next: 'Next item', programme: 'Programme name', timeOfDay: 'Time of day',
    message: 'Stage message', date: 'Date', bar: 'Lower-third bar', list: 'Run sheet list',
    infobar: 'Info bar', page: 'Live page', nextpage: 'Next page', holding: 'Holding text',
  };

  const PAGE = { W: 1600, H: 900, BASE: 64 };

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // ---------------------------------------------------------------- records

  // The embedded marks faces come before the generic family, as on the desk, so a pictograph
  // that no installed font has is still drawn, and drawn as the desk shows it.
  const TAIL_TEXT = ', "QV Sans", -apple-system, "Segoe UI", Roboto, Arial, "QV Symbols", "QV Emoji", sans-serif';
  const TAIL_MONO = ', "QV Mono", ui-monospace, Menlo, Consolas, monospace';

  function fontStack(key, mono) {
    const tail = mono ? TAIL_MONO : TAIL_TEXT;
    if (typeof key === 'string' && has(FONTS, key)) return FONTS[key].family + tail;
    const name = String(key == null ? '' : key).replace(/["\\;{}]/g, '').trim();
    return name ? '"' + name + '"' + tail : tail.slice(2);
  }

  const isObj = v => v !== null && typeof v === 'object' && !Array.isArray(v);
  const nonEmptyObj = v => isObj(v) && Object.keys(v).length > 0;

  function defaultMultiTiles() {
    return [{ kind: 'layout', preset: 'speaker' }, { kind: 'layout', preset: 'runsheet' }];
  }

  function resolve(stored) {
    const L = isObj(stored) ? stored : {};
    const key = typeof L.preset === 'string' && L.preset ? L.preset : 'speaker';
    const entry = has(PRESETS, key) ? PRESETS[key] : PRESETS.speaker;
    const show = Object.assign({}, entry.show);
    if (isObj(L.show)) for (const k of Object.keys(L.show)) if (typeof L.show[k] === 'boolean') show[k] = L.show[k];
    const R = {
      preset: key,
      show: show,
      bg: L.bg === 'black' || L.bg === 'transparent' || L.bg === 'green' ? L.bg : entry.bg,
      font: typeof L.font === 'string' && L.font ? L.font : 'inter',
      clockFont: typeof L.clockFont === 'string' && L.clockFont ? L.clockFont : 'jetbrains',
      followScreen: key === 'multiview' ? false : L.followScreen !== false,
    };
    if (L.trim === true) R.trim = true;
    if (nonEmptyObj(L.pos)) R.pos = L.pos;
    if (nonEmptyObj(L.z)) R.z = L.z;
    if (Array.isArray(L.parts) && L.parts.length) R.parts = L.parts;
    if (entry.pages || entry.lyrics) R.bar = L.bar === 'none' || L.bar === 'top' || L.bar === 'bottom' ? L.bar : entry.bar;
    if (key === 'multiview') {
      R.grid = typeof L.grid === 'string' && has(GRIDS, L.grid) ? L.grid : '2x2';
      R.tiles = Array.isArray(L.tiles) ? L.tiles : defaultMultiTiles();
      R.labels = L.labels !== false;
      R.ndiq = L.ndiq === 'low' || L.ndiq === 'medium' || L.ndiq === 'high' ? L.ndiq : 'auto';
      if (R.bg === 'transparent') R.bg = 'black';
    }
    return R;
  }

  function defaultTiles(grid, source) {
    const g = typeof grid === 'string' && has(GRIDS, grid) ? GRIDS[grid] : null;
    if (!g || !g.focus) return null;
    return g.tiles.map(k => k === 'ndi' ? { kind: 'ndi', source: source ? String(source) : '' }
      : k === 'empty' ? { kind: 'empty' } : { kind: 'element', el: k });
  }

  function shortName(name) {
    if (name == null) return '';
    const s = String(name);
    const m = /\(([^()]*)\)\s*$/.exec(s);
    return m ? m[1] : s;
  }

  // Screen list records, shared by the desk (state owner, screens dialog) and the phones.
  const NDI_RES = {
    '1920x1080': '1080p (1920×1080)', '1280x720': '720p (1280×720)',
    '3840x2160': '4K (3840×2160)', '1080x1920': 'Portrait 1080×1920',
  };

  function defaultOutputs() {
    return [{ id: 'stage', name: 'Stage', main: true, layout: { preset: 'speaker' }, screen: null, fill: true, open: false,
      ndi: { enabled: false, name: 'Zivoridor Stage', res: '1920x1080' } }];
  }

  function randomBase36(n) {
    let s = '';
    const cr = typeof crypto !== 'undefined' && crypto.getRandomValues ? crypto : null;
    const buf = cr ? cr.getRandomValues(new Uint8Array(n)) : null;
    for (let i = 0; i < n; i++) s += (buf ? buf[i] % 36 : Math.floor(Math.random() * 36)).toString(36);
    return s;
  }
  const newOutputId = () => 'o' + randomBase36(6);
  const newPartId = () => 'p' + randomBase36(5);

  function mainOutput(list) {
    if (!Array.isArray(list) || !list.length) return null;
    return list.find(o => o && o.main === true) || list.find(o => o && o.open) ||
      list.find(o => o && o.ndi && o.ndi.enabled) || list[0];
  }

  // A screen is on the phones when it says so; a list where no screen carries the key
  // offers its main screen.
  function webOffered(list, output) {
    if (!Array.isArray(list)) return false;
    if (list.some(o => o && has(o, 'web'))) return !!(output && output.web);
    return output === mainOutput(list);
  }

  // Rounded, clamped ElementPos; null when it is back at rest (the entry is then removed).
  function normPos(p) {
    if (!isObj(p)) return null;
    const r3 = v => Math.round((Number(v) || 0) * 1000) / 1000;
    const x = r3(p.x), y = r3(p.y);
    let s = Number(p.s);
    if (!isFinite(s) || s === 0) s = 1;
    s = Math.round(Math.min(4, Math.max(0.25, s)) * 100) / 100;
    if (x === 0 && y === 0 && s === 1) return null;
    return { x: x + 0, y: y + 0, s: s };
  }

  // ---------------------------------------------------------------- module state

  // Drawing state, saved and restored by every draw call.
  let textStack = fontStack('inter', false);
  let clockStack = fontStack('jetbrains', true);
  let posMap = null;
  let boxes = null;
  let cw = 0, ch = 0;
  let zq = null;
  let trimOn = false;
  let zMap = null;
  // How far the crawler bands on show reach in from the top and the bottom edge: what sits at
  // an edge (the banners, the top line, an info bar) moves in past them, nothing else does.
  // A banner or bar moved so overlaps what the preset drew there: it is set aside and drawn
  // over it, so it stays readable.
  const NO_EDGES = { top: 0, bottom: 0 };
  let edges = NO_EDGES;
  let aside = null;

  // One outer draw or signature works out the content and the engine view once; the tiles, parts
  // and nested layouts inside it, drawn from the same state at the same time, reuse them.
  let frame = null;
  // Whether the clip in force has whole-pixel edges (none, or a multiview tile's rectangle).
  let crispClip = true;

  // Longer-lived state.
  let fontsCounter = 0;
  const widthCache = new Map();
  const requested = new Set();
  let fontEventsBound = false;
  // Page media (filled by the page drawing code): generation, live-page video set, frame count.
  const media = { gen: 0, videos: new Set(), frames: 0 };
  // Hooks for the page and lyrics families and the multiview; the programme presets do not use them.
  const family = {
    pageHasCrawl: null, // (page) -> boolean
    feedTransition: null, // (state, t)
    transitioning: null, // (state, t) -> boolean
    syncVideos: null, // (state, t)
    draw: {}, // preset key -> (ctx, w, h, C, R, t, state, N)
    parts: null, // (ctx, w, h, state, R, L, t, N)
  };

  // The page's font set, or a worker's (the NDI frame worker draws with this renderer too).
  function docFonts() {
    const fs = typeof document !== 'undefined' && document ? document.fonts
      : typeof self !== 'undefined' && self ? self.fonts : null;
    return fs && typeof fs.load === 'function' ? fs : null;
  }

  function requestFonts(stack) {
    const fs = docFonts();
    if (!fs || requested.has(stack)) return;
    requested.add(stack);
    if (!fontEventsBound && typeof fs.addEventListener === 'function') {
      fontEventsBound = true;
      fs.addEventListener('loadingdone', () => { fontsCounter++; });
    }
    Promise.all([fs.load('500 100px ' + stack), fs.load('800 100px ' + stack)])
      .then(() => { fontsCounter++; }, () => {});
  }

  function fontsReady() {
    const fs = docFonts();
    if (!fs) return Promise.resolve();
    const one = f => fs.load(f).then(() => {}, () => {});
    return Promise.all([one('800 100px "QV Mono"'), one('700 100px "QV Sans"'), one('500 100px "QV Sans"')]).then(() => {});
  }

  // ---------------------------------------------------------------- palette and phase rules

  const COL = {
    text: '#f5f5f5', secondary: '#8b8b8b', dim: '#555', green: '#22c55e', amber: '#f59e0b',
    red: '#ef4444', yellow: '#fde047', panel: '#141414', overtime: '#3a0000', chroma: '#00b140',
  };
  const clockColour = ph => ph === 'warn' ? COL.amber : ph === 'danger' || ph === 'over' ? COL.red : COL.text;
  const barColour = ph => ph === 'warn' ? COL.amber : ph === 'danger' || ph === 'over' ? COL.red : COL.green;
  const clockOpacity = C => C.paused ? 0.5 : C.blinkOff ? 0.25 : 1;

  // ---------------------------------------------------------------- content

  function frameOf(S, t) {
    return frame && frame.S === S && frame.t === t ? frame : null;
  }

  function viewOf(S, t) {
    const f = frameOf(S, t);
    if (!f) return TE.view(S, t);
    if (!f.V) f.V = TE.view(S, t);
    return f.V;
  }

  // Opens the frame memo unless one is open; answers whether this call opened it.
  function openFrame(S, t) {
    if (frame) return false;
    frame = { S: S, t: t, C: null, V: null };
    return true;
  }

  function content(state, t) {
    const f = frameOf(state, t);
    if (!f) return contentOf(state, t);
    if (!f.C) f.C = contentOf(state, t);
    return f.C;
  }

  function contentOf(state, t) {
    const E = TE;
    const S = state || {};
    const items = Array.isArray(S.items) ? S.items : [];
    const V = viewOf(S, t);
    const B = Math.floor(t / 500) % 2 === 0;
    const message = typeof S.message === 'string' ? S.message : '';
    const C = {
      screen: S.screen === 'holding' || S.screen === 'blank' ? S.screen : 'live',
      holdingText: S.holdingText == null ? 'We\'ll begin shortly' : String(S.holdingText),
      phase: 'ok', clock: '00:00', tag: '', title: '', speaker: '', next: '', progress: 0,
      paused: !!S.paused, blinkOff: false, bgDim: false, overBg: null,
      message: message, msgFlash: !!message && !!S.messageFlash, msgOn: B,
      cue: S.cue || null, programme: typeof S.title === 'string' ? S.title : '',
      status: S.status, index: S.currentIndex,
    };
    if (S.status === 'ready') {
      const first = items[0];
      C.title = first && first.title ? first.title : 'Waiting for programme…';
      C.speaker = first && first.speaker ? first.speaker : '';
      if (V.untilStartMs != null && V.untilStartMs > 0) {
        C.clock = E.fmtClock(V.untilStartMs);
        C.tag = 'Starting soon';
      } else {
        C.clock = first ? E.fmtClock((Number(first.durationSec) || 0) * 1000) : '00:00';
      }
      C.next = items[1] && items[1].title ? items[1].title : '';
    } else if (S.status === 'finished') {
      C.title = 'Thank you';
      C.clock = '00:00';
    } else if (V.item) {
      C.phase = V.phase;
      C.title = V.item.title || '';
      C.speaker = V.item.speaker || '';
      C.clock = E.fmtClock(V.remainingMs);
      C.progress = Math.round(400 * V.progress) / 400;
      C.tag = S.paused ? 'Paused' : V.remainingMs < 0 ? 'Overtime' : V.timeUp ? 'Time up' : '';
      C.next = V.next && V.next.title ? V.next.title : '';
      const ot = S.ot || {};
      const mode = ot.bg === 'flash' || ot.bg === 'steady' || ot.bg === 'off' ? ot.bg : ot.flash === false ? 'steady' : 'flash';
      const blinking = typeof ot.blink === 'boolean' ? ot.blink : ot.flash !== false;
      const over = V.phase === 'over';
      const dark = !S.paused && !B;
      C.blinkOff = over && dark && blinking;
      C.bgDim = over && dark && mode === 'flash';
      C.overBg = over && mode !== 'off' && !C.bgDim ? COL.overtime : null;
    }
    if (!C.msgFlash) C.msgOn = true;
    return C;
  }

  // ---------------------------------------------------------------- time texts

  let fmtHM = null, fmtHMS = null, fmtDate = null;
  const lastTime = [[NaN, ''], [NaN, '']];
  function timeText(t, secs) {
    if (!fmtHM) {
      fmtHM = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
      fmtHMS = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    }
    // Every tile of a frame asks for the same time; format it once.
    const last = lastTime[secs ? 1 : 0];
    if (last[0] !== t) { last[0] = t; last[1] = (secs ? fmtHMS : fmtHM).format(new Date(t)); }
    return last[1];
  }
  function dateText(t) {
    if (!fmtDate) fmtDate = new Intl.DateTimeFormat(undefined, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' });
    return fmtDate.format(new Date(t));
  }
  function secText(s) {
    const v = Math.max(0, Math.ceil(s));
    if (v < 60) return v + ' s';
    const r = v % 60;
    return Math.floor(v / 60) + ':' + (r < 10 ? '0' : '') + r;
  }

  // ---------------------------------------------------------------- cue position

  function cueNowNext(state, t, view) {
    const S = state || {};
    const items = Array.isArray(S.items) ? S.items : [];
    const live = S.status === 'running';
    const item = live ? items[S.currentIndex] : S.status === 'ready' ? items[0] : null;
    const feed = S.cueFeed;
    const mine = !!(feed && item && feed.item === item.id);
    if (!mine || !Array.isArray(feed.list) || !feed.list.length) return { now: null, next: null, inSec: 0, live: live, has: mine };
    const V = view || viewOf(S, t);
    const s = live ? V.elapsedMs / 1000 : -1;
    let now = null, next = null;
    for (const c of feed.list) {
      if (c.at <= s && (!c.dur || c.at + c.dur > s)) now = c;
      if (!next && c.at > s) next = c;
    }
    return { now: now, next: next, inSec: next ? next.at - Math.max(0, s) : 0, live: live, has: true };
  }

  // ---------------------------------------------------------------- text primitives

  function fontOf(size, weight, fam) {
    return (weight || 600) + ' ' + Math.max(1, Math.floor(size)) + 'px ' + (fam || textStack);
  }
  function setFont(ctx, size, weight, fam) {
    ctx.font = fontOf(size, weight, fam);
  }

  // Widths by font and text (without letter spacing): every frame measures the same titles and
  // labels again, and in WebKit a measure shapes the text as a drawing would. Setting a canvas
  // font is costly too, so it is set only when a width is not known; ctx.font is left unspecified.
  // Dropped when faces arrive.
  const textWidths = new Map();
  let textWidthsFonts = -1;
  function widthIn(ctx, font, text) {
    if (textWidthsFonts !== fontsCounter || textWidths.size > 4000) { textWidths.clear(); textWidthsFonts = fontsCounter; }
    const k = font + '\u0000' + text;
    let w = textWidths.get(k);
    if (w === undefined) {
      ctx.font = font;
      w = ctx.measureText(text).width;
      textWidths.set(k, w);
    }
    return w;
  }

  function fitText(ctx, text, x, y, maxW, size, colour, o) {
    if (!text) return 0;
    o = o || {};
    ctx.fillStyle = colour;
    ctx.textAlign = o.align || 'center';
    ctx.textBaseline = o.baseline || 'middle';
    let used = size;
    let font = fontOf(size, o.weight, o.family);
    const W = widthIn(ctx, font, text);
    if (W > maxW && W > 0) {
      used = size * maxW / W;
      font = fontOf(used, o.weight, o.family);
    }
    const spaced = o.spacing && 'letterSpacing' in ctx;
    ctx.font = font;
    if (!spaced) { ctx.fillText(text, x, y); return used; }
    // Spacing follows every character, the last one too: place the spaced run by its ink width,
    // measured without spacing plus the gaps between characters, so centred text stays centred.
    const gap = used * o.spacing;
    const align = ctx.textAlign;
    let left = x;
    if (align === 'center' || align === 'right' || align === 'end') {
      const span = widthIn(ctx, font, text) + gap * Math.max(0, Array.from(text).length - 1);
      left = align === 'center' ? x - span / 2 : x - span;
      ctx.textAlign = 'left';
    }
    ctx.letterSpacing = gap + 'px';
    ctx.fillText(text, left, y);
    ctx.letterSpacing = '0px';
    ctx.textAlign = align;
    return used;
  }

  // Cut from the end until text + "…" fits; one character always stays.
  function ellipsize(ctx, text, maxW) {
    const chars = Array.from(text);
    while (chars.length > 1 && ctx.measureText(chars.join('') + '…').width > maxW) chars.pop();
    return chars.join('').replace(/\s+$/, '') + '…';
  }

  function trimText(ctx, text, x, y, maxW, size, colour, o) {
    if (!text) return 0;
    o = o || {};
    const font = fontOf(size, o.weight, o.family);
    let s = text;
    if (widthIn(ctx, font, text) > maxW) { ctx.font = font; s = ellipsize(ctx, text, maxW); }
    return fitText(ctx, s, x, y, maxW, size, colour, o);
  }

  function lineText(ctx, text, x, y, maxW, size, colour, o) {
    return trimOn ? trimText(ctx, text, x, y, maxW, size, colour, o) : fitText(ctx, text, x, y, maxW, size, colour, o);
  }

  function titleText(ctx, text, x, y, maxW, size, colour, o) {
    if (!text) return 0;
    o = Object.assign({ weight: 700 }, o || {});
    if (trimOn) return trimText(ctx, text, x, y, maxW, size, colour, o);
    const font = fontOf(size, o.weight, o.family);
    const W = widthIn(ctx, font, text);
    const g = W > 0 ? size * Math.min(1, maxW / W) : size;
    if (g >= 0.62 * size) return fitText(ctx, text, x, y, maxW, size, colour, o);
    const words = text.split(/\s+/).filter(Boolean);
    let best = null;
    if (words.length >= 2) {
      const widths = words.map(wd => widthIn(ctx, font, wd));
      const space = widthIn(ctx, font, ' ');
      // Word widths plus blanks give each half's width from one measure per word.
      const total = widths.reduce((a, b) => a + b, 0) + space * (words.length - 1);
      let left = 0;
      for (let i = 1; i < words.length; i++) {
        left += widths[i - 1] + (i > 1 ? space : 0);
        const right = total - left - space;
        const wide = Math.max(left, right);
        if (!best || wide < best.wide) best = { i: i, wide: wide };
      }
    }
    if (best) {
      let p = 0.56 * size;
      const wideAtP = best.wide * 0.56;
      if (wideAtP > maxW) p = p * maxW / wideAtP;
      if (p >= Math.max(g, 0.36 * size)) {
        fitText(ctx, words.slice(0, best.i).join(' '), x, y - 0.58 * p, maxW, p, colour, o);
        fitText(ctx, words.slice(best.i).join(' '), x, y + 0.58 * p, maxW, p, colour, o);
        return p;
      }
    }
    if (g >= 0.36 * size) return fitText(ctx, text, x, y, maxW, size, colour, o);
    const small = 0.36 * size;
    setFont(ctx, small, o.weight, o.family);
    return fitText(ctx, ellipsize(ctx, text, maxW), x, y, maxW, small, colour, o);
  }

  // Widths at 100 px (`font`), per font and fonts counter (a face that arrives later has other
  // widths). The canvas font is set to `font` only to measure, as in widthIn.
  function cellWidths(ctx, font) {
    const key = font + '|' + fontsCounter;
    let m = widthCache.get(key);
    if (!m) {
      ctx.font = font;
      let D = 0;
      for (let d = 0; d <= 9; d++) D = Math.max(D, ctx.measureText(String(d)).width);
      m = { D: D, other: new Map() };
      if (widthCache.size > 64) widthCache.clear();
      widthCache.set(key, m);
    }
    return m;
  }

  function clockText(ctx, text, x, y, maxW, maxSize, colour, o) {
    if (!text) return 0;
    o = o || {};
    const weight = o.weight || 800;
    const f100 = fontOf(100, weight, clockStack);
    const m = cellWidths(ctx, f100);
    const cells = [];
    let S = 0;
    for (const c of text) {
      let wdt;
      if (c >= '0' && c <= '9') wdt = m.D;
      else {
        wdt = m.other.get(c);
        if (wdt === undefined) { ctx.font = f100; wdt = ctx.measureText(c).width; m.other.set(c, wdt); }
      }
      cells.push(wdt);
      S += wdt;
    }
    if (!S) S = 1;
    const size = Math.min(maxSize, 100 * maxW / S);
    const k = size / 100;
    const align = o.align || 'center';
    let cx = align === 'left' ? x : align === 'right' ? x - S * k : x - S * k / 2;
    setFont(ctx, size, weight, clockStack);
    ctx.fillStyle = colour;
    ctx.textAlign = 'center';
    ctx.textBaseline = o.baseline || 'middle';
    let i = 0;
    for (const c of text) {
      const wc = cells[i++] * k;
      ctx.fillText(c, cx + wc / 2, y);
      cx += wc;
    }
    return size;
  }

  // ---------------------------------------------------------------- placement

  function place(ctx, name, box, step, label) {
    if (zq) {
      const q = zq.length;
      const zv = zMap && typeof zMap[name] === 'number' ? zMap[name] : q;
      zq.push({ q: q, z: zv, name: name, box: box, step: step, label: label });
      return;
    }
    placeNow(ctx, name, box, step, label);
  }

  // `place` for a piece moved in from its edge by `off` pixels: drawn after the preset.
  function placeOff(ctx, off, name, box, step, label) {
    if (off > 0 && aside) aside.push({ name: name, box: box, step: step, label: label });
    else place(ctx, name, box, step, label);
  }

  function placeNow(ctx, name, box, step, label) {
    const p = posMap && isObj(posMap[name]) ? posMap[name] : null;
    const cx = box[0] + box[2] / 2, cy = box[1] + box[3] / 2;
    const dx = p ? (Number(p.x) || 0) * cw : 0, dy = p ? (Number(p.y) || 0) * ch : 0;
    const s = p && Number(p.s) ? Number(p.s) : 1;
    if (boxes) {
      const b = { name: name, x: cx + dx - box[2] * s / 2, y: cy + dy - box[3] * s / 2, w: box[2] * s, h: box[3] * s };
      if (label) b.label = label;
      boxes.push(b);
    }
    if (!p) { step(); return; }
    ctx.save();
    ctx.translate(cx + dx, cy + dy);
    ctx.scale(s, s);
    ctx.translate(-cx, -cy);
    step();
    ctx.restore();
  }

  function flushZ(ctx) {
    const q = zq;
    zq = null;
    q.sort((a, b) => a.z - b.z || a.q - b.q);
    for (const e of q) placeNow(ctx, e.name, e.box, e.step, e.label);
  }

  // ---------------------------------------------------------------- shared pieces

  function roundRect(ctx, x, y, w, h, r) {
    r = Math.max(0, Math.min(r, w / 2, h / 2));
    ctx.beginPath();
    ctx.moveTo(x + r, y);
    ctx.arcTo(x + w, y, x + w, y + h, r);
    ctx.arcTo(x + w, y + h, x, y + h, r);
    ctx.arcTo(x, y + h, x, y, r);
    ctx.arcTo(x, y, x + w, y, r);
    ctx.closePath();
  }

  function progressBar(ctx, x, y, w, h, C) {
    roundRect(ctx, x, y, w, h, h / 2);
    ctx.fillStyle = '#1f1f1f';
    ctx.fill();
    if (C.progress > 0) {
      roundRect(ctx, x, y, Math.max(h, w * C.progress), h, h / 2);
      ctx.fillStyle = barColour(C.phase);
      ctx.fill();
    }
  }

  const OPAQUE = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;
  // True when filling (0, 0, w, h) with this colour sets every pixel it covers outright, so
  // clearing the box first changes nothing: an opaque colour drawn plainly, whole-pixel box
  // edges under a plain translation by whole pixels, and a clip with whole-pixel edges.
  function fillReplaces(ctx, w, h, colour) {
    if (!crispClip || !OPAQUE.test(colour) || ctx.globalAlpha !== 1 || ctx.globalCompositeOperation !== 'source-over') return false;
    if (ctx.filter && ctx.filter !== 'none') return false;
    if (w !== Math.round(w) || h !== Math.round(h) || typeof ctx.getTransform !== 'function') return false;
    const m = ctx.getTransform();
    return m.a === 1 && m.b === 0 && m.c === 0 && m.d === 1 && m.e === Math.round(m.e) && m.f === Math.round(m.f);
  }

  const bgColour = (R, colour) => R.bg === 'transparent' ? null : R.bg === 'green' ? COL.chroma : colour || '#000';

  function fillBg(ctx, w, h, R, colour) {
    const c = bgColour(R, colour);
    if (!c || !fillReplaces(ctx, w, h, c)) ctx.clearRect(0, 0, w, h);
    if (!c) return;
    ctx.fillStyle = c;
    ctx.fillRect(0, 0, w, h);
  }

  // fillBg for a screen whose `holes` (whole-pixel [x, y, w, h] boxes) are each painted over
  // next with an opaque fill that sets every pixel of the box: only the rest is filled, in
  // bands between the boxes' top and bottom edges. A multiview's tiles cover most of it, so
  // this spares filling the screen twice. Where a fill would not set its pixels outright, the
  // whole screen is filled as fillBg does.
  function fillBgAround(ctx, w, h, R, colour, holes) {
    const c = bgColour(R, colour);
    if (!c || !fillReplaces(ctx, w, h, c)) { fillBg(ctx, w, h, R, colour); return; }
    const box = [];
    for (const b of holes) {
      const x0 = Math.max(0, b[0]), y0 = Math.max(0, b[1]), x1 = Math.min(w, b[0] + b[2]), y1 = Math.min(h, b[1] + b[3]);
      if (x1 > x0 && y1 > y0) box.push([x0, y0, x1, y1]);
    }
    const ys = [0, h];
    for (const b of box) ys.push(b[1], b[3]);
    ys.sort((a, b) => a - b);
    ctx.fillStyle = c;
    for (let i = 0; i + 1 < ys.length; i++) {
      const y0 = ys[i], y1 = ys[i + 1];
      if (y1 <= y0) continue;
      const xs = box.filter(b => b[1] <= y0 && b[3] >= y1).sort((a, b) => a[0] - b[0]);
      let x = 0;
      for (const b of xs) {
        if (b[0] > x) ctx.fillRect(x, y0, b[0] - x, y1 - y0);
        x = Math.max(x, b[2]);
      }
      if (x < w) ctx.fillRect(x, y0, w - x, y1 - y0);
    }
  }

  function background(ctx, w, h, C, R, overtime) {
    fillBg(ctx, w, h, R, overtime && C.overBg ? C.overBg : '#000');
  }

  // Under the top crawler bands when they show. It keeps its place in the drawing order: the
  // preset's own rows, drawn later, stay on top where the two meet.
  function topLine(ctx, w, h, C, R, t) {
    const r = 0.032 * h, cy = edges.top + 0.045 * h;
    if (R.show.programme && C.programme) {
      place(ctx, 'programme', [0.04 * w, cy - 0.7 * r, 0.6 * w, 1.4 * r], () =>
        fitText(ctx, C.programme.toUpperCase(), 0.04 * w, cy, 0.6 * w, r, COL.secondary, { align: 'left', weight: 600, spacing: 0.08 }));
    }
    if (R.show.timeOfDay) {
      place(ctx, 'timeOfDay', [0.76 * w, cy - 0.7 * r, 0.2 * w, 1.4 * r], () =>
        clockText(ctx, timeText(t, false), 0.96 * w, cy, 0.3 * w, r, COL.secondary, { align: 'right', weight: 500 }));
    }
  }

  // The heights of the message banner and the cue banner (0 for one not shown).
  function bannerSizes(h, C, R) {
    const s = R.show.message && C.message ? 0.13 * h : 0;
    const cue = C.cue;
    return [s, R.show.cue && cue && cue.title ? (cue.desc ? 0.2 : 0.12) * (h - s) : 0];
  }
  // The height the banners take from the bottom (what `banners` answers), without drawing them.
  function bannersHeight(h, C, R) {
    const [s, a] = bannerSizes(h, C, R);
    return s + a;
  }

  // The height the banners take from the bottom; they sit on the bottom crawler bands.
  function banners(ctx, w, h, C, R) {
    const e = edges.bottom;
    const [s, a] = bannerSizes(h, C, R);
    if (s) {
      const dark = C.msgFlash && !C.msgOn, y = h - e - s;
      placeOff(ctx, e, 'message', [0, y, w, s], () => {
        ctx.fillStyle = dark ? COL.red : COL.yellow;
        ctx.fillRect(0, y, w, s);
        fitText(ctx, C.message, w / 2, y + s / 2, 0.92 * w, 0.55 * s, dark ? '#fff' : '#111', { weight: 800 });
      });
    }
    const cue = C.cue;
    if (a) {
      const r = h - s - a - e, o = 0.03 * w, c = Math.max(6, 0.008 * w);
      const colour = cue.color || '#3b82f6';
      placeOff(ctx, e, 'cue', [0, r, w, a], () => {
        ctx.fillStyle = COL.panel;
        ctx.fillRect(0, r, w, a);
        ctx.fillStyle = colour;
        ctx.fillRect(0, r, c, a);
        ctx.save();
        ctx.globalAlpha = 0.18;
        ctx.fillRect(c, r, w - c, a);
        ctx.restore();
        const tw = w - 2 * o - c;
        if (cue.desc) {
          fitText(ctx, cue.title, o + c, r + 0.3 * a, tw, 0.36 * a, '#fff', { weight: 800, align: 'left' });
          titleText(ctx, cue.desc, o + c, r + 0.72 * a, tw, 0.22 * a, '#e5e7eb', { weight: 500, align: 'left' });
        } else {
          fitText(ctx, cue.title, o + c, r + a / 2, tw, 0.55 * a, '#fff', { weight: 800, align: 'left' });
        }
      });
    }
    return s + a;
  }

  function infoBar(ctx, x, y, w, h, C, R, t) {
    const top = R.bar === 'top';
    ctx.fillStyle = '#0b0b0b';
    ctx.fillRect(x, y, w, h);
    ctx.fillStyle = '#1f1f1f';
    ctx.fillRect(x, top ? y + h - 2 : y, w, 2);
    const o = 0.25 * h, c = Math.min(0.3 * w, 3.4 * h);
    if (C.overBg) { ctx.fillStyle = C.overBg; ctx.fillRect(x, y, c, h); }
    ctx.save();
    ctx.globalAlpha = clockOpacity(C);
    clockText(ctx, C.clock, x + c / 2, y + 0.53 * h, c - 2 * o, 0.7 * h, clockColour(C.phase), { weight: 800 });
    ctx.restore();
    const tx = x + c + o, tw = w - c - 2 * o - (R.show.timeOfDay ? 0.16 * w : 0);
    if (R.show.title || R.show.next) {
      const both = R.show.title && R.show.next && !!C.next;
      if (R.show.title) titleText(ctx, C.title, tx, y + (both ? 0.34 : 0.5) * h, tw, (both ? 0.34 : 0.42) * h, COL.text, { align: 'left', weight: 700 });
      if (both || (!R.show.title && C.next)) lineText(ctx, 'Next: ' + C.next, tx, y + (both ? 0.74 : 0.5) * h, tw, 0.26 * h, COL.secondary, { align: 'left', weight: 500 });
    }
    if (R.show.timeOfDay) clockText(ctx, timeText(t, false), x + w - o, y + 0.52 * h, 0.16 * w - o, 0.38 * h, COL.secondary, { align: 'right', weight: 600 });
    if (R.show.progress && C.progress > 0) {
      ctx.fillStyle = barColour(C.phase);
      ctx.fillRect(x, top ? y + h - 4 : y, c * C.progress, 4);
    }
  }

  function crawlersOn(state) {
    const list = state && Array.isArray(state.crawlers) ? state.crawlers : [];
    return list.filter(c => c && c.on && typeof c.text === 'string' && c.text.trim() !== '');
  }

  // When each repeat-count crawler leaves the screen, by crawler and the latest of the canvases
  // that drew it: the signature stops moving once every canvas has seen it go.
  const crawlEnds = new Map();
  const crawlId = c => [c.id, c.startedAt, c.loops, c.speed, c.size, c.text].join('|');

  // Where a crawler's copies stand at t in a band w × h; null when it draws nothing (no text,
  // or a repeat count that has run out).
  function crawlRun(ctx, c, w, h, t, k) {
    // Page crawlers keep their own blanks (paragraphs are joined by three); screen crawlers collapse them.
    const text = c.keepBlanks ? String(c.text || '').replace(/\s/g, ' ').trim() : String(c.text || '').replace(/\s+/g, ' ').trim();
    if (!text) return null;
    const g = widthIn(ctx, fontOf(0.56 * h, 700), text);
    const f = g + Math.max(3 * h, 0.25 * w);
    const started = c.startedAt ? c.startedAt : t;
    const v = (Number(c.speed) || 120) * k;
    const d = Math.max(0, (t - started) / 1000) * v;
    const n = c.loops > 0 ? Math.floor(c.loops) : 0;
    if (n && c.startedAt && v > 0) {
      const end = started + 1000 * ((n - 1) * f + w + g) / v;
      const id = crawlId(c);
      if (!(crawlEnds.get(id) >= end)) {
        if (crawlEnds.size > 256) crawlEnds.clear();
        crawlEnds.set(id, end);
      }
    }
    if (n && d > (n - 1) * f + w + g) return null;
    return { text: text, g: g, f: f, d: d, n: n };
  }

  function crawlBand(ctx, c, x, y, w, h, t, k) {
    const run = crawlRun(ctx, c, w, h, t, k);
    if (!run) return false;
    const { text, g, f, d, n } = run;
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
    ctx.fillStyle = c.bg || '#b91c1c';
    ctx.fillRect(x, y, w, h);
    setFont(ctx, 0.56 * h, 700);
    ctx.fillStyle = c.color || '#fff';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    const ly = y + 0.53 * h;
    if (!n) {
      const base = x + w - (d % f);
      for (let j = Math.ceil((x - g - base) / f); base + j * f < x + w; j++) ctx.fillText(text, base + j * f, ly);
    } else {
      for (let j = 0; j < n; j++) {
        const cx = x + w - d + j * f;
        if (cx < x + w && cx + g > x) ctx.fillText(text, cx, ly);
      }
    }
    ctx.restore();
    return true;
  }

  // The bands of the crawlers that are on, stacked inwards from their edges in list order.
  function crawlSlots(state, h) {
    let topOff = 0, botOff = h;
    return crawlersOn(state).map(c => {
      const bh = Math.round(h * (Number(c.size) || 8) / 100);
      let y;
      if (c.pos === 'top') { y = topOff; topOff += bh; } else { botOff -= bh; y = botOff; }
      return { c: c, y: y, h: bh };
    });
  }

  function drawCrawlers(ctx, w, h, state, t) {
    for (const { c, y, h: bh } of crawlSlots(state, h)) {
      place(ctx, 'crawl-' + c.id, [0, y, w, bh], () => crawlBand(ctx, c, 0, y, w, bh, t, w / 1920), c.name || 'Crawler');
    }
  }

  // How far in from each edge the bands that draw something reach. A band the layout editor
  // moved is off its edge and keeps nothing away from it.
  function crawlEdges(ctx, w, h, state, t) {
    let top = 0, bottom = 0;
    for (const { c, y, h: bh } of crawlSlots(state, h)) {
      if (posMap && isObj(posMap['crawl-' + c.id])) continue;
      if (!crawlRun(ctx, c, w, bh, t, w / 1920)) continue;
      if (c.pos === 'top') top = Math.max(top, y + bh); else bottom = Math.max(bottom, h - y);
    }
    return top || bottom ? { top: top, bottom: bottom } : NO_EDGES;
  }

  function drawHolding(ctx, w, h, C, R, t) {
    fillBg(ctx, w, h, R, '#000');
    if (R.bg === 'transparent') return;
    const hp = h - banners(ctx, w, h, C, R);
    if (C.programme) fitText(ctx, C.programme.toUpperCase(), w / 2, 0.2 * hp, 0.86 * w, 0.045 * h, COL.secondary, { weight: 600, spacing: 0.1 });
    if (C.holdingText) {
      place(ctx, 'holding', [0.06 * w, 0.48 * hp - 0.09 * h, 0.88 * w, 0.18 * h], () =>
        titleText(ctx, C.holdingText, w / 2, 0.48 * hp, 0.88 * w, 0.13 * h, COL.text, { weight: 700 }));
    }
    clockText(ctx, timeText(t, false), w / 2, 0.76 * hp, 0.4 * w, 0.07 * h, COL.secondary, { weight: 500 });
  }

  // ---------------------------------------------------------------- programme presets

  const tagColour = C => C.paused ? COL.secondary : COL.red;

  function withAlpha(ctx, a, fn) {
    if (a === 1) { fn(); return; }
    ctx.save();
    ctx.globalAlpha = a;
    fn();
    ctx.restore();
  }

  function nextLine(ctx, title, cx, cy, maxW, size) {
    const W = widthIn(ctx, fontOf(size, 500), 'Next: ' + title);
    const s = W > maxW && W > 0 ? size * maxW / W : size;
    const a = widthIn(ctx, fontOf(s, 500), 'Next: ');
    const b = widthIn(ctx, fontOf(s, 650), title);
    const x0 = cx - (a + b) / 2;
    fitText(ctx, 'Next: ', x0, cy, a + 1, s, COL.secondary, { align: 'left', weight: 500 });
    fitText(ctx, title, x0 + a, cy, b + 1, s, COL.text, { align: 'left', weight: 650 });
  }

  function drawSpeaker(ctx, w, h, C, R, t, audience) {
    background(ctx, w, h, C, R, true);
    topLine(ctx, w, h, C, R, t);
    const H = h - banners(ctx, w, h, C, R);
    const rows = [];
    if (R.show.title) rows.push(['title', audience ? 0.11 : 0.085]);
    if (R.show.speaker && C.speaker) rows.push(['speaker', 0.05]);
    rows.push(['clock', audience ? 0.34 : 0.4]);
    rows.push(['tag', 0.06]);
    if (R.show.progress) rows.push(['progress', 0.05]);
    if (R.show.next && C.next) rows.push(['next', 0.055]);
    const sum = rows.reduce((s, r) => s + r[1], 0);
    let top = 0.1 * H;
    for (const [name, wt] of rows) {
      const a = 0.84 * H * wt / sum, cy = top + a / 2;
      const box = [0.04 * w, top, 0.92 * w, a];
      let step;
      if (name === 'title') step = () => titleText(ctx, C.title, w / 2, cy, 0.92 * w, 0.8 * a, COL.text, { weight: 700 });
      else if (name === 'speaker') step = () => fitText(ctx, C.speaker, w / 2, cy, 0.8 * w, 0.8 * a, COL.secondary, { weight: 500 });
      else if (name === 'clock') step = () => withAlpha(ctx, clockOpacity(C), () => clockText(ctx, C.clock, w / 2, cy + 0.03 * a, 0.94 * w, 0.95 * a, clockColour(C.phase), { weight: 800 }));
      else if (name === 'tag') step = () => fitText(ctx, C.tag.toUpperCase(), w / 2, cy, 0.6 * w, 0.7 * a, tagColour(C), { weight: 800, spacing: 0.25 });
      else if (name === 'progress') step = () => progressBar(ctx, 0.04 * w, cy - 0.008 * h, 0.92 * w, 0.016 * h, C);
      else step = () => nextLine(ctx, C.next, w / 2, cy, 0.9 * w, 0.62 * a);
      place(ctx, name, box, step);
      top += a;
    }
  }

  function drawClock(ctx, w, h, C, R) {
    background(ctx, w, h, C, R, true);
    const H = h - banners(ctx, w, h, C, R);
    place(ctx, 'clock', [0.02 * w, 0.12 * H, 0.96 * w, 0.7 * H], () =>
      withAlpha(ctx, clockOpacity(C), () => clockText(ctx, C.clock, w / 2, 0.47 * H, 0.96 * w, 0.7 * H, clockColour(C.phase), { weight: 800 })));
    if (C.tag) {
      place(ctx, 'tag', [0.25 * w, 0.82 * H, 0.5 * w, 0.08 * H], () =>
        fitText(ctx, C.tag.toUpperCase(), w / 2, 0.86 * H, 0.5 * w, 0.07 * H, tagColour(C), { weight: 800, spacing: 0.25 }));
    }
    if (R.show.title) {
      place(ctx, 'title', [0.05 * w, 0.05 * H, 0.9 * w, 0.1 * H], () =>
        titleText(ctx, C.title, w / 2, 0.1 * H, 0.9 * w, 0.07 * H, COL.secondary, { weight: 600 }));
    }
  }

  function drawLowerThird(ctx, w, h, C, R) {
    background(ctx, w, h, C, R, false);
    const r = 0.14 * h, bx = 0.05 * w, bw = 0.9 * w, by = 0.8 * h;
    if (R.show.message && C.message) {
      const dark = C.msgFlash && !C.msgOn;
      const my = by - 0.5 * r - 0.015 * h;
      place(ctx, 'message', [bx, my, bw, 0.5 * r], () => {
        roundRect(ctx, bx, my, bw, 0.5 * r, 0.1 * r);
        ctx.fillStyle = dark ? COL.red : COL.yellow;
        ctx.fill();
        fitText(ctx, C.message, w / 2, my + 0.25 * r, 0.846 * w, 0.3 * r, dark ? '#fff' : '#111', { weight: 800 });
      });
    }
    place(ctx, 'bar', [bx, by, bw, r], () => {
      roundRect(ctx, bx, by, bw, r, 0.14 * r);
      ctx.fillStyle = 'rgba(10,10,12,0.82)';
      ctx.fill();
      const tw = 0.234 * w, tx = bx + bw - tw;
      roundRect(ctx, tx, by, tw, r, 0.14 * r);
      ctx.fillStyle = C.phase === 'over' ? (C.bgDim ? '#5f1212' : COL.red) : C.phase === 'danger' ? COL.red : C.phase === 'warn' ? COL.amber : '#1f2937';
      ctx.fill();
      clockText(ctx, C.clock, tx + tw / 2, by + 0.53 * r, 0.86 * tw, 0.66 * r, C.phase === 'warn' ? '#111' : '#fff', { weight: 800 });
      const x0 = bx + 0.3 * r, tW = bw - tw - 0.6 * r;
      const sp = R.show.speaker && C.speaker;
      if (R.show.title) titleText(ctx, C.title, x0, by + (sp ? 0.36 : 0.5) * r, tW, 0.38 * r, '#fff', { align: 'left', weight: 700 });
      if (sp) fitText(ctx, C.speaker, x0, by + 0.72 * r, tW, 0.24 * r, '#c7c7c7', { align: 'left', weight: 500 });
      if (R.show.progress && C.progress > 0) {
        ctx.fillStyle = barColour(C.phase);
        ctx.fillRect(bx + 0.14 * r, by + r - 0.006 * h, (bw - tw - 0.14 * r) * C.progress, 0.006 * h);
      }
    });
  }

  function runWindow(count, current) {
    const n = Math.max(4, Math.min(10, count));
    const k = Math.max(0, current);
    return { n: n, S: Math.max(0, Math.min(k - 1, count - n)) };
  }

  function drawRunSheet(ctx, w, h, C, R, t, state) {
    const E = TE;
    background(ctx, w, h, C, R, false);
    topLine(ctx, w, h, C, R, t);
    const H = h - banners(ctx, w, h, C, R);
    const items = Array.isArray(state.items) ? state.items : [];
    const records = state.records || {};
    const p = 0.04 * w, m = 0.54 * w, top = 0.1 * h, lh = H - 0.04 * h - top;
    const win = runWindow(items.length, state.currentIndex);
    const y = lh / win.n;
    place(ctx, 'list', [p - 0.01 * w, top, m + 0.02 * w, lh], () => {
      for (let i = 0; win.S + i < items.length && i < win.n; i++) {
        const idx = win.S + i, it = items[idx] || {}, rec = records[it.id];
        const c = top + i * y, cy = c + y / 2;
        const live = idx === state.currentIndex && state.status === 'running';
        const done = !!(rec && rec.actualEnd);
        if (live) {
          roundRect(ctx, p - 0.01 * w, c + 0.06 * y, m + 0.02 * w, 0.88 * y, 0.15 * y);
          ctx.fillStyle = '#16243a';
          ctx.fill();
          ctx.fillStyle = '#3b82f6';
          ctx.fillRect(p - 0.01 * w, c + 0.06 * y, 0.004 * w, 0.88 * y);
        }
        const when = it.plannedStart ? E.fmtTime(it.plannedStart) : String(idx + 1);
        fitText(ctx, when, p, cy, 0.16 * m, 0.36 * y, live ? COL.text : COL.secondary, { align: 'left', family: clockStack, weight: 500 });
        titleText(ctx, it.title || '', p + 0.18 * m, cy, 0.6 * m, 0.42 * y, live ? COL.text : done ? COL.dim : '#c9c9c9', { align: 'left', weight: live ? 700 : 550 });
        let txt, col;
        if (live) { txt = 'LIVE'; col = '#93c5fd'; } else if (rec && rec.skipped && !rec.actualStart) { txt = 'skipped'; col = COL.dim; } else if (done) {
          const over = rec.actualEnd - rec.actualStart - (rec.pausedMs || 0) - (Number(it.durationSec) || 0) * 1000;
          if (over > 999) { txt = '+' + E.fmtDuration(over); col = COL.red; } else { txt = 'done'; col = COL.dim; }
        } else { txt = E.fmtDuration((Number(it.durationSec) || 0) * 1000); col = COL.secondary; }
        fitText(ctx, txt, p + m, cy, 0.2 * m, 0.32 * y, col, { align: 'right', family: clockStack, weight: 600 });
      }
    });
    const x0 = 0.62 * w, v = 0.34 * w, mx = x0 + v / 2;
    if (R.show.title) place(ctx, 'title', [x0, 0.28 * H - 0.04 * h, v, 0.08 * h], () => titleText(ctx, C.title, mx, 0.28 * H, v, 0.06 * h, COL.text, { weight: 700 }));
    if (R.show.speaker && C.speaker) place(ctx, 'speaker', [x0, 0.36 * H - 0.025 * h, v, 0.05 * h], () => lineText(ctx, C.speaker, mx, 0.36 * H, v, 0.04 * h, COL.secondary, { weight: 500 }));
    place(ctx, 'clock', [x0, 0.54 * H - 0.1 * h, v, 0.2 * h], () =>
      withAlpha(ctx, clockOpacity(C), () => clockText(ctx, C.clock, mx, 0.54 * H, v, 0.2 * h, clockColour(C.phase), { weight: 800 })));
    if (C.tag) place(ctx, 'tag', [x0, 0.68 * H - 0.03 * h, v, 0.06 * h], () => fitText(ctx, C.tag.toUpperCase(), mx, 0.68 * H, v, 0.045 * h, tagColour(C), { weight: 800, spacing: 0.2 }));
    if (R.show.progress) place(ctx, 'progress', [x0, 0.74 * H - 0.01 * h, v, 0.034 * h], () => progressBar(ctx, x0, 0.74 * H, v, 0.014 * h, C));
    if (R.show.next && C.next) place(ctx, 'next', [x0, 0.82 * H - 0.025 * h, v, 0.05 * h], () => lineText(ctx, 'Next: ' + C.next, mx, 0.82 * H, v, 0.035 * h, COL.secondary, { weight: 500 }));
  }

  function drawTimeOfDay(ctx, w, h, C, R, t) {
    background(ctx, w, h, C, R, false);
    place(ctx, 'clock', [0.03 * w, 0.26 * h, 0.94 * w, 0.44 * h], () => clockText(ctx, timeText(t, true), w / 2, 0.48 * h, 0.94 * w, 0.45 * h, COL.text, { weight: 700 }));
    if (R.show.programme && C.programme) place(ctx, 'programme', [0.05 * w, 0.08 * h, 0.9 * w, 0.08 * h], () => fitText(ctx, C.programme, w / 2, 0.12 * h, 0.9 * w, 0.06 * h, COL.secondary, { weight: 600 }));
    place(ctx, 'date', [0.05 * w, 0.76 * h, 0.9 * w, 0.08 * h], () => fitText(ctx, dateText(t), w / 2, 0.8 * h, 0.9 * w, 0.06 * h, COL.secondary, { weight: 500 }));
  }

  function cueCard(ctx, x, y, cwid, chgt, cue, label, big, empty) {
    const K = cue && cue.color ? cue.color : '#334155';
    roundRect(ctx, x, y, cwid, chgt, 0.06 * chgt);
    ctx.fillStyle = COL.panel;
    ctx.fill();
    ctx.save();
    ctx.globalAlpha = big ? 0.22 : 0.12;
    ctx.fillStyle = K;
    ctx.fill();
    ctx.restore();
    ctx.save();
    ctx.clip();
    ctx.fillStyle = K;
    ctx.fillRect(x, y, Math.max(8, 0.012 * cwid), chgt);
    ctx.restore();
    const tx = x + 0.04 * cwid, tw = 0.92 * cwid;
    const L = { align: 'left' };
    fitText(ctx, label, tx, y + 0.16 * chgt, tw, (big ? 0.085 : 0.15) * chgt, big ? K : COL.secondary, Object.assign({ weight: 800, spacing: 0.12 }, L));
    if (cue && cue.desc) {
      titleText(ctx, cue.title, tx, y + (big ? 0.42 : 0.47) * chgt, tw, (big ? 0.24 : 0.3) * chgt, '#fff', Object.assign({ weight: 800 }, L));
      titleText(ctx, cue.desc, tx, y + (big ? 0.77 : 0.8) * chgt, tw, (big ? 0.12 : 0.17) * chgt, '#d1d5db', Object.assign({ weight: 500 }, L));
    } else if (cue) {
      titleText(ctx, cue.title, tx, y + 0.55 * chgt, tw, (big ? 0.3 : 0.36) * chgt, '#fff', Object.assign({ weight: 800 }, L));
    } else {
      fitText(ctx, empty, tx, y + 0.55 * chgt, tw, (big ? 0.14 : 0.24) * chgt, COL.dim, Object.assign({ weight: 700 }, L));
    }
  }

  function drawCues(ctx, w, h, C, R, t, state) {
    background(ctx, w, h, C, R, false);
    topLine(ctx, w, h, C, R, t);
    const H = h - banners(ctx, w, h, C, R);
    const P = cueNowNext(state, t);
    const c = 0.04 * w, g = 0.11 * H;
    if (R.show.title) place(ctx, 'title', [c, g - 0.04 * H, 0.62 * w, 0.08 * H], () => fitText(ctx, C.title, c, g, 0.62 * w, 0.055 * H, COL.secondary, { align: 'left', weight: 600 }));
    place(ctx, 'clock', [0.68 * w, g - 0.05 * H, 0.28 * w, 0.1 * H], () =>
      clockText(ctx, C.clock, w - c, g, 0.28 * w, 0.08 * H, clockColour(C.phase), { align: 'right', weight: 800 }));
    const y1 = 0.2 * H, m = 0.64 * (H - 0.2 * H - 0.03 * H);
    const y2 = y1 + m + 0.03 * H, m2 = H - 0.23 * H - m - 0.03 * H;
    const dept = q => q && q.dept ? ' · ' + String(q.dept).toUpperCase() : '';
    place(ctx, 'cueNow', [c, y1, w - 2 * c, m], () =>
      cueCard(ctx, c, y1, w - 2 * c, m, P.now, 'NOW' + dept(P.now), true, P.live ? 'Nothing cued right now' : 'Not started'));
    let nl = 'NEXT';
    if (P.next) nl = 'NEXT · ' + (P.live ? 'IN ' + secText(P.inSec) : 'AT ' + secText(P.next.at)) + dept(P.next);
    place(ctx, 'cueNext', [c, y2, w - 2 * c, m2], () => cueCard(ctx, c, y2, w - 2 * c, m2, P.next, nl, false, 'Nothing more on this item'));
    if (R.show.progress && C.progress > 0) {
      ctx.fillStyle = barColour(C.phase);
      ctx.fillRect(0, H - 0.008 * h, w * C.progress, 0.008 * h);
    }
    if (!P.has && C.status !== 'finished') fitText(ctx, 'This item has no timeline cues', w / 2, 0.2 * H + 0.88 * m, 0.8 * w, 0.035 * H, COL.dim, { weight: 500 });
  }

  function drawPreset(ctx, w, h, C, R, t, state, N) {
    const fam = family.draw[R.preset];
    if (fam) return fam(ctx, w, h, C, R, t, state, N);
    switch (R.preset) {
      case 'clock': return drawClock(ctx, w, h, C, R);
      case 'lowerthird': return drawLowerThird(ctx, w, h, C, R);
      case 'runsheet': return drawRunSheet(ctx, w, h, C, R, t, state);
      case 'timeofday': return drawTimeOfDay(ctx, w, h, C, R, t);
      case 'cues': return drawCues(ctx, w, h, C, R, t, state);
      case 'audience': return drawSpeaker(ctx, w, h, C, R, t, true);
      default: return drawSpeaker(ctx, w, h, C, R, t, false);
    }
  }

  // ---------------------------------------------------------------- draw entry

  function draw(ctx, w, h, state, layout, t, N, boxList) {
    const S = state || {};
    const opened = openFrame(S, t);
    try {
      drawIn(ctx, w, h, S, layout, t, N, boxList);
    } finally {
      if (opened) frame = null;
    }
  }

  function drawIn(ctx, w, h, S, layout, t, N, boxList) {
    if (family.syncVideos && (S.slide || media.videos.size)) family.syncVideos(S, t);
    const R = resolve(layout);
    const C = content(S, t);
    const saved = [textStack, clockStack, posMap, boxes, cw, ch, zq, trimOn, zMap, edges, aside];
    zq = null;
    edges = NO_EDGES;
    aside = null;
    textStack = fontStack(R.font, false);
    clockStack = fontStack(R.clockFont, true);
    posMap = isObj(layout) && isObj(layout.pos) ? layout.pos : null;
    boxes = Array.isArray(boxList) ? boxList : null;
    cw = w; ch = h;
    trimOn = !!R.trim;
    zMap = R.z || null;
    requestFonts(textStack);
    requestFonts(clockStack);
    ctx.save();
    try {
      if (R.followScreen && C.screen !== 'live') {
        if (C.screen === 'blank') fillBg(ctx, w, h, R, '#000');
        else drawHolding(ctx, w, h, C, R, t);
        return;
      }
      const crawls = R.preset !== 'multiview' && R.show.crawl !== false;
      if (crawls) edges = crawlEdges(ctx, w, h, S, t);
      aside = [];
      if (R.z) zq = [];
      drawPreset(ctx, w, h, C, R, t, S, N);
      if (R.parts && family.parts) family.parts(ctx, w, h, S, R, layout, t, N);
      if (zq) flushZ(ctx);
      for (const a of aside) placeNow(ctx, a.name, a.box, a.step, a.label);
      aside = null;
      if (crawls) drawCrawlers(ctx, w, h, S, t);
    } finally {
      ctx.restore();
      [textStack, clockStack, posMap, boxes, cw, ch, zq, trimOn, zMap, edges, aside] = saved;
    }
  }

  // ---------------------------------------------------------------- render signature

  const ver = src => src ? (typeof src.version === 'function' ? src.version() : src.version) : undefined;
  const camSource = () => typeof CamMedia !== 'undefined' ? CamMedia : null; // eslint-disable-line no-undef

  function slideKey(state) {
    const s = state && state.slide;
    return s ? [s.noteId, s.rev, s.index, Array.isArray(s.pages) ? s.pages.length : 0] : null;
  }
  function lyricsKey(state) {
    const l = state && state.lyrics;
    return l ? [l.source, l.kind, l.song, l.section, l.nextSection, l.current, l.next, l.stale] : null;
  }
  const msgKey = C => [C.message, C.msgFlash && C.msgOn];

  function elementKey(el, state, t, C, V) {
    const E = TE;
    switch (el) {
      case 'timeofday': return timeText(t, true);
      case 'status': return [V.scheduleDelayMs == null ? '' : Math.round(V.scheduleDelayMs / 60000), V.projectedEnd == null ? '' : E.fmtTime(V.projectedEnd), C.status];
      case 'message': return msgKey(C);
      case 'programme': return [C.programme, C.index, Array.isArray(state.items) ? state.items.length : 0, C.progress];
      case 'page': case 'nextpage': return [slideKey(state), media.gen];
      case 'lyrics': case 'lyricsnext': return lyricsKey(state);
      default: return [el, C.clock, C.phase, C.tag, C.title, C.speaker, C.next, C.blinkOff, C.overBg, C.paused];
    }
  }

  function subLayout(tile, R) {
    return { preset: tile.preset, font: R.font, clockFont: R.clockFont };
  }

  function signature(state, layout, t, N) {
    const S = state || {};
    const opened = openFrame(S, t);
    try {
      return signatureIn(S, layout, t, N);
    } finally {
      if (opened) frame = null;
    }
  }

  function signatureIn(S, layout, t, N) {
    const R = resolve(layout);
    const F = fontsCounter;
    const entry = has(PRESETS, R.preset) ? PRESETS[R.preset] : PRESETS.speaker;
    let C = null, V = null;
    const lazy = () => { if (!C) { C = content(S, t); V = viewOf(S, t); } };
    let base;
    let switched = false;
    if (R.preset === 'multiview') {
      lazy();
      const tiles = R.tiles;
      const keys = tiles.map(tl => {
        if (!tl) return '';
        if (tl.kind === 'layout') return signature(S, subLayout(tl, R), t);
        if (tl.kind === 'ndi') return tl.source;
        if (tl.kind === 'element') return elementKey(tl.el, S, t, C, V);
        return '';
      });
      const ndiKey = N && tiles.some(tl => tl && tl.kind === 'ndi') ? ver(N) + '|' + Math.floor(t / 1000) : '';
      const cam = camSource();
      const camKey = cam && tiles.some(tl => tl && tl.kind === 'cam') ? ver(cam) : '';
      base = JSON.stringify([R, keys, ndiKey, camKey, msgKey(C), F]);
    } else {
      lazy();
      // A repeat-count crawler that every canvas has seen leave no longer moves anything.
      const running = crawlersOn(S).some(c => !(c.loops > 0 && c.startedAt && crawlEnds.get(crawlId(c)) < t));
      const crawlKey = R.show.crawl !== false && running ? Math.floor(t / 16) : 0;
      let pageCrawl = 0;
      if (entry.pages && S.slide && family.pageHasCrawl && Array.isArray(S.slide.pages)) {
        const pg = S.slide.pages;
        const i = S.slide.index | 0;
        if (family.pageHasCrawl(pg[i]) || (pg[i + 1] && family.pageHasCrawl(pg[i + 1]))) pageCrawl = Math.floor(t / 16);
      }
      if (R.followScreen && C.screen !== 'live') {
        switched = true;
        // The holding screen also draws the cue banner, so the cue is part of its key.
        const hk = C.screen === 'holding'
          ? [C.holdingText, C.programme, timeText(t, false), R.show.message ? msgKey(C) : '', R.show.cue ? C.cue : '']
          : '';
        base = JSON.stringify([R, C.screen, hk, F]);
      } else {
        if (entry.pages && S.slide && family.feedTransition) family.feedTransition(S, t);
        let pk = '';
        if (R.preset === 'runsheet') {
          const items = Array.isArray(S.items) ? S.items : [];
          // Rows show every item's start, title and length; an edit of any of them must redraw.
          pk = [items.length, S.currentIndex, Object.keys(S.records || {}).length,
            items.map(it => [it.title, it.plannedStart, it.durationSec])];
        } else if (R.preset === 'cues') {
          const P = cueNowNext(S, t, V);
          const feed = S.cueFeed;
          pk = [P.now ? P.now.id : null, P.next ? P.next.id : null, Math.floor(P.inSec), feed ? feed.item : null,
            feed && Array.isArray(feed.list) ? feed.list.length : 0];
        } else if (entry.pages) {
          const tr = S.slide && family.transitioning && family.transitioning(S, t);
          pk = [slideKey(S), media.gen, tr ? t : 0];
        } else if (entry.lyrics) {
          const k = R.preset;
          const nk = N && (k.indexOf('ndi') >= 0 || k.indexOf('hybrid') >= 0 || k.indexOf('ew') === 0) ? ver(N) + '|' + Math.floor(t / 1000) : '';
          pk = [lyricsKey(S), S.feeds || null, nk];
        }
        const tk = R.preset === 'timeofday' ? timeText(t, true) : R.show.timeOfDay ? timeText(t, false) : '';
        base = JSON.stringify([R, C, tk, pk, F, crawlKey, pageCrawl, crawlKey ? S.crawlers : 0]);
      }
    }
    if (media.videos.size && (entry.pages || R.preset === 'multiview' || R.parts)) base += '|v' + media.frames;
    if (isObj(layout) && Array.isArray(layout.parts) && layout.parts.length && !switched) {
      lazy();
      const keys = layout.parts.map(p => {
        if (!p) return '';
        if (p.kind === 'layout') return signature(S, subLayout(p, R), t);
        if (p.kind === 'ndi') return N ? p.source + '|' + ver(N) + '|' + Math.floor(t / 1000) : p.source;
        if (p.kind === 'cam') { const cam = camSource(); return cam ? 'cam' + ver(cam) : 'cam'; }
        if (p.kind === 'element') return JSON.stringify(elementKey(p.el, S, t, C, V));
        return '';
      });
      base += JSON.stringify(keys);
    }
    return base;
  }

  // ---------------------------------------------------------------- exports

  const OutputRender = {
    draw, signature, content, fontsReady,
    resolve, fontStack, defaultTiles, shortName,
    PRESETS, GRIDS, ELEMENTS, FONTS, SHOW_KEYS, SCREEN_LABELS, ELEMENT_NAMES, PAGE,
    crawlersOn, cueNowNext,
    mediaGen: () => media.gen,
    transitioning: (state, t) => !!(family.transitioning && state && state.slide && family.transitioning(state, t)),
    // Screen list records.
    NDI_RES, defaultOutputs, mainOutput, webOffered, newOutputId, newPartId, normPos,
    // Drawing pieces for the page, lyrics and multiview families, which live beside these.
    _pieces: {
      place, placeOff, fitText, titleText, trimText, lineText, clockText, timeText, secText, roundRect, progressBar,
      background, topLine, banners, bannersHeight, infoBar, drawCrawlers, crawlBand, drawHolding, setFont, fontOf, widthIn,
      clockColour, barColour, clockOpacity, COL, media, family, runWindow, fillBg, fillBgAround, fillReplaces, view: viewOf,
      // The parts' rounded clips have soft edges; fills inside them clear first.
      softClip: fn => { const was = crispClip; crispClip = false; try { return fn(); } finally { crispClip = was; } },
      get textStack() { return textStack; }, get clockStack() { return clockStack; },
      get edges() { return edges; },
      get fontsCounter() { return fontsCounter; },
    },
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = OutputRender;
  else if (root) root.OutputRender = OutputRender;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
