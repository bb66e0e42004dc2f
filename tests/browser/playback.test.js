'use strict';
// The playback program end to end: the real Playback program in a folder of
// its own (its staged pages as "htm", a settings file with a free port and
// no browser start), a recorded-session file, and headless Chromium: start,
// step forward and back, pause, stop. Screenshots go to the artefact folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { until } = require('./service.js');

const sourceDir = process.env.KZR_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const absolute = (p) => (p ? path.resolve(p) : p);
const binary = absolute(process.env.KZR_PLAYBACK_BINARY);
const pagesDir = absolute(process.env.KZR_PLAYBACK_PAGES_DIR);
const artefacts = absolute(process.env.KZR_ARTEFACTS) || path.join(os.tmpdir(), 'kzr-browser-artefacts');
const chromiumPath = process.env.KZR_CHROMIUM || '/usr/bin/chromium';
// The recorded session to replay.
const sessionFile = absolute(process.env.KZR_PLAYBACK_FILE) ||
  path.join(sourceDir, 'playback', 'tests', 'data', 'session.xml');
// The server name the file records, and the screenshots' name prefix.
const serverName = process.env.KZR_PLAYBACK_SERVER || 'TESTSRV';
const shotPrefix = process.env.KZR_PLAYBACK_SHOTS || 'playback-';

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

let folder;
let program;
let output = '';
let base;
let context;
let userDataDir;
const pageErrors = [];

test.before(async () => {
  assert.ok(binary && fs.existsSync(binary), 'KZR_PLAYBACK_BINARY names the Playback program');
  assert.ok(pagesDir && fs.existsSync(path.join(pagesDir, 'PlaybackHome.htm')), 'the playback pages are staged');
  fs.mkdirSync(artefacts, { recursive: true });
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kzr-playback-'));
  fs.symlinkSync(pagesDir, path.join(folder, 'htm'));
  const port = await freeTcpPort();
  const registry = path.join(folder, 'registry.ini');
  fs.writeFileSync(registry, '[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n' +
    `HttpAddress=127.0.0.1\nPlaybackHttpPort=${port}\nOpenBrowser=0\n`);
  program = spawn(binary, [], {
    cwd: folder,
    env: { ...process.env, KZR_REGISTRY_FILE: registry, XDG_RUNTIME_DIR: folder },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  program.stdout.on('data', (d) => { output += d; });
  program.stderr.on('data', (d) => { output += d; });
  await until('the playback banner', () => /Home Page URL is (\S+)/.test(output), 30);
  const home = /Home Page URL is (\S+)/.exec(output)[1];
  assert.equal(home, `http://127.0.0.1:${port}/KZRPlayback/PlaybackHome.htm`);
  base = home.replace(/PlaybackHome\.htm$/, '');
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kzr-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1100, height: 760 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.on('page', (page) => page.on('pageerror', (e) => pageErrors.push(`${page.url()}: ${e.message}`)));
});

test.after(async () => {
  if (context) await context.close();
  if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
  if (program && program.exitCode === null) {
    const exited = new Promise((resolve) => program.once('exit', resolve));
    program.kill('SIGTERM');
    await exited;
  }
  fs.writeFileSync(path.join(artefacts, shotPrefix + 'output.txt'), output);
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

async function shot(page, name) {
  await page.screenshot({ path: path.join(artefacts, name + '.png'), fullPage: true });
}

test('a recorded session replays: start, step forward and back, stop', async () => {
  const page = await context.newPage();
  await page.goto(base + 'PlaybackHome.htm');
  await page.fill('#file', sessionFile);
  await page.fill('#rate', '3600');
  await page.click('#details');
  await page.waitForSelector('#session:not([hidden])');
  assert.equal(await page.textContent('#shortname'), path.basename(sessionFile));
  await shot(page, shotPrefix + 'home');

  await page.click('#play');
  await page.waitForURL(/kzrmain\.htm$/);
  await page.waitForFunction(() => document.getElementById('sampletime').textContent !== '');
  const first = await page.textContent('#sampletime');
  // Shown as text: a name with markup characters stays a name.
  assert.equal((await page.textContent('#servername')).trim(), serverName);
  await page.waitForFunction(() => document.querySelectorAll('#tree a').length > 0);
  // The tree's labels read as texts: the file's escapes decoded, message tags gone.
  const treeText = await page.textContent('#tree');
  assert.match(treeText, /Processors/);
  assert.doesNotMatch(treeText, /x3c|<!=|KZRMSG/);
  await shot(page, shotPrefix + 'first-sample');

  await page.click('#next');
  await page.waitForFunction((t) => document.getElementById('sampletime').textContent !== t, first);
  const second = await page.textContent('#sampletime');
  assert.notEqual(second, first);
  await page.click('text=Graph');
  await page.waitForSelector('vdx-graph');
  await shot(page, shotPrefix + 'graph');

  await page.click('#previous');
  await page.waitForFunction((t) => document.getElementById('sampletime').textContent === t, first);
  // On the first sample stepping back is not offered.
  await page.waitForSelector('#previous:disabled');
  await page.click('text=Inventory');
  await page.waitForSelector('#inventory .line');
  await shot(page, shotPrefix + 'inventory');

  await page.click('#stop');
  await page.waitForSelector('#message:not([hidden])');
  assert.match(await page.textContent('#message'), /Play has been stopped/);
  await shot(page, shotPrefix + 'stopped');
  assert.deepEqual(pageErrors, []);
});
