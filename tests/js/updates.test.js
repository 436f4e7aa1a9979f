'use strict';
// Update notices: version comparison, the feed's fields, the memo and the embedded release notes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const U = require('../../ui-dist/js/shell/updates.js');
const A = require('../../ui-dist/js/shell/about.js');

function memStore(init) {
  const m = new Map(Object.entries(init || {}));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => { m.set(k, String(v)); }, m };
}

test('cmp compares versions by number, suffixes as further positions', () => {
  const cases = [
    ['1.3', '1.3.0', 0], ['1.3.15', '1.3.9', 1], ['1.3.9', '1.3.15', -1], ['1.4.0-beta.2', '1.4.0', 1],
    ['1.4.0-beta', '1.4.0', 0], ['v2.0', '1.0', -1], ['', '0', 0], [undefined, null, 0], ['2', '10', -1],
    [' 7.1', '7.1', 0], ['1.3.15+build', '1.3.15', 0], [1.4, '1.4', 0], ['1.10', '1.9.9', 1]
  ];
  for (const [a, b, want] of cases) {
    assert.equal(U.cmp(a, b), want, `${a} vs ${b}`);
    assert.equal(U.cmp(b, a), -want || 0, `${b} vs ${a}`);
  }
});

test('latest version, newer releases and the badge rule', () => {
  const feed = {
    latest: '1.4.1',
    releases: [{ version: '1.3.14' }, { version: '1.4.0', title: 'x' }, { version: '1.4.1' }, 'junk', { version: '1.3.15' }]
  };
  assert.equal(U.latestOf(feed), '1.4.1');
  assert.equal(U.latestOf({ latest: '', releases: [{ version: '2.0' }] }), '2.0');
  assert.equal(U.latestOf({ releases: 'no' }), '');
  assert.equal(U.latestOf(null), '');
  assert.deepEqual(U.newerReleases(feed, '1.3.15').map((e) => e.version), ['1.4.1', '1.4.0']);
  assert.deepEqual(U.newerReleases({ latest: '9', releases: {} }, '1.3.15'), []);
  // Newer, not skipped: shown; skipped exactly: hidden; a later one than the skipped: shown again.
  assert.equal(U.badgeVisible('1.4.0', '1.3.15', undefined), true);
  assert.equal(U.badgeVisible('1.4.0', '1.3.15', '1.4.0'), false);
  assert.equal(U.badgeVisible('1.4.1', '1.3.15', '1.4.0'), true);
  assert.equal(U.badgeVisible('1.3.15', '1.3.15', undefined), false);
  assert.equal(U.badgeVisible('', '1.3.15', undefined), false);
});

test('download address follows the platform, then the release page', () => {
  const all = { downloads: { windows: 'https://w', msi: 'https://m', mac: 'https://a' }, page: 'https://p' };
  assert.equal(U.downloadAddress(all, 'MacIntel'), 'https://a');
  assert.equal(U.downloadAddress(all, 'Win32'), 'https://w');
  assert.equal(U.downloadAddress({ downloads: { msi: 'https://m' }, page: 'https://p' }, 'Win32'), 'https://m');
  assert.equal(U.downloadAddress({ downloads: { mac: 'https://a' }, page: 'https://p' }, 'Win32'), 'https://p');
  assert.equal(U.downloadAddress(all, 'Linux x86_64'), 'https://p');
  assert.equal(U.downloadAddress({ latest: '2' }, 'Win32'), '');
});

test('the memo keeps other fields on write and reads bad text as empty', () => {
  const s = memStore({ 'zq-upd': '{not json' });
  assert.deepEqual(U.readMemo(s), {});
  U.writeMemo(s, { seen: '1.3.15' });
  U.writeMemo(s, { skip: '1.4.0' });
  assert.deepEqual(JSON.parse(s.getItem('zq-upd')), { seen: '1.3.15', skip: '1.4.0' });
  const refusing = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
  assert.doesNotThrow(() => U.writeMemo(refusing, { at: 1 }));
});

test('release notes: the embedded file, unreadable files and the blocks', () => {
  const text = fs.readFileSync(path.join(__dirname, '..', '..', 'ui-dist', 'releases.json'), 'utf8');
  const notes = U.parseReleaseNotes(text);
  assert.equal(notes.app, 'halvicor-countdown');
  assert.deepEqual(notes.releases.map((r) => r.version), ['1.3.15', '1.3.14', '1.3.13', '1.3.12', '1.3.11', '1.3.10']);
  assert.equal(notes.releases[0].date, '2026-12-09');
  for (const r of notes.releases) {
    assert.ok(r.title && /^\d{4}-\d{2}-\d{2}$/.test(r.date), r.version);
    assert.ok(r.notes.length >= 3 && r.notes.length <= 10, r.version);
  }
  for (const bad of ['', 'null', '[1,2]', '{"releases": 3}', '<html>']) assert.deepEqual(U.parseReleaseNotes(bad).releases, []);

  const got = U.notesUpTo(notes, '1.3.15');
  assert.equal(got.current.version, '1.3.15');
  assert.deepEqual(got.earlier.map((r) => r.version), ['1.3.14', '1.3.13', '1.3.12']);
  assert.equal(U.notesUpTo(notes, '1.3.9').current, null);
  assert.equal(U.notesUpTo(notes, '1.3.12').current.version, '1.3.12');

  const html = U.releaseBlock({ version: '1.4<b>', title: 'T & "q"', date: 'soon', notes: ['<script>x</script>'] });
  assert.match(html, /<b>1\.4&lt;b&gt;<\/b> T &amp; &quot;q&quot;/);
  assert.match(html, /· <\/span>/, 'an unparsable date leaves nothing after the dot');
  assert.match(html, /<li>&lt;script&gt;x&lt;\/script&gt;<\/li>/);
  assert.doesNotMatch(U.releaseBlock({ version: '1' }), /<ul>|·/);
  assert.equal(U.fmtDate('2026-02-30'), '');
  assert.match(U.fmtDate('2026-12-09'), /2026/);
});

test('about box texts', () => {
  assert.equal(A.versionText({ version: '1.3.15', commit: '38d73b3' }), '1.3.15 (38d73b3)');
  assert.equal(A.versionText({ version: '1.3.15', commit: '' }), '1.3.15');
  assert.equal(A.builtText(0), 'unknown');
  assert.equal(A.builtText(undefined), 'unknown');
  assert.match(A.builtText(1796844675588), /2026/);
  assert.equal(A.platformText('linux', 'x86_64'), 'Linux · Intel / x64');
  assert.equal(A.platformText('macos', 'aarch64'), 'macOS · Apple Silicon / ARM64');
  assert.equal(A.platformText('windows', 'x64'), 'Windows · x64');
  assert.equal(A.platformText('plan9', 'mips'), 'plan9 · mips');
});
