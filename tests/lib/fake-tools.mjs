// A folder standing in for the Mac's root, for a harness started with
// --tool-root or a program built with it as its tool root: the build's fake
// tool linked as each program the skills start, the scenario it follows,
// the players' state it keeps and the starts it recorded (see
// native/tests/fake_tool.cpp).
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { harnessPath } from './harness.mjs';

export const TOOLS = ['/usr/bin/osascript', '/usr/bin/say', '/usr/bin/mdfind', '/usr/bin/mdls', '/usr/bin/open',
  '/usr/bin/shortcuts', '/usr/sbin/scutil', '/usr/bin/pgrep'];

export function fakeToolPath() {
  return process.env.TEMBROLIN_FAKE_TOOL || path.join(path.dirname(harnessPath()), 'fake_tool');
}

// In `dir` when given (a build's fixed tool root), else in a new folder.
export async function makeToolRoot(dir) {
  const root = dir ?? await mkdtemp(path.join(os.tmpdir(), 'tembrolin-tools-'));
  await rm(root, { recursive: true, force: true });
  for (const tool of TOOLS) {
    const link = path.join(root, tool);
    await mkdir(path.dirname(link), { recursive: true });
    await symlink(fakeToolPath(), link);
  }
  const file = (name) => path.join(root, name);
  const tools = {
    dir: root,
    scenario: (s) => writeFile(file('fake-scenario.json'), JSON.stringify(s)),
    players: (p) => writeFile(file('fake-players.json'), JSON.stringify(p)),
    readPlayers: async () => JSON.parse(await readFile(file('fake-players.json'), 'utf8')),
    // Each start's argv, the program's Mac path first.
    async calls() {
      if (!existsSync(file('fake-calls.jsonl'))) return [];
      return (await readFile(file('fake-calls.jsonl'), 'utf8')).split('\n').filter(Boolean)
        .map((line) => JSON.parse(line)).filter((c) => c.argv).map((c) => c.argv);
    },
    forgetCalls: () => rm(file('fake-calls.jsonl'), { force: true }),
    remove: () => rm(root, { recursive: true, force: true }),
  };
  await tools.scenario({});
  return tools;
}
