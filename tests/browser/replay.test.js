'use strict';
// The replay of a session that the service itself recorded, as the export
// wrote it, against what the service showed for its last sample (both left
// behind by export_recorded_tests): the real Playback program in headless
// Chromium, once with the installation's language English and once
// Japanese. For every tree node with samples: the node is in the sample, its
// status and its analysis and action texts are the service's, its inventory
// shows as the service's inventory does (no stray characters), and its graph
// names the recorded counters and shows their values as recorded.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchChromium, startPlayback } = require('./browser.js');

const absolute = (p) => (p ? path.resolve(p) : p);
const binary = absolute(process.env.KZR_PLAYBACK_BINARY);
const pagesDir = absolute(process.env.KZR_PLAYBACK_PAGES_DIR);
const sessionFile = absolute(process.env.KZR_PLAYBACK_FILE);
const expectedFile = absolute(process.env.KZR_PLAYBACK_EXPECTED);
const artefacts = absolute(process.env.KZR_ARTEFACTS) || path.join(os.tmpdir(), 'kzr-browser-artefacts');

let browser;
let context;
let expected;
const pageErrors = [];

test.before(async () => {
  for (const [name, value] of [['KZR_PLAYBACK_BINARY', binary], ['KZR_PLAYBACK_PAGES_DIR', pagesDir],
    ['KZR_PLAYBACK_FILE', sessionFile], ['KZR_PLAYBACK_EXPECTED', expectedFile]]) {
    assert.ok(value && fs.existsSync(value), `${name} names an existing file`);
  }
  expected = JSON.parse(fs.readFileSync(expectedFile, 'utf8'));
  fs.mkdirSync(artefacts, { recursive: true });
  browser = await launchChromium({ width: 1280, height: 900 }, pageErrors);
  context = browser.context;
});

test.after(async () => {
  if (browser) await browser.close();
});

// "09/02/2003 07:44:28 PM" as the pages show a sample time: "9/2/2003 19:44:28"
// without leading zeros.
function shownTime(text) {
  const m = /^(\d+)\/(\d+)\/(\d+) (\d+):(\d+):(\d+) (AM|PM)$/.exec(text);
  let hour = Number(m[4]) % 12;
  if (m[7] === 'PM') hour += 12;
  return [Number(m[1]), Number(m[2]), Number(m[3])].join('/') + ' ' + [hour, Number(m[5]), Number(m[6])].join(':');
}

const TAB_IDS = { Status: 'Status', Graph: 'Graph', Inventory: 'Inventory', 'Static analysis': 'StaticAnalysis' };

// Clicks a node of the tree (the tab stays) or a tab (the node stays) and
// waits until the panel shows that node's page in full.
async function show(page, { key, tab }) {
  const { current, tabId } = await page.evaluate(([k, t, ids]) => {
    const panel = document.getElementById('detail');
    const [shownKey, shownTab] = (panel.dataset.shown || ' ').split(' ');
    delete panel.dataset.shown;
    if (t !== undefined) {
      [...document.querySelectorAll('#tabs a')].find((a) => a.textContent === t).click();
      return { current: shownKey, tabId: ids[t] };
    }
    [...document.querySelectorAll('#tree a')].find((a) => a.dataset.key === k).click();
    return { current: k, tabId: shownTab };
  }, [key, tab, TAB_IDS]);
  await page.waitForFunction((want) => document.getElementById('detail').dataset.shown === want,
    `${current} ${tabId}`);
}

// A line of the service as the export's file can carry it: the export
// writes "#" for every "&", and only the "&" of the character entities that
// the service's own texts use comes back; a bare "&" of an agent's text (a
// server or processor name) stays a "#".
function recordedForm(line) {
  return line.replace(/&(?!(nbsp|amp|lt|gt|quot|#39))/g, '#');
}
const STRAY = /#(nbsp|amp|lt|gt|quot|#39)|#Break#|&(nbsp|amp|lt|gt|quot|#39);?/;

// What the service's pages show for a message: the text of its number, else
// (the service's stand-in for an analysis number without a text) the number;
// no action text shows as a dash.
function expectedText(text, id, kind) {
  const plain = text.replace(/<!=[^>]*>/g, '').replace(/<!\/[^>]*>/g, '').trim();
  if (kind === 'analysis' && /^Status Not Known \(-?\d+\)$/.test(plain)) return String(id);
  if (plain !== '') return plain;
  return kind === 'action' && id !== 0 ? String(id) : '\u2014';
}

for (const language of ['en', 'ja']) {
  test(`the replay shows what the service showed (${language})`, async () => {
    const run = await startPlayback({ binary, pagesDir, language });
    try {
      const banner = language === 'ja' ? 'Quendal ツールを開始しました。' : 'The Quendal Tool is started.';
      assert.ok(run.output().includes(banner), run.output());
      const page = await context.newPage();
      await page.goto(run.base + 'PlaybackHome.htm');
      await page.fill('#file', sessionFile);
      await page.fill('#rate', '3600');
      await page.fill('#startdate', expected.sampleTime);
      await page.fill('#enddate', expected.sessionEnd);
      await page.click('#play');
      await page.waitForURL(/kzrmain\.htm$/);
      await page.waitForFunction(() => document.getElementById('detail').dataset.shown !== undefined);
      assert.equal(await page.textContent('#sampletime'), shownTime(expected.sampleTime));
      assert.equal((await page.textContent('#servername')).trim(), expected.server);

      const sampled = expected.nodes.filter((n) => n.sampled);
      assert.ok(sampled.length > 6, 'nodes with samples');
      const treeKeys = await page.$$eval('#tree a', (links) => links.map((a) => a.dataset.key));
      for (const node of sampled) {
        const what = `${node.key} (${node.label})`;
        assert.ok(treeKeys.includes(node.key), `${what} is in the tree`);
        await show(page, { key: node.key });
        // In the sample: the record has this sample's values.
        const status = node.storedStatus === null ? 0 : node.storedStatus;
        assert.match(await page.getAttribute('#meter', 'src'), new RegExp(`(^|/)${status}\\.gif$`), what);
        const rows = await page.$$eval('#statusrows tr', (trs) => trs.length);
        assert.equal(rows, node.counters.length, `${what}: a status row per counter`);
        assert.equal((await page.textContent('#analysis')).trim(),
          expectedText(node.analysis[language], node.analysisId, 'analysis'), `${what}: analysis`);
        assert.equal((await page.textContent('#action')).trim(),
          expectedText(node.action[language], node.actionId, 'action'), `${what}: action`);

        await show(page, { tab: 'Graph' });
        const names = await page.$$eval('#graphrows tr', (trs) => trs.map((tr) => tr.cells[0].textContent));
        assert.deepEqual(names, node.counters.map((c) => c.name), `${what}: graph names`);
        const points = await page.evaluate((count) => {
          const el = document.getElementById('graph');
          const out = [];
          for (let i = 0; i < Math.min(count, 10); ++i) {
            const row = [];
            for (let k = 0; k < 25; ++k) {
              const text = el.PointText(i, k);
              if (text === '') break;
              row.push(text);
            }
            out.push(row);
          }
          return out;
        }, node.counters.length);
        node.counters.slice(0, 10).forEach((c, i) => {
          const n = c.values.length;
          assert.deepEqual(points[i], c.values.map((v, k) => `${c.name}: ${v} (sample ${k + 1} of ${n})`),
            `${what}: graph values of ${c.name}`);
        });

        await show(page, { tab: 'Inventory' });
        const shown = await page.$$eval('#inventory .line', (lines) => lines.map((l) => l.textContent));
        const service = await page.evaluate((lines) => lines.map((l) => KZR.configLine(l).textContent),
          node.inventory.map(recordedForm));
        assert.deepEqual(shown, service, `${what}: inventory`);
        for (const line of shown) assert.doesNotMatch(line, STRAY, what);
        await show(page, { tab: 'Status' });
      }
      await show(page, { tab: 'Static analysis' });
      const analysis = await page.$$eval('#static .line', (lines) => lines.map((l) => l.textContent));
      const service = await page.evaluate((lines) => lines.map((l) => KZR.configLine(l).textContent),
        expected.staticAnalysis.map(recordedForm));
      assert.deepEqual(analysis, service, 'static analysis');
      for (const line of analysis) assert.doesNotMatch(line, STRAY);
      await page.screenshot({ path: path.join(artefacts, `replay-${language}-static.png`), fullPage: true });

      // A node with a warning or worse, its status and its graph, for the eye.
      const busy = sampled.find((n) => n.storedStatus >= 2) || sampled[0];
      await show(page, { tab: 'Status' });
      await show(page, { key: busy.key });
      await page.screenshot({ path: path.join(artefacts, `replay-${language}-status.png`), fullPage: true });
      await show(page, { tab: 'Graph' });
      // The graph fills the width beside the tree.
      const widths = await page.evaluate(() => ({
        graph: document.getElementById('graph').getBoundingClientRect().width,
        panel: document.getElementById('Graph').getBoundingClientRect().width,
      }));
      assert.ok(widths.graph > 600 && widths.graph > widths.panel * 0.9, JSON.stringify(widths));
      const box = await page.locator('#graph').boundingBox();
      await page.mouse.move(box.x + box.width - 30, box.y + box.height / 2);
      await page.screenshot({ path: path.join(artefacts, `replay-${language}-graph.png`), fullPage: true });
      await page.close();
      assert.deepEqual(pageErrors, []);
    } finally {
      await run.stop(path.join(artefacts, `replay-${language}-output.txt`));
    }
  });
}
