// Draws the phone pages' icons (a countdown ring on a dark rounded tile) as RGBA PNGs:
//   node tools/phone-icons.mjs   -> ui-dist/web/icons/{icon-192,icon-512,apple-touch-icon}.png
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const OUT = path.resolve(new URL('../ui-dist/web/icons', import.meta.url).pathname);

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; // 8 bits, RGBA
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

// Colour of one point in unit coordinates (0..1), or null for transparent.
function paint(x, y) {
  const cx = x - 0.5, cy = y - 0.5;
  // rounded tile
  const r = 0.2, e = 0.5 - r;
  const qx = Math.max(Math.abs(cx) - e, 0), qy = Math.max(Math.abs(cy) - e, 0);
  if (Math.hypot(qx, qy) > r) return null;
  const d = Math.hypot(cx, cy);
  const ang = (Math.atan2(cx, -cy) + 2 * Math.PI) % (2 * Math.PI); // 0 at the top, clockwise
  if (d > 0.27 && d < 0.34) return ang < Math.PI * 1.5 ? [34, 197, 94] : [58, 64, 78]; // ring: 3/4 left
  // hand towards the top and the centre dot
  if (d < 0.045) return [245, 245, 245];
  if (Math.abs(cx) < 0.022 && cy < 0 && cy > -0.2) return [245, 245, 245];
  return [15, 17, 21];
}

function icon(size) {
  const S = 4; // samples per axis
  const out = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) for (let px = 0; px < size; px++) {
    let R = 0, G = 0, B = 0, A = 0;
    for (let sy = 0; sy < S; sy++) for (let sx = 0; sx < S; sx++) {
      const c = paint((px + (sx + 0.5) / S) / size, (py + (sy + 0.5) / S) / size);
      if (c) { R += c[0]; G += c[1]; B += c[2]; A++; }
    }
    const i = (py * size + px) * 4;
    if (A) { out[i] = Math.round(R / A); out[i + 1] = Math.round(G / A); out[i + 2] = Math.round(B / A); }
    out[i + 3] = Math.round((255 * A) / (S * S));
  }
  return png(size, out);
}

fs.mkdirSync(OUT, { recursive: true });
for (const [name, size] of [['icon-192.png', 192], ['icon-512.png', 512], ['apple-touch-icon.png', 180]])
  fs.writeFileSync(path.join(OUT, name), icon(size));
