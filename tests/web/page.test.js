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
    milliseconds: Number(li.querySelector('.state').dataset.milliseconds),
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

test('a model larger than the module can hold is told as out of memory, and the page goes on', async () => {
  const huge = path.join(scratch('huge'), 'huge.dkm');
  fs.writeFileSync(huge, fs.readFileSync(EXAMPLE));
  fs.truncateSync(huge, 5 * 2 ** 30);  // a hole, never read: only its size matters
  const page = await openPage();
  const shown = await choose(page, [huge, EXAMPLE]);
  assert.equal(shown[0].state, 'failed');
  assert.match(shown[0].report, /^Exception EOutOfMemory in module velmora\.wasm at 0x[0-9a-f]{8}\.\nOut of memory\.$/);
  assert.equal(shown[1].state, 'written');
  fs.rmSync(huge);
  await page.close();
});

// The skin fields as the command line's words: the same bytes, warnings and reports.
const FIELDS = [
  { name: 'the defaults', fields: ['256', '256', ''], args: [] },
  { name: 'a size', fields: ['128', ' +64', ''], args: ['128', ' +64'] },
  { name: 'hexadecimal and a name', fields: ['$100', '$80', 'models/beacon/skin.pcx'], args: ['$100', '$80', 'models/beacon/skin.pcx'] },
  { name: 'a skin too high for id Quake 2', fields: ['256', '512', ''], args: ['256', '512'] },
  { name: 'an absolute skin name', fields: ['256', '256', '/skins/beacon.pcx'], args: ['256', '256', '/skins/beacon.pcx'] },
  { name: 'a size that is no integer', fields: ['12x', '64', ''], args: ['12x', '64'] },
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
    let model = 0, changed = 0;
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - background[0]) + Math.abs(data[i + 1] - background[1]) + Math.abs(data[i + 2] - background[2]) > 24) {
        model++;
        for (let k = 0; k < 3; k++) sum[k] += data[i + k];
      }
      if (previous && previous.length === data.length &&
          Math.abs(previous[i] - data[i]) + Math.abs(previous[i + 1] - data[i + 1]) + Math.abs(previous[i + 2] - data[i + 2]) > 24) changed++;
    }
    window.lastLook = data;
    return { pixels: data.length / 4, model: model, changed: changed, mean: sum.map((s) => (model ? s / model : 0)) };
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

// ---------------------------------------------------------------------------------------------
// A model of 64 MiB: the same bytes, and the page's time against the native library's.

test('a 64 MiB model converts in the page (benchmark line: its time against the native library\'s)', async () => {
  const file = makeModel('large.dkm', ['--real-proportions', '64', '--version', '2']);
  const run = program(file);
  const page = await openPage();
  const times = [];
  let [shown] = await choose(page, [file], 180000);
  assert.equal(shown.state, 'written');
  times.push(shown.milliseconds);
  const saved = await download(page, '#results > li button.download');
  assert.ok(saved.bytes.equals(run.md2), 'the page\'s MD2 file differs from the program\'s');
  for (const name of ['again.pcx', '']) {  // two more conversions of the same model
    await setFields(page, undefined, undefined, name);
    [shown] = await results(page, 1, 180000);
    times.push(shown.milliseconds);
  }
  times.sort((a, b) => a - b);
  const native = Number(childProcess.execFileSync(LIBRARY_TIME, [file, '3']).toString());
  const page_ = times[1];
  console.log('benchmark: %s MiB version-2 model in memory, median of 3: page (WebAssembly, %s) %s ms, native library %s ms: %s times',
              (fs.statSync(file).size / 1048576).toFixed(1), (await browser.version()), page_.toFixed(1), native.toFixed(1),
              (page_ / native).toFixed(2));
  await page.close();
});

// ---------------------------------------------------------------------------------------------

test('no request left the page: the browser asked for the page\'s own files alone', async () => {
  const own = new Set(fs.readdirSync(PAGE_FOLDER).map((name) => 'file://' + path.join(PAGE_FOLDER, name)));
  const foreign = requests.filter((url) => !own.has(url));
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
