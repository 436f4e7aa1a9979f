/* NdiMedia: the latest frame of each NDI source a screen draws, polled over the "ndisrc" scheme
 * (or the server's NDI route on the phones) and kept as a decoded bitmap. An entry lives while
 * somebody asks for it and ends by itself 3 s after the last request. */
(function (root) {
  'use strict';

  const host = () => root.HostApi && typeof root.HostApi.invoke === 'function' ? root.HostApi : null;
  const base = () => typeof root.QV_NDI_BASE === 'string' && root.QV_NDI_BASE ? root.QV_NDI_BASE : null;
  const entries = new Map(); // quality + "\n" + source -> entry
  let version = 0;

  function quality(q) {
    if (q === true) return 'high';
    return q === 'low' || q === 'medium' || q === 'high' ? q : 'low';
  }

  function frameBase() {
    const b = base();
    if (b) return b;
    const ua = root.navigator && root.navigator.userAgent ? String(root.navigator.userAgent) : '';
    return /windows/i.test(ua) ? 'http://ndisrc.localhost/' : 'ndisrc://localhost/';
  }

  function frameUrl(e) {
    let u = frameBase() + encodeURIComponent(e.source) + '?since=' + e.seq + '&q=' + e.q;
    if (e.q === 'high') u += '&full=1';
    if (typeof root.QV_NDI_QUERY === 'function') {
      try { u += String(root.QV_NDI_QUERY() || ''); } catch (err) { /* no suffix */ }
    }
    return u;
  }

  // "x-seq" as a whole number; anything else counts as missing.
  function nextSeq(header, old) {
    const n = header != null && /^\d+$/.test(String(header).trim()) ? Number(header) : 0;
    return n > 0 ? n : old + 1;
  }

  const wait = ms => new Promise(r => setTimeout(r, ms));
  const release = f => { if (f && typeof f.close === 'function') f.close(); };

  async function decode(blob) {
    if (typeof root.createImageBitmap === 'function') return root.createImageBitmap(blob);
    const url = URL.createObjectURL(blob);
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      return img;
    } finally { URL.revokeObjectURL(url); }
  }

  async function loop(key, e) {
    const phone = !!base();
    const current = () => entries.get(key) === e;
    while (current()) {
      if (Date.now() - e.asked > 3000) {
        entries.delete(key);
        release(e.frame);
        e.frame = null;
        return;
      }
      let got = false;
      try {
        const res = await root.fetch(frameUrl(e), { cache: 'no-store' });
        if (!current()) return;
        if (res.status === 200) {
          const bmp = await decode(await res.blob());
          if (!current()) { release(bmp); return; }
          release(e.frame);
          e.frame = bmp;
          e.seq = nextSeq(res.headers.get('x-seq'), e.seq);
          e.at = Date.now();
          version++;
          got = true;
        }
      } catch (err) {
        await wait(250);
      }
      await wait(got ? (phone ? 30 : 5) : (phone ? 60 : 15));
    }
  }

  const NdiMedia = {
    get available() { return !!(host() || base()); },
    get(source, q) {
      if (!source || !NdiMedia.available || typeof root.fetch !== 'function') return null;
      const qq = quality(q);
      const key = qq + '\n' + source;
      let e = entries.get(key);
      if (!e) {
        e = { source: String(source), q: qq, frame: null, seq: 0, asked: Date.now(), at: 0 };
        entries.set(key, e);
        loop(key, e);
      }
      e.asked = Date.now();
      return e.frame;
    },
    lastFrameAt(source, q) {
      const e = entries.get(quality(q) + '\n' + source);
      return e ? e.at : 0;
    },
    sources() {
      const h = host();
      if (!h || base()) return Promise.resolve([]);
      return Promise.resolve().then(() => h.invoke('ndi_sources', {}))
        .then(list => Array.isArray(list) ? list.filter(n => typeof n === 'string') : [], () => []);
    },
    version: () => version,
    _nextSeq: nextSeq,
    _frameUrl: frameUrl,
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = NdiMedia;
  else root.NdiMedia = NdiMedia;
})(typeof window !== 'undefined' ? window : globalThis);
