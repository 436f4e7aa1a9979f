// A phone's event stream on the app's own server (`/api/stream`): every snapshot with the
// moment it came. `got.status` is the answer's status once it came, `got.open` false once the
// stream ended or failed; `got.close()` ends it.
export function openStream(url) {
  const got = { snaps: [], status: 0, open: true };
  const ctl = new AbortController();
  got.close = () => ctl.abort();
  fetch(url, { signal: ctl.signal }).then(async (res) => {
    got.status = res.status;
    const dec = new TextDecoder();
    let buf = '';
    for await (const chunk of res.body) {
      buf += dec.decode(chunk, { stream: true });
      let i;
      while ((i = buf.indexOf('\n\n')) >= 0) {
        const data = buf.slice(0, i).split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).trim()).join('\n');
        buf = buf.slice(i + 2);
        try { const j = JSON.parse(data); if (j && j.snap && j.snap.state) got.snaps.push({ at: Date.now(), snap: j.snap }); } catch { /* the time, not a snapshot */ }
      }
    }
    got.open = false;
  }).catch(() => { got.open = false; });
  return got;
}
