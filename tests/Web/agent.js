// Running `krosim agent` for the browser tests and asking it directly.
//
// The agent answers HTTP/1.0 with a Content-Length and some answers carry a
// few bytes beyond it, so the direct requests read exactly the announced
// body over a plain socket. Every wait is bounded (generous: a loaded CI
// machine runs the sanitizer build), none is measured.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const LIMIT_MS = 300000;

class Agent {
  constructor(krosim, extraArgs = []) {
    this.state = fs.mkdtempSync(path.join(os.tmpdir(), 'orvik-web-state-'));
    this.out = fs.mkdtempSync(path.join(os.tmpdir(), 'orvik-web-out-'));
    this.text = '';
    this.exit = null;
    this.proc = spawn(krosim, ['agent', '--autostart', '--port', '0', '--state', this.state, '--out', this.out,
                               ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => { this.exit = { code, signal }; resolve(this.exit); });
    });
    const take = (chunk) => { this.text += chunk.toString('latin1'); };
    this.proc.stdout.on('data', take);
    this.proc.stderr.on('data', take);
  }

  // Waits for the "serving" line; returns the port.
  async serving() {
    const deadline = Date.now() + LIMIT_MS;
    const pattern = /krosim: agent serving http:\/\/127\.0\.0\.1:([0-9]+)\//;
    for (;;) {
      const m = pattern.exec(this.text);
      if (m) {
        this.port = Number(m[1]);
        return this.port;
      }
      if (this.exit) throw new Error('krosim agent ended before serving:\n' + this.text);
      if (Date.now() > deadline) throw new Error('krosim agent did not start serving:\n' + this.text);
      await sleep(200);
    }
  }

  async waitForExit() {
    let timer = null;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('krosim agent did not end:\n' + this.text.slice(-2000))), LIMIT_MS);
    });
    try {
      return await Promise.race([this.exited, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  async close() {
    if (!this.exit) {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
    fs.rmSync(this.state, { recursive: true, force: true });
    fs.rmSync(this.out, { recursive: true, force: true });
  }

  // One request on its own connection; resolves with {status, headers, body}.
  request(head, body = Buffer.alloc(0)) {
    return new Promise((resolve, reject) => {
      const socket = net.connect(this.port, '127.0.0.1');
      let data = Buffer.alloc(0);
      let done = false;
      const finish = (error, value) => {
        if (done) return;
        done = true;
        socket.destroy();
        if (error) reject(error); else resolve(value);
      };
      socket.setTimeout(LIMIT_MS, () => finish(new Error('no answer to ' + head.split('\r\n')[0])));
      socket.on('error', finish);
      socket.on('data', (chunk) => {
        data = Buffer.concat([data, chunk]);
        const end = data.indexOf('\r\n\r\n');
        if (end < 0) return;
        const headers = data.subarray(0, end).toString('latin1');
        const m = /\r\nContent-Length: ([0-9]+)\r\n/.exec(headers + '\r\n');
        if (!m) return finish(new Error('no Content-Length in ' + headers));
        const length = Number(m[1]);
        if (data.length < end + 4 + length) return;
        const status = Number(/^HTTP\/1\.0 ([0-9]+)/.exec(headers)[1]);
        finish(null, { status, headers, body: data.subarray(end + 4, end + 4 + length) });
      });
      socket.on('close', () => finish(new Error('connection closed before the whole answer: ' + data.length + ' bytes')));
      socket.write(Buffer.concat([Buffer.from(head, 'latin1'), body]));
    });
  }

  async call(method, members = {}) {
    const body = Buffer.from(JSON.stringify({ method, ...members }));
    const answer = await this.request('POST /orvik/json HTTP/1.0\r\nHost: orvik\r\nContent-Type: application/json\r\n' +
                                      'Content-Length: ' + body.length + '\r\n\r\n', body);
    if (answer.status !== 200) throw new Error(method + ' answered HTTP ' + answer.status);
    return JSON.parse(answer.body.toString('latin1'));
  }

  // A method's HTTP status, for the methods a build may lack.
  async callStatus(method, members = {}) {
    const body = Buffer.from(JSON.stringify({ method, ...members }));
    const answer = await this.request('POST /orvik/json HTTP/1.0\r\nHost: orvik\r\n' +
                                      'Content-Length: ' + body.length + '\r\n\r\n', body);
    return answer.status;
  }

  async get(name) {
    const answer = await this.request('GET /' + name + ' HTTP/1.0\r\nHost: orvik\r\n\r\n');
    if (answer.status !== 200) throw new Error('GET /' + name + ' answered HTTP ' + answer.status);
    return answer.body;
  }
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

module.exports = { Agent, LIMIT_MS, sleep };
