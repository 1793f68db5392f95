'use strict';
// The tuning page in a real browser: Debian's Chromium, headless, driven by
// playwright-core. The pictures the page draws are checked against the
// host's own `corvellanite preview`, the saved file against the host's own
// settings writer, and the server's refusals through the browser and raw HTTP.
//
// Environment: CORVELLANITE (the host executable, required), TUNE_TEST_DIR
// (scratch folder), TUNE_SCREENSHOT (where the page's screenshot goes).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const HOST = process.env.CORVELLANITE;
const WIDTH = 720, HEIGHT = 480, FRAMES = 4;
// Frame rate and aspect of the clip; the filter ignores them.
const Y4M_HEADER = `YUV4MPEG2 W${WIDTH} H${HEIGHT} F30000:1001 It A10:11 C420mpeg2\n`;

let work, clip, savePath, server, browser, page, scratch;
const pageErrors = [];

// ---- the clip: a picture that moves from frame to frame, with echoes ----

function cleanClip(file) {
  const chroma = Buffer.alloc(WIDTH * HEIGHT / 2, 128);
  const parts = [Buffer.from(Y4M_HEADER)];
  for (let f = 0; f < FRAMES; f++) {
    const y = Buffer.alloc(WIDTH * HEIGHT);
    for (let r = 0; r < HEIGHT; r++) {
      for (let c = 0; c < WIDTH; c++) {
        let v = 40 + Math.floor((r * 60) / HEIGHT);                       // a gentle ramp
        if (c >= 80 + 48 * f && c < 150 + 48 * f) v = 220;                // a bar that moves
        if (r >= 150 && r < 330 && c >= 360 && c < 520) v = 170;          // a box
        if (c >= 600 && c < 640 && (c - 600) % 6 < 2) v = 235;            // thin lines
        y[r * WIDTH + c] = v;
      }
    }
    parts.push(Buffer.from('FRAME\n'), y, chroma);
  }
  fs.writeFileSync(file, Buffer.concat(parts));
}

function host(...args) {
  return execFileSync(HOST, args, { cwd: work, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// ---- the server ----

function startTune(args) {
  const child = spawn(HOST, ['tune', ...args], { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderrText = '';
  child.stderr.on('data', (d) => { child.stderrText += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`tune printed no address: ${out} ${child.stderrText}`)), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64})/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, exited: child.exited, url: m[0], port: Number(m[1]), token: m[2], address: `127.0.0.1:${m[1]}` });
      }
    });
    child.on('exit', (code) => reject(new Error(`tune exited with ${code}: ${child.stderrText}`)));
  });
}

// A raw request, so that Host and Origin can be anything a browser could not send.
function request(s, { method = 'GET', target, headers = {} }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: s.port, method, path: target, headers, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
      });
    req.on('error', reject);
    req.end();
  });
}

const apiHeaders = (s, extra = {}) => ({ Host: s.address, 'X-Corvellanite-Token': s.token, ...extra });

// ---- the page ----

// The first colour channel of a canvas (the pictures are grey).
async function canvasGrey(p, id) {
  const b64 = await p.evaluate((canvasId) => {
    const c = document.getElementById(canvasId);
    const rgba = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const grey = new Uint8Array(rgba.length / 4);
    for (let i = 0; i < grey.length; i++) grey[i] = rgba[4 * i];
    let s = '';
    for (let i = 0; i < grey.length; i += 0x8000) s += String.fromCharCode(...grey.subarray(i, i + 0x8000));
    return btoa(s);
  }, id);
  return Buffer.from(b64, 'base64');
}

// A grey PNG decoded by the browser, on a page of its own.
async function pngGrey(file) {
  const data = `data:image/png;base64,${fs.readFileSync(file).toString('base64')}`;
  const result = await scratch.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const rgba = ctx.getImageData(0, 0, c.width, c.height).data;
    const grey = new Uint8Array(rgba.length / 4);
    for (let i = 0; i < grey.length; i++) grey[i] = rgba[4 * i];
    let s = '';
    for (let i = 0; i < grey.length; i += 0x8000) s += String.fromCharCode(...grey.subarray(i, i + 0x8000));
    return { width: img.width, height: img.height, b64: btoa(s) };
  }, data);
  // Only the page in front draws: requestAnimationFrame waits in the others.
  await page.bringToFront();
  return { width: result.width, height: result.height, grey: Buffer.from(result.b64, 'base64') };
}

// Before and after of one frame as the host's preview writes them.
async function hostPreview(frame, set) {
  const png = path.join(work, `preview-${frame}-${Object.keys(set).join('-') || 'defaults'}.png`);
  host('preview', clip, png, '-f', String(frame), ...Object.entries(set).flatMap(([k, v]) => ['--set', `${k}=${v}`]));
  const { width, height, grey } = await pngGrey(png);
  assert.equal(width, 2 * WIDTH);
  assert.equal(height, HEIGHT);
  const left = Buffer.alloc(WIDTH * HEIGHT), right = Buffer.alloc(WIDTH * HEIGHT);
  for (let r = 0; r < HEIGHT; r++) {
    grey.copy(left, r * WIDTH, r * 2 * WIDTH, r * 2 * WIDTH + WIDTH);
    grey.copy(right, r * WIDTH, r * 2 * WIDTH + WIDTH, (r + 1) * 2 * WIDTH);
  }
  return { before: left, after: right };
}

function differing(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) n++;
  return n;
}

const drawnCount = () => page.evaluate(() => window.corvTune.drawn);

// Runs an action on the page and waits until every change it made is drawn.
async function andDrawn(action) {
  const drawn = await drawnCount();
  await action();
  await page.waitForFunction((n) => window.corvTune.drawn > n && window.corvTune.settled(), drawn);
  assert.equal(await page.evaluate(() => window.corvTune.errors), 0, await page.textContent('#status'));
}

async function setControl(name, value) {
  const input = page.locator(`#c-${name}`);
  if ((await input.getAttribute('type')) === 'checkbox') await input.setChecked(value === 1);
  else await input.fill(String(value));
}

async function showSettings(frame, set) {
  await andDrawn(() => page.click('#reset'));
  if (frame !== Number(await page.inputValue('#frame'))) await andDrawn(() => page.locator('#frame').fill(String(frame)));
  for (const [name, value] of Object.entries(set)) await andDrawn(() => setControl(name, value));
}

// The controls as `corvellanite info` lists them, in the plug-in's order.
function hostControls() {
  const controls = [];
  let kind = null;
  for (const line of host('info').split('\n')) {
    if (line.startsWith('sliders:')) kind = 'slider';
    else if (line.startsWith('check boxes')) kind = 'check';
    const m = /^ {2}(\w+)\s+(-?\d+) to (-?\d+)\s+(-?\d+)\s+(-?\d+)\s+(.+)$/.exec(line);
    if (m && kind) controls.push({ name: m[1], min: +m[2], max: +m[3], default: +m[4], label: m[6], kind });
  }
  return controls;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// ---- set-up and tear-down ----

before(async () => {
  assert.ok(HOST && fs.existsSync(HOST), 'CORVELLANITE must name the corvellanite executable');
  assert.ok(fs.existsSync(CHROMIUM), `${CHROMIUM} is missing: install Debian's chromium package (tools/setup.sh)`);
  const base = process.env.TUNE_TEST_DIR || os.tmpdir();
  fs.mkdirSync(base, { recursive: true });
  // Only the last run's files are kept, to look at after a failure.
  if (process.env.TUNE_TEST_DIR) {
    for (const old of fs.readdirSync(base).filter((n) => n.startsWith('tune-'))) {
      fs.rmSync(path.join(base, old), { recursive: true, force: true });
    }
  }
  work = fs.mkdtempSync(path.join(base, 'tune-'));
  const clean = path.join(work, 'clean.y4m');
  clip = path.join(work, 'ghost.y4m');
  savePath = path.join(work, 'saved.settings');
  cleanClip(clean);
  host('simulate', clean, clip, '-e', '40:0.15', '-e', '130:-0.07');

  // Relative, as a user would type it; the page shows it.
  server = await startTune([path.basename(clip), '--save-settings', path.basename(savePath)]);
  browser = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // A foreign name that resolves to loopback, as a DNS-rebinding attack arranges.
      '--host-resolver-rules=MAP rebind.test 127.0.0.1'],
    viewport: { width: 1680, height: 1050 },
  });
  page = browser.pages()[0] || await browser.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  scratch = await browser.newPage();
  await page.bringToFront();
  const response = await page.goto(server.url);
  assert.equal(response.status(), 200);
  await page.waitForFunction(() => window.corvTune && window.corvTune.drawn > 0 && window.corvTune.settled());
});

after(async () => {
  if (browser) await browser.close();
  if (server && server.child.exitCode === null) server.child.kill('SIGKILL');
  // The browser profile is large and of no use after the run.
  if (work) fs.rmSync(path.join(work, 'profile'), { recursive: true, force: true });
  assert.deepEqual(pageErrors, []);
});

// ---- the tests ----

test('the page shows every control once with the plug-in\'s label, range and default', async () => {
  const expected = hostControls();
  assert.equal(expected.length, 25, 'corvellanite info lists 16 sliders and 9 check boxes');
  const shown = await page.$$eval('#controls .control', (rows) => rows.map((row) => {
    const input = row.querySelector(`#c-${row.dataset.name}`);
    return {
      name: row.dataset.name,
      label: row.querySelector('label').textContent,
      labelFor: row.querySelector('label').htmlFor,
      kind: input.type === 'checkbox' ? 'check' : 'slider',
      min: Number(input.min), max: Number(input.max),
      value: input.type === 'checkbox' ? (input.checked ? 1 : 0) : Number(input.value),
      number: row.querySelector('input[type=number]')?.value,
      range: row.querySelector('.range').textContent,
      visible: row.getBoundingClientRect().height > 0,
    };
  }));
  assert.deepEqual(shown.map((c) => c.name).sort(), expected.map((c) => c.name).sort(), 'each control once');
  for (const c of expected) {
    const s = shown.find((x) => x.name === c.name);
    assert.equal(s.label, c.label, `${c.name}: label`);
    assert.equal(s.labelFor, `c-${c.name}`, `${c.name}: the label belongs to its input`);
    assert.equal(s.kind, c.kind, `${c.name}: kind`);
    assert.ok(s.visible, `${c.name}: visible`);
    assert.equal(s.value, c.default, `${c.name}: starts at its default`);
    if (c.kind === 'slider') {
      assert.deepEqual([s.min, s.max], [c.min, c.max], `${c.name}: range`);
      assert.equal(s.number, String(c.default), `${c.name}: number box`);
      assert.equal(s.range, `${c.min} to ${c.max}, default ${c.default}`);
    } else {
      assert.equal(s.range, `default ${c.default ? 'on' : 'off'}`);
    }
  }
  // The labels arrive from code page 932 as UTF-8 text.
  assert.ok(shown.some((c) => c.label === 'T1位置') && shown.some((c) => c.label === '調整用縦方向ぼかし'));
  // Whatever is not a tap keeps the plug-in's order.
  const rest = expected.filter((c) => !/^(tap\d|t\dpos|t\dgain|txpos|txgain)$/.test(c.name)).map((c) => c.name);
  const restShown = await page.$$eval('#controls .others .control', (rows) => rows.map((r) => r.dataset.name));
  assert.deepEqual([...restShown].sort(), [...rest].sort());
  assert.deepEqual(restShown.filter((n) => !['hsync', 'vblur', 'hblur'].includes(n)),
    rest.filter((n) => !['hsync', 'vblur', 'hblur'].includes(n)));
});

test('each tap is one row: on/off, position and strength, with what they mean', async () => {
  const byName = Object.fromEntries(hostControls().map((c) => [c.name, c]));
  const rows = await page.$$eval('#controls .tap', (taps) => taps.map((t) => ({
    tap: t.dataset.tap,
    names: [...t.querySelectorAll('.control')].map((c) => c.dataset.name),
    labels: [...t.querySelectorAll('.control label')].map((l) => l.textContent),
    top: t.getBoundingClientRect().top, bottom: t.getBoundingClientRect().bottom,
  })));
  assert.equal(rows.length, 6);
  for (const [i, r] of rows.entries()) {
    const n = i + 1;
    assert.deepEqual(r.names, [`tap${n}`, `t${n}pos`, `t${n}gain`], `row ${n}`);
    assert.deepEqual(r.labels, r.names.map((name) => byName[name].label), `row ${n}: the plug-in's labels`);
    if (i) assert.ok(r.top >= rows[i - 1].bottom - 1, `row ${n} below row ${n - 1}`);
  }
  // Delay and strength as the filter combines own and common values.
  const cases = [
    { set: { t1pos: 40 }, texts: { 't1pos': 'delay 40, +2.96 µs', 't1gain': 'strength 0.0 %' } },
    { set: { t1pos: 40, txpos: 5, t1gain: -100, txgain: 10 },
      texts: { 't1pos': 'delay 45, +3.33 µs', 't1gain': 'strength −9.0 %', 'txpos': 'every delay +5',
        'txgain': 'every strength +1.0 %' } },
    { set: { t3pos: -27, t3gain: 55, txgain: -50 }, texts: { 't3pos': 'delay −27, −2.00 µs',
      't3gain': 'strength +0.5 %', 'txgain': 'every strength −5.0 %' } },
  ];
  for (const c of cases) {
    await showSettings(0, c.set);
    for (const [name, text] of Object.entries(c.texts)) {
      assert.equal(await page.textContent(`#m-${name}`), text, `${JSON.stringify(c.set)}: ${name}`);
    }
  }
});

test('moving a tap slider changes the after picture and leaves the before picture', async () => {
  await showSettings(0, { tap1: 1, t1pos: 40 });
  const before0 = await canvasGrey(page, 'before');
  const after0 = await canvasGrey(page, 'after');
  await andDrawn(() => setControl('t1gain', -100));
  const after1 = await canvasGrey(page, 'after');
  assert.ok(differing(after0, after1) > 5000, `only ${differing(after0, after1)} pixels changed`);
  assert.equal(differing(before0, await canvasGrey(page, 'before')), 0);
});

const renderCases = [
  { name: 'defaults', frame: 0, set: {} },
  { name: 'one tap', frame: 0, set: { tap1: 1, t1pos: 40, t1gain: -100 } },
  { name: 'two taps and the common strength', frame: 2,
    set: { tap1: 1, t1pos: 40, t1gain: -100, tap2: 1, t2pos: 130, t2gain: 50, txgain: -20 } },
  { name: 'the preview blur, both directions', frame: 1, set: { vblur: 1, hblur: 1, tap1: 1, t1pos: 40, t1gain: -60 } },
  { name: 'sync settings without H-sync reduction', frame: 3,
    set: { hsync: 0, synclv: 50, syncpos: -10, tap3: 1, t3pos: -30, t3gain: 80 } },
];
for (const c of renderCases) {
  test(`the page draws what the host's preview makes: ${c.name}`, async () => {
    await showSettings(c.frame, c.set);
    const expected = await hostPreview(c.frame, c.set);
    const shownBefore = await canvasGrey(page, 'before'), shownAfter = await canvasGrey(page, 'after');
    assert.equal(differing(shownBefore, expected.before), 0, 'before');
    assert.equal(differing(shownAfter, expected.after), 0, 'after');
    if (Object.keys(c.set).length) assert.ok(differing(shownBefore, shownAfter) > 1000, 'the settings change the picture');
  });
}

test('the frame scrubber moves through the clip', async () => {
  await showSettings(0, {});
  const first = await canvasGrey(page, 'before');
  await andDrawn(() => page.locator('#frame').fill(String(FRAMES - 1)));
  const last = await canvasGrey(page, 'before');
  assert.ok(differing(first, last) > 1000);
  assert.equal(differing(last, (await hostPreview(FRAMES - 1, {})).before), 0);
});

test('the difference view and the zoom show the region picked', async () => {
  await showSettings(0, { tap1: 1, t1pos: 40, t1gain: -100 });
  await page.selectOption('#view', 'diff');
  assert.ok(await page.isVisible('#diff'));
  assert.ok(!(await page.isVisible('#after')));
  const diff = await canvasGrey(page, 'diff');
  assert.ok(diff.some((g) => g !== 128), 'the difference is not flat');
  // Pick the region centred on sample (600, 240) in the difference picture.
  const box = await page.locator('#diff').boundingBox();
  await page.mouse.click(box.x + (600.5 / WIDTH) * box.width, box.y + (240.5 / HEIGHT) * box.height);
  for (const [factor, w, h] of [[2, 240, 160], [1, 480, 320]]) {
    await page.selectOption('#zoom', String(factor));
    const zoomed = await page.evaluate(() => {
      const c = document.getElementById('zoom-diff');
      return { width: c.width, height: c.height, label: document.querySelector('#zoomed .zoom-label').textContent };
    });
    assert.deepEqual([zoomed.width, zoomed.height], [w * factor, h * factor]);
    const m = /^(\d):1, x (\d+) to (\d+), y (\d+) to (\d+)$/.exec(zoomed.label);
    assert.ok(m, zoomed.label);
    const [x0, x1, y0, y1] = [m[2], m[3], m[4], m[5]].map(Number);
    assert.deepEqual([Number(m[1]), x1 - x0 + 1, y1 - y0 + 1], [factor, w, h]);
    // Centred on the click, but for the rounding of the mouse position.
    assert.ok(Math.abs(x0 + w / 2 - Math.min(600, WIDTH - w / 2)) <= 2, zoomed.label);
    assert.ok(Math.abs(y0 + h / 2 - 240) <= 2, zoomed.label);
    // Each zoomed pixel is the picture's pixel repeated factor x factor times.
    const z = await canvasGrey(page, 'zoom-diff');
    let wrong = 0;
    for (let y = 0; y < zoomed.height; y++) {
      for (let x = 0; x < zoomed.width; x++) {
        const src = (y0 + Math.floor(y / factor)) * WIDTH + x0 + Math.floor(x / factor);
        if (z[y * zoomed.width + x] !== diff[src]) wrong++;
      }
    }
    assert.equal(wrong, 0, `${factor}:1 zoom`);
  }
  await page.selectOption('#view', 'pair');
});

async function measureSlider(name, steps) {
  const start = (await page.evaluate(() => window.corvTune.latencies.length));
  await page.focus(`#c-${name}`);
  for (let i = 0; i < steps; i++) await andDrawn(() => page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight'));
  const latencies = (await page.evaluate(() => window.corvTune.latencies)).slice(start);
  assert.equal(latencies.length, steps, 'one picture a change');
  return latencies;
}

// The machine is shared: a run that other processes slowed down is measured
// again, up to three times, and the best median must be under 100 ms.
test('a slider change is drawn within 100 ms', async () => {
  const runs = [
    ['taps', { tap1: 1, t1pos: 40, t1gain: -100, tap2: 1, t2pos: 130, t2gain: 50 }],
    ['taps and the preview blur', { tap1: 1, t1pos: 40, t1gain: -100, vblur: 1, hblur: 1 }],
  ];
  const report = { load: os.loadavg()[0], cores: os.cpus().length };
  for (const [label, set] of runs) {
    await showSettings(0, set);
    const attempts = [];
    for (let attempt = 0; attempt < 3; attempt++) {
      const ms = await measureSlider('t1gain', 30);
      const phases = (await page.evaluate(() => window.corvTune.phases)).slice(-ms.length);
      attempts.push({
        load: os.loadavg()[0], median: median(ms), max: Math.max(...ms),
        request: median(phases.map((p) => p.request)), draw: median(phases.map((p) => p.draw)),
      });
      console.log(`slider change to picture drawn, ${label}: median ${median(ms).toFixed(1)} ms, ` +
                  `max ${Math.max(...ms).toFixed(1)} ms over ${ms.length} changes (median request ` +
                  `${attempts.at(-1).request.toFixed(1)} ms, draw ${attempts.at(-1).draw.toFixed(1)} ms; ` +
                  `load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores)`);
      if (median(ms) < 100) break;
    }
    report[label] = attempts;
    const best = Math.min(...attempts.map((a) => a.median));
    assert.ok(best < 100, `${label}: best median ${best.toFixed(1)} ms`);
  }
  fs.writeFileSync(path.join(path.dirname(work), 'latency.json'), JSON.stringify(report, null, 2));
});

test('save writes the settings file the host writes for the same settings', async () => {
  const set = { tap2: 1, t2pos: 130, t2gain: 55, synclv: -7, hsync: 0, vblur: 1 };
  await showSettings(0, set);
  await page.click('#save');
  await page.waitForFunction(() => /^saved to /.test(document.getElementById('status').textContent));
  const expectedPath = path.join(work, 'expected.settings');
  host('info', ...Object.entries(set).flatMap(([k, v]) => ['--set', `${k}=${v}`]), '--save-settings', expectedPath);
  assert.equal(fs.readFileSync(savePath, 'utf8'), fs.readFileSync(expectedPath, 'utf8'));

  // The saved file brings a new session back to the same values.
  const again = await startTune([clip, '--settings', savePath]);
  try {
    const res = await request(again, { target: '/api/controls', headers: apiHeaders(again) });
    const values = Object.fromEntries(JSON.parse(res.body).controls.map((c) => [c.name, c.value]));
    for (const [k, v] of Object.entries(set)) assert.equal(values[k], v, k);
  } finally {
    again.child.kill('SIGINT');
    assert.deepEqual(await again.exited, { code: 0, signal: null });
  }
});

// A settings file as name -> value.
function readSettings(file) {
  const values = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = /^\s*(\w+)\s*=\s*(-?\d+)/.exec(line.replace(/#.*/, ''));
    if (m) values[m[1]] = Number(m[2]);
  }
  return values;
}

test('estimate fills the tap and stream controls with what corvellanite estimate finds', async () => {
  await showSettings(0, { synclv: 12, hblur: 1, vblur: 1, t3pos: 77 });
  const expectedPath = path.join(work, 'estimated.settings');
  host('estimate', clip, '--save-settings', expectedPath);
  const expected = readSettings(expectedPath);
  assert.ok(expected.tap1 === 1 && expected.t1pos + expected.txpos === 40, 'the clip\'s 40-sample echo is found');
  assert.ok(await page.isVisible('#estimate'));
  await andDrawn(() => page.click('#estimate'));
  // The taps, and the stream settings they were fitted with.
  const taps = /^(tx|t\d)(pos|gain)$|^tap\d$|^sync(pos|lv)$|^hsync$/;
  for (const c of hostControls()) {
    const input = page.locator(`#c-${c.name}`);
    const shown = c.kind === 'check' ? Number(await input.isChecked()) : Number(await input.inputValue());
    const wanted = taps.test(c.name) ? expected[c.name] : { hblur: 1, vblur: 1 }[c.name] ?? c.default;
    assert.equal(shown, wanted, c.name);
  }
});

test('reset puts every control back to its default', async () => {
  await showSettings(1, { tap4: 1, t4pos: 300, t4gain: 70, syncpos: 5 });
  await andDrawn(() => page.click('#reset'));
  for (const c of hostControls()) {
    const input = page.locator(`#c-${c.name}`);
    if (c.kind === 'check') assert.equal(await input.isChecked(), c.default === 1, c.name);
    else assert.equal(await input.inputValue(), String(c.default), c.name);
  }
  assert.equal(differing(await canvasGrey(page, 'after'), (await hostPreview(1, {})).after), 0);
});

test('the server refuses requests without the token, with a foreign Host or Origin', async () => {
  const s = server;
  const cases = [
    { name: 'the page with its token', target: `/?token=${s.token}`, headers: { Host: s.address }, status: 200 },
    { name: 'the page without a token', target: '/', headers: { Host: s.address }, status: 403 },
    { name: 'the page with a wrong token', target: `/?token=${'0'.repeat(64)}`, headers: { Host: s.address }, status: 403 },
    { name: 'the API with its token', target: '/api/controls', headers: apiHeaders(s), status: 200 },
    { name: 'the API without a token', target: '/api/controls', headers: { Host: s.address }, status: 403 },
    { name: 'the API with the token in the query', target: `/api/controls?token=${s.token}`,
      headers: { Host: s.address }, status: 403 },
    { name: 'a rebound name in Host', target: '/api/controls', headers: apiHeaders(s, { Host: `rebind.test:${s.port}` }),
      status: 403 },
    { name: 'localhost in Host', target: '/api/controls', headers: apiHeaders(s, { Host: `localhost:${s.port}` }),
      status: 403 },
    { name: 'another port in Host', target: '/api/controls', headers: apiHeaders(s, { Host: `127.0.0.1:${s.port + 1}` }),
      status: 403 },
    { name: 'a foreign Origin', target: '/api/controls', headers: apiHeaders(s, { Origin: 'http://evil.test' }),
      status: 403 },
    { name: 'another loopback port as Origin', target: '/api/controls',
      headers: apiHeaders(s, { Origin: `http://127.0.0.1:${s.port + 1}` }), status: 403 },
    { name: 'its own Origin', target: '/api/controls', headers: apiHeaders(s, { Origin: `http://${s.address}` }),
      status: 200 },
    { name: 'a foreign Origin saving', method: 'POST', target: '/api/save?tap1=1',
      headers: apiHeaders(s, { Origin: 'http://evil.test', 'Content-Length': '0' }), status: 403 },
  ];
  for (const c of cases) {
    const res = await request(s, c);
    assert.equal(res.status, c.status, `${c.name}: ${res.body}`);
    if (c.status === 403) assert.match(res.body.toString(), /^refused: /, c.name);
  }

  // The same through the browser: a page without the token, and the page
  // reached under a name rebound to 127.0.0.1.
  for (const url of [`http://${s.address}/`, `http://rebind.test:${s.port}/?token=${s.token}`]) {
    const probe = await browser.newPage();
    try {
      const response = await probe.goto(url);
      assert.equal(response.status(), 403, url);
      assert.equal(await probe.locator('#controls').count(), 0, `${url}: no page`);
    } finally {
      await probe.close();
      await page.bringToFront();
    }
  }

  // A page of another origin on this machine that knows the token cannot use
  // it: the browser's preflight carries its Origin, and nothing is saved.
  const before = fs.readFileSync(savePath, 'utf8');
  const foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  const probe = await browser.newPage();
  try {
    await probe.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const outcome = await probe.evaluate(async ({ address, token }) => {
      try {
        const r = await fetch(`http://${address}/api/save?tap1=1&t1gain=99`, {
          method: 'POST', headers: { 'X-Corvellanite-Token': token } });
        return `answered ${r.status}`;
      } catch (e) {
        return 'failed';
      }
    }, { address: s.address, token: s.token });
    assert.equal(outcome, 'failed');
  } finally {
    await probe.close();
    await page.bringToFront();
    foreign.close();
  }
  assert.equal(fs.readFileSync(savePath, 'utf8'), before, 'the settings file is untouched');
});

// ---- comparing, the echo profile, the scan line ----

const profileReady = () => page.waitForFunction(() => window.corvTune.profileSettled());

// Where a delay sits on the profile, in page coordinates.
async function profilePoint(delay) {
  const box = await page.locator('#profile').boundingBox();
  return { x: box.x + await page.evaluate((d) => window.corvTune.profileX(d), delay), y: box.y + box.height / 2 };
}

async function showPane(name) {
  await page.click(`#tab-${name}`);
  assert.ok(await page.isVisible(`#pane-${name}`), name);
}

test('the echo profile peaks at the clip\'s echo; a click near the peak puts a free tap there', async () => {
  await showSettings(0, {});
  await showPane('profile');
  await profileReady();
  const res = await request(server, { target: '/api/profile?frame=0', headers: apiHeaders(server) });
  assert.equal(res.status, 200, String(res.body));
  const profile = JSON.parse(res.body);
  assert.equal(profile.first, -150);
  assert.equal(profile.score.length, 701);
  let peak = null;
  for (let d = -150; d <= 550; d++) {
    if (Math.abs(d) >= profile.minAbsDelay && (peak === null || profile.score[d + 150] > profile.score[peak + 150])) peak = d;
  }
  assert.ok(Math.abs(peak - 40) <= 1, `peak at ${peak}`);
  assert.ok(profile.strength[peak + 150] < 0, 'the tap cancels a positive echo');

  // Off the peak by a few samples: the click finds it. Tap 1 is taken, so tap 2 gets it.
  await andDrawn(() => setControl('tap1', 1));
  const before = await canvasGrey(page, 'after');
  const at = await profilePoint(43);
  await andDrawn(() => page.mouse.click(at.x, at.y));
  assert.equal(await page.isChecked('#c-tap2'), true);
  const pos = Number(await page.inputValue('#c-t2pos')), gain = Number(await page.inputValue('#c-t2gain'));
  assert.equal(pos + Number(await page.inputValue('#c-txpos')), peak);
  assert.equal(gain, Math.max(-100, Math.min(100, profile.strength[peak + 150])));
  const after = await canvasGrey(page, 'after');
  assert.ok(differing(before, after) > 1000, 'the picture changed');
  const expected = await hostPreview(0, { tap1: 1, tap2: 1, t2pos: pos, t2gain: gain });
  assert.equal(differing(after, expected.after), 0, 'the picture is the plug-in\'s');
});

test('dragging a tap\'s marker on the profile moves the tap', async () => {
  await showSettings(0, { tap3: 1, t3pos: 100, t3gain: -50, txpos: 10 });
  await showPane('profile');
  await profileReady();
  const from = await profilePoint(110), to = await profilePoint(200);
  const drawn = await drawnCount();
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let k = 1; k <= 8; k++) await page.mouse.move(from.x + ((to.x - from.x) * k) / 8, from.y);
  await page.mouse.up();
  await page.waitForFunction((n) => window.corvTune.drawn > n && window.corvTune.settled(), drawn);
  const pos = Number(await page.inputValue('#c-t3pos'));
  assert.ok(Math.abs(pos + 10 - 200) <= 1, `t3pos ${pos}`);
  // Only the dragged tap moved; no tap was added.
  for (const n of [1, 2, 4, 5, 6]) assert.equal(await page.isChecked(`#c-tap${n}`), false, `tap${n}`);
  assert.equal(await page.inputValue('#c-t3gain'), '-50');
  assert.equal(differing(await canvasGrey(page, 'after'), (await hostPreview(0, { tap3: 1, t3pos: pos, t3gain: -50,
    txpos: 10 })).after), 0);
});

// Columns left of the split show before, the rest after.
async function checkWipe(x) {
  const [b, a, c] = [await canvasGrey(page, 'before'), await canvasGrey(page, 'after'), await canvasGrey(page, 'compare')];
  let wrong = 0;
  for (let i = 0; i < c.length; i++) if (c[i] !== ((i % WIDTH) < x ? b[i] : a[i])) wrong++;
  assert.equal(wrong, 0, `split at ${x}`);
}

test('the wipe compares before and after across a line that drags, and moves with the keys', async () => {
  await showSettings(0, { tap1: 1, t1pos: 40, t1gain: -100 });
  await page.selectOption('#view', 'wipe');
  assert.ok(await page.isVisible('#compare'));
  assert.ok(!(await page.isVisible('#before')) && !(await page.isVisible('#after')));
  const box = await page.locator('#compare').boundingBox();
  const handle = await page.locator('#split').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.4, handle.y + handle.height / 2, { steps: 4 });
  await page.mouse.move(box.x + box.width * 0.25, handle.y + handle.height / 2, { steps: 4 });
  await page.mouse.up();
  const x = Number(await page.getAttribute('#split', 'aria-valuenow'));
  assert.ok(Math.abs(x - WIDTH * 0.25) <= 2, `split at ${x}`);
  await checkWipe(x);
  await page.focus('#split');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(Number(await page.getAttribute('#split', 'aria-valuenow')), x + 44);
  await checkWipe(x + 44);
  // A change to the settings redraws the wipe.
  await andDrawn(() => setControl('t1gain', -40));
  await checkWipe(x + 44);
  // The flicker key: the view shows after, then before.
  await page.locator('#frame').focus();
  await page.keyboard.press('f');
  assert.equal(await page.inputValue('#view'), 'flicker');
  const a = await canvasGrey(page, 'after'), b = await canvasGrey(page, 'before');
  assert.equal(differing(await canvasGrey(page, 'compare'), a), 0, 'flicker shows after first');
  await page.keyboard.press('f');
  assert.equal(differing(await canvasGrey(page, 'compare'), b), 0, 'then before');
  assert.match(await page.textContent('#compare-caption'), /Before/);
  await page.selectOption('#view', 'pair');
});

test('the difference view has a legend whose scale follows the gain', async () => {
  await page.selectOption('#view', 'pair');
  assert.ok(!(await page.isVisible('#legend')), 'no legend without the difference');
  await page.selectOption('#view', 'diff');
  for (const [gain, full] of [['1', 1759], ['4', 440], ['16', 110], ['64', 27]]) {
    await page.selectOption('#gain', gain);
    assert.ok(await page.isVisible('#legend'));
    assert.equal(await page.textContent('#legend-text'),
      `mid-grey = unchanged, black −${full}, white +${full} (12-bit)`);
  }
  await page.selectOption('#gain', '4');
  await page.selectOption('#view', 'pair');
});

test('the scan line shows the chosen line before and after', async () => {
  await showSettings(0, { tap1: 1, t1pos: 40, t1gain: -100 });
  const box = await page.locator('#before').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + (200.5 / HEIGHT) * box.height);
  // The mouse position is rounded to the screen's pixels.
  assert.ok(Math.abs(Number(await page.inputValue('#line')) - 200) <= 1, await page.inputValue('#line'));
  await showPane('scan');
  // Both curves are drawn: the after curve in the accent colour, before in blue.
  const colours = await page.evaluate(() => {
    const c = document.getElementById('scan');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let accent = 0, blue = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] > 200 && d[i + 1] > 150 && d[i + 2] < 90) accent++;
      if (d[i] < 140 && d[i + 2] > 200) blue++;
    }
    return { accent, blue };
  });
  assert.ok(colours.accent > 300 && colours.blue > 300, JSON.stringify(colours));
  await page.fill('#line', '479');
  const top = await page.$eval('#before + .marker + .line', (l) => l.style.top);
  assert.ok(Math.abs(parseFloat(top) - (100 * 479.5) / HEIGHT) < 1e-3, top);
  await showPane('profile');
});

test('a number out of range is refused where it was typed and in the status line', async () => {
  await showSettings(0, { tap1: 1 });
  const byName = Object.fromEntries(hostControls().map((c) => [c.name, c]));
  const cases = [
    { name: 't1pos', typed: '600' },
    { name: 't1gain', typed: '-101' },
    { name: 'txpos', typed: '2.5' },
    { name: 'syncpos', typed: '21' },
  ];
  for (const c of cases) {
    const control = byName[c.name];
    const kept = await page.inputValue(`#c-${c.name}`);
    const drawn = await drawnCount();
    await page.fill(`#n-${c.name}`, c.typed);
    assert.equal(await page.getAttribute(`#n-${c.name}`, 'aria-invalid'), 'true', c.name);
    assert.ok(await page.isVisible(`#r-${c.name}`), `${c.name}: its range shows`);
    assert.equal(await page.textContent(`#r-${c.name}`), `${control.min} to ${control.max}, default ${control.default}`);
    const status = page.locator('#status');
    assert.ok(await status.evaluate((e) => e.classList.contains('error')), c.name);
    assert.equal(await status.textContent(),
      `${control.label}: ${c.typed} refused; it takes whole numbers from ${control.min} to ${control.max}`);
    assert.ok(await status.isVisible());
    await page.waitForTimeout(150);
    assert.equal(await drawnCount(), drawn, `${c.name}: nothing rendered`);
    assert.equal(await page.inputValue(`#c-${c.name}`), kept, `${c.name}: the value in force stays`);
    // Leaving the box puts the value in force back; a good number clears the error.
    await page.locator(`#n-${c.name}`).press('Tab');
    assert.equal(await page.inputValue(`#n-${c.name}`), kept);
    assert.equal(await page.getAttribute(`#n-${c.name}`, 'aria-invalid'), 'false');
    await andDrawn(() => page.fill(`#n-${c.name}`, String(control.min)));
    assert.equal(await page.inputValue(`#c-${c.name}`), String(control.min));
    assert.ok(!(await status.evaluate((e) => e.classList.contains('error'))), `${c.name}: error cleared`);
  }
});

test('the keyboard reaches the actions, the views, the profile and every control, and operates them', async () => {
  await showSettings(0, {});
  await showPane('profile');
  // Estimate is the first stop: nothing on the page comes before it.
  await page.focus('#estimate');
  await page.keyboard.press('Shift+Tab');
  assert.ok(await page.evaluate(() => !document.activeElement || document.activeElement === document.body),
    await page.evaluate(() => document.activeElement.id));
  await page.focus('#estimate');
  const order = [];
  for (let i = 0; i < 80; i++) {
    order.push(await page.evaluate(() => document.activeElement.id));
    if (order.at(-1) === 'c-hblur') break;
    await page.keyboard.press('Tab');
  }
  const first = ['estimate', 'save', 'reset', 'view', 'zoom', 'frame', 'tab-profile', 'tab-scan', 'tab-zoom', 'profile'];
  assert.deepEqual(order.slice(0, first.length), first);
  for (const c of hostControls()) {
    assert.ok(order.includes(`c-${c.name}`), `${c.name} is reached`);
    if (c.kind === 'slider') assert.ok(order.includes(`n-${c.name}`), `${c.name}'s number box is reached`);
  }
  assert.ok(order.indexOf('c-tap1') < order.indexOf('c-t1pos') && order.indexOf('c-t1pos') < order.indexOf('c-t1gain'));

  // A tap on and moved from the keyboard alone.
  await page.focus('#c-tap1');
  await andDrawn(() => page.keyboard.press('Space'));
  assert.equal(await page.isChecked('#c-tap1'), true);
  await page.keyboard.press('Tab');
  for (let i = 0; i < 40; i++) await andDrawn(() => page.keyboard.press('ArrowRight'));
  assert.equal(await page.inputValue('#c-t1pos'), '40');
  // The profile: a cursor moved with the keys, Enter puts the next free tap there.
  await page.focus('#profile');
  await page.keyboard.press('Home');
  for (let i = 0; i < 28; i++) await page.keyboard.press('Shift+ArrowRight');
  await andDrawn(() => page.keyboard.press('Enter'));
  assert.equal(await page.isChecked('#c-tap2'), true);
  assert.equal(Number(await page.inputValue('#c-t2pos')) + Number(await page.inputValue('#c-txpos')), 130);
  // Tabs switch with Enter.
  await page.focus('#tab-scan');
  await page.keyboard.press('Enter');
  assert.ok(await page.isVisible('#pane-scan'));
  await page.focus('#tab-profile');
  await page.keyboard.press('Enter');
  assert.equal(differing(await canvasGrey(page, 'after'), (await hostPreview(0, { tap1: 1, t1pos: 40, tap2: 1,
    t2pos: Number(await page.inputValue('#c-t2pos')), t2gain: Number(await page.inputValue('#c-t2gain')) })).after), 0);
});

test('at the defaults a hint says where to start; it goes once a tap is on', async () => {
  await showSettings(0, {});
  assert.ok(await page.isVisible('#first-run'));
  assert.match(await page.textContent('#first-run'), /Estimate.*turn on a tap/s);
  await andDrawn(() => setControl('tap4', 1));
  assert.ok(!(await page.isVisible('#first-run')));
});

// The pictures, the main actions and the status line fit the screen without
// scrolling; the screenshots are the README's.
test('the page fits 1366 x 768 and 1920 x 1080; screenshots for the docs', async () => {
  const base = process.env.TUNE_SCREENSHOT || path.join(work, 'tune.png');
  fs.mkdirSync(path.dirname(base), { recursive: true });
  // Side by side with the profile; the wipe with the scan line.
  const sizes = [[1366, 768, base, 'pair', ['before', 'after']],
    [1920, 1080, base.replace(/\.png$/, '-1920x1080.png'), 'wipe', ['compare']]];
  for (const [w, h, file, view, pictures] of sizes) {
    await page.setViewportSize({ width: w, height: h });
    await showSettings(1, {});
    await page.selectOption('#view', 'pair');
    await page.selectOption('#zoom', '2');
    await showPane('profile');
    await profileReady();
    // The tap from the profile's peak, and a zoom on the box's left edge.
    const at = await profilePoint(40);
    await andDrawn(() => page.mouse.click(at.x, at.y));
    const box = await page.locator('#after').boundingBox();
    await page.mouse.click(box.x + (450 / WIDTH) * box.width, box.y + (200 / HEIGHT) * box.height);
    await page.selectOption('#view', view);
    if (view === 'wipe') await showPane('scan');
    const layout = await page.evaluate((ids) => {
      const rect = (id) => document.getElementById(id).getBoundingClientRect();
      return {
        scrollHeight: document.documentElement.scrollHeight, scrollWidth: document.documentElement.scrollWidth,
        rects: Object.fromEntries(ids.map((id) => [id, rect(id).toJSON()])),
      };
    }, ['estimate', 'save', 'reset', 'status', ...pictures, view === 'wipe' ? 'scan' : 'profile', 'c-t6gain']);
    assert.ok(layout.scrollHeight <= h && layout.scrollWidth <= w, `${w} x ${h}: ${JSON.stringify(layout)}`);
    for (const [id, r] of Object.entries(layout.rects)) {
      assert.ok(r.width > 0 && r.top >= 0 && r.bottom <= h && r.right <= w, `${w} x ${h}: ${id} ${JSON.stringify(r)}`);
    }
    const lower = layout.rects.profile || layout.rects.scan;
    assert.ok(lower.height >= 150, `${w} x ${h}: the view below is ${lower.height} px high`);
    await page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 10000);
  }
  await page.selectOption('#view', 'pair');
  await showPane('profile');
  await page.setViewportSize({ width: 1680, height: 1050 });
});

// A schedule file as [{first, values, confidence}], one a segment line.
function readSchedule(file) {
  const segments = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const content = line.replace(/#.*/, '').trim();
    if (!content) continue;
    const [, first, rest] = /^(\d+)\s*(.*)$/.exec(content);
    const segment = { first: Number(first), values: {}, confidence: null };
    for (const field of rest.split(',').map((f) => f.trim()).filter(Boolean)) {
      const [name, value] = field.split('=').map((t) => t.trim());
      if (name === 'confidence') segment.confidence = Number(value);
      else segment.values[name] = Number(value);
    }
    segments.push(segment);
  }
  return segments;
}

test('a schedule\'s segments are on the scrubber; an edit changes its own segment and is saved there only', async () => {
  const schedule = path.join(work, 'tape.schedule'), edited = path.join(work, 'edited.schedule');
  fs.writeFileSync(schedule, '# three segments\n' +
    '0  tap1 = 1, t1pos = 40, t1gain = -30, confidence = 0.9\n' +
    '2  tap2 = 1, t2pos = 130, t2gain = -55, confidence = 0.75\n' +
    '3  synclv = -7\n');
  await onTune([path.basename(clip), '--schedule', path.basename(schedule),
    '--save-schedule', path.basename(edited)], async () => {
    const bands = page.locator('#segments .segment');
    assert.deepEqual(await bands.allTextContents(), ['0', '2', '3']);
    // The bands follow the scrubber from left to right.
    const boxes = await Promise.all([0, 1, 2].map((k) => bands.nth(k).boundingBox()));
    assert.ok(boxes[0].x < boxes[1].x && boxes[1].x < boxes[2].x, JSON.stringify(boxes));

    // What the controls show for each frame: its segment's settings, every
    // other setting at its default.
    const shows = async (expected) => {
      for (const [name, value] of Object.entries(expected)) {
        const input = page.locator(`#c-${name}`);
        const shown = (await input.getAttribute('type')) === 'checkbox' ? Number(await input.isChecked())
          : Number(await input.inputValue());
        assert.equal(shown, value, `${name} at frame ${await page.inputValue('#frame')}`);
      }
    };
    const current = () => page.locator('#segments .segment.current').textContent();
    const defaults = Object.fromEntries(hostControls().map((c) => [c.name, c.default]));
    const first = { ...defaults, tap1: 1, t1pos: 40, t1gain: -30 };
    const second = { ...defaults, tap2: 1, t2pos: 130, t2gain: -55 };
    const third = { ...defaults, synclv: -7 };
    await shows(first);
    assert.equal(await current(), '0');

    await andDrawn(() => page.locator('#frame').fill('2'));
    assert.equal(await current(), '2');
    await shows(second);
    assert.match(await page.textContent('#segment'), /segment 2 of 3, frames 2 to 2, confidence 0\.75/);
    await andDrawn(() => setControl('t2gain', -20));
    assert.match(await page.textContent('#segment'), /segment 2 of 3, frames 2 to 2, edited/);

    // Elsewhere the other segments are as they were; back in the second, the edit.
    await andDrawn(() => page.locator('#frame').fill('1'));
    await shows(first);
    await andDrawn(() => bands.nth(2).click());
    assert.equal(await page.inputValue('#frame'), '3');
    await shows(third);
    await andDrawn(() => page.locator('#frame').fill('2'));
    await shows({ ...second, t2gain: -20 });

    await page.click('#save');
    await page.waitForFunction(() => /^saved the schedule/.test(document.getElementById('status').textContent));
    assert.match(await page.textContent('#status'), new RegExp(`3 segments, to ${path.basename(edited)}$`));
    const nonDefault = (values) => Object.fromEntries(Object.entries(values).filter(([k, v]) => v !== defaults[k]));
    assert.deepEqual(readSchedule(edited), [
      { first: 0, values: nonDefault(first), confidence: 0.9 },
      { first: 2, values: nonDefault({ ...second, t2gain: -20 }), confidence: null },
      { first: 3, values: nonDefault(third), confidence: null },
    ]);
    // The schedule it was loaded from is left as it was.
    assert.match(fs.readFileSync(schedule, 'utf8'), /t2gain = -55, confidence = 0\.75/);
  });
});

// A tape of two receptions: frames 0 to 3 with one echo, 4 to 7 with another.
function twoReceptionTape(file) {
  const clean = path.join(work, 'clean.y4m');
  const a = path.join(work, 'reception-a.y4m'), b = path.join(work, 'reception-b.y4m');
  host('simulate', clean, a, '-e', '40:0.15');
  host('simulate', clean, b, '-e', '130:-0.12');
  const second = fs.readFileSync(b);
  fs.writeFileSync(file, Buffer.concat([fs.readFileSync(a), second.subarray(second.indexOf(10) + 1)]));
  return { a, b };
}

// A second tune server on its own page; `body` runs with `page` pointing at it.
async function onTune(args, body) {
  const tape = await startTune(args);
  const main = page;
  page = await browser.newPage();
  try {
    await page.bringToFront();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(tape.url);
    await page.waitForFunction(() => window.corvTune && window.corvTune.drawn > 0 && window.corvTune.settled());
    await body(tape);
  } finally {
    await page.close();
    page = main;
    await page.bringToFront();
    tape.child.kill('SIGINT');
    assert.deepEqual(await tape.exited, { code: 0, signal: null });
  }
}

// What the controls show, name -> value.
const shownValues = () => page.$$eval('#controls .control', (rows) => Object.fromEntries(rows.map((row) => {
  const input = row.querySelector(`#c-${row.dataset.name}`);
  return [row.dataset.name, input.type === 'checkbox' ? Number(input.checked) : Number(input.value)];
})));

test('with a schedule, Estimate reads the current segment\'s frames and edits that segment', async () => {
  const tapeFile = path.join(work, 'two.y4m'), schedule = path.join(work, 'two.schedule');
  const { b } = twoReceptionTape(tapeFile);
  fs.writeFileSync(schedule, '0\n4  synclv = -7\n');
  // The second reception alone, as the command line estimates it: the same
  // four frames.
  const expectedPath = path.join(work, 'second.settings');
  host('estimate', b, '--save-settings', expectedPath);
  const expected = readSettings(expectedPath);
  assert.ok(expected.tap1 === 1 && Math.abs(expected.t1pos + expected.txpos - 130) <= 1, JSON.stringify(expected));
  const defaults = Object.fromEntries(hostControls().map((c) => [c.name, c.default]));
  await onTune([path.basename(tapeFile), '--schedule', path.basename(schedule)], async () => {
    await andDrawn(() => page.locator('#frame').fill('5'));
    await andDrawn(() => page.click('#estimate'));
    const shown = await shownValues();
    const taps = /^(tx|t\d)(pos|gain)$|^tap\d$|^sync(pos|lv)$|^hsync$/;
    for (const [name, value] of Object.entries(shown)) {
      assert.equal(value, taps.test(name) ? expected[name] : defaults[name], name);
    }
    assert.match(await page.textContent('#segment'), /segment 2 of 2, frames 4 to 7, edited/);
    // The first segment, whose echo is at 40, is as it was.
    await andDrawn(() => page.locator('#frame').fill('1'));
    assert.deepEqual(await shownValues(), defaults);
  });
});

// Waits until every split, removal and move asked for has been checked and shown.
async function boundariesDone(action) {
  const done = await page.evaluate(() => window.corvTune.boundaries);
  await action();
  await page.waitForFunction((n) => window.corvTune.boundaries > n && window.corvTune.boundariesSettled() &&
    window.corvTune.settled(), done);
}

const bandTexts = () => page.locator('#segments .segment').allTextContents();

test('a schedule built from scratch: split, edit, move, remove, save', async () => {
  const tapeFile = path.join(work, 'scratch.y4m'), saved = path.join(work, 'scratch.schedule');
  twoReceptionTape(tapeFile);
  const defaults = Object.fromEntries(hostControls().map((c) => [c.name, c.default]));
  const start = { ...defaults, tap1: 1, t1pos: 40 };
  await onTune([path.basename(tapeFile), '--set', 'tap1=1', '--set', 't1pos=40', '--save-schedule',
    path.basename(saved)], async () => {
    assert.deepEqual(await bandTexts(), ['0']);
    assert.match(await page.textContent('#segment'), /segment 1 of 1, frames 0 to 7/);
    assert.ok(await page.isDisabled('#segment-split'), 'no split where the segment starts');
    assert.ok(await page.isDisabled('#segment-remove'), 'the first segment stays');

    // Split: both halves keep the settings; then the new one is edited.
    await andDrawn(() => page.locator('#frame').fill('3'));
    assert.equal(await page.textContent('#segment-split'), 'Split at frame 3');
    await boundariesDone(() => page.click('#segment-split'));
    assert.deepEqual(await bandTexts(), ['0', '3']);
    assert.match(await page.textContent('#segment'), /segment 2 of 2, frames 3 to 7/);
    assert.deepEqual(await shownValues(), start);
    // Each half shows its own copy: leaving the new one and coming back loads it.
    await andDrawn(() => page.locator('#frame').fill('1'));
    await andDrawn(() => page.locator('#frame').fill('4'));
    assert.deepEqual(await shownValues(), start);
    await andDrawn(() => setControl('t1gain', -50));
    assert.match(await page.textContent('#segment'), /segment 2 of 2, frames 3 to 7, edited/);
    await andDrawn(() => page.locator('#frame').fill('2'));
    assert.deepEqual(await shownValues(), start, 'the first half is as it was');

    // The boundary from the keyboard: Tab from the scrubber reaches the
    // current band, then its edge; the arrow moves it, and the frame shown
    // is the segment's new first.
    await andDrawn(() => page.locator('#frame').fill('5'));
    await page.focus('#frame');
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.activeElement.matches('.segment.current')));
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'First frame of segment 2');
    await boundariesDone(() => page.keyboard.press('ArrowRight'));
    assert.deepEqual(await bandTexts(), ['0', '4']);
    assert.equal(await page.inputValue('#frame'), '4');
    assert.match(await page.textContent('#segment'), /segment 2 of 2, frames 4 to 7, edited/);
    assert.equal(await page.getAttribute('#segments .edge', 'aria-valuenow'), '4');

    // The frame number box; a frame the server refuses leaves all as it was.
    await andDrawn(() => page.locator('#frame').fill('6'));
    await boundariesDone(() => page.click('#segment-split'));
    assert.deepEqual(await bandTexts(), ['0', '4', '6']);
    await boundariesDone(async () => {
      await page.fill('#segment-first', '5');
      await page.press('#segment-first', 'Enter');
    });
    assert.deepEqual(await bandTexts(), ['0', '4', '5']);
    assert.equal(await page.inputValue('#frame'), '5');
    for (const typed of ['4', '8']) {
      await boundariesDone(async () => {
        await page.fill('#segment-first', typed);
        await page.press('#segment-first', 'Enter');
      });
      assert.match(await page.textContent('#status'), typed === '4' ? /frames must increase/ : /past the clip's last frame, 7/);
      assert.ok(await page.locator('#status').evaluate((e) => e.classList.contains('error')));
      assert.deepEqual(await bandTexts(), ['0', '4', '5']);
      assert.equal(await page.inputValue('#segment-first'), '5');
    }

    // Dragging the third segment's edge to the last frame.
    const edge = await page.locator('#segments .edge').nth(1).boundingBox();
    const strip = await page.locator('#segments').boundingBox();
    const thumb = 16, target = strip.x + thumb / 2 + ((strip.width - thumb) * 7) / 7 - 1;
    const settledAfter = await page.evaluate(() => window.corvTune.boundaries);
    await page.mouse.move(edge.x + edge.width / 2, edge.y + edge.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 6; k++) await page.mouse.move(edge.x + edge.width / 2 + ((target - edge.x - edge.width / 2) * k) / 6, edge.y + edge.height / 2);
    await page.mouse.up();
    await page.waitForFunction((n) => window.corvTune.boundaries > n && window.corvTune.boundariesSettled() &&
      window.corvTune.settled(), settledAfter);
    assert.deepEqual(await bandTexts(), ['0', '4', '7']);

    // Removing the second segment: the first takes its frames.
    await andDrawn(() => page.locator('#frame').fill('5'));
    assert.match(await page.textContent('#segment'), /segment 2 of 3, frames 4 to 6/);
    await boundariesDone(() => page.click('#segment-remove'));
    assert.deepEqual(await bandTexts(), ['0', '7']);
    assert.match(await page.textContent('#segment'), /segment 1 of 2, frames 0 to 6/);
    assert.deepEqual(await shownValues(), start);

    await page.click('#save');
    await page.waitForFunction(() => /^saved the schedule/.test(document.getElementById('status').textContent));
    const nonDefault = (values) => Object.fromEntries(Object.entries(values).filter(([k, v]) => v !== defaults[k]));
    assert.deepEqual(readSchedule(saved), [
      { first: 0, values: nonDefault(start), confidence: null },
      { first: 7, values: nonDefault({ ...start, t1gain: -50 }), confidence: null },
    ]);
    // The host takes the saved schedule (execFileSync throws on a refusal).
    host('run', '--schedule', saved, path.basename(tapeFile), path.join(work, 'scheduled.y4m'));
  });
});

test('without a schedule path a split works and the status line says how to save it', async () => {
  await onTune([path.basename(clip)], async () => {
    assert.ok(await page.isDisabled('#save'));
    assert.match(await page.textContent('#segment'), /whole clip/);
    await andDrawn(() => page.locator('#frame').fill('2'));
    await boundariesDone(() => page.click('#segment-split'));
    assert.deepEqual(await bandTexts(), ['0', '2']);
    assert.match(await page.textContent('#status'), /to save the schedule, start corvellanite tune with --save-schedule PATH/);
    assert.ok(!(await page.isDisabled('#save')));
    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('status').classList.contains('error'));
    assert.match(await page.textContent('#status'), /no schedule file to save to: start corvellanite tune with --save-schedule PATH/);
  });
});

// A long clip of small frames, cheap to write; the filter passes frames
// other than 720 x 480 through unchanged, the page shows them as any other.
function smallClip(file, frames) {
  const w = 64, h = 48;
  const parts = [Buffer.from(`YUV4MPEG2 W${w} H${h} F30000:1001 It A10:11 C420mpeg2\n`)];
  const chroma = Buffer.alloc((w * h) / 2, 128);
  for (let f = 0; f < frames; f++) {
    const y = Buffer.alloc(w * h);
    for (let i = 0; i < y.length; i++) y[i] = 16 + ((i % w) * 3 + f) % 200;
    parts.push(Buffer.from('FRAME\n'), y, chroma);
  }
  fs.writeFileSync(file, Buffer.concat(parts));
}

test('a schedule of thousands of segments: scrubbing, edits, a split and Save stay quick', async () => {
  const FRAMES_LONG = 6000, EVERY = 2, COUNT = FRAMES_LONG / EVERY;
  const longClip = path.join(work, 'long.y4m'), schedule = path.join(work, 'long.schedule');
  const saved = path.join(work, 'long-saved.schedule');
  smallClip(longClip, FRAMES_LONG);
  let text = '';
  for (let k = 0; k < COUNT; k++) text += `${k * EVERY}  tap1 = 1, t1gain = ${(k % 200) - 100}\n`;
  fs.writeFileSync(schedule, text);
  const started = Date.now();
  await onTune([path.basename(longClip), '--schedule', path.basename(schedule), '--save-schedule',
    path.basename(saved)], async () => {
    const report = { load: Date.now() - started };
    assert.equal(await page.locator('#segments .segment').count(), COUNT);
    // Scrubbing into another segment loads its settings.
    let t = Date.now();
    await andDrawn(() => page.locator('#frame').fill('4001'));
    report.scrub = Date.now() - t;
    assert.equal(await page.inputValue('#c-t1gain'), String((2000 % 200) - 100));
    assert.match(await page.textContent('#segment'), new RegExp(`segment 2001 of ${COUNT}, frames 4000 to 4001`));
    // Slider changes, each editing that segment and no other; the machine is
    // shared, so the best of three runs counts, as in the latency test.
    report.slider = Infinity;
    for (let attempt = 0; attempt < 3 && report.slider >= 100; attempt++) {
      report.slider = Math.min(report.slider, median(await measureSlider('t1gain', 20)));
    }
    t = Date.now();
    await boundariesDone(() => page.click('#segment-split'));
    report.split = Date.now() - t;
    assert.equal(await page.locator('#segments .segment').count(), COUNT + 1);
    t = Date.now();
    await page.click('#save');
    await page.waitForFunction(() => /^saved the schedule/.test(document.getElementById('status').textContent));
    report.save = Date.now() - t;
    const back = readSchedule(saved);
    assert.equal(back.length, COUNT + 1);
    assert.deepEqual(back.slice(2000, 2003).map((seg) => seg.first), [4000, 4001, 4002]);
    assert.equal(back[2000].values.t1gain, back[2001].values.t1gain, 'both halves of the split');
    assert.equal(back[1999].values.t1gain, (1999 % 200) - 100, 'the segment before is as it was');
    console.log(`${COUNT} segments: ${JSON.stringify(report)} ms`);
    assert.ok(report.slider < 100, `slider change to picture: median ${report.slider} ms`);
  });
});

test('opening localhost gets a page that names the address to use', async () => {
  const res = await request(server, { target: `/?token=${server.token}`, headers: { Host: `localhost:${server.port}` } });
  assert.equal(res.status, 403);
  assert.ok(res.body.toString().includes(`open the address corvellanite tune printed, http://${server.address}/`),
    String(res.body));
  const probe = await browser.newPage();
  try {
    const response = await probe.goto(`http://localhost:${server.port}/?token=${server.token}`);
    assert.equal(response.status(), 403);
    assert.ok((await probe.textContent('body')).includes(`http://${server.address}/`));
  } finally {
    await probe.close();
    await page.bringToFront();
  }
});

test('Ctrl-C stops the server cleanly', async () => {
  server.child.kill('SIGINT');
  const { code, signal } = await server.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  assert.match(server.child.stderrText, /stopped/);
});
