// Colours in pictures of pages, as CSS writes them, to hold against what a
// page says it paints.

// The commonest colour of a decoded PNG inside a box [x0, y0, x1, y1].
export function commonestColour(png, [x0, y0, x1, y1]) {
  const seen = new Map();
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * png.width + x) * 4;
      const key = `rgb(${png.data[i]}, ${png.data[i + 1]}, ${png.data[i + 2]})`;
      seen.set(key, (seen.get(key) ?? 0) + 1);
    }
  }
  return [...seen].sort((a, b) => b[1] - a[1])[0][0];
}
