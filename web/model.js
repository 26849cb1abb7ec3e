// A model as the preview draws it, made from what the library's model-as-data reader gives
// (the worker's velmoraView): typed arrays throughout, so that a large model costs its
// numbers' bytes and no object each. The page reads no model format of its own.
'use strict';
var Velmora = window.Velmora || (window.Velmora = {});

Velmora.model = (function () {
  // The most the preview draws: each triangle takes 96 bytes in the page's buffers and as many
  // in WebGL's, and every frame shown is worked out corner by corner; each vertex of each frame
  // takes 7 bytes of typed arrays.
  const LIMITS = { triangles: 1048576, vertexFrames: 16777216 };

  // A frame name's animation: the name without its trailing digits ("run12" is of "run").
  function animationOf(name) { return name.replace(/[0-9]+$/, ''); }

  // Runs of frames one after another whose names share their animation, in the file's order.
  function groups(names) {
    const out = [];
    names.forEach((name, f) => {
      const animation = animationOf(name);
      const last = out[out.length - 1];
      if (last && last.name === animation) last.last = f;
      else out.push({ name: animation, first: f, last: f });
    });
    return out;
  }

  // The model of a view (velmoraView's reply, whose status is 0 and which is not too large).
  function fromView(view) {
    const vertexCount = view.vertexCount, frameCount = view.frameCount;
    // Triangles with an index outside their sections are left out, as Q2PRO leaves them out;
    // the page has already warned of them. Three indices a triangle of each kind.
    const all = view.triangleIndices;
    const xyz = new Uint16Array(3 * view.triangleCount), st = new Uint16Array(3 * view.triangleCount);
    let kept = 0;
    for (let t = 0; t < view.triangleCount; t++) {
      let inside = true;
      for (let k = 0; k < 3; k++) {
        const v = all[6 * t + k], s = all[6 * t + 3 + k];
        if (v < 0 || v >= vertexCount || s < 0 || s >= view.texcoordCount) inside = false;
      }
      if (!inside) continue;
      for (let k = 0; k < 3; k++) {
        xyz[3 * kept + k] = all[6 * t + k];
        st[3 * kept + k] = all[6 * t + 3 + k];
      }
      kept++;
    }
    const frames = view.frameNames.map((name, f) => ({
      name: name,
      scale: Array.from(view.transforms.subarray(6 * f, 6 * f + 3)),
      translate: Array.from(view.transforms.subarray(6 * f + 3, 6 * f + 6)),
    }));
    return {
      facts: {
        version: view.version, framesize: view.framesize, skinWidth: view.skinWidth, skinHeight: view.skinHeight,
        glCommands: view.glCommands, glWords: view.glWords, skinNames: view.skinNames, vertexCount: vertexCount,
        triangleCount: view.triangleCount,
      },
      vertexCount: vertexCount,
      frames: frames,
      groups: groups(view.frameNames),
      xyz: xyz.subarray(0, 3 * kept),
      st: st.subarray(0, 3 * kept),
      texcoords: view.texcoords,
      triangleCount: kept,
      // Frame f's positions in Quake's axes: what the file stores times scale plus translate.
      positions(f) {
        const out = new Float32Array(3 * vertexCount);
        const stored = view.stored, t = view.transforms, at = 3 * vertexCount * f;
        for (let i = 0; i < 3 * vertexCount; i += 3)
          for (let k = 0; k < 3; k++) out[i + k] = stored[at + i + k] * t[6 * f + k] + t[6 * f + 3 + k];
        return out;
      },
      // Frame f's normals in Quake's axes, each the table's entry its lightnormalindex picks, as
      // the engine shades with them; an index past the table stands for straight up.
      normals(f) {
        const out = new Float32Array(3 * vertexCount);
        const table = view.normalTable, count = table.length / 3, indices = view.normalIndices, at = vertexCount * f;
        for (let i = 0; i < vertexCount; i++) {
          const n = indices[at + i];
          if (n < count) for (let k = 0; k < 3; k++) out[3 * i + k] = table[3 * n + k];
          else out[3 * i + 2] = 1;
        }
        return out;
      },
    };
  }

  return { LIMITS: LIMITS, animationOf: animationOf, groups: groups, fromView: fromView };
})();
