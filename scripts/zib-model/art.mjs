// Zib's paint: one function per part, each returning a layer in canvas
// pixels (1200 × 2000, y down). Left and right pieces are painted once, for
// the viewer's left side, and mirrored by the mesh.
import { Layer, blur, ellipse, flatten, hex, insideDistance, mix, star } from './raster.mjs';

export const CANVAS = { width: 1200, height: 1760 };
export const MID = CANVAS.width / 2;

export const C = {
  skin: hex('#FFE9DC'), skinShade: hex('#F9CDBC'), skinDeep: hex('#EFB3A2'), skinLine: hex('#C98B7E'),
  hair: hex('#8F7EE8'), hairLight: hex('#AE9FFA'), hairShine: hex('#E4DEFF'), hairShade: hex('#6E5CD2'),
  hairDeep: hex('#5443B0'), hairLine: hex('#3B2E8A'),
  irisTop: hex('#5E260A'), irisMid: hex('#C86A14'), irisLow: hex('#FFCB52'), irisRing: hex('#4A1F07'), pupil: hex('#2E1206'),
  lash: hex('#2C2145'), lashSoft: hex('#7A5670'), white: hex('#FFFFFF'), whiteShade: hex('#D8D1EE'),
  mouthLine: hex('#8D4650'), mouthIn: hex('#9A3346'), tongue: hex('#F49AA2'), blush: hex('#FF8EA6'),
  brow: hex('#433596'),
  cloth: hex('#A6E8D7'), clothLight: hex('#CFF6EC'), clothShade: hex('#84D2BE'), clothDeep: hex('#62B6A2'), clothLine: hex('#3D8B7A'),
  cream: hex('#FFF6E8'), creamShade: hex('#EEDCC4'), creamLine: hex('#B0977A'),
  gold: hex('#FFD55E'), goldShade: hex('#F2B12C'), goldLine: hex('#B8801A'),
  sock: hex('#FFF9F2'), shoe: hex('#8F7EE8'), shoeShade: hex('#6E5CD2'),
  sweat: hex('#C4ECFF'), sweatLine: hex('#6DB6E2'),
};

// Vertical gradient through colour stops [[t, colour], ...] between y0 and y1.
function vgrad(y0, y1, stops) {
  return (x, y) => {
    const t = Math.max(0, Math.min(1, (y - y0) / (y1 - y0)));
    for (let i = 1; i < stops.length; i++) {
      if (t <= stops[i][0]) {
        const [ta, ca] = stops[i - 1];
        const [tb, cb] = stops[i];
        return mix(ca, cb, (t - ta) / (tb - ta || 1));
      }
    }
    return stops[stops.length - 1][1];
  };
}

const bbox = (cmds, pad = 10) => {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const poly of flatten(cmds)) {
    for (const [x, y] of poly) {
      x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
  }
  return [x0 - pad, y0 - pad, x1 + pad, y1 + pad];
};

const union = (...boxes) => [Math.min(...boxes.map((b) => b[0])), Math.min(...boxes.map((b) => b[1])),
  Math.max(...boxes.map((b) => b[2])), Math.max(...boxes.map((b) => b[3]))];

// Soft shading just inside a shape's edge (rim), weighted by `where`.
function rimShade(layer, cov, color, width, where = () => 1, power = 1.6) {
  const d = insideDistance(cov, layer.w, layer.h);
  const shade = new Float32Array(cov.length);
  for (let py = 0; py < layer.h; py++) {
    for (let px = 0; px < layer.w; px++) {
      const k = py * layer.w + px;
      if (cov[k] <= 0) continue;
      const t = Math.max(0, 1 - d[k] / width);
      shade[k] = Math.pow(t, power) * where(px + layer.x0, py + layer.y0);
    }
  }
  layer.paint(shade, color, { clip: cov });
}

function softFill(layer, cmds, color, radius, clip = null, opacity = 1) {
  const cov = blur(layer.coverage(cmds), layer.w, layer.h, radius);
  layer.paint(cov, color, { clip, opacity });
}

// A stroke with a darker rim: the line colour underneath, the fill on top.
function outlinedStroke(layer, cmds, width, fill, line, rim = 5) {
  const w = typeof width === 'function' ? width : () => width;
  layer.stroke(cmds, (s) => w(s) + rim, line);
  layer.stroke(cmds, w, fill);
}

// ---- head ---------------------------------------------------------------------

export const HEAD = { cx: 600, cy: 430, neck: [600, 640] };

const FACE = [['M', 368, 350], ['C', 364, 470, 408, 572, 505, 624], ['C', 560, 654, 640, 654, 695, 624],
  ['C', 792, 572, 836, 470, 832, 350], ['C', 828, 186, 372, 186, 368, 350], ['Z']];
const FACE_LINE = [['M', 370, 400], ['C', 376, 486, 414, 576, 505, 624], ['C', 560, 654, 640, 654, 695, 624],
  ['C', 786, 576, 824, 486, 830, 400]];

export function face() {
  const L = Layer.around(bbox(FACE), 8);
  const cov = L.coverage(FACE);
  L.paint(cov, vgrad(250, 650, [[0, C.skin], [0.7, C.skin], [1, mix(C.skin, C.skinShade, 0.5)]]));
  rimShade(L, cov, C.skinShade, 34, (x, y) => Math.max(0, Math.min(1, (y - 420) / 120)));
  // Shadow under the fringe.
  softFill(L, [['M', 360, 250], ['L', 840, 250], ['L', 840, 356], ['C', 700, 380, 500, 380, 360, 356], ['Z']], C.skinDeep, 14, cov, 0.55);
  L.stroke(FACE_LINE, (s) => 3 + 2.4 * Math.sin(Math.PI * s), C.skinLine);
  return L;
}

// The viewer's left eye; EYE.x is its centre, the right eye mirrors it.
export const EYE = { x: 503, y: 452 };
const ex = (x) => EYE.x + x;
const ey = (y) => EYE.y + y;

const EYE_WHITE = [['M', ex(-56), ey(-18)], ['C', ex(-42), ey(-60), ex(26), ey(-66), ex(48), ey(-36)],
  ['C', ex(58), ey(-12), ex(58), ey(28), ex(44), ey(52)], ['C', ex(22), ey(72), ex(-30), ey(72), ex(-48), ey(50)],
  ['C', ex(-62), ey(30), ex(-64), ey(4), ex(-56), ey(-18)], ['Z']];

// Where the lids are, in eye-local x: the top lid line and the closing line.
export const LIDS = {
  top: (x) => -58 + 0.0042 * (x + 6) * (x + 6) * 1.0,
  bottom: (x) => 64 - 0.005 * x * x,
  halfWidth: 60,
};

export function eyeWhite() {
  const L = Layer.around(bbox(EYE_WHITE), 4);
  const cov = L.coverage(EYE_WHITE);
  L.paint(cov, vgrad(ey(-64), ey(40), [[0, C.whiteShade], [0.45, C.white], [1, C.white]]));
  rimShade(L, cov, mix(C.whiteShade, C.white, 0.3), 8);
  return L;
}

export const IRIS = { x: ex(3), y: ey(10), rx: 41, ry: 52 };

export function iris() {
  const { x, y, rx, ry } = IRIS;
  const shape = ellipse(x, y, rx, ry);
  const L = Layer.around(bbox(shape), 6);
  const cov = L.coverage(shape);
  L.paint(cov, vgrad(y - ry, y + ry, [[0, C.irisTop], [0.45, C.irisMid], [1, C.irisLow]]));
  softFill(L, ellipse(x, y + 26, 30, 18), hex('#FFE9A8'), 6, cov, 0.6);
  softFill(L, ellipse(x, y + 4, 17, 25), C.pupil, 2, cov, 0.92);
  softFill(L, [['M', x - rx - 4, y - ry - 4], ['L', x + rx + 4, y - ry - 4], ['L', x + rx + 4, y - 8],
    ['C', x + 10, y - 20, x - 10, y - 20, x - rx - 4, y - 8], ['Z']], C.pupil, 8, cov, 0.5);
  L.stroke(shape, 4, C.irisRing);
  // Highlights.
  softFill(L, ellipse(x - 14, y - 18, 12, 15, -0.3), C.white, 1);
  softFill(L, ellipse(x + 18, y + 26, 5.5, 5.5), C.white, 1, null, 0.95);
  softFill(L, ellipse(x + 22, y - 22, 3.2, 3.2), C.white, 1, null, 0.85);
  return L;
}

export function sparkle() {
  const { x, y } = IRIS;
  const a = star(x - 15, y + 18, 11, 2.6, 4, -Math.PI / 2, 0.1);
  const b = star(x + 13, y - 4, 7, 1.8, 4, -Math.PI / 2, 0.1);
  const L = Layer.around(union(bbox(a), bbox(b)), 12);
  softFill(L, ellipse(x - 15, y + 18, 9, 9), hex('#FFFFFF'), 5, null, 0.5);
  L.fill(a, C.white);
  L.fill(b, C.white);
  return L;
}

const LASH_TOP = [['M', ex(-70), ey(-4)], ['C', ex(-54), ey(-58), ex(22), ey(-72), ex(54), ey(-36)]];

export function upperLash() {
  const flick = [['M', ex(-60), ey(-18)], ['Q', ex(-74), ey(-14), ex(-84), ey(0)]];
  const L = Layer.around(union(bbox(LASH_TOP, 16), bbox(flick, 12)), 4);
  L.stroke(LASH_TOP, (s) => (s < 0.18 ? 9 + (s / 0.18) * 8 : 17 - ((s - 0.18) / 0.82) * 11), C.lash);
  L.stroke(flick, (s) => 8 - 6 * s, C.lash);
  // A soft sheen along the lash.
  L.stroke([['M', ex(-40), ey(-46)], ['C', ex(-20), ey(-58), ex(6), ey(-60), ex(24), ey(-54)]], 2.2, hex('#6A5A9A'), { opacity: 0.8 });
  return L;
}

export function lowerLash() {
  const line = [['M', ex(-34), ey(62)], ['C', ex(-14), ey(71), ex(14), ey(71), ex(32), ey(60)]];
  const corner = [['M', ex(-54), ey(38)], ['Q', ex(-52), ey(52), ex(-42), ey(58)]];
  const L = Layer.around(union(bbox(line), bbox(corner)), 6);
  L.stroke(line, (s) => 1.5 + 2.5 * Math.sin(Math.PI * s), C.lashSoft, { opacity: 0.85 });
  L.stroke(corner, (s) => 3.5 - 2 * s, C.lash, { opacity: 0.9 });
  return L;
}

export const BROW = { x: ex(-6), y: ey(-104) };
const BROW_PATH = [['M', ex(-48), ey(-96)], ['Q', ex(-10), ey(-116), ex(34), ey(-104)]];

export function brow() {
  const L = Layer.around(bbox(BROW_PATH, 14), 4);
  L.stroke(BROW_PATH, (s) => 7 + 5 * s, C.brow);
  return L;
}

export function nose() {
  const p = [['M', 599, 506], ['Q', 604, 512, 600, 519]];
  const L = Layer.around(bbox(p, 8), 4);
  L.stroke(p, 4, hex('#E29A8B'), { opacity: 0.9 });
  return L;
}

export const MOUTH = { x: 600, y: 563, top: 557 };
const MOUTH_LINE = [['M', 580, 561], ['Q', 600, 574, 620, 561]];
const MOUTH_OPEN = [['M', 573, 557], ['C', 586, 553, 614, 553, 627, 557], ['C', 629, 585, 614, 604, 600, 604],
  ['C', 586, 604, 571, 585, 573, 557], ['Z']];

export function mouthLine() {
  const L = Layer.around(bbox(MOUTH_LINE, 10), 4);
  L.stroke(MOUTH_LINE, (s) => 2.4 + 2.6 * Math.sin(Math.PI * s), C.mouthLine);
  return L;
}

export function mouthOpen() {
  const L = Layer.around(bbox(MOUTH_OPEN, 8), 4);
  const cov = L.coverage(MOUTH_OPEN);
  L.paint(cov, vgrad(555, 604, [[0, mix(C.mouthIn, hex('#000000'), 0.35)], [1, C.mouthIn]]));
  L.fill(ellipse(600, 601, 18, 11), C.tongue, { clip: cov });
  L.fill([['M', 570, 550], ['L', 630, 550], ['L', 630, 563], ['C', 614, 566, 586, 566, 570, 563], ['Z']], C.white, { clip: cov });
  L.stroke(MOUTH_OPEN, 3.6, mix(C.mouthLine, hex('#5A1E2A'), 0.3));
  return L;
}

export const BLUSH = { x: 462, y: 542 };

export function blush() {
  const L = new Layer(BLUSH.x - 64, BLUSH.y - 42, 128, 84);
  softFill(L, ellipse(BLUSH.x, BLUSH.y, 42, 20), C.blush, 10, null, 0.75);
  for (const dx of [-18, -2, 14]) {
    L.stroke([['M', BLUSH.x + dx - 4, BLUSH.y + 9], ['L', BLUSH.x + dx + 5, BLUSH.y - 7]], 3, hex('#FF6F8E'), { opacity: 0.75 });
  }
  return L;
}

export const SWEAT = { x: 818, y: 318 };

export function sweat() {
  const { x, y } = SWEAT;
  const drop = [['M', x, y - 30], ['C', x + 8, y - 14, x + 20, y, x + 20, y + 12], ['C', x + 20, y + 26, x + 10, y + 32, x, y + 32],
    ['C', x - 10, y + 32, x - 20, y + 26, x - 20, y + 12], ['C', x - 20, y, x - 8, y - 14, x, y - 30], ['Z']];
  const L = Layer.around(bbox(drop, 8), 4);
  L.fill(drop, vgrad(y - 30, y + 32, [[0, C.white], [1, C.sweat]]));
  L.stroke(drop, 3.2, C.sweatLine);
  softFill(L, ellipse(x - 7, y + 12, 4, 7, 0.3), C.white, 1);
  return L;
}

// ---- hair -------------------------------------------------------------------

const BACK_HAIR = [['M', 600, 116], ['C', 782, 116, 884, 232, 886, 420], ['C', 888, 540, 872, 640, 904, 720],
  ['C', 862, 734, 820, 716, 798, 692], ['C', 760, 708, 700, 700, 660, 676], ['L', 540, 676],
  ['C', 500, 700, 440, 708, 402, 692], ['C', 380, 716, 338, 734, 296, 720], ['C', 328, 640, 312, 540, 314, 420],
  ['C', 316, 232, 418, 116, 600, 116], ['Z']];

export function backHair() {
  const L = Layer.around(bbox(BACK_HAIR), 8);
  const cov = L.coverage(BACK_HAIR);
  L.paint(cov, vgrad(120, 720, [[0, C.hair], [0.5, C.hairShade], [1, C.hairDeep]]));
  rimShade(L, cov, C.hairDeep, 26, () => 0.8);
  for (const [x0, x1, y1] of [[360, 330, 690], [420, 400, 680], [780, 800, 684], [840, 868, 704]]) {
    L.stroke([['M', x0, 360], ['Q', x0 + (x1 - x0) * 0.3, 520, x1, y1]], (s) => 3.5 * (1 - s) + 0.6, C.hairLine, { opacity: 0.55 });
  }
  L.stroke(BACK_HAIR, 5, C.hairLine);
  return L;
}

// Fringe locks: alternating notches (high) and tips (low), right to left.
const LOCKS = [[855, 440], [812, 300], [792, 376], [748, 292], [722, 394], [678, 300], [642, 400], [606, 288],
  [566, 392], [526, 296], [488, 398], [448, 300], [410, 380], [384, 306], [345, 440]];

function fringePath() {
  const cmds = [['M', 345, 440], ['C', 328, 262, 420, 102, 600, 100], ['C', 780, 102, 872, 262, 855, 440]];
  for (let i = 1; i < LOCKS.length; i++) {
    const [x0, y0] = LOCKS[i - 1];
    const [x1, y1] = LOCKS[i];
    if (y1 > y0) {
      // notch down to a tip, sweeping to the left
      cmds.push(['C', x0 - 4, y0 + 44, x1 + 16, y1 - 34, x1, y1]);
    } else {
      // tip back up to the next notch
      cmds.push(['C', x0 - 2, y0 - 34, x1 + 12, y1 + 40, x1, y1]);
    }
  }
  cmds.push(['Z']);
  return cmds;
}

export function fringe() {
  const path = fringePath();
  const L = Layer.around(bbox(path), 10);
  const cov = L.coverage(path);
  L.paint(cov, vgrad(100, 400, [[0, C.hairLight], [0.45, C.hair], [1, mix(C.hair, C.hairShade, 0.6)]]));
  // Cel shade on the left flank of every lock.
  for (let i = 1; i < LOCKS.length - 1; i += 2) {
    const [nx, ny] = LOCKS[i];
    const [tx, ty] = LOCKS[i + 1];
    softFill(L, [['M', nx, ny - 40], ['C', nx - 6, ny + 30, tx + 10, ty - 30, tx, ty], ['L', tx + 22, ty - 40], ['C', tx + 20, ny + 10, nx + 14, ny, nx + 10, ny - 40], ['Z']],
      C.hairShade, 3, cov, 0.7);
  }
  rimShade(L, cov, C.hairShade, 16, (x, y) => (y > 250 ? 0.9 : 0.3));
  // The shine band across the crown, broken between locks.
  for (const [a, b] of [[408, 470], [490, 560], [588, 650], [676, 740], [760, 800]]) {
    const mid = (a + b) / 2;
    const yy = (x) => 192 + 0.0009 * (x - 600) * (x - 600);
    L.stroke([['M', a, yy(a) + 6], ['Q', mid, yy(mid) - 6, b, yy(b) + 6]], (s) => 3 + 9 * Math.sin(Math.PI * s), C.hairShine, { opacity: 0.85 });
  }
  // Strand lines from the notches up towards the crown.
  for (let i = 1; i < LOCKS.length - 1; i += 2) {
    const [nx, ny] = LOCKS[i];
    L.stroke([['M', nx, ny + 4], ['Q', nx + (600 - nx) * 0.15, ny - 70, 600 + (nx - 600) * 0.55, 180]], (s) => 3.4 * (1 - s) + 0.4, C.hairDeep, { opacity: 0.6 });
  }
  L.stroke(path, 5, C.hairLine);
  return L;
}

const SIDE_LOCK = [['M', 346, 318], ['C', 330, 430, 336, 566, 370, 716], ['C', 388, 646, 420, 566, 432, 474],
  ['C', 438, 414, 432, 362, 422, 318], ['Z']];

export function sideLock() {
  const L = Layer.around(bbox(SIDE_LOCK), 8);
  const cov = L.coverage(SIDE_LOCK);
  L.paint(cov, vgrad(320, 716, [[0, C.hair], [0.6, C.hair], [1, C.hairShade]]));
  softFill(L, [['M', 410, 330], ['C', 420, 450, 400, 580, 372, 700], ['L', 440, 700], ['L', 440, 330], ['Z']], C.hairShade, 3, cov, 0.75);
  L.stroke([['M', 370, 360], ['Q', 360, 520, 372, 680]], (s) => 3 * (1 - s) + 0.5, C.hairDeep, { opacity: 0.6 });
  L.stroke([['M', 352, 380], ['Q', 346, 430, 352, 470]], 6, C.hairShine, { opacity: 0.6 });
  L.stroke(SIDE_LOCK, 4.5, C.hairLine);
  return L;
}

const AHOGE = [['M', 598, 130], ['C', 588, 78, 610, 40, 652, 36], ['C', 676, 34, 688, 52, 672, 66]];

export function ahoge() {
  const L = Layer.around(bbox(AHOGE, 20), 6);
  outlinedStroke(L, AHOGE, (s) => 20 * (1 - s) + 3, C.hair, C.hairLine, 8);
  L.stroke([['M', 602, 104], ['C', 600, 76, 614, 54, 640, 48]], (s) => 4 * Math.sin(Math.PI * s) + 0.5, C.hairShine, { opacity: 0.8 });
  return L;
}

export const CLIP = { x: 772, y: 262 };

export function hairClip() {
  const s = star(CLIP.x, CLIP.y, 30, 14, 5, -Math.PI / 2 - 0.25, 0.3);
  const L = Layer.around(bbox(s, 8), 4);
  const cov = L.coverage(s);
  L.paint(cov, vgrad(CLIP.y - 30, CLIP.y + 26, [[0, C.gold], [0.55, C.gold], [1, C.goldShade]]));
  L.stroke(s, 3.6, C.goldLine);
  softFill(L, ellipse(CLIP.x - 8, CLIP.y - 8, 5, 4), C.white, 1, null, 0.9);
  return L;
}

// ---- body -------------------------------------------------------------------

const NECK = [['M', 562, 590], ['L', 638, 590], ['L', 642, 724], ['Q', 600, 738, 558, 724], ['Z']];

export function neck() {
  const L = Layer.around(bbox(NECK), 6);
  const cov = L.coverage(NECK);
  L.paint(cov, C.skin);
  softFill(L, [['M', 550, 580], ['L', 650, 580], ['L', 650, 650], ['Q', 600, 676, 550, 650], ['Z']], C.skinDeep, 8, cov, 0.8);
  L.stroke([['M', 562, 600], ['L', 560, 722]], 4, C.skinLine);
  L.stroke([['M', 638, 600], ['L', 640, 722]], 4, C.skinLine);
  return L;
}

const HOOD = [['M', 448, 712], ['C', 464, 646, 736, 646, 752, 712], ['C', 764, 770, 650, 780, 600, 770],
  ['C', 550, 780, 436, 770, 448, 712], ['Z']];

export function hood() {
  const L = Layer.around(bbox(HOOD), 6);
  const cov = L.coverage(HOOD);
  L.paint(cov, C.clothShade);
  softFill(L, ellipse(600, 700, 110, 40), C.clothDeep, 10, cov, 0.8);
  L.stroke(HOOD, 4.5, C.clothLine);
  return L;
}

const TORSO = [['M', 560, 708], ['C', 520, 716, 480, 722, 458, 740], ['C', 436, 754, 428, 790, 430, 830],
  ['C', 432, 930, 418, 1060, 404, 1176], ['C', 470, 1198, 730, 1198, 796, 1176], ['C', 782, 1060, 768, 930, 770, 830],
  ['C', 772, 790, 764, 754, 742, 740], ['C', 720, 722, 680, 716, 640, 708], ['C', 620, 722, 580, 722, 560, 708], ['Z']];

export function torso() {
  const L = Layer.around(bbox(TORSO), 8);
  const cov = L.coverage(TORSO);
  L.paint(cov, vgrad(700, 1200, [[0, C.clothLight], [0.25, C.cloth], [1, C.cloth]]));
  // Shade on her right (the viewer's right) and under the collar.
  softFill(L, [['M', 708, 720], ['C', 736, 900, 744, 1050, 762, 1200], ['L', 830, 1200], ['L', 830, 720], ['Z']], C.clothShade, 4, cov, 0.95);
  softFill(L, ellipse(600, 746, 96, 30), C.clothShade, 10, cov, 0.8);
  rimShade(L, cov, C.clothShade, 14, () => 0.6);
  // Hem band.
  L.fill([['M', 396, 1136], ['C', 470, 1158, 730, 1158, 804, 1136], ['L', 812, 1210], ['L', 388, 1210], ['Z']], mix(C.cloth, C.clothShade, 0.55), { clip: cov });
  L.stroke([['M', 402, 1140], ['C', 470, 1162, 730, 1162, 798, 1140]], 3.5, C.clothLine);
  // Kangaroo pocket.
  const pocket = [['M', 502, 968], ['L', 698, 968], ['C', 708, 1004, 716, 1044, 726, 1086], ['C', 640, 1096, 560, 1096, 474, 1086],
    ['C', 484, 1044, 492, 1004, 502, 968], ['Z']];
  L.fill(pocket, mix(C.cloth, C.clothShade, 0.35));
  L.stroke(pocket, 3.6, C.clothLine);
  L.stroke([['M', 520, 986], ['Q', 512, 1030, 496, 1070]], 3, C.clothDeep, { opacity: 0.7 });
  L.stroke([['M', 680, 986], ['Q', 688, 1030, 704, 1070]], 3, C.clothDeep, { opacity: 0.7 });
  // Fold lines.
  for (const p of [[['M', 470, 1100], ['Q', 478, 1134, 468, 1170]], [['M', 748, 1096], ['Q', 744, 1130, 752, 1168]],
    [['M', 560, 1110], ['Q', 566, 1140, 560, 1172]]]) {
    L.stroke(p, (s) => 3 * Math.sin(Math.PI * s) + 0.3, C.clothDeep, { opacity: 0.7 });
  }
  // Star on the chest.
  const s = star(662, 872, 22, 10, 5, -Math.PI / 2 + 0.2, 0.3);
  L.fill(s, C.gold);
  L.stroke(s, 3, C.goldLine);
  L.stroke(TORSO, 5, C.clothLine);
  // Hood lining around the neck, and the drawstrings.
  const collar = [['M', 540, 702], ['C', 556, 754, 644, 754, 660, 702]];
  outlinedStroke(L, collar, 18, C.cream, C.creamLine, 6);
  L.stroke([['M', 552, 722], ['C', 570, 744, 630, 744, 648, 722]], 3, C.creamShade);
  for (const [x0, x1] of [[580, 576], [620, 624]]) {
    const str = [['M', x0, 744], ['C', x0 - 2, 790, x1 + 4, 830, x1, 874]];
    outlinedStroke(L, str, 6, C.cream, C.creamLine, 4);
    L.fill(ellipse(x1, 882, 6, 10), C.gold);
    L.stroke(ellipse(x1, 882, 6, 10), 2.5, C.goldLine);
  }
  return L;
}

// The viewer's left arm, hanging; pivot at the shoulder.
export const SHOULDER = [472, 772];
const SLEEVE = [['M', 458, 744], ['C', 424, 760, 410, 820, 404, 880], ['C', 396, 960, 384, 1030, 374, 1086],
  ['C', 398, 1100, 426, 1104, 450, 1098], ['C', 454, 1040, 464, 970, 470, 900], ['C', 474, 860, 478, 820, 482, 790], ['Z']];

function hand(L, cx, cy, rx, ry, rot) {
  const h = ellipse(cx, cy, rx, ry, rot);
  L.fill(h, C.skin);
  softFill(L, ellipse(cx + 6, cy + 8, rx * 0.8, ry * 0.6, rot), C.skinShade, 4, L.coverage(h), 0.7);
  L.stroke(h, 4, C.skinLine);
}

export function arm() {
  const L = Layer.around(union(bbox(SLEEVE), [370, 1080, 450, 1150]), 8);
  hand(L, 410, 1112, 30, 27, 0.2);
  const sleeveLayer = L.like();
  const cov = sleeveLayer.coverage(SLEEVE);
  sleeveLayer.paint(cov, vgrad(740, 1100, [[0, C.cloth], [1, C.cloth]]));
  softFill(sleeveLayer, [['M', 440, 760], ['C', 470, 860, 460, 980, 448, 1100], ['L', 500, 1100], ['L', 500, 760], ['Z']], C.clothShade, 4, cov, 0.9);
  sleeveLayer.fill([['M', 370, 1056], ['C', 396, 1068, 430, 1070, 460, 1062], ['L', 460, 1110], ['L', 370, 1110], ['Z']], mix(C.cloth, C.clothShade, 0.55), { clip: cov });
  sleeveLayer.stroke([['M', 376, 1058], ['C', 400, 1068, 430, 1070, 454, 1064]], 3, C.clothLine);
  sleeveLayer.stroke([['M', 420, 900], ['Q', 426, 930, 418, 960]], (s) => 3 * Math.sin(Math.PI * s) + 0.3, C.clothDeep, { opacity: 0.7 });
  sleeveLayer.stroke(SLEEVE, 5, C.clothLine);
  return L.over(sleeveLayer);
}

// Her right arm raised to wave (the viewer's right); pivot at the shoulder.
export const WAVE_SHOULDER = [732, 772];
const WAVE_SLEEVE = [['M', 724, 750], ['C', 770, 730, 820, 680, 848, 620], ['C', 860, 596, 870, 572, 878, 548],
  ['C', 896, 548, 916, 556, 930, 568], ['C', 916, 602, 900, 642, 878, 682], ['C', 850, 732, 802, 780, 760, 804], ['Z']];

export function waveArm() {
  const L = Layer.around(union(bbox(WAVE_SLEEVE), [870, 470, 950, 560]), 8);
  hand(L, 908, 522, 28, 33, 0.35);
  L.stroke([['M', 888, 500], ['Q', 884, 488, 892, 478]], 3, C.skinLine);
  const sl = L.like();
  const cov = sl.coverage(WAVE_SLEEVE);
  sl.paint(cov, C.cloth);
  softFill(sl, [['M', 760, 800], ['C', 820, 760, 870, 690, 904, 600], ['L', 960, 620], ['L', 820, 840], ['Z']], C.clothShade, 4, cov, 0.9);
  sl.fill([['M', 870, 540], ['L', 940, 540], ['L', 928, 588], ['C', 910, 576, 888, 570, 864, 570], ['Z']], mix(C.cloth, C.clothShade, 0.55), { clip: cov });
  sl.stroke([['M', 866, 570], ['C', 888, 572, 908, 578, 926, 590]], 3, C.clothLine);
  sl.stroke(WAVE_SLEEVE, 5, C.clothLine);
  return L.over(sl);
}

// The viewer's left leg with sock and shoe.
const LEG = [['M', 522, 1150], ['L', 596, 1150], ['C', 598, 1300, 594, 1480, 588, 1650], ['L', 532, 1650],
  ['C', 528, 1480, 520, 1300, 522, 1150], ['Z']];
const SHOE = [['M', 594, 1630], ['C', 602, 1670, 600, 1702, 582, 1712], ['L', 516, 1714], ['C', 494, 1712, 490, 1690, 506, 1670],
  ['C', 514, 1652, 520, 1640, 526, 1630], ['Z']];

export function leg() {
  const L = Layer.around(union(bbox(LEG), bbox(SHOE)), 8);
  const cov = L.coverage(LEG);
  L.paint(cov, C.skin);
  softFill(L, [['M', 574, 1150], ['L', 604, 1150], ['L', 598, 1660], ['L', 570, 1660], ['Z']], C.skinShade, 6, cov, 0.8);
  softFill(L, ellipse(556, 1190, 44, 30), C.skinDeep, 12, cov, 0.7); // under the hem
  L.stroke([['M', 546, 1352], ['Q', 558, 1360, 570, 1352]], 3, C.skinLine, { opacity: 0.6 });
  const sock = [['M', 510, 1470], ['L', 610, 1470], ['L', 610, 1660], ['L', 510, 1660], ['Z']];
  L.fill(sock, C.sock, { clip: cov });
  L.fill([['M', 510, 1482], ['L', 610, 1482], ['L', 610, 1504], ['L', 510, 1504], ['Z']], C.cloth, { clip: cov });
  L.stroke([['M', 526, 1472], ['L', 592, 1472]], 3, C.creamLine);
  L.stroke(LEG, 4.5, C.skinLine);
  L.stroke([['M', 526, 1472], ['L', 532, 1648]], 4.5, C.creamLine);
  L.stroke([['M', 593, 1472], ['L', 588, 1648]], 4.5, C.creamLine);
  const sc = L.coverage(SHOE);
  L.paint(sc, vgrad(1630, 1714, [[0, C.shoe], [1, C.shoeShade]]));
  L.stroke([['M', 512, 1706], ['L', 584, 1706]], 6, C.white);
  L.stroke([['M', 522, 1652], ['L', 586, 1654]], 7, C.shoeShade);
  L.fill(ellipse(532, 1653, 5, 5), C.gold);
  softFill(L, ellipse(546, 1674, 14, 6, 0.2), C.white, 3, sc, 0.5);
  L.stroke(SHOE, 4, C.hairLine);
  return L;
}
