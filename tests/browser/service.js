'use strict';
// Runs the real service for the browser tests, the way scripts/run does:
// SQLite databases made by scripts/setup-db, a simulated server agent
// (snmpsimd) on loopback, the staged page folder in the installation, and the
// kzr program on a free port. Everything lives in one temporary folder and
// stops with stop().
const { spawn, execFileSync } = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

function freeTcpPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    socket.once('error', reject);
    socket.bind(0, '127.0.0.1', () => {
      const { port } = socket.address();
      socket.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, seconds) {
  const end = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < end) {
    try {
      if (await fn()) return;
    } catch (e) {
      last = e;
    }
    await sleep(250);
  }
  throw new Error(`${what} did not happen within ${seconds} s${last ? ': ' + last.message : ''}`);
}

function sql(db, text) {
  execFileSync('sqlite3', ['-bail', db], { input: text, stdio: ['pipe', 'pipe', 'pipe'] });
}

function quote(text) { return "'" + String(text).replace(/'/g, "''") + "'"; }

function hex(text) { return Buffer.from(text, 'utf8').toString('hex'); }

// One simulated server: a copy of the shared test server's fragments with
// its community, serial number and model replaced, a short sample interval,
// and no new-data marker (so that every due sample goes ahead).
function writeAgent(source, dataDir, agent) {
  const lines = [];
  for (const f of fs.readdirSync(source).filter((n) => n.endsWith('.snmprec')).sort()) {
    lines.push(...fs.readFileSync(path.join(source, f), 'utf8').split('\n').filter((l) => l.trim()));
  }
  const replaced = lines.filter((line) => !line.startsWith('1.3.6.1.4.1.232.19.2.2.2.0|')).map((line) => {
    const oid = line.split('|')[0];
    if (oid === '1.3.6.1.4.1.232.19.2.1.4.1.0') return `${oid}|2|${agent.sampleSeconds || 5}`;
    if (oid === '1.3.6.1.4.1.232.2.2.2.1.0') return `${oid}|4x|${hex(agent.serial)}`;
    if (oid === '1.3.6.1.4.1.232.2.2.4.2.0' && agent.model) return `${oid}|4x|${hex(agent.model)}`;
    return line;
  });
  const unsorted = path.join(dataDir, agent.community + '.unsorted');
  fs.writeFileSync(unsorted, replaced.join('\n') + '\n');
  execFileSync('snmpsim-datafile', ['--quiet', '--sort-records', `--input-file=${unsorted}`,
    `--output-file=${path.join(dataDir, agent.community + '.snmprec')}`]);
  fs.rmSync(unsorted);
}

class Service {
  // servers: [{ community, serial, name, deviceKey, model? }]
  constructor({ sourceDir, binary, pagesDir, servers }) {
    this.sourceDir = sourceDir;
    this.binary = binary;
    this.pagesDir = pagesDir;
    this.servers = servers;
    this.children = [];
    this.output = '';
  }

  async start() {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kzr-browser-'));
    fs.chmodSync(this.folder, 0o755);
    execFileSync(path.join(this.sourceDir, 'scripts', 'setup-db'), [this.folder, '--force'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    this.install = path.join(this.folder, 'install');
    const htm = path.join(this.install, 'htm');
    fs.mkdirSync(htm, { recursive: true });
    for (const f of fs.readdirSync(this.pagesDir)) fs.copyFileSync(path.join(this.pagesDir, f), path.join(htm, f));
    fs.writeFileSync(path.join(this.install, 'VDXLog.txt'), '');  // logging on

    // The simulated agents.
    this.agentPort = await freeUdpPort();
    const agents = path.join(this.folder, 'agents');
    const data = path.join(agents, 'data');
    const cache = path.join(agents, 'cache');
    fs.mkdirSync(data, { recursive: true });
    fs.mkdirSync(cache, { recursive: true });
    for (const s of this.servers) writeAgent(path.join(this.sourceDir, 'tests', 'agents', 'testsrv.d'), data, s);
    execFileSync('chmod', ['-R', 'a+rX', agents]);
    fs.chmodSync(cache, 0o777);
    const userOpts = process.getuid && process.getuid() === 0
      ? ['--process-user=nobody', '--process-group=nogroup'] : [];
    this.spawn('snmpsimd', [`--data-dir=${data}`, `--cache-dir=${cache}`,
      `--agent-udpv4-endpoint=127.0.0.1:${this.agentPort}`, ...userOpts, '--logging-method=null']);
    const first = this.servers[0].community;
    await until('the simulated agent answering', () => {
      execFileSync('snmpget', ['-v2c', '-c', first, '-t', '1', '-r', '0', `127.0.0.1:${this.agentPort}`,
        '.1.3.6.1.2.1.1.5.0'], { stdio: 'pipe' });
      return true;
    }, 30);

    // The servers as the management database knows them, and their rows in
    // the monitored-server table, listed but not monitored.
    const db = path.join(this.folder, 'db');
    const ip = `127.0.0.1:${this.agentPort}`;
    let mgmt = '';
    let own = '';
    for (const s of this.servers) {
      mgmt += `INSERT INTO devices (devicekey, GUID, name, ProductType) VALUES (${s.deviceKey}, ${quote('guid-' + s.serial)}, ${quote(s.name)}, 1);
INSERT INTO DB_DEVICEINFOEX VALUES (${s.deviceKey}, ${quote(s.serial)}, 'Microsoft Windows Server 2003', '5.2', 'Service Pack 1', 'BX380');
INSERT INTO IPADDRESS VALUES (${s.deviceKey}, 0, ${quote(ip)}, ${2130706432 + s.deviceKey});
INSERT INTO DEVICESNMPSETTINGS VALUES (${s.deviceKey}, ${quote(s.community)});
`;
      own += `INSERT INTO KZR_Monitored_Servers (Device_Key, Server_GUID, Server_Serial_No, Server_Name, Server_IP,
  Server_IP_Number, Community_String, Mode_Of_Operation, Sample_Seconds, Analysis_Samples, Is_Monitored)
  VALUES (${s.deviceKey}, ${quote('guid-' + s.serial)}, ${quote(s.serial)}, ${quote(s.name)}, ${quote(ip)},
  ${2130706432 + s.deviceKey}, ${quote(s.community)}, 2, 0, 5, 0);
`;
    }
    sql(path.join(db, 'mgmt.db'), mgmt);
    sql(path.join(this.install, 'data', 'kzr.db'), own);

    // The service on a free port.
    this.httpPort = await freeTcpPort();
    const registry = path.join(this.folder, 'registry.ini');
    const settings = fs.readFileSync(registry, 'utf8')
      .replace(/(Language=[^\n]*\n)/, `$1HttpPort=${this.httpPort}\n`);
    fs.writeFileSync(registry, settings);
    const env = {
      ...process.env,
      ODBCSYSINI: path.join(this.folder, 'odbc'),
      ODBCINI: path.join(this.folder, 'odbc', 'odbc.ini'),
      KZR_REGISTRY_FILE: registry,
    };
    this.kzr = this.spawn(this.binary, [], { env, cwd: this.folder });
    this.base = `http://127.0.0.1:${this.httpPort}/KZR/`;
    await until('the service answering', async () => {
      if (this.kzr.exitCode !== null || this.kzr.pid === undefined) throw new Error('kzr ended: ' + this.output.slice(-2000));
      const res = await fetch(this.base + 'AdminHome.htm');
      return res.ok;
    }, 60);
  }

  spawn(command, args, options = {}) {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    const keep = (chunk) => {
      this.output += chunk.toString();
      if (this.output.length > 200000) this.output = this.output.slice(-100000);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    child.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => resolve({ code, signal }));
      child.on('error', (e) => { keep(`${command}: ${e.message}\n`); resolve({ code: -1, signal: null }); });
    });
    this.children.push(child);
    return child;
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.install, 'VDXLog.txt'), 'utf8');
    } catch (e) {
      return '';
    }
  }

  // Stops the service as the service manager would (SIGTERM), then the agent.
  async stop() {
    for (const child of [...this.children].reverse()) {
      if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) continue;
      child.kill('SIGTERM');
      const done = await Promise.race([child.exited, sleep(30000).then(() => null)]);
      if (done === null) {
        child.kill('SIGKILL');
        await child.exited;
      }
    }
    if (this.folder) fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

module.exports = { Service, until, sleep };
