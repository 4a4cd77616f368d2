// The local companion service: a stand-in of the remote service on loopback
// (HTTPS and WSS with a certificate made at start), for tests, demos and
// `make run`. Features add their endpoints under lib/.
//
// Environment:
//   TEMBROLIN_SERVICE_PORT      port (default: address.json's; 0 picks a free one)
//   TEMBROLIN_SERVICE_CERT_OUT  file to write the certificate (PEM) to, for clients that trust exactly it
//   TEMBROLIN_SERVICE_SEED      accounts to create, "name:token" or "name:token:password", separated by commas
//   TEMBROLIN_SERVICE_CONTROL   "1" mounts the test hooks under /__control/
//   TEMBROLIN_SERVICE_DEMO      "1" starts every account with a few reminders, thoughts and memories
// The first line on standard output is "companion service on https://HOST:PORT", HOST
// being address.json's.
import { writeFile } from 'node:fs/promises';

import { ADDRESS } from './lib/address.mjs';
import { createService } from './lib/service.mjs';

function parsePort(text) {
  if (text === undefined || text === '') return ADDRESS.port;
  const port = Number(text);
  if (!/^[0-9]+$/.test(text) || port > 65535) throw new Error(`TEMBROLIN_SERVICE_PORT must be a port number, not ${JSON.stringify(text)}`);
  return port;
}

function parseSeed(text) {
  if (!text) return [];
  return text.split(',').map((pair) => {
    const [username = '', token = '', password = '', ...rest] = pair.split(':').map((part) => part.trim());
    if (!username || !token || rest.length) throw new Error(`TEMBROLIN_SERVICE_SEED wants name:token[:password], not ${JSON.stringify(pair)}`);
    return { username, token, password };
  });
}

async function main() {
  const port = parsePort(process.env.TEMBROLIN_SERVICE_PORT);
  const seed = parseSeed(process.env.TEMBROLIN_SERVICE_SEED);
  const service = await createService({
    control: process.env.TEMBROLIN_SERVICE_CONTROL === '1',
    demo: process.env.TEMBROLIN_SERVICE_DEMO === '1',
  });
  for (const { username, token, password } of seed) {
    const user = service.store.addUser({ username });
    service.store.issueToken(user, token);
    if (password) service.signIn.setPassword(user, password);
  }
  if (process.env.TEMBROLIN_SERVICE_CERT_OUT) await writeFile(process.env.TEMBROLIN_SERVICE_CERT_OUT, service.cert);
  const url = await service.listen(port);
  console.log(`companion service on ${url}`);

  const stop = () => service.close().then(() => process.exit(0));
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);
}

main().catch((e) => {
  console.error(`companion service: ${e.message}`);
  process.exit(1);
});
