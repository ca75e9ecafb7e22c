#!/usr/bin/env node
'use strict';

// Core service for the long-line memory benchmark: writes BENCH_LONG_LINE_MIB
// MiB (default 1024) of 'x' without a line end on its standard output, then
// appends "written <pid> <seconds>" to BENCH_SERVICE_LOG and idles until its
// standard input closes.

const fs = require('node:fs');

const mib = Number(process.env.BENCH_LONG_LINE_MIB || 1024);
const chunk = Buffer.alloc(1 << 20, 'x');
const logFile = process.env.BENCH_SERVICE_LOG;
const log = (event) => logFile && fs.appendFileSync(logFile, `${event} ${process.pid} ${Date.now() / 1000}\n`);

log('started');
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
process.stdout.on('error', () => log('written'));

let left = mib;
function more() {
  while (left > 0) {
    left--;
    if (!process.stdout.write(chunk)) {
      process.stdout.once('drain', more);
      return;
    }
  }
  process.stdout.write('', () => log('written'));
}
more();
