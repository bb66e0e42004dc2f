'use strict';
// The installation's pages end to end: the real service against simulated
// servers and SQLite, driven in headless Chromium. One screenshot per page is
// kept in the artefact folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchChromium } = require('./browser.js');
const { Service, until } = require('./service.js');

const sourceDir = process.env.KZR_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const absolute = (p) => (p ? path.resolve(p) : p);
const binary = absolute(process.env.KZR_BINARY);
const pagesDir = absolute(process.env.KZR_PAGES_DIR);
const artefacts = absolute(process.env.KZR_ARTEFACTS) || path.join(os.tmpdir(), 'kzr-browser-artefacts');

// Texts that an agent or a database row could carry to break a page.
const HOSTILE_MODEL = `Evil "BX" 'G9' <!--<script> </script><script>window.__pwned=1</script><img src=x onerror="window.__pwned=2"><b>bold</b> & more`;
// The name also names the server's tree file, so it holds no "/".
const HOSTILE_NAME = `<i>hostile<i> "name" 'q' &amp; <b>x`;

const SERVERS = [
  { community: 'testsrv', serial: 'KZRTEST0001', name: 'testsrv', deviceKey: 1 },
  { community: 'hostile', serial: 'KZRTEST0002', name: HOSTILE_NAME, deviceKey: 2, model: HOSTILE_MODEL },
];

let service;
let context;
let browser;
const pageErrors = [];

test.before(async () => {
  assert.ok(binary, 'KZR_BINARY names the service program');
  assert.ok(pagesDir && fs.existsSync(path.join(pagesDir, 'AdminHome.htm')), 'KZR_PAGES_DIR holds the staged pages');
  fs.mkdirSync(artefacts, { recursive: true });
  service = new Service({ sourceDir, binary, pagesDir, servers: SERVERS });
  await service.start();
  browser = await launchChromium({ width: 1100, height: 760 }, pageErrors);
  context = browser.context;
});

test.after(async () => {
  if (browser) await browser.close();
  if (service) {
    // The service's output and log stay with the screenshots.
    fs.writeFileSync(path.join(artefacts, 'service-log.txt'), service.log());
    await service.stop();
    fs.writeFileSync(path.join(artefacts, 'service-output.txt'), service.output);
  }
});

async function open(page, name, query) {
  const url = service.base + name + (query ? '?' + query : '');
  const res = await page.goto(url);
  assert.equal(res.status(), 200, url);
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(artefacts, name + '.png'), fullPage: true });
}

function q(pairs) {
  return pairs.map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(v)).join('&');
}

async function rowOf(page, serial) {
  return page.locator('#rows tr', { has: page.locator(`td:text-is("${serial}")`) });
}

test('the administration home links the list pages', async () => {
  const page = await context.newPage();
  await open(page, 'AdminHome.htm');
  await assert.doesNotReject(page.locator('a[href="LicensedServers.htm"]').first().waitFor());
  assert.equal(await page.locator('header h1').textContent(), 'Brenmar Performance Analyzer');
  await shot(page, 'AdminHome');
  await page.close();
});

test('the monitored-server list starts the simulated servers', async () => {
  const page = await context.newPage();
  await open(page, 'LicensedServers.htm');
  const first = await rowOf(page, 'KZRTEST0001');
  await first.waitFor();
  const hostile = await rowOf(page, 'KZRTEST0002');
  // A name with markup shows as its text.
  assert.equal(await hostile.locator('td').nth(1).textContent(), HOSTILE_NAME);
  assert.equal(await page.locator('#rows i').count(), 0);
  assert.equal(await first.locator('td.monitored').textContent(), 'No');
  assert.match(await page.locator('#pageinfo').textContent(), /Page 1 of 1 \(2 servers\)/);

  await first.locator('input.tick').check();
  await hostile.locator('input.tick').check();
  await page.locator('#start').click();
  await until('both servers shown as monitored', async () =>
    (await first.locator('td.monitored').textContent()) === 'Yes' &&
    (await hostile.locator('td.monitored').textContent()) === 'Yes', 30);
  assert.equal(await first.locator('a.open').textContent(), 'testsrv');
  assert.match(await first.locator('a.open').getAttribute('href'), /^Device\.htm\?device_key=KZRTEST0001$/);

  // Sorting by the monitored column asks the service and keeps the state.
  await page.locator('button.sort[data-column="1"]').click();
  await until('sorted by name', async () => /sort_column=1/.test(page.url()), 10);
  await shot(page, 'LicensedServers');
  await page.close();
});

test('the tree page shows the server\'s device tree and keeps it updated', async () => {
  const page = await context.newPage();
  await open(page, 'Tree.htm', q([['device_key', 'KZRTEST0001'], ['refresh', '1']]));
  // The configuration is loaded by a worker; the page picks the tree up.
  await page.locator('#tree li[data-key="Server"]').waitFor({ timeout: 60000 });
  const root = page.locator('#tree li[data-key="Server"] > a');
  assert.equal(await root.textContent(), 'Brenmar  BX380 G3');
  for (const key of ['CPU', 'MEM']) {
    await page.locator(`#tree li[data-key="${key}"]`).waitFor();
  }
  assert.equal(await page.locator('#tree li[data-key="CPU"] > a').textContent(), 'Processors');
  assert.match(await page.locator('#tree li[data-key="CPU"] > a').getAttribute('href'),
    /^Status\.htm\?key=CPU&device_key=KZRTEST0001$/);
  // The periodic update answers, and every node has a status dot.
  await until('a tree update', async () => /^Updated /.test(await page.locator('#updated').textContent()), 20);
  const dots = await page.locator('#tree li > .dot').count();
  assert.equal(dots, await page.locator('#tree li').count());
  await shot(page, 'Tree');
  await page.close();
});

test('the status page shows a device\'s metrics, analysis and meter', async () => {
  const page = await context.newPage();
  await open(page, 'Status.htm', q([['key', 'CPU'], ['device_key', 'KZRTEST0001'], ['refresh', '1']]));
  assert.equal(await page.locator('#navigation').textContent(), 'Processors');
  // The agent samples every 5 s; the page refreshes until a sample shows.
  await until('a sample time', async () => !/No sample is recorded yet/.test(await page.locator('#sample').textContent()), 60);
  assert.doesNotMatch(await page.locator('#analysis').textContent(), /Status Not Known/);
  assert.equal(await page.locator('#message').isHidden(), true);
  const names = await page.locator('#rows td:first-child').allTextContents();
  assert.ok(names.includes('Processor Queue'), names.join(', '));
  assert.ok(names.every((n) => !n.includes('<!')), 'message tags show as their text');
  assert.match(await page.locator('#meter').getAttribute('src'), /^[0-4]\.gif$/);
  assert.ok(await page.locator('#meter').evaluate((img) => img.complete && img.naturalWidth > 0));
  assert.notEqual((await page.locator('#analysis').textContent()).trim(), '');
  await shot(page, 'Status');
  await page.close();
});

test('a device key no node has says so, and shows the server instead', async () => {
  const page = await context.newPage();
  for (const name of ['Status.htm', 'Graph.htm', 'Inventory.htm']) {
    await open(page, name, q([['key', 'NoSuchDevice'], ['device_key', 'KZRTEST0001']]));
    await page.locator('#notfound').waitFor();
    assert.match(await page.locator('#notfound').textContent(), /not in the server’s device tree/, name);
    if (name === 'Status.htm') await shot(page, 'StatusDeviceNotFound');
    await open(page, name, q([['key', 'CPU'], ['device_key', 'KZRTEST0001']]));
    await page.locator('#navigation:text-is("Processors")').waitFor();
    assert.equal(await page.locator('#notfound:visible').count(), 0, name);
  }
  await page.close();
});

test('a page opened with device_key before key is reopened with key first', async () => {
  const page = await context.newPage();
  await open(page, 'Status.htm', q([['device_key', 'KZRTEST0001'], ['key', 'MEM']]));
  await until('key first', async () => /Status\.htm\?key=MEM&device_key=KZRTEST0001$/.test(page.url()), 10);
  await page.locator('#navigation:text-is("Memory")').waitFor();
  await page.close();
});

test('the graph page draws the metrics with the graph control', async () => {
  const page = await context.newPage();
  await open(page, 'Graph.htm', q([['key', 'CPU'], ['device_key', 'KZRTEST0001'], ['refresh', '1']]));
  assert.equal(await page.locator('#navigation').textContent(), 'Processors');
  // Each refresh draws a new graph; wait for one with two samples drawn.
  await until('two samples drawn', async () => page.locator('vdx-graph').evaluate((el) =>
    el.Chart1.chart !== null && el.Chart1.chart.data.labels.length >= 2), 60);
  const legend = await page.locator('#rows td:first-child').allTextContents();
  assert.ok(legend.includes('Processor Queue'), legend.join(', '));
  const graph = page.locator('vdx-graph');
  const state = await graph.evaluate((el) => ({
    rows: el.RowCount,
    visible: el.shadowRoot.querySelector('div > div').style.visibility,
    canvas: !!el.shadowRoot.querySelector('canvas'),
    chart: !!el.Chart1.chart,
    series: el.Chart1.seriesCount(),
    firstRow: el.GraphData.map((p) => p[0]).filter((v) => v !== ''),
  }));
  // Row 1 holds the first metric's values, as the answer gave them.
  assert.ok(state.firstRow.length >= 2 && state.firstRow.every((v) => /^-?\d+$/.test(v)), state.firstRow.join(','));
  assert.equal(state.rows, Math.min(legend.length, 10));
  assert.equal(state.visible, 'visible');
  assert.ok(state.canvas && state.chart);
  assert.ok(state.series <= state.rows);
  await shot(page, 'Graph');
  await page.close();
});

test('the inventory, static analysis and menu pages show the server', async () => {
  const page = await context.newPage();
  await open(page, 'Inventory.htm', q([['key', 'CPU'], ['device_key', 'KZRTEST0001']]));
  assert.equal(await page.locator('#navigation').textContent(), 'Processors');
  assert.ok(await page.locator('#lines .line').count() > 0);
  await shot(page, 'Inventory');
  await open(page, 'StaticAnalysis.htm', q([['device_key', 'KZRTEST0001']]));
  assert.ok(await page.locator('#lines .line.heading').count() > 0);
  assert.equal(await page.locator('#lines').evaluate((el) => el.textContent.includes('<!=')), false);
  await shot(page, 'StaticAnalysis');
  await open(page, 'Menu.htm', q([['device_key', 'KZRTEST0001']]));
  assert.equal(await page.locator('#name').textContent(), 'testsrv');
  assert.match(await page.locator('#ip').textContent(), /^127\.0\.0\.1:\d+$/);
  await shot(page, 'Menu');
  await open(page, 'Device.htm', q([['device_key', 'KZRTEST0001']]));
  const tree = page.frameLocator('#tree');
  await tree.locator('#tree li[data-key="CPU"] > a').click();
  await page.frameLocator('#content').locator('#navigation:text-is("Processors")').waitFor();
  await shot(page, 'Device');
  await page.close();
});

test('a hostile agent text shows as text on every page', async () => {
  const page = await context.newPage();
  await open(page, 'Tree.htm', q([['device_key', 'KZRTEST0002'], ['refresh', '1']]));
  await page.locator('#tree li[data-key="Server"]').waitFor({ timeout: 60000 });
  assert.equal(await page.locator('#tree li[data-key="Server"] > a').textContent(), HOSTILE_MODEL);
  await shot(page, 'TreeHostile');
  for (const name of ['Status.htm', 'Graph.htm', 'Inventory.htm']) {
    await open(page, name, q([['key', 'Server'], ['device_key', 'KZRTEST0002']]));
    assert.equal(await page.locator('#navigation').textContent(), HOSTILE_MODEL, name);
    assert.equal(await page.evaluate(() => window.__pwned), undefined, name);
    assert.equal(await page.locator('#navigation *').count(), 0, name);
    if (name === 'Inventory.htm') assert.ok(await page.locator('#lines .line').count() > 0, 'the inventory is shown');
  }
  await open(page, 'Menu.htm', q([['device_key', 'KZRTEST0002']]));
  assert.equal(await page.locator('#name').textContent(), HOSTILE_NAME);
  await shot(page, 'MenuHostile');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img[src="x"], i').count(), 0);
  await page.close();
});

test('the modify page changes the chosen servers\' settings, and discovery lists the servers', async () => {
  const page = await context.newPage();
  await open(page, 'LicensedServers.htm');
  const first = await rowOf(page, 'KZRTEST0001');
  await first.locator('input.tick').check();
  await page.locator('#modify').click();
  await page.waitForURL(/ModifyServers\.htm\?sno=1&page_no=/);
  assert.deepEqual(await page.locator('#rows td:nth-child(3)').allTextContents(), ['KZRTEST0001']);
  await page.locator('#mode').selectOption('1');
  await page.locator('#samples').fill('7');
  await shot(page, 'ModifyServers');
  await page.locator('#apply').click();
  await page.waitForURL(/LicensedServers\.htm/);
  const row = await rowOf(page, 'KZRTEST0001');
  await until('the new settings listed', async () =>
    (await row.locator('td').nth(5).textContent()) === 'Monitor & Log' &&
    (await row.locator('td').nth(7).textContent()) === '7', 20);

  await open(page, 'DiscoveredServers.htm');
  await page.locator('#update').click();
  await until('both servers discovered', async () =>
    (await page.locator('#rows td:nth-child(3)').allTextContents()).sort().join() === 'KZRTEST0001,KZRTEST0002', 20);
  assert.equal(await page.locator('#rows i, #rows b').count(), 0);
  await shot(page, 'DiscoveredServers');
  await page.close();
});

test('the graph\'s hover names the metric and its value as recorded', async () => {
  const page = await context.newPage();
  // The memory's first series, Available KBytes, is drawn at 0.00001: its
  // points round the value to hundreds of thousands.
  for (const key of ['CPU', 'MEM']) {
    await open(page, 'Graph.htm', q([['key', key], ['device_key', 'KZRTEST0001'], ['refresh', '600']]));
    await until('two samples drawn', async () => {
      await page.reload();
      return page.locator('vdx-graph').evaluate((el) => el.Chart1.chart !== null && el.Chart1.chart.data.labels.length >= 2);
    }, 60);
    const graph = page.locator('vdx-graph');
    // The last point of the first series: where it is, what it stands for.
    const point = await graph.evaluate((el) => {
      const chart = el.Chart1.chart;
      const last = chart.data.labels.length - 1;
      const p = chart.getDatasetMeta(0).data[last];
      const box = el.Chart1.canvas.getBoundingClientRect();
      return { x: box.left + p.x, y: box.top + p.y, count: last + 1 };
    });
    const cells = await page.locator('#rows tr').first().locator('td').allTextContents();
    const [name, current] = cells;
    await page.mouse.move(point.x, point.y);
    await until('the hover text', async () => (await page.locator('#hover').textContent()).startsWith(name + ': '), 10);
    const hover = await page.locator('#hover').textContent();
    // The last point's value is the current one, as recorded, not the drawn
    // point over its factor.
    assert.equal(hover, `${name}: ${current} (sample ${point.count} of ${point.count})`);
    await shot(page, 'GraphHover-' + key);
  }
  // A row stresses its series; a click hides it.
  const graph = page.locator('vdx-graph');
  await page.locator('#rows tr.series').nth(1).hover();
  assert.equal(await graph.evaluate((el) => el.Chart1.chart.data.datasets[1].borderWidth), 4);
  await page.locator('#rows tr.series').nth(1).click();
  assert.equal(await graph.evaluate((el) => el.Chart1.chart.data.datasets[1].hidden), true);
  await page.close();
});

test('before the first sample the graph and status say so', async () => {
  const page = await context.newPage();
  // The answer a device gives before its first sample: no sample time, no
  // values yet.
  const before = "ArrayValues = '' \nGraph[0] = new GraphDetails('<!=T_Q=KZRMSG>Processor Queue<!/T_Q>', 0, 0, 0, 0, ArrayValues, 10)\n" +
    "Status[0] = new StatusDetails('<!=T_Q=KZRMSG>Processor Queue<!/T_Q>', 0, 0, 0, 0)\n" +
    "sample_Time= '';\nnavigation_text='Processors';\nstatus_text='<!=EGOT_Status_Not_Known=KZRMSG>Status Not Known (<!/EGOT_Status_Not_Known>0)';\n" +
    "action_text='';\ntimer=60;\nnum_of_samples =3;\nstatus_meter='0.gif';\n";
  const escaped = before.replace(/</g, '\\x3c').replace(/>/g, '\\x3e');
  await page.route(/\/KZR\/(Graph|Status)\.htm/, async (route) => {
    const res = await route.fetch();
    const body = (await res.text()).replace(/(<script type="text\/plain" id="answer">)[\s\S]*?(<\/script>)/, `$1${escaped}$2`);
    await route.fulfill({ response: res, body });
  });
  await open(page, 'Graph.htm', q([['key', 'CPU'], ['device_key', 'KZRTEST0001'], ['refresh', '600']]));
  assert.equal(await page.locator('#empty').textContent(),
    'No sample is recorded yet. The first one is due within 60 seconds (the sample interval).');
  assert.equal(await page.locator('#graphbox').isHidden(), true);
  assert.deepEqual((await page.locator('#rows tr').first().locator('td.num').allTextContents()).slice(0, 4),
    ['\u2014', '\u2014', '\u2014', '\u2014']);
  await shot(page, 'GraphBeforeFirstSample');
  await open(page, 'Status.htm', q([['key', 'CPU'], ['device_key', 'KZRTEST0001'], ['refresh', '600']]));
  assert.equal(await page.locator('#analysis').textContent(), 'Not analysed yet: no sample has been taken.');
  assert.equal(await page.locator('#rows td.num').first().textContent(), '\u2014');
  await shot(page, 'StatusBeforeFirstSample');
  await page.close();
});

test('the modify page opens at the chosen server\'s settings', async () => {
  const page = await context.newPage();
  await open(page, 'LicensedServers.htm');
  const row = await rowOf(page, 'KZRTEST0001');
  await row.waitFor();
  const mode = await row.locator('td').nth(5).textContent();
  const samples = await row.locator('td').nth(7).textContent();
  await row.locator('input.tick').check();
  await page.locator('#modify').click();
  await page.waitForURL(/ModifyServers\.htm\?/);
  assert.equal(await page.locator('#mode option:checked').textContent(), mode);
  assert.equal(await page.locator('#samples').inputValue(), samples);
  await shot(page, 'ModifyAtServerValues');
  await page.close();
});

test('at 800 px the device pages keep the header readable', async () => {
  const page = await context.newPage();
  await page.setViewportSize({ width: 800, height: 700 });
  await open(page, 'Device.htm', q([['device_key', 'KZRTEST0001'], ['page', 'Graph']]));
  const menu = page.frameLocator('#menu');
  await menu.locator('#freq').waitFor();
  await until('the header filled', async () => (await menu.locator('#freq').textContent()) !== '', 20);
  const frame = await page.locator('#menu').boundingBox();
  for (const id of ['#mode', '#freq', '#samples']) {
    const box = await menu.locator(id).boundingBox();
    assert.ok(box && box.y + box.height <= frame.y + frame.height && box.x + box.width <= frame.x + frame.width,
      `${id} inside the header: ${JSON.stringify(box)} in ${JSON.stringify(frame)}`);
  }
  // The administration home's links open the device pages at the page named.
  await page.frameLocator('#content').locator('vdx-graph:visible, #empty:visible').first().waitFor();
  await shot(page, 'Device800');
  await page.close();
});

test('action answers opened directly run nothing', async () => {
  const page = await context.newPage();
  const evil = '<img src=x onerror="window.__pwned=3"><script>window.__pwned=4</script>';
  for (const [tag, query] of [
    ['DeviceMonitored', q([['deviceKey', '999'], ['deviceName', evil]])],
    ['Connect', q([['guid', evil], ['device_key', '999'], ['DeviceName', 'x'], ['DeviceIp', '127.0.0.1:9'],
      ['Community', 'none'], ['SampleRate', '60'], ['SamplesToAnalyze', '3'], ['ModeOfOperation', '0']])],
  ]) {
    const res = await page.goto(service.base + tag + '?' + query);
    assert.equal(res.status(), 200, tag);
    assert.match(res.headers()['content-type'], /^text\/plain/, tag);
    assert.equal(res.headers()['x-content-type-options'], 'nosniff', tag);
    assert.equal(await page.evaluate(() => window.__pwned), undefined, tag);
    assert.equal(await page.locator('img').count(), 0, tag);
    await shot(page, 'Answer' + tag);
  }
  await page.close();
});

test('a page of another origin cannot change anything', async () => {
  const page = await context.newPage();
  // "localhost" is another origin than the pages' "127.0.0.1", on the same machine.
  const other = service.base.replace('127.0.0.1', 'localhost');
  await page.goto(other + 'AdminHome.htm');
  await page.evaluate(async (target) => {
    const body = new URLSearchParams([['postfunction', 'Stop Selected'], ['sno', '1']]);
    await fetch(target + 'GetLicensedServerList', { method: 'POST', body, mode: 'no-cors' });
    await fetch(target + 'Connect?guid=CROSS&device_key=5', { mode: 'no-cors' });
  }, service.base);
  await until('the refusals logged', async () =>
    /Refused POST \/KZR\/GetLicensedServerList from 127\.0\.0\.1: it comes from http:\/\/localhost/.test(service.log()) &&
    /Refused GET \/KZR\/Connect from/.test(service.log()), 10);
  // The pages framed by another origin are refused by the browser.
  const res = await page.goto(service.base + 'AdminHome.htm');
  assert.equal(res.headers()['x-frame-options'], 'SAMEORIGIN');
  await page.close();
});

test('no page raised a script error', () => {
  assert.deepEqual(pageErrors, []);
});
