// A TCP relay in front of the service, so a test can refuse the page's
// connections and watch its reconnect timing.
import net from 'node:net';

// Passes every connection through to the service, or refuses them all.
export function startRelay(port) {
  const open = new Set();
  const relay = { refuse: false, port: 0 };
  const server = net.createServer((client) => {
    if (relay.refuse) return client.destroy();
    const upstream = net.connect(port, '127.0.0.1');
    open.add(client);
    const end = () => { client.destroy(); upstream.destroy(); open.delete(client); };
    client.on('error', end).on('close', end);
    upstream.on('error', end).on('close', end);
    client.pipe(upstream).pipe(client);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      relay.port = server.address().port;
      relay.host = `127.0.0.1:${relay.port}`;
      relay.stop = () => new Promise((done) => {
        for (const c of open) c.destroy();
        server.close(done);
      });
      resolve(relay);
    });
  });
}
