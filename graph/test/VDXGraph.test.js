'use strict';
// The graph control's rules, without a browser: a recording chart stands in
// for the drawing side (the browser tests draw with the real one).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const G = require('../VDXGraph.js');

class RecordingChart {
  constructor() {
    this.calls = [];
    this.count = 0;       // series in the chart
    this.failOn = null;   // name of a call that throws
  }
  record(name, ...args) {
    this.calls.push([name, ...args]);
    if (this.failOn === name) throw new Error('chart failed: ' + name);
  }
  setVisible(flag) { this.record('setVisible', flag); }
  seriesCount() { this.record('seriesCount'); return this.count; }
  series(i) {
    this.record('series', i);
    return {
      setPointsShown: (v) => this.record('setPointsShown', i, v),
      setExcluded: (v) => this.record('setExcluded', i, v),
      setPointSize: (v) => this.record('setPointSize', i, v),
      setPointStyle: (v) => this.record('setPointStyle', i, v),
    };
  }
  setData(data) { this.record('setData', data); }
}

function control() {
  const chart = new RecordingChart();
  return { chart, graph: new G.GraphControl(chart) };
}

function values(n, start = 1) {
  return Array.from({ length: n }, (_, i) => String(start + i));
}

// Row r (1-based) of GraphData as the 26 texts of its positions.
function row(graph, r) { return graph.GraphData.map((positions) => positions[r - 1]); }

function assertOutOfRange(fn) {
  assert.throws(fn, (e) => e instanceof G.GraphError && e instanceof RangeError &&
                           e.number === G.ERR_OUT_OF_RANGE);
}

test('a new instance is hidden, empty and has counted no row', () => {
  const { chart, graph } = control();
  assert.deepEqual(chart.calls, [['setVisible', false]]);
  assert.equal(graph.RowCount, 0);
  assert.equal(graph.GraphData.length, 26);
  for (const positions of graph.GraphData) assert.deepEqual(positions, new Array(10).fill(''));
});

test('FillData stores a row of 25 values whole and returns nothing', () => {
  const { graph } = control();
  assert.equal(graph.FillData(values(25).join(',')), undefined);
  assert.equal(graph.RowCount, 1);
  assert.deepEqual(row(graph, 1), [...values(25), '']);
  assert.deepEqual(row(graph, 2), new Array(26).fill(''));
});

test('26 values fail out of range, leave the row empty, and the next call fills the row after it', () => {
  const { graph } = control();
  graph.FillData('1,2');
  assertOutOfRange(() => graph.FillData(values(26).join(',')));
  assert.equal(graph.RowCount, 2);
  assert.deepEqual(row(graph, 2), new Array(26).fill(''));
  graph.FillData('7');
  assert.equal(graph.RowCount, 3);
  assert.equal(row(graph, 3)[0], '7');
  assert.deepEqual(row(graph, 1).slice(0, 3), ['1', '2', '']);
});

test('trimming, the comma split and the text written back into the caller\'s variable', () => {
  const cases = [
    // [given, written back, stored pieces]
    ['  1, 2 ,3  ', '1, 2 ,3', ['1', ' 2 ', '3']],
    ['1,,3', '1,,3', ['1', '', '3']],
    [',', ',', ['', '']],
    ['\t5 ', '\t5', ['\t5']],
    ['', '', []],
    ['    ', '', []],
  ];
  for (const [given, trimmed, pieces] of cases) {
    const { graph } = control();
    const variable = { value: given };
    graph.FillData(variable);
    assert.equal(variable.value, trimmed, JSON.stringify(given));
    assert.equal(graph.RowCount, 1);
    assert.deepEqual(row(graph, 1).slice(0, pieces.length), pieces, JSON.stringify(given));
    assert.ok(row(graph, 1).slice(pieces.length).every((v) => v === ''));
  }
});

test('an empty or blank text adds an empty row without an error', () => {
  const { graph } = control();
  graph.FillData('');
  graph.FillData('   ');
  graph.FillData(undefined);
  graph.FillData('9');
  assert.equal(graph.RowCount, 4);
  assert.equal(row(graph, 4)[0], '9');
  assert.ok([1, 2, 3].every((r) => row(graph, r).every((v) => v === '')));
});

test('ten rows are accepted; the eleventh non-empty row and every later one fail, empty ones do not', () => {
  const { graph } = control();
  for (let r = 1; r <= 10; ++r) graph.FillData(`${r},${r * 10}`);
  assertOutOfRange(() => graph.FillData('11'));
  assert.equal(graph.RowCount, 11);
  graph.FillData('  ');
  assert.equal(graph.RowCount, 12);
  assertOutOfRange(() => graph.FillData('13,14'));
  assert.equal(graph.RowCount, 13);
  assert.deepEqual(row(graph, 10).slice(0, 3), ['10', '100', '']);
  assert.equal(graph.GraphData.flat().filter((v) => v !== '').length, 20);
});

test('the row counter overflows past 32767 with an error', () => {
  const { graph } = control();
  graph.rowCount = 32766;
  graph.FillData('');
  assert.equal(graph.RowCount, 32767);
  assert.throws(() => graph.FillData(''), (e) => e instanceof G.GraphError && e.number === G.ERR_OVERFLOW);
  assert.equal(graph.RowCount, 32767);
});

test('DrawData before any FillData shows the chart with an empty array', () => {
  const { chart, graph } = control();
  assert.equal(graph.DrawData(), undefined);
  const names = chart.calls.map((c) => c[0]);
  assert.deepEqual(names, ['setVisible', 'setVisible', 'seriesCount', 'setData']);
  assert.equal(chart.calls[1][1], true);
  const data = chart.calls[3][1];
  assert.equal(data.length, 26);
  assert.ok(data.every((p) => p.length === 10 && p.every((v) => v === '')));
});

test('DrawData sets the four settings on each series already in the chart, each walked afresh, then hands over the data', () => {
  const { chart, graph } = control();
  graph.FillData('1,2,3');
  chart.count = 2;
  chart.calls = [];
  graph.DrawData();
  const expected = [['setVisible', true], ['seriesCount']];
  for (const i of [1, 2]) {
    expected.push(['series', i], ['setPointsShown', i, true],
                  ['series', i], ['setExcluded', i, false],
                  ['series', i], ['setPointSize', i, 60.0],
                  ['series', i], ['setPointStyle', i, 2]);
  }
  assert.deepEqual(chart.calls.slice(0, -1), expected);
  const last = chart.calls[chart.calls.length - 1];
  assert.equal(last[0], 'setData');
  assert.deepEqual(last[1].slice(0, 4).map((p) => p[0]), ['1', '2', '3', '']);
});

test('rows stay after DrawData; later FillData calls add rows after them', () => {
  const { chart, graph } = control();
  graph.FillData('1');
  graph.DrawData();
  graph.FillData('2');
  graph.DrawData();
  const data = chart.calls.filter((c) => c[0] === 'setData').pop()[1];
  assert.deepEqual(data[0].slice(0, 3), ['1', '2', '']);
});

test('a failing chart call ends DrawData with that error; the settings made before it stay', () => {
  const { chart, graph } = control();
  chart.count = 1;
  chart.failOn = 'setPointSize';
  assert.throws(() => graph.DrawData(), /chart failed: setPointSize/);
  const names = chart.calls.map((c) => c[0]);
  assert.ok(names.includes('setPointsShown') && names.includes('setExcluded'));
  assert.ok(!names.includes('setPointStyle') && !names.includes('setData'));
});

test('safety options: the answers of both calls', () => {
  const { GetInterfaceSafetyOptions: get, SetInterfaceSafetyOptions: set } = G;
  const other = '{00000000-0000-0000-C000-000000000046}';
  assert.deepEqual(get(G.IID_IPersistPropertyBag, 7), { result: G.S_OK, supported: 3, enabled: 2 });
  assert.deepEqual(get(G.IID_IDispatch.toLowerCase(), 7), { result: G.S_OK, supported: 3, enabled: 1 });
  assert.deepEqual(get(G.IID_IPersistStream, 0), { result: G.S_OK, supported: 3, enabled: 2 });
  assert.deepEqual(get(null, 7), { result: G.S_OK, supported: 3, enabled: 7 });
  assert.deepEqual(get(other, 7), { result: G.E_NOINTERFACE, supported: 3, enabled: 7 });
  const setCases = [
    [G.IID_IDispatch, 1, 1, G.S_OK],
    [G.IID_IDispatch, 3, 3, G.E_FAIL],
    [G.IID_IDispatch, 1, 3, G.S_OK],
    [G.IID_IDispatch, 2, 2, G.E_FAIL],
    [G.IID_IPersistStorage, 2, 2, G.S_OK],
    [G.IID_IPersistPropertyBag, 3, 2, G.S_OK],
    [G.IID_IPersistStream, 1, 1, G.E_FAIL],
    [null, 0, 0, G.S_OK],
    [other, 1, 1, G.E_NOINTERFACE],
  ];
  for (const [iid, mask, enabled, result] of setCases) {
    assert.equal(set(iid, mask, enabled), result, `${iid} ${mask} ${enabled}`);
  }
  assert.equal(G.E_FAIL >>> 0, 0x80004005);
  assert.equal(G.E_NOINTERFACE >>> 0, 0x80004002);
});

test('safety options rest on the module flags', (t) => {
  t.after(() => G.Main());
  G.Module1.SafeForScripting = false;
  G.Module1.SafeForInitializing = false;
  assert.equal(G.GetInterfaceSafetyOptions(G.IID_IDispatch, 9).enabled, 0);
  assert.equal(G.GetInterfaceSafetyOptions(G.IID_IPersistStorage, 9).enabled, 0);
  assert.equal(G.SetInterfaceSafetyOptions(G.IID_IDispatch, 1, 1), G.E_FAIL);
  assert.equal(G.SetInterfaceSafetyOptions(G.IID_IPersistStorage, 2, 2), G.E_FAIL);
});

test('the chart draws rows as series and positions as points; texts that are not numbers are gaps', () => {
  const { graph } = control();
  graph.FillData('1,2,3');
  graph.FillData('');
  graph.FillData('4,x, ,5');
  const { positions, series } = G.seriesFromGraphData(graph.GraphData);
  assert.equal(positions, 4);
  assert.deepEqual(series, [[1, 2, 3, null], [null, null, null, null], [4, null, null, 5]]);
  assert.deepEqual(G.seriesFromGraphData(control().graph.GraphData), { positions: 0, series: [] });
});

test('the chart side maps the four settings onto the library\'s series options', () => {
  const made = [];
  class FakeLibrary {
    constructor(canvas, config) { this.data = config.data; this.updates = 0; made.push(this); }
    update() { this.updates += 1; }
  }
  const host = { style: {} };
  const chart = new G.ChartJsChart(host, {}, FakeLibrary);
  const graph = new G.GraphControl(chart);
  assert.equal(host.style.visibility, 'hidden');
  graph.FillData('1,2');
  graph.FillData('3,4');
  graph.DrawData();
  assert.equal(host.style.visibility, 'visible');
  assert.equal(made.length, 1);
  assert.deepEqual(made[0].data.labels, ['1', '2']);
  const first = made[0].data.datasets[0];
  assert.equal(first.pointStyle, 'circle');
  graph.DrawData();
  assert.equal(made.length, 1);
  assert.equal(made[0].updates, 1);
  for (const dataset of made[0].data.datasets) {
    assert.equal(dataset.pointStyle, 'crossRot');
    assert.equal(dataset.pointRadius, 4);
    assert.equal(dataset.hidden, false);
  }
  assert.deepEqual(made[0].data.datasets.map((d) => d.data), [[1, 2], [3, 4]]);
  assert.throws(() => chart.series(3), (e) => e.number === G.ERR_OUT_OF_RANGE);
});

test('the vendored charting library is present and carries no page marker', () => {
  const file = path.join(__dirname, '..', 'node_modules', 'chart.js', 'dist', 'chart.umd.min.js');
  const text = fs.readFileSync(file, 'utf8');
  assert.ok(text.length > 10000);
  // The page server expands "<%=Name%>" in .js files it serves.
  assert.ok(!text.includes('<%='));
});

test('a point reads as its metric and its real value (the drawn value over the drawing factor)', () => {
  class FakeLibrary {
    constructor(canvas, config) { this.data = config.data; this.options = config.options; }
    update() {}
  }
  const chart = new G.ChartJsChart({ style: {} }, {}, FakeLibrary);
  const graph = new G.GraphControl(chart);
  graph.FillData('10,20,35');
  graph.FillData('1,2,3');
  chart.info = [{ name: 'Utilization %', scale: 1 }, { name: 'Bytes/Sec', scale: 0.001 }];
  graph.DrawData();
  assert.equal(chart.pointText(0, 2), 'Utilization %: 35 (sample 3 of 3)');
  assert.equal(chart.pointText(1, 0), 'Bytes/Sec: 1000 (sample 1 of 3)');
  assert.equal(chart.pointText(5, 0), '');
  // The tooltip says the same.
  assert.equal(chart.chart.options.plugins.tooltip.callbacks.label({ datasetIndex: 1, dataIndex: 2 }),
    'Bytes/Sec: 3000 (sample 3 of 3)');
  const heard = [];
  chart.onHover = (text) => heard.push(text);
  chart.chart.options.onHover({}, [{ datasetIndex: 0, index: 1 }]);
  chart.chart.options.onHover({}, []);
  assert.deepEqual(heard, ['Utilization %: 20 (sample 2 of 3)', '']);
  assert.deepEqual([G.formatValue(0.123456), G.formatValue(12.3456), G.formatValue(1234.5)], ['0.1235', '12.35', '1235']);
});

test('a point with a recorded value reads as that value, not as its rounded drawing', () => {
  class FakeLibrary {
    constructor(canvas, config) { this.data = config.data; this.options = config.options; }
    update() {}
  }
  const chart = new G.ChartJsChart({ style: {} }, {}, FakeLibrary);
  const graph = new G.GraphControl(chart);
  // 1,754,689 and 1,800,200 KB drawn at 0.00001: both 18.
  graph.FillData('18,18');
  chart.info = [{ name: 'Available KBytes', scale: 0.00001, values: ['1754689', '1800200.5'] }];
  graph.DrawData();
  assert.equal(chart.pointText(0, 0), 'Available KBytes: 1754689 (sample 1 of 2)');
  assert.equal(chart.pointText(0, 1), 'Available KBytes: 1800200.5 (sample 2 of 2)');
  // A point whose value is not given falls back to the drawing.
  chart.info = [{ name: 'Available KBytes', scale: 0.00001, values: ['', undefined] }];
  assert.equal(chart.pointText(0, 0), 'Available KBytes: 1800000 (sample 1 of 2)');
  assert.equal(chart.pointText(0, 1), 'Available KBytes: 1800000 (sample 2 of 2)');
});
