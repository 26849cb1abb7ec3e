// The page: models chosen or dropped are converted one after another by the library in the
// WebAssembly module, each shown with what the program prints for it, offered for download
// alone or in one zip, and drawn in the preview from the MD2 bytes written.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const WRITTEN = 0, NOT_A_MODEL = 1, FATAL = 2;  // velmora_web_status

  const page = {
    module: null,
    entries: [],     // {file, item, result}, in the order chosen
    shown: null,     // the entry in the preview
    preview: null,
    converting: Promise.resolve(),
  };

  // ---------------------------------------------------------------------------------------
  // The module: its bytes come with velmora.js, so the loader is given them and fetches nothing.

  function moduleBytes() {
    const text = atob(VELMORA_MODULE_BASE64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  const ready = createVelmoraModule({
    wasmBinary: moduleBytes(),
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
  }).then((module) => { page.module = module; });

  // Converts one model (a File) with the skin fields' texts: what the program prints and
  // writes for `Velmora name width height [skin]` in the model's folder.
  async function convert(file, width, height, skinName) {
    const m = page.module;
    const result = { lines: '', report: '', errors: '', md2: null, md2Name: '', status: FATAL, milliseconds: 0, note: '' };
    const run = m._velmora_web_new(file.size);
    if (!run) {
      result.note = 'The browser has no memory left for this model.';
      return result;
    }
    try {
      const at = m._velmora_web_model(run) >>> 0;
      if (at !== 0) {
        // straight from the file into the module's memory, a piece at a time
        const reader = file.stream().getReader();
        let filled = 0;
        for (;;) {
          const piece = await reader.read();
          if (piece.done) break;
          if (filled + piece.value.length > file.size) throw new Error('the file grew while it was read');
          m.HEAPU8.set(piece.value, at + filled);
          filled += piece.value.length;
        }
        if (filled !== file.size) throw new Error('the file shrank while it was read');
      }
      const start = performance.now();
      m.ccall('velmora_web_convert', null, ['number', 'string', 'string', 'string', 'string'],
              [run, file.name, width, height, skinName]);
      result.milliseconds = performance.now() - start;
      result.status = m._velmora_web_status(run);
      result.lines = m.UTF8ToString(m._velmora_web_lines(run));
      result.report = m.UTF8ToString(m._velmora_web_report(run));
      result.errors = m.UTF8ToString(m._velmora_web_errors(run));
      if (result.status === WRITTEN) {
        result.md2Name = m.UTF8ToString(m._velmora_web_md2_name(run));
        const md2 = m._velmora_web_md2(run) >>> 0;
        const size = m._velmora_web_md2_size(run) >>> 0;
        result.md2 = new Blob([m.HEAPU8.subarray(md2, md2 + size)], { type: 'application/octet-stream' });
      }
    } catch (error) {
      result.status = FATAL;
      result.note = 'The browser could not read this file: ' + error.message;
    } finally {
      m._velmora_web_free(run);
    }
    return result;
  }

  // ---------------------------------------------------------------------------------------
  // The list of models and what became of each.

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function bytesText(n) { return n.toLocaleString('en') + ' bytes'; }

  function addEntry(file) {
    const item = element('li');
    item.appendChild(element('h3', null, file.name));
    const entry = { file: file, item: item, result: null };
    page.entries.push(entry);
    $('results').appendChild(item);
    showEntry(entry);
    return entry;
  }

  function showEntry(entry) {
    const item = entry.item;
    while (item.childNodes.length > 1) item.removeChild(item.lastChild);
    const r = entry.result;
    item.removeAttribute('data-state');
    if (!r) {
      item.appendChild(element('p', 'state', 'Waiting to be converted…'));
      return;
    }
    item.dataset.state = r.status === WRITTEN ? 'written' : r.status === NOT_A_MODEL ? 'not-a-model' : 'failed';
    let state;
    if (r.note) state = r.note;
    else if (r.status === WRITTEN) state = 'Converted to ' + r.md2Name + ', ' + bytesText(r.md2.size) + ', in ' + r.milliseconds.toFixed(1) + ' ms.';
    else if (r.status === NOT_A_MODEL) state = 'Not converted: this file is no Daikatana model the program converts.';
    else state = 'Not converted: the run stopped with the report below.';
    const stateLine = element('p', 'state', state);
    if (r.status === WRITTEN) stateLine.dataset.milliseconds = String(r.milliseconds);
    item.appendChild(stateLine);
    // as on the console: the run's lines, then the report, which ends it; standard error apart
    const lines = element('pre', 'console', r.lines.replace(/\n$/, ''));
    lines.setAttribute('aria-label', 'Console lines');
    item.appendChild(lines);
    const report = element('pre', 'report', r.report.replace(/\n$/, ''));
    report.setAttribute('aria-label', 'Fatal error report');
    item.appendChild(report);
    // the warnings for Quake 2, or why nothing was written
    const errors = element('pre', 'errors', r.errors.replace(/\n$/, ''));
    errors.setAttribute('aria-label', r.status === NOT_A_MODEL ? 'Why nothing was written' : 'Warnings for Quake 2');
    item.appendChild(errors);
    if (r.status === WRITTEN) {
      const actions = element('div', 'actions');
      const download = element('button', 'download', 'Download ' + r.md2Name);
      download.type = 'button';
      download.addEventListener('click', () => save(r.md2, r.md2Name));
      const look = element('button', 'look', 'Show in preview');
      look.type = 'button';
      look.setAttribute('aria-pressed', String(page.shown === entry));
      look.addEventListener('click', () => showInPreview(entry));
      actions.append(download, look);
      item.appendChild(actions);
    }
  }

  function summarise() {
    const written = page.entries.filter((e) => e.result && e.result.status === WRITTEN);
    const waiting = page.entries.filter((e) => !e.result).length;
    $('download-all').disabled = written.length === 0 || waiting > 0;
    $('summary').textContent = page.entries.length === 0 ? '' :
      (waiting > 0 ? 'Converting… ' : '') + written.length + ' of ' + page.entries.length + ' converted.';
    document.body.dataset.converting = String(waiting > 0);
  }

  function skinFields() { return [$('skin-width').value, $('skin-height').value, $('skin-name').value]; }

  // Converts the entries one after another, after any conversion already under way.
  function convertEntries(entries) {
    const fields = skinFields();
    for (const entry of entries) entry.result = null;
    entries.forEach(showEntry);
    summarise();
    page.converting = page.converting.then(async () => {
      await ready;
      for (const entry of entries) {
        if (!page.entries.includes(entry)) continue;
        await new Promise((resolve) => setTimeout(resolve, 0));  // let the page show where it is
        entry.result = await convert(entry.file, fields[0], fields[1], fields[2]);
        showEntry(entry);
        summarise();
        if (entry.result.status === WRITTEN && (page.shown === null || page.shown === entry)) await showInPreview(entry);
        else if (page.shown === entry) clearPreview('This model has no MD2 file now.');
      }
    }).catch((error) => { $('summary').textContent = 'The page failed: ' + error.message; });
    return page.converting;
  }

  function addFiles(files) {
    const entries = Array.from(files).map(addEntry);
    convertEntries(entries);
  }

  // ---------------------------------------------------------------------------------------
  // Downloads: a Blob of the page's own, handed to the browser by a link that is never shown.

  function save(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = element('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  async function saveAll() {
    const written = page.entries.filter((e) => e.result && e.result.status === WRITTEN);
    const names = Velmora.zip.uniqueNames(written.map((e) => e.result.md2Name));
    const entries = [];
    for (let i = 0; i < written.length; i++)
      entries.push({ name: names[i], bytes: new Uint8Array(await written[i].result.md2.arrayBuffer()) });
    try {
      save(Velmora.zip.archive(entries, new Date()), 'velmora-md2.zip');
    } catch (error) {
      $('summary').textContent = 'No zip: ' + error.message + '; download the files one by one.';
    }
  }

  // ---------------------------------------------------------------------------------------
  // The preview.

  function clearPreview(message) {
    page.shown = null;
    $('preview-name').textContent = '';
    $('preview-message').textContent = message;
    $('frame').disabled = true;
    $('play').disabled = true;
    $('frame-name').textContent = '';
    if (page.preview) {
      page.preview.model = null;
      page.preview.stop();
      page.preview.draw();
    }
    document.querySelectorAll('.results .look').forEach((b) => b.setAttribute('aria-pressed', 'false'));
  }

  async function showInPreview(entry) {
    if (!page.preview) return;
    const r = entry.result;
    let model;
    try {
      model = Velmora.md2.read(await r.md2.arrayBuffer());
    } catch (error) {
      clearPreview('The preview cannot draw ' + r.md2Name + ': ' + error.message + '.');
      return;
    }
    page.shown = entry;
    document.querySelectorAll('.results .look').forEach((b) => b.setAttribute('aria-pressed', 'false'));
    const look = entry.item.querySelector('.look');
    if (look) look.setAttribute('aria-pressed', 'true');
    $('preview-name').textContent = r.md2Name;
    const frames = model.frames.length;
    $('preview-message').textContent = frames === 0 || model.triangles.length === 0
      ? r.md2Name + ' has no ' + (frames === 0 ? 'frame' : 'triangle') + ' to draw.'
      : model.triangles.length + ' triangles, ' + model.header.num_xyz + ' vertices, ' + frames + (frames === 1 ? ' frame.' : ' frames.');
    $('frame').max = String(Math.max(frames - 1, 0));
    $('frame').disabled = frames < 2;
    $('play').disabled = frames < 2;
    page.preview.setModel(model);
  }

  function frameShown(f) {
    const model = page.preview.model;
    $('frame').value = String(f);
    const name = model.frames[f].name;
    $('frame-name').textContent = (name === '' ? '(no name)' : name) + ' · ' + (f + 1) + ' of ' + model.frames.length;
    $('frame').setAttribute('aria-valuetext', $('frame-name').textContent);
  }

  function setPlaying(playing) {
    if (playing) page.preview.play(); else page.preview.stop();
    $('play').setAttribute('aria-pressed', String(page.preview.playing));
    $('play').textContent = page.preview.playing ? 'Stop' : 'Play';
  }

  async function useSkin(file) {
    try {
      const image = await Velmora.skins.decode(file);
      page.preview.setTexture(image);
      $('skin-message').textContent = 'Skin: ' + file.name + ', ' + image.width + ' × ' + image.height + '.';
      $('checker').disabled = false;
      document.body.dataset.skin = file.name;
    } catch (error) {
      $('skin-message').textContent = 'The preview cannot show ' + file.name + ': ' + error.message + '.';
    }
  }

  function startPreview() {
    const canvas = $('view');
    try {
      page.preview = new Velmora.Preview(canvas);
    } catch (error) {
      $('preview-message').textContent = error.message;
      return;
    }
    page.preview.onframe = frameShown;
    new ResizeObserver(() => page.preview.resize()).observe(canvas);

    $('frame').addEventListener('input', () => { setPlaying(false); page.preview.showFrame(Number($('frame').value)); });
    $('play').addEventListener('click', () => setPlaying(!page.preview.playing));
    $('zoom-in').addEventListener('click', () => page.preview.zoom(1 / 1.25));
    $('zoom-out').addEventListener('click', () => page.preview.zoom(1.25));
    $('reset-view').addEventListener('click', () => page.preview.resetView());
    $('checker').addEventListener('click', () => {
      page.preview.useChecker();
      $('checker').disabled = true;
      $('skin-message').textContent = 'Shown with a checker pattern over the texture coordinates.';
      delete document.body.dataset.skin;
    });
    $('skin-image').addEventListener('change', () => {
      if ($('skin-image').files.length > 0) useSkin($('skin-image').files[0]);
    });

    // Turning by drag, with a mouse, a pen or a finger; the wheel zooms.
    let dragging = null;
    canvas.addEventListener('pointerdown', (e) => {
      dragging = { x: e.clientX, y: e.clientY };
      canvas.setPointerCapture(e.pointerId);
      canvas.focus();
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!dragging) return;
      page.preview.turn((e.clientX - dragging.x) * 0.01, (e.clientY - dragging.y) * 0.01);
      dragging = { x: e.clientX, y: e.clientY };
    });
    const release = () => { dragging = null; };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      page.preview.zoom(Math.pow(1.0015, e.deltaY));
    }, { passive: false });

    const STEP = Math.PI / 24;
    canvas.addEventListener('keydown', (e) => {
      const actions = {
        ArrowLeft: () => page.preview.turn(-STEP, 0),
        ArrowRight: () => page.preview.turn(STEP, 0),
        ArrowUp: () => page.preview.turn(0, -STEP),
        ArrowDown: () => page.preview.turn(0, STEP),
        '+': () => page.preview.zoom(1 / 1.25),
        '=': () => page.preview.zoom(1 / 1.25),
        '-': () => page.preview.zoom(1.25),
        ' ': () => setPlaying(!page.preview.playing),
        ',': () => { setPlaying(false); page.preview.step(-1); },
        '.': () => { setPlaying(false); page.preview.step(1); },
        Home: () => page.preview.resetView(),
      };
      const action = actions[e.key];
      if (!action || e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      action();
    });

    // A skin image dropped on the picture.
    canvas.addEventListener('dragover', (e) => { e.preventDefault(); canvas.classList.add('over'); });
    canvas.addEventListener('dragleave', () => canvas.classList.remove('over'));
    canvas.addEventListener('drop', (e) => {
      e.preventDefault();
      e.stopPropagation();
      canvas.classList.remove('over');
      if (e.dataTransfer.files.length > 0) useSkin(e.dataTransfer.files[0]);
    });
  }

  // ---------------------------------------------------------------------------------------

  function start() {
    $('models').addEventListener('change', () => {
      addFiles($('models').files);
      $('models').value = '';  // choosing the same files again converts them again
    });
    const drop = $('drop');
    // Models dropped anywhere but on the picture, which takes skins.
    document.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
    document.addEventListener('dragleave', (e) => { if (e.target === document.documentElement) drop.classList.remove('over'); });
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      if (e.dataTransfer.files.length > 0) addFiles(e.dataTransfer.files);
    });
    // New skin settings convert every model again, as a new command line would.
    for (const id of ['skin-width', 'skin-height', 'skin-name'])
      $(id).addEventListener('change', () => { if (page.entries.length > 0) convertEntries(page.entries.slice()); });
    $('download-all').addEventListener('click', saveAll);
    startPreview();
    ready.catch((error) => { $('summary').textContent = 'The converter could not start: ' + error; });
  }

  start();
})();
