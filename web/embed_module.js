// Writes the page's velmora.js: the module's bytes in base64, which the page hands to the
// loader itself, so that nothing is fetched; then emscripten's loader and the page's worker
// (worker.js) inside one function, whose source text the page makes its Worker's script of.
//   node embed_module.js LOADER.js MODULE.wasm WORKER.js OUTPUT.js
'use strict';
const fs = require('fs');

const [loader, wasm, worker, output] = process.argv.slice(2);
const text =
  '// The module, as velmora_web.wasm: a fatal report\'s place is an offset in these bytes.\n' +
  'var VELMORA_MODULE_BASE64 = "' + fs.readFileSync(wasm).toString('base64') + '";\n' +
  '// The converter, run in a Worker made from this function\'s text (see worker.js).\n' +
  'function velmoraWorker(self) {\n' + fs.readFileSync(loader, 'utf8') + '\n' + fs.readFileSync(worker, 'utf8') + '}\n';
fs.writeFileSync(output, text);
