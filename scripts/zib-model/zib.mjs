// Zib's rig: which painted part becomes which mesh, under which deformer,
// and how every parameter moves it.
import * as art from './art.mjs';
import { flatten } from './raster.mjs';
import { Rig, gridMesh } from './rig.mjs';

const { MID, HEAD, EYE } = art;
const clamp = (v, a, b) => Math.max(a, Math.min(b, v));
const lerp = (a, b, t) => a + (b - a) * t;
const mirrorX = (x, y) => [2 * MID - x, y];

export const PARAMETERS = [
  // id, min, max, default, name, group
  ['ParamAngleX', -30, 30, 0, 'Angle X', 'Head'],
  ['ParamAngleY', -30, 30, 0, 'Angle Y', 'Head'],
  ['ParamAngleZ', -30, 30, 0, 'Angle Z', 'Head'],
  ['ParamEyeLOpen', 0, 1.2, 1, 'Left eye open', 'Eyes'],
  ['ParamEyeLSmile', 0, 1, 0, 'Left eye smile', 'Eyes'],
  ['ParamEyeROpen', 0, 1.2, 1, 'Right eye open', 'Eyes'],
  ['ParamEyeRSmile', 0, 1, 0, 'Right eye smile', 'Eyes'],
  ['ParamEyeBallX', -1, 1, 0, 'Eyeballs X', 'Eyes'],
  ['ParamEyeBallY', -1, 1, 0, 'Eyeballs Y', 'Eyes'],
  ['ParamEyeSparkle', 0, 1, 0, 'Eye sparkle', 'Eyes'],
  ['ParamBrowLY', -1, 1, 0, 'Left brow height', 'Brows'],
  ['ParamBrowRY', -1, 1, 0, 'Right brow height', 'Brows'],
  ['ParamBrowLAngle', -1, 1, 0, 'Left brow angle', 'Brows'],
  ['ParamBrowRAngle', -1, 1, 0, 'Right brow angle', 'Brows'],
  ['ParamA', 0, 1, 0, 'Mouth open', 'Mouth'],
  ['ParamMouthForm', -1, 1, 0, 'Mouth form', 'Mouth'],
  ['ParamCheek', 0, 1, 0, 'Blush', 'Face'],
  ['ParamSweat', 0, 1, 0, 'Sweat drop', 'Face'],
  ['ParamBodyAngleX', -10, 10, 0, 'Body angle X', 'Body'],
  ['ParamBodyAngleZ', -10, 10, 0, 'Body angle Z', 'Body'],
  ['ParamBodyY', -1, 1, 0, 'Body hop', 'Body'],
  ['ParamBreath', 0, 1, 0, 'Breath', 'Body'],
  ['ParamArmLA', -10, 10, 0, 'Left arm', 'Arms'],
  ['ParamArmRA', -10, 10, 0, 'Right arm', 'Arms'],
  ['ParamArmRWave', -1, 1, 0, 'Right arm wave', 'Arms'],
  ['ParamHairFront', -1, 1, 0, 'Hair front sway', 'Hair'],
  ['ParamHairSide', -1, 1, 0, 'Hair side sway', 'Hair'],
  ['ParamHairBack', -1, 1, 0, 'Hair back sway', 'Hair'],
  ['ParamHairAhoge', -1, 1, 0, 'Ahoge sway', 'Hair'],
];

export const PARTS = [
  ['PartHairBack', 'Back hair'], ['PartBody', 'Body'], ['PartLegs', 'Legs'], ['PartArmL', 'Left arm'],
  ['PartArmRDown', 'Right arm (down)'], ['PartArmRWave', 'Right arm (waving)'], ['PartFace', 'Face'],
  ['PartEyeL', 'Left eye'], ['PartEyeR', 'Right eye'], ['PartBrows', 'Brows'], ['PartMouth', 'Mouth'],
  ['PartHairFront', 'Front hair'], ['PartAccessory', 'Hair clip'],
];

// ---- the head turn ------------------------------------------------------------

const TURN_YAW = (15 * Math.PI) / 180; // at ParamAngleX ±30
const TURN_PITCH = (13 * Math.PI) / 180; // at ParamAngleY ±30
const ANGLE_KEYS = [-30, 0, 30];

export function faceDepth(x, y) {
  const dx = (x - HEAD.cx) / 250;
  const dy = (y - HEAD.cy) / 280;
  return 210 * Math.sqrt(Math.max(0, 1 - dx * dx - dy * dy));
}

// Offset of a head point at depth z when the head turns: a rotation of the
// point about the head's centre, seen straight on.
function turn(x, y, z, angleX, angleY) {
  const yaw = (angleX / 30) * TURN_YAW;
  const pitch = (angleY / 30) * TURN_PITCH;
  const rx = x - HEAD.cx;
  const ry = y - HEAD.cy;
  const x1 = rx * Math.cos(yaw) + z * Math.sin(yaw);
  const z1 = -rx * Math.sin(yaw) + z * Math.cos(yaw);
  const y1 = ry * Math.cos(pitch) - z1 * Math.sin(pitch);
  return [x1 - rx, y1 - ry];
}

const headTurn = (depth) => ({
  params: ['ParamAngleX', 'ParamAngleY'],
  keys: [ANGLE_KEYS, ANGLE_KEYS],
  fn: (v, x, y) => turn(x, y, depth(x, y), v.ParamAngleX, v.ParamAngleY),
});

// ---- the eyes -----------------------------------------------------------------

// Eye-local curves (x from the eye's centre towards the viewer's right for
// the left eye, mirrored for the right one; y down).
const lashTop = (() => {
  const pts = flatten([['M', -70, -4], ['C', -54, -58, 22, -72, 54, -36]])[0];
  return (x) => {
    if (x <= pts[0][0]) return pts[0][1];
    for (let i = 1; i < pts.length; i++) {
      if (x <= pts[i][0]) return lerp(pts[i - 1][1], pts[i][1], (x - pts[i - 1][0]) / (pts[i][0] - pts[i - 1][0]));
    }
    return pts[pts.length - 1][1];
  };
})();
const bell = (x) => 1 - Math.pow(clamp(x / 60, -1, 1), 2);
const closedLine = (x) => 36 + 8 * bell(x); // lids shut: a soft downward curve
const smileClosedLine = (x) => 34 - 22 * bell(x); // shut and smiling: an arch
const smileLowLine = (x) => 44 - 20 * bell(x); // the raised lower lid of a smile
const lowerLine = (x) => 58 + 10 * bell(x); // where the lower lash rests

function eyeChannels(side, kind) {
  const sign = side === 'L' ? 1 : -1;
  const centre = side === 'L' ? EYE.x : 2 * MID - EYE.x;
  const local = (x) => (x - centre) * sign;
  const open = `ParamEye${side}Open`;
  const smile = `ParamEye${side}Smile`;
  const lid = {
    params: [open, smile],
    keys: [[0, 1, 1.2], [0, 1]],
    fn: (v, x, y) => {
      const lx = local(x);
      const ly = y - EYE.y;
      const o = v[open];
      const s = v[smile];
      const shut = lerp(closedLine(lx), smileClosedLine(lx), s);
      if (kind === 'white') {
        const low = smileLowLine(lx);
        const ly1 = s > 0 && ly > low ? lerp(ly, low + (ly - low) * 0.12, s) : ly;
        return [0, shut + (ly1 - shut) * o - ly];
      }
      if (kind === 'upper') return [0, (shut - 2 - lashTop(lx)) * (1 - o) + 5 * s * Math.min(o, 1)];
      // lower lash: rides up with a smile, tucks under the shut line
      const lifted = lerp(lowerLine(lx), smileLowLine(lx) + 4, s);
      const at = shut + 6 + (lifted - shut - 6) * Math.min(o, 1);
      return [0, at - lowerLine(lx)];
    },
  };
  return lid;
}

function gaze() {
  return {
    params: ['ParamEyeBallX', 'ParamEyeBallY'],
    keys: [[-1, 1], [-1, 1]],
    fn: (v) => [v.ParamEyeBallX * 20, -v.ParamEyeBallY * 15],
  };
}

// ---- hair sway ------------------------------------------------------------------

const sway = (param, from, length, amount, power = 1.6, droop = 0) => ({
  params: [param],
  keys: [[-1, 0, 1]],
  fn: (v, x, y) => {
    const t = clamp((y - from) / length, 0, 1);
    const k = Math.pow(t, power);
    return [v[param] * amount * k, Math.abs(v[param]) * droop * k];
  },
});

// ---- assembling -------------------------------------------------------------------

export function buildRig(placed, atlasSize) {
  const rig = new Rig({ width: art.CANVAS.width, height: art.CANVAS.height, pixelsPerUnit: art.CANVAS.width / 2 });
  for (const [id, min, max, def, name, group] of PARAMETERS) rig.param(id, min, max, def, name, group);
  for (const [id, name] of PARTS) rig.part(id, name);

  rig.deformer('DeformerRoot', null, [MID, 1700], [
    { params: ['ParamBodyY'], keys: [[-1, 1]], fn: (v) => [0, -40 * v.ParamBodyY, 0, 0] },
  ]);
  rig.deformer('DeformerBody', 'DeformerRoot', [MID, 1150], [
    { params: ['ParamBodyAngleZ'], keys: [[-10, 10]], fn: (v) => [0, 0, -0.8 * v.ParamBodyAngleZ, 0] },
    { params: ['ParamBodyAngleX'], keys: [[-10, 10]], fn: (v) => [0, 0, 0.25 * v.ParamBodyAngleX, 0] },
  ]);
  rig.deformer('DeformerHead', 'DeformerBody', HEAD.neck, [
    { params: ['ParamAngleZ'], keys: [[-30, 30]], fn: (v) => [0, 0, -v.ParamAngleZ, 0] },
    { params: ['ParamBreath'], keys: [[0, 1]], fn: (v) => [0, -4 * v.ParamBreath, 0, 0] },
    { params: ['ParamBodyAngleX'], keys: [[-10, 10]], fn: (v) => [1.4 * v.ParamBodyAngleX, 0, 0, 0] },
  ]);
  const armChannels = (param, sign) => [
    { params: [param], keys: [[-10, 10]], fn: (v) => [0, 0, sign * 2.6 * v[param], 0] },
    { params: ['ParamBreath'], keys: [[0, 1]], fn: (v) => [0, -4 * v.ParamBreath, 0, 0] },
    { params: ['ParamBodyAngleX'], keys: [[-10, 10]], fn: (v) => [0.8 * v.ParamBodyAngleX, 0, 0, 0] },
  ];
  rig.deformer('DeformerArmL', 'DeformerBody', art.SHOULDER, armChannels('ParamArmLA', 1));
  rig.deformer('DeformerArmR', 'DeformerBody', mirrorX(...art.SHOULDER), armChannels('ParamArmRA', -1));
  rig.deformer('DeformerArmRWave', 'DeformerBody', art.WAVE_SHOULDER, [
    { params: ['ParamArmRWave'], keys: [[-1, 1]], fn: (v) => [0, 0, 12 * v.ParamArmRWave, 0] },
    { params: ['ParamBreath'], keys: [[0, 1]], fn: (v) => [0, -4 * v.ParamBreath, 0, 0] },
  ]);

  const mesh = (name, cols, rows, mirrored = false) => {
    const p = placed[name];
    return gridMesh(p.layer, p.x, p.y, atlasSize, cols, rows, mirrored ? mirrorX : undefined);
  };

  const faceZ = (lift) => (x, y) => faceDepth(x, y) + lift;
  const add = (id, part, deformer, order, m, extra = {}) => rig.drawable({ id, part, deformer, order, mesh: m, ...extra });

  const breath = (top, fall) => ({
    params: ['ParamBreath'], keys: [[0, 1]],
    fn: (v, x, y) => {
      const t = clamp((top + fall - y) / fall, 0, 1);
      return [(x - MID) * 0.014 * v.ParamBreath * t, -5 * v.ParamBreath * t];
    },
  });
  const twist = (top, fall, amount) => ({
    params: ['ParamBodyAngleX'], keys: [[-10, 0, 10]],
    fn: (v, x, y) => [v.ParamBodyAngleX * amount * clamp((top + fall - y) / fall, 0, 1), 0],
  });

  // Back to front.
  add('ArtHairBack', 'PartHairBack', 'DeformerHead', 100, mesh('backHair', 10, 10), {
    channels: [headTurn(() => -90), sway('ParamHairBack', 420, 300, 24)],
  });
  add('ArtHood', 'PartBody', 'DeformerBody', 150, mesh('hood', 6, 3), {
    channels: [breath(650, 150), twist(650, 500, 1.0)],
  });
  add('ArtLegL', 'PartLegs', 'DeformerRoot', 200, mesh('leg', 3, 10));
  add('ArtLegR', 'PartLegs', 'DeformerRoot', 201, mesh('leg', 3, 10, true));
  add('ArtNeck', 'PartBody', 'DeformerBody', 300, mesh('neck', 3, 4), {
    channels: [{ params: ['ParamBreath'], keys: [[0, 1]], fn: (v, x, y) => [0, -4 * v.ParamBreath * clamp((724 - y) / 134, 0, 1)] }, twist(700, 520, 1.3)],
  });
  add('ArtTorso', 'PartBody', 'DeformerBody', 400, mesh('torso', 10, 12), {
    channels: [breath(700, 260), twist(700, 460, 0.9)],
  });
  add('ArtArmL', 'PartArmL', 'DeformerArmL', 450, mesh('arm', 4, 10));
  add('ArtArmR', 'PartArmRDown', 'DeformerArmR', 451, mesh('arm', 4, 10, true));
  add('ArtArmRWave', 'PartArmRWave', 'DeformerArmRWave', 452, mesh('waveArm', 8, 8));

  add('ArtFace', 'PartFace', 'DeformerHead', 500, mesh('face', 10, 10), { channels: [headTurn(faceZ(0))] });
  const cheek = (id, mirrored) => add(id, 'PartFace', 'DeformerHead', 510, mesh('blush', 4, 3, mirrored), {
    channels: [headTurn(faceZ(8))], opacity: 0.3,
    opacityChannels: [{ params: ['ParamCheek'], keys: [[0, 1]], fn: (v) => 0.7 * v.ParamCheek }],
  });
  cheek('ArtCheekL', false);
  cheek('ArtCheekR', true);
  add('ArtNose', 'PartFace', 'DeformerHead', 520, mesh('nose', 2, 2), { channels: [headTurn(faceZ(28))] });

  const mouthForm = (halfWidth) => ({
    params: ['ParamMouthForm'], keys: [[-1, 0, 1]],
    fn: (v, x) => {
      const u = clamp((x - art.MOUTH.x) / halfWidth, -1, 1);
      const f = v.ParamMouthForm;
      return [f * 3 * u, -f * 9 * u * u + f * 3 * (1 - u * u)];
    },
  });
  add('ArtMouthOpen', 'PartMouth', 'DeformerHead', 530, mesh('mouthOpen', 6, 6), {
    opacity: 0,
    channels: [headTurn(faceZ(12)), mouthForm(28), {
      params: ['ParamA'], keys: [[0, 1]],
      fn: (v, x, y) => {
        const depth = y - art.MOUTH.top;
        const scale = lerp(0.06, 1, v.ParamA);
        return [0, art.MOUTH.top + depth * scale - y - 2 * v.ParamA];
      },
    }],
    opacityChannels: [{ params: ['ParamA'], keys: [[0, 0.12]], fn: (v) => v.ParamA / 0.12 }],
  });
  add('ArtMouthLine', 'PartMouth', 'DeformerHead', 531, mesh('mouthLine', 6, 2), {
    channels: [headTurn(faceZ(12)), mouthForm(22), { params: ['ParamA'], keys: [[0, 1]], fn: (v) => [0, -3 * v.ParamA] }],
    opacityChannels: [{ params: ['ParamA'], keys: [[0, 0.3]], fn: (v) => -v.ParamA / 0.3 }],
  });

  for (const side of ['L', 'R']) {
    const m = side === 'R';
    const part = `PartEye${side}`;
    const turnEye = headTurn(faceZ(10));
    add(`ArtEyeWhite${side}`, part, 'DeformerHead', 540, mesh('eyeWhite', 8, 8, m), { channels: [turnEye, eyeChannels(side, 'white')] });
    add(`ArtIris${side}`, part, 'DeformerHead', 541, mesh('iris', 6, 6, m), { channels: [turnEye, gaze()], masks: [`ArtEyeWhite${side}`] });
    add(`ArtSparkle${side}`, part, 'DeformerHead', 542, mesh('sparkle', 4, 4, m), {
      channels: [turnEye, gaze()], masks: [`ArtEyeWhite${side}`], opacity: 0,
      opacityChannels: [{ params: ['ParamEyeSparkle'], keys: [[0, 1]], fn: (v) => v.ParamEyeSparkle }],
    });
    add(`ArtLashLow${side}`, part, 'DeformerHead', 543, mesh('lowerLash', 6, 2, m), {
      channels: [turnEye, eyeChannels(side, 'lower')],
      opacityChannels: [{ params: [`ParamEye${side}Open`], keys: [[0, 0.4]], fn: (v) => v[`ParamEye${side}Open`] / 0.4 - 1 }],
    });
    add(`ArtLashUp${side}`, part, 'DeformerHead', 544, mesh('upperLash', 10, 3, m), { channels: [turnEye, eyeChannels(side, 'upper')] });
  }

  add('ArtAhoge', 'PartHairFront', 'DeformerHead', 595, mesh('ahoge', 4, 6), {
    channels: [headTurn(() => 0), {
      params: ['ParamHairAhoge'], keys: [[-1, 0, 1]],
      fn: (v, x, y) => {
        const t = Math.pow(clamp((132 - y) / 100, 0, 1), 1.3);
        return [v.ParamHairAhoge * 34 * t, Math.abs(v.ParamHairAhoge) * 8 * t];
      },
    }],
  });
  for (const side of ['L', 'R']) {
    add(`ArtHairSide${side}`, 'PartHairFront', 'DeformerHead', 600, mesh('sideLock', 3, 10, side === 'R'), {
      channels: [headTurn(() => 70), sway('ParamHairSide', 330, 390, 34, 1.5, 4)],
    });
  }
  const fringeSway = sway('ParamHairFront', 180, 220, 22, 1.6, 3);
  add('ArtFringe', 'PartHairFront', 'DeformerHead', 610, mesh('fringe', 12, 8), {
    channels: [headTurn(faceZ(45)), fringeSway],
  });
  add('ArtClip', 'PartAccessory', 'DeformerHead', 615, mesh('hairClip', 3, 3), { channels: [headTurn(faceZ(52)), fringeSway] });

  const browChannels = (side) => {
    const sign = side === 'L' ? 1 : -1;
    const centre = side === 'L' ? art.BROW.x : 2 * MID - art.BROW.x;
    return [
      { params: [`ParamBrow${side}Y`], keys: [[-1, 1]], fn: (v) => [0, -14 * v[`ParamBrow${side}Y`]] },
      { params: [`ParamBrow${side}Angle`], keys: [[-1, 1]], fn: (v, x) => [0, -0.42 * v[`ParamBrow${side}Angle`] * (x - centre) * sign] },
    ];
  };
  for (const side of ['L', 'R']) {
    add(`ArtBrow${side}`, 'PartBrows', 'DeformerHead', 620, mesh('brow', 6, 2, side === 'R'), {
      channels: [headTurn(faceZ(26)), ...browChannels(side)],
    });
  }
  add('ArtSweat', 'PartFace', 'DeformerHead', 630, mesh('sweat', 3, 3), {
    opacity: 0,
    channels: [headTurn(() => 60), { params: ['ParamSweat'], keys: [[0, 1]], fn: (v) => [0, 10 * v.ParamSweat] }],
    opacityChannels: [{ params: ['ParamSweat'], keys: [[0, 1]], fn: (v) => v.ParamSweat }],
  });
  return rig;
}

// The painted parts, by name.
export const PAINT = {
  backHair: art.backHair, hood: art.hood, leg: art.leg, neck: art.neck, torso: art.torso, arm: art.arm,
  waveArm: art.waveArm, face: art.face, blush: art.blush, nose: art.nose, mouthOpen: art.mouthOpen,
  mouthLine: art.mouthLine, eyeWhite: art.eyeWhite, iris: art.iris, sparkle: art.sparkle, lowerLash: art.lowerLash,
  upperLash: art.upperLash, ahoge: art.ahoge, sideLock: art.sideLock, fringe: art.fringe, hairClip: art.hairClip,
  brow: art.brow, sweat: art.sweat,
};
