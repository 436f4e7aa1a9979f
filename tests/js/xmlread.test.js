'use strict';
// The one XML parse of imported parts: well-formed parts read with their namespaces, and what a
// crafted or broken part carries (a DTD, an entity bomb, too many elements, too many bytes, bad
// XML) refused with words for the operator before the parser builds anything.
const test = require('node:test');
const assert = require('node:assert/strict');
const XmlRead = require('../../ui-dist/lib/xmlread.js');

const bomb = '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">' +
  Array.from({ length: 9 }, (_, i) => `<!ENTITY lol${i + 1} "${`&lol${i || ''};`.repeat(10)}">`).join('') +
  ']><w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>&lol9;</w:t></w:r></w:p></w:body></w:document>';

test('a well-formed part reads with namespaces, attributes and entities of XML itself', () => {
  const doc = XmlRead.parse('<?xml version="1.0"?><w:document xmlns:w="urn:w"><w:body><w:p w:val="3"><w:t>A &amp; B &#x2013; C</w:t></w:p></w:body></w:document>');
  const p = doc.getElementsByTagNameNS('*', 'p')[0];
  assert.equal(p.localName, 'p');
  assert.equal(p.getAttribute('w:val'), '3');
  assert.equal(p.getAttributeNS('urn:w', 'val'), '3');
  assert.equal(p.textContent, 'A & B \u2013 C');
});

test('crafted and broken parts are refused with the operator\'s words, before a parse', () => {
  const cases = [
    ['an entity bomb', bomb, XmlRead.DTD],
    ['a DTD without entities', '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd"><svg/>', XmlRead.DTD],
    ['an external entity in lower case', '<!doctype x [<!entity e SYSTEM "file:///etc/passwd">]><x>&e;</x>', XmlRead.DTD],
    ['an ENTITY without a DOCTYPE', '<x><!ENTITY a "b"></x>', XmlRead.DTD],
    ['too many elements', '<a>' + '<b/>'.repeat(XmlRead.MAX_ELEMENTS) + '</a>', 'one of its parts holds too many elements to be read'],
    ['too many characters', '<a>' + 'x'.repeat(XmlRead.MAX_CHARS) + '</a>', 'one of its parts is too large to be read'],
    ['not XML', 'PK\u0003\u0004 garbage', XmlRead.DAMAGED],
    ['cut short', '<a><b>text', XmlRead.DAMAGED],
    ['mismatched tags', '<a><b></a></b>', XmlRead.DAMAGED]
  ];
  for (const [what, text, words] of cases) {
    assert.throws(() => XmlRead.parse(text), (e) => e.readProblem === true && e.message === words, what);
  }
});

test('bounds can be set per part', () => {
  assert.throws(() => XmlRead.parse('<a><b/><b/><b/></a>', { maxElements: 3 }), /too many elements/);
  assert.equal(XmlRead.parse('<a><b/><b/></a>', { maxElements: 3 }).documentElement.childNodes.length, 2);
});
