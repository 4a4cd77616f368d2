// WebSocket endpoints over the service's TLS server, by path. Each endpoint
// does its own sign-in check; this layer only routes and checks the origin.
import { WebSocketServer } from 'ws';

const MAX_FRAME = 4 * 1024 * 1024;

function refuse(socket, status, reason) {
  const body = JSON.stringify({ detail: reason });
  socket.end(
    `HTTP/1.1 ${status} ${reason}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
      `Connection: close\r\n\r\n${body}`,
  );
}

export function createSockets({ isAllowedOrigin }) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME });
  const routes = new Map();

  // onConnection(ws, { req, url }) for sockets opened on that path.
  function route(path, onConnection) {
    routes.set(path, onConnection);
  }

  function handleUpgrade(req, socket, head) {
    const origin = req.headers.origin;
    if (origin !== undefined && !isAllowedOrigin(origin)) return refuse(socket, 403, 'Origin not allowed');
    const url = new URL(req.url, 'https://127.0.0.1');
    const onConnection = routes.get(url.pathname);
    if (!onConnection) return refuse(socket, 404, 'Not found');
    wss.handleUpgrade(req, socket, head, (ws) => onConnection(ws, { req, url }));
  }

  function close() {
    for (const ws of wss.clients) ws.terminate();
    wss.close();
  }

  return { route, handleUpgrade, close };
}
