'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');

const SCRIPT = path.join(__dirname, '..', 'src', 'tessarine.cjs');
const HANDSHAKE = /^\{"url":"http:\/\/127\.0\.0\.1:(\d+)\/"\}$/;

function start(args) {
  const child = spawn(process.execPath, [SCRIPT, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8').on('data', (chunk) => { output.stdout += chunk; });
  child.stderr.setEncoding('utf8').on('data', (chunk) => { output.stderr += chunk; });
  const exited = new Promise((resolve) => {
    child.on('close', (code, signal) => resolve({ code, signal, ...output }));
  });
  return { child, output, exited };
}

function firstLine(child, output) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const end = output.stdout.indexOf('\n');
      if (end >= 0) {
        child.stdout.off('data', check);
        resolve(output.stdout.slice(0, end));
      }
    };
    child.stdout.on('data', check);
    child.on('exit', () => reject(new Error(`ended before a line: ${output.stderr}`)));
    check();
  });
}

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (response) => {
      let body = '';
      response.setEncoding('utf8').on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
    }).on('error', reject);
  });
}

const SERVICE_ARGS = ['app', '--port', '0', '--exit-with-parent'];

test('prints one handshake line and serves the page at that address', { timeout: 10000 }, async () => {
  const { child, output, exited } = start(SERVICE_ARGS);
  let line;
  try {
    line = await firstLine(child, output);
    assert.match(line, HANDSHAKE);
    const url = JSON.parse(line).url;
    assert.notEqual(new URL(url).port, '0');

    const page = await get(url);
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
    assert.match(page.body, /<title>Tessarine<\/title>/);
    assert.match(page.body, /0\.2\.1/);
    assert.match(page.body, new RegExp(`<dd>${child.pid}</dd>`));
    assert.match(page.body, /Running for<\/dt><dd>\d+ s<\/dd>/);

    assert.equal((await get(new URL('/elsewhere', url))).status, 404);
  } finally {
    child.stdin.end();
  }
  const result = await exited;
  assert.equal(result.stdout, `${line}\n`, 'nothing but the handshake line on standard output');
});

test('ends with status 0 when its standard input closes', { timeout: 10000 }, async () => {
  const { child, output, exited } = start(SERVICE_ARGS);
  await firstLine(child, output);
  child.stdin.end();
  const result = await exited;
  assert.deepEqual([result.code, result.signal], [0, null]);
});

test('rejects missing or unknown arguments with usage and status 2', { timeout: 10000 }, async () => {
  const cases = [
    [],
    ['serve'],
    ['app', '--port'],
    ['app', '--port', 'eighty'],
    ['app', '--port', '65536'],
    ['app', '--port', '0', '--verbose'],
  ];
  const results = await Promise.all(cases.map((args) => start(args).exited));
  results.forEach((result, i) => {
    const name = JSON.stringify(cases[i]);
    assert.equal(result.code, 2, name);
    assert.match(result.stderr, /^usage: /m, name);
    assert.equal(result.stdout, '', name);
  });
});
