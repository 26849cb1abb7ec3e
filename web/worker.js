// The converter's side of the page: it runs in a Worker, so that a large model never holds up
// the page while the library converts it. velmora.js wraps this text and emscripten's loader
// in one function, velmoraWorker(self), whose source the page turns into the Worker's script
// (a Worker is refused a file:// URL, but not a Blob's); where no Worker can be had, the page
// runs the same function beside itself with a stand-in for self.
//
// Every message carries the id of the ask it answers. Messages in: {kind: 'start', wasm}, the module's bytes; {kind: 'check', id, texts}, skin
// sizes to try; {kind: 'convert', id, file, width, height, skinName}.
// {kind: 'port', id, sources, skins, output, reportName}: a whole game, each source {name,
// file} (an archive or a DKM file) or {name, folder: [{path, file}]} (a folder chosen, its
// files by their paths under it).
// Messages out: {kind: 'ready'} or {kind: 'broken', message}; {kind: 'checked', id, errors};
// {kind: 'progress', id, read, size} while the model is read, then {kind: 'progress', id,
// converting: true}; {kind: 'done', id, result}, whose md2 is a Blob. A port sends
// {kind: 'progress', id, refused} once its sources are read, {kind: 'progress', id, model}
// for each model ported (its line, lines, report object, files as Blobs, done and total),
// then {kind: 'done', id, result} with the report, the summary and the last lines.
// The preview's: {kind: 'view', id, bytes, limits} (a Blob or an ArrayBuffer of a DKM or MD2
// model) is answered by {kind: 'viewed', id, view} (velmoraView's).
const WRITTEN = 0, FATAL = 2;  // velmora_web_status
let velmoraModule = null;

// What the program prints and writes for `Velmora name width height [skin]` in the model's
// folder, for one File.
async function velmoraConvert(id, file, width, height, skinName) {
  const m = velmoraModule;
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
      let filled = 0, told = 0;
      for (;;) {
        const piece = await reader.read();
        if (piece.done) break;
        if (filled + piece.value.length > file.size) throw new Error('the file grew while it was read');
        m.HEAPU8.set(piece.value, at + filled);
        filled += piece.value.length;
        if (filled - told >= 4194304) {
          self.postMessage({ kind: 'progress', id: id, read: filled, size: file.size });
          told = filled;
        }
      }
      if (filled !== file.size) throw new Error('the file shrank while it was read');
    }
    self.postMessage({ kind: 'progress', id: id, read: file.size, size: file.size, converting: true });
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
      // a copy of its own first, then the Blob made from it here, which the page is given by
      // reference: a large file's copy into the browser's storage never holds up the page
      result.md2 = new Blob([m.HEAPU8.slice(md2, md2 + size)], { type: 'application/octet-stream' });
    }
  } catch (error) {
    result.status = FATAL;
    result.md2 = null;
    result.note = 'The browser could not read this file: ' + String(error.message || error).replace(/\.$/, '') + '.';
  } finally {
    m._velmora_web_free(run);
  }
  return result;
}

// The page's Files that a port reads: the module asks for a piece of one by its number
// (velmora_web_read), and is answered at once. A Worker reads a piece of a File as it is
// asked (FileReaderSync); beside the page, where nothing can be read but by waiting, each File
// is read whole before the port starts.
let velmoraSources = [];
function velmoraRead(source, offset, length, into) {
  try {
    const s = velmoraSources[source];
    if (offset + length > s.file.size) return -1;
    const piece = s.bytes ? s.bytes.subarray(offset, offset + length)
                          : new Uint8Array(s.reader.readAsArrayBuffer(s.file.slice(offset, offset + length)));
    if (piece.length !== length) return -1;
    velmoraModule.HEAPU8.set(piece, into >>> 0);
    return 0;
  } catch (error) {
    return -1;
  }
}

function velmoraText(m, port, i) { return m.UTF8ToString(m._velmora_web_port_text(port, i || 0)); }

// The files a step of the port made, each a Blob of its own bytes.
function velmoraFiles(m, port) {
  const files = [];
  const count = m._velmora_web_port_file_count(port);
  for (let i = 0; i < count; i++) {
    const at = m._velmora_web_port_file(port, i) >>> 0;
    const size = m._velmora_web_port_file_size(port, i) >>> 0;
    files.push({ name: m.UTF8ToString(m._velmora_web_port_file_name(port, i)),
                 blob: new Blob([m.HEAPU8.slice(at, at + size)], { type: 'application/octet-stream' }) });
  }
  return files;
}

async function velmoraPort(id, message) {
  const m = velmoraModule;
  const start = performance.now();
  const port = m.ccall('velmora_web_port_new', 'number', ['number', 'string'], [message.skins, message.output]);
  if (!port) return { failed: 'The browser has no memory left for the port.' };
  const sync = typeof FileReaderSync === 'function' ? new FileReaderSync() : null;
  const use = async (file) => {
    velmoraSources.push(sync ? { file: file, reader: sync } : { file: file, bytes: new Uint8Array(await file.arrayBuffer()) });
    return velmoraSources.length - 1;
  };
  const failed = () => ({ failed: velmoraText(m, port) });
  try {
    velmoraSources = [];
    for (const source of message.sources) {
      m.ccall('velmora_web_port_source', null, ['number', 'string'], [port, source.name]);
      if (source.folder) {
        for (const f of source.folder)
          if (m.ccall('velmora_web_port_folder_file', 'number', ['number', 'string', 'number', 'string', 'number'],
                      [port, source.name, await use(f.file), f.path, f.file.size]) !== 0) return failed();
        if (m._velmora_web_port_folder_end(port) !== 0) return failed();
      } else {
        const call = /\.dkm$/i.test(source.name) ? 'velmora_web_port_model_file' : 'velmora_web_port_archive';
        if (m.ccall(call, 'number', ['number', 'number', 'string', 'number'],
                    [port, await use(source.file), source.name, source.file.size]) !== 0) return failed();
      }
    }
    const total = m._velmora_web_port_begin(port);
    if (total < 0) return failed();
    self.postMessage({ kind: 'progress', id: id, refused: velmoraText(m, port), total: total });
    for (let done = 0; done < total; done++) {
      if (m._velmora_web_port_step(port) !== 0) return failed();
      self.postMessage({ kind: 'progress', id: id, done: done + 1, total: total, model: {
        line: velmoraText(m, port, 0), lines: velmoraText(m, port, 1), record: JSON.parse(velmoraText(m, port, 2)),
        files: velmoraFiles(m, port) } });
    }
    // the report's time is the one the user waited for, from the ask to the last model
    const seconds = (performance.now() - start) / 1000;
    if (m.ccall('velmora_web_port_finish', 'number', ['number', 'string', 'number'],
                [port, message.reportName, seconds]) !== 0) return failed();
    return { lines: velmoraText(m, port, 0), summary: velmoraText(m, port, 1), files: velmoraFiles(m, port), seconds: seconds };
  } catch (error) {
    return { failed: 'The browser could not read the files: ' + String(error.message || error).replace(/\.$/, '') };
  } finally {
    velmoraSources = [];
    m._velmora_web_port_free(port);
  }
}

// The model as data, read by the library's velmora_model_* functions: its counts, and unless
// they pass limits ({triangles, vertexFrames}), its frames, triangles, texture coordinates and
// skin names in typed arrays, which the page is given, not copied. status is velmora_status's.
const VELMORA_VIEW_FACTS = ['status', 'version', 'framesize', 'vertexCount', 'frameCount', 'triangleCount', 'texcoordCount',
                            'skinCount', 'surfaceCount', 'glWords', 'glCommands', 'glVertices', 'skinWidth', 'skinHeight'];
async function velmoraView(bytes, limits) {
  const m = velmoraModule;
  const data = new Uint8Array(bytes instanceof Blob ? await bytes.arrayBuffer() : bytes);
  const view = m._velmora_web_view_new(data.length);
  if (!view) return { status: 6, message: 'The browser has no memory left for this model' };
  try {
    const at = m._velmora_web_view_bytes(view) >>> 0;
    if (at === 0) return { status: 6, message: m.UTF8ToString(m._velmora_web_status_message(6)) };
    m.HEAPU8.set(data, at);
    const factsAt = m._velmora_web_view_facts(view) >>> 0;
    const facts = new Int32Array(m.HEAPU8.buffer, factsAt, VELMORA_VIEW_FACTS.length);
    const result = {};
    VELMORA_VIEW_FACTS.forEach((name, i) => { result[name] = facts[i]; });
    if (result.status === 0) {
      result.tooLarge = result.triangleCount > limits.triangles || result.vertexCount * result.frameCount > limits.vertexFrames;
      if (!result.tooLarge) result.status = m._velmora_web_view_read(view);
    }
    if (result.status !== 0) {
      result.message = m.UTF8ToString(m._velmora_web_status_message(result.status));
      return result;
    }
    if (result.tooLarge) return result;
    const copy = (Type, which, count) => {
      const from = m._velmora_web_view_array(view, which) >>> 0;
      return count === 0 ? new Type(0) : new Type(m.HEAPU8.buffer, from, count).slice();
    };
    const names = (which, count, size) => {
      const bytes = copy(Uint8Array, which, count * size), out = [];
      for (let i = 0; i < count; i++) {
        const name = bytes.subarray(i * size, (i + 1) * size);
        const end = name.indexOf(0);
        out.push(new TextDecoder('latin1').decode(name.subarray(0, end < 0 ? size : end)));
      }
      return out;
    };
    const vertexFrames = result.vertexCount * result.frameCount;
    result.frameNames = names(0, result.frameCount, 17);
    result.transforms = copy(Float32Array, 1, 6 * result.frameCount);
    result.stored = copy(Uint16Array, 2, 3 * vertexFrames);
    result.normalIndices = copy(Uint8Array, 3, vertexFrames);
    result.triangleIndices = copy(Int16Array, 4, 6 * result.triangleCount);
    result.texcoords = copy(Int16Array, 5, 2 * result.texcoordCount);
    result.skinNames = names(6, result.skinCount, 65);
    result.normalTable = new Float32Array(m.HEAPU8.buffer, m._velmora_web_normals() >>> 0, 3 * m._velmora_web_normal_count()).slice();
    return result;
  } finally {
    m._velmora_web_view_free(view);
  }
}

let velmoraQueue = Promise.resolve();
self.onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'start') {
    createVelmoraModule({
      wasmBinary: new Uint8Array(message.wasm),
      velmoraRead: velmoraRead,
      print: (line) => console.log(line),
      printErr: (line) => console.warn(line),
    }).then((module) => {
      velmoraModule = module;
      self.postMessage({ kind: 'ready', id: message.id });
    }, (error) => self.postMessage({ kind: 'broken', id: message.id, message: String(error) }));
  } else if (message.kind === 'check') {
    const errors = message.texts.map((text) => velmoraModule.UTF8ToString(
      velmoraModule.ccall('velmora_web_size_error', 'number', ['string'], [text])));
    self.postMessage({ kind: 'checked', id: message.id, errors: errors });
  } else if (message.kind === 'port') {
    velmoraQueue = velmoraQueue.then(async () => {
      const result = await velmoraPort(message.id, message);
      self.postMessage({ kind: 'done', id: message.id, result: result });
    });
  } else if (message.kind === 'convert') {
    // one model at a time, in the order asked
    velmoraQueue = velmoraQueue.then(async () => {
      const result = await velmoraConvert(message.id, message.file, message.width, message.height, message.skinName);
      self.postMessage({ kind: 'done', id: message.id, result: result });
    });
  } else if (message.kind === 'view') {
    velmoraQueue = velmoraQueue.then(async () => {
      let view;
      try {
        view = await velmoraView(message.bytes, message.limits);
      } catch (error) {
        view = { status: 6, message: String(error.message || error) };
      }
      const arrays = ['transforms', 'stored', 'normalIndices', 'triangleIndices', 'texcoords', 'normalTable']
        .filter((name) => view[name]).map((name) => view[name].buffer);
      self.postMessage({ kind: 'viewed', id: message.id, view: view }, arrays);
    });
  }
};
