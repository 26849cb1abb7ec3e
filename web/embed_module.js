// Writes the page's velmora.js: emscripten's loader for the module, then the module's bytes
// in base64, which the page hands to the loader itself, so that nothing is fetched.
//   node embed_module.js LOADER.js MODULE.wasm OUTPUT.js
'use strict';
const fs = require('fs');

const [loader, wasm, output] = process.argv.slice(2);
const text = fs.readFileSync(loader, 'utf8') + '\n' +
  '// The module, as velmora_web.wasm: a fatal report\'s place is an offset in these bytes.\n' +
  'var VELMORA_MODULE_BASE64 = "' + fs.readFileSync(wasm).toString('base64') + '";\n';
fs.writeFileSync(output, text);
