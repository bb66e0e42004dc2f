'use strict';
// The playback program end to end: the real Playback program in a folder of
// its own (its staged pages as "htm", a settings file with a free port and
// no browser start), a recorded-session file, and headless Chromium: start,
// step forward and back, pause, stop. Screenshots go to the artefact folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchChromium, startPlayback } = require('./browser.js');

const sourceDir = process.env.KZR_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const absolute = (p) => (p ? path.resolve(p) : p);
const binary = absolute(process.env.KZR_PLAYBACK_BINARY);
const pagesDir = absolute(process.env.KZR_PLAYBACK_PAGES_DIR);
const artefacts = absolute(process.env.KZR_ARTEFACTS) || path.join(os.tmpdir(), 'kzr-browser-artefacts');
// The recorded session to replay.
const sessionFile = absolute(process.env.KZR_PLAYBACK_FILE) ||
  path.join(sourceDir, 'playback', 'tests', 'data', 'session.xml');
// The server name the file records, and the screenshots' name prefix.
const serverName = process.env.KZR_PLAYBACK_SERVER || 'TESTSRV';
const shotPrefix = process.env.KZR_PLAYBACK_SHOTS || 'playback-';

let playback;
let base;
let browser;
let context;
const pageErrors = [];

test.before(async () => {
  assert.ok(binary && fs.existsSync(binary), 'KZR_PLAYBACK_BINARY names the Playback program');
  assert.ok(pagesDir && fs.existsSync(path.join(pagesDir, 'PlaybackHome.htm')), 'the playback pages are staged');
  fs.mkdirSync(artefacts, { recursive: true });
  playback = await startPlayback({ binary, pagesDir });
  assert.match(playback.output(), /Home Page URL is /);
  assert.equal(playback.home, `http://127.0.0.1:${playback.port}/KZRPlayback/PlaybackHome.htm`);
  base = playback.base;
  browser = await launchChromium({ width: 1100, height: 760 }, pageErrors);
  context = browser.context;
});

test.after(async () => {
  if (browser) await browser.close();
  if (playback) await playback.stop(path.join(artefacts, shotPrefix + 'output.txt'));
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
