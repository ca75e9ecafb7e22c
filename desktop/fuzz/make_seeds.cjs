// Writes the seed corpus of each fuzz target into <out>/<target>/, from the
// cases of the unit tests' tables and, for the URL parser, from the URL data
// sets in desktop/tests/data/, plus every input that once broke a property
// (regressions/<target>/), so a fault found once is checked on every run.
// Strings given as "\xNN" here are raw bytes.
//   node make_seeds.cjs <out>
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const out = process.argv[2];
const bytes = (s) => Buffer.from(s, 'latin1');
const utf8 = (s) => Buffer.from(s, 'utf8');

const handshake = '{"url":"http://127.0.0.1:4000/"}';
const handshakeLines = [
  handshake, handshake + '\r', ' \t ' + handshake + '\t  ',
  '\u3000\u00a0' + handshake + '\u2028\u0085',
  '{"level":30,"msg":"ready"}', '{"level":30,"url":"/health"}', 'listening on 127.0.0.1',
  '{"url":"HTTP://LocalHost:80/a/../b"}', '{"\\u0075rl":"http://127.0.0.1:4000/"}',
  '{"pid":42,"url":"http://127.0.0.1:4000/","extra":[1,{"url":2}]}',
  '{"url":"http://127.0.0.1:5000/x","url":"http://127.0.0.1:4000/"}',
  '[' + handshake + ']', '"http://127.0.0.1:4000/"', '{"url":4000}', '{"url":null}',
  '{"url":"http://127.0.0.1:4000/","url":7}', '{"url":{"href":"http://127.0.0.1:4000/"}}',
  '{"URL":"http://127.0.0.1:4000/"}', '{"url":"/index.html"}', '{"url":"http://[::1/"}',
  handshake + ' ok', handshake + '{}', '{"url":"http://127.0.0.1:4000/"', '\ufeff' + handshake,
];

const streams = [
  handshake + '\n', 'starting\n\nlistening on 127.0.0.1\n' + handshake + '\n', 'log\n' + handshake,
  'first\n\nsecond\r\r\nthird\rx\n' + 'y'.repeat(300) + '\nlast\r',
].map(utf8).concat([
  bytes('log \xff\n' + handshake + '\n'), bytes('log \xe2\x82'), bytes(handshake + '\n\xc3\x28\nlater\n'),
  bytes('a\xe2\x82\n\xe2\x82\xac\r\n'),
]);

const utf8Cases = [
  '', 'listening on port 4000', '\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80',
  '\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf', '\xed\x9f\xbf\xee\x80\x80',
  '\xc0\xaf', '\xc1\xbf', '\xe0\x80\xaf', '\xf0\x80\x80\xaf', '\xed\xa0\x80', '\xed\xbf\xbf', '\xf4\x90\x80\x80',
  '\xf5\x80\x80\x80', '\xff', 'a\x80b', '\xe2\x82A', 'abc\xe2\x82', '\xe1\x9a\x80 {} \xe2\x80\xa8',
  '\xe2\x80\x8bx\xef\xbb\xbf', '\xe0\xa6\x85', '\xe4\x80\x80', 'caf\xe9', 'a\xf0\x90\x8d', '\x80\xbf', '\xf5\xff', 'a\0b',
].map(bytes);

const activation = [
  '/home/ada\0\0/usr/bin/tessarine', '/w\0\0prog\0\0x', '/w\0\0prog\0', '\0\0prog', '', '/w\0prog', '/w\0\0',
  '/tmp/caf\xef\xbf\xbd\0\0prog',
].map((s) => Buffer.concat([Buffer.from([0]), bytes(s)])).concat([
  '/home/ada\xff/usr/bin/tessarine', '/w\xffprog\xff\xffx', '/tmp/caf\xe9\xffprog', '\xffprog\xff\xe2\x82',
].map((s) => Buffer.concat([Buffer.from([1]), bytes(s)])));

const literals = [
  'say "hi"', 'C:\\dir', '\b\t\n\f\r', '\0\x01\x0b\x1b\x1f', 'a/b</c', '\x7f', 'Grüße, Ελλάδα', '🚀',
  'a\u2028b\u2029', '<b>bold</b> & <script>x()</script>', '',
].map(utf8).concat(['\xff', 'ok \xc3', '\xed\xa0\x80', '\xc0\xaf'].map(bytes));

// URL inputs: every input and base of the URL data sets present.
const urls = new Set();
const dataDir = path.join(__dirname, '..', 'tests', 'data');
for (const name of ['urltestdata.json', 'toascii.json']) {
  const file = path.join(dataDir, name);
  if (!fs.existsSync(file)) continue;
  for (const entry of JSON.parse(fs.readFileSync(file, 'utf8'))) {
    if (typeof entry !== 'object') continue;
    if (typeof entry.input === 'string') urls.add(entry.input);
    if (typeof entry.base === 'string') urls.add(entry.base);
    if (name === 'toascii.json' && typeof entry.input === 'string') urls.add('https://' + entry.input + '/x');
  }
}

const corpora = {
  handshake_line: handshakeLines.map(utf8),
  line_reader: streams.map((s, i) => Buffer.concat([Buffer.from([i * 37]), s])),
  activation_message: activation,
  utf8: utf8Cases.map((s, i) => Buffer.concat([Buffer.from([i]), s])),
  url: [...urls].map(utf8),
  json_literal: literals,
};

for (const [target, seeds] of Object.entries(corpora)) {
  const dir = path.join(out, target);
  fs.mkdirSync(dir, { recursive: true });
  seeds.forEach((seed, i) => fs.writeFileSync(path.join(dir, `seed-${String(i).padStart(4, '0')}`), seed));
  const found = path.join(__dirname, 'regressions', target);
  if (fs.existsSync(found))
    for (const name of fs.readdirSync(found)) fs.copyFileSync(path.join(found, name), path.join(dir, `regression-${name}`));
}
