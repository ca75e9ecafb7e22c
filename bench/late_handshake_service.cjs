#!/usr/bin/env node
'use strict';

// Core service for bench/late_handshake.sh: a service that takes its time to
// boot. Started as `<this> app --port 0 --exit-with-parent` like the real one,
// it listens on 127.0.0.1 at once but holds its handshake line until the
// wall-clock time in BENCH_HANDSHAKE_AT (seconds since the epoch, as bash's
// EPOCHREALTIME prints them; at once when unset or already past). Ends when
// its standard input closes.
//
// It appends to the file in BENCH_SERVICE_LOG
//   started <pid> <wall-clock seconds>
//   handshake <pid> <wall-clock seconds>       as it writes the line
//   first-request <pid> <wall-clock seconds>   when the first request arrives

const fs = require('node:fs');
const http = require('node:http');
const { performance } = require('node:perf_hooks');

const HOST = '127.0.0.1';
const PAGE = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>bench</title></head><body>ready</body></html>\n';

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
  process.stderr.write('usage: late_handshake_service.cjs app [--port N] [--exit-with-parent]\n');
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
  const at = Number(process.env.BENCH_HANDSHAKE_AT || 0);
  const wait = Math.max(0, (at - wallClockSeconds()) * 1000);
  if (wait > 0) setTimeout(handshake, wait);
  else handshake();
});
