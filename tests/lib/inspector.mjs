// The pages of a running program, watched through WebKitGTK's own remote
// inspector (WEBKIT_INSPECTOR_HTTP_SERVER): expressions are evaluated in a
// page's own world, with the program built and run as it ships.
import net from 'node:net';

import WebSocket from 'ws';

import { poll } from './display.mjs';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The inspector's environment for one program: its own port.
export async function inspectable() {
  const port = await freePort();
  return { port, env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` } };
}

// `promise`, or a failure naming `what` after `ms`: a page that never answers
// (one navigating away, say) must not hold a test forever.
function within(promise, ms, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// One page by its URL's path: { evaluate(expression) → value, close() }.
export async function openPage(port, pagePath) {
  const socketPath = await poll(`the inspector to list ${pagePath}`, async () => {
    const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
    for (const m of html.matchAll(/class="targeturl">([^<]*)<\/div>.*?(\/socket\/\d+\/\d+\/WebPage)/g)) {
      if (new URL(m[1]).pathname === pagePath) return m[2];
    }
    return null;
  }, { timeoutMs: 15000, intervalMs: 100 });

  const ws = new WebSocket(`ws://127.0.0.1:${port}${socketPath}`);
  let target = null;
  let nextId = 0;
  const waiting = new Map();
  const targetReady = new Promise((resolve, reject) => {
    ws.on('error', reject);
    ws.on('message', (data) => {
      const m = JSON.parse(String(data));
      if (m.method === 'Target.targetCreated' && !m.params.targetInfo.isProvisional) {
        target = m.params.targetInfo.targetId;
        resolve();
      } else if (m.method === 'Target.didCommitProvisionalTarget') {
        // Connected mid-load: the page's target is the one its load commits.
        target = m.params.newTargetId;
        resolve();
      } else if (m.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(m.params.message);
        const settle = waiting.get(inner.id);
        if (settle) {
          waiting.delete(inner.id);
          settle(inner);
        }
      }
    });
  });
  try {
    await within(targetReady, 10000, `the inspector's target for ${pagePath}`);
  } catch (e) {
    ws.close();
    throw e;
  }

  async function evaluate(expression) {
    const id = ++nextId;
    const answer = new Promise((resolve) => waiting.set(id, resolve));
    const message = { id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } };
    ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget',
      params: { targetId: target, message: JSON.stringify(message) } }));
    const inner = await within(answer, 10000, expression);
    if (inner.error) throw new Error(`${expression}: ${inner.error.message}`);
    if (inner.result.wasThrown) throw new Error(`${expression}: ${JSON.stringify(inner.result.result)}`);
    return inner.result.result.value;
  }

  // What a promise of the page settles with, JSON-able: {value} or {error}.
  async function settled(expression, what = expression) {
    const slot = `__answer${++nextId}`;
    await evaluate(`window.${slot} = null; Promise.resolve(${expression})
      .then((value) => { window.${slot} = { value }; }, (error) => { window.${slot} = { error: String(error) }; }); true`);
    return poll(what, async () => JSON.parse(await evaluate(`JSON.stringify(window.${slot})`)));
  }

  return {
    evaluate,
    // A JSON-able value, taken as JSON text so objects arrive whole.
    json: async (expression) => JSON.parse(await evaluate(`JSON.stringify(${expression})`)),
    settled,
    // A command of the program, called from the page: {value} or {error}.
    invoke: (name, args) => settled(`window.__SHELL__.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`,
      `the answer of ${name}`),
    close: () => ws.close(),
  };
}

// The page at `pagePath` as loaded after `since` (epoch ms): the page a
// reload or a new web process brought, not the one before.
export async function openPageLoadedSince(port, pagePath, since) {
  return poll(`${pagePath} loaded again`, async () => {
    const page = await openPage(port, pagePath);
    if (await page.evaluate('performance.timeOrigin') > since) return page;
    page.close();
    return null;
  }, { timeoutMs: 30000, intervalMs: 200 });
}
