// The agent's web console in a real browser: Debian's chromium, headless,
// driven by playwright-core, against `krosim agent --autostart`. Each view
// is checked against the same methods asked directly, with no console
// error; each view is photographed at 1280x800 into $ORVIK_WEB_SHOTS.
//
//   KROSIM=<build>/bin/krosim [CHROMIUM=/usr/bin/chromium] [ORVIK_WEB_SHOTS=dir] node console.test.js
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { Agent, LIMIT_MS } = require('./agent');

const KROSIM = process.env.KROSIM || 'krosim';
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SHOTS = process.env.ORVIK_WEB_SHOTS || '';
const MIB = 1 << 20;

function skipReason() {
  if (!fs.existsSync(CHROMIUM)) return 'no chromium at ' + CHROMIUM + ' (./x setup installs it)';
  try {
    require.resolve('playwright-core');
  } catch (e) {
    return 'playwright-core is not installed in tests/Web (./x setup installs it)';
  }
  return null;
}

// An image of `size` bytes whose last 16 MiB begin with a firmware volume
// header (zero vector, the FFS2 file system GUID, length, "_FVH").
function biosImage(size) {
  const data = crypto.randomBytes(size);
  const tail = size - 16 * MIB;
  data.fill(0, tail, tail + 16);
  Buffer.from('78E58C8C3D8A1C4F99358961 85C32DD3'.replace(/ /g, ''), 'hex').copy(data, tail + 16);
  data.writeBigUInt64LE(BigInt(16 * MIB), tail + 32);
  data.write('_FVH', tail + 40, 'latin1');
  return data;
}

const reason = skipReason();
if (reason) console.log('SKIP: ' + reason);

test('web console', { skip: reason || false, timeout: 3 * 3600 * 1000 }, async (t) => {
  const { chromium } = require('playwright-core');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvik-web-'));
  const agent = new Agent(KROSIM);
  let browser = null;
  try {
    const port = await agent.serving();
    const base = 'http://127.0.0.1:' + port + '/';
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    page.setDefaultTimeout(LIMIT_MS);
    let problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    const noProblems = (what) => {
      const seen = problems;
      problems = [];
      assert.deepEqual(seen, [], what + ': the page reported errors');
    };
    const shoot = async (name) => {
      if (!SHOTS) return;
      fs.mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: path.join(SHOTS, name + '.png') });
    };
    const open = async (view) => {
      await page.click('#nav a[href="#' + view + '"]');
      await page.locator('#view-' + view).waitFor({ state: 'visible' });
    };
    const statusOf = async (id) => {
      await page.waitForFunction((sel) => {
        const node = document.getElementById(sel);
        return /\b(ok|error)\b/.test(node.className);
      }, id);
      return { kind: (await page.getAttribute('#' + id, 'class')).replace('status', '').trim(),
               text: await page.textContent('#' + id) };
    };
    // Nothing of a view is wider than a 400 px window (wide tables scroll
    // inside their own box).
    const fitsNarrow = async (what) => {
      await page.setViewportSize({ width: 400, height: 800 });
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.ok(width <= 400, what + ' is ' + width + ' px wide in a 400 px window');
    };
    const cell = (table, key) => page.getAttribute('#' + table + ' td[data-key="' + key + '"]', 'data-value');

    await t.test('overview shows sysinfo and bios_info without any input', async () => {
      await page.goto(base);
      assert.equal((await statusOf('ov-status')).kind, 'ok');
      const sys = await agent.call('sysinfo');
      for (const key of ['name', 'version', 'boottime', 'dedicated_ip', 'shared_ip']) {
        assert.equal(await cell('ov-sys', key), String(sys[key]), key);
      }
      assert.equal(await cell('ov-sys', 'bond_mode'), sys.bond_mode ? 'yes' : 'no');
      const bios = await agent.call('bios_info');
      for (const key of Object.keys(bios)) assert.equal(await cell('ov-bios', key), String(bios[key]), key);
      noProblems('overview');
      await shoot('overview');

      // A narrow window: nothing wider than the window, every view reachable.
      await fitsNarrow('the overview');
      await page.setViewportSize({ width: 400, height: 800 });
      assert.ok(await page.isVisible('#nav a[href="#update"]'));
      await shoot('overview-narrow');
      await page.setViewportSize({ width: 1280, height: 800 });
    });

    await t.test('variables: list, filter, hex dump, and a missing variable in words', async () => {
      await open('variables');
      const list = await agent.call('get_all_variable');
      await page.waitForFunction((n) => document.querySelectorAll('#var-table tbody tr').length === n, list.length);
      const control = list.find((v) => v.name === 'OrvikControl');
      assert.ok(control, 'the agent lists OrvikControl');
      await shoot('variables');

      await page.fill('#var-filter', 'orvikcontrol');
      assert.equal(await page.locator('#var-table tbody tr').count(), 1);
      await page.click('#var-table tbody tr');
      assert.equal((await statusOf('var-read-status')).kind, 'ok');
      const direct = await agent.call('get_variable', { name: control.name, guid: control.guid, size: control.size });
      assert.equal(await page.getAttribute('#var-hex', 'data-hex'), direct.data);
      const firstLine = (await page.textContent('#var-hex')).split('\n')[0];
      assert.equal(firstLine.slice(0, 10 + 3 * 8), '00000000  ' + direct.data.slice(0, 16).match(/../g).join(' ') + ' ');
      noProblems('variables');
      await shoot('variables-hex');
      await fitsNarrow('the variables view');

      await page.fill('#var-name', 'NoSuchVariable');
      await page.click('#var-form button');
      await page.waitForFunction(() => /404/.test(document.getElementById('var-read-status').textContent));
      const words = await statusOf('var-read-status');
      assert.equal(words.kind, 'error');
      assert.match(words.text, /404 DOCUMENT NOT FOUND.*no such variable/);
      problems = [];  // the browser logs the 404 itself
      await page.fill('#var-filter', '');
    });

    await t.test('devices: every handle in the tree under its path nodes', async () => {
      await open('devices');
      const list = await agent.call('get_all_device_path');
      await page.waitForFunction((n) => document.querySelectorAll('#dev-tree .handle').length === n, list.length);
      const shown = await page.$$eval('#dev-tree .handle', (nodes) => nodes.map((n) => [n.textContent.trim(), n.title]));
      assert.deepEqual(shown.map((s) => s[0].replace('handle ', '') + ' ' + s[1]).sort(),
                       list.map((d) => d.handle + ' ' + d.devicepath).sort());
      // A PCI function sits under its root bridge node.
      const pci = list.find((d) => /^PciRoot\(0x0\)\/Pci\(/.test(d.devicepath));
      assert.ok(pci, 'a PCI device path under PciRoot(0x0)');
      const nested = await page.locator('#dev-tree > li > details > summary .node', { hasText: 'PciRoot(0x0)' }).count();
      assert.equal(nested, 1);
      noProblems('devices');
      await shoot('devices');
      await fitsNarrow('the devices view');
    });

    const uploadName = 'web-upload.bin';
    await t.test('files: store, byte-exact upload, debug log with follow mode', async () => {
      await open('files');
      assert.equal((await statusOf('file-status')).kind, 'ok');
      const index = await agent.call('get_file_info', { name: 'index.html' });
      assert.equal(await page.getAttribute('#file-table tr[data-name="index.html"] td:nth-child(2)', 'title'),
                   index.size + ' bytes');
      const log = await agent.call('get_file_info', { name: 'bios_debug.txt' });
      if (log.exist && log.has_gzip) {
        assert.notEqual(await page.textContent('#file-table tr[data-name="bios_debug.txt"] td:nth-child(3)'), '\u2014');
      }

      const content = crypto.randomBytes(300 * 1024 + 7);
      const file = path.join(work, 'upload source.bin');
      fs.writeFileSync(file, content);
      await page.setInputFiles('#upload-input', file);
      await page.fill('#upload-name', uploadName);
      await page.click('#upload-form button');
      assert.equal((await statusOf('upload-status')).kind, 'ok', await page.textContent('#upload-status'));
      assert.equal(await page.getAttribute('#upload-progress', 'value'), '100');
      assert.ok((await agent.get(uploadName)).equals(content), 'the uploaded file is not byte-exact');
      await page.locator('#file-table tr[data-name="' + uploadName + '"]').waitFor();

      const logStatus = await statusOf('log-status');
      if (log.exist) {
        assert.equal(logStatus.kind, 'ok', logStatus.text);
        const text = (await agent.get('bios_debug.txt')).toString('latin1');
        assert.equal(await page.textContent('#log'), text.split('\n').map((l) => l + '\n').join(''));
        await page.check('#log-follow');
        await page.waitForFunction(() => /following/.test(document.getElementById('log-status').textContent));
        await page.uncheck('#log-follow');
      }
      noProblems('files');
      await shoot('files');
      await fitsNarrow('the files view');
    });

    await t.test('HII: dump, folded form sets, search for a question', async () => {
      await open('hii');
      await page.waitForFunction(() => document.getElementById('hii-status').textContent !== '');
      await page.click('#hii-load');
      const status = await statusOf('hii-status');
      if (status.kind === 'error') {
        // A build without the HII dump says so in words.
        assert.equal(await agent.callStatus('dump_hii'), 500);
        assert.match(status.text, /500 Internal Error.*cannot dump HII/);
        problems = [];
        t.diagnostic('this build has no HII dump: ' + status.text);
        await shoot('hii');
        return;
      }
      const dump = (await agent.get('HiiDump.txt')).toString('latin1');
      const prompt = /\[Prompt:([^\]]{3,})\]/.exec(dump.split('\n').find((l) => /\[Prompt:(?!NULL\])/.test(l)) || '');
      assert.ok(prompt, 'the dump names a question');
      const sets = dump.split('\n').filter((l) => l.startsWith('[FormSet]')).length;
      assert.equal(await page.locator('#hii-out details.formset > summary', { hasText: '{' }).count(), sets);
      await page.fill('#hii-search', prompt[1]);
      await page.locator('#hii-out mark').first().waitFor();
      assert.equal((await page.textContent('#hii-out mark')).toLowerCase(), prompt[1].toLowerCase());
      assert.match(await page.textContent('#hii-count'), /^[1-9][0-9]* matching lines/);
      noProblems('HII');
      await shoot('hii');
      await page.fill('#hii-search', '');
    });

    await t.test('BMC: Get Device ID through the IPMI form, debug mode on and off', async () => {
      await open('bmc');
      // The first direct request takes any fault the machine injects.
      let direct = await agent.call('send_ipmi_cmd', { netfunc: 6, lun: 0, cmd: 1, data: '' });
      if (direct.result !== 'Success') direct = await agent.call('send_ipmi_cmd', { netfunc: 6, lun: 0, cmd: 1, data: '' });
      assert.equal(direct.result, 'Success');
      await page.click('#ipmi-form button');
      assert.equal((await statusOf('ipmi-status')).kind, 'ok', await page.textContent('#ipmi-status'));
      assert.equal(await cell('ipmi-answer', 'cc'), '00');
      assert.equal(await cell('ipmi-answer', 'data'), direct.resp.match(/../g).join(' '));

      await page.fill('#ipmi-data', '123');
      await page.click('#ipmi-form button');
      assert.match((await statusOf('ipmi-status')).text, /even number/);
      await page.fill('#ipmi-data', '');

      for (const on of [true, false]) {
        await page.click(on ? '#dbg-on' : '#dbg-off');
        assert.equal((await statusOf('dbg-status')).kind, 'ok');
        assert.equal(await page.textContent('#dbg-state'), on ? 'on' : 'off');
        assert.equal((await agent.call('get_debug_mode')).enable, on);
      }
      await page.click('#ipmi-form button');
      await statusOf('ipmi-status');
      noProblems('BMC');
      await shoot('bmc');
      await fitsNarrow('the BMC view');
    });

    let flashed = null;
    await t.test('BIOS update: an invalid image in words, a valid one to 100 %', async () => {
      await open('update');
      const small = path.join(work, 'small.bin');
      fs.writeFileSync(small, crypto.randomBytes(4096));
      await page.setInputFiles('#upd-input', small);
      await page.click('#upd-form button');
      assert.match((await statusOf('upd-status')).text, /refused the image as invalid/);

      const image = biosImage(32 * MIB);
      const file = path.join(work, 'bios.bin');
      fs.writeFileSync(file, image);
      await page.setInputFiles('#upd-input', file);
      await page.uncheck('#upd-save');
      await page.click('#upd-form button');
      const status = await statusOf('upd-status');
      const machine = JSON.parse(execFileSync(KROSIM, ['--print-machine'], { maxBuffer: 64 * MIB }).toString());
      if (!machine.flash) {
        assert.match(status.text, /no flash protocol: the update is not supported/);
        t.diagnostic('the machine has no flash part: ' + status.text);
      } else {
        assert.equal(status.kind, 'ok', status.text);
        assert.equal(await page.getAttribute('#upd-progress', 'value'), '100');
        const log = (await page.textContent('#upd-log')).split('\n');
        assert.equal(log[0], 'Start BIOS Update [Update ME:0 SaveConfig:0]');
        assert.equal(log[log.length - 1], 'BIOS update success');
        assert.deepEqual(log, (await agent.call('get_update_progress')).log);
        flashed = image.subarray(image.length - 16 * MIB);
      }
      noProblems('BIOS update');
      await shoot('update');
      await fitsNarrow('the update view');
    });

    await t.test('reset through the BMC after a confirmation; a stopped service in words', async () => {
      await open('bmc');
      await page.click('#reset-ask');
      assert.ok(await page.isVisible('#reset-confirm'));
      await page.click('#reset-no');
      assert.ok(!(await page.isVisible('#reset-confirm')));
      await page.click('#reset-ask');
      await page.click('#reset-yes');
      assert.equal((await statusOf('reset-status')).kind, 'ok');
      await agent.waitForExit();
      const summary = JSON.parse(fs.readFileSync(path.join(agent.out, 'summary.json'), 'utf8'));
      assert.equal(summary.application.end, 'reset');
      if (flashed) {
        assert.ok(fs.readFileSync(path.join(agent.state, 'flash.bin')).equals(flashed),
                  'the flash part does not hold the image');
      }

      await open('overview');
      await page.click('#ov-refresh');
      const words = await statusOf('ov-status');
      assert.equal(words.kind, 'error');
      assert.match(words.text, /no answer from the agent/);
    });
  } finally {
    if (browser) await browser.close();
    await agent.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
