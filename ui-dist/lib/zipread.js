/* ZipRead: the parts of a zip package (.xlsx, .ods, .docx, .pptx) read from its central
 * directory with bounds, so a damaged or crafted file is refused before anything is allocated
 * for it: a listed size is believed only up to what the packed bytes can inflate to, the whole
 * package may unpack to a fixed total, parts may not share bytes nor run past the end, and a
 * stream that is cut short or does not give its listed size is refused. Errors carry a text for
 * the operator ("the part … is cut short").
 *
 * entries(bytes, {maxTotal, utf8}) -> [{name, method, size, data (packed bytes)}] in the directory's order, or null
 *                   when the bytes are not a zip at all; throws on a package that is refused.
 * stream(entry, onPiece) -> promise, once every piece of the unpacked part has been handed over.
 * inflate(entry) -> promise of the unpacked part, at its listed size.
 * repack(X, bytes) -> promise of the same package with every part checked and stored unpacked
 *                   (SheetJS's zip writer), for readers that take a whole file; other bytes
 *                   come back as they are. */
(function (root) {
  'use strict';

  // Deflate cannot make more than 1,032 bytes of one packed byte.
  var DEFLATE_LIMIT = 1032;
  // What one package may unpack to: three times the 10,000-row run sheet with long notes.
  var MAX_TOTAL = 160 * 1024 * 1024;
  // Packed bytes go to the inflater a piece at a time, which bounds each piece it answers.
  var FEED = 16384;

  function problem(text) { var e = new Error(text); e.zipProblem = true; return e; }

  function sizeText(n) {
    if (n >= 1024 * 1024 * 1024) return (n / 1073741824).toFixed(1) + ' GB';
    if (n >= 1024 * 1024) return (n / 1048576).toFixed(1) + ' MB';
    if (n >= 1024) return (n / 1024).toFixed(1) + ' KB';
    return n + ' bytes';
  }

  // A 64-bit little-endian number that may not be exact past 2^53: still far above every bound.
  function u64(dv, at) { return dv.getUint32(at, true) + dv.getUint32(at + 4, true) * 4294967296; }

  // The ZIP64 sizes and offset of a directory record, from its extra field (only the fields the
  // record marks as too large for 32 bits are there, in this order).
  function zip64(dv, from, to, rec) {
    for (var p = from; p + 4 <= to;) {
      var id = dv.getUint16(p, true), len = dv.getUint16(p + 2, true), q = p + 4;
      if (id === 1) {
        var take = function (key) {
          if (rec[key] !== 0xffffffff) return;
          if (q + 8 > p + 4 + len) throw problem('its directory is damaged');
          rec[key] = u64(dv, q);
          q += 8;
        };
        take('usz'); take('csz'); take('lh');
        return;
      }
      p = q + len;
    }
    if (rec.usz === 0xffffffff || rec.csz === 0xffffffff || rec.lh === 0xffffffff) throw problem('its directory is damaged');
  }

  function entries(bytes, opts) {
    var max = (opts && opts.maxTotal) || MAX_TOTAL, utf8 = opts && opts.utf8 ? new TextDecoder('utf-8') : null;
    var n = bytes.length;
    if (n < 4 || bytes[0] !== 0x50 || bytes[1] !== 0x4b) return null;
    var dv = new DataView(bytes.buffer, bytes.byteOffset, n);
    var e = n - 22, stop = Math.max(0, n - 22 - 65535);
    while (e >= stop && dv.getUint32(e, true) !== 0x06054b50) e--;
    if (e < stop) throw problem('its directory is missing (the file is cut short or not a zip package)');
    var count = dv.getUint16(e + 10, true), p = dv.getUint32(e + 16, true);
    // A ZIP64 end record just before: its count and directory offset stand in for full ones.
    if ((count === 0xffff || p === 0xffffffff) && e >= 20 && dv.getUint32(e - 20, true) === 0x07064b50) {
      var z = u64(dv, e - 12);
      if (z + 56 > e || dv.getUint32(z, true) !== 0x06064b50) throw problem('its directory is damaged');
      count = u64(dv, z + 32);
      p = u64(dv, z + 48);
      e = z;
    }
    var out = [], total = 0;
    for (var k = 0; k < count; k++) {
      if (p + 46 > e || dv.getUint32(p, true) !== 0x02014b50) throw problem('its directory is damaged');
      var flags = dv.getUint16(p + 8, true), method = dv.getUint16(p + 10, true);
      var rec = { csz: dv.getUint32(p + 20, true), usz: dv.getUint32(p + 24, true), lh: dv.getUint32(p + 42, true) };
      var nl = dv.getUint16(p + 28, true), xl = dv.getUint16(p + 30, true);
      if (p + 46 + nl + xl > e) throw problem('its directory is damaged');
      // Names are read byte for byte, as SheetJS reads them (or as UTF-8 when asked).
      var name = utf8 ? utf8.decode(bytes.subarray(p + 46, p + 46 + nl)) : String.fromCharCode.apply(null, bytes.subarray(p + 46, p + 46 + nl));
      zip64(dv, p + 46 + nl, p + 46 + nl + xl, rec);
      p += 46 + nl + xl + dv.getUint16(p + 32, true);
      if (flags & 0x41) throw problem('the part ' + name + ' is encrypted');
      if (method !== 0 && method !== 8) throw problem('the part ' + name + ' is packed in a way this reader does not know');
      if (rec.lh + 30 > n || dv.getUint32(rec.lh, true) !== 0x04034b50) throw problem('the part ' + name + ' points past the end of the file');
      var at = rec.lh + 30 + dv.getUint16(rec.lh + 26, true) + dv.getUint16(rec.lh + 28, true);
      if (at + rec.csz > n) throw problem('the part ' + name + ' runs past the end of the file');
      if (method === 0 && rec.csz !== rec.usz) throw problem('the part ' + name + ' does not give its listed size');
      if (method === 8 && rec.usz > rec.csz * DEFLATE_LIMIT) {
        throw problem('the part ' + name + ' lists ' + sizeText(rec.usz) + ', more than its ' + sizeText(rec.csz) + ' can unpack to');
      }
      total += rec.usz;
      if (total > max) throw problem('it unpacks to more than ' + sizeText(max));
      out.push({ name: name, method: method, size: rec.usz, data: bytes.subarray(at, at + rec.csz), from: rec.lh, to: at + rec.csz });
    }
    // Two parts whose data overlap (one part listed again and again makes a small file unpack
    // to gigabytes) are refused, never inflated again.
    var byStart = out.slice().sort(function (a, b) { return a.from - b.from; });
    for (var i = 1; i < byStart.length; i++) {
      if (byStart[i].from < byStart[i - 1].to) {
        throw problem('its parts ' + byStart[i - 1].name + ' and ' + byStart[i].name + ' share the same bytes');
      }
    }
    return out;
  }

  function cutShort(f) { return problem('the part ' + f.name + ' is cut short'); }
  function wrongSize(f) { return problem('the part ' + f.name + ' does not unpack to its listed size'); }

  // Hands the unpacked part over piece by piece; refuses more than its listed size, a stream
  // that ends before its last block, and one that ends short of its size.
  function stream(f, onPiece) {
    if (f.method === 0) {
      if (f.data.length) onPiece(f.data);
      return Promise.resolve();
    }
    if (typeof DecompressionStream !== 'function') return Promise.reject(problem('this reader cannot unpack zip packages here'));
    var ds;
    try { ds = new DecompressionStream('deflate-raw'); } catch (e) { return Promise.reject(problem('this reader cannot unpack zip packages here')); }
    var w = ds.writable.getWriter(), r = ds.readable.getReader(), data = f.data, got = 0, failed = null;
    var feed = function (at) {
      if (failed) return Promise.resolve();
      return at >= data.length ? w.close() : w.write(data.subarray(at, at + FEED)).then(function () { return feed(at + FEED); });
    };
    feed(0).catch(function () { /* the reader reports it */ });
    var pump = function () {
      return r.read().then(function (x) {
        if (x.done) {
          if (got !== f.size) throw wrongSize(f);
          return;
        }
        got += x.value.length;
        if (got > f.size) {
          failed = wrongSize(f);
          try { r.cancel(); } catch (e) { /* already ended */ }
          throw failed;
        }
        onPiece(x.value);
        return pump();
      }, function (e) {
        if (e && e.zipProblem) throw e;
        throw cutShort(f);
      });
    };
    return pump();
  }

  function inflate(f) {
    if (f.method === 0) return Promise.resolve(f.data);
    var out = new Uint8Array(f.size), at = 0;
    return stream(f, function (piece) { out.set(piece, at); at += piece.length; }).then(function () { return out; });
  }

  function repack(X, bytes) {
    var files = entries(bytes);
    if (!files) return Promise.resolve(bytes);
    var U = X && X.CFB && X.CFB.utils;
    if (!U || !U.cfb_new) return Promise.reject(problem('the file reader is missing'));
    var zip = U.cfb_new();
    var next = function (k) {
      if (k >= files.length) return Promise.resolve();
      return inflate(files[k]).then(function (data) {
        U.cfb_add(zip, files[k].name, data, { unsafe: true });
        files[k].data = null;
        return next(k + 1);
      });
    };
    return next(0).then(function () { return new Uint8Array(X.CFB.write(zip, { fileType: 'zip', type: 'array' })); });
  }

  var ZipRead = { entries: entries, stream: stream, inflate: inflate, repack: repack, MAX_TOTAL: MAX_TOTAL, DEFLATE_LIMIT: DEFLATE_LIMIT };
  if (typeof module !== 'undefined' && module.exports) module.exports = ZipRead;
  else root.ZipRead = ZipRead;
})(typeof globalThis !== 'undefined' ? globalThis : this);
