// What most page tests start once per file: a browser, the local service and
// the harness pointed at that service.
import { launchBrowser } from './browser.mjs';
import { startHarness } from './harness.mjs';
import { startService } from './service.mjs';
import { startTogether } from './start-together.mjs';

// A part that fails to start stops the parts that did, so the test file
// reports the failure instead of waiting on them.
export async function startPageStack({ harnessArgs = [] } = {}) {
  const stack = {};
  try {
    await startTogether([launchBrowser(), startService()], ([browser, service]) => Object.assign(stack, { browser, service }));
    stack.harness = await startHarness({ args: ['--service-host', stack.service.host, ...harnessArgs] });
    return stack;
  } catch (e) {
    await stopPageStack(stack);
    throw e;
  }
}

export async function stopPageStack({ browser, harness, service } = {}) {
  await Promise.all([browser?.close(), harness?.stop(), service?.stop()]);
}
