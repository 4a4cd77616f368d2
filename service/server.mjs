// The local companion service: a stand-in of the remote service on loopback,
// for tests, demos and `make run`. It grows with the features that need it.
import http from 'node:http';

const port = Number(process.env.TEMBROLIN_SERVICE_PORT || 47821);

const server = http.createServer((req, res) => {
  res.setHeader('Access-Control-Allow-Origin', '*');
  if (req.method === 'GET' && req.url === '/api/health') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ ok: true }));
    return;
  }
  res.writeHead(404, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ detail: 'Not found' }));
});

server.listen(port, '127.0.0.1', () => {
  console.log(`companion service on http://127.0.0.1:${server.address().port}`);
});
