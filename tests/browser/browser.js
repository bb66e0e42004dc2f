'use strict';
// What the browser tests share beside the service: headless Chromium with
// this machine's flags, and the Playback program in a folder of its own.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { until } = require('./service.js');

const chromiumPath = process.env.KZR_CHROMIUM || '/usr/bin/chromium';

// Headless Chromium in a fresh profile; every page's script error goes into
// `pageErrors`. Resolves to { context, close }.
async function launchChromium(viewport, pageErrors) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kzr-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    viewport,
    // Without the background-networking flags Chromium keeps trying hosts
    // that this machine's closed network refuses.
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.on('page', (page) => page.on('pageerror', (e) => pageErrors.push(`${page.url()}: ${e.message}`)));
  // A wait for what a page shows proves no speed: beside a busy loop per
  // core, with the other browser tests running, 30 s (the library's default)
  // was once not enough for a playback page.
  context.setDefaultTimeout(90000);
  context.setDefaultNavigationTimeout(90000);
  const close = async () => {
    await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  return { context, close };
}

// A free port below the system's ephemeral range: other tests pick a free
// ephemeral port and bind it a moment later, and taking one of those in
// between would break them.
function tryPort(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}
async function freeTcpPort() {
  for (let i = 0; i < 100; ++i) {
    const port = 20000 + Math.floor(Math.random() * 10000);
    if (await tryPort(port)) return port;
  }
  throw new Error('no free port');
}

// The Playback program `binary` in a temporary folder of its own: its staged
// pages `pagesDir` as "htm", a settings file with a free port, no browser
// start and, when given, the installation's `language`. Resolves to
// { home, base, output(), stop(outputFile) } once it prints its home page;
// stop writes what it printed to `outputFile`.
async function startPlayback({ binary, pagesDir, language }) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kzr-playback-'));
  fs.symlinkSync(pagesDir, path.join(folder, 'htm'));
  const port = await freeTcpPort();
  const registry = path.join(folder, 'registry.ini');
  fs.writeFileSync(registry, '[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n' +
    `HttpAddress=127.0.0.1\nPlaybackHttpPort=${port}\nOpenBrowser=0\n` +
    (language ? `Language=${language}\n` : ''));
  const program = spawn(binary, [], {
    cwd: folder,
    env: { ...process.env, KZR_REGISTRY_FILE: registry, XDG_RUNTIME_DIR: folder },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  program.stdout.on('data', (d) => { output += d; });
  program.stderr.on('data', (d) => { output += d; });
  const banner = /(http:\/\/\S+\/KZRPlayback\/PlaybackHome\.htm)/;
  const stop = async (outputFile) => {
    if (program.exitCode === null) {
      const exited = new Promise((resolve) => program.once('exit', resolve));
      program.kill('SIGTERM');
      await exited;
    }
    if (outputFile) fs.writeFileSync(outputFile, output);
    fs.rmSync(folder, { recursive: true, force: true });
  };
  try {
    await until('the playback banner', () => banner.test(output), 30);
  } catch (e) {
    await stop();
    throw new Error(`${e.message}\n${output}`);
  }
  const home = banner.exec(output)[1];
  return { port, home, base: home.replace(/PlaybackHome\.htm$/, ''), output: () => output, stop };
}

module.exports = { launchChromium, startPlayback };
