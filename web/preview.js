// The WebGL preview of one MD2 model: its triangles lit and shaded, textured through their
// texture coordinates with a checker pattern or a skin image, turned, zoomed, and played or
// stepped through its frames.
'use strict';
var Velmora = window.Velmora || (window.Velmora = {});

Velmora.Preview = (function () {
  const BACKGROUND = [0.122, 0.137, 0.153];  // the canvas's own colour in page.css
  const FRAMES_PER_SECOND = 10;              // Quake 2 animates models at its server's rate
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
      const program = gl.createProgram();
      gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER));
      gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
      gl.useProgram(program);
      this.attributes = {};
      for (const name of ['position', 'normal', 'uv']) {
        this.attributes[name] = { at: gl.getAttribLocation(program, name), buffer: gl.createBuffer() };
        gl.enableVertexAttribArray(this.attributes[name].at);
      }
      this.uniforms = {};
      for (const name of ['projection', 'modelView', 'turn', 'skin']) this.uniforms[name] = gl.getUniformLocation(program, name);
      this.texture = gl.createTexture();
      this.maxTextureSize = gl.getParameter(gl.MAX_TEXTURE_SIZE);
      gl.enable(gl.DEPTH_TEST);
      this.model = null;
      this.frame = 0;        // may lie between two frames while playing
      this.playing = false;
      this.onframe = null;   // told the whole frame shown, as it changes
      this.useChecker();
      this.resetView();
      this.resize();
    }

    // The MD2 model to draw (what Velmora.md2.read gives), from its first frame.
    setModel(model) {
      this.stop();
      this.model = model;
      const corners = model.triangleCount * 3;
      this.positions = new Float32Array(3 * corners);
      this.normals = new Float32Array(3 * corners);
      this.cache = new Map();  // frame number: its positions and normals by vertex
      const uv = new Float32Array(2 * corners);
      const w = model.header.skinwidth > 0 ? model.header.skinwidth : 1;
      const h = model.header.skinheight > 0 ? model.header.skinheight : 1;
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

    // Centre and radius of the frames' vertices: of every frame for a model of modest size, of
    // the first alone for a large one, whose frames a user steps through one by one anyway.
    bounds() {
      const model = this.model;
      const low = [Infinity, Infinity, Infinity], high = [-Infinity, -Infinity, -Infinity];
      const frames = model.header.num_xyz * model.frames.length <= 2e6 ? model.frames.length : Math.min(1, model.frames.length);
      for (let f = 0; f < frames; f++) {
        const p = Velmora.md2.positions(model, f);
        for (let i = 0; i < p.length; i += 3)
          for (let k = 0; k < 3; k++) {
            low[k] = Math.min(low[k], p[i + k]);
            high[k] = Math.max(high[k], p[i + k]);
          }
      }
      if (!(low[0] <= high[0] && isFinite(low[0] + low[1] + low[2] + high[0] + high[1] + high[2]))) {
        this.centre = [0, 0, 0];
        this.radius = 1;
        return;
      }
      const middle = [0, 1, 2].map((k) => (low[k] + high[k]) / 2);
      this.centre = [middle[1], middle[2], middle[0]];  // in the preview's axes, as vertices() turns them
      this.radius = Math.max(Math.hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]) / 2, 1e-3);
    }

    // Frame f's vertex positions in the preview's axes (Quake's x forward, y left and z up
    // become depth, right and up) and their normals, each the sum of its triangles' faces.
    vertices(f) {
      let v = this.cache.get(f);
      if (v) return v;
      const model = this.model;
      const quake = Velmora.md2.positions(model, f);
      const n = model.header.num_xyz;
      const positions = new Float32Array(3 * n);
      for (let i = 0; i < n; i++) {
        positions[3 * i] = quake[3 * i + 1];
        positions[3 * i + 1] = quake[3 * i + 2];
        positions[3 * i + 2] = quake[3 * i];
      }
      const normals = new Float32Array(3 * n);
      const xyz = model.xyz;
      for (let t = 0; t < xyz.length; t += 3) {
        const a = xyz[t], b = xyz[t + 1], c = xyz[t + 2];
        const ux = positions[3 * b] - positions[3 * a], uy = positions[3 * b + 1] - positions[3 * a + 1], uz = positions[3 * b + 2] - positions[3 * a + 2];
        const vx = positions[3 * c] - positions[3 * a], vy = positions[3 * c + 1] - positions[3 * a + 1], vz = positions[3 * c + 2] - positions[3 * a + 2];
        const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        for (const i of [a, b, c]) { normals[3 * i] += nx; normals[3 * i + 1] += ny; normals[3 * i + 2] += nz; }
      }
      for (let i = 0; i < n; i++) {
        const length = Math.hypot(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]);
        if (length > 0) for (let k = 0; k < 3; k++) normals[3 * i + k] /= length;
        else normals[3 * i + 2] = 1;
      }
      v = { positions: positions, normals: normals };
      if (this.cache.size > 64) this.cache.clear();
      this.cache.set(f, v);
      return v;
    }

    frameCount() { return this.model ? this.model.frames.length : 0; }

    // Shows frame f, or between two frames while playing (f with a fraction).
    showFrame(f) {
      const count = this.frameCount();
      if (count === 0) { this.draw(); return; }
      f = ((f % count) + count) % count;
      this.frame = f;
      const first = Math.floor(f), second = (first + 1) % count, part = f - first;
      const a = this.vertices(first), b = part > 0 ? this.vertices(second) : a;
      const xyz = this.model.xyz, positions = this.positions, normals = this.normals;
      for (let c = 0; c < xyz.length; c++) {
        const from = 3 * xyz[c], to = 3 * c;
        for (let j = 0; j < 3; j++) {
          positions[to + j] = a.positions[from + j] + part * (b.positions[from + j] - a.positions[from + j]);
          normals[to + j] = a.normals[from + j] + part * (b.normals[from + j] - a.normals[from + j]);
        }
      }
      const gl = this.gl;
      gl.bindBuffer(gl.ARRAY_BUFFER, this.attributes.position.buffer);
      gl.bufferData(gl.ARRAY_BUFFER, this.positions, gl.DYNAMIC_DRAW);
      gl.bindBuffer(gl.ARRAY_BUFFER, this.attributes.normal.buffer);
      gl.bufferData(gl.ARRAY_BUFFER, this.normals, gl.DYNAMIC_DRAW);
      if (this.onframe) this.onframe(first);
      this.draw();
    }

    step(by) { this.stop(); this.showFrame(Math.round(this.frame) + by); }

    play() {
      if (this.playing || this.frameCount() < 2) return;
      this.playing = true;
      // An animation frame's time stamp is when its frame began, which can lie before the
      // press; time runs from the first one, and never backwards.
      let last = null;
      const tick = (now) => {
        if (!this.playing) return;
        if (last !== null && now > last) this.showFrame(this.frame + (now - last) / 1000 * FRAMES_PER_SECOND);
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

    // The view: turned about the model's centre, from a distance that fits it whole.
    // At a distance of 1 the sphere about the model's frames fits the picture whichever way it
    // is turned, so that nothing is cut off, straight from above or below too.
    resetView() { this.yaw = -0.6; this.pitch = 0.35; this.distance = 1; this.draw(); }
    turn(yaw, pitch) {
      this.yaw += yaw;
      this.pitch = Math.max(-Math.PI / 2, Math.min(Math.PI / 2, this.pitch + pitch));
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
      const projection = perspective(FIELD_OF_VIEW, aspect,
                                     Math.max(distance - this.radius * 1.5, distance / 1000), distance + this.radius * 1.5);
      const turn = multiply(rotationX(this.pitch), rotationY(this.yaw));
      const modelView = multiply(translation(0, 0, -distance),
                                 multiply(turn, translation(-this.centre[0], -this.centre[1], -this.centre[2])));
      gl.uniformMatrix4fv(this.uniforms.projection, false, projection);
      gl.uniformMatrix4fv(this.uniforms.modelView, false, modelView);
      gl.uniformMatrix3fv(this.uniforms.turn, false, new Float32Array([turn[0], turn[1], turn[2], turn[4], turn[5], turn[6], turn[8], turn[9], turn[10]]));
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, this.texture);
      gl.uniform1i(this.uniforms.skin, 0);
      for (const [name, size] of [['position', 3], ['normal', 3], ['uv', 2]]) {
        gl.bindBuffer(gl.ARRAY_BUFFER, this.attributes[name].buffer);
        gl.vertexAttribPointer(this.attributes[name].at, size, gl.FLOAT, false, 0, 0);
      }
      gl.drawArrays(gl.TRIANGLES, 0, this.model.triangleCount * 3);
    }
  }

  Preview.BACKGROUND = BACKGROUND;
  // The most triangles drawn: each takes 96 bytes in the page's buffers and as many in
  // WebGL's, and every frame shown is worked out corner by corner.
  Preview.MAX_TRIANGLES = 1048576;
  return Preview;
})();
