// The page: models chosen or dropped are converted one after another by the library in the
// WebAssembly module, in a Worker, each shown with what the program prints for it, offered for download
// alone or in one zip, and drawn in the preview from the MD2 bytes written.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const WRITTEN = 0, NOT_A_MODEL = 1;  // velmora_web_status

  const page = {
    entries: [],     // {file, item, result}, in the order chosen
    shown: null,     // the entry in the preview
    preview: null,
    converting: Promise.resolve(),
    queued: 0,       // conversions asked for and not yet over
  };

  // ---------------------------------------------------------------------------------------
  // The converter: the library in a Worker made from velmoraWorker's text (velmora.js), so
  // that converting never holds up the page, and that it works from file://, where a Worker
  // is refused a file's URL; where no Worker can be had, the same code beside the page.

  function moduleBytes() {
    const text = atob(VELMORA_MODULE_BASE64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // What stands for a Worker when none can be had: the worker's code run in this thread,
  // its messages passed on after the current task, as a Worker's are.
  function besideThePage() {
    const port = { onmessage: null, onerror: null, beside: true };
    const scope = {
      onmessage: null,
      postMessage: (data) => setTimeout(() => port.onmessage({ data: data }), 0),
    };
    port.postMessage = (data) => setTimeout(() => scope.onmessage({ data: data }), 0);
    port.terminate = () => {};
    velmoraWorker(scope);
    return port;
  }

  function workerPort() {
    const source = '(' + velmoraWorker.toString() + ')(self);\n';
    return new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  }

  const converter = { port: null, next: 1, pending: new Map() };

  function connect(port) {
    converter.port = port;
    port.onmessage = (event) => {
      const message = event.data;
      const waiting = converter.pending.get(message.id);
      if (!waiting) return;
      if (message.kind === 'progress') {
        if (waiting.progress) waiting.progress(message);
        return;
      }
      converter.pending.delete(message.id);
      waiting.resolve(message);
    };
  }

  // Starts the converter, in a Worker if the browser gives one that runs, else beside the page.
  const ready = new Promise((resolve, reject) => {
    const start = (port, fallback) => {
      connect(port);
      const id = 0;
      converter.pending.set(id, {
        resolve: (message) => (message.kind === 'ready' ? resolve() : reject(new Error(message.message))),
      });
      port.onerror = (event) => {
        if (event && event.preventDefault) event.preventDefault();
        converter.pending.delete(id);
        port.terminate();
        if (fallback) fallback(); else reject(new Error('the converter did not start'));
      };
      const wasm = moduleBytes().buffer;
      port.postMessage({ kind: 'start', id: id, wasm: wasm }, port.beside ? [] : [wasm]);
    };
    const beside = () => start(besideThePage(), null);
    let worker;
    try {
      worker = workerPort();
    } catch (error) {
      beside();
      return;
    }
    start(worker, beside);
  }).then(() => { document.body.dataset.converter = converter.port.beside ? 'page' : 'worker'; });

  function ask(message, progress) {
    const id = converter.next++;
    message.id = id;
    return new Promise((resolve) => {
      converter.pending.set(id, { resolve: resolve, progress: progress });
      converter.port.postMessage(message);
    });
  }

  // The program's message for each size text it would refuse, '' for each it takes.
  async function sizeErrors(texts) { return (await ask({ kind: 'check', texts: texts })).errors; }

  // The largest model the page converts: the module's memory, 4 GiB at most, holds the model
  // and its MD2 file side by side (as large as the model, or nearly), and the page then holds
  // the MD2 file once more for its download (a Blob); a model of 1 GiB converts and downloads.
  const LARGEST_MODEL = 1610612736;

  // Converts one model (a File) with the skin fields' texts: what the program prints and
  // writes for `Velmora name width height [skin]` in the model's folder.
  async function convert(file, width, height, skinName, progress) {
    const message = await ask({ kind: 'convert', file: file, width: width, height: height, skinName: skinName }, progress);
    return message.result;
  }

  // ---------------------------------------------------------------------------------------
  // The list of models and what became of each.

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function bytesText(n) { return n.toLocaleString('en') + (n === 1 ? ' byte' : ' bytes'); }
  function countText(n, one, many) { return n.toLocaleString('en') + ' ' + (n === 1 ? one : many); }

  // The time a user waited, in the unit that reads best: a browser's clock may be coarse
  // (Firefox's goes by whole milliseconds), so nothing under one is claimed.
  function durationText(milliseconds) {
    if (milliseconds < 1) return 'under 1 ms';
    if (milliseconds < 1000) return Math.round(milliseconds) + ' ms';
    return (milliseconds / 1000).toFixed(1) + ' s';
  }

  // An error's message inside a sentence of the page's, which gives the full stop.
  function clause(error) { return String((error && error.message) || error).replace(/[.\s]+$/, ''); }

  function addEntry(file) {
    const item = element('li');
    item.appendChild(element('h3', null, file.name));
    const entry = { file: file, item: item, result: null, kind: null, given: performance.now(), waiting: '', skin: null };
    entry.controls = entryControls(entry);
    page.entries.push(entry);
    $('results').appendChild(item);
    showEntry(entry);
    return entry;
  }

  // A model's own skin name, which stands for the skin fields' name when given, and the button
  // that takes the model off the list; kept across the entry's runs.
  function entryControls(entry) {
    const controls = element('div', 'entry-controls');
    const label = element('label', 'entry-skin-name', 'Skin name ');
    const input = element('input', 'model-skin-name');
    input.type = 'text';
    input.maxLength = 1024;
    input.spellcheck = false;
    input.placeholder = 'as the skin fields give';
    input.addEventListener('change', () => {
      entry.skinName = input.value;
      convertEntries([entry]);
    });
    label.appendChild(input);
    const remove = element('button', 'remove', 'Remove');
    remove.type = 'button';
    remove.setAttribute('aria-label', 'Remove ' + entry.file.name);
    remove.addEventListener('click', () => removeEntry(entry));
    controls.append(label, remove);
    return controls;
  }

  // Off the list, and out of the preview; a conversion under way for it is let go.
  function removeEntry(entry) {
    const at = page.entries.indexOf(entry);
    if (at < 0) return;
    page.entries.splice(at, 1);
    const next = entry.item.nextElementSibling || entry.item.previousElementSibling;
    entry.item.remove();
    if (page.shown === entry) clearPreview('The model shown was removed from the list.');
    summarise();
    const focus = next && (next.querySelector('.remove') || next);
    (focus || $('models')).focus();
  }

  function showEntry(entry) {
    const item = entry.item;
    while (item.childNodes.length > 1) item.removeChild(item.lastChild);
    const r = entry.result;
    item.removeAttribute('data-state');
    if (!r) {
      const state = element('p', 'state', entry.waiting || 'Waiting to be converted…');
      item.appendChild(state);
      item.appendChild(entry.controls);
      if (entry.converting) {
        const bar = element('progress');
        bar.max = 1;
        bar.setAttribute('aria-label', 'Converting ' + entry.file.name);
        state.appendChild(document.createTextNode(' '));
        state.appendChild(bar);
        entry.bar = bar;
        showProgress(entry);
      }
      return;
    }
    item.dataset.state = r.status === WRITTEN ? 'written' : r.status === NOT_A_MODEL ? 'not-a-model' : 'failed';
    let state;
    if (r.note) state = r.note;
    else if (r.status === WRITTEN) state = 'Converted to ' + r.md2Name + ', ' + bytesText(r.md2.size) + ', in ' + durationText(r.waited) + '.';
    else if (r.status === NOT_A_MODEL) state = 'Not converted: this file is no Daikatana model the program converts.';
    else state = 'Not converted: the run stopped with the report below.';
    const stateLine = element('p', 'state', state);
    if (r.status === WRITTEN) {
      stateLine.dataset.milliseconds = String(r.waited);           // what the user waited
      stateLine.dataset.converting = String(r.milliseconds);  // the library's conversion alone
    }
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
      look.setAttribute('aria-pressed', 'false');
      look.addEventListener('click', () => showInPreview(entry));
      actions.append(download, look);
      item.appendChild(actions);
      markShown(entry === page.shown ? entry : null, entry);
    }
    item.appendChild(entry.controls);
  }

  // How far the model is: read into the converter, then converted (no measure of that part).
  function showProgress(entry) {
    const bar = entry.bar, p = entry.progress;
    if (!bar || !bar.isConnected) return;
    if (!p) { bar.value = 0; return; }
    if (p.converting) {
      bar.removeAttribute('value');
      bar.parentNode.firstChild.textContent = 'Converting…';
    } else {
      bar.value = p.size > 0 ? p.read / p.size : 1;
      bar.parentNode.firstChild.textContent = 'Reading the model, ' + Math.floor(100 * bar.value) + ' %…';
    }
  }

  function summarise() {
    const written = page.entries.filter((e) => e.result && e.result.status === WRITTEN);
    const waiting = page.entries.filter((e) => !e.result).length;
    const converting = page.entries.some((e) => e.converting);
    $('download-all').disabled = written.length === 0 || waiting > 0;
    $('summary').textContent = page.entries.length === 0 ? '' :
      (converting ? 'Converting… ' : '') + written.length + ' of ' + page.entries.length + ' converted.';
    document.body.dataset.converting = String(converting || page.queued > 0);
  }

  function skinFields() { return [$('skin-width').value, $('skin-height').value, $('skin-name').value]; }

  // Marks each size field the program would refuse, with its message, and tells whether both
  // are sizes it takes.
  const SIZE_FIELDS = [['skin-width', 'Width'], ['skin-height', 'Height']];
  async function checkFields(fields) {
    const errors = await sizeErrors([fields[0], fields[1]]);
    const messages = [];
    SIZE_FIELDS.forEach(([id, label], i) => {
      const input = $(id);
      if (errors[i]) {
        input.setAttribute('aria-invalid', 'true');
        input.setAttribute('aria-errormessage', 'skin-error');
        messages.push(label + ': ' + errors[i]);
      } else {
        input.removeAttribute('aria-invalid');
        input.removeAttribute('aria-errormessage');
      }
    });
    $('skin-error').textContent = messages.length === 0 ? '' :
      messages.join(' ') + ' The models are converted again once the field holds a size.';
    return messages.length === 0;
  }

  // What a file is, from its first bytes: what the page cannot convert is told in the list.
  function fileNote(entry, head) {
    const name = entry.file.name;
    if (entry.file.size === 0) return 'Not converted: ' + name + ' is empty (0 bytes).';
    if (head === 'IDP2') return 'Not converted: ' + name + ' is already an MD2 model, as Quake 2 reads it.';
    if (entry.file.size > LARGEST_MODEL)
      return 'Not converted: ' + name + ' is ' + bytesText(entry.file.size) + ', larger than the ' + bytesText(LARGEST_MODEL) +
             ' the page converts: a browser holds the model and its MD2 file in memory of its own (a page\'s WebAssembly' +
             ' memory is 4 GiB at most) and then the MD2 file once more to offer it for download. The program converts it.';
    return '';
  }

  // Converts the entries one after another, after any conversion already under way, with
  // the skin fields as they stand; while a size field holds no size, they wait for it.
  function convertEntries(entries) {
    const fields = skinFields();
    const given = performance.now();
    page.queued++;
    summarise();
    page.converting = page.converting.then(async () => {
      await ready;
      const valid = await checkFields(fields);
      if (!valid) {
        for (const entry of entries)
          if (!entry.result) {
            entry.waiting = 'Waiting for the skin fields: the program would refuse the size.';
            showEntry(entry);
          }
        return;
      }
      for (const entry of entries) { entry.result = null; entry.waiting = ''; entry.given = given; showEntry(entry); }
      summarise();
      for (const entry of entries) {
        if (!page.entries.includes(entry)) continue;
        const head = new TextDecoder('latin1').decode(await entry.file.slice(0, 4).arrayBuffer());
        const note = fileNote(entry, head);
        let result;
        if (note && entry.file.size !== 0) {
          result = { lines: '', report: '', errors: '', md2: null, md2Name: '', status: NOT_A_MODEL, milliseconds: 0, note: note };
        } else {
          entry.converting = true;
          entry.progress = null;
          showEntry(entry);
          summarise();
          const skinName = entry.skinName ? entry.skinName : fields[2];
          result = await convert(entry.file, fields[0], fields[1], skinName, (p) => { entry.progress = p; showProgress(entry); });
          if (note) result.note = note;  // an empty file: the program's report, and what the file is
          entry.converting = false;
        }
        result.waited = performance.now() - entry.given;
        entry.result = result;
        showEntry(entry);
        summarise();
        if (!page.entries.includes(entry)) continue;  // removed while it converted
        if (result.status === WRITTEN) await showInPreview(entry);
        else if (page.shown === entry) clearPreview('This model has no MD2 file now.');
      }
    }).catch((error) => { $('summary').textContent = 'The page failed: ' + clause(error) + '.'; })
      .finally(() => { page.queued--; summarise(); });
    return page.converting;
  }

  // What the user gave, sorted by what each file is, whatever it was given to: images are
  // skins for the preview (the first one of them is shown), everything else goes to the list.
  const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  async function isImage(file) {
    if (/\.(pcx|png|tga)$/i.test(file.name)) return true;
    const head = new Uint8Array(await file.slice(0, 8).arrayBuffer());
    return head.length === 8 && PNG_SIGNATURE.every((b, i) => head[i] === b);
  }

  async function isArchive(file) {
    if (/\.pak$/i.test(file.name)) return true;
    if (/\.dkm$/i.test(file.name)) return false;  // a model by its name is told by its own header
    return new TextDecoder('latin1').decode(await file.slice(0, 4).arrayBuffer()) === 'PACK';
  }

  async function takeFiles(files) {
    files = Array.from(files);
    const images = [], models = [], archives = [];
    for (const file of files)
      ((await isImage(file)) ? images : (await isArchive(file)) ? archives : models).push(file);
    if (archives.length > 0) portGame(archives.map((file) => ({ name: file.name, file: file })));
    const entries = models.map(addEntry);
    // A skin beside its models: the image of a model's own name, else the one image given.
    const stem = (name) => name.replace(/\.[^.]*$/, '').toLowerCase();
    for (const entry of entries)
      entry.skin = images.find((image) => stem(image.name) === stem(entry.file.name)) || (images.length === 1 ? images[0] : null);
    if (entries.length > 0) convertEntries(entries);
    if (images.length > 0 && entries.length === 0) {
      if (page.shown) page.shown.skin = images[0];
      if (page.preview) await useSkin(images[0]);
      else $('skin-message').textContent = 'The preview cannot show ' + images[0].name + ': it has no WebGL.';
    }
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
  // A game ported: the library's port in the converter, a model at a time, each shown with
  // its line and warnings as the program prints them, and every file kept for one zip of the
  // mod folder.

  const ported = {
    entries: [],      // {item, result, record, skin}, in the models' order
    files: [],        // {name, blob}, in the order written, the report last
    byName: new Map(),
    folder: '',       // the mod folder's name, in the zip and the report
    running: false,
  };

  // The most the page ports at once: it keeps every file it writes until the zip is saved,
  // and a zip without its 64-bit extension holds 4 GiB; a game's models and skins written
  // come to about as much as its archives, so its archives must stay well under that.
  const LARGEST_PORT = 2147483648;
  const REPORT_NAME = 'port-report.json';

  function sourceSize(source) {
    return source.folder ? source.folder.reduce((n, f) => n + f.file.size, 0) : source.file.size;
  }

  // The folder the zip holds, from the first source's name: pak0.pak gives pak0-quake2.
  function modFolderName(sources) {
    const stem = sources[0].name.replace(/\.[^.]*$/, '') || 'game';
    return stem + '-quake2';
  }

  function portStatus(text) { $('port-status').textContent = text; }

  function portButtons() {
    $('download-port').disabled = ported.running || ported.files.length === 0;
    document.body.dataset.porting = String(ported.running);
  }

  async function portGame(sources) {
    await ready;
    if (ported.running) {
      portStatus('A port is under way; choose these again once it is over.');
      return;
    }
    const size = sources.reduce((n, s) => n + sourceSize(s), 0);
    if (size > LARGEST_PORT) {
      portStatus('Not ported: the archives are ' + bytesText(size) + ', more than the ' + bytesText(LARGEST_PORT) +
                 ' the page ports at once. It keeps every model and skin it writes in the browser\'s memory until the zip' +
                 ' is saved, and a zip holds 4 GiB at most. The program ports them: Velmora --port.');
      return;
    }
    for (const entry of ported.entries) if (page.shown === entry) clearPreview('Convert a model to see it here.');
    ported.entries = [];
    ported.files = [];
    ported.byName = new Map();
    ported.folder = modFolderName(sources);
    ported.running = true;
    $('port-results').textContent = '';
    $('port-refused').hidden = true;
    $('port-refused').textContent = '';
    const bar = $('port-progress');
    bar.hidden = false;
    bar.removeAttribute('value');
    portStatus('Reading the archives…');
    portButtons();
    const given = performance.now();
    const message = await ask({ kind: 'port', sources: sources, skins: 0, output: ported.folder, reportName: REPORT_NAME },
                              (p) => portProgress(p));
    const result = message.result;
    ported.running = false;
    bar.hidden = true;
    if (result.failed) {
      portStatus('The port stopped: ' + clause(result.failed) + '.');
      ported.files = [];
    } else {
      for (const f of result.files) ported.files.push(f);
      const missing = result.lines.replace(/\n$/, '');
      if (missing) {
        $('port-refused').textContent += ($('port-refused').textContent ? '\n' : '') + missing;
        $('port-refused').hidden = false;
      }
      portStatus(result.summary + ' (the page took ' + durationText(performance.now() - given) + ').');
    }
    portButtons();
  }

  function portProgress(p) {
    const bar = $('port-progress');
    if (p.refused !== undefined) {
      const refused = p.refused.replace(/\n$/, '');
      if (refused) {
        $('port-refused').textContent = refused;
        $('port-refused').hidden = false;
      }
      bar.max = Math.max(p.total, 1);
      bar.value = 0;
      portStatus(p.total === 0 ? 'No model in these archives.' : 'Porting ' + countText(p.total, 'model', 'models') + '…');
      return;
    }
    bar.max = p.total;
    bar.value = p.done;
    bar.setAttribute('aria-valuetext', p.done + ' of ' + p.total + ' models');
    portStatus('Ported ' + p.done + ' of ' + p.total + ': ' + p.model.record.game_path);
    for (const f of p.model.files) {
      ported.files.push(f);
      ported.byName.set(f.name, f.blob);
    }
    addPorted(p.model);
  }

  function addPorted(model) {
    const r = model.record;
    const item = element('li');
    item.appendChild(element('h3', null, r.game_path));
    item.dataset.state = r.status === 'ported' ? 'written' : 'failed';
    item.appendChild(element('p', 'state', model.line));
    if (model.lines) {
      const lines = element('pre', 'errors', model.lines.replace(/\n$/, ''));
      lines.setAttribute('aria-label', r.status === 'ported' ? 'Warnings and notes' : 'Why it failed');
      item.appendChild(lines);
    }
    const entry = { item: item, record: r, result: null, skin: null };
    if (r.status === 'ported') {
      entry.result = { status: WRITTEN, md2: ported.byName.get(r.output), md2Name: r.output };
      const drawn = r.drawn_skin !== null ? r.skins[r.drawn_skin] : null;
      // drawn with the skin the port wrote for it
      if (drawn && drawn.written) entry.skin = new File([ported.byName.get(drawn.output)], drawn.output);
      const actions = element('div', 'actions');
      const look = element('button', 'look', 'Show in preview');
      look.type = 'button';
      look.setAttribute('aria-pressed', 'false');
      look.setAttribute('aria-label', 'Show ' + r.output + ' in preview');
      look.addEventListener('click', () => showInPreview(entry));
      actions.appendChild(look);
      item.appendChild(actions);
    }
    ported.entries.push(entry);
    $('port-results').appendChild(item);
  }

  async function savePort() {
    const entries = [];
    for (const f of ported.files)
      entries.push({ name: ported.folder + '/' + f.name, bytes: new Uint8Array(await f.blob.arrayBuffer()) });
    try {
      save(Velmora.zip.archive(entries, new Date()), ported.folder + '.zip');
    } catch (error) {
      portStatus('No zip: ' + error.message + '; the program ports these: Velmora --port.');
    }
  }

  // A folder chosen: its files by their paths under it, the folder's own name first.
  function portFolder(files) {
    files = Array.from(files);
    if (files.length === 0) return;
    const top = files[0].webkitRelativePath.split('/')[0];
    const folder = files.map((file) => ({ path: file.webkitRelativePath.split('/').slice(1).join('/'), file: file }));
    portGame([{ name: top, folder: folder }]);
  }

  // ---------------------------------------------------------------------------------------
  // The preview: what the library's model-as-data reader finds in a model's bytes (the MD2
  // file written, or one the port made), drawn with the model's own skin where it has one.

  // The controls that act on a model drawn, offered only then.
  const VIEW_CONTROLS = ['zoom-in', 'zoom-out', 'reset-view', 'view-front', 'view-side', 'view-top',
                         'show-wireframe', 'show-box', 'show-origin', 'show-grid'];
  const ANIMATION_CONTROLS = ['play', 'frame', 'animation', 'speed', 'loop-from', 'loop-to'];

  function clearPreview(message) {
    page.shown = null;
    page.previewed = null;
    $('preview-name').textContent = '';
    $('preview-message').textContent = message;
    $('frame-name').textContent = '';
    $('facts').hidden = true;
    if (page.preview) {
      page.preview.model = null;
      page.preview.stop();
      page.preview.draw();
    }
    markShown(null);
    animationControls(null);
    viewButtons();
  }

  // The model in the preview, told by its button's state and by words, which forced colours
  // keep where they drop the button's colour.
  function markShown(shown, only) {
    for (const entry of only ? [only] : page.entries.concat(ported.entries)) {
      const look = entry.item.querySelector('.look');
      if (!look) continue;
      look.setAttribute('aria-pressed', String(entry === shown));
      look.textContent = entry === shown ? 'Shown in preview' : 'Show in preview';
      if (entry === shown) entry.item.dataset.shown = 'true'; else delete entry.item.dataset.shown;
    }
  }

  function viewButtons() {
    const drawn = !!(page.preview && page.preview.model);
    for (const id of VIEW_CONTROLS) $(id).disabled = !drawn;
  }

  // The model's data, read by the library in the converter.
  async function modelData(bytes) {
    await ready;
    const message = await ask({ kind: 'view', bytes: bytes, limits: Velmora.model.LIMITS });
    return message.view;
  }

  // Shows the model of bytes (a Blob, an ArrayBuffer or a typed array of an MD2 model; a DKM
  // model's are read too, but its texture coordinates are in pixels of its surfaces' skins,
  // which the preview does not size) under name, with skin when given (a File or Blob of a
  // PCX, PNG or TGA image, or decoded pixels {width, height, pixels} in RGBA), else the
  // checker pattern; whether it was drawn. What the port shows comes here as what the list's
  // conversions do.
  async function previewModel(name, bytes, skin, entry) {
    if (!page.preview) return false;
    if (ArrayBuffer.isView(bytes)) bytes = bytes.slice().buffer;
    let view;
    try {
      view = await modelData(bytes);
    } catch (error) {
      view = { status: -1, message: clause(error) };
    }
    if (view.status !== 0) {
      clearPreview('The preview cannot draw ' + name + ': ' + clause(view.message) + '.');
      return false;
    }
    const limits = Velmora.model.LIMITS;
    if (view.tooLarge) {
      clearPreview(view.triangleCount > limits.triangles
        ? name + ' has ' + countText(view.triangleCount, 'triangle', 'triangles') + ', more than the ' +
          limits.triangles.toLocaleString('en') + ' the preview draws; its MD2 file is whole all the same.'
        : name + ' has ' + countText(view.vertexCount * view.frameCount, 'vertex', 'vertices') + ' in its frames, more than the ' +
          limits.vertexFrames.toLocaleString('en') + ' the preview holds; its MD2 file is whole all the same.');
      return false;
    }
    const model = Velmora.model.fromView(view);
    page.shown = entry || null;
    page.previewed = { name: name, model: model };
    markShown(page.shown);
    $('preview-name').textContent = name;
    const frames = model.frames.length;
    $('preview-message').textContent = frames === 0 || model.triangleCount === 0
      ? name + ' has no ' + (frames === 0 ? 'frame' : 'triangle') + ' to draw.'
      : countText(model.triangleCount, 'triangle', 'triangles') + ', ' + countText(model.vertexCount, 'vertex', 'vertices') +
        ', ' + countText(frames, 'frame', 'frames') + '.';
    showFacts(model.facts);
    page.preview.setModel(model);
    animationControls(model);
    viewButtons();
    if (skin) await useSkin(skin);
    else showChecker();
    return true;
  }

  async function showInPreview(entry) {
    const r = entry.result;
    if (!r || r.status !== WRITTEN) return;
    await previewModel(r.md2Name, r.md2, entry.skin, entry);
  }

  // What the header says that a loader goes by: the skins' names and size written, the size of
  // a frame and the GL commands.
  function showFacts(facts) {
    const list = $('skin-names');
    list.textContent = '';
    for (const name of facts.skinNames) list.appendChild(element('li', null, name === '' ? '(empty)' : name));
    if (facts.skinNames.length === 0) list.appendChild(element('li', null, 'none'));
    $('fact-skin-size').textContent = facts.skinWidth + ' × ' + facts.skinHeight;
    $('fact-framesize').textContent = bytesText(facts.framesize);
    $('fact-gl-commands').textContent = countText(facts.glCommands, 'command', 'commands') + ' in ' +
      countText(facts.glWords, 'word', 'words');
    $('facts').hidden = false;
  }

  // The frames' animations, by name, and the range the preview plays and steps through.
  function animationControls(model) {
    const frames = model ? model.frames.length : 0;
    for (const id of ANIMATION_CONTROLS) $(id).disabled = frames < 2;
    $('frame').max = String(Math.max(frames - 1, 0));
    const select = $('animation');
    select.textContent = '';
    const all = element('option', null, frames === 0 ? 'No frames' : 'All frames, 1 to ' + frames);
    all.value = '';
    select.appendChild(all);
    if (model)
      model.groups.forEach((group, i) => {
        const option = element('option', null, (group.name === '' ? '(no name)' : group.name) + ', ' +
          (group.first === group.last ? 'frame ' + (group.first + 1) : 'frames ' + (group.first + 1) + ' to ' + (group.last + 1)));
        option.value = String(i);
        select.appendChild(option);
      });
    for (const id of ['loop-from', 'loop-to']) { $(id).min = '1'; $(id).max = String(Math.max(frames, 1)); }
    $('loop-from').value = '1';
    $('loop-to').value = String(Math.max(frames, 1));
  }

  // The range from its two fields, as frame numbers from 1.
  function loopRange() {
    const frames = page.preview.frameCount();
    const from = Math.round(Number($('loop-from').value)), to = Math.round(Number($('loop-to').value));
    const good = (n) => Number.isFinite(n) && n >= 1 && n <= frames;
    for (const [id, n] of [['loop-from', from], ['loop-to', to]])
      if (good(n) && (id === 'loop-from' ? n <= to || !good(to) : n >= from || !good(from))) $(id).removeAttribute('aria-invalid');
      else $(id).setAttribute('aria-invalid', 'true');
    if (!good(from) || !good(to) || from > to) return;
    page.preview.setRange(from - 1, to - 1);
  }

  function chooseAnimation() {
    const model = page.preview.model;
    const group = $('animation').value === '' ? null : model.groups[Number($('animation').value)];
    $('loop-from').value = String(group ? group.first + 1 : 1);
    $('loop-to').value = String(group ? group.last + 1 : model.frames.length);
    loopRange();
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

  function showChecker() {
    page.preview.useChecker();
    $('checker').disabled = true;
    $('skin-message').textContent = 'Shown with a checker pattern over the texture coordinates.';
    delete document.body.dataset.skin;
  }

  // skin: a File or Blob of an image, or pixels already decoded ({width, height, pixels}).
  async function useSkin(skin) {
    const name = skin.name || 'the model\'s skin';
    try {
      const image = skin.pixels ? skin : await Velmora.skins.decode(skin, page.preview.maxTextureSize);
      page.preview.setTexture(image);
      $('skin-message').textContent = 'Skin: ' + name + ', ' + image.width + ' × ' + image.height + '.';
      $('checker').disabled = false;
      document.body.dataset.skin = name;
    } catch (error) {
      $('skin-message').textContent = 'The preview cannot show ' + name + ': ' + clause(error) + '.';
    }
  }

  function startPreview() {
    const canvas = $('view');
    try {
      page.preview = new Velmora.Preview(canvas);
    } catch (error) {
      $('preview-message').textContent = error.message;
      for (const id of ['skin-image', 'checker']) $(id).disabled = true;
      animationControls(null);
      viewButtons();
      return;
    }
    page.preview.onframe = frameShown;
    new ResizeObserver(() => page.preview.resize()).observe(canvas);

    $('frame').addEventListener('input', () => { setPlaying(false); page.preview.showFrame(Number($('frame').value)); });
    $('play').addEventListener('click', () => setPlaying(!page.preview.playing));
    $('animation').addEventListener('change', chooseAnimation);
    for (const id of ['loop-from', 'loop-to']) $(id).addEventListener('input', loopRange);
    $('speed').addEventListener('input', () => {
      const speed = Number($('speed').value);
      const good = Number.isFinite(speed) && speed >= 0.5 && speed <= 60;
      if (good) { $('speed').removeAttribute('aria-invalid'); page.preview.setSpeed(speed); }
      else $('speed').setAttribute('aria-invalid', 'true');
    });
    $('zoom-in').addEventListener('click', () => page.preview.zoom(1 / 1.25));
    $('zoom-out').addEventListener('click', () => page.preview.zoom(1.25));
    $('reset-view').addEventListener('click', () => page.preview.resetView());
    for (const view of Velmora.Preview.VIEWS) $('view-' + view).addEventListener('click', () => page.preview.look(view));
    for (const what of ['wireframe', 'box', 'origin', 'grid'])
      $('show-' + what).addEventListener('change', () => page.preview.toggle(what, $('show-' + what).checked));
    $('checker').addEventListener('click', () => {
      if (page.shown) page.shown.skin = null;
      showChecker();
    });
    $('skin-image').addEventListener('change', () => {
      const file = $('skin-image').files[0];
      if (!file) return;
      if (page.shown) page.shown.skin = file;
      useSkin(file);
    });

    // Turning by drag, with a mouse, a pen or a finger; with Shift or the right or middle
    // button, panning; the wheel zooms.
    let dragging = null;
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
    canvas.addEventListener('pointerdown', (e) => {
      dragging = { x: e.clientX, y: e.clientY, pan: e.shiftKey || e.button === 1 || e.button === 2 };
      canvas.setPointerCapture(e.pointerId);
      canvas.focus();
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!dragging) return;
      const dx = e.clientX - dragging.x, dy = e.clientY - dragging.y;
      if (dragging.pan) {
        const across = 2 / Math.max(canvas.clientHeight, 1);  // the model's diameter fits the picture's height
        page.preview.move(dx * across, -dy * across);
      } else {
        page.preview.turn(dx * 0.01, dy * 0.01);
      }
      dragging.x = e.clientX;
      dragging.y = e.clientY;
    });
    const release = () => { dragging = null; };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      page.preview.zoom(Math.pow(1.0015, e.deltaY));
    }, { passive: false });

    const STEP = Math.PI / 24, PAN = 0.1;
    canvas.addEventListener('keydown', (e) => {
      const turns = {
        ArrowLeft: () => page.preview.turn(-STEP, 0),
        ArrowRight: () => page.preview.turn(STEP, 0),
        ArrowUp: () => page.preview.turn(0, -STEP),
        ArrowDown: () => page.preview.turn(0, STEP),
      };
      const pans = {
        ArrowLeft: () => page.preview.move(-PAN, 0),
        ArrowRight: () => page.preview.move(PAN, 0),
        ArrowUp: () => page.preview.move(0, PAN),
        ArrowDown: () => page.preview.move(0, -PAN),
      };
      const actions = Object.assign({
        '+': () => page.preview.zoom(1 / 1.25),
        '=': () => page.preview.zoom(1 / 1.25),
        '-': () => page.preview.zoom(1.25),
        ' ': () => setPlaying(!page.preview.playing),
        ',': () => { setPlaying(false); page.preview.step(-1); },
        '.': () => { setPlaying(false); page.preview.step(1); },
        Home: () => page.preview.resetView(),
        f: () => page.preview.look('front'),
        s: () => page.preview.look('side'),
        t: () => page.preview.look('top'),
      }, e.shiftKey ? pans : turns);
      const action = actions[e.key];
      if (!action || e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      action();
    });

    // Files dropped on the picture: sorted as anywhere else, a skin image goes to the picture.
    canvas.addEventListener('dragover', (e) => { e.preventDefault(); canvas.classList.add('over'); });
    canvas.addEventListener('dragleave', () => canvas.classList.remove('over'));
    canvas.addEventListener('drop', (e) => {
      e.preventDefault();
      e.stopPropagation();
      canvas.classList.remove('over');
      if (e.dataTransfer.files.length > 0) takeFiles(e.dataTransfer.files);
    });
  }

  // What other parts of the page, and the tests, reach the preview by.
  window.Velmora.page = {
    preview: (name, bytes, skin) => previewModel(name, bytes, skin, null),
    modelData: modelData,
  };
  // ---------------------------------------------------------------------------------------

  function start() {
    $('models').addEventListener('change', () => {
      takeFiles($('models').files);
      $('models').value = '';  // choosing the same files again converts them again
    });
    const drop = $('drop');
    // Files dropped anywhere: models to the list, skin images to the preview.
    document.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
    document.addEventListener('dragleave', (e) => { if (e.target === document.documentElement) drop.classList.remove('over'); });
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      if (e.dataTransfer.files.length > 0) takeFiles(e.dataTransfer.files);
    });
    // New skin settings convert every model again, as a new command line would.
    for (const id of ['skin-width', 'skin-height', 'skin-name'])
      $(id).addEventListener('change', () => convertEntries(page.entries.slice()));
    $('download-all').addEventListener('click', saveAll);
    $('download-port').addEventListener('click', savePort);
    $('archives').addEventListener('change', () => {
      const chosen = Array.from($('archives').files);
      if (chosen.length > 0) portGame(chosen.map((file) => ({ name: file.name, file: file })));
      $('archives').value = '';
    });
    // where the browser lets a folder be chosen
    if ('webkitdirectory' in $('game-folder')) {
      $('folder-choice').hidden = false;
      $('game-folder').addEventListener('change', () => {
        portFolder($('game-folder').files);
        $('game-folder').value = '';
      });
    }
    startPreview();
    viewButtons();
    ready.catch((error) => { $('summary').textContent = 'The converter could not start: ' + error; });
  }

  start();
})();
