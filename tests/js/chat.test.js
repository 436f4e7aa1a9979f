// The shared chat helpers: colours, addressing, mentions, names and highlighting.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const ChatLib = require('../../ui-dist/lib/chat.js');

test('escaping and name colours', () => {
  assert.equal(ChatLib.esc('<a href="x">&</a>'), '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  assert.equal(ChatLib.esc(null), '');
  assert.equal(ChatLib.esc(undefined), '');
  assert.equal(ChatLib.esc(0), '0');
  for (const [name, hue] of [['abc', 52], ['ABC ', 52], ['Guest', 210], ['', 210], ['😀', 270]  /* by code point, not UTF-16 unit */]) {
    assert.equal(ChatLib.hue(name), hue, name);
  }
  assert.equal(ChatLib.colour('abc'), 'hsl(52 75% 55%)');
  assert.equal(ChatLib.style('abc'), '--c:hsl(52 75% 55%);--cb:hsl(52 75% 55% / .16)');
});

test('resolveTo picks the longest whole name at the start', () => {
  const ann = { id: 'p1', name: 'Ann' }, lee = { id: 'p2', name: 'Ann Lee' };
  const dup = { id: 'p3', name: ' ann ' }, blank = { id: 'p4', name: '  ' };
  const people = [ann, lee, dup, blank];
  const cases = [
    ['@ann lee hello', lee],
    ['@Ann hello', ann],  // the first of two names of equal length is kept
    ['@Ann', ann],
    ['@Ann, hi', ann],
    ['@Annabel hi', null],
    ['@Ann_x', null],
    ['hi @Ann', null],
    ['@', null],
    ['', null],
  ];
  for (const [text, want] of cases) assert.equal(ChatLib.resolveTo(text, people), want, text);
  assert.equal(ChatLib.resolveTo('@Ann', []), null);
});

test('mentions by address or by @name not followed by a word character', () => {
  const desk = { id: 'desk', name: 'Control desk' };
  const cases = [
    [{ text: 'hi', to: 'desk' }, desk, true],
    [{ text: 'ping @control DESK!' }, desk, true],
    [{ text: 'ping @Control desks' }, desk, false],
    [{ text: 'Control desk' }, desk, false],
    [{ text: 'x', to: 'p1' }, desk, false],
    [{ text: '@Zoë' }, { name: 'zoë' }, true],
    [{ text: '@Zoëx' }, { name: 'zoë' }, false],
    [{ text: '@a.b' }, { name: 'a.' }, false],  // the name is matched literally, "." is no wildcard
    [{ text: '@a.b' }, { name: 'a.b' }, true],
    [null, desk, false],
    [{ text: '@x' }, null, false],
    [{ text: '@ x' }, { name: '  ' }, false],
  ];
  for (const [m, p, want] of cases) assert.equal(ChatLib.mentions(m, p), want, JSON.stringify([m, p]));
});

test('names: distinct senders, newest first', () => {
  const list = [{ who: 'Ann' }, { who: ' Bo ' }, { who: 'ann' }, { who: '' }, {}, { who: 'Cy' }];
  assert.deepEqual(ChatLib.names(list), ['Cy', 'ann', 'Bo']);
  assert.deepEqual(ChatLib.names([]), []);
});

test('html escapes the text and bolds known @names', () => {
  const cases = [
    ['@Ann & co', ['Ann'], '<b class="chl-tag">@Ann</b> &amp; co'],
    ['@Annabel', ['Ann'], '@Annabel'],
    ['hi @ann lee!', ['Ann', 'Ann Lee'], 'hi <b class="chl-tag">@ann lee</b>!'],
    ['<b>@Ann</b>', ['Ann'], '&lt;b&gt;<b class="chl-tag">@Ann</b>&lt;/b&gt;'],
    ['@A&B x', ['A&B'], '<b class="chl-tag">@A&amp;B</b> x'],
    ['@a+ b', ['a+'], '<b class="chl-tag">@a+</b> b'],
    ['@aa b', ['a+'], '@aa b'],
    ['@x <y>', ['', '  '], '@x &lt;y&gt;'],
    ['@ÉMILE', ['émile'], '<b class="chl-tag">@ÉMILE</b>'],
  ];
  for (const [text, names, want] of cases) assert.equal(ChatLib.html(text, names), want, text);
});

test('DOM helpers do nothing without a document', () => {
  assert.doesNotThrow(() => { ChatLib.css(); ChatLib.alert('red', true); ChatLib.picker({}, []); });
});
