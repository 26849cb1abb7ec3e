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

  // The header's seventeen words, from the file's first HEADER_SIZE bytes (an ArrayBuffer).
  function header(buffer) {
    const view = new DataView(buffer);
    if (view.byteLength < HEADER_SIZE) throw new Error('the file is shorter than an MD2 header');
    const fields = {};
    FIELDS.forEach((name, i) => { fields[name] = view.getInt32(4 * i, true); });
    if (fields.ident !== 0x32504449 || fields.version !== 8) throw new Error('not an MD2 file of version 8');
    return fields;
  }

  // The model in bytes (an ArrayBuffer): header fields, frame names, and what the preview draws.
  // Triangles with an index outside their sections are left out, as Q2PRO leaves them out; the
  // page has already warned of them. The triangles are kept in typed arrays, three indices a
  // triangle, so that a large model costs its numbers' bytes and no object each.
  function read(buffer) {
    const view = new DataView(buffer);
    const fields = header(buffer);
    const numXyz = fields.num_xyz;
    if (numXyz < 0 || fields.framesize < FRAME_HEADER_SIZE + 4 * numXyz)
      throw new Error('its frames are too small for their vertices');
    section(view, fields.ofs_frames, fields.num_frames, fields.framesize, 'frames');
    section(view, fields.ofs_tris, fields.num_tris, 12, 'triangles');
    section(view, fields.ofs_st, fields.num_st, 4, 'texture coordinates');

    const frames = [];
    for (let f = 0; f < fields.num_frames; f++) {
      const at = fields.ofs_frames + f * fields.framesize;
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

    // index_xyz and index_st of every triangle drawn, three of each a triangle
    const count = Math.max(fields.num_tris, 0);
    const xyz = new Uint16Array(3 * count), st = new Uint16Array(3 * count);
    let kept = 0;
    for (let t = 0; t < count; t++) {
      const at = fields.ofs_tris + 12 * t;
      let inside = true;
      for (let k = 0; k < 3; k++) {
        const v = view.getInt16(at + 2 * k, true), s = view.getInt16(at + 6 + 2 * k, true);
        if (v < 0 || v >= numXyz || s < 0 || s >= fields.num_st) inside = false;
        xyz[3 * kept + k] = v;
        st[3 * kept + k] = s;
      }
      if (inside) kept++;
    }
    const texcoords = new Int16Array(2 * Math.max(fields.num_st, 0));
    for (let i = 0; i < fields.num_st; i++) {
      texcoords[2 * i] = view.getInt16(fields.ofs_st + 4 * i, true);
      texcoords[2 * i + 1] = view.getInt16(fields.ofs_st + 4 * i + 2, true);
    }
    return { header: fields, bytes: new Uint8Array(buffer), frames: frames, triangleCount: kept,
             xyz: xyz.subarray(0, 3 * kept), st: st.subarray(0, 3 * kept), texcoords: texcoords };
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

  return { HEADER_SIZE: HEADER_SIZE, header: header, read: read, positions: positions };
})();
