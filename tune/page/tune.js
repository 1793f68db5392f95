'use strict';
// The tuning page: fetches the controls the plug-in declares, and after each
// change asks the server to render the frame through the plug-in; the
// pictures arrive as raw 16-bit luma samples, so the difference view works
// at the filter's own precision.
(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const $ = (id) => document.getElementById(id);

  let info = null;                       // /api/controls
  const byName = {};                     // short name -> control
  const values = {};                     // short name -> value
  let frame = 0;
  let before = null, after = null;       // Int16Array samples
  let beforeFrame = -1;
  let width = 0, height = 0;
  let zoomX = 0, zoomY = 0;              // centre of the zoomed region, in samples
  let lineY = 0;                         // the scan line
  let split = 0.5;                       // the wipe's split, share of the width
  let flickerShows = 'after';
  let busy = false;                      // a render is on its way
  let changedSince = null;               // when the oldest change not yet drawn was made
  let keepError = false;                 // a refusal stays in the status line until the next change
  // A schedule's segments, {first, values, confidence, edited}, when the page
  // edits one; the controls show and change the one the frame is in.
  let segments = null;
  let current = 0;

  // What the browser tests read: the time from each change to its picture.
  // settled() is true once every change has been drawn.
  const timing = { latencies: [], phases: [], drawn: 0, errors: 0, settled: () => !busy && changedSince === null };
  window.corvTune = timing;

  const SAMPLE_RATE = 13.5;  // MHz: stream samples a microsecond
  const TAP_COUNT = 6;
  const minus = (v) => String(v).replace('-', '−');
  const signed = (v, digits = 0) => `${v > 0 ? '+' : v < 0 ? '−' : ''}${Math.abs(v).toFixed(digits)}`;

  // Grey level of a 12-bit filter sample, as the host's PNG preview shows it:
  // video black (256) at 0, video white (3760) at 255.
  const greyOf = new Uint32Array(65536);
  const greyLevel = new Uint32Array(256);
  {
    const level = new Uint8Array(greyLevel.buffer);
    for (let g = 0; g < 256; g++) level.set([g, g, g, 255], 4 * g);
    for (let i = 0; i < 65536; i++) {
      const s = i >= 32768 ? i - 65536 : i;
      const g = s < 256 ? 0 : Math.min(255, Math.floor(((s - 256) * 255 + 1752) / 3504));
      greyOf[i] = greyLevel[g];
    }
  }
  const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

  async function api(path, options = {}) {
    const res = await fetch(path, { ...options, cache: 'no-store', headers: { 'X-Corvellanite-Token': token } });
    if (!res.ok) throw new Error((await res.text()).trim() || `${res.status} ${res.statusText}`);
    return res;
  }

  async function samples(res) {
    const buffer = await res.arrayBuffer();
    if (buffer.byteLength !== 2 * width * height) throw new Error('the server sent a picture of the wrong size');
    if (littleEndian) return new Int16Array(buffer);
    const view = new DataView(buffer), out = new Int16Array(width * height);
    for (let i = 0; i < out.length; i++) out[i] = view.getInt16(2 * i, true);
    return out;
  }

  function settingsQuery(extra = {}) {
    const q = new URLSearchParams(extra);
    for (const c of info.controls) q.set(c.name, String(values[c.name]));
    return q.toString();
  }

  function status(text, error = false) {
    $('status').textContent = text;
    $('status').title = text;
    $('status').classList.toggle('error', error);
  }

  // ---- pictures ----

  // One pixel buffer a canvas, kept: a new one every change is 1.4 MB of garbage.
  const pixels = new Map();
  function paint(canvas, fill) {
    const ctx = canvas.getContext('2d');
    if (!pixels.has(canvas)) {
      const image = ctx.createImageData(width, height);
      pixels.set(canvas, { image, px: new Uint32Array(image.data.buffer) });
    }
    const { image, px } = pixels.get(canvas);
    fill(px);
    ctx.putImageData(image, 0, 0);
  }

  function drawLuma(canvas, s) {
    paint(canvas, (px) => { for (let i = 0; i < px.length; i++) px[i] = greyOf[s[i] & 0xffff]; });
  }

  function drawDifference() {
    const scale = Number($('gain').value) * 255 / 3504;
    paint($('diff'), (px) => {
      for (let i = 0; i < px.length; i++) {
        const g = Math.round(128 + (after[i] - before[i]) * scale);
        px[i] = greyLevel[g < 0 ? 0 : g > 255 ? 255 : g];
      }
    });
  }

  function showLegend() {
    // The difference that reaches black or white, in 12-bit samples; larger
    // ones are clipped there.
    const full = Math.round((128 * 3504) / (255 * Number($('gain').value)));
    $('legend-text').textContent = `mid-grey = unchanged, black −${full}, white +${full} (12-bit)`;
  }

  // Wipe: before left of the split, after right of it. Flicker: one of them.
  function drawCompare() {
    const ctx = $('compare').getContext('2d');
    if ($('view').value === 'wipe') {
      const x = Math.round(split * width);
      ctx.drawImage($('before'), 0, 0);
      if (x < width) ctx.drawImage($('after'), x, 0, width - x, height, x, 0, width - x, height);
    } else {
      ctx.drawImage($(flickerShows), 0, 0);
    }
  }

  function showCompareState() {
    const wipe = $('view').value === 'wipe';
    $('split').hidden = !wipe;
    const x = Math.round(split * width);
    $('split').style.left = `${100 * split}%`;
    $('split').setAttribute('aria-valuemax', String(width));
    $('split').setAttribute('aria-valuenow', String(x));
    $('split').setAttribute('aria-valuetext', `before left of x ${x}, after from there`);
    const caption = wipe ? `Wipe: before ◂ x ${x} ▸ after (drag the line, or arrow keys on it)`
                         : `Flicker: ${flickerShows === 'before' ? 'Before' : 'After'} (press F to flip)`;
    $('compare-caption').textContent = caption;
    for (const span of document.querySelectorAll('.zoom-compare')) span.textContent = wipe ? 'Wipe' : flickerShows === 'before' ? 'Before' : 'After';
  }

  const ZOOM_WIDTH = 480, ZOOM_HEIGHT = 320;

  function zoomRegion() {
    const factor = Number($('zoom').value);
    const w = Math.min(width, ZOOM_WIDTH / factor), h = Math.min(height, ZOOM_HEIGHT / factor);
    const x = Math.max(0, Math.min(width - w, Math.round(zoomX - w / 2)));
    const y = Math.max(0, Math.min(height - h, Math.round(zoomY - h / 2)));
    return { x, y, w, h, factor };
  }

  // Pictures each view shows, and those it is drawn from.
  const SHOWN = { pair: ['before', 'after'], wipe: ['compare'], flicker: ['compare'], before: ['before'],
                  after: ['after'], diff: ['diff'] };
  const NEEDS = { pair: ['before', 'after'], wipe: ['before', 'after', 'compare'],
                  flicker: ['before', 'after', 'compare'], before: ['before'], after: ['after'], diff: ['diff'] };
  const visible = () => SHOWN[$('view').value];
  let stale = new Set();

  function drawZoom() {
    const r = zoomRegion();
    for (const name of visible()) {
      const canvas = $(`zoom-${name}`);
      canvas.width = r.w * r.factor;
      canvas.height = r.h * r.factor;
      const ctx = canvas.getContext('2d');
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage($(name), r.x, r.y, r.w, r.h, 0, 0, canvas.width, canvas.height);
    }
    for (const marker of document.querySelectorAll('.marker')) {
      marker.style.left = `${(100 * r.x) / width}%`;
      marker.style.top = `${(100 * r.y) / height}%`;
      marker.style.width = `${(100 * r.w) / width}%`;
      marker.style.height = `${(100 * r.h) / height}%`;
    }
    const label = `${r.factor}:1, x ${r.x} to ${r.x + r.w - 1}, y ${r.y} to ${r.y + r.h - 1}`;
    for (const span of document.querySelectorAll('.zoom-label')) span.textContent = label;
  }

  function drawPicture(name) {
    if (name === 'diff') drawDifference();
    else if (name === 'compare') drawCompare();
    else drawLuma($(name), name === 'before' ? before : after);
    stale.delete(name);
  }

  // After new samples: the pictures in view now, the others when shown.
  function drawAll(newBefore) {
    stale = new Set(['after', 'diff', 'compare', ...(newBefore || stale.has('before') ? ['before'] : [])]);
    for (const name of NEEDS[$('view').value]) if (stale.has(name)) drawPicture(name);
    drawZoom();
    drawScan();
  }

  function showView() {
    const view = $('view').value;
    for (const id of ['pictures', 'zoomed', 'viewer']) $(id).dataset.view = view;
    for (const figure of document.querySelectorAll('#pictures figure, #zoomed figure'))
      figure.hidden = !visible().includes(figure.dataset.picture);
    showCompareState();
    showLegend();
    if (!after) return;
    if (view === 'wipe' || view === 'flicker') stale.add('compare');
    for (const name of NEEDS[view]) if (stale.has(name)) drawPicture(name);
    drawZoom();
  }

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  // ---- rendering: one request at a time, always for the latest state ----

  function changed() {
    keepError = false;
    if (segments) keepSegment();
    if (changedSince === null) changedSince = performance.now();
    showTaps();
    pump();
  }

  async function pump() {
    if (busy || changedSince === null) return;
    busy = true;
    const since = changedSince;
    const started = performance.now();
    changedSince = null;
    const shown = frame;
    try {
      const needSource = shown !== beforeFrame;
      const [source, rendered] = await Promise.all([
        needSource ? api(`/api/source?frame=${shown}`).then(samples) : before,
        api(`/api/render?${settingsQuery({ frame: shown })}`).then(async (res) => ({
          luma: await samples(res),
          timing: res.headers.get('Server-Timing') || '',
        })),
      ]);
      const received = performance.now();
      before = source;
      beforeFrame = shown;
      after = rendered.luma;
      drawAll(needSource);
      const drawn = performance.now();
      await nextFrame();
      const ms = performance.now() - since;
      timing.latencies.push(ms);
      timing.phases.push({ waited: started - since, request: received - started, draw: drawn - received,
                           frame: performance.now() - drawn });
      timing.drawn++;
      document.body.dataset.drawn = String(timing.drawn);
      const filterMs = /dur=([\d.]+)/.exec(rendered.timing);
      if (!keepError) {
        status(`frame ${shown}: drawn ${ms.toFixed(0)} ms after the change` +
               (filterMs ? ` (plug-in ${Number(filterMs[1]).toFixed(1)} ms)` : ''));
      }
      updateProfile();
    } catch (e) {
      timing.errors++;
      status(e.message, true);
    } finally {
      busy = false;
      pump();
    }
  }

  function refuse(text) {
    keepError = true;
    status(text, true);
  }

  // ---- controls ----

  const tapRows = {};                    // tap number -> its row
  const tapOf = (n) => ({ on: byName[`tap${n}`], pos: byName[`t${n}pos`], gain: byName[`t${n}gain`] });
  const taps = () => Array.from({ length: TAP_COUNT }, (_, i) => ({ n: i + 1, ...tapOf(i + 1) }))
    .filter((t) => t.on && t.pos && t.gain);
  const common = (name) => (byName[name] ? values[name] : 0);
  const delayOf = (t) => values[t.pos.name] + common('txpos');
  const strengthOf = (t) => values[t.gain.name] + common('txgain');
  const microseconds = (d) => `${signed(d / SAMPLE_RATE, 2)} µs`;
  const percent = (thousandths) => `${signed(thousandths / 10, 1)} %`;

  // What each position and strength means once the common offsets are added.
  function showTaps() {
    let anyOn = false;
    for (const t of taps()) {
      const on = values[t.on.name] === 1;
      anyOn ||= on;
      tapRows[t.n].classList.toggle('on', on);
      const d = delayOf(t);
      $(`m-${t.pos.name}`).textContent = `delay ${signed(d).replace('+', '')}, ${microseconds(d)}`;
      $(`m-${t.gain.name}`).textContent = `strength ${percent(strengthOf(t))}`;
    }
    if (byName.txpos) $('m-txpos').textContent = `every delay ${signed(values.txpos)}`;
    if (byName.txgain) $('m-txgain').textContent = `every strength ${percent(values.txgain)}`;
    $('first-run').hidden = anyOn || !taps().length;
    drawProfile();
  }

  function setControl(c, value) {
    values[c.name] = value;
    const input = $(`c-${c.name}`);
    if (c.kind === 'check') input.checked = value === 1;
    else {
      input.value = String(value);
      const number = $(`n-${c.name}`);
      number.value = String(value);
      number.setAttribute('aria-invalid', 'false');
      input.closest('.control').classList.remove('invalid');
    }
    input.closest('.control').classList.toggle('changed', value !== c.default);
  }

  function buildControl(c, meaning) {
    const row = document.createElement('div');
    row.className = `control ${c.kind}`;
    row.dataset.name = c.name;
    const label = document.createElement('label');
    label.htmlFor = `c-${c.name}`;
    label.textContent = c.label;
    label.title = `${c.name}; double-click for the default`;
    label.addEventListener('dblclick', () => { setControl(c, c.default); changed(); });
    const range = document.createElement('span');
    range.className = 'range';
    range.id = `r-${c.name}`;
    const input = document.createElement('input');
    input.id = `c-${c.name}`;
    input.name = c.name;

    if (c.kind === 'check') {
      input.type = 'checkbox';
      input.addEventListener('input', () => { setControl(c, input.checked ? 1 : 0); changed(); });
      range.textContent = `default ${c.default ? 'on' : 'off'}`;
      row.append(input, label, range);
    } else {
      input.type = 'range';
      input.min = String(c.min);
      input.max = String(c.max);
      input.step = '1';
      const number = document.createElement('input');
      number.type = 'number';
      number.id = `n-${c.name}`;
      number.min = String(c.min);
      number.max = String(c.max);
      number.step = '1';
      number.setAttribute('aria-label', `${c.label} value`);
      number.setAttribute('aria-describedby', range.id);
      input.addEventListener('input', () => { setControl(c, Number(input.value)); changed(); });
      number.addEventListener('input', () => {
        const v = Number(number.value);
        const ok = number.value !== '' && Number.isInteger(v) && v >= c.min && v <= c.max;
        number.setAttribute('aria-invalid', String(!ok));
        row.classList.toggle('invalid', !ok);
        if (ok) {
          setControl(c, v);
          changed();
        } else {
          const typed = number.value === '' ? 'that' : number.value;
          refuse(`${c.label}: ${typed} refused; it takes whole numbers from ${c.min} to ${c.max}`);
        }
      });
      // Leaving the box puts back the value in force.
      number.addEventListener('change', () => {
        if (number.getAttribute('aria-invalid') === 'true') setControl(c, values[c.name]);
      });
      range.textContent = `${c.min} to ${c.max}, default ${c.default}`;
      const what = document.createElement('span');
      what.className = 'meaning';
      what.id = `m-${c.name}`;
      what.textContent = meaning || '';
      row.append(label, input, number, what, range);
    }
    return row;
  }

  function heading(text) {
    const h = document.createElement('h2');
    h.textContent = text;
    return h;
  }

  // The taps one row each (on/off, position, strength), the common offsets,
  // then the rest in the plug-in's order.
  function buildControls() {
    const form = $('controls');
    const placed = new Set();
    const all = taps();
    if (all.length) {
      form.append(heading('Taps: delay in stream samples, strength in thousandths'));
      for (const t of all) {
        const row = document.createElement('div');
        row.className = 'tap';
        row.dataset.tap = String(t.n);
        row.append(buildControl(t.on), buildControl(t.pos), buildControl(t.gain));
        tapRows[t.n] = row;
        for (const c of [t.on, t.pos, t.gain]) placed.add(c.name);
        form.append(row);
      }
      const shared = ['txpos', 'txgain'].map((n) => byName[n]).filter(Boolean);
      if (shared.length) {
        form.append(heading('Common to every tap'));
        const row = document.createElement('div');
        row.className = 'common';
        for (const c of shared) {
          row.append(buildControl(c));
          placed.add(c.name);
        }
        form.append(row);
      }
    }
    const rest = info.controls.filter((c) => !placed.has(c.name));
    if (rest.length) {
      form.append(heading(all.length ? 'Stream and preview' : 'Settings'));
      const others = document.createElement('div');
      others.className = 'others';
      const checks = document.createElement('div');
      checks.className = 'checks';
      for (const c of rest) (c.kind === 'check' ? checks : others).append(buildControl(c));
      others.append(checks);
      form.append(others);
    }
    for (const c of info.controls) setControl(c, c.value);
    showTaps();
  }

  // ---- where the pointer is ----

  function samplePoint(event, element) {
    const rect = element.getBoundingClientRect();
    return {
      x: Math.max(0, Math.min(width - 1, Math.floor(((event.clientX - rect.left) / rect.width) * width))),
      y: Math.max(0, Math.min(height - 1, Math.floor(((event.clientY - rect.top) / rect.height) * height))),
      fx: ((event.clientX - rect.left) / rect.width) * width,
      fy: ((event.clientY - rect.top) / rect.height) * height,
    };
  }

  function pickZoom(event) {
    const p = samplePoint(event, event.currentTarget);
    zoomX = p.fx;
    zoomY = p.fy;
    setLine(p.y);
    if (after) drawZoom();
  }

  function readout(event) {
    if (!after) return;
    const { x, y } = samplePoint(event, event.currentTarget);
    const i = y * width + x;
    $('readout').textContent = `x ${x}, y ${y}: before ${before[i]}, after ${after[i]}, difference ${after[i] - before[i]}`;
  }

  // ---- wipe and flicker ----

  function setSplit(share) {
    split = Math.max(0, Math.min(1, share));
    showCompareState();
    if (after && $('view').value === 'wipe') {
      drawCompare();
      drawZoom();
    }
  }

  function flick() {
    if ($('view').value !== 'flicker') {
      $('view').value = 'flicker';
    } else {
      flickerShows = flickerShows === 'after' ? 'before' : 'after';
    }
    showView();
  }

  function setUpCompare() {
    const handle = $('split');
    handle.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      event.stopPropagation();
      handle.setPointerCapture(event.pointerId);
      handle.focus();
    });
    handle.addEventListener('pointermove', (event) => {
      if (!handle.hasPointerCapture(event.pointerId)) return;
      const rect = $('compare').getBoundingClientRect();
      setSplit((event.clientX - rect.left) / rect.width);
    });
    handle.addEventListener('click', (event) => event.stopPropagation());
    handle.addEventListener('keydown', (event) => {
      const step = event.shiftKey ? 40 : 4;
      const moves = { ArrowLeft: -step, ArrowRight: step, Home: -width, End: width };
      if (!(event.key in moves)) return;
      event.preventDefault();
      setSplit((Math.round(split * width) + moves[event.key]) / width);
    });
    document.addEventListener('keydown', (event) => {
      if (event.ctrlKey || event.metaKey || event.altKey || (event.key !== 'f' && event.key !== 'F')) return;
      const target = event.target;
      if (target.matches && target.matches('input[type=number], select')) return;
      event.preventDefault();
      flick();
    });
  }

  // ---- scan line ----

  function setLine(y) {
    lineY = Math.max(0, Math.min(height - 1, y));
    $('line').value = String(lineY);
    for (const line of document.querySelectorAll('.pic .line')) line.style.top = `${(100 * (lineY + 0.5)) / height}%`;
    drawScan();
  }

  // A canvas sized to its box at the screen's resolution; returns its context
  // in CSS pixels, or null while the box is hidden.
  function fitCanvas(canvas) {
    const rect = canvas.getBoundingClientRect();
    if (rect.width < 10 || rect.height < 10) return null;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(rect.width * ratio), h = Math.round(rect.height * ratio);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, rect.width, rect.height);
    ctx.font = '11px system-ui, sans-serif';
    return { ctx, w: rect.width, h: rect.height };
  }

  const style = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

  function drawScan() {
    if (!after || $('pane-scan').hidden) return;
    const fit = fitCanvas($('scan'));
    if (!fit) return;
    const { ctx, w, h } = fit;
    const left = 44, right = 8, top = 24, bottom = 18;
    const row = lineY * width;
    let lo = Infinity, hi = -Infinity;
    for (let x = 0; x < width; x++) {
      lo = Math.min(lo, before[row + x], after[row + x]);
      hi = Math.max(hi, before[row + x], after[row + x]);
    }
    const pad = Math.max(16, (hi - lo) * 0.08);
    lo -= pad;
    hi += pad;
    const X = (x) => left + ((x + 0.5) / width) * (w - left - right);
    const Y = (v) => top + (1 - (v - lo) / (hi - lo)) * (h - top - bottom);
    ctx.strokeStyle = style('--line');
    ctx.fillStyle = style('--muted');
    ctx.lineWidth = 1;
    ctx.textAlign = 'right';
    for (const v of [Math.ceil(lo / 256) * 256, Math.floor(hi / 256) * 256, Math.round((lo + hi) / 512) * 256]) {
      ctx.beginPath();
      ctx.moveTo(left, Y(v));
      ctx.lineTo(w - right, Y(v));
      ctx.stroke();
      ctx.fillText(String(v), left - 4, Y(v) + 4);
    }
    ctx.textAlign = 'center';
    for (let x = 0; x < width; x += 120) ctx.fillText(String(x), X(x), h - 4);
    // The zoomed region's columns, for finding the same edges there.
    const r = zoomRegion();
    ctx.fillStyle = 'rgba(240, 180, 41, 0.08)';
    ctx.fillRect(X(r.x - 0.5), top, X(r.x + r.w - 0.5) - X(r.x - 0.5), h - top - bottom);
    for (const [samplesOf, colour] of [[before, style('--before')], [after, style('--accent')]]) {
      ctx.strokeStyle = colour;
      ctx.beginPath();
      for (let x = 0; x < width; x++) ctx[x ? 'lineTo' : 'moveTo'](X(x), Y(samplesOf[row + x]));
      ctx.stroke();
    }
    ctx.textAlign = 'left';
    ctx.fillStyle = style('--before');
    ctx.fillText(`before, line ${lineY}`, left, 14);
    ctx.fillStyle = style('--accent');
    ctx.fillText('after', left + 100, 14);
    ctx.fillStyle = style('--muted');
    ctx.fillText('12-bit luma along the line; an echo shows as a displaced copy of each edge', left + 150, 14);
  }

  // ---- echo profile ----

  let profile = null, profileKey = '', profileBusy = false, profileError = '';
  let cursor = null;  // delay the keyboard cursor is on
  let dragging = null;
  const STREAM_NAMES = ['syncpos', 'synclv', 'hsync'];
  const PROFILE_MARGIN = { left: 44, right: 10, top: 20, bottom: 30 };

  // The profile depends on the frame and the stream's settings only.
  async function updateProfile() {
    if (!info || profileBusy) return;
    const key = `${frame}:${STREAM_NAMES.map((n) => values[n]).join(',')}`;
    if (key === profileKey) return;
    profileBusy = true;
    try {
      const res = await api(`/api/profile?${settingsQuery({ frame })}`);
      profile = await res.json();
      profileKey = key;
      profileError = '';
      timing.profile = profile;
      drawProfile();
    } catch (e) {
      // Shown where the profile would be: the pictures still work.
      profile = null;
      profileKey = key;
      profileError = e.message;
      drawProfile();
    } finally {
      profileBusy = false;
    }
    // Settings that changed while it was computed.
    if (`${frame}:${STREAM_NAMES.map((n) => values[n]).join(',')}` !== profileKey) updateProfile();
  }

  function profileGeometry() {
    const rect = $('profile').getBoundingClientRect();
    const m = PROFILE_MARGIN;
    const first = profile ? profile.first : -150, last = profile ? profile.first + profile.score.length - 1 : 550;
    const span = last - first;
    return {
      rect, first, last,
      x: (d) => m.left + ((d - first) / span) * (rect.width - m.left - m.right),
      delay: (px) => Math.round(first + ((px - m.left) / (rect.width - m.left - m.right)) * span),
    };
  }
  timing.profileX = (delay) => profileGeometry().x(delay);
  // True once the profile shown is the one for the current frame and settings.
  timing.profileSettled = () => !profileBusy && profile !== null &&
    profileKey === `${frame}:${STREAM_NAMES.map((n) => values[n]).join(',')}`;

  const scoreAt = (d) => (profile ? profile.score[d - profile.first] || 0 : 0);
  const isDetail = (d) => profile && Math.abs(d) < profile.minAbsDelay;

  function drawProfile() {
    if ($('pane-profile').hidden) return;
    const fit = fitCanvas($('profile'));
    if (!fit) return;
    const { ctx, w, h } = fit;
    const m = PROFILE_MARGIN;
    const g = profileGeometry();
    const bottom = h - m.bottom;
    ctx.fillStyle = style('--muted');
    if (!profile) {
      if (profileError) ctx.fillStyle = style('--error');
      ctx.fillText(profileError ? `no echo profile: ${profileError}` : 'computing the echo profile…', m.left, m.top + 14);
      return;
    }
    let top = 0;
    for (let d = g.first; d <= g.last; d++) if (!isDetail(d)) top = Math.max(top, scoreAt(d));
    top = top > 0 ? top * 1.15 : 1;
    const Y = (s) => bottom - (Math.min(s, top) / top) * (bottom - m.top);
    // Axes: delays every 50 samples, microseconds under every 100.
    ctx.strokeStyle = style('--line');
    ctx.lineWidth = 1;
    ctx.textAlign = 'center';
    for (let d = Math.ceil(g.first / 50) * 50; d <= g.last; d += 50) {
      ctx.beginPath();
      ctx.moveTo(g.x(d), m.top);
      ctx.lineTo(g.x(d), bottom);
      ctx.stroke();
      // The first label would run into the next.
      if (d - g.first < 25) continue;
      ctx.fillText(d % 100 === 0 ? `${minus(d)} · ${minus((d / SAMPLE_RATE).toFixed(1))} µs` : minus(d), g.x(d), bottom + 13);
    }
    ctx.textAlign = 'right';
    const digits = Math.max(1, Math.min(4, 1 - Math.floor(Math.log10(100 * top))));
    for (const s of [0, top / 2, top / 1.15]) ctx.fillText(`${(100 * s).toFixed(digits)}%`, m.left - 4, Y(s) + 4);
    ctx.textAlign = 'left';
    ctx.fillText('delay, stream samples at 13.5 MHz', m.left, h - 3);
    ctx.fillText('how much sparser one tap at each delay makes the row detail (less its mirror delay); click a peak for a tap, drag a marker to move one', m.left + 4, 12);
    // Delays so short they are the picture's own detail.
    ctx.fillStyle = 'rgba(255, 255, 255, 0.05)';
    const dz = profile.minAbsDelay - 0.5;
    ctx.fillRect(g.x(-dz), m.top, g.x(dz) - g.x(-dz), bottom - m.top);
    // The taps that are on, numbered.
    ctx.textAlign = 'center';
    for (const t of taps()) {
      if (values[t.on.name] !== 1) continue;
      const x = g.x(delayOf(t));
      ctx.strokeStyle = 'rgba(240, 180, 41, 0.75)';
      ctx.lineWidth = dragging === t ? 3 : 2;
      ctx.beginPath();
      ctx.moveTo(x, m.top);
      ctx.lineTo(x, bottom);
      ctx.stroke();
      ctx.fillStyle = style('--accent');
      ctx.beginPath();
      ctx.arc(x, m.top, 7, 0, 2 * Math.PI);
      ctx.fill();
      ctx.fillStyle = '#1c1d1f';
      ctx.fillText(String(t.n), x, m.top + 4);
    }
    // The evidence, over the markers: a tap on a peak leaves it visible.
    ctx.fillStyle = 'rgba(108, 182, 255, 0.25)';
    ctx.strokeStyle = style('--before');
    ctx.beginPath();
    ctx.moveTo(g.x(g.first), bottom);
    for (let d = g.first; d <= g.last; d++) ctx.lineTo(g.x(d), Y(isDetail(d) ? 0 : scoreAt(d)));
    ctx.lineTo(g.x(g.last), bottom);
    ctx.fill();
    ctx.stroke();
    if (cursor !== null) {
      ctx.strokeStyle = style('--text');
      ctx.setLineDash([3, 3]);
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(g.x(cursor), m.top);
      ctx.lineTo(g.x(cursor), bottom);
      ctx.stroke();
      ctx.setLineDash([]);
    }
  }

  function describeDelay(d) {
    if (!profile) return '';
    if (isDetail(d)) return `delay ${d}: picture detail, not an echo`;
    const s = profile.strength[d - profile.first];
    return `delay ${minus(d)} (${microseconds(d)}): ${(100 * scoreAt(d)).toPrecision(2)} % sparser than at ${minus(-d)}; ` +
           `tap strength ${minus(s)} (${percent(s)})`;
  }

  // The highest score within a few samples: a click need not hit the peak.
  function peakNear(d) {
    let best = d;
    for (let k = d - 6; k <= d + 6; k++) {
      if (!profile || k < profile.first || k >= profile.first + profile.score.length || isDetail(k)) continue;
      if (isDetail(best) || scoreAt(k) > scoreAt(best)) best = k;
    }
    return best;
  }

  const clamp = (c, v) => Math.max(c.min, Math.min(c.max, v));

  // Turns on the first tap that is off, at this delay with the strength that
  // removes most there.
  function tapAt(delay) {
    const free = taps().find((t) => values[t.on.name] !== 1);
    if (!free) {
      refuse('every tap is on: turn one off to place another');
      return;
    }
    const wanted = profile ? profile.strength[delay - profile.first] : 0;
    const pos = clamp(free.pos, delay - common('txpos'));
    const gain = clamp(free.gain, wanted - common('txgain'));
    setControl(free.on, 1);
    setControl(free.pos, pos);
    setControl(free.gain, gain);
    changed();
    const held = pos + common('txpos') !== delay || gain + common('txgain') !== wanted;
    $('pane-readout').textContent = `${free.on.label} set at delay ${delay}` +
      (held ? ` (held to the sliders' ranges: delay ${pos + common('txpos')}, strength ${gain + common('txgain')})` : '');
  }

  function markerAt(px) {
    const g = profileGeometry();
    let found = null, distance = 6;
    for (const t of taps()) {
      if (values[t.on.name] !== 1) continue;
      const dx = Math.abs(g.x(delayOf(t)) - px);
      if (dx <= distance) {
        found = t;
        distance = dx;
      }
    }
    return found;
  }

  function setUpProfile() {
    const canvas = $('profile');
    let pressed = null;
    canvas.addEventListener('pointerdown', (event) => {
      const px = event.clientX - canvas.getBoundingClientRect().left;
      pressed = { px, tap: markerAt(px) };
      if (pressed.tap) {
        dragging = pressed.tap;
        canvas.setPointerCapture(event.pointerId);
      }
    });
    canvas.addEventListener('pointermove', (event) => {
      const px = event.clientX - canvas.getBoundingClientRect().left;
      const d = profileGeometry().delay(px);
      $('pane-readout').textContent = describeDelay(Math.max(profileGeometry().first, Math.min(profileGeometry().last, d)));
      canvas.style.cursor = dragging || markerAt(px) ? 'ew-resize' : 'crosshair';
      if (!dragging) return;
      const pos = clamp(dragging.pos, d - common('txpos'));
      if (pos !== values[dragging.pos.name]) {
        setControl(dragging.pos, pos);
        changed();
      }
    });
    canvas.addEventListener('pointerup', (event) => {
      const px = event.clientX - canvas.getBoundingClientRect().left;
      if (pressed && !pressed.tap && Math.abs(px - pressed.px) < 4 && profile) {
        const g = profileGeometry();
        const d = g.delay(px);
        if (d >= g.first && d <= g.last) tapAt(peakNear(d));
      }
      pressed = null;
      dragging = null;
      drawProfile();
    });
    canvas.addEventListener('blur', () => {
      cursor = null;
      drawProfile();
    });
    canvas.addEventListener('keydown', (event) => {
      if (!profile) return;
      const g = profileGeometry();
      const step = event.shiftKey ? 10 : 1;
      const moves = { ArrowLeft: -step, ArrowRight: step };
      if (event.key in moves || event.key === 'Home' || event.key === 'End') {
        event.preventDefault();
        const from = cursor === null ? 0 : cursor;
        cursor = event.key === 'Home' ? g.first : event.key === 'End' ? g.last : from + moves[event.key];
        cursor = Math.max(g.first, Math.min(g.last, cursor));
        $('pane-readout').textContent = describeDelay(cursor);
        drawProfile();
      } else if ((event.key === 'Enter' || event.key === ' ') && cursor !== null) {
        event.preventDefault();
        if (isDetail(cursor)) refuse(`delay ${cursor} is picture detail: taps go ${profile.minAbsDelay} or more from 0`);
        else tapAt(cursor);
      }
    });
  }

  // ---- the lower views ----

  function showPane(name) {
    for (const tab of document.querySelectorAll('.tabs [role=tab]')) {
      const on = tab.id === `tab-${name}`;
      tab.setAttribute('aria-selected', String(on));
      $(tab.getAttribute('aria-controls')).hidden = !on;
    }
    $('pane-readout').textContent = '';
    drawProfile();
    drawScan();
  }

  // ---- schedule ----

  function segmentOf(n) {
    let lo = 0, hi = segments.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (segments[mid].first <= n) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // The segment's settings are no longer the estimate once edited, so its
  // confidence is not saved with them.
  function keepSegment() {
    const seg = segments[current];
    if (info.controls.every((c) => seg.values[c.name] === values[c.name])) return;
    for (const c of info.controls) seg.values[c.name] = values[c.name];
    seg.confidence = null;
    seg.edited = true;
    markCurrent();
  }

  function followFrame() {
    const k = segmentOf(frame);
    if (k === current) return;
    current = k;
    for (const c of info.controls) setControl(c, segments[k].values[c.name]);
    markCurrent();
  }

  const lastOf = (k) => (k + 1 < segments.length ? segments[k + 1].first : info.frames) - 1;
  // The width of the range input's thumb, which the bands line up with.
  const thumbWidth = () => parseFloat(getComputedStyle($('segments')).getPropertyValue('--thumb')) || 16;

  // The frame under a point of the strip, as the range input maps it.
  function frameAt(clientX) {
    const rect = $('segments').getBoundingClientRect(), thumb = thumbWidth();
    const share = (clientX - rect.left - thumb / 2) / Math.max(1, rect.width - thumb);
    return Math.round(Math.max(0, Math.min(1, share)) * Math.max(1, info.frames - 1));
  }

  // The bands and edges on the scrubber, by segment (no edge for the first):
  // kept across changes and updated only where a change reaches, since a
  // tape's schedule has thousands. Segments past the clip have none.
  let bands = [], edges = [];
  let marked = null;  // the band and edge marked current

  function makeBand() {
    const band = document.createElement('button');
    band.type = 'button';
    band.className = 'segment';
    band.tabIndex = -1;
    band.addEventListener('click', () => goTo(segments[bands.indexOf(band)].first));
    const describe = () => { band.title = describeSegment(bands.indexOf(band)); };
    band.addEventListener('pointerenter', describe);
    band.addEventListener('focus', describe);
    return band;
  }

  function makeEdge() {
    const edge = document.createElement('span');
    edge.className = 'edge';
    edge.tabIndex = -1;
    edge.setAttribute('role', 'slider');
    edge.title = 'Drag, or use the arrow keys, to move where this segment starts';
    edge.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      edge.setPointerCapture(event.pointerId);
      edge.focus();
    });
    edge.addEventListener('pointermove', (event) => {
      if (!edge.hasPointerCapture(event.pointerId)) return;
      const k = edges.indexOf(edge), f = frameAt(event.clientX);
      const { min, max } = edgeRange(k);
      if (f !== segments[k].first) moveBoundary(k, Math.max(min, Math.min(max, f)));
    });
    edge.addEventListener('keydown', (event) => {
      const k = edges.indexOf(edge);
      const { min, max } = edgeRange(k);
      const step = event.shiftKey ? 10 : 1;
      const moves = { ArrowLeft: -step, ArrowDown: -step, ArrowRight: step, ArrowUp: step, PageDown: -10, PageUp: 10 };
      let f;
      if (event.key in moves) f = segments[k].first + moves[event.key];
      else if (event.key === 'Home') f = min;
      else if (event.key === 'End') f = max;
      else return;
      event.preventDefault();
      f = Math.max(min, Math.min(max, f));
      if (f !== segments[k].first) moveBoundary(k, f);
    });
    edge.addEventListener('focus', () => labelEdge(edges.indexOf(edge)));
    return edge;
  }

  // Elements for a new segment k, before those of the one that follows.
  function insertElements(k) {
    if (segments[k].first >= info.frames) return;
    const band = makeBand(), edge = k > 0 ? makeEdge() : null;
    if (k < bands.length) $('segments').insertBefore(band, bands[k]);
    else $('segments').append(band);
    if (edge) band.after(edge);
    bands.splice(k, 0, band);
    edges.splice(k, 0, edge);
  }

  function removeElements(k) {
    if (k >= bands.length) return;
    bands[k].remove();
    if (edges[k]) edges[k].remove();
    bands.splice(k, 1);
    edges.splice(k, 1);
  }

  // Every band and edge anew: at the start.
  function buildSegments() {
    const strip = $('segments');
    strip.replaceChildren();
    bands = [];
    edges = [];
    marked = null;
    segments.forEach((seg, k) => insertElements(k));
    for (let k = 0; k < bands.length; k++) place(k);
    strip.hidden = false;
    markCurrent();
  }

  // Where segment k's band and edge go, and what they say.
  function place(k) {
    if (k < 0 || k >= bands.length) return;
    const span = Math.max(1, info.frames - 1);
    // Where the thumb's centre is at frame n, as the range input draws it; a
    // band reaches half a frame either side of its frames, the track's ends
    // at the first and the last.
    const at = (n) => {
      if (n <= 0) return '0%';
      if (n >= span) return '100%';
      const a = n / span;
      return `calc(${100 * a}% + ${0.5 - a} * var(--thumb))`;
    };
    const seg = segments[k], band = bands[k];
    band.textContent = String(seg.first);
    const from = seg.first === 0 ? 0 : seg.first - 0.5, to = lastOf(k) >= span ? span : lastOf(k) + 0.5;
    band.style.left = at(from);
    band.style.width = `calc(${at(to)} - ${at(from)})`;
    band.classList.toggle('edited', Boolean(seg.edited));
    if (edges[k]) {
      edges[k].style.left = at(from);
      labelEdge(k);
    }
  }

  function labelEdge(k) {
    const edge = edges[k];
    if (!edge) return;
    const { min, max } = edgeRange(k);
    edge.setAttribute('aria-label', `First frame of segment ${k + 1}`);
    edge.setAttribute('aria-valuemin', String(min));
    edge.setAttribute('aria-valuemax', String(max));
    edge.setAttribute('aria-valuenow', String(segments[k].first));
  }

  // Where the start of segment k can go: after the one before, before the next.
  function edgeRange(k) {
    return { min: segments[k - 1].first + 1, max: Math.min(lastOf(k), info.frames - 1) };
  }

  function describeSegment(k) {
    const seg = segments[k];
    const last = Math.min(lastOf(k), info.frames - 1);
    return `segment ${k + 1} of ${segments.length}, frames ${seg.first} to ${last}` +
      (seg.edited ? ', edited' : seg.confidence === null ? '' : `, confidence ${seg.confidence.toFixed(2)}`);
  }

  // The current segment's band and edge marked and in the tab order, no
  // other; its description above the controls.
  function markCurrent() {
    const band = bands[current] || null, edge = edges[current] || null;
    if (marked && (marked.band !== band || marked.edge !== edge)) {
      marked.band?.classList.remove('current');
      marked.band?.setAttribute('aria-current', 'false');
      if (marked.band) marked.band.tabIndex = -1;
      if (marked.edge) marked.edge.tabIndex = -1;
    }
    marked = { band, edge };
    if (band) {
      band.classList.add('current');
      band.classList.toggle('edited', Boolean(segments[current].edited));
      band.setAttribute('aria-current', 'true');
      band.tabIndex = 0;
    }
    if (edge) {
      edge.tabIndex = 0;
      labelEdge(current);
    }
    $('segment').hidden = false;
    $('segment').textContent = `Editing ${describeSegment(current)}`;
    showSegmentTools();
  }

  // Split, Remove and the first frame, for the segment the frame is in; with
  // no schedule, the whole clip is one segment to split.
  function showSegmentTools() {
    const k = segments ? current : 0, first = segments ? segments[k].first : 0;
    const split = $('segment-split'), remove = $('segment-remove'), box = $('segment-first');
    split.textContent = `Split at frame ${frame}`;
    split.disabled = frame === first;
    split.title = split.disabled
      ? 'The frame shown is where this segment starts: move to another frame to split there'
      : `Frames ${frame} on get a segment of their own, with the same settings to start with`;
    remove.disabled = !segments || k === 0;
    remove.title = remove.disabled ? 'The first segment stays: it starts the clip'
      : `Remove segment ${k + 1}: segment ${k} takes its frames and keeps its settings`;
    box.disabled = remove.disabled;
    box.value = String(first);
    box.setAttribute('aria-invalid', 'false');
    if (segments && k > 0) {
      const { min, max } = edgeRange(k);
      box.min = String(min);
      box.max = String(max);
    }
    if (!segments) $('segment').textContent = 'One set of settings for the whole clip';
  }

  function goTo(n) {
    $('frame').value = String(n);
    $('frame').dispatchEvent(new Event('input'));
  }

  // ---- changing the segments ----

  // Every split, removal and move is checked by the server first, which
  // refuses what could not be saved. One at a time; while one is checked,
  // only the latest of those asked for since waits.
  let boundaryBusy = false, boundaryNext = null;
  timing.boundaries = 0;
  timing.boundariesSettled = () => !boundaryBusy && !boundaryNext;

  function changeBoundaries(change) {
    boundaryNext = change;
    pumpBoundaries();
  }

  async function pumpBoundaries() {
    if (boundaryBusy || !boundaryNext) return;
    boundaryBusy = true;
    const change = boundaryNext;
    boundaryNext = null;
    try {
      // null: the segment changed went meanwhile.
      const firsts = change.firsts((segments || [{ first: 0 }]).map((seg) => seg.first));
      if (firsts) {
        await api('/api/boundaries', { method: 'POST', body: JSON.stringify({ firsts }) });
        change.apply();
      }
    } catch (e) {
      // Nothing was changed: the box shows the frame in force again.
      refuse(e.message);
      showSegmentTools();
    } finally {
      boundaryBusy = false;
      timing.boundaries++;
      pumpBoundaries();
    }
  }

  // The segment the frame is in is looked up again, and the frame drawn with
  // its settings.
  function refollow() {
    current = -1;
    followFrame();
    changed();
  }

  function splitHere() {
    const at = frame;
    changeBoundaries({
      firsts: (firsts) => [...firsts.filter((f) => f < at), at, ...firsts.filter((f) => f > at)],
      apply: () => {
        if (!segments) {
          segments = [{ first: 0, values: { ...values }, confidence: null, edited: false }];
          current = 0;
          buildSegments();
          showSaveState();
        }
        const k = segmentOf(at), seg = segments[k];
        segments.splice(k + 1, 0, { ...seg, first: at, values: { ...seg.values } });
        insertElements(k + 1);
        for (const j of [k, k + 1, k + 2]) place(j);
        current = k + 1;
        markCurrent();
        status(`split segment ${k + 1} at frame ${at}: segments ${k + 1} and ${k + 2} have its settings` +
               (info.saveSchedule ? '' : '; to save the schedule, start corvellanite tune with --save-schedule PATH'));
      },
    });
  }

  // A change asked for while another is checked finds its segment by itself,
  // not by a place in the list or a frame that may have moved meanwhile.
  function removeCurrent() {
    const seg = segments[current];
    changeBoundaries({
      firsts: (firsts) => (segments.includes(seg) ? firsts.filter((f, k) => segments[k] !== seg) : null),
      apply: () => {
        const k = segments.indexOf(seg), focused = $('segments').contains(document.activeElement);
        segments.splice(k, 1);
        removeElements(k);
        for (const j of [k - 1, k]) place(j);
        refollow();
        if (focused) bands[current]?.focus();
      },
    });
  }

  // Moves where segment k starts, and shows that frame.
  function moveBoundary(k, to) {
    const seg = segments[k];
    changeBoundaries({
      firsts: (firsts) => (segments.includes(seg) ? firsts.map((f, j) => (segments[j] === seg ? to : f)) : null),
      apply: () => {
        seg.first = to;
        const k = segments.indexOf(seg);
        for (const j of [k - 1, k, k + 1]) place(j);
        $('frame').value = String(to);
        frame = to;
        $('frame-number').textContent = `${frame} (last ${info.frames - 1})`;
        refollow();
      },
    });
  }

  function setUpSegmentTools() {
    $('segment-split').addEventListener('click', splitHere);
    $('segment-remove').addEventListener('click', removeCurrent);
    const box = $('segment-first');
    box.addEventListener('change', () => {
      const v = Number(box.value);
      if (box.value === '' || !Number.isInteger(v)) {
        box.setAttribute('aria-invalid', 'true');
        refuse(`first frame: ${box.value || 'that'} refused; it takes a frame number`);
        return;
      }
      if (v !== segments[current].first) moveBoundary(current, v);
    });
    showSegmentTools();
  }

  function showSaveState() {
    const saveButton = $('save');
    if (segments) {
      // Without a path the server says how to get one.
      saveButton.disabled = false;
      $('save-path').textContent = info.saveSchedule
        ? `Save writes the schedule, every segment, to ${info.saveSchedule}`
        : 'To save the schedule, start corvellanite tune with --save-schedule PATH.';
    } else if (info.save) {
      saveButton.disabled = false;
      $('save-path').textContent = `Save writes ${info.save}`;
    } else {
      saveButton.disabled = true;
      $('save-path').textContent = 'To save, start corvellanite tune with --save-settings PATH.';
    }
  }

  // Each segment's values that differ from the defaults: the server starts
  // every segment from them, as a schedule file does.
  function scheduleBody() {
    return JSON.stringify({
      segments: segments.map((seg) => {
        const changes = {};
        for (const c of info.controls) if (seg.values[c.name] !== c.default) changes[c.name] = seg.values[c.name];
        return { first: seg.first, values: changes, confidence: seg.confidence };
      }),
    });
  }

  // ---- actions ----

  async function save() {
    try {
      if (segments) {
        const res = await api('/api/schedule', { method: 'POST', body: scheduleBody() });
        const saved = await res.json();
        status(`saved the schedule, ${saved.segments} segment${saved.segments === 1 ? '' : 's'}, to ${saved.path}`);
        return;
      }
      const res = await api(`/api/save?${settingsQuery()}`, { method: 'POST' });
      status(`saved to ${(await res.json()).path}`);
    } catch (e) {
      status(e.message, true);
    }
  }

  // With a schedule, from the frames of the segment shown, and into that
  // segment even if the frame has moved on meanwhile.
  async function estimate() {
    const button = $('estimate');
    button.disabled = true;
    const seg = segments ? segments[current] : null;
    const range = seg ? { first: seg.first, last: Math.min(lastOf(current), info.frames - 1) } : {};
    status(seg ? `estimating the echoes from frames ${range.first} to ${range.last}…`
               : 'estimating the echoes from the clip…');
    try {
      const res = await api(`/api/estimate?${settingsQuery(range)}`);
      const found = (await res.json()).values;
      if (seg && seg !== segments[current]) {
        if (!segments.includes(seg)) throw new Error('the segment estimated was removed meanwhile: estimate again');
        for (const c of info.controls) seg.values[c.name] = found[c.name];
        seg.confidence = null;
        seg.edited = true;
        place(segments.indexOf(seg));
        markCurrent();
        status(`estimated ${describeSegment(segments.indexOf(seg))}`);
        return;
      }
      for (const c of info.controls) setControl(c, found[c.name]);
      changed();
    } catch (e) {
      status(e.message, true);
    } finally {
      button.disabled = false;
    }
  }

  async function start() {
    info = await (await api('/api/controls')).json();
    for (const c of info.controls) byName[c.name] = c;
    width = info.width;
    height = info.height;
    zoomX = width / 2;
    zoomY = height / 2;
    document.title = `${info.clip} · ${info.name} tune`;
    $('title').textContent = info.name;
    $('clip').textContent = `${info.clip}, ${info.frames} frame${info.frames === 1 ? '' : 's'} of ${width} × ${height}` +
                            ` · ${info.information}`;
    $('clip').title = $('clip').textContent;
    for (const name of ['before', 'after', 'diff', 'compare']) {
      const canvas = $(name);
      canvas.width = width;
      canvas.height = height;
      canvas.addEventListener('click', pickZoom);
      canvas.addEventListener('mousemove', readout);
    }
    const scrubber = $('frame');
    scrubber.max = String(info.frames - 1);
    scrubber.disabled = info.frames < 2;
    scrubber.addEventListener('input', () => {
      frame = Number(scrubber.value);
      if (segments) followFrame();
      showSegmentTools();
      $('frame-number').textContent = `${frame} (last ${info.frames - 1})`;
      changed();
    });
    $('frame-number').textContent = `0 (last ${info.frames - 1})`;
    $('view').addEventListener('change', showView);
    $('gain').addEventListener('change', () => {
      stale.add('diff');
      showView();
    });
    $('zoom').addEventListener('change', () => {
      if (after) drawZoom();
      drawScan();
    });
    $('line').max = String(height - 1);
    $('line').addEventListener('input', () => {
      const y = Number($('line').value);
      if (Number.isInteger(y) && y >= 0 && y < height) setLine(y);
    });
    for (const tab of document.querySelectorAll('.tabs [role=tab]'))
      tab.addEventListener('click', () => showPane(tab.id.slice(4)));
    setUpCompare();
    setUpProfile();
    new ResizeObserver(() => { drawProfile(); drawScan(); }).observe($('lower'));

    buildControls();
    if (info.segments) {
      segments = info.segments.map((seg) => ({ ...seg, values: { ...seg.values }, edited: false }));
      for (const c of info.controls) setControl(c, segments[0].values[c.name]);
      buildSegments();
    }
    setUpSegmentTools();
    setLine(Math.round(height / 2));
    showView();
    $('reset').addEventListener('click', () => {
      for (const c of info.controls) setControl(c, c.default);
      changed();
    });
    $('save').addEventListener('click', save);
    showSaveState();
    if (!info.estimate) $('first-run').textContent = 'No tap is on, so after equals before: turn on a tap, or click a peak of the echo profile below.';
    if (info.estimate) {
      $('estimate').hidden = false;
      $('estimate').addEventListener('click', estimate);
    }
    changed();
  }

  start().catch((e) => status(e.message, true));
})();
