// A zip archive of stored (uncompressed) entries, as every unzip tool reads: a local header
// and the bytes of each file, then the central directory. MD2 files are small beside what a
// browser holds, and storing them keeps the page free of a compressor.
'use strict';
var Velmora = window.Velmora || (window.Velmora = {});

Velmora.zip = (function () {
  const CRC_TABLE = (function () {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  // CRC-32 of bytes (IEEE 802.3, as zip and PNG use it).
  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  // A zip's dates are local times, in two 16-bit words; the format starts in 1980.
  function dosTime(date) {
    const year = Math.max(date.getFullYear(), 1980);
    return {
      time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
      date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
    };
  }

  const UTF8_NAMES = 0x0800;  // general purpose flag: the names are UTF-8
  const STORED = 0;
  const MOST = 0xffffffff;    // sizes and offsets are 32-bit without the zip64 extension
  const MOST_ENTRIES = 0xffff;

  // A Blob holding entries [{name, bytes (Uint8Array)}], in that order, all dated date.
  // Throws a RangeError when they do not fit a zip without its 64-bit extension.
  function archive(entries, date) {
    if (entries.length > MOST_ENTRIES) throw new RangeError('more files than a zip holds');
    const when = dosTime(date);
    const encoder = new TextEncoder();
    const parts = [];
    const directory = [];
    let offset = 0;
    for (const entry of entries) {
      const name = encoder.encode(entry.name);
      const size = entry.bytes.length;
      if (size > MOST || offset > MOST) throw new RangeError('more bytes than a zip holds');
      const crc = crc32(entry.bytes);

      const local = new DataView(new ArrayBuffer(30 + name.length));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 20, true);            // version needed: 2.0
      local.setUint16(6, UTF8_NAMES, true);
      local.setUint16(8, STORED, true);
      local.setUint16(10, when.time, true);
      local.setUint16(12, when.date, true);
      local.setUint32(14, crc, true);
      local.setUint32(18, size, true);         // compressed size
      local.setUint32(22, size, true);         // uncompressed size
      local.setUint16(26, name.length, true);
      local.setUint16(28, 0, true);            // no extra field
      new Uint8Array(local.buffer).set(name, 30);

      const central = new DataView(new ArrayBuffer(46 + name.length));
      central.setUint32(0, 0x02014b50, true);
      central.setUint16(4, 20, true);          // made by: 2.0, MS-DOS attributes
      central.setUint16(6, 20, true);
      central.setUint16(8, UTF8_NAMES, true);
      central.setUint16(10, STORED, true);
      central.setUint16(12, when.time, true);
      central.setUint16(14, when.date, true);
      central.setUint32(16, crc, true);
      central.setUint32(20, size, true);
      central.setUint32(24, size, true);
      central.setUint16(28, name.length, true);
      // extra field, comment, disk number, internal and external attributes: all 0
      central.setUint32(42, offset, true);
      new Uint8Array(central.buffer).set(name, 46);

      parts.push(local, entry.bytes);
      directory.push(central);
      offset += local.byteLength + size;
    }
    const directorySize = directory.reduce((sum, d) => sum + d.byteLength, 0);
    if (offset > MOST || offset + directorySize > MOST) throw new RangeError('more bytes than a zip holds');
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, entries.length, true);    // entries on this disk
    end.setUint16(10, entries.length, true);   // entries in all
    end.setUint32(12, directorySize, true);
    end.setUint32(16, offset, true);
    return new Blob(parts.concat(directory, [end]), { type: 'application/zip' });
  }

  // names made unique the way a folder would want them: a second "m.md2" becomes "m (2).md2".
  function uniqueNames(names) {
    const taken = new Set();
    return names.map((name) => {
      let candidate = name;
      const dot = name.lastIndexOf('.');
      const stem = dot > 0 ? name.slice(0, dot) : name;
      const extension = dot > 0 ? name.slice(dot) : '';
      for (let n = 2; taken.has(candidate.toLowerCase()); n++) candidate = stem + ' (' + n + ')' + extension;
      taken.add(candidate.toLowerCase());
      return candidate;
    });
  }

  return { crc32: crc32, archive: archive, uniqueNames: uniqueNames };
})();
