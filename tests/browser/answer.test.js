'use strict';
// How the pages read the service's answers (htm/common.js), without a
// browser: the answer lines only ever set values, texts keep every
// character, and a line that is not an assignment is skipped.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const sourceDir = process.env.KZR_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const window = { location: { search: '' } };
vm.runInNewContext(fs.readFileSync(path.join(sourceDir, 'htm', 'common.js'), 'utf8'),
  { window, URLSearchParams });
const { msgText, query } = window.KZR;
// The answer's records come from the script's own context: compare them as
// plain data.
const readAnswer = (text, ctors) => {
  const a = window.KZR.readAnswer(text, ctors);
  const out = Object.create(null);
  for (const k of Object.keys(a)) out[k] = a[k] === undefined ? undefined : JSON.parse(JSON.stringify(a[k]));
  return out;
};

test('assignments of texts, numbers, flags and array entries', () => {
  const a = readAnswer(
    "sample_Time= '12/14/2026 10:45:30';\nnavigation_text='<!=CSST_Processors=KZRMSG>Processors<!/CSST_Processors>';\n" +
    'timer=60;\nstatus_meter=\'3.gif\';\nInventory[0] = \'*Heading\'\nInventory[1] = \'line\'\n' +
    'monitored = true; \n device_key = \'KZR1\' ; \nActive = false; \n page_no = 2;\n total_servers= -1; ');
  assert.equal(a.sample_Time, '12/14/2026 10:45:30');
  assert.equal(msgText(a.navigation_text), 'Processors');
  assert.equal(a.timer, 60);
  assert.equal(a.status_meter, '3.gif');
  assert.deepEqual(a.Inventory, ['*Heading', 'line']);
  assert.equal(a.monitored, true);
  assert.equal(a.device_key, 'KZR1');
  assert.equal(a.Active, false);
  assert.equal(a.page_no, 2);
  assert.equal(a.total_servers, -1);
});

test('the escaping of the service comes back as the original text', () => {
  const original = `Evil "BX" 'G9' \\ </script><img src=x onerror=alert(1)>\u2028end`;
  const escaped = "'Evil \\\"BX\\\" \\'G9\\' \\\\ <\\/script><img src=x onerror=alert(1)>\\u2028end'";
  const a = readAnswer(`navigation_text=${escaped};\nline2='a\\nb';`);
  assert.equal(a.navigation_text, original);
  assert.equal(a.line2, 'a\nb');
});

test('constructors get the values and the numbers as written; ArrayValues refers to the line before', () => {
  const seen = [];
  const ctors = {
    GraphDetails: (v, raw) => { seen.push([v, raw]); return { name: v[0], values: v[5], scale: raw[6] }; },
  };
  const a = readAnswer("ArrayValues = '1,2,3' \nGraph[0] = new GraphDetails('CPU%', 35.00, 2.500, 0, 100, ArrayValues, 0.01)\n" +
    "ArrayValues = '' \nGraph[1] = new GraphDetails('Queue', 1, 1, 1, 1, ArrayValues, 10)\n", ctors);
  assert.deepEqual(a.Graph, [{ name: 'CPU%', values: '1,2,3', scale: '0.01' },
                             { name: 'Queue', values: '', scale: '10' }]);
  assert.equal(seen[0][0][1], 35);
  assert.equal(seen[0][1][1], '35.00');
});

test('tree lines keep their unquoted last field; unknown constructors keep their arguments', () => {
  const a = readAnswer('Tree[0] = new TreeDetails("",  0, "Server",  "Brenmar  BX380 G3",  1, Server ) ; \n' +
    'Tree[1] = new TreeDetails("Server",  4, "CPU",  "Processors",  -1, CPU Subsystem ) ; \n' +
    "TreeArray[0] = new TreeStatus('Server',2);\n");
  assert.deepEqual(a.Tree[0].args, ['', 0, 'Server', 'Brenmar  BX380 G3', 1, 'Server']);
  assert.deepEqual(a.Tree[1].args, ['Server', 4, 'CPU', 'Processors', -1, 'CPU Subsystem']);
  assert.deepEqual(a.TreeArray[0].args, ['Server', 2]);
});

test('a line that is no assignment is skipped and runs nothing', () => {
  globalThis.__ran = undefined;
  const a = readAnswer("alert(1);\nfoo = bar();\nx = 'unterminated\ny = 'ok';\n__proto__ = 'p';\nz[999999999] = 1;\n" +
    "globalThis.__ran = 1;\nlast = 5");
  assert.equal(a.y, 'ok');
  assert.equal(a.last, 5);
  assert.equal(a['__proto__'], 'p');
  assert.equal(a.foo, undefined);
  assert.equal(a.x, undefined);
  assert.equal(a.z, undefined);
  assert.equal(globalThis.__ran, undefined);
  assert.equal({}.p, undefined);
});

test('message-tag texts show as their text', () => {
  assert.equal(msgText('<!=OrvanCT_Monitor_Log=KZRMSG>Monitor & Log<!/OrvanCT_Monitor_Log>'), 'Monitor & Log');
  assert.equal(msgText('<!=OrvanST_Of=KZRMSG> of <!/OrvanST_OF>x'), ' of x');
  assert.equal(msgText('plain <b>text</b>'), 'plain <b>text</b>');
  assert.equal(msgText(undefined), '');
});

test('requests keep the order given, so "key" goes before "device_key"', () => {
  assert.equal(query([['key', 'CPU-NP-1'], ['device_key', 'A&B=C d']]), 'key=CPU-NP-1&device_key=A%26B%3DC%20d');
});

test('wording helpers: counts, the mode of a list label, analysis texts', () => {
  const K = window.KZR;
  assert.equal(K.count(1, 'server', 'servers'), '1 server');
  assert.equal(K.count(2, 'server', 'servers'), '2 servers');
  assert.equal(K.count(0, 'server', 'servers'), '0 servers');
  assert.equal(K.modeNumber('<!=OrvanCT_Monitor=KZRMSG>Monitor<!/OrvanCT_Monitor>'), 0);
  assert.equal(K.modeNumber('<!=OrvanCT_Monitor_Log_Alert=KZRMSG>Monitor, Log & Alert<!/OrvanCT_Monitor_Log_Alert>'), 3);
  assert.equal(K.modeNumber('Monitor & Alert'), 2);
  assert.equal(K.modeNumber('other'), -1);
  assert.equal(K.analysisText('<!=EGOT_Status_Not_Known=KZRMSG>Status Not Known (<!/EGOT_Status_Not_Known>0)', false),
    'Not analysed yet: no sample has been taken.');
  assert.equal(K.analysisText('Normal', true), 'Normal');
  assert.equal(K.noSampleYet(1), 'No sample is recorded yet. The first one is due within 1 second (the sample interval).');
  assert.equal(K.hasSample(''), false);
  // The page's own times take the form of the service's sample times.
  assert.equal(K.stamp(new Date(2026, 11, 4, 8, 5, 6)), '12/04/2026 08:05:06');
  assert.equal(K.stamp(new Date(2026, 0, 14, 18, 0, 0)), '01/14/2026 18:00:00');
});

// The replay pages' own script (playback/htm/playback.js) over the same
// common.js, in a context of its own; `strings` stands for kzrstrings.js.
function playbackScripts(strings) {
  const ctx = { URLSearchParams };
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(fs.readFileSync(path.join(sourceDir, 'htm', 'common.js'), 'utf8'), ctx);
  if (strings !== undefined) ctx.KZRStrings = strings;
  vm.runInContext(fs.readFileSync(path.join(sourceDir, 'playback', 'htm', 'playback.js'), 'utf8'), ctx);
  return ctx;
}

test('the replay undoes exactly what the export wrote into inventory and analysis texts', () => {
  const { Playback, KZR } = playbackScripts();
  // The export wrote "#" for each "&" of the service's entities and
  // "#Break#" for "<br>"; "#" that the text itself holds stays.
  const cases = [
    ['2#nbsp;Physical Processor(s)', '2&nbsp;Physical Processor(s)', '2\u00a0Physical Processor(s)'],
    ['Using#nbsp;2#nbsp;processors', 'Using&nbsp;2&nbsp;processors', 'Using\u00a02\u00a0processors'],
    ['KD1 in Slot 1:#nbsp;No configuration issues identified.', 'KD1 in Slot 1:&nbsp;No configuration issues identified.',
      'KD1 in Slot 1:\u00a0No configuration issues identified.'],
    ['Telvar Z4 #lt;Turbo#gt; #amp; Co, ##39;A##39; #quot;B#quot;', 'Telvar Z4 &lt;Turbo&gt; &amp; Co, &#39;A&#39; &quot;B&quot;',
      'Telvar Z4 <Turbo> & Co, \'A\' "B"'],
    ['Slot #1, item #2#Break#next', 'Slot #1, item #2<br>next', 'Slot #1, item #2<br>next'],
    // The service also writes "&nbsp" without its ";"; the pages read both.
    ['Addressing#nbsp<!/X>4095#nbsp;MB', 'Addressing&nbsp<!/X>4095&nbsp;MB', 'Addressing\u00a0<!/X>4095\u00a0MB'],
    ['#Break #amp #x', '#Break &amp #x', '#Break & #x'],
    // A bare "&" of an agent's text came out as "#": it stays one.
    ['Telvar Z4 <Turbo> # Co', 'Telvar Z4 <Turbo> # Co', 'Telvar Z4 <Turbo> # Co'],
  ];
  for (const [written, line, shown] of cases) {
    assert.equal(Playback.recordedLine(written), line, written);
    assert.equal(KZR.decodeEntities(Playback.recordedLine(written)), shown, written);
  }
});

test('a recorded message number shows as its text in the installation\'s language, or as the number', () => {
  const strings = {
    en: { Ana: { 4411: 'This drive is an online spare.' }, Act: { 1030: 'Find the busiest processes.' } },
    ja: { Ana: { 4411: 'このドライブはオンラインスペアです。' }, Act: {} },
  };
  const { Playback } = playbackScripts(strings);
  const ana = (n) => `<!=Ana${n}=KZRSTRINGS><!/Ana${n}>`;
  const act = (n) => `<!=Act${n}=KZRSTRINGS><!/Act${n}>`;
  assert.equal(Playback.messageText(ana(4411), 'en'), 'This drive is an online spare.');
  assert.equal(Playback.messageText(ana(4411), 'ja'), 'このドライブはオンラインスペアです。');
  assert.equal(Playback.messageText(ana(4411), 'xx'), 'This drive is an online spare.');
  assert.equal(Playback.messageText(act(1030), 'en'), 'Find the busiest processes.');
  // No text: the number, never an empty cell; action 0 is no action.
  assert.equal(Playback.messageText(ana(4999), 'en'), '4999');
  assert.equal(Playback.messageText(act(1030), 'ja'), '1030');
  assert.equal(Playback.messageText(act(0), 'en'), '');
  assert.equal(Playback.messageText('<!=Ana=KZRSTRINGS><!/Ana>', 'en'), '');
  // A default text inside the tag stands when the table has none.
  assert.equal(Playback.messageText('<!=Ana77=KZRSTRINGS>Own text<!/Ana77>', 'en'), 'Own text');
  assert.equal(Playback.messageText('<!=X_Y=KZRMSG>Label<!/X_Y>', 'en'), 'Label');
  // Without the texts' script the numbers still show.
  assert.equal(playbackScripts().Playback.messageText(ana(4411), 'en'), '4411');
});

test('the replay pages carry every message row of data/lang, unchanged', { skip: !process.env.KZR_PLAYBACK_PAGES_DIR }, () => {
  const ctx = {};
  vm.createContext(ctx);
  vm.runInContext(fs.readFileSync(path.join(process.env.KZR_PLAYBACK_PAGES_DIR, 'kzrstrings.js'), 'utf8'), ctx);
  const row = /^INSERT INTO (Analysis|Action)_Message \(Message_Id, Message\) VALUES \((\d+), '((?:''|[^'])*)'\);$/;
  for (const language of ['en', 'ja']) {
    const folder = path.join(sourceDir, 'data', 'lang', language);
    const expected = { Ana: {}, Act: {} };
    for (const file of fs.readdirSync(folder).filter((f) => f.endsWith('.sql'))) {
      for (const line of fs.readFileSync(path.join(folder, file), 'utf8').split('\n')) {
        const m = row.exec(line.trim());
        if (m) expected[m[1] === 'Analysis' ? 'Ana' : 'Act'][m[2]] = m[3].replace(/''/g, "'");
      }
    }
    assert.ok(Object.keys(expected.Ana).length > 50, language);
    assert.deepEqual(JSON.parse(JSON.stringify(ctx.KZRStrings[language])), expected, language);
  }
});
