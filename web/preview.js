// The WebGL preview of one model (Velmora.model's): its triangles lit by the file's own normals
// and textured through their texture coordinates with a checker pattern or a skin image, or
// drawn as lines; turned, panned, zoomed, seen from the front, the side or the top; played
// over an animation's frames at a speed, or stepped; with its bounding box, its origin and a
// ground grid where asked for.
'use strict';
var Velmora = window.Velmora || (window.Velmora = {});

Velmora.Preview = (function () {
  const BACKGROUND = [0.122, 0.137, 0.153];  // the canvas's own colour in page.css
  const FRAMES_PER_SECOND = 10;              // Quake 2 animates models at its server's rate
  const GRID_CELLS = 12;                     // to a side of the ground grid
  const FIELD_OF_VIEW = Math.PI / 4;
  const CHECKER_SIZE = 256;
  const CHECKER_SQUARES = 8;

  const VERTEX_SHADER = `
    attribute vec3 position;
    attribute vec3 normal;
    attribute vec2 uv;
    uniform mat4 projection;
    uniform mat4 modelView;
    uniform mat3 turn;
    varying vec3 viewNormal;
    varying vec2 skinUv;
    void main() {
      viewNormal = turn * normal;
      skinUv = uv;
      gl_Position = projection * modelView * vec4(position, 1.0);
    }`;
  // Lit from above and in front, both sides alike: a model's winding is not the preview's to judge.
  const FRAGMENT_SHADER = `
    precision mediump float;
    uniform sampler2D skin;
    varying vec3 viewNormal;
    varying vec2 skinUv;
    void main() {
      vec3 light = normalize(vec3(0.35, 0.75, 0.55));
      float diffuse = abs(dot(normalize(viewNormal), light));
      vec3 colour = texture2D(skin, skinUv).rgb;
      gl_FragColor = vec4(colour * (0.3 + 0.7 * diffuse), 1.0);
    }`;

  // Lines of one colour: the wireframe, the box, the origin's axes and the grid.
  const LINE_VERTEX_SHADER = `
    attribute vec3 position;
    uniform mat4 projection;
    uniform mat4 modelView;
    void main() { gl_Position = projection * modelView * vec4(position, 1.0); }`;
  const LINE_FRAGMENT_SHADER = `
    precision mediump float;
    uniform vec3 colour;
    void main() { gl_FragColor = vec4(colour, 1.0); }`;
  const COLOURS = {
    wireframe: [0.85, 0.9, 0.95], box: [0.95, 0.75, 0.2], grid: [0.38, 0.42, 0.46],
    // Quake's axes: x forward in red, y left in green, z up in blue
    x: [0.95, 0.3, 0.25], y: [0.3, 0.85, 0.35], z: [0.35, 0.55, 1.0],
  };

  // Where the camera looks from, as yaw and pitch: the model faces Quake's x, which the
  // preview's axes put towards the viewer at no turn.
  const VIEWS = { front: [0, 0], side: [-Math.PI / 2, 0], top: [0, Math.PI / 2] };

  // 4x4 matrices, column-major as WebGL takes them.
  function multiply(a, b) {
    const out = new Float32Array(16);
    for (let c = 0; c < 4; c++)
      for (let r = 0; r < 4; r++) {
        let sum = 0;
        for (let k = 0; k < 4; k++) sum += a[4 * k + r] * b[4 * c + k];
        out[4 * c + r] = sum;
      }
    return out;
  }
  function perspective(fov, aspect, near, far) {
    const f = 1 / Math.tan(fov / 2);
    const out = new Float32Array(16);
    out[0] = f / aspect; out[5] = f;
    out[10] = (far + near) / (near - far); out[11] = -1;
    out[14] = 2 * far * near / (near - far);
    return out;
  }
  function translation(x, y, z) {
    const out = new Float32Array(16);
    out[0] = out[5] = out[10] = out[15] = 1;
    out[12] = x; out[13] = y; out[14] = z;
    return out;
  }
  function rotationX(a) {
    const c = Math.cos(a), s = Math.sin(a);
    return new Float32Array([1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1]);
  }
  function rotationY(a) {
    const c = Math.cos(a), s = Math.sin(a);
    return new Float32Array([c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1]);
  }

  function compile(gl, type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    return shader;
  }

  function link(gl, vertex, fragment) {
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, vertex));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, fragment));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    return program;
  }

  // Quake's axes (x forward, y left, z up) to the preview's (right, up, towards the viewer).
  function previewAxes(quake) {
    const out = new Float32Array(quake.length);
    for (let i = 0; i < quake.length; i += 3) {
      out[i] = quake[i + 1];
      out[i + 1] = quake[i + 2];
      out[i + 2] = quake[i];
    }
    return out;
  }

  // Squares of two colours, eight to a side, with one corner marked, so that the texture
  // coordinates show where each part of the skin lands and which way up it is.
  function checker() {
    const pixels = new Uint8Array(4 * CHECKER_SIZE * CHECKER_SIZE);
    const square = CHECKER_SIZE / CHECKER_SQUARES;
    for (let y = 0; y < CHECKER_SIZE; y++)
      for (let x = 0; x < CHECKER_SIZE; x++) {
        const p = 4 * (y * CHECKER_SIZE + x);
        const light = ((x / square | 0) + (y / square | 0)) % 2 === 0;
        const corner = x < square && y < square;
        pixels[p] = corner ? 40 : light ? 236 : 200;
        pixels[p + 1] = corner ? 140 : light ? 226 : 96;
        pixels[p + 2] = corner ? 220 : light ? 204 : 40;
        pixels[p + 3] = 255;
      }
    return { width: CHECKER_SIZE, height: CHECKER_SIZE, pixels: pixels };
  }

  class Preview {
    constructor(canvas) {
      this.canvas = canvas;
      const gl = canvas.getContext('webgl', { antialias: true, preserveDrawingBuffer: true }) ||
                 canvas.getContext('experimental-webgl', { preserveDrawingBuffer: true });
      if (!gl) throw new Error('This browser gives the page no WebGL, so it cannot draw the model.');
      this.gl = gl;
      this.program = link(gl, VERTEX_SHADER, FRAGMENT_SHADER);
      this.attributes = {};
      for (const name of ['position', 'normal', 'uv'])
        this.attributes[name] = { at: gl.getAttribLocation(this.program, name), buffer: gl.createBuffer() };
      this.uniforms = {};
      for (const name of ['projection', 'modelView', 'turn', 'skin']) this.uniforms[name] = gl.getUniformLocation(this.program, name);
      this.lineProgram = link(gl, LINE_VERTEX_SHADER, LINE_FRAGMENT_SHADER);
      this.lineAt = gl.getAttribLocation(this.lineProgram, 'position');
      this.lineBuffer = gl.createBuffer();
      this.lineUniforms = {};
      for (const name of ['projection', 'modelView', 'colour']) this.lineUniforms[name] = gl.getUniformLocation(this.lineProgram, name);
      this.texture = gl.createTexture();
      this.maxTextureSize = gl.getParameter(gl.MAX_TEXTURE_SIZE);
      gl.enable(gl.DEPTH_TEST);
      this.model = null;
      this.frame = 0;        // may lie between two frames while playing
      this.playing = false;
      this.speed = FRAMES_PER_SECOND;
      this.range = null;     // {first, last}: the frames played and stepped through, all when null
      this.show = { wireframe: false, box: false, origin: false, grid: false };
      this.onframe = null;   // told the whole frame shown, as it changes
      this.useChecker();
      this.resetView();
      this.resize();
    }

    // The model to draw (Velmora.model's), from its first frame.
    setModel(model) {
      this.stop();
      this.model = model;
      this.range = null;
      const corners = model.triangleCount * 3;
      this.positions = new Float32Array(3 * corners);
      this.normals = new Float32Array(3 * corners);
      this.cache = new Map();  // frame number: its positions, normals and box by vertex
      const uv = new Float32Array(2 * corners);
      const w = model.facts.skinWidth > 0 ? model.facts.skinWidth : 1;
      const h = model.facts.skinHeight > 0 ? model.facts.skinHeight : 1;
      const st = model.st;
      for (let c = 0; c < corners; c++) {
        uv[2 * c] = model.texcoords[2 * st[c]] / w;
        uv[2 * c + 1] = model.texcoords[2 * st[c] + 1] / h;
      }
      const gl = this.gl;
      gl.bindBuffer(gl.ARRAY_BUFFER, this.attributes.uv.buffer);
      gl.bufferData(gl.ARRAY_BUFFER, uv, gl.STATIC_DRAW);
      this.bounds();
      this.resetView();
      this.showFrame(0);
    }

    // Centre, radius and lowest point of the frames' vertices: of every frame for a model of
    // modest size, of the first alone for a large one, whose frames a user steps through one
    // by one anyway.
    bounds() {
      const model = this.model;
      const low = [Infinity, Infinity, Infinity], high = [-Infinity, -Infinity, -Infinity];
      const frames = model.vertexCount * model.frames.length <= 2e6 ? model.frames.length : Math.min(1, model.frames.length);
      for (let f = 0; f < frames; f++) {
        const v = this.vertices(f);
        for (let k = 0; k < 3; k++) {
          low[k] = Math.min(low[k], v.low[k]);
          high[k] = Math.max(high[k], v.high[k]);
        }
      }
      if (!(low[0] <= high[0] && isFinite(low[0] + low[1] + low[2] + high[0] + high[1] + high[2]))) {
        this.centre = [0, 0, 0];
        this.radius = 1;
        this.ground = 0;
        return;
      }
      this.centre = [0, 1, 2].map((k) => (low[k] + high[k]) / 2);
      this.radius = Math.max(Math.hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]) / 2, 1e-3);
      this.ground = low[1];
    }

    // Frame f's vertex positions and normals in the preview's axes, and their box.
    vertices(f) {
      let v = this.cache.get(f);
      if (v) return v;
      const positions = previewAxes(this.model.positions(f));
      const normals = previewAxes(this.model.normals(f));
      const low = [Infinity, Infinity, Infinity], high = [-Infinity, -Infinity, -Infinity];
      for (let i = 0; i < positions.length; i += 3)
        for (let k = 0; k < 3; k++) {
          if (positions[i + k] < low[k]) low[k] = positions[i + k];
          if (positions[i + k] > high[k]) high[k] = positions[i + k];
        }
      v = { positions: positions, normals: normals, low: low, high: high };
      if (this.cache.size > 64) this.cache.clear();
      this.cache.set(f, v);
      return v;
    }

    frameCount() { return this.model ? this.model.frames.length : 0; }

    // The frames played and stepped through: an animation's, or every frame.
    span() {
      const count = this.frameCount();
      const r = this.range;
      return r && r.first >= 0 && r.last < count && r.first <= r.last ? r : { first: 0, last: count - 1 };
    }
    setRange(first, last) {
      this.range = first === null ? null : { first: first, last: last };
      const span = this.span();
      if (this.frame < span.first || this.frame >= span.last + 1) this.showFrame(span.first);
    }

    // f moved on by `by` frames inside the span, round from its last frame to its first.
    advance(f, by) {
      const span = this.span(), length = span.last - span.first + 1;
      if (f < span.first || f >= span.last + 1) f = span.first;
      const into = (((f - span.first + by) % length) + length) % length;
      return span.first + into;
    }

    // Shows frame f, or between two frames while playing (f with a fraction): the second is
    // the next of the span, so that a loop blends its last frame into its first.
    showFrame(f) {
      const count = this.frameCount();
      if (count === 0) { this.draw(); return; }
      f = ((f % count) + count) % count;
      this.frame = f;
      const first = Math.floor(f), part = f - first;
      const span = this.span();
      const second = first >= span.first && first <= span.last ? this.advance(first, 1) : (first + 1) % count;
      const a = this.vertices(first), b = part > 0 ? this.vertices(second) : a;
      const xyz = this.model.xyz, positions = this.positions, normals = this.normals;
      for (let c = 0; c < xyz.length; c++) {
        const from = 3 * xyz[c], to = 3 * c;
        for (let j = 0; j < 3; j++) {
          positions[to + j] = a.positions[from + j] + part * (b.positions[from + j] - a.positions[from + j]);
          normals[to + j] = a.normals[from + j] + part * (b.normals[from + j] - a.normals[from + j]);
        }
      }
      this.box = { low: a.low, high: a.high };
      const gl = this.gl;
      gl.bindBuffer(gl.ARRAY_BUFFER, this.attributes.position.buffer);
      gl.bufferData(gl.ARRAY_BUFFER, this.positions, gl.DYNAMIC_DRAW);
      gl.bindBuffer(gl.ARRAY_BUFFER, this.attributes.normal.buffer);
      gl.bufferData(gl.ARRAY_BUFFER, this.normals, gl.DYNAMIC_DRAW);
      this.edges = null;  // the wireframe's lines, made again when drawn
      if (this.onframe) this.onframe(first);
      this.draw();
    }

    step(by) { this.stop(); this.showFrame(this.advance(Math.round(this.frame), by)); }

    // Frames a second, as the engine's 10 by default.
    setSpeed(framesPerSecond) { if (framesPerSecond > 0 && isFinite(framesPerSecond)) this.speed = framesPerSecond; }

    play() {
      if (this.playing || this.span().last - this.span().first < 1) return;
      this.playing = true;
      // An animation frame's time stamp is when its frame began, which can lie before the
      // press; time runs from the first one, and never backwards.
      let last = null;
      const tick = (now) => {
        if (!this.playing) return;
        if (last !== null && now > last) this.showFrame(this.advance(this.frame, (now - last) / 1000 * this.speed));
        if (last === null || now > last) last = now;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }

    stop() {
      if (!this.playing) return;
      this.playing = false;
      this.showFrame(Math.floor(this.frame));
    }

    // Wireframe, box, origin or grid, on or off.
    toggle(what, on) { this.show[what] = on; this.draw(); }

    // Texture: the checker pattern, or a decoded skin image (Velmora.skins).
    useChecker() { this.setTexture(checker()); }
    setTexture(image) {
      if (image.width > this.maxTextureSize || image.height > this.maxTextureSize)
        throw new Error('the image is larger than this browser\'s WebGL takes (' + this.maxTextureSize + ' pixels a side)');
      const gl = this.gl;
      gl.bindTexture(gl.TEXTURE_2D, this.texture);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      if (image.bitmap) gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image.bitmap);
      else gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, image.width, image.height, 0, gl.RGBA, gl.UNSIGNED_BYTE, image.pixels);
      // any size of skin, as WebGL 1 takes other sizes than powers of two: no repeat, no mipmaps
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      this.draw();
    }

    // The view: turned about the model's centre, from a distance that fits it whole, moved
    // across the picture by panning (in the model's radii). At a distance of 1 the sphere
    // about the model's frames fits the picture whichever way it is turned, so that nothing is
    // cut off, straight from above or below too.
    resetView() { this.yaw = -0.6; this.pitch = 0.35; this.distance = 1; this.pan = [0, 0]; this.draw(); }
    look(view) {
      [this.yaw, this.pitch] = VIEWS[view];
      this.pan = [0, 0];
      this.draw();
    }
    turn(yaw, pitch) {
      this.yaw += yaw;
      this.pitch = Math.max(-Math.PI / 2, Math.min(Math.PI / 2, this.pitch + pitch));
      this.draw();
    }
    // Moves the model across the picture, by fractions of its radius; never out of sight.
    move(right, up) {
      this.pan = [Math.max(-4, Math.min(4, this.pan[0] + right)), Math.max(-4, Math.min(4, this.pan[1] + up))];
      this.draw();
    }
    zoom(factor) { this.distance = Math.max(0.05, Math.min(20, this.distance * factor)); this.draw(); }

    // Fits the drawing buffer to the canvas's size on the screen.
    resize() {
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(this.canvas.clientWidth * ratio));
      const height = Math.max(1, Math.round(this.canvas.clientHeight * ratio));
      if (this.canvas.width !== width || this.canvas.height !== height) {
        this.canvas.width = width;
        this.canvas.height = height;
      }
      this.draw();
    }

    draw() {
      if (this.pending) return;
      this.pending = true;
      requestAnimationFrame(() => { this.pending = false; this.render(); });
    }

    // The triangles' edges, two corners a line, from the corners shown.
    wireframe() {
      if (this.edges) return this.edges;
      const p = this.positions, corners = p.length / 3;
      const out = new Float32Array(2 * p.length);
      for (let c = 0; c < corners; c += 3)
        for (let e = 0; e < 3; e++) {
          const from = 3 * (c + e), to = 3 * (c + (e + 1) % 3), at = 6 * (c + e);
          for (let k = 0; k < 3; k++) { out[at + k] = p[from + k]; out[at + 3 + k] = p[to + k]; }
        }
      this.edges = out;
      return out;
    }

    // The box of the frame shown, its twelve edges.
    boxLines() {
      const l = this.box.low, h = this.box.high, out = [];
      const corner = (i) => [i & 1 ? h[0] : l[0], i & 2 ? h[1] : l[1], i & 4 ? h[2] : l[2]];
      for (let i = 0; i < 8; i++)
        for (const bit of [1, 2, 4]) if (!(i & bit)) out.push(...corner(i), ...corner(i | bit));
      return new Float32Array(out);
    }

    // Square cells of a power of two of Quake's units, about a twelfth of the model across,
    // on the ground the model's lowest vertex stands on, under its centre.
    gridLines() {
      const cell = Math.pow(2, Math.round(Math.log2(Math.max(2 * this.radius / GRID_CELLS, 1 / 64))));
      const half = cell * GRID_CELLS / 2 + cell * Math.ceil(this.radius / cell / 2);
      const x0 = Math.round(this.centre[0] / cell) * cell, z0 = Math.round(this.centre[2] / cell) * cell;
      const y = this.ground, out = [];
      for (let d = -half; d <= half + cell / 2; d += cell) {
        out.push(x0 + d, y, z0 - half, x0 + d, y, z0 + half);
        out.push(x0 - half, y, z0 + d, x0 + half, y, z0 + d);
      }
      return new Float32Array(out);
    }

    lines(points, colour) {
      const gl = this.gl;
      gl.bindBuffer(gl.ARRAY_BUFFER, this.lineBuffer);
      gl.bufferData(gl.ARRAY_BUFFER, points, gl.STREAM_DRAW);
      gl.vertexAttribPointer(this.lineAt, 3, gl.FLOAT, false, 0, 0);
      gl.uniform3fv(this.lineUniforms.colour, colour);
      gl.drawArrays(gl.LINES, 0, points.length / 3);
    }

    render() {
      const gl = this.gl;
      gl.viewport(0, 0, this.canvas.width, this.canvas.height);
      gl.clearColor(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], 1);
      gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
      if (!this.model || this.model.triangleCount === 0) return;
      // the narrower of the picture's two angles of view decides what fits
      const aspect = this.canvas.width / this.canvas.height;
      const narrowest = Math.min(FIELD_OF_VIEW / 2, Math.atan(Math.tan(FIELD_OF_VIEW / 2) * aspect));
      const fit = this.radius / Math.sin(narrowest);
      const distance = fit * this.distance;
      // the grid reaches further than the model: the depth range holds it too
      const reach = this.show.grid ? this.radius * 3 : this.radius * 1.5;
      const projection = perspective(FIELD_OF_VIEW, aspect, Math.max(distance - reach, distance / 1000), distance + reach);
      const turn = multiply(rotationX(this.pitch), rotationY(this.yaw));
      const modelView = multiply(translation(this.pan[0] * this.radius, this.pan[1] * this.radius, -distance),
                                 multiply(turn, translation(-this.centre[0], -this.centre[1], -this.centre[2])));

      const a = this.attributes;
      if (this.show.wireframe) {
        for (const name of ['normal', 'uv']) gl.disableVertexAttribArray(a[name].at);
      } else {
        gl.useProgram(this.program);
        gl.uniformMatrix4fv(this.uniforms.projection, false, projection);
        gl.uniformMatrix4fv(this.uniforms.modelView, false, modelView);
        gl.uniformMatrix3fv(this.uniforms.turn, false, new Float32Array([turn[0], turn[1], turn[2], turn[4], turn[5], turn[6], turn[8], turn[9], turn[10]]));
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, this.texture);
        gl.uniform1i(this.uniforms.skin, 0);
        for (const [name, size] of [['position', 3], ['normal', 3], ['uv', 2]]) {
          gl.enableVertexAttribArray(a[name].at);
          gl.bindBuffer(gl.ARRAY_BUFFER, a[name].buffer);
          gl.vertexAttribPointer(a[name].at, size, gl.FLOAT, false, 0, 0);
        }
        gl.drawArrays(gl.TRIANGLES, 0, this.model.triangleCount * 3);
        for (const name of ['normal', 'uv']) gl.disableVertexAttribArray(a[name].at);
      }

      gl.useProgram(this.lineProgram);
      gl.enableVertexAttribArray(this.lineAt);
      gl.uniformMatrix4fv(this.lineUniforms.projection, false, projection);
      gl.uniformMatrix4fv(this.lineUniforms.modelView, false, modelView);
      if (this.show.wireframe) this.lines(this.wireframe(), COLOURS.wireframe);
      if (this.show.grid) this.lines(this.gridLines(), COLOURS.grid);
      if (this.show.box) this.lines(this.boxLines(), COLOURS.box);
      if (this.show.origin) {
        // Quake's origin, its axes as long as half the model, drawn over the model
        const r = this.radius / 2;
        gl.disable(gl.DEPTH_TEST);
        this.lines(new Float32Array([0, 0, 0, 0, 0, r]), COLOURS.x);
        this.lines(new Float32Array([0, 0, 0, r, 0, 0]), COLOURS.y);
        this.lines(new Float32Array([0, 0, 0, 0, r, 0]), COLOURS.z);
        gl.enable(gl.DEPTH_TEST);
      }
    }
  }

  Preview.BACKGROUND = BACKGROUND;
  Preview.VIEWS = Object.keys(VIEWS);
  return Preview;
})();
