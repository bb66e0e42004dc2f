'use strict';
// The reporting tool's HTML summary reports in headless Chromium: the golden
// reports of two recorded sessions (written by reporting_html_tests from
// sessions that the service stored), English and Japanese. Each renders with
// its table, its stored texts as characters and, in Japanese, its Japanese
// labels; one screenshot per report goes to the artefact folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const sourceDir = process.env.KZR_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const artefacts = path.resolve(process.env.KZR_ARTEFACTS || path.join(os.tmpdir(), 'kzr-browser-artefacts'));
const chromiumPath = process.env.KZR_CHROMIUM || '/usr/bin/chromium';
const golden = path.join(sourceDir, 'tools', 'reporting', 'tests', 'golden');

let browser;

test.before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

test.after(async () => {
  if (browser) await browser.close();
});

// The page's title, character set, table and texts as the browser reads them.
async function open(name) {
  const page = await browser.newPage({ viewport: { width: 900, height: 700 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(pathToFileURL(path.join(golden, name)).href);
  await page.screenshot({ path: path.join(artefacts, 'report-' + name.replace(/\.html$/, '') + '.png'), fullPage: true });
  const seen = await page.evaluate(() => ({
    title: document.title,
    charset: document.characterSet,
    rows: Array.from(document.querySelectorAll('table tr')).map((r) => Array.from(r.cells).map((c) => c.innerText.replace(/\u00a0/g, ' ').trim())),
    text: document.body.innerText,
    elements: Array.from(document.querySelectorAll('*')).map((e) => e.localName),
    width: document.querySelector('table').getBoundingClientRect().width,
  }));
  await page.close();
  assert.deepEqual(errors, []);
  return seen;
}

test('the first session\'s report renders in English with its stored texts as characters', async () => {
  const seen = await open('fixedsrv.en.html');
  assert.equal(seen.title, 'Sorvik Summary Report');
  assert.equal(seen.charset, 'UTF-8');
  assert.deepEqual(seen.rows[0], ['Subsystem', '% Green', '% Yellow', '% Red']);
  assert.deepEqual(seen.rows[1], ['Processors', '50', '50', '0']);
  assert.ok(seen.rows.every((r) => r.length === 4), 'every row has four cells');
  assert.ok(seen.rows.some((r) => r[0] === 'Port ID : 1'));
  assert.match(seen.text, /Sorvik Report for srv <one> & co/);
  assert.match(seen.text, /Orvan KD1 Dual Port Gigabit Server Adapter & <Copper>/);
  assert.match(seen.text, /Telvar Z4 <Turbo> & Co, Processor 3\.0-GHz with 2MB L2 Cache/);
  assert.ok(!seen.elements.includes('copper') && !seen.elements.includes('turbo') && !seen.elements.includes('one'),
    'no stored text became an element');
  assert.ok(seen.width >= 550);
});

test('the reports render in Japanese with the Japanese font', async () => {
  // The font that scripts/install-deps installs for Japanese texts.
  const fonts = execFileSync('fc-list', [':lang=ja', 'family'], { encoding: 'utf8' });
  assert.match(fonts, /Noto Sans CJK JP|Noto Serif CJK JP/);
  for (const name of ['fixedsrv.ja.html', 'fixedsrv2.ja.html']) {
    const seen = await open(name);
    assert.equal(seen.title, 'Sorvik サマリー レポート');
    assert.equal(seen.charset, 'UTF-8');
    assert.deepEqual(seen.rows[0], ['サブシステム', '% 緑', '% 黄', '% 赤']);
    assert.equal(seen.rows[1][0], 'Processors');
    assert.ok(seen.rows.some((r) => r[0] === 'メモリ'));
    assert.ok(seen.rows.some((r) => r[0] === 'ネットワーク接続'));
    assert.match(seen.text, /ハードウェア構成/);
  }
});

test('the second session\'s report renders in English', async () => {
  const seen = await open('fixedsrv2.en.html');
  assert.equal(seen.title, 'Sorvik Summary Report');
  assert.ok(seen.rows.some((r) => r[0] === 'Host Buses'));
  assert.match(seen.text, /Server Model: Brenmar\s+BX580 G3/);
});
