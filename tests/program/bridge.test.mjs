// The page bridge of the real program (WebKit's script message handler):
// invokes holding lone surrogates settle, and a message that is not JSON
// harms nothing.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { before, test } from 'node:test';

import { built } from '../lib/build.mjs';
import { inspectable, openPage } from '../lib/inspector.mjs';
import { LONE_SURROGATE_CASES, callSource, listenSource } from '../lib/lone-surrogates.mjs';
import { DASHBOARD, poll, programPath, theWindow, waitViewable, withSession } from './program.mjs';

before(() => {
  assert.ok(existsSync(programPath), `the program is not built: ${programPath} (set TEMBROLIN_BIN)`);
});

test('invokes with lone surrogates settle, read as U+FFFD; a message that is not JSON is dropped or answered by its id',
  { timeout: 90000 }, () => withSession(async ({ env, start }) => {
    const inspector = await inspectable();
    const program = start([], inspector.env);
    await waitViewable(env, await theWindow(env, DASHBOARD, program));
    const page = await openPage(inspector.port, '/dashboard.html');
    try {
      await poll('the bridge', async () => (await page.invoke('app:version')).value === built().version, { timeoutMs: 15000 });
      assert.deepEqual(await page.settled(listenSource('__heard')), { value: true });
      for (const c of LONE_SURROGATE_CASES) {
        const { value: { sent, answer } } = await page.settled(callSource(c), c.name);
        assert.ok(sent, `${c.name}: the page sent no lone surrogate`);
        assert.deepEqual(answer, c.answer, c.name);
        if (c.heard) {
          await poll(`${c.name}: the event`, async () => (await page.json('window.__heard')).length > 0);
          assert.deepEqual(await page.json('window.__heard'), [c.heard], c.name);
        }
      }

      // Posted to the message handler as they are, beside the page script: each
      // settles, with the reply's text where native code answers.
      const post = (text) => page.settled(`window.webkit.messageHandlers.tembrolin.postMessage(${JSON.stringify(text)})`);
      for (const text of ['not json', '', '{"op":"invoke","cmd":"app:version",', '\\ud800']) {
        assert.deepEqual(await post(text), { value: 'null' }, JSON.stringify(text));
      }
      const cut = await post('{"op":"invoke","id":41,"cmd":"app:version","args":{"t":"\\ud800"');
      assert.deepEqual(JSON.parse(cut.value), { op: 'reply', id: 41, ok: false, error: 'the message could not be read' });
      assert.deepEqual(await page.invoke('app:version'), { value: built().version });
      assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr()}`);
    } finally {
      page.close();
    }
  }));
