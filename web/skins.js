// Skin images for the preview: PCX with its palette and TGA decoded here, PNG by the browser.
// Each gives {width, height, pixels} with pixels RGBA, top row first, or {width, height,
// bitmap} for what the browser decoded. Quake 2 draws skins opaque, and so does the preview.
'use strict';
var Velmora = window.Velmora || (window.Velmora = {});

Velmora.skins = (function () {
  const PCX_HEADER_SIZE = 128;
  const PCX_PALETTE_SIZE = 769;  // a 12 byte, then 256 RGB entries, at the end of the file
  const TGA_HEADER_SIZE = 18;

  function fail(text) { throw new Error(text); }

  function number(n) { return n.toLocaleString('en'); }

  // Before any buffer is made from a header: the size it claims against what the preview can
  // show and against what the file's bytes can hold once unpacked.
  function checkSize(format, width, height, maxSide, needed, most, stored) {
    if (width > maxSide || height > maxSide)
      fail('a ' + format + ' image of ' + width + ' × ' + height + ' pixels, larger than this browser\'s WebGL takes (' +
           maxSide + ' pixels a side)');
    if (needed > most)
      fail('a ' + format + ' file whose header claims ' + width + ' × ' + height + ' pixels, more than its ' +
           number(stored) + ' bytes of image can hold');
  }

  // PCX of 8 bits a plane, run-length encoded: one plane with the palette behind the image
  // (what Quake 2 skins are), or three or four planes of red, green, blue (and alpha).
  function pcx(bytes, maxSide) {
    if (bytes.length < PCX_HEADER_SIZE || bytes[0] !== 0x0a) fail('not a PCX file');
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const encoded = bytes[2] === 1;
    const bits = bytes[3];
    const width = view.getUint16(8, true) - view.getUint16(4, true) + 1;
    const height = view.getUint16(10, true) - view.getUint16(6, true) + 1;
    const planes = bytes[65];
    const lineBytes = view.getUint16(66, true);
    if (bits !== 8 || (planes !== 1 && planes !== 3 && planes !== 4))
      fail('a PCX file of ' + bits + ' bits in ' + planes + ' planes; the preview reads 8-bit ones');
    if (width <= 0 || height <= 0 || lineBytes < width) fail('a PCX file whose size does not add up');
    const end = planes === 1 ? bytes.length - PCX_PALETTE_SIZE : bytes.length;
    if (planes === 1 && (end < PCX_HEADER_SIZE || bytes[end] !== 0x0c)) fail('a PCX file without its 256-colour palette');

    // a run takes two bytes and gives at most 63, any other byte gives one
    const stored = end - PCX_HEADER_SIZE;
    checkSize('PCX', width, height, maxSide || Infinity, lineBytes * planes * height,
              encoded ? Math.floor(stored / 2) * 63 + stored % 2 : stored, stored);
    const data = new Uint8Array(lineBytes * planes * height);
    let at = PCX_HEADER_SIZE;
    for (let filled = 0; filled < data.length;) {
      if (at >= end) fail('a PCX file cut short');
      const b = bytes[at++];
      if (encoded && (b & 0xc0) === 0xc0) {
        if (at >= end) fail('a PCX file cut short');
        const value = bytes[at++];
        const run = Math.min(b & 0x3f, data.length - filled);
        data.fill(value, filled, filled + run);
        filled += run;
      } else {
        data[filled++] = b;
      }
    }

    const pixels = new Uint8Array(4 * width * height);
    for (let y = 0; y < height; y++) {
      const line = y * lineBytes * planes;
      for (let x = 0; x < width; x++) {
        const p = 4 * (y * width + x);
        if (planes === 1) {
          const entry = end + 1 + 3 * data[line + x];
          pixels[p] = bytes[entry];
          pixels[p + 1] = bytes[entry + 1];
          pixels[p + 2] = bytes[entry + 2];
        } else {
          for (let k = 0; k < 3; k++) pixels[p + k] = data[line + k * lineBytes + x];
        }
        pixels[p + 3] = 255;
      }
    }
    return { width: width, height: height, pixels: pixels };
  }

  // TGA: colour-mapped, true-colour and grey, each plain or run-length encoded.
  function tga(bytes, maxSide) {
    if (bytes.length < TGA_HEADER_SIZE) fail('not a TGA file');
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const idLength = bytes[0];
    const mapped = bytes[1] === 1;
    const type = bytes[2];
    const mapFirst = view.getUint16(3, true);
    const mapLength = view.getUint16(5, true);
    const mapBits = bytes[7];
    const width = view.getUint16(12, true);
    const height = view.getUint16(14, true);
    const bits = bytes[16];
    const descriptor = bytes[17];
    const kind = type & 7;  // 1 colour-mapped, 2 true colour, 3 grey; 8 added for run-length
    const encoded = (type & 8) !== 0;
    if (![1, 2, 3].includes(kind) || (type & ~0xb) !== 0) fail('not a TGA file the preview reads (type ' + type + ')');
    if (width === 0 || height === 0) fail('a TGA file of no pixels');
    if (kind === 1 && (!mapped || bits !== 8 || ![15, 16, 24, 32].includes(mapBits))) fail('a colour-mapped TGA file the preview does not read');
    if (kind === 2 && ![15, 16, 24, 32].includes(bits)) fail('a TGA file of ' + bits + ' bits a pixel');
    if (kind === 3 && bits !== 8) fail('a grey TGA file of ' + bits + ' bits a pixel');

    // One colour from a 15/16, 24 or 32-bit entry at at, into rgb at p.
    function colour(source, at, entryBits, rgb, p) {
      if (entryBits === 24 || entryBits === 32) {
        rgb[p] = source[at + 2]; rgb[p + 1] = source[at + 1]; rgb[p + 2] = source[at];
      } else {
        const v = source[at] | (source[at + 1] << 8);
        rgb[p] = ((v >> 10) & 31) * 255 / 31; rgb[p + 1] = ((v >> 5) & 31) * 255 / 31; rgb[p + 2] = (v & 31) * 255 / 31;
      }
    }

    let at = TGA_HEADER_SIZE + idLength;
    const entrySize = Math.ceil(mapBits / 8);
    let palette = null;
    if (mapped) {
      if (at + mapLength * entrySize > bytes.length) fail('a TGA file cut short');
      palette = bytes.subarray(at, at + mapLength * entrySize);
      at += mapLength * entrySize;
    }
    const pixelSize = Math.ceil(bits / 8);
    const count = width * height;
    // the pixels as stored, unpacked from their runs
    // a packet takes its head and at least one pixel's bytes and gives at most 128 pixels
    const stored = Math.max(bytes.length - at, 0);
    checkSize('TGA', width, height, maxSide || Infinity, count * pixelSize,
              encoded ? Math.ceil(stored / (1 + pixelSize)) * 128 * pixelSize : stored, stored);
    let raw;
    if (!encoded) {
      if (at + count * pixelSize > bytes.length) fail('a TGA file cut short');
      raw = bytes.subarray(at, at + count * pixelSize);
    } else {
      raw = new Uint8Array(count * pixelSize);
      for (let filled = 0; filled < count;) {
        if (at >= bytes.length) fail('a TGA file cut short');
        const head = bytes[at++];
        const run = Math.min((head & 0x7f) + 1, count - filled);
        if (head & 0x80) {
          if (at + pixelSize > bytes.length) fail('a TGA file cut short');
          for (let i = filled * pixelSize, stop = (filled + run) * pixelSize; i < stop; i += pixelSize)
            for (let k = 0; k < pixelSize; k++) raw[i + k] = bytes[at + k];
          at += pixelSize;
        } else {
          if (at + run * pixelSize > bytes.length) fail('a TGA file cut short');
          raw.set(bytes.subarray(at, at + run * pixelSize), filled * pixelSize);
          at += run * pixelSize;
        }
        filled += run;
      }
    }

    const topFirst = (descriptor & 0x20) !== 0;
    const rightToLeft = (descriptor & 0x10) !== 0;
    const pixels = new Uint8Array(4 * count);
    for (let y = 0; y < height; y++) {
      const row = topFirst ? y : height - 1 - y;
      for (let x = 0; x < width; x++) {
        const column = rightToLeft ? width - 1 - x : x;
        const from = (y * width + x) * pixelSize;
        const p = 4 * (row * width + column);
        if (kind === 3) {
          pixels[p] = pixels[p + 1] = pixels[p + 2] = raw[from];
        } else if (kind === 2) {
          colour(raw, from, bits, pixels, p);
        } else {
          const index = raw[from] - mapFirst;
          if (index >= 0 && index < mapLength) colour(palette, index * entrySize, mapBits, pixels, p);
        }
        pixels[p + 3] = 255;
      }
    }
    return { width: width, height: height, pixels: pixels };
  }

  const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

  // The image in file (a File or Blob), by its first bytes, then by its name for TGA, which
  // has no signature.
  // maxSide: the most pixels a side the preview can show.
  async function decode(file, maxSide) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (bytes.length === 0) fail('the file is empty');
    if (PNG_SIGNATURE.every((b, i) => bytes[i] === b)) {
      // the size from the header, before the browser unpacks the image
      if (bytes.length >= 24) {
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        checkSize('PNG', view.getUint32(16), view.getUint32(20), maxSide || Infinity, 0, 0);
      }
      let bitmap;
      try {
        bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
                                         { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      } catch (error) {
        fail('a PNG file the browser could not decode');
      }
      return { width: bitmap.width, height: bitmap.height, bitmap: bitmap };
    }
    if (/\.tga$/i.test(file.name || '')) return tga(bytes, maxSide);
    if (bytes[0] === 0x0a) return pcx(bytes, maxSide);
    fail('not a PCX, PNG or TGA file');
  }

  return { decode: decode, pcx: pcx, tga: tga };
})();
