// Where the local service listens unless told otherwise. The native build
// reads the same file for its default service host.
import { readFileSync } from 'node:fs';

export const ADDRESS = Object.freeze(JSON.parse(readFileSync(new URL('../address.json', import.meta.url), 'utf8')));
