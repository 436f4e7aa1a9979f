/* CamMedia: local cameras opened through the web view, one playing video element per device.
 * A camera opens on the first request and is released 5 s after the last one. */
(function (root) {
  'use strict';

  const md = () => root.navigator && root.navigator.mediaDevices;
  const entries = new Map(); // device id -> entry
  let version = 0;
  let sweeper = null;

  const stopStream = s => { if (s) for (const t of s.getTracks()) t.stop(); };

  function sweep() {
    const now = Date.now();
    for (const [id, e] of entries) {
      if (now - e.asked > 5000) {
        entries.delete(id);
        stopStream(e.stream);
        if (e.video) e.video.srcObject = null;
      }
    }
    if (!entries.size && sweeper) { clearInterval(sweeper); sweeper = null; }
  }

  function open(id, e) {
    md().getUserMedia({ audio: false, video: { deviceId: { exact: id }, width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 30 } } })
      .then(stream => {
        if (entries.get(id) !== e) { stopStream(stream); return; }
        const v = root.document.createElement('video');
        v.muted = true;
        v.playsInline = true;
        v.autoplay = true;
        v.setAttribute('playsinline', '');
        v.srcObject = stream;
        const p = v.play();
        if (p && typeof p.catch === 'function') p.catch(() => {});
        e.stream = stream;
        e.opening = false;
        const turn = () => {
          if (entries.get(id) !== e) return;
          if (v.readyState >= 2) { e.at = Date.now(); e.video = v; version++; }
          if (typeof v.requestVideoFrameCallback === 'function') v.requestVideoFrameCallback(turn);
          else setTimeout(turn, 33);
        };
        turn();
      }, err => {
        e.opening = false;
        e.error = (err && (err.name || err.message)) || String(err) || 'Error';
      });
  }

  async function listCameras() {
    const inputs = async () => (await md().enumerateDevices()).filter(d => d.kind === 'videoinput');
    let cams = await inputs();
    if (cams.length && !cams.some(d => d.label)) {
      // Labels stay hidden until camera access was granted once.
      try { stopStream(await md().getUserMedia({ video: true, audio: false })); } catch (e) { /* refused */ }
      cams = await inputs();
    }
    return cams.map((d, i) => ({ id: d.deviceId, label: d.label || 'Camera ' + (i + 1) }));
  }
  // The listing in flight: callers that come while it runs share its answer.
  let listing = null;

  const CamMedia = {
    get available() {
      const m = md();
      return !!(m && typeof m.getUserMedia === 'function' && typeof m.enumerateDevices === 'function');
    },
    list() {
      if (!CamMedia.available) return Promise.resolve([]);
      if (!listing) listing = listCameras().finally(() => { listing = null; });
      return listing;
    },
    // One listing in the background. The first listing pays for the web view's device monitor
    // and, where the cameras have no labels yet, the short camera opening (seconds with a
    // camera); done early, the screens dialog's own listing answers at once.
    warm() { CamMedia.list().catch(() => {}); },
    get(id) {
      if (!id || !CamMedia.available) return null;
      let e = entries.get(id);
      if (!e) {
        e = { video: null, stream: null, asked: Date.now(), at: 0, error: '', opening: true };
        entries.set(id, e);
        if (!sweeper) sweeper = setInterval(sweep, 2000);
        open(id, e);
      }
      e.asked = Date.now();
      return e.video;
    },
    lastFrameAt(id) { const e = entries.get(id); return e ? e.at : 0; },
    error(id) { const e = entries.get(id); return e ? e.error : ''; },
    version: () => version,
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = CamMedia;
  else root.CamMedia = CamMedia;
})(typeof window !== 'undefined' ? window : globalThis);
