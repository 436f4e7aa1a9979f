// Crew pass logic: secrets from the cryptographic source, the server's form, links and bases.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const Access = require('../../ui-dist/js/sharing/access.js');

const T = 1_700_000_000_000;
const pass = (extra) => Object.assign({ id: 'ps1', name: 'Kofi', token: 'p' + 'a'.repeat(40), code: '123456',
  codeExp: T + 60000, perms: ['crew'], depts: ['d1'], created: T, usedAt: 0, revoked: false }, extra);

test('tokens and codes come from crypto.getRandomValues, and a code is never one another pass holds', (t) => {
  const real = Math.random;
  Math.random = () => { throw new Error('Math.random used'); };
  t.after(() => { Math.random = real; });
  const tok = Access.makePassToken();
  assert.match(tok, /^p[0-9a-f]{40}$/);
  assert.notEqual(Access.makePassToken(), tok);

  // The first draw gives 000042 (held by a pass), the second 0xFFFFFFFF % 1e6 = 967295.
  const draws = [[0, 0, 0, 42], [255, 255, 255, 255]];
  t.mock.method(globalThis.crypto, 'getRandomValues', (b) => { b.set(draws.shift()); return b; });
  assert.equal(Access.makePassCode([{ code: '000042' }, { code: '' }]), '967295');
  t.mock.restoreAll();
  assert.match(Access.makePassCode([]), /^\d{6}$/);
});

test('the server gets a code only while it is valid, and no desk-only fields', () => {
  const passes = [
    pass({ id: 'ok' }),
    pass({ id: 'expired', codeExp: T - 1 }),
    pass({ id: 'used', code: '', codeExp: 0, usedAt: T }),
    pass({ id: 'revoked', revoked: true }),
    pass({ id: 'screens', screens: ['o2'], depts: ['sound', 'light'] }),
  ];
  const out = Access.serverForm({ only: 1, passes }, T);
  assert.equal(out.only, true);
  assert.deepEqual(out.passes[0], { id: 'ok', name: 'Kofi', token: 'p' + 'a'.repeat(40), code: '123456',
    code_exp: T + 60000, perms: ['crew'], screens: [], depts: ['d1'], revoked: false });
  assert.deepEqual(out.passes.map((p) => [p.id, p.code, p.code_exp]),
    [['ok', '123456', T + 60000], ['expired', '', 0], ['used', '', 0], ['revoked', '', 0], ['screens', '123456', T + 60000]]);
  assert.deepEqual(out.passes[4].screens, ['o2']);
  // the server hides department-only cues from a pass without its departments
  assert.deepEqual(out.passes[4].depts, ['sound', 'light']);
});

test('pass page and link', () => {
  for (const [perms, page] of [[['chat'], 'crew'], [['view', 'remote'], 'view'], [['remote'], 'remote'], [['tag', 'crew', 'view'], 'crew']]) {
    assert.equal(Access.passPage({ perms }), page, perms.join());
  }
  const base = 'http://10.0.0.5:7300';
  assert.equal(Access.passLink(base, pass(), null, 'it 1/2', T), base + '/web/crew.html?item=it%201%2F2#code=123456');
  assert.equal(Access.passLink(base, pass({ code: '' }), null, 'x', T), base + '/web/crew.html?item=x');
  assert.equal(Access.passLink(base, pass({ perms: ['view'] }), null, 'x', T), base + '/web/view.html#code=123456');
  assert.equal(Access.passLink('', pass(), null, '', T), '');
});

test('link base and its explanation', () => {
  const L = Access.LINK_TEXT;
  const cases = [
    [null, '', L.none],
    [{ running: false, lan_urls: ['http://a'] }, '', L.off],
    [{ running: true, lan_urls: ['http://a'], tunnel: { state: 'on', url: 'https://x.example' } }, 'https://x.example', L.tunnel],
    [{ running: true, lan_urls: ['http://a', 'http://b'], tunnel: { state: 'starting', url: '' } }, 'http://a', L.lan],
    [{ running: true, lan_urls: [] }, '', L.local],
  ];
  for (const [status, base, text] of cases) assert.deepEqual(Access.linkBaseOf(status), { base, text }, JSON.stringify(status));
});

test('stored settings and permission ticks', () => {
  assert.deepEqual(Access.readSettings(null), { only: false, passes: [] });
  assert.deepEqual(Access.readSettings('nope'), { only: false, passes: [] });
  assert.deepEqual(Access.readSettings('[1]'), { only: false, passes: [] });
  assert.deepEqual(Access.readSettings('{"only":true,"passes":{},"x":1}'), { only: true, passes: [], x: 1 });
  assert.deepEqual(Access.withPerm(['view'], 'tag', true), ['view', 'tag', 'crew']);
  assert.deepEqual(Access.withPerm(['crew', 'tag'], 'tag', true), ['crew', 'tag']);
  assert.deepEqual(Access.withPerm(['crew', 'tag'], 'crew', false), ['tag']);
});
