// The model's structure (parameters, parts, rotation deformers, meshes with
// their parameter channels) and its writer in our moc format, the one the
// page's model runtime (src/assets/vendor/live2dcubismcore.min.js) reads.
// Everything here is in canvas pixels with y down; channels are given as
// functions and sampled at every key combination.

export class Rig {
  constructor({ width, height, pixelsPerUnit }) {
    this.canvas = { width, height, pixelsPerUnit };
    this.parameters = [];
    this.parts = [];
    this.deformers = [];
    this.drawables = [];
  }

  param(id, min, max, def = 0, name = id, group = '') {
    this.parameters.push({ id, min, max, default: def, name, group });
    return this;
  }

  part(id, name = id, parent = null) {
    this.parts.push({ id, name, parent });
    return this;
  }

  // A rotation deformer turning about `pivot` (canvas point); channels give
  // [dx, dy, dAngleDegrees, dScale] for named parameter values.
  deformer(id, parent, pivot, channels = []) {
    this.deformers.push({ id, parent, pivot, channels });
    return this;
  }

  // mesh: { positions (canvas points, flat), uvs (flat, v from the image top),
  // indices }; channels give [dx, dy] per vertex, opacityChannels a number.
  drawable(d) {
    this.drawables.push({ masks: [], channels: [], opacityChannels: [], opacity: 1, texture: 0, ...d });
    return this;
  }

  paramIndex(id) {
    const i = this.parameters.findIndex((p) => p.id === id);
    if (i < 0) throw new Error(`unknown parameter ${id}`);
    return i;
  }

  pivotOf(id) {
    if (id === null) return [0, 0];
    const d = this.deformers.find((x) => x.id === id);
    if (!d) throw new Error(`unknown deformer ${id}`);
    return d.pivot;
  }

  // The moc file: header, JSON description, binary arrays.
  toMoc() {
    const chunks = [];
    let size = 0;
    const put = (typed) => {
      const at = size;
      const bytes = new Uint8Array(typed.buffer, typed.byteOffset, typed.byteLength);
      chunks.push(bytes);
      size += bytes.length;
      const pad = (4 - (size % 4)) % 4;
      if (pad) {
        chunks.push(new Uint8Array(pad));
        size += pad;
      }
      return [at, typed.length];
    };

    const sample = (channel, stride, evaluate) => {
      const params = channel.params.map((id) => this.paramIndex(id));
      const keys = channel.keys;
      const counts = keys.map((k) => k.length);
      const forms = counts.reduce((a, b) => a * b, 1);
      const values = new Float32Array(forms * stride);
      for (let f = 0; f < forms; f++) {
        const named = {};
        let rest = f;
        channel.params.forEach((id, i) => {
          named[id] = keys[i][rest % counts[i]];
          rest = Math.floor(rest / counts[i]);
        });
        const form = evaluate(named);
        if (form.length !== stride) throw new Error('channel form of the wrong size');
        values.set(form, f * stride);
      }
      return { params, keys, values: put(values) };
    };

    const deformerIndex = (id) => (id === null ? -1 : this.deformers.findIndex((d) => d.id === id));
    const partIndex = (id) => {
      const i = this.parts.findIndex((p) => p.id === id);
      if (i < 0) throw new Error(`unknown part ${id}`);
      return i;
    };

    const desc = {
      canvas: this.canvas,
      parameters: this.parameters.map(({ id, min, max, default: def }) => ({ id, min, max, default: def })),
      parts: this.parts.map((p) => ({ id: p.id, parent: p.parent === null ? -1 : partIndex(p.parent) })),
      deformers: this.deformers.map((d) => {
        const parentPivot = this.pivotOf(d.parent);
        return {
          id: d.id,
          parent: deformerIndex(d.parent),
          base: [d.pivot[0] - parentPivot[0], d.pivot[1] - parentPivot[1], 0, 1],
          channels: d.channels.map((c) => sample(c, 4, (v) => c.fn(v))),
        };
      }),
      drawables: this.drawables.map((d) => {
        const origin = this.pivotOf(d.deformer);
        const world = d.mesh.positions;
        const local = new Float32Array(world.length);
        for (let i = 0; i < world.length; i += 2) {
          local[i] = world[i] - origin[0];
          local[i + 1] = world[i + 1] - origin[1];
        }
        const n = world.length / 2;
        return {
          id: d.id,
          part: partIndex(d.part),
          deformer: deformerIndex(d.deformer),
          texture: d.texture,
          order: d.order,
          doubleSided: true,
          blend: d.blend || 'normal',
          masks: d.masks.map((id) => {
            const i = this.drawables.findIndex((x) => x.id === id);
            if (i < 0) throw new Error(`unknown mask ${id}`);
            return i;
          }),
          positions: put(local),
          uvs: put(new Float32Array(d.mesh.uvs)),
          indices: put(new Uint16Array(d.mesh.indices)),
          opacity: d.opacity,
          channels: d.channels.map((c) => sample(c, 2 * n, (v) => {
            const out = new Float32Array(2 * n);
            for (let i = 0; i < n; i++) {
              const [dx, dy] = c.fn(v, world[2 * i], world[2 * i + 1], i);
              out[2 * i] = dx;
              out[2 * i + 1] = dy;
            }
            return out;
          })),
          opacityChannels: d.opacityChannels.map((c) => sample(c, 1, (v) => [c.fn(v)])),
        };
      }),
    };

    const json = new TextEncoder().encode(JSON.stringify(desc));
    const headLength = 24;
    const blobOffset = Math.ceil((headLength + json.length) / 4) * 4;
    const out = new Uint8Array(blobOffset + size);
    out.set(new TextEncoder().encode('MOC3TMBZ'), 0);
    const view = new DataView(out.buffer);
    view.setUint32(8, 1, true);
    view.setUint32(12, json.length, true);
    view.setUint32(16, blobOffset, true);
    view.setUint32(20, size, true);
    out.set(json, headLength);
    let at = blobOffset;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }
}

// A grid mesh over a painted layer placed in the atlas at (ax, ay): cells
// with no paint are left out. Positions are canvas points of the layer;
// `place` may map them elsewhere (a mirrored copy of the same paint).
export function gridMesh(layer, ax, ay, atlasSize, cols, rows, place = (x, y) => [x, y]) {
  const { w, h, x0, y0, data } = layer;
  const vx = (c) => (c / cols) * w;
  const vy = (r) => (r / rows) * h;
  const painted = (c, r) => {
    const px0 = Math.max(0, Math.floor(vx(c)) - 2);
    const px1 = Math.min(w - 1, Math.ceil(vx(c + 1)) + 2);
    const py0 = Math.max(0, Math.floor(vy(r)) - 2);
    const py1 = Math.min(h - 1, Math.ceil(vy(r + 1)) + 2);
    for (let py = py0; py <= py1; py++) {
      for (let px = px0; px <= px1; px++) if (data[(py * w + px) * 4 + 3] > 0.002) return true;
    }
    return false;
  };
  const index = new Map();
  const positions = [];
  const uvs = [];
  const indices = [];
  const vertex = (c, r) => {
    const key = r * (cols + 1) + c;
    if (!index.has(key)) {
      index.set(key, positions.length / 2);
      const [x, y] = place(x0 + vx(c), y0 + vy(r));
      positions.push(x, y);
      uvs.push((ax + vx(c)) / atlasSize, (ay + vy(r)) / atlasSize);
    }
    return index.get(key);
  };
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      if (!painted(c, r)) continue;
      const a = vertex(c, r);
      const b = vertex(c + 1, r);
      const d = vertex(c, r + 1);
      const e = vertex(c + 1, r + 1);
      indices.push(a, b, e, a, e, d);
    }
  }
  return { positions, uvs, indices };
}
