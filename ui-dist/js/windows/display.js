/* Display: the output window page ("display.html"). A pure follower: draws one screen from
 * the state the control window sends and owns nothing. Which screen it draws and what a key
 * asks for are pure and exported under node; in the page start() runs the window. */
(function (root) {
  'use strict';
  /* global api, NdiMedia, OutputRender */

  // The screen of this window: the one with its id, else the first (a window opened before
  // the list arrived, or for a screen since deleted, still shows something).
  function screenFor(outputs, id) {
    return outputs.find((o) => o && o.id === id) || outputs[0] || null;
  }

  // What a key press asks for: { kind: 'closeAll' | 'toggle' | 'escape' | 'action', name }, or
  // null. e: { key, shiftKey, ctrlKey, metaKey }.
  function keyCommand(e) {
    if ((e.key === 'o' || e.key === 'O') && e.shiftKey && (e.ctrlKey || e.metaKey)) return { kind: 'closeAll' };
    if (e.key === 'f' || e.key === 'F') return { kind: 'toggle' };
    if (e.key === 'Escape') return { kind: 'escape' };
    if (e.key === ' ') return { kind: 'action', name: 'togglePause' };
    if (e.key === 'ArrowRight' || e.key === 'PageDown') return { kind: 'action', name: 'clickNext' };
    if (e.key === 'ArrowLeft' || e.key === 'PageUp') return { kind: 'action', name: 'clickPrev' };
    return null;
  }

  function start() {
    const document = root.document;
    const outputId = new URLSearchParams(root.location.search).get('output') || '';
    const canvas = document.getElementById('c');
    const ctx = canvas.getContext('2d');
    const frames = NdiMedia;
    let state = null;
    let outputs = [];
    let fontsReady = false;
    let lastKey = '';
    let idleTimer = null;

    OutputRender.fontsReady().then(() => { fontsReady = true; lastKey = ''; });

    api.onState((m) => {
      state = m.state;
      if (m.outputs) outputs = m.outputs;
      lastKey = '';
    });

    function frame() {
      root.requestAnimationFrame(frame);
      if (!state || !fontsReady) return;
      const ratio = root.devicePixelRatio || 1;
      const w = Math.round(root.innerWidth * ratio);
      const h = Math.round(root.innerHeight * ratio);
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
        lastKey = '';
      }
      const now = Date.now();
      const s = screenFor(outputs, outputId);
      if (s && document.title !== s.name) document.title = s.name;
      const layout = s ? s.layout : { preset: 'speaker' };
      if (typeof OutputRender.syncVideos === 'function') OutputRender.syncVideos(state, now);
      const key = OutputRender.signature(state, layout, now, frames) + canvas.width + 'x' + canvas.height;
      if (key !== lastKey) {
        lastKey = key;
        OutputRender.draw(ctx, canvas.width, canvas.height, state, layout, now, frames);
      }
    }
    root.requestAnimationFrame(frame);

    const quiet = (p) => { if (p && typeof p.catch === 'function') p.catch(() => {}); };
    const action = (name) => { quiet(api.action(name)); };

    function browserFullscreen() {
      if (document.fullscreenElement) quiet(document.exitFullscreen());
      else quiet(document.documentElement.requestFullscreen && document.documentElement.requestFullscreen());
    }
    function toggle() {
      if (api.isDesktop) quiet(api.toggleFullscreen());
      else browserFullscreen();
    }

    document.addEventListener('dblclick', toggle);
    document.addEventListener('keydown', (e) => {
      const c = keyCommand(e);
      if (!c) return;
      if (c.kind === 'closeAll') {
        e.preventDefault();
        quiet(api.invoke('close_all_outputs', {}));
      } else if (c.kind === 'toggle') toggle();
      else if (c.kind === 'escape') {
        if (api.isDesktop) quiet(api.invoke('exit_cover', {}));
        else if (document.fullscreenElement) quiet(document.exitFullscreen());
      } else {
        if (e.key === ' ') e.preventDefault();
        action(c.name);
      }
    });
    document.addEventListener('mousemove', () => {
      document.body.classList.remove('idle');
      clearTimeout(idleTimer);
      idleTimer = setTimeout(() => document.body.classList.add('idle'), 2500);
    });
  }

  const Display = { screenFor: screenFor, keyCommand: keyCommand };
  if (typeof module !== 'undefined' && module.exports) module.exports = Display;
  else { root.Display = Display; start(); }
})(typeof window !== 'undefined' ? window : globalThis);
