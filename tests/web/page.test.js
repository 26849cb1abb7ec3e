// The page in a real browser, as a user has it: Debian's Chromium, headless, opens
// build/web/index.html from file://; files are set on the page's own <input type=file> (or
// dropped), downloads are caught and compared byte for byte with what the program writes for
// the same files, and the preview is read back from its canvas.
//
//   VELMORA_PAGE=build/web/index.html VELMORA_BUILD=build node --test tests/web/page.test.js
//
// VELMORA_CHROMIUM names another Chromium than the one on PATH.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');

const PAGE = path.resolve(process.env.VELMORA_PAGE || 'build/web/index.html');
const BUILD = path.resolve(process.env.VELMORA_BUILD || 'build');
const PAGE_URL = 'file://' + PAGE;
const PAGE_FOLDER = path.dirname(PAGE);
const PROGRAM = path.join(BUILD, 'Velmora');
const MODEL_MAKER = path.join(BUILD, 'model_maker');
const LIBRARY_TIME = path.join(BUILD, 'tests', 'library_time');
const EXAMPLE = path.resolve(__dirname, '..', '..', 'examples', 'beacon.dkm');
const OUT = path.join(BUILD, 'web-test');  // models, the program's runs, downloads, screenshots
const BANNER = 'Velmora convert Daikatana models to Quake 2 models';
const BACKGROUND = [31, 35, 39];  // the canvas's colour when nothing is drawn on it

fs.rmSync(OUT, { recursive: true, force: true });
fs.mkdirSync(OUT, { recursive: true });

let counter = 0;
function scratch(name) {
  const folder = path.join(OUT, String(++counter).padStart(3, '0') + '-' + name);
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

// ---------------------------------------------------------------------------------------------
// Models, and what the program makes of them.

// A model of model_maker's, from its options, at name in the models folder.
function makeModel(name, options) {
  const file = path.join(OUT, 'models', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  childProcess.execFileSync(MODEL_MAKER, [file].concat(options));
  return file;
}

// A copy of file with 32-bit words set at byte offsets: {offset: value}, or cut to a length.
function changed(file, name, words, length) {
  const bytes = Buffer.from(fs.readFileSync(file));
  for (const [offset, value] of Object.entries(words || {})) bytes.writeInt32LE(value, Number(offset));
  const out = path.join(OUT, 'models', name);
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, length === undefined ? bytes : bytes.subarray(0, length));
  return out;
}

// The program run on a copy of file in a folder of its own, with the arguments after the
// name: its console lines after the banner, its standard error and the MD2 file it wrote.
function program(file, args) {
  const folder = scratch('program');
  const name = path.basename(file);
  fs.copyFileSync(file, path.join(folder, name));
  const run = childProcess.spawnSync(PROGRAM, [name].concat(args || []), { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = run.stdout.toString('latin1').split('\n');
  assert.equal(lines.shift(), BANNER);
  assert.equal(lines.pop(), '');
  const md2 = path.join(folder, name.replace(/\.[^./\\:]*$/, '') + '.md2');
  return {
    status: run.status,
    lines: lines,
    stderr: run.stderr.toString('latin1'),
    md2: fs.existsSync(md2) ? fs.readFileSync(md2) : null,
  };
}

// ---------------------------------------------------------------------------------------------
// The browser. Every request a page makes is kept for the last test, from the pages' own
// events for their files and from the browser's network log for anything that would leave
// the machine; the browser's own services (updates, sign-in) are told from pages' requests by
// their initiator there, and are kept from the network as well.

const requests = [];
const NETWORK_LOG = path.join(OUT, 'network-log.json');
const PROFILE = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-'));  // a fresh one, removed at the end
let browser, downloads;

test.before(async () => {
  const chromium = process.env.VELMORA_CHROMIUM ||
    childProcess.execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: PROFILE,
    args: [
      '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',  // WebGL on the processor
      '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-features=NetworkTimeServiceQuerying', '--host-resolver-rules=MAP * ~NOTFOUND',
      '--log-net-log=' + NETWORK_LOG,
      // Chromium's sandbox needs a user of its own; root has none to drop to
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
    ],
  });
  downloads = await browser.target().createCDPSession();
});

test.after(async () => {
  if (browser && browser.connected) await browser.close();
  fs.rmSync(PROFILE, { recursive: true, force: true });
});

// The page, opened fresh from file:// at a width.
async function openPage(width, height) {
  const page = await browser.newPage();
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.setViewport({ width: width || 1100, height: height || 800 });
  await page.goto(PAGE_URL, { waitUntil: 'load' });
  return page;
}

// Sets the skin fields as a user types them.
async function setFields(page, width, height, name) {
  for (const [id, value] of [['skin-width', width], ['skin-height', height], ['skin-name', name]]) {
    if (value === undefined) continue;
    await page.$eval('#' + id, (input, v) => {
      input.value = v;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
  }
}

// Waits until the page has converted count models, and gives what it shows for each.
async function results(page, count, timeout) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('#results > li[data-state]').length === n && document.body.dataset.converting === 'false',
    { timeout: timeout || 30000 }, count);
  return page.$$eval('#results > li', (items) => items.map((li) => ({
    name: li.querySelector('h3').textContent,
    state: li.dataset.state,
    lines: li.querySelector('pre.console').textContent,
    report: li.querySelector('pre.report').textContent,
    stderr: li.querySelector('pre.errors').textContent,
    downloads: Array.from(li.querySelectorAll('button.download')).map((b) => b.textContent),
    milliseconds: Number(li.querySelector('.state').dataset.milliseconds),   // what the user waited
    converting: Number(li.querySelector('.state').dataset.converting),       // the library's conversion
    stateText: li.querySelector('.state').textContent,
  })));
}

async function choose(page, files, timeout) {
  const input = await page.$('#models');
  await input.uploadFile(...files);
  return results(page, files.length, timeout);
}

// Clicks what selector names and gives the file the browser saves: its name and bytes.
async function download(page, selector) {
  const folder = scratch('download');
  await downloads.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
  const started = new Promise((resolve) => downloads.once('Browser.downloadWillBegin', resolve));
  const done = new Promise((resolve) => {
    const progress = (event) => {
      if (event.state === 'inProgress') return;
      downloads.off('Browser.downloadProgress', progress);
      resolve(event);
    };
    downloads.on('Browser.downloadProgress', progress);
  });
  await page.click(selector);
  const begun = await started;
  const end = await done;
  assert.equal(end.state, 'completed');
  return { name: begun.suggestedFilename, bytes: fs.readFileSync(path.join(folder, begun.guid)) };
}

// The entries of a zip file, read by unzip, which also checks every CRC.
function unzipped(bytes) {
  const folder = scratch('unzip');
  fs.writeFileSync(path.join(folder, 'all.zip'), bytes);
  childProcess.execFileSync('unzip', ['-tq', 'all.zip'], { cwd: folder });
  childProcess.execFileSync('unzip', ['-q', 'all.zip', '-d', 'files'], { cwd: folder });
  const files = {};
  for (const name of fs.readdirSync(path.join(folder, 'files'))) files[name] = fs.readFileSync(path.join(folder, 'files', name));
  return files;
}

function programLines(run) { return run.lines.join('\n'); }

// The program's console lines before its fatal report, and the report's two lines.
function splitReport(run) {
  const at = run.lines.findIndex((line) => line.startsWith('Exception '));
  return at < 0 ? { before: run.lines, report: [] } : { before: run.lines.slice(0, at), report: run.lines.slice(at) };
}

// ---------------------------------------------------------------------------------------------
// Conversion.

test('the page from file:// converts the example to the bytes the program writes', async () => {
  const page = await openPage();
  const [shown] = await choose(page, [EXAMPLE]);
  const expected = program(EXAMPLE);
  assert.equal(shown.state, 'written');
  assert.equal(shown.lines, programLines(expected));
  assert.equal(shown.report, '');
  assert.equal(shown.stderr, expected.stderr.replace(/\n$/, ''));
  const saved = await download(page, '#results > li button.download');
  assert.equal(saved.name, 'beacon.md2');
  assert.ok(saved.bytes.equals(expected.md2), 'the downloaded MD2 file differs from the program\'s');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('where no Worker can be had, the page converts beside itself, to the same bytes', async () => {
  const page = await browser.newPage();
  page.on('request', (request) => requests.push(request.url()));
  await page.evaluateOnNewDocument(() => { window.Worker = function () { throw new Error('no Worker here'); }; });
  await page.goto(PAGE_URL, { waitUntil: 'load' });
  const [shown] = await choose(page, [EXAMPLE]);
  assert.equal(await page.evaluate(() => document.body.dataset.converter), 'page');
  assert.equal(shown.state, 'written');
  const saved = await download(page, '#results > li button.download');
  assert.ok(saved.bytes.equals(program(EXAMPLE).md2), 'the MD2 file made beside the page differs from the program\'s');
  await page.close();
});

// The module with WebAssembly's vectors where the browser validates them, else the plain one:
// each converts a version-2 model of many vertices (the vertex loop's vector form and its
// tails) to the program's bytes.
test('the module with WebAssembly\'s vectors where the browser has them, the plain one elsewhere: the same bytes', async (t) => {
  const file = makeModel('vectors.dkm', ['--real-proportions', '2', '--version', '2']);
  const expected = program(file);
  for (const [kind, validate] of [['vectors', true], ['plain', false]]) {
    await t.test(kind, async () => {
      const page = await browser.newPage();
      page.on('request', (request) => requests.push(request.url()));
      if (!validate) await page.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; });
      await page.goto(PAGE_URL, { waitUntil: 'load' });
      assert.equal(await page.evaluate(() => VELMORA_MODULE_KIND), kind);
      const [shown] = await choose(page, [file]);
      assert.equal(shown.state, 'written');
      const saved = await download(page, '#results > li button.download');
      assert.ok(saved.bytes.equals(expected.md2), 'the ' + kind + ' module\'s MD2 file differs from the program\'s');
      await page.close();
    });
  }
});

test('a model dropped on the page converts as one chosen', async () => {
  const page = await openPage();
  await page.evaluate((bytes) => {
    const files = new DataTransfer();
    files.items.add(new File([new Uint8Array(bytes)], 'dropped.dkm'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
  }, Array.from(fs.readFileSync(EXAMPLE)));
  const [shown] = await results(page, 1);
  assert.equal(shown.state, 'written');
  assert.deepEqual(shown.downloads, ['Download dropped.md2']);
  await page.close();
});

test('20 models of both versions at once: the zip holds each as the program writes it', async () => {
  const models = [];
  for (let i = 0; i < 20; i++) {
    models.push(makeModel('many/model-' + String(i).padStart(2, '0') + (i % 3 === 0 ? '.v' + (1 + i % 2) : '') + '.dkm', [
      '--version', String(1 + i % 2), '--frames', String(1 + i % 7), '--vertices', String(3 + 5 * i),
      '--triangles', String(1 + 3 * i), '--texcoords', String(3 + 2 * i), '--commands', String(i % 4),
      '--command-vertices', String(3 + i % 5), '--seed', String(100 + i), ...(i % 4 === 1 ? ['--shuffled'] : []),
    ]));
  }
  const page = await openPage();
  const shown = await choose(page, models);
  const expected = {};
  shown.forEach((row, i) => {
    const run = program(models[i]);
    assert.equal(row.state, 'written', row.name);
    assert.equal(row.lines, programLines(run), row.name);
    assert.equal(row.stderr, run.stderr.replace(/\n$/, ''), row.name);
    expected[path.basename(models[i]).replace(/\.dkm$/, '.md2')] = run.md2;
  });
  const zip = await download(page, '#download-all');
  assert.match(zip.name, /\.zip$/);
  const files = unzipped(zip.bytes);
  assert.deepEqual(Object.keys(files).sort(), Object.keys(expected).sort());
  for (const [name, bytes] of Object.entries(expected)) assert.ok(files[name].equals(bytes), name + ' differs from the program\'s');
  await page.close();
});

// Broken models: the program's lines and report, and nothing to download.
const GL_COUNT_AT = (file) => fs.readFileSync(file).readInt32LE(68);  // ofs_glcmds
const BROKEN = [
  { name: 'bad header: shorter than a header', make: () => changed(EXAMPLE, 'short.dkm', {}, 79) },
  { name: 'bad header: a negative count', make: () => changed(EXAMPLE, 'negative.dkm', { 36: -1 }) },      // num_tris
  { name: 'truncated section', make: () => changed(EXAMPLE, 'truncated.dkm', {}, 2000) },
  { name: 'a lying count', make: () => changed(EXAMPLE, 'lying.dkm', { 44: 1000 }) },                      // num_frames
  { name: 'a v2 runaway GL list', make: () => changed(EXAMPLE, 'runaway.dkm', { [GL_COUNT_AT(EXAMPLE)]: 600 }) },
  { name: 'a v1 runaway GL list', make: () => changed(makeModel('v1.dkm', ['--version', '1', '--commands', '1']), 'runaway1.dkm',
                                                      { [GL_COUNT_AT(path.join(OUT, 'models', 'v1.dkm'))]: -400 }) },
  // the lines the run printed before it failed stand above the report
  { name: 'a GL command refused, then a lying count', line: 'To many vertices',
    make: () => changed(EXAMPLE, 'refused-lying.dkm', { [GL_COUNT_AT(EXAMPLE)]: 1025, 44: 1000 }) },
];

test('broken models show the program\'s message, and nothing to download', async (t) => {
  for (const c of BROKEN) {
    await t.test(c.name, async () => {
      const file = c.make();
      const run = program(file);
      const expected = splitReport(run);
      assert.equal(run.status, 1);
      assert.equal(run.md2, null);
      if (c.line) assert.ok(expected.before.includes(c.line), 'the program did not print ' + c.line);
      const page = await openPage();
      const [shown] = await choose(page, [file]);
      assert.equal(shown.state, 'failed');
      assert.equal(shown.lines, expected.before.join('\n'));
      const report = shown.report.split('\n');
      // the kind and the message as the program's; the place is in the page's module
      const kind = expected.report[0].match(/^Exception (\w+) in module Velmora at 0x[0-9a-f]{8}\.$/)[1];
      assert.match(report[0], new RegExp('^Exception ' + kind + ' in module velmora\\.wasm at 0x[0-9a-f]{8}\\.$'));
      assert.equal(report[1], expected.report[1]);
      assert.equal(shown.stderr, run.stderr.replace(/\n$/, ''));
      assert.deepEqual(shown.downloads, []);
      assert.equal(await page.$eval('#download-all', (b) => b.disabled), true);
      await page.close();
    });
  }
});

// Files of another version word: the program's line on standard error, and nothing written.
const NOT_A_MODEL = [0, -1, 3];

test('a file that is no model of version 1 or 2 shows the program\'s line, and nothing to download', async (t) => {
  for (const version of NOT_A_MODEL) {
    await t.test('version word ' + version, async () => {
      const file = changed(EXAMPLE, 'version' + version + '.dkm', { 4: version });
      const run = program(file);
      assert.equal(run.status, 1);
      assert.equal(run.md2, null);
      assert.deepEqual(run.lines, []);
      assert.match(run.stderr, new RegExp('^Velmora: version' + version + '\\.dkm is not a DKM model .*\\(version word ' + version + '\\)'));
      const page = await openPage();
      const [shown] = await choose(page, [file]);
      assert.equal(shown.state, 'not-a-model');
      assert.equal(shown.lines, '');
      assert.equal(shown.report, '');
      assert.equal(shown.stderr, run.stderr.replace(/\n$/, ''));
      assert.deepEqual(shown.downloads, []);
      assert.equal(await page.$eval('#download-all', (b) => b.disabled), true);
      await page.close();
    });
  }
});

// The page converts one model after another in one conversion context: nothing of a model
// may show with the next, whether it failed, was no model or converted.
test('models one after another in one page each show their own lines', async () => {
  const files = [EXAMPLE];
  for (const c of BROKEN) files.push(c.make(), EXAMPLE);
  files.push(changed(EXAMPLE, 'version3.dkm', { 4: 3 }), EXAMPLE);
  const page = await openPage();
  const shown = await choose(page, files);
  shown.forEach((row, i) => {
    const run = program(files[i]);
    const expected = splitReport(run);
    assert.equal(row.lines, expected.before.join('\n'), row.name);
    assert.equal(row.report.split('\n')[1] || '', expected.report[1] || '', row.name);
    assert.equal(row.stderr, run.stderr.replace(/\n$/, ''), row.name);
  });
  await page.close();
});

test('a model with too many vertices in a GL command shows the program\'s line, and converts', async () => {
  const tooMany = changed(EXAMPLE, 'toomany.dkm', { [GL_COUNT_AT(EXAMPLE)]: 1025 });
  const run = program(tooMany);
  const page = await openPage();
  const [shown] = await choose(page, [tooMany]);
  assert.equal(shown.state, 'written');
  assert.equal(shown.lines, programLines(run));
  assert.ok(shown.lines.includes('To many vertices'));
  assert.equal(shown.stderr, run.stderr.replace(/\n$/, ''));
  const saved = await download(page, '#results > li button.download');
  assert.ok(saved.bytes.equals(run.md2));
  await page.close();
});

// Models larger than the page can hold beside their MD2 file and its download: told before
// anything is read, with the reason, and the page goes on.
const TOO_LARGE = [1.75 * 2 ** 30, 5 * 2 ** 30];

test('a model larger than the page converts is refused before it is read, saying why, and the page goes on', async (t) => {
  for (const size of TOO_LARGE) {
    await t.test((size / 2 ** 30) + ' GiB', async () => {
      const huge = path.join(scratch('huge'), 'huge.dkm');
      fs.writeFileSync(huge, fs.readFileSync(EXAMPLE));
      fs.truncateSync(huge, size);  // a hole, never read: only its size matters
      const page = await openPage();
      await page.evaluate(() => {
        window.progressSeen = false;
        new MutationObserver(() => { if (document.querySelector('#results > li:first-child progress')) window.progressSeen = true; })
          .observe(document.getElementById('results'), { childList: true, subtree: true });
      });
      const shown = await choose(page, [huge, EXAMPLE]);
      const state = await page.$eval('#results > li .state', (p) => p.textContent);
      assert.match(state, new RegExp('^Not converted: huge\\.dkm is ' + size.toLocaleString('en') + ' bytes, larger than the ' +
                                     '1,610,612,736 bytes the page converts: .*WebAssembly memory is 4 GiB at most.*download'));
      assert.equal(shown[0].report, '');
      assert.equal(await page.evaluate(() => window.progressSeen), false, 'the page began to read the model');
      assert.equal(shown[1].state, 'written');
      fs.rmSync(huge);
      await page.close();
    });
  }
});

// The skin fields as the command line's words: the same bytes, warnings and reports.
const FIELDS = [
  { name: 'the defaults', fields: ['256', '256', ''], args: [] },
  { name: 'a size', fields: ['128', ' +64', ''], args: ['128', ' +64'] },
  { name: 'hexadecimal and a name', fields: ['$100', '$80', 'models/beacon/skin.pcx'], args: ['$100', '$80', 'models/beacon/skin.pcx'] },
  { name: 'a skin too high for id Quake 2', fields: ['256', '512', ''], args: ['256', '512'] },
  { name: 'an absolute skin name', fields: ['256', '256', '/skins/beacon.pcx'], args: ['256', '256', '/skins/beacon.pcx'] },
];

test('the skin fields give what the same command line gives', async (t) => {
  for (const c of FIELDS) {
    await t.test(c.name, async () => {
      const run = program(EXAMPLE, c.args);
      const page = await openPage();
      await setFields(page, ...c.fields);
      const [shown] = await choose(page, [EXAMPLE]);
      const expected = splitReport(run);
      assert.equal(shown.lines, expected.before.join('\n'));
      assert.equal(shown.report.split('\n')[1] || '', expected.report[1] || '');
      assert.equal(shown.stderr, run.stderr.replace(/\n$/, ''));
      if (run.md2) {
        const saved = await download(page, '#results > li button.download');
        assert.ok(saved.bytes.equals(run.md2));
      } else {
        assert.deepEqual(shown.downloads, []);
      }
      await page.close();
    });
  }
});

// A size the program would refuse: its field is marked with the program's message, and the
// models converted before keep what they had; a model given meanwhile waits for the field.
test('a skin size the program would refuse marks its field and keeps the models', async () => {
  const page = await openPage();
  const [before] = await choose(page, [EXAMPLE]);
  assert.equal(before.state, 'written');
  for (const [id, text, args] of [['skin-width', '', ['', '256']], ['skin-height', '12x', ['128', '12x']]]) {
    const expected = splitReport(program(EXAMPLE, args)).report[1];
    assert.match(expected, /is not a valid integer value\.$/);
    await setFields(page, ...(id === 'skin-width' ? [text, undefined] : ['128', text]));
    await page.waitForFunction((i) => document.getElementById(i).getAttribute('aria-invalid') === 'true', {}, id);
    const marked = await page.evaluate((i) => ({
      error: document.getElementById('skin-error').textContent,
      pointer: document.getElementById(i).getAttribute('aria-errormessage'),
      others: Array.from(document.querySelectorAll('.skin input[aria-invalid="true"]')).map((e) => e.id),
    }), id);
    assert.ok(marked.error.includes(expected), marked.error);
    assert.equal(marked.pointer, 'skin-error');
    assert.deepEqual(marked.others, [id]);
    const [kept] = await results(page, 1);
    assert.equal(kept.state, 'written', 'the model lost its MD2 file');
    assert.equal(kept.report, '');
    assert.deepEqual(kept.downloads, ['Download beacon.md2']);
  }
  // a model given while the field is wrong waits for it, then converts as the command line
  const input = await page.$('#models');
  await input.uploadFile(changed(EXAMPLE, 'second.dkm', {}));
  await page.waitForFunction(() => /Waiting for the skin fields/.test(document.querySelectorAll('#results > li')[1].textContent));
  await setFields(page, '128', '64');
  const shown = await results(page, 2);
  assert.equal(await page.$eval('#skin-height', (e) => e.hasAttribute('aria-invalid')), false);
  assert.equal(await page.$eval('#skin-error', (e) => e.textContent), '');
  const run = program(EXAMPLE, ['128', '64']);
  for (const row of shown) assert.equal(row.state, 'written');
  const saved = await download(page, '#results > li button.download');
  assert.ok(saved.bytes.equals(run.md2));
  await page.close();
});

const RULES = [
  { name: 'more vertices than Quake 2 takes', options: ['--version', '1', '--vertices', '2100', '--frames', '1'] },
  { name: 'no triangles', options: ['--version', '2', '--triangles', '0', '--commands', '0'] },
  { name: 'more frames than the MD2 format holds', options: ['--version', '2', '--frames', '513', '--vertices', '3'] },
];

test('a model that breaks a Quake 2 loader rule shows the program\'s warning', async (t) => {
  for (const c of RULES) {
    await t.test(c.name, async () => {
      const file = makeModel('rule-' + c.name.replace(/\W+/g, '-') + '.dkm', c.options);
      const run = program(file);
      assert.notEqual(run.stderr, '');
      const page = await openPage();
      const [shown] = await choose(page, [file]);
      assert.equal(shown.state, 'written');
      assert.equal(shown.stderr, run.stderr.replace(/\n$/, ''));
      await page.close();
    });
  }
});

// ---------------------------------------------------------------------------------------------
// The preview.

// What the canvas shows: how many pixels are not the background, their mean colour, and how
// many pixels changed since the last look (kept in the page).
async function look(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return page.evaluate((background) => {
    const view = document.getElementById('view');
    const copy = document.createElement('canvas');
    copy.width = view.width;
    copy.height = view.height;
    const context = copy.getContext('2d');
    context.drawImage(view, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    const previous = window.lastLook;
    let model = 0, changed = 0, border = 0;
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - background[0]) + Math.abs(data[i + 1] - background[1]) + Math.abs(data[i + 2] - background[2]) > 24) {
        model++;
        const x = (i / 4) % copy.width, y = Math.floor(i / 4 / copy.width);
        if (x === 0 || y === 0 || x === copy.width - 1 || y === copy.height - 1) border++;
        for (let k = 0; k < 3; k++) sum[k] += data[i + k];
      }
      if (previous && previous.length === data.length &&
          Math.abs(previous[i] - data[i]) + Math.abs(previous[i + 1] - data[i + 1]) + Math.abs(previous[i + 2] - data[i + 2]) > 24) changed++;
    }
    window.lastLook = data;
    return { pixels: data.length / 4, model: model, changed: changed, border: border, mean: sum.map((s) => (model ? s / model : 0)) };
  }, BACKGROUND);
}

async function frameName(page) { return page.$eval('#frame-name', (o) => o.textContent); }

// The name of frame f in an MD2 file, as its frame header holds it.
function md2FrameName(md2, f) {
  const framesize = md2.readInt32LE(16), ofsFrames = md2.readInt32LE(56);
  const name = md2.subarray(ofsFrames + f * framesize + 24, ofsFrames + f * framesize + 40);
  return name.subarray(0, name.indexOf(0) < 0 ? 16 : name.indexOf(0)).toString('latin1');
}

test('the preview draws the model, its frames, turned and zoomed, and a screenshot is kept', async () => {
  const md2 = program(EXAMPLE).md2;
  const page = await openPage(1000, 700);
  await choose(page, [EXAMPLE]);
  await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
  const first = await look(page);
  assert.ok(first.model > first.pixels / 100, 'the canvas holds little but its background: ' + first.model + ' pixels');
  assert.equal(await frameName(page), md2FrameName(md2, 0) + ' · 1 of 8');
  await page.screenshot({ path: path.join(OUT, 'page.png') });

  // frames stepped with the keyboard on the picture, and with the slider
  await page.focus('#view');
  await page.keyboard.press('.');
  assert.equal(await frameName(page), md2FrameName(md2, 1) + ' · 2 of 8');
  const second = await look(page);
  assert.ok(second.changed > 50, 'frames 1 and 2 look the same');
  await page.focus('#frame');
  await page.keyboard.press('End');
  assert.equal(await frameName(page), md2FrameName(md2, 7) + ' · 8 of 8');
  assert.ok((await look(page)).changed > 50, 'the last frame looks as the second');

  // turned with the keyboard and the mouse, zoomed with both
  await page.focus('#view');
  await page.keyboard.press('ArrowLeft');
  assert.ok((await look(page)).changed > 50, 'the arrow key did not turn the model');
  const box = await (await page.$('#view')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 80, box.y + box.height / 2 + 30, { steps: 5 });
  await page.mouse.up();
  assert.ok((await look(page)).changed > 50, 'dragging did not turn the model');
  const before = await look(page);
  await page.focus('#view');
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  const nearer = await look(page);
  assert.ok(nearer.model > before.model * 1.2, 'zooming in did not make the model larger');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel({ deltaY: 600 });
  assert.ok((await look(page)).model < nearer.model, 'the wheel did not zoom out');

  // played: the frames move on by themselves
  await page.click('#play');
  await page.waitForFunction(() => !/ 1 of 8$/.test(document.getElementById('frame-name').textContent) &&
                                    !/ 8 of 8$/.test(document.getElementById('frame-name').textContent));
  await page.click('#play');
  assert.equal(await page.$eval('#play', (b) => b.getAttribute('aria-pressed')), 'false');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Skin images of one colour: each format as the page reads it.
const GREEN = [24, 200, 40];
function pcxImage(width, height) {
  const header = Buffer.alloc(128);
  header[0] = 0x0a; header[1] = 5; header[2] = 1; header[3] = 8;
  header.writeUInt16LE(width - 1, 8);
  header.writeUInt16LE(height - 1, 10);
  header[65] = 1;
  header.writeUInt16LE(width, 66);
  const INDEX = 0xd0;  // at or above 0xc0, so every pixel goes as a run: the encoding's escape
  const lines = [];
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x += 60) lines.push(0xc0 | Math.min(60, width - x), INDEX);
  const palette = Buffer.alloc(769);
  palette[0] = 0x0c;
  palette.set(GREEN, 1 + 3 * INDEX);
  return Buffer.concat([header, Buffer.from(lines), palette]);
}
function tgaImage(width, height) {  // run-length true colour, bottom row first
  const header = Buffer.alloc(18);
  header[2] = 10;
  header.writeUInt16LE(width, 12);
  header.writeUInt16LE(height, 14);
  header[16] = 24;
  const runs = [];
  for (let i = 0; i < width * height; i += 128) runs.push(0x80 | (Math.min(128, width * height - i) - 1), GREEN[2], GREEN[1], GREEN[0]);
  return Buffer.concat([header, Buffer.from(runs)]);
}
function pngImage(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => { let c = 0xffffffff; for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2;  // 8 bits, RGB
  const rows = Buffer.alloc(height * (1 + 3 * width));
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) rows.set(GREEN, y * (1 + 3 * width) + 1 + 3 * x);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
                        chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

const SKINS = [
  { name: 'green.pcx', image: pcxImage(64, 48), dropped: true },
  { name: 'green.png', image: pngImage(64, 48) },
  { name: 'green.tga', image: tgaImage(64, 48) },
];

test('a skin image changes the picture: PCX with its palette, PNG, TGA', async (t) => {
  for (const c of SKINS) {
    await t.test(c.name + (c.dropped ? ', dropped on the picture' : ', chosen'), async () => {
      const page = await openPage();
      await choose(page, [EXAMPLE]);
      await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
      const checker = await look(page);
      assert.ok(checker.mean[0] > checker.mean[1], 'the checker pattern is orange and cream');
      if (c.dropped) {
        await page.evaluate((bytes, name) => {
          const files = new DataTransfer();
          files.items.add(new File([new Uint8Array(bytes)], name));
          document.getElementById('view').dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
        }, Array.from(c.image), c.name);
      } else {
        const file = path.join(scratch('skin'), c.name);
        fs.writeFileSync(file, c.image);
        await (await page.$('#skin-image')).uploadFile(file);
      }
      await page.waitForFunction((name) => document.body.dataset.skin === name, {}, c.name);
      const skinned = await look(page);
      assert.ok(skinned.changed > skinned.model / 2, 'the skin did not change the picture');
      assert.ok(skinned.mean[1] > 1.5 * skinned.mean[0] && skinned.mean[1] > 1.5 * skinned.mean[2],
                'the model is not drawn green: ' + skinned.mean.map(Math.round));
      await page.click('#checker');
      assert.ok((await look(page)).changed > skinned.model / 2, 'the checker pattern did not come back');
      await page.close();
    });
  }
});

test('at a phone\'s width the page fits without scrolling sideways', async () => {
  const page = await openPage(390, 844);
  await choose(page, [EXAMPLE]);
  await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
  const fits = await page.evaluate(() => ({
    width: document.documentElement.scrollWidth,
    canvas: document.getElementById('view').getBoundingClientRect().width,
  }));
  assert.ok(fits.width <= 390, 'the page is ' + fits.width + ' pixels wide');
  assert.ok(fits.canvas >= 300, 'the picture is ' + fits.canvas + ' pixels wide');
  assert.ok((await look(page)).model > 0);
  await page.screenshot({ path: path.join(OUT, 'page-phone.png'), fullPage: true });
  await page.close();
});

// The keyboard's order through the page, and a name for every control in the accessibility
// tree, with a model converted and a size field marked.
test('the keyboard goes through the controls in the page\'s order, and every control has a name', async () => {
  const page = await openPage();
  await choose(page, [EXAMPLE]);
  await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
  const order = [];
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  for (let i = 0; i < 31; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => {
      const e = document.activeElement;
      return e.id || e.className || e.tagName;
    }));
  }
  // the checker pattern's button is off while the checker is shown; then the page is left
  // the port's download is off until a game is ported
  assert.deepEqual(order.slice(0, 30), ['models', 'skin-width', 'skin-height', 'skin-name', 'download-all', 'download', 'look',
                                        'model-skin-name', 'remove', 'archives', 'game-folder', 'view', 'play', 'frame', 'animation',
                                        'loop-from', 'loop-to', 'speed', 'zoom-in', 'zoom-out', 'reset-view', 'view-front', 'view-side',
                                        'view-top', 'show-wireframe', 'show-box', 'show-origin', 'show-grid', 'skin-image', 'BODY']);
  await setFields(page, 'x', undefined);
  await page.waitForFunction(() => document.getElementById('skin-width').getAttribute('aria-invalid') === 'true');
  const tree = await page.accessibility.snapshot({ interestingOnly: true });
  const unnamed = [], invalid = [];
  (function walk(node) {
    if (['button', 'textbox', 'slider', 'checkbox', 'combobox', 'progressbar'].includes(node.role) && !node.name) unnamed.push(node.role);
    if (node.invalid && node.invalid !== 'false') invalid.push(node.name);
    (node.children || []).forEach(walk);
  })(tree);
  assert.deepEqual(unnamed, []);
  assert.deepEqual(invalid, ['Width']);
  await page.close();
});

// Files given together, to the list or to the picture, go where they belong by what they are.
async function give(page, target, files) {
  await page.evaluate((target, files) => {
    const transfer = new DataTransfer();
    for (const f of files) transfer.items.add(new File([new Uint8Array(f.bytes)], f.name));
    document.getElementById(target).dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, target, files.map((f) => ({ name: f.name, bytes: Array.from(f.bytes) })));
}

const SORTED = [
  { name: 'a model dropped on the picture', target: 'view', files: ['v1.dkm'] },
  { name: 'a model and its skin dropped on the list', target: 'drop', files: ['v1.dkm', 'green.pcx'] },
  { name: 'a skin and a model dropped on the picture', target: 'view', files: ['green.png', 'v1.dkm'] },
];

test('dropped files are sorted by what they are, whatever they are dropped on', async (t) => {
  const bytes = { 'v1.dkm': fs.readFileSync(makeModel('v1.dkm', ['--version', '1', '--commands', '1'])),
                  'green.pcx': pcxImage(64, 48), 'green.png': pngImage(64, 48) };
  for (const c of SORTED) {
    await t.test(c.name, async () => {
      const page = await openPage();
      await give(page, c.target, c.files.map((name) => ({ name: name, bytes: bytes[name] })));
      const shown = await results(page, 1);
      assert.equal(shown[0].name, 'v1.dkm');
      assert.equal(shown[0].state, 'written');
      const skin = c.files.find((name) => !name.endsWith('.dkm'));
      if (skin) await page.waitForFunction((name) => document.body.dataset.skin === name, {}, skin);
      assert.doesNotMatch(await page.$eval('#skin-message', (p) => p.textContent), /cannot show/);
      await page.close();
    });
  }
});

test('Play starts from the frame shown, even when the first animation frame is stamped before the press', async () => {
  const page = await openPage();
  // animation frames stamped 40 ms before they run, as a frame begun before the press is
  await page.evaluate(() => {
    const real = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => real((now) => callback(now - 40));
  });
  await choose(page, [EXAMPLE]);
  await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
  const seen = await page.evaluate(() => new Promise((resolve) => {
    const names = [];
    const observer = new MutationObserver(() => names.push(document.getElementById('frame-name').textContent));
    observer.observe(document.getElementById('frame-name'), { childList: true, characterData: true, subtree: true });
    document.getElementById('play').click();
    setTimeout(() => { observer.disconnect(); document.getElementById('play').click(); resolve(names); }, 150);
  }));
  assert.match(seen[0] || '', / [12] of 8$/, 'the frames shown after Play: ' + seen.join(', '));
  assert.ok(!seen.some((name) => / 8 of 8$/.test(name)), 'the frames shown after Play: ' + seen.join(', '));
  await page.close();
});

test('the page\'s words: plurals, full stops, times, what a file is', async (t) => {
  await t.test('the heading says what Velmora does in plain English', async () => {
    const page = await openPage();
    assert.match(await page.$eval('header p', (p) => p.textContent), /^Velmora converts Daikatana models to Quake 2 models\./);
    await page.close();
  });
  await t.test('one triangle, one frame, and a time that is no 0.0 ms', async () => {
    const one = makeModel('one.dkm', ['--version', '2', '--frames', '1', '--vertices', '3', '--triangles', '1', '--texcoords', '3', '--commands', '0']);
    const page = await openPage();
    const [shown] = await choose(page, [one]);
    assert.match(shown.stateText, /^Converted to one\.md2, [\d,]+ bytes, in (under 1 ms|\d+ ms|\d+\.\d s)\.$/);
    await page.waitForFunction(() => /triangle/.test(document.getElementById('preview-message').textContent));
    assert.equal(await page.$eval('#preview-message', (p) => p.textContent), '1 triangle, 3 vertices, 1 frame.');
    await page.close();
  });
  const FILES = [
    { name: 'an MD2 file', file: () => { const f = path.join(scratch('md2'), 'beacon.md2'); fs.writeFileSync(f, program(EXAMPLE).md2); return f; },
      state: /^Not converted: beacon\.md2 is already an MD2 model/ },
    { name: 'an empty file', file: () => { const f = path.join(scratch('empty'), 'empty.dkm'); fs.writeFileSync(f, ''); return f; },
      state: /^Not converted: empty\.dkm is empty \(0 bytes\)\.$/, report: true },
  ];
  for (const c of FILES) {
    await t.test(c.name + ' is told as what it is', async () => {
      const page = await openPage();
      const [shown] = await choose(page, [c.file()]);
      assert.match(shown.stateText, c.state);
      assert.doesNotMatch(shown.stderr, /version word/);
      assert.equal(shown.report !== '', !!c.report);
      assert.deepEqual(shown.downloads, []);
      await page.close();
    });
  }
  await t.test('an image chosen with the models is a skin, and a broken one is told with one full stop', async () => {
    const page = await openPage();
    await choose(page, [EXAMPLE]);
    const folder = scratch('images');
    fs.writeFileSync(path.join(folder, 'broken.png'), Buffer.concat([pngImage(8, 8).subarray(0, 40), Buffer.alloc(40, 7)]));
    await (await page.$('#models')).uploadFile(path.join(folder, 'broken.png'));
    await page.waitForFunction(() => /broken\.png/.test(document.getElementById('skin-message').textContent));
    const message = await page.$eval('#skin-message', (p) => p.textContent);
    assert.match(message, /^The preview cannot show broken\.png: [^.]*[^.]\.$/);
    assert.equal(await page.$$eval('#results > li', (items) => items.length), 1, 'the image went to the list of models');
    await page.close();
  });
});

test('the preview\'s controls and looks: buttons offered only with a model, forced colours, straight down, dark', async (t) => {
  await t.test('zoom and reset wait for a model', async () => {
    const page = await openPage();
    const states = () => page.$$eval('.view-buttons button', (buttons) => buttons.map((b) => b.disabled));
    assert.deepEqual(await states(), [true, true, true]);
    await choose(page, [EXAMPLE]);
    await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
    assert.deepEqual(await states(), [false, false, false]);
    await page.close();
  });
  await t.test('without WebGL, nothing of the preview is offered', async () => {
    const page = await browser.newPage();
    page.on('request', (request) => requests.push(request.url()));
    await page.evaluateOnNewDocument(() => { HTMLCanvasElement.prototype.getContext = () => null; });
    await page.goto(PAGE_URL, { waitUntil: 'load' });
    const [shown] = await choose(page, [EXAMPLE]);
    assert.equal(shown.state, 'written');
    assert.match(await page.$eval('#preview-message', (p) => p.textContent), /no WebGL/);
    assert.deepEqual(await page.$$eval('.view-buttons button, #play, #checker, #skin-image', (e) => e.map((b) => b.disabled)),
                     [true, true, true, true, true, true]);
    await page.close();
  });
  await t.test('forced colours still tell which model is previewed', async () => {
    const page = await openPage();
    // puppeteer knows no forced-colors feature; the browser's own protocol does
    await (await page.createCDPSession()).send('Emulation.setEmulatedMedia', { features: [{ name: 'forced-colors', value: 'active' }] });
    assert.equal(await page.evaluate(() => matchMedia('(forced-colors: active)').matches), true);
    await choose(page, [EXAMPLE, changed(EXAMPLE, 'other.dkm', {})]);
    await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
    const looks = await page.$$eval('#results .look', (buttons) => buttons.map((b) => ({
      text: b.textContent, border: getComputedStyle(b).borderTopStyle + ' ' + getComputedStyle(b).borderTopWidth })));
    assert.notEqual(looks[0].text, looks[1].text);
    assert.notEqual(looks[0].border, looks[1].border);
    await page.close();
  });
  await t.test('straight down and straight up, the model is whole in the picture', async () => {
    const page = await openPage(1000, 700);
    await choose(page, [makeModel('long.dkm', ['--version', '2', '--frames', '1', '--vertices', '60', '--triangles', '80', '--seed', '7'])]);
    await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
    assert.equal((await look(page)).border, 0, 'the model is cut off at the start');
    await page.focus('#view');
    for (const key of ['ArrowDown', 'ArrowUp']) {
      for (let i = 0; i < 48; i++) await page.keyboard.press(key);
      const seen = await look(page);
      assert.ok(seen.model > 0);
      assert.equal(seen.border, 0, 'the model is cut off after ' + key);
    }
    await page.close();
  });
  await t.test('the dark scheme is followed', async () => {
    const page = await openPage();
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    const colours = await page.evaluate(() => [document.documentElement, document.querySelector('section')].map((e) =>
      getComputedStyle(e).backgroundColor.match(/\d+/g).slice(0, 3).map(Number)));
    for (const rgb of colours) assert.ok(rgb.every((c) => c < 80), 'a light background in the dark scheme: ' + rgb);
    await page.screenshot({ path: path.join(OUT, 'page-dark.png') });
    await page.close();
  });
});

test('a large model: the preview holds it in typed arrays, and says when it is too large to draw', async (t) => {
  await t.test('a million triangles drawn without an object each', async () => {
    const file = makeModel('million.dkm', ['--version', '1', '--frames', '1', '--vertices', '300', '--triangles', '1000000', '--texcoords', '300', '--commands', '0']);
    const page = await openPage();
    await choose(page, [file], 120000);
    await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent), { timeout: 120000 });
    assert.equal(await page.$eval('#preview-message', (p) => p.textContent), '1,000,000 triangles, 300 vertices, 1 frame.');
    assert.ok((await look(page)).model > 0);
    const heap = (await page.metrics()).JSHeapUsedSize;
    assert.ok(heap < 48 * 2 ** 20, 'the page\'s heap holds ' + heap + ' bytes');
    await page.close();
  });
  await t.test('more triangles than the preview draws', async () => {
    const file = makeModel('toomany-triangles.dkm', ['--version', '1', '--frames', '1', '--vertices', '3', '--triangles', '1048577', '--texcoords', '3', '--commands', '0']);
    const page = await openPage();
    const [shown] = await choose(page, [file], 120000);
    assert.equal(shown.state, 'written');
    await page.waitForFunction(() => /more than/.test(document.getElementById('preview-message').textContent), { timeout: 60000 });
    assert.equal(await page.$eval('#preview-message', (p) => p.textContent),
                 'toomany-triangles.md2 has 1,048,577 triangles, more than the 1,048,576 the preview draws; its MD2 file is whole all the same.');
    assert.deepEqual(await page.$$eval('.view-buttons button', (b) => b.map((e) => e.disabled)), [true, true, true]);
    await page.close();
  });
});

// Skin images whose headers claim more than their bytes hold, or more than WebGL shows.
function pcxClaiming(width, height, length) {
  const image = pcxImage(4, 4);
  image.writeUInt16LE(width - 1, 8);
  image.writeUInt16LE(height - 1, 10);
  image.writeUInt16LE(width, 66);
  return Buffer.concat([image.subarray(0, 128), Buffer.alloc(length, 0xff), image.subarray(image.length - 769)]);
}
function tgaClaiming(width, height, length) {
  const image = tgaImage(4, 4);
  image.writeUInt16LE(width, 12);
  image.writeUInt16LE(height, 14);
  return Buffer.concat([image.subarray(0, 18), Buffer.alloc(length, 0xff)]);
}
const BAD_SKINS = [
  { name: 'huge.pcx', image: pcxClaiming(4000, 4000, 1000), message: /^a PCX file whose header claims 4000 × 4000 pixels, more than its 1,000 bytes of image can hold$/ },
  { name: 'wide.pcx', image: pcxClaiming(65535, 2, 4000), message: /^a PCX image of 65535 × 2 pixels, larger than this browser's WebGL takes \(\d+ pixels a side\)$/ },
  { name: 'huge.tga', image: tgaClaiming(4000, 4000, 1000), message: /^a TGA file whose header claims 4000 × 4000 pixels, more than its 1,000 bytes of image can hold$/ },
  { name: 'tall.tga', image: tgaClaiming(2, 65535, 4000), message: /^a TGA image of 2 × 65535 pixels, larger than this browser's WebGL takes/ },
];

test('a skin whose header claims more than the file holds is refused before any buffer is made', async (t) => {
  const page = await openPage();
  await choose(page, [EXAMPLE]);
  await page.waitForFunction(() => /triangles/.test(document.getElementById('preview-message').textContent));
  for (const c of BAD_SKINS) {
    await t.test(c.name, async () => {
      // the decoder alone, watched for the buffers it makes
      const outcome = await page.evaluate(async (bytes, name) => {
        const made = [];
        const Real = Uint8Array;
        window.Uint8Array = class extends Real { constructor(...a) { super(...a); if (typeof a[0] === 'number') made.push(a[0]); } };
        try {
          await Velmora.skins.decode(new File([new Real(bytes)], name), 8192);
          return { made: made, error: null };
        } catch (error) {
          return { made: made, error: error.message };
        } finally {
          window.Uint8Array = Real;
        }
      }, Array.from(c.image), c.name);
      assert.match(outcome.error || '', c.message);
      assert.ok(outcome.made.every((n) => n <= c.image.length), 'buffers made: ' + outcome.made);
    });
  }
  await page.close();
});

// ---------------------------------------------------------------------------------------------
// A model of 64 MiB: the same bytes, and the page's time against the native library's.

test('a 64 MiB model converts in the page (benchmark line: its time against the native library\'s)', async () => {
  const file = makeModel('large.dkm', ['--real-proportions', '64', '--version', '2']);
  const run = program(file);
  const page = await openPage();
  // the page's thread while the model converts: its long tasks, whether progress was shown,
  // and when the result came, all up to the moment the model's result is shown
  await page.evaluate(() => {
    window.watch = { tasks: [], progress: 0, shownAt: null, givenAt: null };
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.watch.tasks.push([e.startTime, e.duration]);
    }).observe({ type: 'longtask' });
    document.getElementById('models').addEventListener('change', () => { window.watch.givenAt = performance.now(); }, true);
    new MutationObserver(() => {
      if (document.querySelector('#results progress')) window.watch.progress++;
      if (window.watch.shownAt === null && document.querySelector('#results > li[data-state]')) window.watch.shownAt = performance.now();
    }).observe(document.getElementById('results'), { childList: true, subtree: true, attributes: true });
  });
  const times = [];
  let [shown] = await choose(page, [file], 180000);
  assert.equal(shown.state, 'written');
  const watch = await page.evaluate(() => window.watch);
  watch.longest = Math.max(0, ...watch.tasks.filter(([start]) => start >= watch.givenAt && start < watch.shownAt).map(([, d]) => d));
  assert.equal(await page.evaluate(() => document.body.dataset.converter), 'worker');
  assert.ok(watch.progress > 0, 'no progress was shown while the model converted');
  // converting on the page's own thread stops it for the whole conversion; a loaded machine
  // stretches every task, the conversion's with them
  assert.ok(watch.longest < Math.max(250, shown.converting / 2),
            'the page stood still for ' + watch.longest + ' ms while the model converted in ' + shown.converting + ' ms');
  const waited = watch.shownAt - watch.givenAt;
  assert.ok(shown.milliseconds >= 0.8 * waited && shown.milliseconds <= waited + 1,
            'the page says ' + shown.milliseconds + ' ms; the user waited ' + waited + ' ms');
  assert.match(shown.stateText, /, in (\d+ ms|\d+\.\d s)\.$/);
  times.push(shown.converting);
  const saved = await download(page, '#results > li button.download');
  assert.ok(saved.bytes.equals(run.md2), 'the page\'s MD2 file differs from the program\'s');
  for (const name of ['again.pcx', '']) {  // two more conversions of the same model
    await setFields(page, undefined, undefined, name);
    [shown] = await results(page, 1, 180000);
    times.push(shown.converting);
  }
  const first = times[0];
  times.sort((a, b) => a - b);
  const native = Number(childProcess.execFileSync(LIBRARY_TIME, [file, '3']).toString());
  const page_ = times[1];
  const kind = await page.evaluate(() => VELMORA_MODULE_KIND);
  console.log('benchmark: %s MiB version-2 model in memory, median of 3: page (WebAssembly, %s module, %s) %s ms, native library %s ms: %s times; ' +
              'the first conversion took %s ms of the library\'s, and the user waited %s ms',
              (fs.statSync(file).size / 1048576).toFixed(1), kind, (await browser.version()), page_.toFixed(1), native.toFixed(1),
              (page_ / native).toFixed(2), first.toFixed(1), waited.toFixed(0));
  const sizes = fs.readdirSync(PAGE_FOLDER).map((name) => fs.statSync(path.join(PAGE_FOLDER, name)).size);
  const carried = (name) => Buffer.from(fs.readFileSync(path.join(PAGE_FOLDER, 'velmora.js'), 'latin1')
    .match(new RegExp(name + ' = "([^"]*)"'))[1], 'base64').length;
  console.log('figures: the page is %s bytes in %s files; velmora.js %s bytes, the modules in it %s bytes (plain) and %s bytes (vectors)',
              sizes.reduce((a, b) => a + b, 0), sizes.length, fs.statSync(path.join(PAGE_FOLDER, 'velmora.js')).size,
              carried('VELMORA_MODULE_BASE64'), carried('VELMORA_VECTORS_MODULE_BASE64'));
  await page.close();
});

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// A game ported in the page, against `Velmora --port` on the same archives.

const MOD_FOLDER = 'pak0-quake2';
const REPORT_NAME = 'port-report.json';

// A game of model_maker's: pak0.pak to pak<archives - 1>.pak in a folder of its own.
function makeGame(models, archives, seed) {
  const folder = scratch('game');
  childProcess.execFileSync(MODEL_MAKER, [folder, '--game', String(models), String(archives), '--seed', String(seed || 1)]);
  return folder;
}

// A Daikatana archive of entries {name, bytes, compresstype, filepos, filelen, compresslen}: the
// header, the bytes of each in order, the directory last; a field given stands for what the
// bytes would make it.
function makeArchive(entries) {
  const parts = [Buffer.alloc(12)];
  let at = 12;
  const directory = Buffer.alloc(72 * entries.length);
  entries.forEach((e, i) => {
    const bytes = e.bytes || Buffer.alloc(0);
    directory.write(e.name, 72 * i, 'latin1');
    directory.writeInt32LE(e.filepos !== undefined ? e.filepos : at, 72 * i + 56);
    directory.writeInt32LE(e.filelen !== undefined ? e.filelen : bytes.length, 72 * i + 60);
    directory.writeInt32LE(e.compresslen !== undefined ? e.compresslen : (e.compresstype ? bytes.length : 0), 72 * i + 64);
    directory.writeInt32LE(e.compresstype || 0, 72 * i + 68);
    parts.push(bytes);
    at += bytes.length;
  });
  parts[0].write('PACK', 0, 'latin1');
  parts[0].writeInt32LE(at, 4);
  parts[0].writeInt32LE(directory.length, 8);
  parts.push(directory);
  return Buffer.concat(parts);
}

// The program's port of the archives (names in folder), as the page names its mod folder and
// report: its standard output and error, and every file it wrote by its path in the folder.
function programPort(folder, archives) {
  const output = path.join(folder, MOD_FOLDER);
  fs.rmSync(output, { recursive: true, force: true });
  const run = childProcess.spawnSync(PROGRAM, ['--port', ...archives, '-o', MOD_FOLDER, '--report', MOD_FOLDER + '/' + REPORT_NAME],
                                     { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
  return { status: run.status, stdout: run.stdout.toString('latin1'), stderr: run.stderr.toString('latin1'), files: treeOf(output) };
}

function treeOf(root) {
  const files = {};
  (function walk(folder, prefix) {
    for (const name of fs.readdirSync(folder).sort()) {
      const full = path.join(folder, name);
      if (fs.statSync(full).isDirectory()) walk(full, prefix + name + '/');
      else files[prefix + name] = fs.readFileSync(full);
    }
  })(root, '');
  return files;
}

// Every file of a zip, by its path, read by unzip, which also checks every CRC.
function unzippedTree(bytes) {
  const folder = scratch('unzip');
  fs.writeFileSync(path.join(folder, 'all.zip'), bytes);
  childProcess.execFileSync('unzip', ['-tq', 'all.zip'], { cwd: folder });
  childProcess.execFileSync('unzip', ['-q', 'all.zip', '-d', 'files'], { cwd: folder });
  return treeOf(path.join(folder, 'files'));
}

// The report with its one figure that two runs cannot share, the time taken, set to 0.
function timeless(report) { return report.toString('utf8').replace(/"seconds": [0-9.]+/, '"seconds": 0'); }

// Chooses the archives on the port's own input, watching its progress bar, and waits for the
// port to end: what the page shows.
async function portInPage(page, files) {
  await page.evaluate(() => {
    window.progressValues = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.attributeName === 'value') window.progressValues.push(Number(r.target.value));
    }).observe(document.getElementById('port-progress'), { attributes: true });
  });
  await (await page.$('#archives')).uploadFile(...files);
  return portShown(page);
}

async function portShown(page, timeout) {
  await page.waitForFunction(() => document.body.dataset.porting === 'false', { timeout: timeout || 60000 });
  return page.evaluate(() => ({
    status: document.getElementById('port-status').textContent,
    refused: document.getElementById('port-refused').textContent,
    progress: window.progressValues || [],
    models: Array.from(document.querySelectorAll('#port-results > li')).map((li) => ({
      name: li.querySelector('h3').textContent,
      state: li.dataset.state,
      line: li.querySelector('.state').textContent,
      warnings: li.querySelector('pre.errors') ? li.querySelector('pre.errors').textContent : '',
      look: !!li.querySelector('button.look'),
    })),
  }));
}

// The page's zip against the program's folder, file by file: the same names, the same bytes,
// the report's time alone apart.
function assertSameTree(zip, expected) {
  const got = {};
  for (const [name, bytes] of Object.entries(zip)) {
    assert.ok(name.startsWith(MOD_FOLDER + '/'), name + ' is outside the mod folder');
    got[name.slice(MOD_FOLDER.length + 1)] = bytes;
  }
  assert.deepEqual(Object.keys(got).sort(), Object.keys(expected).sort());
  for (const name of Object.keys(expected)) {
    if (name === REPORT_NAME) assert.equal(timeless(got[name]), timeless(expected[name]), 'the report differs');
    else assert.ok(got[name].equals(expected[name]), name + ' differs from the program\'s');
  }
}

test('a game\'s archives ported in the page: the zip holds every file of `Velmora --port`, byte for byte', async () => {
  const game = makeGame(12, 3, 7);
  const archives = ['pak0.pak', 'pak1.pak', 'pak2.pak'];
  const expected = programPort(game, archives);
  assert.equal(expected.status, 0, expected.stderr);
  const page = await openPage();
  const shown = await portInPage(page, archives.map((a) => path.join(game, a)));
  const lines = expected.stdout.replace(/\n$/, '').split('\n');
  const summary = lines.pop();
  // the list: a model a line, as the program prints it, in its order
  assert.deepEqual(shown.models.map((m) => m.line), lines);
  assert.ok(shown.models.every((m) => m.state === 'written' && m.look));
  assert.equal(shown.status.replace(/; [\d.]+ s \(the page took .*\)\.$/, ''), summary.replace(/; [\d.]+ s$/, ''));
  // the progress: one step a model, up to all of them
  const steps = shown.progress.filter((v, i, all) => i === 0 || v !== all[i - 1]);
  assert.deepEqual(steps.slice(-lines.length), lines.map((_, i) => i + 1));
  const saved = await download(page, '#download-port');
  assert.equal(saved.name, MOD_FOLDER + '.zip');
  assertSameTree(unzippedTree(saved.bytes), expected.files);
  // a model of the list in the preview, with the skin the port wrote for it
  await page.click('#port-results > li:first-child button.look');
  await page.waitForFunction(() => document.body.dataset.skin !== undefined);
  assert.equal(await page.$eval('#preview-name', (e) => e.textContent), expected.stdout.split(' -> ')[1].split(':')[0]);
  assert.match(await page.$eval('#skin-message', (e) => e.textContent), /^Skin: skins\/.*\.tga, \d+ × \d+\.$/);
  assert.equal(await page.$eval('#port-results > li:first-child button.look', (b) => b.getAttribute('aria-pressed')), 'true');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a hostile archive: its lines as the program gives them, and the rest of the game still ported', async () => {
  const game = makeGame(6, 2, 3);
  const listed = childProcess.execFileSync(PROGRAM, ['--list', 'pak0.pak'], { cwd: game }).toString('latin1');
  const first = listed.split('\n').find((line) => /\.dkm\t/.test(line)).split('\t')[0];
  const model = fs.readFileSync(makeModel('port-ok.dkm', ['--version', '1', '--seed', '5']));
  fs.writeFileSync(path.join(game, 'hostile.pak'), makeArchive([
    { name: 'models/ok.dkm', bytes: model },
    { name: first.toUpperCase(), bytes: model },           // wins over pak0's, whatever the case
    { name: '../evil.dkm', bytes: model },                  // climbs out of the mod folder
    { name: 'models/past.dkm', filepos: 1 << 30, filelen: 100 },
    { name: 'models/codes.dkm', bytes: Buffer.alloc(40, 0xff), compresstype: 1, filelen: 5000 },
    { name: 'models/short.dkm', bytes: Buffer.from('IDP2 not a model of Daikatana') },
  ]));
  fs.writeFileSync(path.join(game, 'broken.pak'), Buffer.concat([Buffer.from('PACK'), Buffer.alloc(8, 0xee)]));
  const archives = ['pak0.pak', 'pak1.pak', 'hostile.pak', 'broken.pak'];
  const expected = programPort(game, archives);
  assert.equal(expected.status, 1);
  const page = await openPage();
  const shown = await portInPage(page, archives.map((a) => path.join(game, a)));
  const lines = expected.stdout.replace(/\n$/, '').split('\n');
  lines.pop();
  assert.deepEqual(shown.models.map((m) => m.line), lines);
  // every line the program gives on standard error, at its place on the page: what the archives
  // refused and the skins missing above the list, each model's own under it
  const stderr = expected.stderr.replace(/\n$/, '').split('\n');
  const onPage = shown.refused.split('\n').concat(...shown.models.map((m) => (m.warnings ? m.warnings.split('\n') : [])));
  assert.deepEqual(onPage.slice().sort(), stderr.slice().sort());
  for (const line of ['Velmora: hostile.pak: ../evil.dkm: ', 'Velmora: hostile.pak: models/past.dkm: ', 'Velmora: broken.pak: '])
    assert.ok(shown.refused.split('\n').some((l) => l.startsWith(line)), 'no line ' + line + ' in ' + shown.refused);
  const byName = Object.fromEntries(shown.models.map((m) => [m.name, m]));
  assert.equal(byName['models/codes.dkm'].state, 'failed');
  assert.equal(byName['models/short.dkm'].state, 'failed');
  assert.equal(byName['models/ok.dkm'].state, 'written');
  assert.ok(byName[first.toUpperCase()], 'the later archive\'s entry did not win');
  assert.ok(shown.models.filter((m) => m.state === 'written').length >= 6);
  const saved = await download(page, '#download-port');
  assertSameTree(unzippedTree(saved.bytes), expected.files);
  await page.close();
});

test('a game\'s data folder chosen, and PAK archives dropped or chosen with the models, are ported as the program ports them', async (t) => {
  const game = makeGame(5, 2, 11);
  fs.mkdirSync(path.join(game, 'data'));
  for (const a of ['pak0.pak', 'pak1.pak']) fs.renameSync(path.join(game, a), path.join(game, 'data', a));
  fs.mkdirSync(path.join(game, 'data', 'models', 'loose'), { recursive: true });
  fs.copyFileSync(makeModel('loose.dkm', ['--seed', '9']), path.join(game, 'data', 'models', 'loose', 'Loose.DKM'));
  await t.test('the data folder, its loose files over its archives', async () => {
    const run = childProcess.spawnSync(PROGRAM, ['--port', 'data', '-o', 'data-quake2', '--report', 'data-quake2/' + REPORT_NAME],
                                       { cwd: game, stdio: ['ignore', 'pipe', 'pipe'] });
    assert.equal(run.status, 0, run.stderr.toString());
    const expected = treeOf(path.join(game, 'data-quake2'));
    const page = await openPage();
    assert.equal(await page.$eval('#folder-choice', (e) => e.hidden), false);
    await (await page.$('#game-folder')).uploadFile(path.join(game, 'data'));
    const shown = await portShown(page);
    assert.deepEqual(shown.models.map((m) => m.line), run.stdout.toString('latin1').replace(/\n$/, '').split('\n').slice(0, -1));
    const zip = unzippedTree((await download(page, '#download-port')).bytes);
    const got = Object.fromEntries(Object.entries(zip).map(([name, bytes]) => [name.replace(/^data-quake2\//, ''), bytes]));
    assert.deepEqual(Object.keys(got).sort(), Object.keys(expected).sort());
    for (const name of Object.keys(expected))
      if (name === REPORT_NAME) assert.equal(timeless(got[name]), timeless(expected[name]));
      else assert.ok(got[name].equals(expected[name]), name + ' differs');
    await page.close();
  });
  await t.test('archives dropped on the list, or chosen as models, go to the port', async () => {
    const page = await openPage();
    await give(page, 'drop', [{ name: 'pak0.pak', bytes: fs.readFileSync(path.join(game, 'data', 'pak0.pak')) }]);
    let shown = await portShown(page);
    assert.ok(shown.models.length > 0 && shown.models.every((m) => m.state === 'written'));
    assert.equal(await page.$$eval('#results > li', (items) => items.length), 0, 'the archive went to the list of models');
    await (await page.$('#models')).uploadFile(path.join(game, 'data', 'pak1.pak'));
    await page.waitForFunction(() => /^Ported|models ported/.test(document.getElementById('port-status').textContent));
    shown = await portShown(page);
    assert.match(shown.status, /models ported/);
    await page.close();
  });
});

test('archives larger than the page ports are refused before they are read, saying why', async () => {
  const huge = path.join(scratch('huge-port'), 'pak0.pak');
  fs.writeFileSync(huge, makeArchive([]));
  fs.truncateSync(huge, 2 ** 31 + 1);  // a hole, never read
  const page = await openPage();
  await (await page.$('#archives')).uploadFile(huge);
  await page.waitForFunction(() => /^Not ported/.test(document.getElementById('port-status').textContent));
  assert.match(await page.$eval('#port-status', (e) => e.textContent),
               /^Not ported: the archives are 2,147,483,649 bytes, more than the 2,147,483,648 bytes the page ports at once\. .*memory.*zip holds 4 GiB/);
  assert.equal(await page.$$eval('#port-results > li', (items) => items.length), 0);
  assert.equal(await page.$eval('#download-port', (b) => b.disabled), true);
  fs.rmSync(huge);
  await page.close();
});

test('no request left the page: the browser asked for the page\'s own files alone', async () => {
  const own = new Set(fs.readdirSync(PAGE_FOLDER).map((name) => 'file://' + path.join(PAGE_FOLDER, name)));
  // blob: URLs name the page's own Blobs in its memory: the Worker's script, made from velmora.js
  const foreign = requests.filter((url) => !own.has(url) && !url.startsWith('blob:null/'));
  assert.deepEqual(foreign, []);
  for (const name of ['index.html', 'velmora.js', 'page.js', 'page.css'])
    assert.ok(requests.includes('file://' + path.join(PAGE_FOLDER, name)), 'never saw the request for ' + name);

  // the network log is whole once the browser has closed
  await browser.close();
  const log = JSON.parse(fs.readFileSync(NETWORK_LOG, 'utf8'));
  const START_JOB = log.constants.logEventTypes.URL_REQUEST_START_JOB;
  const started = log.events.filter((e) => e.type === START_JOB && e.params && e.params.url);
  // a page's requests carry its origin ("null" for file://); the browser's own, none
  const fromPages = started.filter((e) => e.params.initiator !== 'not an origin').map((e) => e.params.url);
  assert.deepEqual(fromPages, []);
});
