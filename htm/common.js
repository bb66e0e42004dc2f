// Shared code of the installation's pages: reading the service's answers,
// message-tag texts, requests, and the page style.
//
// The service answers every action with lines of script assignments
// ("name = 'text';", "Server[0] = new LicensedServer(...)"). The pages never
// run those lines as script: readAnswer() understands exactly that form of
// assignments, so an answer can only ever set values, and every value is then
// put into the page as text.
(function (root) {
  'use strict';

  // ---- answers ----

  const MAX_INDEX = 100000;

  function isIdentStart(c) { return /[A-Za-z_$]/.test(c); }
  function isIdentPart(c) { return /[A-Za-z0-9_$]/.test(c); }

  class Reader {
    constructor(text, scope) { this.s = text; this.i = 0; this.scope = scope; }
    peek() { return this.s[this.i]; }
    eof() { return this.i >= this.s.length; }
    // Blanks and tabs only; a line break ends a statement.
    blanks() { while (!this.eof() && /[ \t\r\f\v]/.test(this.peek())) ++this.i; }
    spaces() { while (!this.eof() && /\s/.test(this.peek())) ++this.i; }
    fail() { throw new SyntaxError('unexpected text at ' + this.i); }
    expect(c) { if (this.peek() !== c) this.fail(); ++this.i; }
    ident() {
      if (this.eof() || !isIdentStart(this.peek())) this.fail();
      const start = this.i;
      while (!this.eof() && isIdentPart(this.peek())) ++this.i;
      return this.s.slice(start, this.i);
    }
    string() {
      const quote = this.peek();
      ++this.i;
      let out = '';
      for (;;) {
        if (this.eof()) this.fail();
        const c = this.s[this.i++];
        if (c === quote) return out;
        if (c === '\n') this.fail();
        if (c !== '\\') { out += c; continue; }
        if (this.eof()) this.fail();
        const e = this.s[this.i++];
        const simple = { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f', v: '\v', 0: '\0' };
        if (Object.prototype.hasOwnProperty.call(simple, e)) out += simple[e];
        else if (e === 'u' && /^[0-9A-Fa-f]{4}$/.test(this.s.substr(this.i, 4))) {
          out += String.fromCharCode(parseInt(this.s.substr(this.i, 4), 16));
          this.i += 4;
        } else if (e === 'x' && /^[0-9A-Fa-f]{2}$/.test(this.s.substr(this.i, 2))) {
          out += String.fromCharCode(parseInt(this.s.substr(this.i, 2), 16));
          this.i += 2;
        } else if (e === '\n') {
          // a line continuation adds nothing
        } else out += e;
      }
    }
    // A literal: its value and the text it was written as.
    literal() {
      const start = this.i;
      const c = this.peek();
      if (c === "'" || c === '"') {
        const value = this.string();
        return { value, raw: value };
      }
      const m = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(this.s.slice(this.i, this.i + 64));
      if (m) {
        this.i += m[0].length;
        return { value: Number(m[0]), raw: m[0] };
      }
      if (!this.eof() && isIdentStart(c)) {
        const name = this.ident();
        const words = { true: true, false: false, null: null, undefined: undefined };
        if (Object.prototype.hasOwnProperty.call(words, name)) return { value: words[name], raw: name };
        // A name refers to a value set earlier in the same answer (the graph
        // answer's ArrayValues); an unknown name stands for itself.
        if (Object.prototype.hasOwnProperty.call(this.scope, name)) {
          const v = this.scope[name];
          return { value: v, raw: typeof v === 'string' ? v : name };
        }
        return { value: name, raw: name };
      }
      this.i = start;
      this.fail();
      return null;
    }
    // One argument; text that is no literal is taken as it stands, up to the
    // next comma or closing parenthesis.
    argument() {
      const start = this.i;
      try {
        const lit = this.literal();
        this.blanks();
        if (this.peek() === ',' || this.peek() === ')') return lit;
      } catch (e) {
        // taken as it stands below
      }
      this.i = start;
      while (!this.eof() && this.peek() !== ',' && this.peek() !== ')' && this.peek() !== '\n') ++this.i;
      const raw = this.s.slice(start, this.i).trim();
      return { value: raw, raw };
    }
    statement(constructors) {
      const name = this.ident();
      this.blanks();
      let index = null;
      if (this.peek() === '[') {
        ++this.i;
        this.blanks();
        const m = /^\d+/.exec(this.s.slice(this.i, this.i + 12));
        if (!m) this.fail();
        this.i += m[0].length;
        index = Number(m[0]);
        if (index > MAX_INDEX) this.fail();
        this.blanks();
        this.expect(']');
        this.blanks();
      }
      this.expect('=');
      this.blanks();
      let value;
      if (this.s.startsWith('new', this.i) && /\s/.test(this.s[this.i + 3] || '')) {
        this.i += 3;
        this.blanks();
        const ctor = this.ident();
        this.blanks();
        this.expect('(');
        this.blanks();
        const args = [];
        const raws = [];
        if (this.peek() !== ')') {
          for (;;) {
            this.blanks();
            const a = this.argument();
            args.push(a.value);
            raws.push(a.raw);
            this.blanks();
            if (this.peek() === ',') { ++this.i; continue; }
            this.expect(')');
            break;
          }
        } else ++this.i;
        value = Object.prototype.hasOwnProperty.call(constructors, ctor)
          ? constructors[ctor](args, raws) : { type: ctor, args, raws };
      } else {
        value = this.literal().value;
      }
      this.blanks();
      if (!this.eof() && this.peek() !== ';' && this.peek() !== '\n') this.fail();
      if (index === null) {
        this.scope[name] = value;
      } else {
        if (!Array.isArray(this.scope[name])) this.scope[name] = [];
        this.scope[name][index] = value;
      }
    }
  }

  // Reads an answer into a plain record of the names it sets. `constructors`
  // maps a "new Name(...)" to a function (values, texts as written) that
  // makes the record's value. A line that is not such an assignment is
  // skipped; the lines after it are read as usual.
  function readAnswer(text, constructors) {
    const scope = Object.create(null);
    const r = new Reader(String(text || ''), scope);
    while (true) {
      r.spaces();
      while (!r.eof() && r.peek() === ';') { ++r.i; r.spaces(); }
      if (r.eof()) break;
      const start = r.i;
      try {
        r.statement(constructors || {});
      } catch (e) {
        const next = r.s.indexOf('\n', start);
        r.i = next < 0 ? r.s.length : next + 1;
      }
    }
    return scope;
  }

  // The answer that the page server put into the page for a tag marker: the
  // text of a <script type="text/plain"> element.
  function inlineAnswer(id) {
    const el = document.getElementById(id);
    return el ? el.textContent : '';
  }

  // ---- texts ----

  // Message-tagged texts ("<!=NAME=GROUP>English text<!/NAME>") show as
  // their text.
  function msgText(text) {
    if (text === undefined || text === null) return '';
    return String(text).replace(/<!=[^>]*>/g, '').replace(/<!\/[^>]*>/g, '');
  }

  const ENTITIES = { nbsp: '\u00a0', amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", apos: "'" };
  function decodeEntities(text) {
    return text.replace(/&(nbsp|amp|lt|gt|quot|#39|apos);?/g, (m, name) => ENTITIES[name]);
  }

  function text(el, value) { el.textContent = msgText(value); return el; }

  function make(tag, attrs, content) {
    const el = document.createElement(tag);
    if (attrs) {
      for (const [k, v] of Object.entries(attrs)) {
        if (k === 'className') el.className = v;
        else el.setAttribute(k, v);
      }
    }
    if (content !== undefined && content !== null) text(el, content);
    return el;
  }

  // A line of the configuration pages: the service marks headings with a
  // leading "*" and uses <b>, </b>, <br> and &nbsp; in its own texts. Those
  // few are honoured; everything else, agent texts included, shows as text.
  function configLine(line) {
    let s = msgText(line);
    const row = make('div', { className: 'line' });
    if (s.startsWith('*')) {
      row.className = 'line heading';
      s = s.slice(1);
    }
    let bold = false;
    for (const part of s.split(/(<\/?b>|<br\s*\/?>)/i)) {
      const tag = part.toLowerCase().replace(/\s/g, '');
      if (tag === '<b>') { bold = true; continue; }
      if (tag === '</b>') { bold = false; continue; }
      if (tag === '<br>' || tag === '<br/>') { row.appendChild(document.createElement('br')); continue; }
      if (part === '') continue;
      const node = document.createTextNode(decodeEntities(part));
      if (bold) { const b = document.createElement('b'); b.appendChild(node); row.appendChild(b); }
      else row.appendChild(node);
    }
    if (!row.firstChild) row.appendChild(document.createTextNode('\u00a0'));
    return row;
  }

  // ---- requests ----

  function param(name) {
    return new URLSearchParams(root.location.search).get(name) || '';
  }

  // Builds a query from [name, value] pairs in the order given. The service
  // finds a name anywhere in the query, so "key" must come before
  // "device_key" (which contains it).
  function query(pairs) {
    return pairs.filter((p) => p[1] !== undefined && p[1] !== null)
      .map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(String(v)))
      .join('&');
  }

  // A page opened with "device_key" before "key" is reopened with the two
  // the other way round, so that the service reads the right "key".
  function putKeyFirst() {
    const s = root.location.search;
    const dk = s.indexOf('device_key=');
    const k = s.search(/[?&]key=/);
    if (dk >= 0 && k > dk) {
      const p = new URLSearchParams(s);
      const rest = [...p.entries()].filter(([n]) => n !== 'key' && n !== 'device_key');
      const q = query([['key', p.get('key')], ['device_key', p.get('device_key')], ...rest]);
      root.location.replace(root.location.pathname + '?' + q);
      return true;
    }
    return false;
  }

  function actionUrl(tag, pairs) {
    const q = pairs && pairs.length ? '?' + query(pairs) : '';
    return '/KZR/' + tag + q;
  }

  async function fetchAnswer(tag, pairs) {
    const res = await fetch(actionUrl(tag, pairs), { cache: 'no-store' });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    return res.text();
  }

  async function postAnswer(tag, pairs) {
    const body = new URLSearchParams();
    for (const [k, v] of pairs) body.append(k, String(v));
    const res = await fetch('/KZR/' + tag, {
      method: 'POST', cache: 'no-store', body,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    return res.text();
  }

  // Seconds between two refreshes: the page's "refresh" parameter, else the
  // answer's timer (the server's sample interval), kept between 5 s and 5 min.
  function refreshSeconds(timer) {
    const asked = Number(param('refresh'));
    if (asked >= 1) return asked;
    const t = Number(timer);
    if (!(t > 0)) return 30;
    return Math.min(300, Math.max(5, t));
  }

  // Status meter image of a level; only the five known images.
  function meterImage(value) {
    const m = /^([0-4])\.gif$/.exec(String(value || ''));
    return m ? m[0] : '0.gif';
  }

  const STATUS_NAMES = {
    '-1': 'Not present', 0: 'Not analysed', 1: 'Normal', 2: 'Warning', 3: 'Bottleneck', 4: 'Critical',
  };
  function statusName(level) { return STATUS_NAMES[String(level)] || 'Unknown'; }

  function setMeter(img, value) {
    const file = meterImage(value);
    img.src = file;
    img.alt = statusName(file[0]);
    img.title = statusName(file[0]);
  }

  function showMessage(id, message) {
    const el = document.getElementById(id);
    if (!el) return;
    el.textContent = message || '';
    el.hidden = !message;
  }

  // ---- shared wording ----

  // What a value with no sample behind it shows.
  const NO_VALUE = '\u2014';
  // The one sentence for a page whose server the service does not have (or
  // could not reach in time).
  const NOT_MONITORED = 'This server is not being monitored now, or the service was too busy to answer. ' +
    'Start it on the monitored-server page, or try again in a moment.';

  // "1 server", "2 servers".
  function count(n, one, many) { return n + ' ' + (Number(n) === 1 ? one : many); }

  // The mode number (0..3) of a mode label of the lists, by its message tag
  // (or its English text); -1 when unknown.
  function modeNumber(label) {
    const tag = /<!=OrvanCT_(\w+?)=/.exec(String(label || ''));
    const key = tag ? tag[1] : msgText(label).replace(/[^A-Za-z]+/g, '_');
    const modes = { Monitor: 0, Monitor_Log: 1, Monitor_Alert: 2, Monitor_Log_Alert: 3 };
    return Object.prototype.hasOwnProperty.call(modes, key) ? modes[key] : -1;
  }

  function hasSample(sampleTime) { return msgText(sampleTime).trim() !== ''; }

  function noSampleYet(timer) {
    const t = Number(timer);
    return 'No sample is recorded yet. The first one is due ' +
      (t > 0 ? 'within ' + count(t, 'second', 'seconds') + ' (the sample interval).' : 'at the agent\u2019s next sample.');
  }

  // An analysis text for a page: the internal "Status Not Known (n)" of a
  // device that has not been analysed yet reads as words.
  function analysisText(text, sampled) {
    const plain = msgText(text).trim();
    if (/^Status Not Known \(\d+\)$/.test(plain) || plain === '') {
      return sampled ? 'Not analysed yet: more samples are needed.' : 'Not analysed yet: no sample has been taken.';
    }
    return plain;
  }

  // The browser's time in the form of the service's sample times
  // ("12/14/2026 18:05:06"), so that one page shows one form of date.
  function stamp(date) {
    const d = date || new Date();
    const two = (n) => String(n).padStart(2, '0');
    return two(d.getMonth() + 1) + '/' + two(d.getDate()) + '/' + d.getFullYear() + ' ' +
      two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
  }

  // ---- device pages ----

  // The links between the pages of one node of a server's tree: status,
  // graph and inventory, each asked with the same "key" and "device_key".
  function nodeTabs(container, current) {
    const key = param('key') || 'Server';
    const deviceKey = param('device_key');
    const pages = [['Status', 'Status.htm'], ['Graph', 'Graph.htm'], ['Inventory', 'Inventory.htm']];
    container.replaceChildren();
    for (const [label, page] of pages) {
      const a = make('a', { href: page + '?' + query([['key', key], ['device_key', deviceKey]]) }, label);
      if (page === current) a.setAttribute('aria-current', 'page');
      container.appendChild(a);
    }
    // The node goes along, so that the way back from the analysis lands on
    // the same node.
    const sa = make('a', { href: 'StaticAnalysis.htm?' + query([['key', key], ['device_key', deviceKey]]) }, 'Static analysis');
    if (current === 'StaticAnalysis.htm') sa.setAttribute('aria-current', 'page');
    container.appendChild(sa);
  }

  // Calls `tick` every `seconds` (a function giving the number, asked again
  // after each call), one call at a time.
  function every(seconds, tick) {
    const next = () => setTimeout(async () => {
      try { await tick(); } catch (e) { /* the tick shows its own failure */ }
      next();
    }, seconds() * 1000);
    next();
  }

  // A device page: its tabs, the answer that came with the page, then the
  // same action asked again every `seconds()` with the request's `pairs`.
  // A node answer for a key no node of the tree has carries
  // "node_found=false;": the server's values stand in, and the page says so.
  const NODE_NOT_FOUND = 'This device is not in the server\u2019s device tree now (it may have gone when the ' +
    'configuration was loaded again). The server\u2019s own values are shown instead.';
  function noteMissingNode(answer) {
    const missing = /^\s*node_found\s*=\s*false\s*;/m.test(String(answer || ''));
    let el = document.getElementById('notfound');
    if (!el) {
      if (!missing) return;
      el = make('p', { id: 'notfound', className: 'error' });
      const heading = document.querySelector('h2');
      if (heading) heading.after(el); else document.body.prepend(el);
    }
    el.textContent = missing ? NODE_NOT_FOUND : '';
    el.hidden = !missing;
  }

  function nodePage(page, tag, pairs, seconds, render) {
    nodeTabs(document.getElementById('tabs'), page);
    const show = (answer) => { render(answer); noteMissingNode(answer); };
    show(inlineAnswer('answer'));
    every(seconds, async () => {
      try {
        show(await fetchAnswer(tag, pairs));
      } catch (e) {
        text(document.getElementById('updated'), 'The service did not answer at ' + stamp() + '; retrying.');
      }
    });
  }

  // ---- style ----

  const STYLE = `
    body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #1d2733; background: #f4f6f8; }
    header.top { background: #23364d; color: #fff; padding: 8px 16px; display: flex; flex-wrap: wrap; gap: 6px 24px; align-items: baseline; }
    header.top h1 { font-size: 17px; margin: 0; font-weight: 600; }
    header.top a { color: #cfe0f5; text-decoration: none; }
    header.top a:hover { text-decoration: underline; }
    main { padding: 12px 16px; }
    h2 { font-size: 16px; margin: 4px 0 10px; }
    table.list { border-collapse: collapse; background: #fff; min-width: 640px; }
    table.list th, table.list td { border: 1px solid #d5dbe1; padding: 4px 8px; text-align: left; }
    table.list th { background: #e8edf2; font-weight: 600; }
    table.list th button.sort { all: unset; cursor: pointer; font-weight: 600; }
    table.list th button.sort:hover { text-decoration: underline; }
    table.list td.num { text-align: right; font-variant-numeric: tabular-nums; }
    .toolbar { display: flex; gap: 8px; margin: 10px 0; flex-wrap: wrap; align-items: center; }
    .pager { display: flex; gap: 8px; align-items: center; margin: 8px 0; }
    .note { color: #5a6b7d; }
    .error { color: #a0211b; background: #fde8e6; padding: 6px 10px; border-radius: 4px; }
    .busy { color: #5a6b7d; font-style: italic; }
    .line { padding: 1px 0; }
    .line.heading { font-weight: 600; margin-top: 10px; border-bottom: 1px solid #d5dbe1; }
    .panel { background: #fff; border: 1px solid #d5dbe1; padding: 10px 14px; border-radius: 4px; margin-bottom: 12px; }
    .meter { vertical-align: middle; margin-left: 8px; }
    .tree ul { list-style: none; margin: 0; padding-left: 18px; }
    .tree > ul { padding-left: 0; }
    .tree li { margin: 2px 0; white-space: nowrap; }
    .tree a { color: #1d2733; text-decoration: none; }
    .tree a:hover { text-decoration: underline; }
    .tree a.current { font-weight: 600; }
    .dot { display: inline-block; width: 10px; height: 10px; border-radius: 50%; margin-right: 6px; border: 1px solid #0003; vertical-align: middle; }
    .s-1 { background: #ffffff; } .s0 { background: #b9c2cc; } .s1 { background: #3aa655; }
    .s2 { background: #f2c12e; } .s3 { background: #e8590c; } .s4 { background: #c92a2a; }
    .absent { color: #8a96a3; text-decoration: line-through; }
    .swatch { display: inline-block; width: 14px; height: 4px; vertical-align: middle; margin-right: 6px; }
    dl.facts { display: grid; grid-template-columns: max-content auto; gap: 2px 12px; margin: 0; }
    dl.facts dt { color: #5a6b7d; } dl.facts dd { margin: 0; }
    nav.tabs { display: flex; gap: 14px; margin-bottom: 10px; }
    nav.tabs a { color: #23364d; }
    nav.tabs a[aria-current] { font-weight: 600; text-decoration: none; color: #1d2733; }
    .updated { color: #5a6b7d; font-size: 12px; }
    .hover { min-height: 1.4em; color: #1d2733; font-variant-numeric: tabular-nums; }
    tr.series { cursor: pointer; }
    tr.series.stressed td { background: #eef3f9; }
    tr.series.off td { color: #8a96a3; }
    vdx-graph { display: block; width: 100%; max-width: 1400px; }
    table.list { max-width: 100%; }
    @media (max-width: 820px) { table.list { min-width: 0; } main { padding: 8px; } }
  `;
  function addStyle() {
    const style = document.createElement('style');
    style.textContent = STYLE;
    document.head.appendChild(style);
  }
  if (root.document && root.document.head) addStyle();

  root.KZR = {
    readAnswer, inlineAnswer, msgText, configLine, make, text, decodeEntities,
    param, query, putKeyFirst, actionUrl, fetchAnswer, postAnswer, refreshSeconds,
    meterImage, setMeter, statusName, showMessage, stamp, nodeTabs, every, nodePage,
    NO_VALUE, NOT_MONITORED, count, hasSample, noSampleYet, analysisText, modeNumber,
  };
})(window);
