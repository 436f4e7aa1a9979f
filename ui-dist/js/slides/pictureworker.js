/* Worker of the slides' picture reading (started by the slides script): decodes a picture file
 * straight to the size the page picked, draws it and encodes it again as a data URL, so neither
 * the decode of a large photo nor the scaling and the encoding hold the desk's main thread. The
 * decode scales as a canvas drawImage at its default smoothing does, so the picture comes out
 * the same as one read on the page.
 *
 * Message in:   {id, file, w, h, mime, quality (undefined: the encoder's own)}
 * Message out:  {id, ok: true, url} or {id, ok: false, error} */
'use strict';

function dataUrl(blob) {
  return new Promise(function (ok, bad) {
    var fr = new FileReader();
    fr.onerror = function () { bad(fr.error || new Error('could not read the picture')); };
    fr.onload = function () { ok(String(fr.result)); };
    fr.readAsDataURL(blob);
  });
}

self.onmessage = function (ev) {
  var m = ev.data || {};
  createImageBitmap(m.file, { resizeWidth: m.w, resizeHeight: m.h }).then(function (b) {
    var c = new OffscreenCanvas(m.w, m.h);
    c.getContext('2d').drawImage(b, 0, 0);
    b.close();
    var opts = { type: m.mime };
    if (m.quality !== undefined) opts.quality = m.quality;
    return c.convertToBlob(opts);
  }).then(function (blob) {
    if (!blob || !blob.size) throw new Error('not an image');
    return dataUrl(blob);
  }).then(function (url) {
    self.postMessage({ id: m.id, ok: true, url: url });
  }, function (e) {
    self.postMessage({ id: m.id, ok: false, error: String((e && e.message) || e || 'failed') });
  });
};
