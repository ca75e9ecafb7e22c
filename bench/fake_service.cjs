#!/usr/bin/env node
'use strict';

// Core service for the launch benchmarks. Started as `<this> app --port 0
// --exit-with-parent` like the real one: serves a tiny page on 127.0.0.1,
// prints the handshake line, ends when its standard input closes.
//
// When BENCH_SERVICE_LOG names a file, it appends
//   started <pid> <wall-clock seconds>
// once it runs,
//   handshake <pid> <wall-clock seconds>
// as it writes its handshake line, and
//   first-request <pid> <wall-clock seconds>
// when the first HTTP request arrives. Times are seconds since the epoch with
// microseconds, the format of bash's EPOCHREALTIME, so a script can subtract
// the time it took just before exec.
//
// When BENCH_FLOOD_BYTES is a number above 0, the first line it prints,
// before it even listens, starts like a JSON object and runs that many bytes
// before its LF: the handshake comes after it.
//
// When BENCH_HANDSHAKE_AT holds a wall-clock time in the future (seconds since
// the epoch, as EPOCHREALTIME prints them), it listens at once but holds its
// handshake line until then, like a service that takes its time to boot.

const fs = require('node:fs');
const http = require('node:http');
const { performance } = require('node:perf_hooks');

const HOST = '127.0.0.1';
// BENCH_PAGE_COLOUR (RRGGBB) colours the page, so that a benchmark can tell
// from the screen when it is shown.
const colour = /^[0-9a-f]{6}$/i.test(process.env.BENCH_PAGE_COLOUR || '') ? process.env.BENCH_PAGE_COLOUR : 'ffffff';
const PAGE = `<!DOCTYPE html><html style="background:#${colour}"><head><meta charset="utf-8"><title>bench</title></head><body>ready</body></html>\n`;

// Date.now() has whole milliseconds; the time origin plus the monotonic clock
// keeps microseconds.
function wallClockSeconds() {
  return (performance.timeOrigin + performance.now()) / 1000;
}

function log(event) {
  const file = process.env.BENCH_SERVICE_LOG;
  if (file) fs.appendFileSync(file, `${event} ${process.pid} ${wallClockSeconds().toFixed(6)}\n`);
}

const args = process.argv.slice(2);
if (args[0] !== 'app') {
  process.stderr.write('usage: fake_service.cjs app [--port N] [--exit-with-parent]\n');
  process.exit(2);
}
const portIndex = args.indexOf('--port');
const port = portIndex >= 0 ? Number(args[portIndex + 1]) : 0;

log('started');

if (args.includes('--exit-with-parent')) {
  const stop = () => process.exit(0);
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.on('error', stop);
  process.stdin.on('data', () => {});
  process.stdin.resume();
}
process.stdout.on('error', () => {});

// Straight to the pipe, retrying while it is full, so node buffers nothing.
function writeFully(bytes) {
  for (let at = 0; at < bytes.length;) {
    try {
      at += fs.writeSync(1, bytes, at);
    } catch (e) {
      if (e.code !== 'EAGAIN') throw e;
    }
  }
}

const flood = Number(process.env.BENCH_FLOOD_BYTES || 0);
if (flood > 0) {
  writeFully(Buffer.from('{"pad":"'));
  const block = Buffer.alloc(1 << 20, 'x');
  for (let left = flood; left > 0; left -= block.length) writeFully(left >= block.length ? block : block.subarray(0, left));
  writeFully(Buffer.from('"}\n'));
}

let requested = false;
const server = http.createServer((request, response) => {
  if (!requested) {
    requested = true;
    log('first-request');
  }
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(PAGE) });
  response.end(PAGE);
});
function handshake() {
  log('handshake');
  process.stdout.write(`${JSON.stringify({ url: `http://${HOST}:${server.address().port}/` })}\n`);
}

server.listen(port, HOST, () => {
  const wait = (Number(process.env.BENCH_HANDSHAKE_AT || 0) - wallClockSeconds()) * 1000;
  if (wait > 0) setTimeout(handshake, wait);
  else handshake();
});
