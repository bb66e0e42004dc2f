// VDXGraph: the graph control of the installation's pages, as a custom
// element <vdx-graph>. A page hands it up to ten rows of values, one row per
// FillData call (the comma-separated text of a graph answer), then calls
// DrawData, which shows the chart with every row stored so far.
//
// A classic script. In a browser it defines the
// element and the global VDXGraph; under Node it exports the same pieces, so
// that the control's rules can be tested without a browser.
(function (root) {
  'use strict';

  // ---- the control's data rules ----

  const POSITIONS = 26;  // first index of GraphData: a value's place in its row
  const ROWS = 10;       // second index: the row
  const ROW_VALUES = 25; // values one FillData call may carry
  const MAX_ROW_COUNT = 32767;  // RowCount is a signed 16-bit number

  // Errors that reach the calling script carry a number, as script errors of
  // a control do.
  const ERR_OVERFLOW = 6;
  const ERR_OUT_OF_RANGE = 9;

  class GraphError extends RangeError {
    constructor(number, message) {
      super(message);
      this.name = 'VDXGraphError';
      this.number = number;
    }
  }

  function outOfRange() { return new GraphError(ERR_OUT_OF_RANGE, 'Subscript out of range'); }

  // Only blanks count for trimming, not tabs or line breaks.
  function trimBlanks(text) { return text.replace(/^ +/, '').replace(/ +$/, ''); }

  // The state of one control instance and its two methods. `chart` is the
  // drawing side (ChartJsChart in a browser): setVisible(flag),
  // seriesCount(), series(i) with the four per-series settings, setData(array).
  class GraphControl {
    constructor(chart) {
      this.chart = chart;
      // GraphData(position 1..26, row 1..10), every element empty; it lives as
      // long as the instance and nothing clears it.
      this.graphData = [];
      for (let k = 0; k <= POSITIONS; ++k) this.graphData.push(new Array(ROWS + 1).fill(''));
      this.rowValues = new Array(ROW_VALUES + 1).fill(undefined);
      this.rowCount = 0;
      // An instance shows nothing until DrawData.
      this.chart.setVisible(false);
    }

    get RowCount() { return this.rowCount; }

    // GraphData as 26 arrays of 10 texts (index 0 is position 1, row 1).
    get GraphData() {
      const copy = [];
      for (let k = 1; k <= POSITIONS; ++k) copy.push(this.graphData[k].slice(1));
      return copy;
    }

    // CounterValues is a text, or a holder {value: text} that stands for the
    // caller's variable: the trimmed text is written back into it.
    FillData(counterValues) {
      const byRef = counterValues !== null && typeof counterValues === 'object';
      const raw = byRef ? counterValues.value : counterValues;
      this.rowValues = new Array(ROW_VALUES + 1).fill(undefined);
      const text = trimBlanks(raw === undefined || raw === null ? '' : String(raw));
      if (byRef) counterValues.value = text;
      if (this.rowCount >= MAX_ROW_COUNT) throw new GraphError(ERR_OVERFLOW, 'Overflow');
      this.rowCount += 1;
      const pieces = text === '' ? [] : text.split(',');
      // A 26th piece fails the call here: the row counter has advanced and
      // the row stays as it was.
      for (let k = 1; k <= pieces.length; ++k) {
        if (k > ROW_VALUES) throw outOfRange();
        this.rowValues[k] = pieces[k - 1];
      }
      for (let k = 1; k <= pieces.length; ++k) {
        if (this.rowCount > ROWS) throw outOfRange();
        this.graphData[k][this.rowCount] = String(this.rowValues[k]);
      }
      return undefined;
    }

    DrawData() {
      this.chart.setVisible(true);
      // The series already in the chart, before the new data is handed over.
      const n = this.chart.seriesCount();
      for (let i = 1; i <= n; ++i) {
        // Each setting walks from the chart again.
        this.chart.series(i).setPointsShown(true);
        this.chart.series(i).setExcluded(false);
        this.chart.series(i).setPointSize(60.0);
        this.chart.series(i).setPointStyle(2);
      }
      this.chart.setData(this.GraphData);
      return undefined;
    }
  }

  // ---- safety options ----
  // The control declares itself safe for scripting (through IDispatch) and
  // for initialisation (through the three persistence interfaces). The
  // answers rest on the two module flags alone; nothing is stored.

  const S_OK = 0;
  const E_NOINTERFACE = 0x80004002 | 0;
  const E_FAIL = 0x80004005 | 0;
  const INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
  const INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;

  const IID_IDispatch = '{00020400-0000-0000-C000-000000000046}';
  const IID_IPersistStorage = '{0000010A-0000-0000-C000-000000000046}';
  const IID_IPersistStream = '{00000109-0000-0000-C000-000000000046}';
  const IID_IPersistPropertyBag = '{37D84F60-42CB-11CE-8135-00AA004BB851}';

  const Module1 = { SafeForScripting: false, SafeForInitializing: false };
  function Main() {
    Module1.SafeForScripting = true;
    Module1.SafeForInitializing = true;
  }

  function normaliseIid(iid) {
    const text = String(iid).trim().toUpperCase();
    return text.startsWith('{') ? text : '{' + text + '}';
  }
  function isPersistence(iid) {
    return iid === IID_IPersistStorage || iid === IID_IPersistStream ||
           iid === IID_IPersistPropertyBag;
  }

  // iid null stands for a null interface pointer; `enabled` is the caller's
  // enabled-options variable, returned untouched where the answer leaves it.
  function GetInterfaceSafetyOptions(iid, enabled) {
    const supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    if (iid === null || iid === undefined) return { result: S_OK, supported, enabled };
    const id = normaliseIid(iid);
    if (id === IID_IDispatch) {
      return { result: S_OK, supported,
               enabled: Module1.SafeForScripting ? INTERFACESAFE_FOR_UNTRUSTED_CALLER : 0 };
    }
    if (isPersistence(id)) {
      return { result: S_OK, supported,
               enabled: Module1.SafeForInitializing ? INTERFACESAFE_FOR_UNTRUSTED_DATA : 0 };
    }
    return { result: E_NOINTERFACE, supported, enabled };
  }

  function SetInterfaceSafetyOptions(iid, optionsMask, enabledOptions) {
    if (iid === null || iid === undefined) return S_OK;
    const id = normaliseIid(iid);
    const both = (optionsMask & enabledOptions);
    if (id === IID_IDispatch) {
      return both === INTERFACESAFE_FOR_UNTRUSTED_CALLER && Module1.SafeForScripting ? S_OK : E_FAIL;
    }
    if (isPersistence(id)) {
      return both === INTERFACESAFE_FOR_UNTRUSTED_DATA && Module1.SafeForInitializing ? S_OK : E_FAIL;
    }
    return E_NOINTERFACE;
  }

  // The module's start, before the first instance is made.
  Main();

  // ---- the chart: how the 26 x 10 text array is drawn ----

  // Layout in pixels at 15 twips a pixel: the control 9345 x 3960 twips, the
  // chart at 120, 120 and 9015 x 3615 twips.
  const TWIPS_PER_PIXEL = 15;
  const LAYOUT = {
    width: Math.round(9345 / TWIPS_PER_PIXEL), height: Math.round(3960 / TWIPS_PER_PIXEL),
    chartLeft: 120 / TWIPS_PER_PIXEL, chartTop: 120 / TWIPS_PER_PIXEL,
    chartWidth: Math.round(9015 / TWIPS_PER_PIXEL), chartHeight: Math.round(3615 / TWIPS_PER_PIXEL),
  };

  // Series colours, row 1 first; pages use them for their legends.
  const SeriesColors = ['#1f5fbf', '#d0402b', '#2e9a3e', '#9a4fc4', '#e08a00',
                        '#138a8a', '#a0522d', '#c2185b', '#5c6b7a', '#7cb342'];

  // Point styles by number: 0 dash, 1 plus, 2 an X, 3 star, 4 circle,
  // 5 square, 6 diamond, 7 triangle.
  const POINT_STYLES = ['line', 'cross', 'crossRot', 'star', 'circle', 'rect', 'rectRot', 'triangle'];

  // What the array means to the chart: row r (1..10) is series r, up to the
  // last row that holds a value; position k (1..26) is the k-th point, up to
  // the last position that holds a value in any row. A text that is not a
  // number is a gap.
  function seriesFromGraphData(data) {
    let lastRow = 0;
    let lastPos = 0;
    for (let k = 0; k < data.length; ++k) {
      for (let r = 0; r < data[k].length; ++r) {
        if (data[k][r] !== '') {
          lastRow = Math.max(lastRow, r + 1);
          lastPos = Math.max(lastPos, k + 1);
        }
      }
    }
    const series = [];
    for (let r = 0; r < lastRow; ++r) {
      const values = [];
      for (let k = 0; k < lastPos; ++k) {
        const text = data[k][r].trim();
        const value = text === '' ? NaN : Number(text);
        values.push(Number.isFinite(value) ? value : null);
      }
      series.push(values);
    }
    return { positions: lastPos, series };
  }

  // Settings of one series as the chart keeps them. Design-time values:
  // small round points, shown; the series drawn.
  function defaultSettings() {
    return { pointsShown: true, excluded: false, pointSizeTwips: 30, pointStyle: 4 };
  }

  function datasetOptions(settings, index) {
    const color = SeriesColors[index % SeriesColors.length];
    const radius = settings.pointsShown ? Math.max(1, settings.pointSizeTwips / TWIPS_PER_PIXEL) : 0;
    return {
      borderColor: color, backgroundColor: color, borderWidth: 2,
      pointRadius: radius, pointHoverRadius: radius + 1,
      pointStyle: POINT_STYLES[settings.pointStyle] || 'circle',
      hidden: settings.excluded, spanGaps: false, fill: false, tension: 0,
    };
  }

  // The drawing side over the vendored charting library (global Chart).
  class ChartJsChart {
    constructor(host, canvas, library) {
      this.host = host;       // the element that shows or hides the chart
      this.canvas = canvas;
      this.library = library; // the Chart constructor; looked up at draw time when absent
      this.settings = [];     // per series, index 0 is series 1
      this.chart = null;
      this.labels = [];
      this.info = [];         // per series: { name, scale } for the hover texts
      this.highlighted = -1;  // series drawn bold, the others faded; -1 none
      this.onHover = null;    // called with the hover text ('' when none)
    }

    // What a point stands for: "<name>: <value>". The value is the one
    // recorded for that point when the page gave it (info.values, texts by
    // position), else the drawn value divided by the series' drawing factor
    // (which the rounding of the drawn points makes approximate).
    pointText(seriesIndex, position) {
      if (!this.chart) return '';
      const dataset = this.chart.data.datasets[seriesIndex];
      if (!dataset) return '';
      const drawn = dataset.data[position];
      if (drawn === null || drawn === undefined) return '';
      const info = this.info[seriesIndex] || {};
      const recorded = Array.isArray(info.values) ? String(info.values[position] ?? '').trim() : '';
      const scale = Number(info.scale);
      const value = recorded !== '' ? recorded : formatValue(scale > 0 ? drawn / scale : drawn);
      const name = info.name || 'Series ' + (seriesIndex + 1);
      return name + ': ' + value + ' (sample ' + (position + 1) + ' of ' + this.chart.data.labels.length + ')';
    }

    setHighlight(index) {
      this.highlighted = index;
      if (!this.chart) return;
      this.chart.data.datasets.forEach((d, i) => {
        const color = SeriesColors[i % SeriesColors.length];
        const faded = index >= 0 && i !== index;
        d.borderColor = faded ? color + '40' : color;
        d.backgroundColor = faded ? color + '40' : color;
        d.borderWidth = index === i ? 4 : 2;
      });
      this.chart.update();
    }

    toggleSeries(index) {
      if (!this.chart || !this.settings[index]) return false;
      this.settings[index].excluded = !this.settings[index].excluded;
      this.chart.data.datasets[index].hidden = this.settings[index].excluded;
      this.chart.update();
      return !this.settings[index].excluded;
    }

    setVisible(flag) { this.host.style.visibility = flag ? 'visible' : 'hidden'; }

    seriesCount() { return this.chart ? this.chart.data.datasets.length : 0; }

    series(i) {
      if (!Number.isInteger(i) || i < 1 || i > this.seriesCount()) throw outOfRange();
      const settings = this.settings[i - 1];
      const apply = () => Object.assign(this.chart.data.datasets[i - 1], datasetOptions(settings, i - 1));
      return {
        setPointsShown: (flag) => { settings.pointsShown = !!flag; apply(); },
        setExcluded: (flag) => { settings.excluded = !!flag; apply(); },
        setPointSize: (twips) => { settings.pointSizeTwips = Number(twips); apply(); },
        setPointStyle: (style) => { settings.pointStyle = Number(style); apply(); },
      };
    }

    setData(data) {
      const Library = this.library || root.Chart;
      if (typeof Library !== 'function') throw new Error('The charting library is not loaded');
      const { positions, series } = seriesFromGraphData(data);
      while (this.settings.length < series.length) this.settings.push(defaultSettings());
      const labels = [];
      for (let k = 1; k <= positions; ++k) labels.push(String(k));
      const datasets = series.map((values, r) => Object.assign(
        { label: String(r + 1), data: values }, datasetOptions(this.settings[r], r)));
      if (this.chart === null) {
        const self = this;
        this.chart = new Library(this.canvas, {
          type: 'line',
          data: { labels, datasets },
          options: {
            // Fills the width it is given and redraws when that changes.
            responsive: true, animation: false, maintainAspectRatio: false,
            interaction: { mode: 'nearest', intersect: false },
            onHover(event, elements) {
              const e = elements && elements[0];
              if (self.onHover) self.onHover(e ? self.pointText(e.datasetIndex, e.index) : '');
            },
            plugins: {
              legend: { display: false },
              tooltip: {
                enabled: true,
                callbacks: {
                  title: () => '',
                  label: (item) => self.pointText(item.datasetIndex, item.dataIndex),
                },
              },
            },
            scales: { y: { beginAtZero: true, title: { display: true, text: 'drawn value' } },
                      x: { grid: { display: false }, title: { display: true, text: 'sample, oldest first' } } },
          },
        });
        if (this.highlighted >= 0) this.setHighlight(this.highlighted);
      } else {
        this.chart.data.labels = labels;
        this.chart.data.datasets = datasets;
        this.chart.update();
      }
    }
  }

  // A real value as the pages show numbers: at most four decimals, none
  // from 1000 on.
  function formatValue(x) {
    if (!Number.isFinite(x)) return '0';
    const abs = Math.abs(x);
    const decimals = abs >= 1000 ? 0 : abs >= 100 ? 1 : abs >= 10 ? 2 : abs >= 1 ? 3 : 4;
    return String(Number(x.toFixed(decimals)));
  }

  const api = {
    formatValue, GraphControl, GraphError, ChartJsChart, seriesFromGraphData,
    GetInterfaceSafetyOptions, SetInterfaceSafetyOptions, Module1, Main,
    S_OK, E_FAIL, E_NOINTERFACE,
    IID_IDispatch, IID_IPersistStorage, IID_IPersistStream, IID_IPersistPropertyBag,
    ERR_OVERFLOW, ERR_OUT_OF_RANGE, LAYOUT, SeriesColors,
  };

  // ---- the element ----

  if (typeof root.HTMLElement === 'function' && root.customElements) {
    class UserControl1 extends root.HTMLElement {
      constructor() {
        super();
        const shadow = this.attachShadow({ mode: 'open' });
        const box = root.document.createElement('div');
        // The whole width it is given, at the control's height.
        box.style.cssText = `position:relative;width:100%;height:${LAYOUT.height}px;background:#ffffff;`;
        const chartBox = root.document.createElement('div');
        chartBox.style.cssText = `position:absolute;left:${LAYOUT.chartLeft}px;top:${LAYOUT.chartTop}px;` +
                                 `right:${LAYOUT.chartLeft}px;height:${LAYOUT.chartHeight}px;`;
        const canvas = root.document.createElement('canvas');
        canvas.setAttribute('role', 'img');
        canvas.setAttribute('aria-label', 'graph');
        chartBox.appendChild(canvas);
        box.appendChild(chartBox);
        shadow.appendChild(box);
        this.Chart1 = new ChartJsChart(chartBox, canvas, null);
        this.control = new GraphControl(this.Chart1);
      }
      FillData(counterValues) { return this.control.FillData(counterValues); }
      DrawData() { return this.control.DrawData(); }
      // For the pages: each row's metric name, drawing factor and recorded
      // values ({ name, scale, values }: the hover shows the recorded value),
      // the series to stress, a series shown or hidden, and the text of the
      // point under the pointer ('vdx-hover' events).
      SetSeriesInfo(info) { this.Chart1.info = Array.isArray(info) ? info.slice() : []; }
      Highlight(index) { this.Chart1.setHighlight(Number.isInteger(index) ? index : -1); }
      ToggleSeries(index) { return this.Chart1.toggleSeries(index); }
      PointText(series, position) { return this.Chart1.pointText(series, position); }
      connectedCallback() {
        this.Chart1.onHover = (text) => {
          this.dispatchEvent(new root.CustomEvent('vdx-hover', { detail: { text } }));
        };
      }
      get RowCount() { return this.control.RowCount; }
      get GraphData() { return this.control.GraphData; }
    }
    api.UserControl1 = UserControl1;
    if (!root.customElements.get('vdx-graph')) root.customElements.define('vdx-graph', UserControl1);
  }

  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VDXGraph = api;
})(typeof window !== 'undefined' ? window : globalThis);
