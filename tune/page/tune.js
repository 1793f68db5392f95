'use strict';
// The tuning page: fetches the controls the plug-in declares, and after each
// change asks the server to render the frame through the plug-in; the
// pictures arrive as raw 16-bit luma samples, so the difference view works
// at the filter's own precision.
(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const $ = (id) => document.getElementById(id);

  let info = null;                       // /api/controls
  const values = {};                     // short name -> value
  let frame = 0;
  let before = null, after = null;       // Int16Array samples
  let beforeFrame = -1;
  let width = 0, height = 0;
  let zoomX = 0, zoomY = 0;              // centre of the zoomed region, in samples
  let busy = false;                      // a render is on its way
  let changedSince = null;               // when the oldest change not yet drawn was made

  // What the browser tests read: the time from each change to its picture.
  // settled() is true once every change has been drawn.
  const timing = { latencies: [], phases: [], drawn: 0, errors: 0, settled: () => !busy && changedSince === null };
  window.corvTune = timing;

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

  const ZOOM_WIDTH = 480, ZOOM_HEIGHT = 320;

  function zoomRegion() {
    const factor = Number($('zoom').value);
    const w = Math.min(width, ZOOM_WIDTH / factor), h = Math.min(height, ZOOM_HEIGHT / factor);
    const x = Math.max(0, Math.min(width - w, Math.round(zoomX - w / 2)));
    const y = Math.max(0, Math.min(height - h, Math.round(zoomY - h / 2)));
    return { x, y, w, h, factor };
  }

  // The pictures the chosen view shows; the others are drawn when shown.
  const VIEWS = { pair: ['before', 'after'], before: ['before'], after: ['after'], diff: ['diff'] };
  const visible = () => VIEWS[$('view').value];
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
    else drawLuma($(name), name === 'before' ? before : after);
    stale.delete(name);
  }

  // After new samples: the visible pictures now, the hidden ones when shown.
  function drawAll(newBefore) {
    stale = new Set(['after', 'diff', ...(newBefore || stale.has('before') ? ['before'] : [])]);
    for (const name of visible()) drawPicture(name);
    drawZoom();
  }

  function showView() {
    $('pictures').dataset.view = $('view').value;
    $('zoomed').dataset.view = $('view').value;
    if (!after) return;
    for (const name of visible()) if (stale.has(name)) drawPicture(name);
    drawZoom();
  }

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  // ---- rendering: one request at a time, always for the latest state ----


  function changed() {
    if (changedSince === null) changedSince = performance.now();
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
      status(`frame ${shown}: drawn ${ms.toFixed(0)} ms after the change` +
             (filterMs ? ` (plug-in ${Number(filterMs[1]).toFixed(1)} ms)` : ''));
    } catch (e) {
      timing.errors++;
      status(e.message, true);
    } finally {
      busy = false;
      pump();
    }
  }

  // ---- controls ----

  function setControl(c, value) {
    values[c.name] = value;
    const input = $(`c-${c.name}`);
    if (c.kind === 'check') input.checked = value === 1;
    else {
      input.value = String(value);
      $(`n-${c.name}`).value = String(value);
    }
    input.closest('.control').classList.toggle('changed', value !== c.default);
  }

  function buildControls() {
    const form = $('controls');
    let previousKind = null;
    for (const c of info.controls) {
      const row = document.createElement('div');
      row.className = `control ${c.kind}`;
      row.dataset.name = c.name;
      if (previousKind && previousKind !== c.kind) row.classList.add('group');
      previousKind = c.kind;

      const label = document.createElement('label');
      label.htmlFor = `c-${c.name}`;
      label.textContent = c.label;
      label.title = `${c.name}; double-click for the default`;
      label.addEventListener('dblclick', () => { setControl(c, c.default); changed(); });
      const range = document.createElement('span');
      range.className = 'range';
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
        input.addEventListener('input', () => { setControl(c, Number(input.value)); changed(); });
        number.addEventListener('input', () => {
          const v = Number(number.value);
          if (number.value !== '' && Number.isInteger(v) && v >= c.min && v <= c.max) {
            setControl(c, v);
            changed();
          }
        });
        number.addEventListener('change', () => setControl(c, values[c.name]));
        range.textContent = `${c.min} to ${c.max}, default ${c.default}`;
        row.append(label, input, number, range);
      }
      form.append(row);
      setControl(c, c.value);
    }
  }

  function pickZoom(event) {
    const rect = event.currentTarget.getBoundingClientRect();
    zoomX = ((event.clientX - rect.left) / rect.width) * width;
    zoomY = ((event.clientY - rect.top) / rect.height) * height;
    if (after) drawZoom();
  }

  function readout(event) {
    if (!after) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const x = Math.min(width - 1, Math.floor(((event.clientX - rect.left) / rect.width) * width));
    const y = Math.min(height - 1, Math.floor(((event.clientY - rect.top) / rect.height) * height));
    const i = y * width + x;
    $('readout').textContent = `x ${x}, y ${y}: before ${before[i]}, after ${after[i]}, difference ${after[i] - before[i]}`;
  }

  async function save() {
    try {
      const res = await api(`/api/save?${settingsQuery()}`, { method: 'POST' });
      status(`saved to ${(await res.json()).path}`);
    } catch (e) {
      status(e.message, true);
    }
  }

  async function estimate() {
    const button = $('estimate');
    button.disabled = true;
    status('estimating the echoes from the clip…');
    try {
      const res = await api(`/api/estimate?${settingsQuery()}`);
      const found = (await res.json()).values;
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
    width = info.width;
    height = info.height;
    zoomX = width / 2;
    zoomY = height / 2;
    document.title = `${info.clip} · ${info.name} tune`;
    $('title').textContent = info.name;
    $('clip').textContent = `${info.clip}, ${info.frames} frame${info.frames === 1 ? '' : 's'} of ${width} × ${height}` +
                            ` · ${info.information}`;
    for (const name of ['before', 'after', 'diff']) {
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
      $('frame-number').textContent = `${frame} of ${info.frames - 1}`;
      changed();
    });
    $('frame-number').textContent = `0 of ${info.frames - 1}`;
    $('view').addEventListener('change', showView);
    $('gain').addEventListener('change', () => {
      stale.add('diff');
      showView();
    });
    $('zoom').addEventListener('change', () => { if (after) drawZoom(); });

    buildControls();
    $('reset').addEventListener('click', () => {
      for (const c of info.controls) setControl(c, c.default);
      changed();
    });
    const saveButton = $('save');
    if (info.save) {
      $('save-path').textContent = `Save writes ${info.save}`;
      saveButton.addEventListener('click', save);
    } else {
      saveButton.disabled = true;
      $('save-path').textContent = 'To save, start corvellanite tune with --save-settings PATH.';
    }
    if (info.estimate) {
      $('estimate').hidden = false;
      $('estimate').addEventListener('click', estimate);
    }
    changed();
  }

  start().catch((e) => status(e.message, true));
})();
