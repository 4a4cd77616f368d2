// Zib's expressions, motions, physics and pose, in the kit's standard JSON
// formats (exp3, motion3, physics3, pose3).

const r3 = (v) => Math.round(v * 1000) / 1000;

// A curve through keys [[t, v], ...] as cubic Bézier segments whose handles
// sit at thirds of each segment (so they stay inside it), with slopes taken
// from the neighbours (zero at the ends and at turning points).
function curve(target, id, keys) {
  const seg = [r3(keys[0][0]), r3(keys[0][1])];
  const slope = (i) => {
    if (i === 0 || i === keys.length - 1) return 0;
    const [t0, v0] = keys[i - 1];
    const [t1, v1] = keys[i];
    const [t2, v2] = keys[i + 1];
    if ((v1 - v0) * (v2 - v1) <= 0) return 0;
    return (v2 - v0) / (t2 - t0);
  };
  for (let i = 1; i < keys.length; i++) {
    const [t0, v0] = keys[i - 1];
    const [t1, v1] = keys[i];
    const h = (t1 - t0) / 3;
    seg.push(1, r3(t0 + h), r3(v0 + slope(i - 1) * h), r3(t1 - h), r3(v1 - slope(i) * h), r3(t1), r3(v1));
  }
  return { Target: target, Id: id, Segments: seg, segments: keys.length - 1, points: 1 + 3 * (keys.length - 1) };
}

function stepped(target, id, keys) {
  const seg = [r3(keys[0][0]), r3(keys[0][1])];
  for (let i = 1; i < keys.length; i++) seg.push(2, r3(keys[i][0]), r3(keys[i][1]));
  return { Target: target, Id: id, Segments: seg, segments: keys.length - 1, points: keys.length };
}

function motion({ duration, loop = false, fadeIn = 0.5, fadeOut = 0.5, curves }) {
  const order = { Model: 0, Parameter: 1, PartOpacity: 2 };
  const sorted = curves.slice().sort((a, b) => order[a.Target] - order[b.Target]);
  return {
    Version: 3,
    Meta: {
      Duration: duration,
      Fps: 30,
      Loop: loop,
      AreBeziersRestricted: true,
      FadeInTime: fadeIn,
      FadeOutTime: fadeOut,
      CurveCount: sorted.length,
      TotalSegmentCount: sorted.reduce((n, c) => n + c.segments, 0),
      TotalPointCount: sorted.reduce((n, c) => n + c.points, 0),
      UserDataCount: 0,
      TotalUserDataSize: 0,
    },
    Curves: sorted.map(({ Target, Id, Segments }) => ({ Target, Id, Segments })),
  };
}

const P = (id, keys) => curve('Parameter', id, keys);

// File name → motion. The model file lists mtn_01 as "Idle" and the others,
// in this order, as the unnamed group.
export const MOTIONS = {
  // A slow, looping sway: only what the page does not drive itself.
  mtn_01: motion({
    duration: 6, loop: true, fadeIn: 1, fadeOut: 1,
    curves: [
      P('ParamBodyAngleZ', [[0, 0], [1.5, 1.6], [3, 0], [4.5, -1.6], [6, 0]]),
      P('ParamArmLA', [[0, 0], [2, 0.8], [4, -0.3], [6, 0]]),
      P('ParamArmRA', [[0, 0], [1.4, -0.3], [3.4, 0.8], [6, 0]]),
    ],
  }),
  // A happy double bounce.
  mtn_02: motion({
    duration: 2.2,
    curves: [
      P('ParamBodyY', [[0, 0], [0.25, 0.55], [0.5, 0], [0.75, 0.35], [1.0, 0], [2.2, 0]]),
      P('ParamBodyAngleZ', [[0, 0], [0.4, 3], [0.9, -3], [1.5, 0], [2.2, 0]]),
      P('ParamArmLA', [[0, 0], [0.3, 4], [1.2, 3], [2.2, 0]]),
      P('ParamArmRA', [[0, 0], [0.3, 4], [1.2, 3], [2.2, 0]]),
    ],
  }),
  // A thoughtful tilt of the head.
  mtn_03: motion({
    duration: 3.2,
    curves: [
      P('ParamAngleZ', [[0, 0], [0.7, 11], [2.3, 9], [3.2, 0]]),
      P('ParamBodyAngleZ', [[0, 0], [0.8, -3], [2.4, -2], [3.2, 0]]),
      P('ParamArmLA', [[0, 0], [0.8, -1.5], [2.6, -1], [3.2, 0]]),
    ],
  }),
  // An excited hop with both arms up.
  mtn_04: motion({
    duration: 2.0,
    curves: [
      P('ParamBodyY', [[0, 0], [0.15, -0.15], [0.4, 1], [0.7, 0], [0.85, 0.2], [1.0, 0], [2.0, 0]]),
      P('ParamArmLA', [[0, 0], [0.35, 9], [1.1, 7], [2.0, 0]]),
      P('ParamArmRA', [[0, 0], [0.35, 9], [1.1, 7], [2.0, 0]]),
      P('ParamBodyAngleZ', [[0, 0], [0.5, 2], [1.2, -2], [2.0, 0]]),
    ],
  }),
  // A wave with the raised arm.
  special_01: motion({
    duration: 3.0,
    curves: [
      P('ParamArmRWave', [[0, 0], [0.5, 1], [0.9, -1], [1.3, 1], [1.7, -1], [2.1, 1], [2.6, 0], [3.0, 0]]),
      P('ParamAngleZ', [[0, 0], [0.6, -7], [2.4, -6], [3.0, 0]]),
      P('ParamBodyAngleZ', [[0, 0], [0.6, -2], [2.4, -2], [3.0, 0]]),
      stepped('PartOpacity', 'PartArmRDown', [[0, 1], [0.15, 0], [2.7, 1], [3.0, 1]]),
      stepped('PartOpacity', 'PartArmRWave', [[0, 0], [0.15, 1], [2.7, 0], [3.0, 0]]),
    ],
  }),
  // A double nod.
  special_02: motion({
    duration: 1.6,
    curves: [
      P('ParamAngleY', [[0, 0], [0.25, -14], [0.5, 0], [0.75, -10], [1.0, 0], [1.6, 0]]),
    ],
  }),
  // A giggle: little shakes.
  special_03: motion({
    duration: 1.8,
    curves: [
      P('ParamBodyAngleZ', [[0, 0], [0.2, 3], [0.4, -3], [0.6, 3], [0.8, -3], [1.0, 2], [1.8, 0]]),
      P('ParamAngleZ', [[0, 0], [0.3, 5], [0.7, -4], [1.1, 3], [1.8, 0]]),
      P('ParamEyeLSmile', [[0, 0], [0.3, 1], [1.3, 1], [1.8, 0]]),
      P('ParamEyeRSmile', [[0, 0], [0.3, 1], [1.3, 1], [1.8, 0]]),
    ],
  }),
};

const exp = (params) => ({
  Type: 'Live2D Expression',
  FadeInTime: 0.4,
  FadeOutTime: 0.4,
  Parameters: params.map(([Id, Value, Blend = 'Add']) => ({ Id, Value, Blend })),
});

const both = (name, value, blend) => [[`Param${name.replace('#', 'L')}`, value, blend], [`Param${name.replace('#', 'R')}`, value, blend]];

export const EXPRESSIONS = {
  // neutral: a soft, friendly rest
  exp_01: exp([['ParamMouthForm', 0.35]]),
  // happy: a broad smile, smiling eyes, raised brows, blush
  exp_02: exp([['ParamMouthForm', 1], ...both('Eye#Smile', 0.7), ...both('Brow#Y', 0.4), ['ParamCheek', 0.55]]),
  // sleepy: heavy lids, lowered brows
  exp_03: exp([...both('Eye#Open', 0.5, 'Multiply'), ...both('Brow#Y', -0.4), ['ParamMouthForm', 0.1], ...both('Brow#Angle', 0.3)]),
  // excited or proud: wide, sparkling eyes and an open smile
  exp_04: exp([...both('Eye#Open', 1.15, 'Multiply'), ['ParamEyeSparkle', 1], ['ParamMouthForm', 1], ['ParamA', 0.35],
    ...both('Brow#Y', 0.6), ['ParamCheek', 0.35]]),
  // worried or bored: brows up in the middle, a small frown
  exp_05: exp([...both('Brow#Angle', 1), ...both('Brow#Y', 0.15), ['ParamMouthForm', -0.6], ...both('Eye#Open', 0.9, 'Multiply')]),
  // shy or flustered: a deep blush, a wobbly smile, a drop of sweat
  exp_06: exp([['ParamCheek', 1], ['ParamSweat', 1], ['ParamMouthForm', 0.4], ...both('Brow#Angle', 0.6), ...both('Eye#Smile', 0.25),
    ['ParamEyeBallY', -0.3]]),
  // surprised (not used by the page)
  exp_07: exp([...both('Eye#Open', 1.2, 'Multiply'), ...both('Brow#Y', 1), ['ParamA', 0.6], ['ParamMouthForm', -0.2]]),
  // pouty or annoyed: brows down in the middle, a firm frown, half-lidded eyes
  exp_08: exp([...both('Brow#Angle', -1), ...both('Brow#Y', -0.45), ['ParamMouthForm', -1], ...both('Eye#Open', 0.82, 'Multiply'),
    ['ParamCheek', 0.45]]),
};

function hairSetting(id, name, output, scale, particles) {
  const vertices = [{ Position: { X: 0, Y: 0 }, Mobility: 1, Delay: 1, Acceleration: 1, Radius: 0 }];
  let y = 0;
  for (const [radius, mobility, delay, acceleration] of particles) {
    y += radius;
    vertices.push({ Position: { X: 0, Y: y }, Mobility: mobility, Delay: delay, Acceleration: acceleration, Radius: radius });
  }
  const source = (Id, Type, Weight) => ({ Source: { Target: 'Parameter', Id }, Weight, Type, Reflect: false });
  return {
    dictionary: { Id: id, Name: name },
    setting: {
      Id: id,
      Input: [source('ParamAngleX', 'X', 60), source('ParamAngleZ', 'Angle', 60), source('ParamBodyAngleX', 'X', 40),
        source('ParamBodyAngleZ', 'Angle', 40)],
      Output: [{ Destination: { Target: 'Parameter', Id: output }, VertexIndex: vertices.length - 1, Scale: scale, Weight: 100, Type: 'Angle', Reflect: false }],
      Vertices: vertices,
      Normalization: { Position: { Minimum: -10, Default: 0, Maximum: 10 }, Angle: { Minimum: -10, Default: 0, Maximum: 10 } },
    },
  };
}

export function physics() {
  const settings = [
    hairSetting('PhysicsSetting1', 'Fringe', 'ParamHairFront', 1.6, [[11, 0.95, 0.8, 1.5]]),
    hairSetting('PhysicsSetting2', 'Side locks', 'ParamHairSide', 2.2, [[10, 0.95, 0.85, 1.2], [10, 0.9, 0.8, 1.6]]),
    hairSetting('PhysicsSetting3', 'Back hair', 'ParamHairBack', 1.6, [[14, 0.95, 0.75, 1.4]]),
    hairSetting('PhysicsSetting4', 'Ahoge', 'ParamHairAhoge', 3.0, [[8, 0.96, 0.9, 1.8]]),
  ];
  return {
    Version: 3,
    Meta: {
      PhysicsSettingCount: settings.length,
      TotalInputCount: settings.reduce((n, s) => n + s.setting.Input.length, 0),
      TotalOutputCount: settings.reduce((n, s) => n + s.setting.Output.length, 0),
      VertexCount: settings.reduce((n, s) => n + s.setting.Vertices.length, 0),
      EffectiveForces: { Gravity: { X: 0, Y: -1 }, Wind: { X: 0, Y: 0 } },
      PhysicsDictionary: settings.map((s) => s.dictionary),
    },
    PhysicsSettings: settings.map((s) => s.setting),
  };
}

export function pose() {
  return {
    Type: 'Live2D Pose',
    FadeInTime: 0.3,
    Groups: [[{ Id: 'PartArmRDown', Link: [] }, { Id: 'PartArmRWave', Link: [] }]],
  };
}
