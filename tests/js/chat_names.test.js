// The desk's own check of its chat name against the table the back end is tested with
// (tests/cpp/web_chat_test.cpp), with the tables the build takes from ICU.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

global.ChatLib = require('../../ui-dist/lib/chat.js');
const Chat = require('../../ui-dist/js/sharing/chat.js');
const build = process.env.ZQ_BUILD_DIR || path.join(__dirname, '../../build');
const tables = require(path.join(build, 'gen/namekeys.js'));
const table = JSON.parse(fs.readFileSync(path.join(__dirname, '../fixtures/chat/name_variants.json'), 'utf8'));

test('a guest whose name reads as the desk\'s is shown as a guest', () => {
  assert.ok(table.cases.length > 0);
  for (const c of table.cases) {
    const m = Chat.asGuestIfDesk({ who: c.typed, text: 'hi', role: 'view' }, c.owner, tables);
    assert.equal(m.who.endsWith(' (guest)'), c.same, `${c.what}: ${JSON.stringify(m.who)}`);
  }
  // a pass holder keeps the name, and so do the desk's own messages
  assert.equal(Chat.asGuestIfDesk({ who: 'Anna', role: 'view', pass: 'p1' }, 'Anna', tables).who, 'Anna');
  assert.equal(Chat.asGuestIfDesk({ who: 'Anna', role: 'desk' }, 'Anna', tables).who, 'Anna');
});

test('a pass holder\'s message says so; a guest\'s cannot look the same', () => {
  assert.equal(Chat.via({ role: 'view', pass: 'p1' }), 'crew pass');
  assert.equal(Chat.via({ role: 'view' }), 'live view');
  assert.equal(Chat.via({ role: 'control' }), 'remote');
});
