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
