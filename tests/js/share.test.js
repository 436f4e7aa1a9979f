// Sharing dialog rules: shared screens, link cards and captions, the port field, the
// permanent-link answer, the install hint and the stored record's split.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const Share = require('../../ui-dist/js/sharing/share.js');

const running = (extra) => Object.assign({ running: true, port: 7878, local_url: 'http://localhost:7878', lan_urls: [],
  clients: 0, tunnel: { state: 'off', url: '', error: '' } }, extra);

test('shared screens: the main one until any screen carries a flag, then exactly the flagged ones', () => {
  const three = [{ id: 'a' }, { id: 'b', main: true }, { id: 'c' }];
  assert.deepEqual(Share.sharedScreenIds(three), ['b']);
  assert.equal(Share.viewersCaption(three), '1 of 3 screens shared');
  assert.deepEqual(Share.sharedScreenIds([{ id: 'a' }, { id: 'b' }]), ['a'], 'no main: the first');
  assert.deepEqual(Share.sharedScreenIds([]), []);
  assert.equal(Share.viewersCaption([]), 'No screens yet');
  assert.equal(Share.viewersCaption([{ id: 'x', web: true }]), '1 of 1 screen shared');

  const on = Share.switchShared(three, 'c', true);
  assert.deepEqual(on.map((o) => [o.id, o.web]), [['a', false], ['b', true], ['c', true]]);
  assert.equal(three[2].web, undefined, 'the screens are copied');
  assert.equal(on[1].main, true);
  const off = Share.switchShared(on, 'b', false);
  assert.deepEqual(Share.sharedScreenIds(off), ['c']);
  assert.deepEqual(Share.sharedScreenIds(Share.switchShared(off, 'c', false)), [], 'all off stays all off');
});

test('link cards, captions and screen links by server and tunnel state', () => {
  const lan = running({ lan_urls: ['http://10.0.0.5:7878'] });
  const cards = Share.cardsOf(lan);
  assert.deepEqual(cards.map((c) => [Share.cardCaption(c), Share.cardLink(c)]), [
    ['📶 This network · Live view', 'http://10.0.0.5:7878/web/view.html'],
    ['📶 This network · Remote control', 'http://10.0.0.5:7878/web/remote.html'],
    ['💻 This computer · Live view', 'http://localhost:7878/web/view.html']]);
  assert.equal(Share.screenBase(lan), 'http://10.0.0.5:7878');

  const up = running({ lan_urls: ['http://10.0.0.5:7878'], clients: 2, tunnel: { state: 'on', url: 'https://x.quick.test', error: '' } });
  assert.deepEqual(Share.cardsOf(up).map((c) => [c.kind, c.online]).slice(0, 2), [['view', true], ['remote', true]]);
  assert.equal(Share.cardsOf(up).length, 5);
  assert.equal(Share.screenBase(up), 'https://x.quick.test');
  assert.equal(Share.screenLink('https://x.quick.test', 'out 1/ä'), 'https://x.quick.test/web/view.html?output=out%201%2F%C3%A4');
  assert.equal(Share.obsLink('b', 'o'), 'b/web/view.html?output=o&bg=transparent&clean=1');

  // A tunnel still starting gives no online card, and a stopped server no cards at all.
  const starting = running({ tunnel: { state: 'starting', url: 'https://x.quick.test', error: '' } });
  assert.equal(Share.cardsOf(starting).length, 1);
  assert.equal(Share.screenBase(starting), 'http://localhost:7878');
  assert.deepEqual(Share.cardsOf({ running: false, tunnel: { state: 'off' } }), []);
  assert.equal(Share.screenBase(null), '');

  const texts = (s) => [Share.connectCaption(s), Share.badgeText(s), Share.connectNextText(s)];
  assert.deepEqual(texts({ running: false, tunnel: { state: 'off' } }), ['Not sharing', '', '']);
  assert.deepEqual(texts(lan), ['On this network', '(on)', '✓ Sharing on this network']);
  assert.deepEqual(texts(up), ['Online', '(online · 2 watching)', '✓ Sharing online · 2 watching']);
});

test('"Go online" is offered only on a running server with the tunnel off or failed', () => {
  for (const [st, disabled] of [
    [{ running: false, tunnel: { state: 'off' } }, true],
    [running(), false],
    [running({ tunnel: { state: 'downloading' } }), true],
    [running({ tunnel: { state: 'starting' } }), true],
    [running({ tunnel: { state: 'on', url: 'https://a' } }), true],
    [running({ tunnel: { state: 'error', error: 'x' } }), false],
  ]) assert.equal(Share.goOnlineDisabled(st), disabled, JSON.stringify(st.tunnel));
});

test('port field, tunnel address and the stored record', () => {
  for (const [text, port] of [['', 7878], ['  ', 7878], ['abc', 7878], ['0', 7878], ['7300', 7300], [' 9000 ', 9000]]) {
    assert.equal(Share.portOf(text), port, JSON.stringify(text));
  }
  assert.equal(Share.tunnelHostOf(' https://live.example.org/ '), 'https://live.example.org');
  assert.equal(Share.tunnelHostOf('https://a//'), 'https://a/', 'one slash only');

  assert.deepEqual(Share.readRecord('{oops'), {});
  assert.deepEqual(Share.readRecord('[1]'), {});
  assert.deepEqual(Share.readRecord(null), {});
  const split = Share.splitSecrets({ port: 1, lan: false, control: 'c', view: 'v', viewKey: 'k', tunnelToken: 't', tunnelHost: 'h', on: true });
  assert.deepEqual(split, { plain: { port: 1, lan: false, tunnelHost: 'h', on: true },
    secret: { control: 'c', view: 'v', viewKey: 'k', tunnelToken: 't' } });

  assert.deepEqual(Share.viewOptions({}), { layouts: false, log: true, install: true });
  assert.deepEqual(Share.viewOptions({ layouts: 1, log: 0, install: false }), { layouts: false, log: true, install: false });
});

test('the permanent link answer: its token and address, or a temporary link with or without a message', () => {
  const good = Share.liveLinkChoice({ success: true, link: { token: 'tk', url: 'https://p.example', hostname: 'p.example', name: 'p', canRename: true } });
  assert.equal(good.token, 'tk');
  assert.equal(good.fixedUrl, 'https://p.example');
  assert.deepEqual(good.link, { url: 'https://p.example', hostname: 'p.example', name: 'p', canRename: true }, 'kept without its token');
  assert.equal(good.message, '');
  const msg = (r) => Share.liveLinkChoice(r).message;
  assert.equal(msg({ success: false, status: 503, error: 'down' }), '');
  assert.equal(msg({ success: false, status: 403, error: 'no plan' }), '');
  assert.equal(msg({ success: false, code: 'not_registered' }), '', 'no status: the request never reached the service');
  assert.equal(msg({ success: false, status: 500, error: 'boom' }), 'Your permanent link isn’t available right now (boom). Using a temporary link.');
  assert.equal(msg({ success: false, status: 500 }), 'Your permanent link isn’t available right now (Hub error). Using a temporary link.');
  assert.equal(Share.liveLinkChoice({ success: true, link: { url: 'https://p' } }).token, '', 'a link without a token is no link');
});

test('the install hint warns only while a temporary online link is on and installing is allowed', () => {
  const quick = running({ tunnel: { state: 'on', url: 'https://abc.quick.test', error: '' } });
  assert.match(Share.installHint(true, quick, ''), /^⚠ Your online link changes/);
  assert.match(Share.installHint(true, running({ tunnel: { state: 'on', url: 'https://live.example.org' } }), 'https://live.example.org'), /^People open/);
  assert.match(Share.installHint(true, running(), ''), /^People open/);
  assert.equal(Share.installHint(false, quick, ''), '');
});
