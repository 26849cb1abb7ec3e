// Reads an MD2 file for the preview, as a Quake 2 loader does: the header, the frames with
// their scale, translate and name, the triangles and the texture coordinates. The preview
// draws what this finds in the bytes the page wrote, so it shows what an engine will read.
'use strict';
var Velmora = window.Velmora || (window.Velmora = {});

Velmora.md2 = (function () {
  const HEADER_SIZE = 68;
  const FRAME_HEADER_SIZE = 40;
  const FIELDS = ['ident', 'version', 'skinwidth', 'skinheight', 'framesize', 'num_skins', 'num_xyz', 'num_st',
                  'num_tris', 'num_glcmds', 'num_frames', 'ofs_skins', 'ofs_st', 'ofs_tris', 'ofs_frames',
                  'ofs_glcmds', 'ofs_end'];

  // A section of count records of size bytes at offset, or an error naming it.
  function section(view, offset, count, size, what) {
    if (count < 0 || offset < 0 || offset > view.byteLength || count * size > view.byteLength - offset)
      throw new Error('the ' + what + ' run past the end of the file');
  }

  // The model in bytes (an ArrayBuffer): header fields, frame names, and what the preview draws.
  // Triangles with an index outside their sections are left out, as Q2PRO leaves them out; the
  // page has already warned of them.
  function read(buffer) {
    const view = new DataView(buffer);
    if (view.byteLength < HEADER_SIZE) throw new Error('the file is shorter than an MD2 header');
    const header = {};
    FIELDS.forEach((name, i) => { header[name] = view.getInt32(4 * i, true); });
    if (header.ident !== 0x32504449 || header.version !== 8) throw new Error('not an MD2 file of version 8');
    const numXyz = header.num_xyz;
    if (numXyz < 0 || header.framesize < FRAME_HEADER_SIZE + 4 * numXyz)
      throw new Error('its frames are too small for their vertices');
    section(view, header.ofs_frames, header.num_frames, header.framesize, 'frames');
    section(view, header.ofs_tris, header.num_tris, 12, 'triangles');
    section(view, header.ofs_st, header.num_st, 4, 'texture coordinates');

    const frames = [];
    for (let f = 0; f < header.num_frames; f++) {
      const at = header.ofs_frames + f * header.framesize;
      const scale = [0, 1, 2].map((k) => view.getFloat32(at + 4 * k, true));
      const translate = [0, 1, 2].map((k) => view.getFloat32(at + 12 + 4 * k, true));
      let name = '';
      for (let k = 0; k < 16; k++) {
        const c = view.getUint8(at + 24 + k);
        if (c === 0) break;
        name += String.fromCharCode(c);
      }
      frames.push({ offset: at + FRAME_HEADER_SIZE, scale: scale, translate: translate, name: name });
    }

    const triangles = [];  // {xyz, st}: index_xyz and index_st of every triangle drawn
    for (let t = 0; t < header.num_tris; t++) {
      const at = header.ofs_tris + 12 * t;
      const xyz = [0, 1, 2].map((k) => view.getInt16(at + 2 * k, true));
      const st = [0, 1, 2].map((k) => view.getInt16(at + 6 + 2 * k, true));
      if (xyz.every((i) => i >= 0 && i < numXyz) && st.every((i) => i >= 0 && i < header.num_st))
        triangles.push({ xyz: xyz, st: st });
    }
    const texcoords = new Int16Array(2 * Math.max(header.num_st, 0));
    for (let i = 0; i < header.num_st; i++) {
      texcoords[2 * i] = view.getInt16(header.ofs_st + 4 * i, true);
      texcoords[2 * i + 1] = view.getInt16(header.ofs_st + 4 * i + 2, true);
    }
    return { header: header, bytes: new Uint8Array(buffer), frames: frames, triangles: triangles, texcoords: texcoords };
  }

  // The positions of frame f's vertices, as 3 floats each, in Quake's axes (z up).
  function positions(model, f) {
    const frame = model.frames[f];
    const n = model.header.num_xyz;
    const out = new Float32Array(3 * n);
    const bytes = model.bytes;
    for (let i = 0; i < n; i++) {
      const at = frame.offset + 4 * i;
      for (let k = 0; k < 3; k++) out[3 * i + k] = bytes[at + k] * frame.scale[k] + frame.translate[k];
    }
    return out;
  }

  return { read: read, positions: positions };
})();
