// What the build under test compiled in, as its harness reports it: the
// version and the values its pages read as __SHELL__.app (the service
// host, the theme names, the settings defaults).
import { execFileSync } from 'node:child_process';

import { harnessPath } from './harness.mjs';

let values = null;

export function built() {
  values ??= JSON.parse(execFileSync(harnessPath(), ['--print-values'], { encoding: 'utf8' }));
  return values;
}

// Where the pages look for the service: https://HOST:PORT.
export function builtServiceUrl() {
  return `https://${built().app.serviceHost}`;
}

// The port of the build's service host, for a local service that stands in at it.
export function builtServicePort() {
  return Number(new URL(builtServiceUrl()).port || 443);
}
