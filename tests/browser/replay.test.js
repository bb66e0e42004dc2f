'use strict';
// The replay of a session that the service itself recorded, as the export
// wrote it, against what the service showed for its last sample (both left
// behind by export_recorded_tests): the real Playback program in headless
// Chromium, once with the installation's language English and once
// Japanese. For every tree node with samples: the node is in the sample, its
// status and its analysis and action texts are the service's, its inventory
// shows as the service's inventory does (no stray characters), and its graph
// names the recorded counters and shows their values as recorded. Then a
// copy of the file cut inside its last sample, played by hand and
// automatically.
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

// A copy of the exported file cut in the middle of its last sample, as an
// export that ended early leaves it, replayed by hand and automatically:
// every move at and after the cut shows a whole sample with its own time and
// values, the page says, in the installation's language, that the file
// ends inside the cut sample, and offers no move forward from the last
// whole sample nor any move once automatic play has stopped there. Then a
// copy whose second sample is damaged: ">" goes over it and says so.
const CUT_TEXT = {
  en: (time) => `The recorded file ends inside the sample of ${time}: that sample cannot be shown.`,
  ja: (time) => `記録ファイルは ${time} のサンプルの途中で終わっています。このサンプルは表示できません。`,
};
const PASSED_TEXT = {
  en: (time) => `The sample of ${time} in the recorded file cannot be read: it was passed over.`,
  ja: (time) => `記録ファイルの ${time} のサンプルを読み取れないため、飛ばしました。`,
};

for (const language of ['en', 'ja']) {
  test(`a file cut inside a sample replays up to the cut (${language})`, async () => {
    const whole = fs.readFileSync(sessionFile);
    const lastStart = whole.lastIndexOf('   <Sample>');
    const lastEnd = whole.lastIndexOf('   </Sample>');
    assert.ok(lastStart > 0 && lastEnd > lastStart);
    const cutFile = path.join(artefacts, `replay-cut-${language}.xml`);
    fs.writeFileSync(cutFile, whole.subarray(0, lastStart + Math.floor((lastEnd - lastStart) / 2)));
    const times = [...whole.toString('latin1').matchAll(/<SampleTime>([^<]*)<\/SampleTime>/g)].map((m) => m[1]);
    assert.ok(times.length >= 4, 'samples in the exported file');
    const lastWhole = times.length - 2;
    const cutTime = shownTime(times[times.length - 1]);
    const cutMessage = CUT_TEXT[language](cutTime);

    const run = await startPlayback({ binary, pagesDir, language });
    try {
      const page = await context.newPage();
      await page.goto(run.base + 'PlaybackHome.htm');
      await page.fill('#file', cutFile);
      await page.fill('#rate', '3600');
      await page.click('#play');
      await page.waitForURL(/kzrmain\.htm$/);
      await page.waitForFunction(() => document.getElementById('detail').dataset.shown !== undefined);
      const shown = async () => ({
        time: await page.textContent('#sampletime'),
        rows: await page.$$eval('#statusrows tr', (trs) => trs.map((tr) => tr.textContent)),
        message: await page.evaluate(() => {
          const m = document.getElementById('message');
          return m.hidden ? '' : m.textContent;
        }),
        next: await page.isEnabled('#next'),
        // The moves offered, by their titles.
        offered: await page.$$eval('#moves button[data-move]', (bs) => bs.filter((b) => !b.disabled).map((b) => b.title)),
      });
      // Clicks a move and waits until the page shows its outcome in full.
      const move = async (title) => {
        await page.evaluate(() => { delete document.getElementById('detail').dataset.shown; });
        await page.click(`#moves button[title="${title}"]`);
        await page.waitForFunction(() => document.getElementById('detail').dataset.shown !== undefined);
        return shown();
      };

      // Each whole sample once, by ">": its time and its values.
      const seen = [await shown()];
      for (let i = 1; i <= lastWhole; ++i) seen.push(await move('Next sample'));
      // The last whole sample says at once where the file ends.
      seen.forEach((s, i) => {
        assert.equal(s.time, shownTime(times[i]), `sample ${i}`);
        assert.equal(s.message, i === lastWhole ? cutMessage : '', `sample ${i}`);
        assert.equal(s.next, i !== lastWhole, `sample ${i}: ">" offered`);
      });
      const forward = ['Next sample', '26 samples forward'];
      const back = ['First sample', '26 samples back', 'Previous sample'];
      assert.deepEqual(seen[lastWhole].offered.filter((t) => forward.includes(t)), [], 'nothing forward at the cut');
      // The values change from sample to sample, so a sample's values under
      // another's time would show.
      assert.notDeepEqual(seen[lastWhole].rows, seen[lastWhole - 1].rows);
      assert.notDeepEqual(seen[lastWhole].rows, seen[0].rows);
      const onSample = (i, what, s, message) => {
        assert.equal(s.time, shownTime(times[i]), what);
        assert.deepEqual(s.rows, seen[i].rows, `${what}: the values of sample ${i}`);
        assert.equal(s.message, message ? cutMessage : '', what);
        if (message) assert.equal(s.next, false, `${what}: ">" is not offered`);
      };

      await page.screenshot({ path: path.join(artefacts, `replay-cut-${language}.png`), fullPage: true });
      onSample(lastWhole - 1, '"<" from the last whole sample', await move('Previous sample'), false);
      onSample(lastWhole, '">" back to the last whole sample', await move('Next sample'), true);
      const first = await move('26 samples back');
      onSample(0, '"<<" after the cut', first, false);
      assert.deepEqual(first.offered.filter((t) => back.includes(t)), [], 'nothing back from the first');
      onSample(lastWhole, '">>" onto the cut', await move('26 samples forward'), true);
      assert.deepEqual((await shown()).offered.filter((t) => forward.includes(t)), [], 'nothing forward after ">>"');
      onSample(lastWhole - 1, '"<" after ">>"', await move('Previous sample'), false);

      // Automatic play, a new session at one sample a second: it stops on
      // the last whole sample and says why.
      await page.click('#stop');
      await page.waitForSelector('#message a[href="PlaybackHome.htm"]');
      await page.goto(run.base + 'PlaybackHome.htm');
      await page.fill('#file', cutFile);
      await page.fill('#rate', '1');
      await page.click('#play');
      await page.waitForURL(/kzrmain\.htm$/);
      await page.waitForSelector('#message a[href="PlaybackHome.htm"]', { timeout: 120000 });
      const stopped = await shown();
      assert.ok(stopped.message.startsWith(cutMessage + ' '), stopped.message);
      // Play has stopped: ">" and every other move are not offered.
      assert.equal(stopped.next, false, '">" after automatic play stopped at the cut');
      assert.deepEqual(stopped.offered, [], 'no move after the stop');
      assert.equal(await page.isEnabled('#rate'), false);
      // The page keeps the last sample it read before the stop (its refresh
      // and the playback thread's steps keep their own time): a whole one,
      // with its own values.
      const at = seen.findIndex((s) => s.time === stopped.time);
      assert.ok(at >= 0, `${stopped.time} is a whole sample`);
      assert.deepEqual(stopped.rows, seen[at].rows, 'the values of the sample shown');
      await page.screenshot({ path: path.join(artefacts, `replay-cut-${language}-stopped.png`), fullPage: true });

      // The second sample damaged (bad bytes after one of its nodes): ">"
      // from the first goes over it to the third, with the third's values,
      // and says which it passed; "<" returns over it.
      const damagedFile = path.join(artefacts, `replay-damaged-${language}.xml`);
      const secondStart = whole.indexOf('   <Sample>', whole.indexOf('   <Sample>') + 1);
      const inSecond = whole.indexOf('      </Node>', secondStart) + '      </Node>\r\n'.length;
      fs.writeFileSync(damagedFile, Buffer.concat([whole.subarray(0, inSecond), Buffer.from('\x01<&garbage>\r\n', 'latin1'),
        whole.subarray(inSecond)]));
      const passedMessage = PASSED_TEXT[language](shownTime(times[1]));
      await page.goto(run.base + 'PlaybackHome.htm');
      await page.fill('#file', damagedFile);
      await page.fill('#rate', '3600');
      await page.click('#play');
      await page.waitForURL(/kzrmain\.htm$/);
      await page.waitForFunction(() => document.getElementById('detail').dataset.shown !== undefined);
      const over = await move('Next sample');
      assert.equal(over.time, shownTime(times[2]), '">" over the damaged sample');
      assert.deepEqual(over.rows, seen[2].rows, '">" over the damaged sample: the values of the third');
      assert.equal(over.message, passedMessage);
      assert.equal(over.next, true);
      await page.screenshot({ path: path.join(artefacts, `replay-damaged-${language}.png`), fullPage: true });
      const backOver = await move('Previous sample');
      assert.equal(backOver.time, shownTime(times[0]), '"<" over the damaged sample');
      assert.deepEqual(backOver.rows, seen[0].rows);
      assert.equal(backOver.message, passedMessage);
      const on = await move('Next sample');
      assert.equal((await move('Next sample')).message, '', 'the next move passes nothing');
      assert.equal(on.time, shownTime(times[2]));
      await page.close();
      assert.deepEqual(pageErrors, []);
    } finally {
      await run.stop(path.join(artefacts, `replay-cut-${language}-output.txt`));
    }
  });
}
