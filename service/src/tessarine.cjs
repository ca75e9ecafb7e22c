#!/usr/bin/env node
'use strict';

// Stand-in for Tessarine's core service. It does just what the desktop shell
// relies on: serves a page on 127.0.0.1 at a port the system picks, announces
// the page's address on standard output in one JSON line, and, when asked,
// ends once its standard input closes, which is how it learns that the shell
// has gone.

const http = require('node:http');

const PRODUCT = 'Tessarine';
const VERSION = '0.2.1';
const HOST = '127.0.0.1';

const USAGE = `usage: tessarine.cjs app [--port N] [--exit-with-parent]

  app                 serve the application on ${HOST}
  --port N            listen on port N (0, the default, lets the system choose)
  --exit-with-parent  end when standard input reaches end of file
`;

class UsageError extends Error {}

function parseArguments(args) {
  const options = { port: 0, exitWithParent: false };
  if (args[0] !== 'app') {
    throw new UsageError(args.length === 0 ? 'missing command' : `unknown command: ${args[0]}`);
  }
  for (let i = 1; i < args.length; i++) {
    const arg = args[i];
    if (arg === '--exit-with-parent') {
      options.exitWithParent = true;
    } else if (arg === '--port') {
      const value = args[++i];
      if (value === undefined || !/^\d{1,5}$/.test(value) || Number(value) > 65535) {
        throw new UsageError(`--port needs a number from 0 to 65535, got ${value === undefined ? 'nothing' : value}`);
      }
      options.port = Number(value);
    } else {
      throw new UsageError(`unknown argument: ${arg}`);
    }
  }
  return options;
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function formatUptime(seconds) {
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  if (h > 0) return `${h} h ${m} min ${s} s`;
  if (m > 0) return `${m} min ${s} s`;
  return `${s} s`;
}

function renderPage() {
  const rows = [
    ['Version', VERSION],
    ['Process', process.pid],
    ['Running for', formatUptime(process.uptime())],
  ];
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>${PRODUCT}</title>
<style>
  :root { font-family: system-ui, sans-serif; color-scheme: light dark; }
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; }
  main { text-align: center; }
  h1 { font-weight: 600; font-size: 2rem; margin: 0 0 0.25rem; }
  p { margin: 0 0 1.5rem; opacity: 0.7; }
  dl { display: grid; grid-template-columns: auto auto; gap: 0.35rem 1rem; margin: 0; }
  dt { text-align: right; opacity: 0.7; }
  dd { text-align: left; margin: 0; font-variant-numeric: tabular-nums; }
</style>
</head>
<body>
<main>
  <h1>${PRODUCT}</h1>
  <p>The local service is running.</p>
  <dl>
${rows.map(([name, value]) => `    <dt>${escapeHtml(name)}</dt><dd>${escapeHtml(value)}</dd>`).join('\n')}
  </dl>
</main>
</body>
</html>
`;
}

function handleRequest(request, response) {
  const path = new URL(request.url, `http://${HOST}`).pathname;
  if (path !== '/') {
    response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    response.end('Not found\n');
    return;
  }
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' });
    response.end('Method not allowed\n');
    return;
  }
  const body = renderPage();
  response.writeHead(200, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  });
  response.end(request.method === 'HEAD' ? undefined : body);
}

function exitWithParent() {
  // The shell never writes to our standard input; its end of file (or an
  // error on it) means the shell has gone.
  const stop = () => process.exit(0);
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.on('error', stop);
  process.stdin.on('data', () => {});
  process.stdin.resume();
}

function main(args) {
  let options;
  try {
    options = parseArguments(args);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`tessarine.cjs: ${error.message}\n${USAGE}`);
    process.exitCode = 2;
    return;
  }

  if (options.exitWithParent) exitWithParent();

  // The shell may stop reading once it has the address; that is no reason to stop serving.
  process.stdout.on('error', () => {});

  const server = http.createServer(handleRequest);
  server.on('error', (error) => {
    process.stderr.write(`tessarine.cjs: cannot listen on ${HOST}:${options.port}: ${error.message}\n`);
    process.exit(1);
  });
  server.listen(options.port, HOST, () => {
    const { port } = server.address();
    process.stdout.write(`${JSON.stringify({ url: `http://${HOST}:${port}/` })}\n`);
  });
}

main(process.argv.slice(2));
