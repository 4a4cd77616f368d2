// Zib's picture and face: where the page's framing puts her, the emotion
// table the mascot page follows, what each expression of the model does to
// her face (read from the model's own files), a probe that reads her face
// from the page, and her blush and sweat counted in a picture.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const EXPRESSIONS = path.join(repoRoot, 'src', 'assets', 'models', 'zib_pro', 'expressions');

export const CANVAS_HEIGHT = 1760; // the model's canvas, in its pixels

// Where the framing puts a point of the model's canvas, in CSS pixels.
export function framed(W, H, [mx, my]) {
  const bub = Math.round(110 * Math.min(1.6, Math.max(0.6, W / 280)));
  const s = (H - bub) / (0.52 * CANVAS_HEIGHT);
  const D = CANVAS_HEIGHT * s;
  const top = bub + D / 2 - 0.03 * D - D / 2;
  return [Math.round(W / 2 + (mx - 600) * s), Math.round(top + my * s)];
}

// The emotion table: tag → [expression, motion, colour key].
export const EMOTIONS = {
  neutral: ['exp_01', 'Idle', 'neutral'],
  happy: ['exp_02', ['', 0], 'happy'],
  excited: ['exp_04', ['', 2], 'excited'],
  playful: ['exp_02', ['', 2], 'playful'],
  teasing: ['exp_02', ['', 1], 'teasing'],
  proud: ['exp_04', ['', 2], 'proud'],
  shy: ['exp_06', ['', 1], 'shy'],
  flustered: ['exp_06', ['', 0], 'shy'],
  tsundere: ['exp_08', ['', 1], 'pouty'],
  pouty: ['exp_08', 'Idle', 'pouty'],
  annoyed: ['exp_08', 'Idle', 'annoyed'],
  worried: ['exp_05', 'Idle', 'worried'],
  concerned: ['exp_05', ['', 1], 'worried'],
  sleepy: ['exp_03', ['', 1], 'sleepy'],
  serious: ['exp_01', 'Idle', 'serious'],
  thoughtful: ['exp_01', ['', 1], 'thoughtful'],
  thinking: ['exp_01', ['', 1], 'thoughtful'],
  gentle: ['exp_02', ['', 0], 'gentle'],
  bored: ['exp_05', ['', 1], 'bored'],
};

// The parameters of her face that only expressions move: no motion, nor the
// page's gaze, blinks or mouth, writes them. All rest at 0.
export const FACE = ['ParamCheek', 'ParamSweat', 'ParamMouthForm', 'ParamBrowLAngle', 'ParamBrowRAngle', 'ParamBrowLY',
  'ParamBrowRY'];

// FACE once the emotion's expression has faded in and every other one out.
export function faceOf(emotion) {
  const file = path.join(EXPRESSIONS, `${EMOTIONS[emotion][0]}.exp3.json`);
  const { Parameters } = JSON.parse(readFileSync(file, 'utf8'));
  return Object.fromEntries(FACE.map((id) => [id, Parameters.find((p) => p.Id === id && p.Blend === 'Add')?.Value ?? 0]));
}

export const sameFace = (a, b) => !!a && FACE.every((id) => Math.abs(a[id] - b[id]) < 0.01);

// Page source: from then on window.__face holds FACE as the last model
// update drew it (the values are put back after each update, so they are
// taken just before the model is drawn).
export const FACE_PROBE = `(() => {
  const ids = ${JSON.stringify(FACE)};
  const proto = PIXI.live2d.Live2DModel.prototype;
  if (!proto.__faceProbe) {
    const update = proto.update;
    proto.update = function (...a) {
      const im = this.internalModel;
      if (im && !im.__faceProbe) {
        im.__faceProbe = true;
        im.on('beforeModelUpdate', () => {
          window.__face = Object.fromEntries(ids.map((id) => [id, im.coreModel.getParameterValueById(id)]));
        });
      }
      return update.apply(this, a);
    };
    proto.__faceProbe = true;
  }
  return true;
})()`;

// Boxes of the model's canvas, with room for her motions: her cheeks, where
// a blush shows, and beside her head, where her drop of sweat hangs.
const CHEEKS = [380, 480, 820, 610];
const SWEAT = [758, 258, 878, 378];
const isBlush = ([r, g, b]) => r > 220 && r - g > 50 && b > g - 10;
const isSweat = ([r, g, b]) => r < 215 && g > 215 && b > 235;

// Blushed and sweat pixels of a picture of her window (W × H CSS pixels at
// `scale`), `at(x, y)` its [r, g, b] in picture pixels.
export function blushAndSweat(at, W, H, scale = 1) {
  const count = (box, test) => {
    const [x0, y0] = framed(W, H, box.slice(0, 2)).map((v) => v * scale);
    const [x1, y1] = framed(W, H, box.slice(2)).map((v) => v * scale);
    let n = 0;
    for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (test(at(x, y))) n++;
    return n;
  };
  return { blush: count(CHEEKS, isBlush), sweat: count(SWEAT, isSweat) };
}
