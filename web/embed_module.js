// Writes the page's velmora.js: the module's bytes in base64, which the page hands to the
// loader itself, so that nothing is fetched; then emscripten's loader and the page's worker
// (worker.js) inside one function, whose source text the page makes its Worker's script of.
// The module comes twice, plain and built with WebAssembly's 128-bit vectors, which a
// browser without them refuses to load: where the browser validates a small function that
// uses them, the page is handed the second. The two loaders are the same text but for the
// module's name, and one is kept.
//   node embed_module.js LOADER.js MODULE.wasm VECTORS_LOADER.js VECTORS_MODULE.wasm WORKER.js OUTPUT.js
'use strict';
const fs = require('fs');
const path = require('path');

const [loader, wasm, vectorsLoader, vectorsWasm, worker, output] = process.argv.slice(2);
const loaderText = fs.readFileSync(loader, 'utf8');
const named = (module, text) => text.split(path.basename(module)).join('MODULE.wasm');
if (named(wasm, loaderText) !== named(vectorsWasm, fs.readFileSync(vectorsLoader, 'utf8'))) {
  console.error('embed_module.js: the loaders of ' + wasm + ' and ' + vectorsWasm + ' differ');
  process.exit(1);
}
// (func (result v128) i32.const 0 i8x16.splat i8x16.popcnt): the last instruction the
// vectors' final form added
const probe = [0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11];
const text =
  '// The module, as velmora_web.wasm and velmora_web_vectors.wasm: a fatal report\'s place is an\n' +
  '// offset in the bytes of the one the page takes (VELMORA_MODULE_KIND).\n' +
  'var VELMORA_MODULE_BASE64 = "' + fs.readFileSync(wasm).toString('base64') + '";\n' +
  'var VELMORA_VECTORS_MODULE_BASE64 = "' + fs.readFileSync(vectorsWasm).toString('base64') + '";\n' +
  'var VELMORA_MODULE_KIND = "plain";\n' +
  'try {\n' +
  '  if (WebAssembly.validate(new Uint8Array([' + probe.join(',') + ']))) {\n' +
  '    VELMORA_MODULE_BASE64 = VELMORA_VECTORS_MODULE_BASE64;\n' +
  '    VELMORA_MODULE_KIND = "vectors";\n' +
  '  }\n' +
  '} catch (error) {\n' +
  '  // no WebAssembly at all: the page says so when the plain module fails to load\n' +
  '}\n' +
  '// The converter, run in a Worker made from this function\'s text (see worker.js).\n' +
  'function velmoraWorker(self) {\n' + loaderText + '\n' + fs.readFileSync(worker, 'utf8') + '}\n';
fs.writeFileSync(output, text);
