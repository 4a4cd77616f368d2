// Copies the mascot page's kits from node_modules into src/assets/vendor/,
// unchanged, with their licences. `--check` only compares and exits 1 on
// any difference.
//   node scripts/copy-vendor.mjs [--check]
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modules = path.join(repoRoot, 'node_modules');
const vendor = path.join(repoRoot, 'src', 'assets', 'vendor');

// [package, version the page is written for, file in the package, file in vendor/]
export const COPIES = [
  ['pixi.js', '6.5.10', 'dist/browser/pixi.min.js', 'pixi.min.js'],
  // The kit's Cubism 4 build alone: our model runtime stands in for Cubism 4's.
  ['pixi-live2d-display', '0.4.0', 'dist/cubism4.min.js', 'pixi-live2d-display.min.js'],
  ['pixi.js', '6.5.10', 'LICENSE', 'LICENSES/pixi.js.txt'],
  ['pixi-live2d-display', '0.4.0', 'LICENSE', 'LICENSES/pixi-live2d-display.txt'],
];

async function main() {
  const check = process.argv.includes('--check');
  const wrong = [];
  for (const [pkg, version, from, to] of COPIES) {
    const meta = JSON.parse(await readFile(path.join(modules, pkg, 'package.json'), 'utf8'));
    if (meta.version !== version) throw new Error(`${pkg} is ${meta.version} in node_modules; the page needs ${version}`);
    const body = await readFile(path.join(modules, pkg, from));
    const target = path.join(vendor, to);
    if (check) {
      const have = await readFile(target).catch(() => null);
      if (!have || !have.equals(body)) wrong.push(to);
      continue;
    }
    await mkdir(path.dirname(target), { recursive: true });
    await writeFile(target, body);
  }
  if (wrong.length) {
    console.error(`differs from node_modules: ${wrong.join(', ')} (run node scripts/copy-vendor.mjs)`);
    process.exit(1);
  }
  console.log(check ? 'vendor copies match node_modules' : `copied ${COPIES.length} files into src/assets/vendor`);
}

await main();
