#!/usr/bin/env node
// The memory map's force layout on 2,000 memories in Chromium against the
// harness and the local service: the time between animation frames and the
// layout's own script time per frame while it runs, medians and 95th
// percentiles over a few seconds; in OUT/memory-map.md.
//   memory-map.mjs --bin DIR --out DIR [--seconds N]
import { mkdirSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: { bin: { type: 'string', default: 'build/native' }, out: { type: 'string', default: 'build/bench' }, seconds: { type: 'string', default: '4' } },
});
process.env.TEMBROLIN_HARNESS = path.resolve(opt.bin, 'tembrolin-harness');
const { launchBrowser } = await import('../../tests/lib/browser.mjs');
const { startHarness } = await import('../../tests/lib/harness.mjs');
const { startService } = await import('../../tests/lib/service.mjs');

const N = 2000;
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
};

const dir = await mkdtemp(path.join(os.tmpdir(), 'tembrolin-bench-memory-'));
const [browser, service] = await Promise.all([launchBrowser(), startService()]);
const harness = await startHarness({ args: ['--service-host', service.host, '--config-dir', dir] });
try {
  await service.addUser({ username: 'bench' });
  await service.setMemory('bench', {
    nodes: Array.from({ length: N }, (_, i) => ({ id: `n${i}`, name: `Memory ${i}`, type: 'topic', mass: (i % 9) + 0.5 })),
    edges: Array.from({ length: N - 1 }, (_, i) => ({ from_id: `n${i}`, to_id: `n${(i * 7 + 1) % N}` })),
  });
  const { token } = await service.addToken('bench');
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1400, height: 900 } });
  await context.grantPermissions(['local-network-access']);
  const page = await context.newPage();
  await page.addInitScript((t) => { if (window === window.top) localStorage.setItem('vonu.app.token', t); }, token);
  await page.goto(`${harness.url}/dashboard/dashboard.html`);
  await page.waitForFunction(() => window.VonuMemory && document.getElementById('loginView').hidden);
  const result = await page.evaluate(async (ms) => {
    const gaps = [];
    let last = 0;
    let done = false;
    const tick = (t) => {
      if (last) gaps.push(t - last);
      last = t;
      if (!done) requestAnimationFrame(tick);
    };
    VonuMemory.open('map');
    while (!document.querySelector('.mm-svg')) await new Promise((r) => setTimeout(r, 10));
    requestAnimationFrame(tick);
    await new Promise((r) => setTimeout(r, ms));
    done = true;
    return { gaps, layout: VonuMemory.layout() };
  }, Number(opt.seconds) * 1000);
  const lines = [
    '## Memory map, 2,000 memories (Chromium, harness)',
    '',
    `| frames | frame gap median | frame gap p95 | layout steps | pairs per frame at most (budget) |`,
    '| --- | --- | --- | --- | --- |',
    `| ${result.gaps.length} | ${quantile(result.gaps, 0.5).toFixed(1)} ms | ${quantile(result.gaps, 0.95).toFixed(1)} ms | ` +
      `${result.layout.steps} | ${result.layout.maxWork} (${result.layout.budget}) |`,
    '',
  ];
  mkdirSync(opt.out, { recursive: true });
  writeFileSync(path.join(opt.out, 'memory-map.md'), lines.join('\n'));
  console.log(lines.join('\n'));
} finally {
  await Promise.all([browser.close(), harness.stop(), service.stop()]);
  await rm(dir, { recursive: true, force: true });
}
