// Starts the real RavoToneService from a build's bundle the way the desktop application does
// (port 0, a ready file, this process as its parent) and stops it through its own shutdown call.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

// The service writes its ready file within a second or two; 30 s allows a loaded 2-core machine.
const kReadyTimeoutMs = 30000;
const kReadyPollMs = 50;
// A clean shutdown saves and stops every engine; after 15 s the test ends it by its pid.
const kShutdownTimeoutMs = 15000;

export function buildDir() {
  const dir = process.env.RAVO_BUILD_DIR;
  if (!dir) throw new Error('RAVO_BUILD_DIR must name the build folder that holds the bundle');
  return path.resolve(dir);
}

export function servicePath() {
  return path.join(buildDir(), 'resources', 'service', 'RavoToneService', 'RavoToneService');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `env` adds variables for the service and the engines it starts (a test's JACK server name).
export async function startService({ env = {} } = {}) {
  const program = servicePath();
  if (!existsSync(program)) throw new Error(`The service is not built: ${program} is missing`);
  const folder = await mkdtemp(path.join(os.tmpdir(), 'ravo-page-'));
  const readyFile = path.join(folder, 'ready.json');
  const child = spawn(program, [
    '--desktop', '--studio', '--no-browser', '--port', '0',
    '--ready-file', readyFile,
    '--parent-pid', String(process.pid),
    '--data-dir', path.join(folder, 'data'),
  ], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let exit = null;
  exited.then((e) => { exit = e; });

  const deadline = Date.now() + kReadyTimeoutMs;
  let ready = null;
  while (!ready) {
    if (exit) throw new Error(`The service exited before it was ready (${JSON.stringify(exit)}): ${output}`);
    if (Date.now() > deadline) {
      child.kill('SIGTERM');
      throw new Error(`The service wrote no ready file within ${kReadyTimeoutMs} ms: ${output}`);
    }
    try {
      ready = JSON.parse(await readFile(readyFile, 'utf8'));
    } catch {
      await sleep(kReadyPollMs);
    }
  }
  if (ready.error) {
    child.kill('SIGTERM');
    throw new Error(`The service could not start: ${ready.error}`);
  }
  const url = new URL(ready.url);
  const service = {
    url: ready.url,
    origin: url.origin,
    token: decodeURIComponent(url.hash.slice(1)),
    pid: ready.pid,
    child,
    folder,
    output: () => output,
    exited,
    hasExited: () => exit !== null,
  };
  return service;
}

// One API call from outside the browser, with the headers the page would send.
export function call(service, apiPath, body) {
  const url = new URL('/' + apiPath, service.origin);
  const payload = body === undefined ? null : Buffer.from(JSON.stringify(body));
  const headers = { 'X-Session': service.token };
  if (payload) {
    headers['Content-Type'] = 'application/json';
    headers['Content-Length'] = String(payload.length);
    headers.Origin = service.origin;
  }
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: payload ? 'POST' : 'GET', headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const raw = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try {
          json = JSON.parse(raw);
        } catch {
          json = null;
        }
        resolve({ status: res.statusCode, json, raw });
      });
    });
    req.on('error', reject);
    if (payload) req.write(payload);
    req.end();
  });
}

export async function stopService(service) {
  if (!service) return;
  if (!service.hasExited()) {
    try {
      await call(service, 'app/shutdown', {});
    } catch {
      // already gone; the exit wait below settles it
    }
  }
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve('timeout'), kShutdownTimeoutMs); });
  const outcome = await Promise.race([service.exited, timeout]);
  clearTimeout(timer);
  if (outcome === 'timeout') {
    service.child.kill('SIGKILL');
    await service.exited;
  }
  await rm(service.folder, { recursive: true, force: true });
}
