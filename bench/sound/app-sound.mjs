// Adding a long sound file inside the real app (needs the built binary, ZQ_BUILD_DIR, default
// build/, and a display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/sound/app-sound.mjs [minutes] [bits] [road...]
// Roads, one app each in the same run: "ring" (the web-process extension's ring, the app's),
// "socket" (the loopback WebSocket, ZQ_RAW_RING=0), "scheme" (also ZQ_RAW_SOCKET=0); default
// ring and socket.
// A mono 48 kHz WAV (default 120 minutes of 8-bit samples, 346 MB; 16-bit doubles it, and
// anything over 400 MiB is refused) is written to a temporary file and given
// to the sound dialog's file field by WebDriver, so the page holds a file on disk, not its bytes.
// Prints the time addSoundFile took (waveform, markers, copy into the media store) and how far the
// web process's peak resident memory rose over its level before (VmHWM after clear_refs).
import { openSync, writeSync, closeSync, readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { App, makeHome, waitFor } from '../../tests/browser/lib/app.mjs';

const MINUTES = Number(process.argv[2]) || 120;
const BITS = Number(process.argv[3]) === 16 ? 16 : 8;
const ROADS = process.argv.slice(4).length ? process.argv.slice(4) : ['ring', 'socket'];
const roadEnv = (road) => (road === 'ring' ? {} : road === 'socket' ? { ZQ_RAW_RING: '0' } : { ZQ_RAW_RING: '0', ZQ_RAW_SOCKET: '0' });
const RATE = 48000, BYTES = BITS / 8;
const dir = mkdtempSync(path.join(tmpdir(), 'zq-sound-bench-'));
const file = path.join(dir, 'long-recording.wav');

function writeWav() {
  const n = RATE * 60 * MINUTES * BYTES;
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + n, 4); head.write('WAVE', 8); head.write('fmt ', 12);
  head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22); head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * BYTES, 28); head.writeUInt16LE(BYTES, 32); head.writeUInt16LE(BITS, 34); head.write('data', 36); head.writeUInt32LE(n, 40);
  const fd = openSync(file, 'w');
  writeSync(fd, head);
  const block = Buffer.alloc(RATE * BYTES * 10);   // 10 s at a time
  for (let i = 0; i < RATE * 10; i++) {
    const v = Math.sin(i / 7) * (0.3 + 0.7 * (i % RATE) / RATE) * 0.3;
    if (BITS === 8) block.writeUInt8(Math.round(128 + 127 * v), i); else block.writeInt16LE(Math.round(32767 * v), 2 * i);
  }
  for (let done = 0; done < n; done += block.length) writeSync(fd, block, 0, Math.min(block.length, n - done));
  closeSync(fd);
  return n + 44;
}

function status(pid) {
  const s = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (k) => Number((new RegExp(k + ':\\s+(\\d+)').exec(s) || [0, 0])[1]);
  return { rss: kb('VmRSS'), hwm: kb('VmHWM') };
}

const bytes = writeWav();
console.log(`load average at the start ${loadavg().map((x) => x.toFixed(1)).join(' / ')}`);
for (const road of ROADS) {
const app = await new App(makeHome(), { GST_PLUGIN_FEATURE_RANK: 'fakeaudiosink:MAX', ...roadEnv(road) }).start();
try {
  await waitFor(() => app.exec(`return typeof CueSound === 'object' && typeof api === 'object'`), { what: 'desk' });
  await app.execAsync(`const done = arguments[1]; api.action('load', arguments[0]).then(() => done(true));`,
    { title: 'Bench', items: [{ id: 'a', title: 'Concert', durationSec: 7200 }] });
  await app.cmd('POST', '/timeouts', { script: 600000 });
  const all = [];
  for (let list = app.appPids(); list.length;) {
    all.push(...list);
    list = list.flatMap((p) => spawnSync('pgrep', ['-P', String(p)], { encoding: 'utf8' }).stdout.split(/\s+/).filter(Boolean).map(Number));
  }
  const web = all.flatMap((p) => {
    try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess') ? [p] : []; } catch { return []; }
  });
  // the desk's web process: the one with the largest resident set
  const pid = web.map((p) => [p, status(p).rss]).sort((a, b) => b[1] - a[1])[0][0];
  await app.exec(`CueSound.dialog('a')`);
  await app.exec(`window.added = null; window.t0 = 0; window.firstPut = 0;
    const real = api.invoke;
    api.invoke = function (name) { if (name === 'media_put' && !firstPut) firstPut = performance.now(); return real.apply(this, arguments); };
    const input = document.querySelector('.tl-sounddlg .sd-file');
    input.addEventListener('change', () => { window.t0 = performance.now(); }, true);`);
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  const before = status(pid);
  const el = await app.cmd('POST', '/element', { using: 'css selector', value: '.tl-sounddlg .sd-file' });
  await app.cmd('POST', `/element/${Object.values(el)[0]}/value`, { text: file });
  let peak = before.hwm;
  const clip = await waitFor(async () => {
    peak = Math.max(peak, status(pid).hwm);
    return app.exec(`const c = CuesShared.sheet('a').find((t) => t.kind === 'audio'); return c ? { dur: c.dur, ms: performance.now() - t0, read: firstPut - t0, pts: c.audio.peaks.length } : null`);
  }, { timeout: 600000, interval: 200, what: 'clip' });
  peak = Math.max(peak, status(pid).hwm);
  const stored = await app.exec(`return CuesShared.sheet('a').find((t) => t.kind === 'audio').audio.file`);
  const copied = await app.execAsync(`const done = arguments[1]; fetch(HostApi.mediaBase + arguments[0], { method: 'HEAD' }).then((r) => done(r.headers.get('content-length')), (e) => done(String(e)));`, stored);
  console.log(`${road}: ${MINUTES} min 48 kHz ${BITS}-bit mono WAV, ${(bytes / 1e6).toFixed(0)} MB: added in ${(clip.ms / 1000).toFixed(1)} s (goal 5 s; ` +
    `${(clip.read / 1000).toFixed(1)} s before the first chunk went out, the waveform then read from the chunks copied); ` +
    `clip ${clip.dur} s, ${clip.pts} waveform points; media file ${copied} bytes`);
  console.log(`web process peak resident memory +${((peak - before.rss) / 1024).toFixed(0)} MiB over ${(before.rss / 1024).toFixed(0)} MiB (goal under 300 MB)`);
  console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(' / ')}`);
} finally {
  await app.stop();
}
}
rmSync(dir, { recursive: true, force: true });
