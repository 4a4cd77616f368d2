// A small anti-aliased 2D painter for the model's texture: paths of lines and
// Bézier curves, filled or stroked (with a width that may vary along the
// path), solid or gradient paint, clipping by coverage masks, soft blur.
// Coordinates are the model canvas's pixels; a layer covers one rectangle.

const SUBROWS = 5; // vertical samples per pixel row when filling

export function hex(color, alpha = 1) {
  const h = color.replace('#', '');
  return [parseInt(h.slice(0, 2), 16) / 255, parseInt(h.slice(2, 4), 16) / 255, parseInt(h.slice(4, 6), 16) / 255, alpha];
}

export function mix(a, b, t) {
  return a.map((v, i) => v + (b[i] - v) * t);
}

// ---- paths ------------------------------------------------------------------

// A path is a list of commands: ['M', x, y], ['L', x, y], ['Q', cx, cy, x, y],
// ['C', c1x, c1y, c2x, c2y, x, y], ['Z']. Flattened into polylines.
export function flatten(cmds, tolerance = 0.35) {
  const polys = [];
  let cur = null;
  let x = 0;
  let y = 0;
  let sx = 0;
  let sy = 0;
  const segs = (len) => Math.max(2, Math.min(200, Math.ceil(Math.sqrt(len / tolerance) * 1.2)));
  for (const c of cmds) {
    switch (c[0]) {
      case 'M':
        cur = [[c[1], c[2]]];
        polys.push(cur);
        x = sx = c[1];
        y = sy = c[2];
        break;
      case 'L':
        cur.push([c[1], c[2]]);
        x = c[1];
        y = c[2];
        break;
      case 'Q': {
        const n = segs(Math.hypot(c[1] - x, c[2] - y) + Math.hypot(c[3] - c[1], c[4] - c[2]));
        for (let i = 1; i <= n; i++) {
          const t = i / n;
          const u = 1 - t;
          cur.push([u * u * x + 2 * u * t * c[1] + t * t * c[3], u * u * y + 2 * u * t * c[2] + t * t * c[4]]);
        }
        x = c[3];
        y = c[4];
        break;
      }
      case 'C': {
        const n = segs(Math.hypot(c[1] - x, c[2] - y) + Math.hypot(c[3] - c[1], c[4] - c[2]) + Math.hypot(c[5] - c[3], c[6] - c[4]));
        for (let i = 1; i <= n; i++) {
          const t = i / n;
          const u = 1 - t;
          const a = u * u * u;
          const b = 3 * u * u * t;
          const d = 3 * u * t * t;
          const e = t * t * t;
          cur.push([a * x + b * c[1] + d * c[3] + e * c[5], a * y + b * c[2] + d * c[4] + e * c[6]]);
        }
        x = c[5];
        y = c[6];
        break;
      }
      case 'Z':
        if (cur && (x !== sx || y !== sy)) cur.push([sx, sy]);
        cur.closed = true;
        x = sx;
        y = sy;
        break;
      default:
        throw new Error(`unknown path command ${c[0]}`);
    }
  }
  return polys;
}

export function ellipse(cx, cy, rx, ry, rotation = 0) {
  const k = 0.5522847498;
  const pts = [[rx, 0], [rx, ry * k], [rx * k, ry], [0, ry], [-rx * k, ry], [-rx, ry * k], [-rx, 0], [-rx, -ry * k], [-rx * k, -ry], [0, -ry], [rx * k, -ry], [rx, -ry * k], [rx, 0]];
  const cos = Math.cos(rotation);
  const sin = Math.sin(rotation);
  const p = pts.map(([x, y]) => [cx + x * cos - y * sin, cy + x * sin + y * cos]);
  const cmds = [['M', ...p[0]]];
  for (let i = 1; i < p.length; i += 3) cmds.push(['C', ...p[i], ...p[i + 1], ...p[i + 2]]);
  cmds.push(['Z']);
  return cmds;
}

export function star(cx, cy, outer, inner, points = 5, rotation = -Math.PI / 2, round = 0.25) {
  const cmds = [];
  const n = points * 2;
  const pt = (i) => {
    const r = i % 2 === 0 ? outer : inner;
    const a = rotation + (i * Math.PI) / points;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  };
  // Rounded corners: each vertex becomes a quadratic bend between the midpoints.
  const mid = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
  for (let i = 0; i < n; i++) {
    const prev = pt((i + n - 1) % n);
    const here = pt(i);
    const next = pt((i + 1) % n);
    const a = mid(here, prev, round);
    const b = mid(here, next, round);
    cmds.push(i === 0 ? ['M', ...a] : ['L', ...a]);
    cmds.push(['Q', ...here, ...b]);
  }
  cmds.push(['Z']);
  return cmds;
}

// Points along a polyline at their running length.
function measure(pts) {
  const lens = [0];
  for (let i = 1; i < pts.length; i++) lens.push(lens[i - 1] + Math.hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]));
  return lens;
}

// ---- layers -----------------------------------------------------------------

// Premultiplied RGBA floats over the rectangle [x0, x0 + w) × [y0, y0 + h).
export class Layer {
  constructor(x0, y0, w, h) {
    this.x0 = Math.floor(x0);
    this.y0 = Math.floor(y0);
    this.w = Math.ceil(w);
    this.h = Math.ceil(h);
    this.data = new Float32Array(this.w * this.h * 4);
  }

  static around(box, pad = 8) {
    return new Layer(box[0] - pad, box[1] - pad, box[2] - box[0] + 2 * pad, box[3] - box[1] + 2 * pad);
  }

  // Coverage (0..1 per pixel) of a filled path, nonzero winding.
  coverage(cmds) {
    const polys = Array.isArray(cmds[0]?.[0]) ? cmds : flatten(cmds);
    const { w, h, x0, y0 } = this;
    const cov = new Float32Array(w * h);
    const edges = [];
    for (const poly of polys) {
      for (let i = 0; i < poly.length; i++) {
        const a = poly[i];
        const b = poly[(i + 1) % poly.length];
        if (a[1] === b[1]) continue;
        const dir = b[1] > a[1] ? 1 : -1;
        const [top, bot] = dir > 0 ? [a, b] : [b, a];
        edges.push({ y0: top[1] - y0, y1: bot[1] - y0, x: top[0] - x0, dx: (bot[0] - top[0]) / (bot[1] - top[1]), dir });
      }
    }
    let ymin = Infinity;
    let ymax = -Infinity;
    for (const e of edges) {
      ymin = Math.min(ymin, e.y0);
      ymax = Math.max(ymax, e.y1);
    }
    const rowStart = Math.max(0, Math.floor(ymin));
    const rowEnd = Math.min(h, Math.ceil(ymax));
    const acc = new Float32Array(w + 2);
    const xs = [];
    for (let row = rowStart; row < rowEnd; row++) {
      acc.fill(0);
      let any = false;
      for (let s = 0; s < SUBROWS; s++) {
        const sy = row + (s + 0.5) / SUBROWS;
        xs.length = 0;
        for (const e of edges) {
          if (sy >= e.y0 && sy < e.y1) xs.push([e.x + (sy - e.y0) * e.dx, e.dir]);
        }
        if (xs.length < 2) continue;
        xs.sort((p, q) => p[0] - q[0]);
        let wind = 0;
        for (let i = 0; i < xs.length - 1; i++) {
          wind += xs[i][1];
          if (wind === 0) continue;
          const xa = Math.max(0, xs[i][0]);
          const xb = Math.min(w, xs[i + 1][0]);
          if (xb <= xa) continue;
          any = true;
          const ia = Math.floor(xa);
          const ib = Math.floor(xb);
          const unit = 1 / SUBROWS;
          if (ia === ib) {
            acc[ia] += (xb - xa) * unit;
          } else {
            acc[ia] += (ia + 1 - xa) * unit;
            for (let k = ia + 1; k < ib; k++) acc[k] += unit;
            if (ib < w) acc[ib] += (xb - ib) * unit;
          }
        }
      }
      if (!any) continue;
      const base = row * w;
      for (let k = 0; k < w; k++) cov[base + k] = Math.min(1, acc[k]);
    }
    return cov;
  }

  // Coverage of a stroke along a path; width(s) gives the width at the
  // fraction s of the path's length; round caps.
  strokeCoverage(cmds, width) {
    const polys = flatten(cmds);
    const widthAt = typeof width === 'function' ? width : () => width;
    const { w, h, x0, y0 } = this;
    const cov = new Float32Array(w * h);
    for (const pts of polys) {
      const lens = measure(pts);
      const total = lens[lens.length - 1] || 1;
      let maxw = 0;
      for (let i = 0; i <= 20; i++) maxw = Math.max(maxw, widthAt(i / 20));
      for (let i = 0; i < pts.length - 1; i++) {
        const [ax, ay] = pts[i];
        const [bx, by] = pts[i + 1];
        const r = maxw / 2 + 1.5;
        const px0 = Math.max(0, Math.floor(Math.min(ax, bx) - r - x0));
        const px1 = Math.min(w - 1, Math.ceil(Math.max(ax, bx) + r - x0));
        const py0 = Math.max(0, Math.floor(Math.min(ay, by) - r - y0));
        const py1 = Math.min(h - 1, Math.ceil(Math.max(ay, by) + r - y0));
        const vx = bx - ax;
        const vy = by - ay;
        const len2 = vx * vx + vy * vy || 1e-9;
        for (let py = py0; py <= py1; py++) {
          const cy = py + 0.5 + y0;
          for (let px = px0; px <= px1; px++) {
            const cx = px + 0.5 + x0;
            let t = ((cx - ax) * vx + (cy - ay) * vy) / len2;
            t = t < 0 ? 0 : t > 1 ? 1 : t;
            const d = Math.hypot(cx - (ax + t * vx), cy - (ay + t * vy));
            const s = (lens[i] + t * (lens[i + 1] - lens[i])) / total;
            const c = widthAt(s) / 2 - d + 0.5;
            if (c <= 0) continue;
            const k = py * w + px;
            const v = c > 1 ? 1 : c;
            if (v > cov[k]) cov[k] = v;
          }
        }
      }
    }
    return cov;
  }

  // Paints colour (an [r, g, b, a] or a function of the canvas point) through
  // a coverage mask, over what is there; `clip` multiplies the coverage.
  paint(cov, color, { clip = null, opacity = 1, erase = false } = {}) {
    const { w, h, x0, y0, data } = this;
    const fn = typeof color === 'function' ? color : null;
    for (let py = 0; py < h; py++) {
      for (let px = 0; px < w; px++) {
        const k = py * w + px;
        let c = cov[k];
        if (c <= 0) continue;
        if (clip) c *= clip[k];
        if (c <= 0) continue;
        const col = fn ? fn(px + 0.5 + x0, py + 0.5 + y0) : color;
        const a = col[3] * c * opacity;
        if (a <= 0) continue;
        const i = k * 4;
        if (erase) {
          data[i] *= 1 - a; data[i + 1] *= 1 - a; data[i + 2] *= 1 - a; data[i + 3] *= 1 - a;
          continue;
        }
        data[i] = col[0] * a + data[i] * (1 - a);
        data[i + 1] = col[1] * a + data[i + 1] * (1 - a);
        data[i + 2] = col[2] * a + data[i + 2] * (1 - a);
        data[i + 3] = a + data[i + 3] * (1 - a);
      }
    }
    return this;
  }

  fill(cmds, color, options) {
    return this.paint(this.coverage(cmds), color, options);
  }

  stroke(cmds, width, color, options) {
    return this.paint(this.strokeCoverage(cmds, width), color, options);
  }

  // This layer's alpha as a coverage mask (for clipping later paint to it).
  alpha() {
    const out = new Float32Array(this.w * this.h);
    for (let k = 0; k < out.length; k++) out[k] = this.data[k * 4 + 3];
    return out;
  }

  // Another layer of the same rectangle, drawn over this one.
  over(top, opacity = 1) {
    const d = this.data;
    const s = top.data;
    for (let i = 0; i < d.length; i += 4) {
      const a = s[i + 3] * opacity;
      if (a <= 0) continue;
      d[i] = s[i] * opacity + d[i] * (1 - a);
      d[i + 1] = s[i + 1] * opacity + d[i + 1] * (1 - a);
      d[i + 2] = s[i + 2] * opacity + d[i + 2] * (1 - a);
      d[i + 3] = a + d[i + 3] * (1 - a);
    }
    return this;
  }

  like() {
    return new Layer(this.x0, this.y0, this.w, this.h);
  }
}

// Box blur applied three times (close to a Gaussian) over a coverage mask.
export function blur(cov, w, h, radius) {
  let src = cov;
  const r = Math.max(1, Math.round(radius));
  for (let pass = 0; pass < 3; pass++) {
    const tmp = new Float32Array(w * h);
    for (let y = 0; y < h; y++) {
      let sum = 0;
      for (let x = -r; x <= r; x++) sum += src[y * w + Math.min(w - 1, Math.max(0, x))];
      for (let x = 0; x < w; x++) {
        tmp[y * w + x] = sum / (2 * r + 1);
        sum += src[y * w + Math.min(w - 1, x + r + 1)] - src[y * w + Math.max(0, x - r)];
      }
    }
    const out = new Float32Array(w * h);
    for (let x = 0; x < w; x++) {
      let sum = 0;
      for (let y = -r; y <= r; y++) sum += tmp[Math.min(h - 1, Math.max(0, y)) * w + x];
      for (let y = 0; y < h; y++) {
        out[y * w + x] = sum / (2 * r + 1);
        sum += tmp[Math.min(h - 1, y + r + 1) * w + x] - tmp[Math.max(0, y - r) * w + x];
      }
    }
    src = out;
  }
  return src;
}

// Distance (pixels) from each covered pixel to the nearest uncovered one,
// for rim shading inside a shape. Exact Euclidean transform (two passes).
export function insideDistance(cov, w, h) {
  const INF = 1e12;
  const f = new Float64Array(Math.max(w, h));
  const d1 = new Float64Array(Math.max(w, h));
  const v = new Int32Array(Math.max(w, h));
  const z = new Float64Array(Math.max(w, h) + 1);
  const grid = new Float64Array(w * h);
  for (let k = 0; k < w * h; k++) grid[k] = cov[k] >= 0.5 ? INF : 0;
  const pass = (n, get, set) => {
    for (let i = 0; i < n; i++) f[i] = get(i);
    let k = 0;
    v[0] = 0;
    z[0] = -INF;
    z[1] = INF;
    for (let q = 1; q < n; q++) {
      let s = ((f[q] + q * q) - (f[v[k]] + v[k] * v[k])) / (2 * q - 2 * v[k]);
      while (s <= z[k]) {
        k--;
        s = ((f[q] + q * q) - (f[v[k]] + v[k] * v[k])) / (2 * q - 2 * v[k]);
      }
      k++;
      v[k] = q;
      z[k] = s;
      z[k + 1] = INF;
    }
    k = 0;
    for (let q = 0; q < n; q++) {
      while (z[k + 1] < q) k++;
      d1[q] = (q - v[k]) * (q - v[k]) + f[v[k]];
    }
    for (let i = 0; i < n; i++) set(i, d1[i]);
  };
  for (let x = 0; x < w; x++) pass(h, (y) => grid[y * w + x], (y, val) => { grid[y * w + x] = val; });
  for (let y = 0; y < h; y++) pass(w, (x) => grid[y * w + x], (x, val) => { grid[y * w + x] = val; });
  const out = new Float32Array(w * h);
  for (let k = 0; k < w * h; k++) out[k] = Math.sqrt(grid[k]);
  return out;
}
