// The page's preview in a real browser, as a modder works with it: Debian's Chromium,
// headless, with WebGL on the processor (SwiftShader), opens build/web/index.html from
// file://. What the preview reads through the library's model-as-data interface is held
// against the native library's reading of the same files; the picture is read back from the
// canvas; screenshots of the preview are kept for a person to look at, in
// build/web-test-preview/screenshots.
//
//   VELMORA_PAGE=build/web/index.html VELMORA_BUILD=build node --test tests/web/preview.test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const PAGE = path.resolve(process.env.VELMORA_PAGE || 'build/web/index.html');
const BUILD = path.resolve(process.env.VELMORA_BUILD || 'build');
const PAGE_URL = 'file://' + PAGE;
const PROGRAM = path.join(BUILD, 'Velmora');
const MODEL_MAKER = path.join(BUILD, 'model_maker');
const MODEL_DATA = path.join(BUILD, 'tests', 'model_data');
const EXAMPLE = path.resolve(__dirname, '..', '..', 'examples', 'beacon.dkm');
// a folder of its own: the page's tests empty build/web-test when they start
const OUT = path.join(BUILD, 'web-test-preview');
const SCREENSHOTS = path.join(OUT, 'screenshots');
const BACKGROUND = [31, 35, 39];

fs.rmSync(OUT, { recursive: true, force: true });
fs.mkdirSync(SCREENSHOTS, { recursive: true });

let counter = 0;
function scratch(name) {
  const folder = path.join(OUT, String(++counter).padStart(3, '0') + '-' + name);
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

function makeModel(name, options) {
  const file = path.join(OUT, 'models', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  childProcess.execFileSync(MODEL_MAKER, [file].concat(options));
  return file;
}

// The example with its eight frames named for three animations, as a game's models are.
const ANIMATED_NAMES = ['stand01', 'stand02', 'stand03', 'run1', 'run2', 'run3', 'run4', 'death'];
function animated() {
  const bytes = Buffer.from(fs.readFileSync(EXAMPLE));
  const framesize = bytes.readInt32LE(20), ofsFrames = bytes.readInt32LE(64);
  ANIMATED_NAMES.forEach((name, f) => {
    const at = ofsFrames + f * framesize + 24;
    bytes.fill(0, at, at + 16);
    bytes.write(name, at, 'latin1');
  });
  const file = path.join(OUT, 'models', 'animated.dkm');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
  return file;
}

// A version-1 model whose vertices all carry one lightnormalindex.
function withNormal(index) {
  const bytes = Buffer.from(fs.readFileSync(makeModel('normals.dkm', ['--version', '1', '--frames', '1', '--vertices', '40', '--triangles', '60', '--seed', '3'])));
  const framesize = bytes.readInt32LE(20), ofsFrames = bytes.readInt32LE(64), vertices = bytes.readInt32LE(32);
  for (let i = 0; i < vertices; i++) bytes[ofsFrames + 40 + 4 * i + 3] = index;
  assert.ok(40 + 4 * vertices <= framesize);
  const file = path.join(OUT, 'models', 'normal-' + index + '.dkm');
  fs.writeFileSync(file, bytes);
  return file;
}

// The program's MD2 file for a model, converted in a folder of its own with the arguments.
function programMd2(file, args) {
  const folder = scratch('program');
  const name = path.basename(file);
  fs.copyFileSync(file, path.join(folder, name));
  childProcess.execFileSync(PROGRAM, [name].concat(args || []), { cwd: folder, stdio: 'ignore' });
  return fs.readFileSync(path.join(folder, name.replace(/\.dkm$/, '.md2')));
}

// What the native library's velmora_model_* functions read in a file.
function nativeData(file) { return JSON.parse(childProcess.execFileSync(MODEL_DATA, [file]).toString()); }

// Skins of one colour, or of bands of it and a darker one every 8 rows.
function pcxImage(width, height, rgb, banded) {
  const header = Buffer.alloc(128);
  header[0] = 0x0a; header[1] = 5; header[2] = 1; header[3] = 8;
  header.writeUInt16LE(width - 1, 8);
  header.writeUInt16LE(height - 1, 10);
  header[65] = 1;
  header.writeUInt16LE(width, 66);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = [];
    const index = banded && (y >> 3) % 2 === 1 ? 1 : 0;
    for (let x = 0; x < width; x += 63) row.push(0xc0 | Math.min(63, width - x), index);
    rows.push(Buffer.from(row));
  }
  const palette = Buffer.alloc(769);
  palette[0] = 0x0c;
  palette[1] = rgb[0]; palette[2] = rgb[1]; palette[3] = rgb[2];
  palette[4] = rgb[0] >> 1; palette[5] = rgb[1] >> 1; palette[6] = rgb[2] >> 1;
  return Buffer.concat([header, ...rows, palette]);
}
const GREEN = [24, 200, 40], RED = [220, 30, 30];

let browser, downloads;
const PROFILE = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-preview-'));

test.before(async () => {
  const chromium = process.env.VELMORA_CHROMIUM ||
    childProcess.execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: PROFILE,
    args: [
      '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
      '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND',
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
    ],
  });
  downloads = await browser.target().createCDPSession();
});

test.after(async () => {
  if (browser && browser.connected) await browser.close();
  fs.rmSync(PROFILE, { recursive: true, force: true });
});

async function openPage(width, height) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.setViewport({ width: width || 1100, height: height || 900 });
  await page.goto(PAGE_URL, { waitUntil: 'load' });
  return page;
}

async function results(page, count) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('#results > li[data-state]').length === n && document.body.dataset.converting === 'false',
    { timeout: 30000 }, count);
}

async function choose(page, files) {
  const before = await page.$$eval('#results > li', (items) => items.length);
  const input = await page.$('#models');
  await input.uploadFile(...files);
  await results(page, before + files.length);
}

async function shown(page, name) {
  await page.waitForFunction((n) => document.getElementById('preview-name').textContent === n &&
                                    /triangles/.test(document.getElementById('preview-message').textContent), { timeout: 30000 }, name);
}

// Files dropped on the page's list together.
async function drop(page, files) {
  await page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const f of files) transfer.items.add(new File([new Uint8Array(f.bytes)], f.name));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files.map((f) => ({ name: f.name, bytes: Array.from(f.bytes) })));
}

// The picture as drawn: pixels not of the background, their mean colour and centre, and how
// many changed since the last look.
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
    let model = 0, changed = 0, cx = 0, cy = 0;
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - background[0]) + Math.abs(data[i + 1] - background[1]) + Math.abs(data[i + 2] - background[2]) > 24) {
        model++;
        cx += (i / 4) % copy.width;
        cy += Math.floor(i / 4 / copy.width);
        for (let k = 0; k < 3; k++) sum[k] += data[i + k];
      }
      if (previous && previous.length === data.length &&
          Math.abs(previous[i] - data[i]) + Math.abs(previous[i + 1] - data[i + 1]) + Math.abs(previous[i + 2] - data[i + 2]) > 24) changed++;
    }
    window.lastLook = data;
    return { model: model, changed: changed, centre: [cx / (model || 1), cy / (model || 1)], mean: sum.map((s) => (model ? s / model : 0)) };
  }, BACKGROUND);
}

async function screenshot(page, name) {
  await (await page.$('section.preview')).screenshot({ path: path.join(SCREENSHOTS, name + '.png') });
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

// ---------------------------------------------------------------------------------------------

test('the preview reads the model through the library: the native library\'s values, for DKM and MD2', async (t) => {
  const v1 = makeModel('data-v1.dkm', ['--version', '1', '--frames', '3', '--vertices', '30', '--triangles', '40', '--seed', '11']);
  const md2Of = (file, args) => {
    const out = path.join(OUT, 'models', path.basename(file).replace(/\.dkm$/, '') + '-program.md2');
    fs.writeFileSync(out, programMd2(file, args));
    return out;
  };
  const cases = [
    { name: 'a DKM model of version 1', file: v1 },
    { name: 'a DKM model of version 2', file: EXAMPLE },
    { name: 'the MD2 file the program writes from version 1', file: md2Of(v1, ['128', '64', 'models/data/skin.pcx']) },
    { name: 'the MD2 file the program writes from version 2', file: md2Of(EXAMPLE) },
  ];
  const page = await openPage();
  for (const c of cases) {
    await t.test(c.name, async () => {
      const expected = nativeData(c.file);
      const got = await page.evaluate(async (bytes) => {
        const view = await Velmora.page.modelData(new Uint8Array(bytes).buffer);
        const out = {};
        for (const [key, value] of Object.entries(view)) {
          if (key === 'transforms') out.transformBits = Array.from(new Uint32Array(value.buffer));
          else if (ArrayBuffer.isView(value)) out[key] = Array.from(value);
          else out[key] = value;
        }
        return out;
      }, Array.from(fs.readFileSync(c.file)));
      assert.equal(got.status, 0);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(got[key], value, key);
      assert.equal(got.normalTable.length, 162 * 3);
    });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the preview shows the model\'s own skin: the one dropped beside it, or the one given with its bytes', async (t) => {
  const bytes = fs.readFileSync(EXAMPLE);
  await t.test('a model and its skin dropped together', async () => {
    const page = await openPage();
    await drop(page, [{ name: 'beacon.dkm', bytes: bytes }, { name: 'beacon.pcx', bytes: pcxImage(64, 64, GREEN, true) }]);
    await results(page, 1);
    await shown(page, 'beacon.md2');
    await page.waitForFunction(() => document.body.dataset.skin === 'beacon.pcx');
    const seen = await look(page);
    assert.ok(seen.mean[1] > seen.mean[0] * 2 && seen.mean[1] > seen.mean[2] * 2, 'not green: ' + seen.mean);
    await screenshot(page, 'skin');
    await page.close();
  });
  await t.test('two models, each with the skin of its own name', async () => {
    const page = await openPage();
    await drop(page, [{ name: 'a.dkm', bytes: bytes }, { name: 'b.dkm', bytes: bytes },
                      { name: 'b.pcx', bytes: pcxImage(64, 64, RED) }, { name: 'a.pcx', bytes: pcxImage(64, 64, GREEN) }]);
    await results(page, 2);
    await shown(page, 'b.md2');  // the last converted
    await page.waitForFunction(() => document.body.dataset.skin === 'b.pcx');
    assert.ok((await look(page)).mean[0] > 120);
    await (await page.$$('#results .look'))[0].click();
    await shown(page, 'a.md2');
    await page.waitForFunction(() => document.body.dataset.skin === 'a.pcx');
    assert.ok((await look(page)).mean[1] > 120);
    await page.close();
  });
  await t.test('the bytes of a model and its decoded skin, as the port gives them', async () => {
    const page = await openPage();
    const md2 = programMd2(EXAMPLE);
    const drawn = await page.evaluate(async (bytes) => {
      const pixels = new Uint8Array(4 * 16 * 16);
      for (let i = 0; i < pixels.length; i += 4) pixels.set([40, 60, 230, 255], i);
      return Velmora.page.preview('models/beacon/tris.md2', new Uint8Array(bytes), { width: 16, height: 16, pixels: pixels });
    }, Array.from(md2));
    assert.equal(drawn, true);
    await shown(page, 'models/beacon/tris.md2');
    const seen = await look(page);
    assert.ok(seen.mean[2] > seen.mean[0] * 2, 'not blue: ' + seen.mean);
    await page.close();
  });
});

test('the lighting comes from the file\'s own normals (lightnormalindex)', async () => {
  const page = await openPage();
  const brightness = [];
  // straight up (entry 5 of the table), and straight forward (entry 52)
  for (const index of [5, 52]) {
    await choose(page, [withNormal(index)]);
    await shown(page, 'normal-' + index + '.md2');
    const seen = await look(page);
    brightness.push(seen.mean[0] + seen.mean[1] + seen.mean[2]);
  }
  assert.ok(Math.abs(brightness[0] - brightness[1]) > 40, 'the normals change nothing: ' + brightness);
  await page.close();
});

test('animations are grouped by their frames\' names, played over a range at a speed', async () => {
  const page = await openPage();
  // the preview's clock, moved by the test: animation frames are stamped with it
  await page.evaluate(() => {
    window.clock = 1000;
    const real = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => real(() => callback(window.clock));
  });
  await choose(page, [animated()]);
  await shown(page, 'animated.md2');
  assert.deepEqual(await page.$$eval('#animation option', (o) => o.map((e) => e.textContent)),
                   ['All frames, 1 to 8', 'stand, frames 1 to 3', 'run, frames 4 to 7', 'death, frame 8']);
  await page.select('#animation', '1');
  assert.equal(await text(page, '#frame-name'), 'run1 · 4 of 8');
  assert.deepEqual(await page.$$eval('#loop-from, #loop-to', (e) => e.map((i) => i.value)), ['4', '7']);

  // stepped round the range
  await page.focus('#view');
  for (let i = 0; i < 4; i++) await page.keyboard.press('.');
  assert.equal(await text(page, '#frame-name'), 'run1 · 4 of 8');
  await page.keyboard.press(',');
  assert.equal(await text(page, '#frame-name'), 'run4 · 7 of 8');
  await page.keyboard.press('.');

  // played at 2 frames a second: 1.5 s on, three frames; 1 s more, two frames, round to the range's start
  await page.$eval('#speed', (input) => { input.value = '2'; input.dispatchEvent(new Event('input')); });
  const settle = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.click('#play');
  await settle();
  await page.evaluate(() => { window.clock += 1500; });
  await settle();
  await page.click('#play');
  assert.equal(await text(page, '#frame-name'), 'run4 · 7 of 8');
  await page.click('#play');
  await settle();
  await page.evaluate(() => { window.clock += 1000; });
  await settle();
  for (const id of ['show-grid', 'show-box', 'show-origin']) await page.click('#' + id);
  await screenshot(page, 'animation');
  await page.click('#play');
  assert.equal(await text(page, '#frame-name'), 'run2 · 5 of 8');

  // a range typed in: frames 2 to 3
  await page.$eval('#loop-from', (input) => { input.value = '2'; input.dispatchEvent(new Event('input')); });
  await page.$eval('#loop-to', (input) => { input.value = '3'; input.dispatchEvent(new Event('input')); });
  assert.equal(await text(page, '#frame-name'), 'stand02 · 2 of 8');
  await page.focus('#view');
  await page.keyboard.press('.');
  await page.keyboard.press('.');
  assert.equal(await text(page, '#frame-name'), 'stand02 · 2 of 8');
  // one the range cannot be is marked, and the range stays
  await page.$eval('#loop-to', (input) => { input.value = '1'; input.dispatchEvent(new Event('input')); });
  assert.equal(await page.$eval('#loop-to', (i) => i.getAttribute('aria-invalid')), 'true');
  assert.deepEqual(page.errors, []);
  await page.close();
});

const OVERLAYS = [
  { name: 'wireframe', id: 'show-wireframe' },
  { name: 'bounding box', id: 'show-box' },
  { name: 'origin', id: 'show-origin' },
  { name: 'ground grid', id: 'show-grid' },
];

test('wireframe, bounding box, origin and ground grid are drawn when asked for, and gone when not', async (t) => {
  const page = await openPage();
  await choose(page, [EXAMPLE]);
  await shown(page, 'beacon.md2');
  const plain = await look(page);
  for (const c of OVERLAYS) {
    await t.test(c.name, async () => {
      await page.click('#' + c.id);
      const on = await look(page);
      assert.ok(on.changed > 100, c.name + ' changed ' + on.changed + ' pixels');
      if (c.id === 'show-wireframe') {
        await screenshot(page, 'wireframe');
        assert.ok(on.model < plain.model, 'lines cover less than the shaded model');
      }
      await page.click('#' + c.id);
      assert.ok((await look(page)).changed > 100);
      assert.equal((await look(page)).model, plain.model);
    });
  }
  await page.close();
});

test('the header\'s facts: skin names and size written, frame size, GL commands', async () => {
  const page = await openPage();
  await page.$eval('#skin-width', (input) => { input.value = '128'; input.dispatchEvent(new Event('change')); });
  await page.$eval('#skin-name', (input) => { input.value = 'models/beacon/skin.pcx'; input.dispatchEvent(new Event('change')); });
  await choose(page, [EXAMPLE]);
  await shown(page, 'beacon.md2');
  const md2 = programMd2(EXAMPLE, ['128', '256', 'models/beacon/skin.pcx']);
  const md2File = path.join(OUT, 'models', 'facts.md2');
  fs.writeFileSync(md2File, md2);
  const data = nativeData(md2File);
  assert.deepEqual(await page.$$eval('#skin-names li', (items) => items.map((li) => li.textContent)), data.skinNames);
  assert.deepEqual(data.skinNames, ['models/beacon/skin.pcx']);
  assert.equal(await text(page, '#fact-skin-size'), md2.readInt32LE(8) + ' × ' + md2.readInt32LE(12));
  assert.equal(await text(page, '#fact-framesize'), md2.readInt32LE(16) + ' bytes');
  assert.equal(await text(page, '#fact-gl-commands'), data.glCommands + ' commands in ' + md2.readInt32LE(36) + ' words');
  await page.close();
});

test('front, side and top views, and panning, each show the model another way', async () => {
  const page = await openPage();
  await choose(page, [makeModel('views.dkm', ['--version', '2', '--frames', '1', '--vertices', '60', '--triangles', '80', '--seed', '7'])]);
  await shown(page, 'views.md2');
  await look(page);
  for (const view of ['front', 'side', 'top']) {
    await page.click('#view-' + view);
    assert.ok((await look(page)).changed > 100, view + ' looks as the view before');
  }
  // the keys give the same views
  await page.focus('#view');
  await page.keyboard.press('f');
  await look(page);
  await page.click('#view-front');
  assert.equal((await look(page)).changed, 0);
  // moved right with the keys, left by a drag with Shift
  await page.focus('#view');
  const before = await look(page);
  await page.keyboard.down('Shift');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
  await page.keyboard.up('Shift');
  const right = await look(page);
  assert.ok(right.centre[0] > before.centre[0] + 20, 'panned by keys: ' + before.centre + ' to ' + right.centre);
  const box = await (await page.$('#view')).boundingBox();
  await page.keyboard.down('Shift');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 150, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  const left = await look(page);
  assert.ok(left.centre[0] < right.centre[0] - 50, 'panned by a drag: ' + right.centre + ' to ' + left.centre);
  assert.ok(Math.abs(left.centre[1] - right.centre[1]) < 10, 'a sideways drag moved the model up or down');
  await page.click('#reset-view');
  await page.close();
});

test('the list: the preview follows the model last converted, a model can be removed, each its own skin name', async (t) => {
  const first = makeModel('first.dkm', ['--version', '1', '--frames', '2', '--seed', '1']);
  const second = makeModel('second.dkm', ['--version', '2', '--frames', '2', '--seed', '2']);
  const page = await openPage();
  await t.test('the preview follows the model last converted', async () => {
    await choose(page, [first]);
    await shown(page, 'first.md2');
    await choose(page, [second]);
    await shown(page, 'second.md2');
    assert.deepEqual(await page.$$eval('#results .look', (b) => b.map((e) => e.getAttribute('aria-pressed'))), ['false', 'true']);
  });
  await t.test('a model of its own skin name converts as the command line with that name', async () => {
    const input = (await page.$$('#results .entry-skin-name input'))[0];
    await input.type('models/first/red.pcx');
    await input.press('Enter');
    await page.keyboard.press('Tab');  // the change is told as the field is left
    await page.waitForFunction(() => document.querySelectorAll('#results > li[data-state]').length === 2 &&
                                     document.body.dataset.converting === 'false');
    await shown(page, 'first.md2');
    assert.deepEqual(await page.$$eval('#skin-names li', (items) => items.map((li) => li.textContent)), ['models/first/red.pcx']);
    const bytes = await page.evaluate(async () => {
      const view = await Velmora.page.modelData(new ArrayBuffer(0));
      return view.status;
    });
    assert.equal(bytes, 3);  // an empty model is one too short for its header
    const md2 = await downloaded(page, '#results > li:first-child .download');
    assert.deepEqual(md2, programMd2(first, ['256', '256', 'models/first/red.pcx']));
    const other = await downloaded(page, '#results > li:last-child .download');
    assert.deepEqual(other, programMd2(second));
  });
  await t.test('a model removed leaves the list, and the preview if it was shown there', async () => {
    await (await page.$$('#results .look'))[1].click();
    await shown(page, 'second.md2');
    await page.click('#results > li:first-child .remove');
    assert.deepEqual(await page.$$eval('#results h3', (h) => h.map((e) => e.textContent)), ['second.dkm']);
    assert.equal(await text(page, '#preview-name'), 'second.md2');
    await page.click('#results > li:first-child .remove');
    assert.equal(await page.$$eval('#results > li', (items) => items.length), 0);
    assert.equal(await text(page, '#preview-name'), '');
    assert.equal(await text(page, '#preview-message'), 'The model shown was removed from the list.');
    assert.equal((await look(page)).model, 0);
    assert.equal(await page.$eval('#download-all', (b) => b.disabled), true);
    assert.deepEqual(await page.$$eval('#view-front, #show-grid, #play, #animation', (e) => e.map((b) => b.disabled)), [true, true, true, true]);
  });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Clicks a download button and gives the bytes the browser saves.
async function downloaded(page, selector) {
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
  assert.equal((await done).state, 'completed');
  return fs.readFileSync(path.join(folder, begun.guid));
}

test('the preview\'s controls: each named, in the keyboard\'s order, offered only with a model, and in forced colours', async () => {
  const page = await openPage();
  const preview = ['view', 'play', 'frame', 'animation', 'loop-from', 'loop-to', 'speed', 'zoom-in', 'zoom-out', 'reset-view',
                   'view-front', 'view-side', 'view-top', 'show-wireframe', 'show-box', 'show-origin', 'show-grid', 'skin-image'];
  const disabled = () => page.$$eval(preview.slice(1, -1).map((id) => '#' + id).join(','), (e) => e.map((c) => c.disabled));
  assert.ok((await disabled()).every((d) => d), 'a control is offered with no model');
  await choose(page, [animated()]);
  await shown(page, 'animated.md2');
  assert.ok((await disabled()).every((d) => !d), 'a control is not offered with a model');
  await page.focus('#view');
  const order = ['view'];
  for (let i = 1; i < preview.length; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(order, preview);
  const tree = await page.accessibility.snapshot({ interestingOnly: true });
  const unnamed = [];
  (function walk(node) {
    if (['button', 'textbox', 'slider', 'checkbox', 'combobox', 'spinbutton'].includes(node.role) && !node.name) unnamed.push(node.role);
    (node.children || []).forEach(walk);
  })(tree);
  assert.deepEqual(unnamed, []);
  await (await page.createCDPSession()).send('Emulation.setEmulatedMedia', { features: [{ name: 'forced-colors', value: 'active' }] });
  await page.$eval('#loop-to', (input) => { input.value = '0'; input.dispatchEvent(new Event('input')); });
  const border = await page.$eval('#loop-to', (i) => getComputedStyle(i).borderTopStyle);
  assert.equal(border, 'double', 'forced colours hide the field refused');
  await page.close();
});
