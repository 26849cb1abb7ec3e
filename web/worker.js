// The converter's side of the page: it runs in a Worker, so that a large model never holds up
// the page while the library converts it. velmora.js wraps this text and emscripten's loader
// in one function, velmoraWorker(self), whose source the page turns into the Worker's script
// (a Worker is refused a file:// URL, but not a Blob's); where no Worker can be had, the page
// runs the same function beside itself with a stand-in for self.
//
// Every message carries the id of the ask it answers. Messages in: {kind: 'start', wasm}, the module's bytes; {kind: 'check', id, texts}, skin
// sizes to try; {kind: 'convert', id, file, width, height, skinName}.
// Messages out: {kind: 'ready'} or {kind: 'broken', message}; {kind: 'checked', id, errors};
// {kind: 'progress', id, read, size} while the model is read, then {kind: 'progress', id,
// converting: true}; {kind: 'done', id, result}, whose md2 is a Blob.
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
